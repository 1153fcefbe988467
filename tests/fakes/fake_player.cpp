/*
 * Answers an iframe player API script, embed pages, a video clip and control routes through the
 * FakeHttp it is given. The API script puts a frame of /embed/ID into the page, and the two then
 * talk by postMessage: commands go in, and states, times and errors come back. serve_embed writes
 * a video's switches into the page it sends, so set_video acts on the next load and not on a frame
 * already open. Switches, API mode and sheet path share one mutex, since FakeHttp runs routes on
 * several threads.
 */
#include "fakes/fake_player.h"

#include <fstream>
#include <sstream>

namespace qm::fakes {

namespace {

using nlohmann::json;

// Messages are JSON strings tagged with PROTO, and the listener drops those from other windows or
// without the tag, so several players can share a page. Getters answer from _info, a copy that the
// frame refreshes about every 100 ms, so the time lags a little after seekTo; mute, volume and
// rate are written to the copy at once. serve_api has to fill in __HOST__ and __ANNOUNCE__ before
// this is valid JavaScript with the right host. A second load returns at the top and announces
// nothing.
const char kApiScript[] = R"JS((function () {
  if (window.YT && window.YT.Player) return;
  var PROTO = 'qm-fake-yt';
  var DEFAULT_HOST = location.protocol + '//' + __HOST__;
  function Player(id, opts) {
    opts = opts || {};
    var el = typeof id === 'string' ? document.getElementById(id) : id;
    var vars = opts.playerVars || {};
    var q = new URLSearchParams();
    Object.keys(vars).forEach(function (k) { q.set(k, String(vars[k])); });
    q.set('enablejsapi', '1');
    var host = String(opts.host || DEFAULT_HOST).replace(/\/+$/, '');
    var f = document.createElement('iframe');
    f.id = el.id;
    f.setAttribute('allow', 'autoplay; fullscreen; encrypted-media');
    f.setAttribute('frameborder', '0');
    f.setAttribute('width', '100%');
    f.setAttribute('height', '100%');
    f.src = host + '/embed/' + encodeURIComponent(opts.videoId || '') + '?' + q.toString();
    el.replaceWith(f);
    var self = this;
    this._f = f;
    this._host = host;
    this._events = opts.events || {};
    this._info = { currentTime: 0, duration: 0, playerState: -1, videoLoadedFraction: 0, playbackRate: 1, volume: 100, muted: false };
    this._onMsg = function (e) {
      if (e.source !== f.contentWindow || typeof e.data !== 'string') return;
      var m;
      try { m = JSON.parse(e.data); } catch (_) { return; }
      if (!m || m.proto !== PROTO) return;
      if (m.event === 'info') { Object.assign(self._info, m.info || {}); }
      else if (m.event === 'onReady') { Object.assign(self._info, m.info || {}); self._fire('onReady'); }
      else if (m.event === 'onStateChange') { self._info.playerState = m.info; self._fire('onStateChange', m.info); }
      else if (m.event === 'onError') { self._fire('onError', m.info); }
    };
    window.addEventListener('message', this._onMsg);
  }
  Player.prototype._fire = function (name, data) {
    var fn = this._events[name];
    if (typeof fn === 'function') fn({ target: this, data: data });
  };
  Player.prototype._send = function (func, args) {
    if (!this._f || !this._f.contentWindow) return;
    this._f.contentWindow.postMessage(JSON.stringify({ proto: PROTO, func: func, args: args || [] }), this._host);
  };
  ['playVideo', 'pauseVideo', 'stopVideo', 'mute', 'unMute'].forEach(function (n) {
    Player.prototype[n] = function () {
      if (n === 'mute') this._info.muted = true;
      if (n === 'unMute') this._info.muted = false;
      this._send(n, []);
    };
  });
  Player.prototype.seekTo = function (t, allow) { this._send('seekTo', [Number(t) || 0, !!allow]); };
  Player.prototype.setVolume = function (v) { this._info.volume = v; this._send('setVolume', [v]); };
  Player.prototype.setPlaybackRate = function (r) { this._info.playbackRate = r; this._send('setPlaybackRate', [r]); };
  Player.prototype.loadVideoById = function (o) { this._send('loadVideoById', [o]); };
  Player.prototype.getCurrentTime = function () { return Number(this._info.currentTime) || 0; };
  Player.prototype.getDuration = function () { return Number(this._info.duration) || 0; };
  Player.prototype.getVideoLoadedFraction = function () { return Number(this._info.videoLoadedFraction) || 0; };
  Player.prototype.getPlayerState = function () { return this._info.playerState; };
  Player.prototype.getPlaybackRate = function () { return this._info.playbackRate; };
  Player.prototype.getVolume = function () { return this._info.volume; };
  Player.prototype.isMuted = function () { return !!this._info.muted; };
  Player.prototype.getIframe = function () { return this._f; };
  Player.prototype.destroy = function () {
    window.removeEventListener('message', this._onMsg);
    if (this._f) this._f.remove();
    this._f = null;
  };
  window.YT = { Player: Player, PlayerState: { UNSTARTED: -1, ENDED: 0, PLAYING: 1, PAUSED: 2, BUFFERING: 3, CUED: 5 }, loaded: 1 };
  if (__ANNOUNCE__) setTimeout(function () { if (typeof window.onYouTubeIframeAPIReady === 'function') window.onYouTubeIframeAPIReady(); }, 0);
})();
)JS";

// The frame's own script; CFG is the video's switches.
const char kEmbedScript[] = R"JS((function () {
  var CFG = window.__FAKE_CFG__;
  var P = new URLSearchParams(location.search);
  var ORIGIN = P.get('origin') || '*';
  var PROTO = 'qm-fake-yt';
  function log(e, d) {
    try { fetch('/_fake/log?e=' + encodeURIComponent(e) + '&v=' + encodeURIComponent(CFG.id) + (d !== undefined ? '&d=' + encodeURIComponent(d) : ''), { cache: 'no-store' }); } catch (_) {}
  }
  function post(event, info) { parent.postMessage(JSON.stringify({ proto: PROTO, event: event, info: info }), ORIGIN); }
  var HEIGHT = { highres: 4320, hd2880: 2880, hd2160: 2160, hd1440: 1440, hd1080: 1080, hd720: 720, large: 480, medium: 360, small: 240, tiny: 144 };
  var levels = CFG.levels;
  function labelOf(l) { return CFG.labels[l] || (HEIGHT[l] + 'p'); }
  var current;
  var stored = 0;
  try {
    var s = localStorage.getItem('yt-player-quality');
    if (s) stored = Number(JSON.parse(JSON.parse(s).data).quality) || 0;
  } catch (_) {}
  if (stored > 0) current = levels.find(function (l) { return HEIGHT[l] <= stored; }) || levels[levels.length - 1];
  else current = levels.indexOf('large') >= 0 ? 'large' : levels[levels.length - 1];
  log('start-quality', (stored > 0 ? '' : 'auto:') + current);
  var video = document.querySelector('video');
  var mp = document.getElementById('movie_player');
  var subsOn = false, track = null, captionsLoaded = false;
  if (CFG.selfCaptions && CFG.tracks.length) { subsOn = true; track = CFG.tracks[0]; captionsLoaded = true; }
  var seg = document.querySelector('.ytp-caption-segment');
  var box = document.querySelector('.ytp-caption-window-container');
  function paintCaption() {
    var on = subsOn && track;
    box.style.display = on ? 'block' : 'none';
    seg.textContent = on ? track.name + ' caption' : '';
  }
  paintCaption();
  function trackList(asr) {
    return CFG.tracks.filter(function (t) { return asr || !t.auto; }).map(function (t) {
      return { languageCode: t.code, languageName: t.name, displayName: t.name, kind: t.auto ? 'asr' : '', vss_id: (t.auto ? 'a.' : '.') + t.code };
    });
  }
  var METHODS = {
    getAvailableQualityLevels: function () { return levels.concat(['auto']); },
    getPlaybackQuality: function () { return current; },
    getAvailableQualityData: function () { return levels.map(function (l) { return { quality: l, qualityLabel: labelOf(l), isPlayable: true }; }); },
    getPlaybackQualityLabel: function () { return labelOf(current); },
    setPlaybackQualityRange: function (lo, hi) { if (levels.indexOf(hi) >= 0) current = hi; log('set-quality-range', lo + ',' + hi); },
    setPlaybackQuality: function (q) { if (levels.indexOf(q) >= 0) current = q; log('set-quality', q); },
    getPlayerResponse: function () {
      var status = CFG.liveOffline ? { status: 'LIVE_STREAM_OFFLINE', liveStreamability: { liveStreamabilityRenderer: { offlineSlate: { liveStreamOfflineSlateRenderer: { scheduledStartTime: String(CFG.liveOffline) } } } } } : { status: 'OK' };
      var r = { playabilityStatus: status, videoDetails: { videoId: CFG.id } };
      if (CFG.storyboard) r.storyboards = { playerStoryboardSpecRenderer: { spec: CFG.storyboard } };
      return r;
    },
    getVideoData: function () { return { video_id: CFG.id, title: 'Fake video' }; },
    getOption: function (mod, opt, arg) {
      if (mod !== 'captions') return undefined;
      if (opt === 'tracklist') return captionsLoaded ? trackList(arg && arg.includeAsr) : [];
      if (opt === 'track') return track ? { languageCode: track.code, kind: track.auto ? 'asr' : '' } : {};
      return undefined;
    },
    setOption: function (mod, opt, val) {
      if (mod !== 'captions' || opt !== 'track') return;
      if (!val || !val.languageCode) { if (subsOn) log('captions-off'); track = null; subsOn = false; }
      else {
        var t = CFG.tracks.find(function (x) { return x.code === val.languageCode && !!x.auto === (val.kind === 'asr'); }) ||
          (val.kind === undefined ? CFG.tracks.find(function (x) { return x.code === val.languageCode; }) : null);
        if (t) { track = t; subsOn = true; log('captions-track', t.code + (t.auto ? ':asr' : '')); }
      }
      paintCaption();
    },
    isSubtitlesOn: function () { return subsOn; },
    // As YouTube's: a toggle, so captions that show go off.
    toggleSubtitlesOn: function () {
      if (subsOn) { subsOn = false; log('captions-off'); }
      else { subsOn = true; captionsLoaded = true; if (!track && CFG.tracks.length) track = CFG.tracks[0]; }
      paintCaption();
    },
    // As YouTube's: the first load of the captions module fills the track list and shows the first track.
    loadModule: function (m) {
      if (m !== 'captions' || captionsLoaded) return;
      captionsLoaded = true;
      log('captions-module');
      if (CFG.tracks.length) { subsOn = true; track = CFG.tracks[0]; paintCaption(); }
    }
  };
  Object.keys(METHODS).forEach(function (k) {
    var broken = CFG.throws.indexOf(k) >= 0;
    mp[k] = broken ? function () { log('threw', k); throw new Error(k + ' failed'); } : METHODS[k];
  });

  var state = -1;
  function setState(s) { if (s !== state) { state = s; post('onStateChange', s); } }
  var staleUntil = 0, staleFrom = 0, flick = 0;
  function reportedTime() {
    if (performance.now() < staleUntil) { flick++; return flick % 4 === 0 ? video.currentTime : staleFrom; }
    return video.currentTime;
  }
  function loaded() {
    var d = video.duration;
    if (!d || !isFinite(d) || !video.buffered.length) return 0;
    return Math.min(1, video.buffered.end(video.buffered.length - 1) / d);
  }
  function info() {
    return { currentTime: reportedTime(), duration: isFinite(video.duration) ? video.duration : 0, videoLoadedFraction: loaded(),
      playbackRate: video.playbackRate, volume: Math.round(video.volume * 100), muted: video.muted, playerState: state };
  }
  video.addEventListener('playing', function () { setState(1); });
  video.addEventListener('pause', function () { if (!video.ended) setState(2); });
  video.addEventListener('ended', function () { setState(0); });
  video.addEventListener('waiting', function () { setState(3); });
  var ready = false;
  var start = Number(P.get('start')) || 0;
  video.addEventListener('loadedmetadata', function () {
    if (ready) return;
    ready = true;
    if (start > 0) video.currentTime = start;
    post('onReady', info());
    if (CFG.errorCode) { post('onError', CFG.errorCode); return; }
    if (P.get('autoplay') === '1' && !CFG.neverStarts) video.play().catch(function () {});
  });
  if (CFG.liveOffline) { video.removeAttribute('src'); post('onReady', info()); }
  setInterval(function () { post('info', info()); }, 100);
  window.addEventListener('message', function (e) {
    if (e.source !== parent || typeof e.data !== 'string') return;
    var m;
    try { m = JSON.parse(e.data); } catch (_) { return; }
    if (!m || m.proto !== PROTO) return;
    var a = m.args || [];
    switch (m.func) {
      case 'playVideo': if (!CFG.neverStarts && !CFG.errorCode) video.play().catch(function () {}); break;
      case 'pauseVideo': case 'stopVideo': video.pause(); break;
      case 'seekTo':
        staleFrom = video.currentTime;
        staleUntil = CFG.staleMs ? performance.now() + CFG.staleMs : 0;
        video.currentTime = Number(a[0]) || 0;
        log('seek', String(a[0]));
        break;
      case 'setVolume': video.volume = Math.max(0, Math.min(100, Number(a[0]) || 0)) / 100; break;
      case 'mute': video.muted = true; break;
      case 'unMute': video.muted = false; break;
      case 'setPlaybackRate': video.playbackRate = Number(a[0]) || 1; break;
      case 'loadVideoById': {
        var o = a[0] || {};
        var p = new URLSearchParams(location.search);
        p.set('start', String(Math.floor(Number(o.startSeconds) || 0)));
        location.href = '/embed/' + encodeURIComponent(o.videoId || '') + '?' + p.toString();
        break;
      }
    }
  });
})();
)JS";

// The order of the scripts matters: the first sets window.__FAKE_CFG__, which the second reads as
// it starts. Both come after the markup because the player script looks up the video, movie_player
// and caption elements at once and hangs its methods on movie_player. The ids and class names are
// those of YouTube's own player, so code that selects by them finds its elements here too.
const char kEmbedPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Fake player</title>
<style>
html, body { margin: 0; height: 100%; background: #204080; overflow: hidden; }
#movie_player { position: relative; width: 100%; height: 100%; }
.html5-video-container { position: absolute; left: 10%; top: 10%; width: 50%; height: 50%; }
.html5-video-container video { width: 100%; height: 100%; }
.ytp-chrome-top { position: absolute; top: 0; left: 0; right: 0; height: 48px; background: #00ff00; }
.ytp-chrome-bottom { position: absolute; bottom: 0; left: 0; right: 0; height: 48px; background: #ff00ff; }
.ytp-large-play-button { position: absolute; left: 45%; top: 45%; width: 68px; height: 48px; background: #ff0000; }
.ytp-caption-window-container { position: absolute; left: 0; right: 0; bottom: 60px; text-align: center; }
.ytp-caption-segment { background: #000; color: #fff; font: 20px sans-serif; }
</style></head>
<body><div id="movie_player" class="html5-video-player">
<div class="html5-video-container"><video class="video-stream html5-main-video" src="/media/clip.mp4" playsinline preload="auto"></video></div>
<div class="ytp-chrome-top"></div><div class="ytp-large-play-button"></div><div class="ytp-chrome-bottom"></div>
<div class="ytp-caption-window-container"><div class="caption-window"><span class="captions-text"><span class="caption-visual-line"><span class="ytp-caption-segment"></span></span></span></div></div>
</div>
<script>window.__FAKE_CFG__ = __CFG__;</script>
<script>__SCRIPT__</script>
</body></html>
)HTML";

// Holds no video and posts a single onError with 153, so the API script gets no onReady from it.
// The proto tag has to match the one in the scripts above, or the API script drops the message.
const char kErrorPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Fake player</title>
<style>html, body { margin: 0; height: 100%; background: #000; color: #fff; }</style></head>
<body><div id="movie_player" class="html5-video-player"><div class="ytp-error"><div class="ytp-error-content-wrap-reason">Watch video on YouTube. Error 153</div></div></div>
<script>(function () { var o = new URLSearchParams(location.search).get('origin') || '*';
parent.postMessage(JSON.stringify({ proto: 'qm-fake-yt', event: 'onError', info: 153 }), o); })();</script>
</body></html>
)HTML";

// The search goes on behind the inserted text, so a replacement that contains the mark is not
// replaced again and the loop ends. The mark itself must not be empty, since that would match
// everywhere.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// JSON inside a <script>: "</" must not close it.
std::string script_json(const json& j) {
  std::string s = j.dump();
  // JSON allows \/ for a slash, so the value stays the same: "</b>" is sent as "<\/b>" and read
  // back as "</b>".
  replace_all(s, "</", "<\\/");
  return s;
}

// Fills in the keys that the frame's script reads without checking. Levels, labels, tracks and
// throws are replaced when they have the wrong kind too, since the script calls array methods on
// them or looks names up in them; the others are set only when absent. It works on a copy, so the
// stored configuration stays as the test gave it.
json with_defaults(const std::string& id, json c) {
  if (!c.is_object()) c = json::object();
  // The id from the path wins over one in the configuration; the frame reports it in its log calls
  // and in getVideoData.
  c["id"] = id;
  // Order these from high to low: the script starts with the first level not above the height
  // stored in localStorage. With this list a stored 900 gives hd720, and 100, which none fits,
  // gives the last one, medium. With nothing stored it takes large if listed, else the last, so
  // the list can't be empty.
  if (!c.contains("levels") || !c["levels"].is_array() || c["levels"].empty())
    c["levels"] = {"hd1080", "hd720", "large", "medium"};
  // Maps a level to its label; one without an entry is named by its height, so hd720 becomes 720p.
  if (!c.contains("labels") || !c["labels"].is_object()) c["labels"] = json::object();
  // Each track has a code, a name and an optional auto. An auto track is listed as kind asr with a
  // vss_id such as a.en, the others with .en.
  if (!c.contains("tracks") || !c["tracks"].is_array()) c["tracks"] = json::array();
  // When true and there are tracks, the first one shows from the start and the captions count as
  // loaded. Otherwise the track list stays empty until loadModule or toggleSubtitlesOn is called.
  if (!c.contains("selfCaptions")) c["selfCaptions"] = false;
  // Any other value makes getPlayerResponse report LIVE_STREAM_OFFLINE with this as the scheduled
  // start. The frame then drops its video source and posts onReady by itself, without waiting for
  // metadata.
  if (!c.contains("liveOffline")) c["liveOffline"] = 0;
  if (!c.contains("storyboard")) c["storyboard"] = "";
  // For this long after a seek, three of four time reports still give the position before it and
  // the fourth the real one. A seek from 10 to 60 with 500 gives about five reports, mostly 10
  // with a jump to 60 among them.
  if (!c.contains("staleMs")) c["staleMs"] = 0;
  // A code other than 0 is posted as onError right after onReady, and both autoplay and playVideo
  // then do nothing.
  if (!c.contains("errorCode")) c["errorCode"] = 0;
  // Autoplay and playVideo are ignored as with an error code, but no onError tells the page.
  if (!c.contains("neverStarts")) c["neverStarts"] = false;
  // Names of movie_player methods that log "threw" and throw instead of answering. A name the
  // script doesn't have changes nothing.
  if (!c.contains("throws") || !c["throws"].is_array()) c["throws"] = json::array();
  return c;
}

}  // namespace

// Repeats by hand the keys of METHODS in the frame's script, which are the names that "throws"
// accepts; a method added there has to be added here as well.
std::vector<std::string> fake_player_methods() {
  return {"getAvailableQualityLevels", "getPlaybackQuality", "getAvailableQualityData", "getPlaybackQualityLabel",
          "setPlaybackQualityRange", "setPlaybackQuality", "getPlayerResponse", "getVideoData",
          "getOption", "setOption", "isSubtitlesOn", "toggleSubtitlesOn", "loadModule"};
}

// The routes capture this and stay registered with http, so http has to stop serving before this
// object goes.
FakePlayer::FakePlayer(FakeHttp& http, std::string clip_path) : http_(http), clip_(std::move(clip_path)) {
  http_.route("GET", "/iframe_api", [this](const Request& r) { return serve_api(r); });
  http_.route_prefix("GET", "/embed/", [this](const Request& r) { return serve_embed(r); });
  http_.route("GET", "/media/clip.mp4", [this](const Request& r) { return serve_clip(r); });
  // Needs no code of its own: the frame's script puts the event into the query, and FakeHttp has
  // logged the request before this runs. Tests read events from that log.
  http_.route("GET", "/_fake/log", [](const Request&) {
    Response res;
    res.content_type = "text/plain";
    res.body = "ok";
    return res;
  });
  // Calling log() here works because FakeHttp runs routes with its mutex released. The list
  // includes this very request.
  http_.route("GET", "/_fake/requests", [this](const Request&) {
    json out = json::array();
    for (const auto& q : http_.log())
      out.push_back({{"path", q.path}, {"query", q.query}, {"host", q.header("host")}, {"referer", q.header("referer")}});
    Response res;
    res.content_type = "application/json";
    res.body = out.dump();
    return res;
  });
  http_.route("POST", "/_fake/player/video", [this](const Request& r) {
    Response res;
    res.content_type = "text/plain";
    // With exceptions off, a broken body gives a discarded value that is no object, so it ends in
    // the 400 below.
    json j = json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) {
      res.status = 400;
      res.body = "needs an object with id";
      return res;
    }
    // Replaces the earlier configuration of this id as a whole; keys left out fall back to their
    // defaults and are not kept from before.
    set_video(j["id"].get<std::string>(), j);
    res.body = "ok";
    return res;
  });
  http_.route("POST", "/_fake/player/api", [this](const Request& r) {
    json j = json::parse(r.body, nullptr, false);
    Response res;
    res.content_type = "text/plain";
    res.body = "ok";
    // The mode is not checked: "fail" and "silent" have an effect in serve_api, and any other
    // string, a misspelt one too, acts as the normal mode.
    if (j.is_object() && j.contains("mode") && j["mode"].is_string()) set_api_mode(j["mode"].get<std::string>());
    else res.status = 400;
    return res;
  });
  http_.route("POST", "/_fake/player/sheet", [this](const Request& r) {
    json j = json::parse(r.body, nullptr, false);
    Response res;
    res.content_type = "text/plain";
    res.body = "ok";
    if (j.is_object() && j.contains("path") && j["path"].is_string()) {
      std::lock_guard g(lock_);
      // Just stores the path on this machine. Whether the file can be read shows on the next /sb/
      // request, as a 404 there.
      sheet_ = j["path"].get<std::string>();
    } else {
      res.status = 400;
    }
    return res;
  });
  // Answers any path below /sb/ with the same picture, whichever sheet or size was asked for.
  http_.route_prefix("GET", "/sb/", [this](const Request&) {
    std::string path;
    {
      std::lock_guard g(lock_);
      // Copied so that the file is read without holding the mutex.
      path = sheet_;
    }
    Response res;
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
      res.status = 404;
      res.content_type = "text/plain";
      res.body = "no sheet";
      return res;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    res.content_type = "image/jpeg";
    res.body = ss.str();
    return res;
  });
  http_.route("POST", "/_fake/clear", [this](const Request&) {
    // This request was logged before its route ran, so it disappears as well. Videos, API mode and
    // sheet are kept.
    http_.clear_log();
    Response res;
    res.content_type = "text/plain";
    res.body = "ok";
    return res;
  });
}

// Called from the test and from the route above, so it takes the mutex. The configuration is
// stored unchecked; with_defaults mends it at each page load.
void FakePlayer::set_video(const std::string& id, json config) {
  std::lock_guard g(lock_);
  videos_[id] = std::move(config);
}

void FakePlayer::set_api_mode(std::string mode) {
  std::lock_guard g(lock_);
  api_mode_ = std::move(mode);
}

Response FakePlayer::serve_api(const Request& r) {
  std::string mode;
  {
    std::lock_guard g(lock_);
    mode = api_mode_;
  }
  Response res;
  if (mode == "fail") {
    res.status = 500;
    res.content_type = "text/plain";
    res.body = "server error";
    return res;
  }
  std::string js = kApiScript;
  // The script sends its frames to the host name it was itself loaded from, port included, unless
  // the page names another. dump() adds the quotes that make the header a JavaScript string.
  replace_all(js, "__HOST__", json(r.header("host")).dump());
  // In silent mode YT.Player is there but onYouTubeIframeAPIReady is not called, so a page that
  // waits for the call alone gets no player.
  replace_all(js, "__ANNOUNCE__", mode == "silent" ? "false" : "true");
  res.content_type = "text/javascript; charset=utf-8";
  res.body = js;
  return res;
}

Response FakePlayer::serve_embed(const Request& r) {
  // The query is already split off, so /embed/abc?start=5 gives abc.
  std::string id = r.path.substr(std::string("/embed/").size());
  Response res;
  // Keeps the browser from showing a stored page with older switches after set_video.
  res.headers.emplace("Cache-Control", "no-store");
  // Comes before the lookup, so even a known video gives the error page when no Referer was sent.
  // The status stays 200; the error shows just in the page and its message.
  if (r.header("referer").empty()) {
    res.body = kErrorPage;
    return res;
  }
  json cfg;
  {
    std::lock_guard g(lock_);
    auto it = videos_.find(id);
    // An id that no test has set up still plays, with the defaults.
    cfg = with_defaults(id, it == videos_.end() ? json::object() : it->second);
  }
  std::string page = kEmbedPage;
  // The script goes in before the configuration. The other way round, a configuration value
  // holding the text __SCRIPT__ would be replaced by the whole script.
  replace_all(page, "__SCRIPT__", kEmbedScript);
  replace_all(page, "__CFG__", script_json(cfg));
  res.body = page;
  return res;
}

Response FakePlayer::serve_clip(const Request& r) {
  // Opened for each request, so a clip that is missing or replaced later shows at the next one.
  std::ifstream in(clip_, std::ios::binary);
  Response res;
  if (!in) {
    res.status = 404;
    res.content_type = "text/plain";
    res.body = "no clip";
    return res;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  res.content_type = "video/mp4";
  // Tells the browser that it may ask for ranges, which it uses to seek in the clip.
  res.headers.emplace("Accept-Ranges", "bytes");
  // Given the whole body and 206, the server library cuts the asked range and writes Content-Range.
  if (!r.header("range").empty()) res.status = 206;
  res.body = std::move(all);
  return res;
}

}  // namespace qm::fakes
