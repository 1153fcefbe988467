// The player: one video at a time in the dialog #player, from YouTube's embedded
// player (driven through its IFrame API, its own controls off) or from a downloaded
// file in a plain <video>. Both sit behind the same calls, so the controls never ask
// which one plays. What the core needs of the modules around it goes through the call
// points below, each filled at boot by the module that owns it.
import { state, store, call, PIP, KEYS } from '../store.js';
import { callPoints } from './wiring.js';
import { toast } from '../toast.js';
import { hosts, originOf } from './hosts.js';
import {
  finite, storedVolume, frameMessage, levelForChoice, knownLevels, parseStoryboard, QUALITY_HEIGHT,
} from './logic.js';

// The page's translation, or the text as it stands where there is none (node tests).
const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

export const API_TIMEOUT_MS = 15000;
export const BUFFERING_DELAY_MS = 400;
export const AUTO_RESTART_MS = 150;
const MEDIA_ERRORS_KEPT = 8;

// Marks of one open (API, frame ready, first playing), for the opening benchmark.
function mark(name) {
  try {
    globalThis.performance.mark(name);
  } catch {
    // no timeline
  }
}

// ---- page state ----

export const P = {
  playing: null,
  playingSource: null,
  yt: null,
  ytReady: null,
  ytHost: '',
  playingLocal: null,
  pickedCopy: null,
  playState: -1,
  started: false,
  queue: null,
  looping: false,
  fullscreen: false,
  qualityInfo: null,
  qualityChoice: '1080',
  qualityApplied: false,
  qualityLocked: false,
  captionTracks: [],
  captionOn: null,
  storyboard: null,
  filePreviews: null,
  seekHold: null,
  openSeq: 0,
  closed: true,
};

const none = () => {};

// What the control layer does for the core (controls.js).
export const view = callPoints('view', {
  reset: ['controls', none],
  paint: ['controls', none],
  poke: ['controls', none],
  showControls: ['controls', none],
  paintPlayState: ['controls', none],
  paintQuality: ['controls', none],
  paintCaptions: ['controls', none],
  closeMenus: ['controls', none],
  closePanels: ['controls', none],
  applyVolume: ['controls', none],
  forceLift: ['controls', none],
  showFileCaption: ['controls', async () => {}],
  paintStart: ['controls', none],
  askFilePreviews: ['controls', none],     // a downloaded file's seek-bar previews, soon after it starts
});

// What the playlist queue does for the core (queue.js).
export const queueHooks = callPoints('queueHooks', {
  showUpNext: ['queue', none],
  stopCountdown: ['queue', none],
  paintQueue: ['queue', none],
  holds: ['queue', () => false],
  moveTo: ['queue', none],
});

// What the player's other modules and the downloads do for the core, each filled by the
// module named at boot.
const POP = { main: 'pip', pip: 'pip' };
export const wiring = callPoints('wiring', {
  takeMiniMark: ['contextmenus', () => false],     // the right-click menu's "in the miniplayer" mark
  takePopMark: ['contextmenus', () => false],      // the right-click menu's "in the pop-out" mark
  contextMenuOpen: ['contextmenus', () => false],  // a right-click menu is open
  popOutShowing: [POP, () => false],               // the pop-out window is showing
  sendToPopOut: [POP, async () => false],
  menuWindowOpen: [POP, () => false],              // the pop-out's menu window is open
  pipExpand: [POP, none],                          // the pop-out's way back into the app, expanded
  pipBack: [POP, none],                            // the pop-out's way back into the app
  isMini: ['mini', () => false],
  unMini: ['mini', none],
  toMini: ['mini', none],
  setShape: ['mini', none],                        // the stream's picture size (qmSize)
  forgetBoostVideo: ['tools', none],
  paintBookmarks: ['tools', none],
  boostReply: ['tools', none],
  applyBoost: ['tools', none],
  boostOnReport: ['tools', none],                  // a playability report: a new video in the frame gets the boost
  fillDetails: ['extras', none],
  hideScrollClose: ['extras', none],
  updateScrollbar: ['extras', none],
  paintDownloadButton: ['downloads', none],
  bestCopy: ['downloads', () => null],
  forgetDownload: ['downloads', none],
  download: [{ main: 'downloads', pip: 'pip' }, none], // the Download pop-up for the playing video
  paintSaveButton: ['save', none],                 // lit when the video is in one of the user's playlists
  openSave: ['save', none],                        // the Save-to-playlist menu at a button
  closeSaveMenu: ['save', none],
  saveMenuOpen: ['save', () => false],
  hideWontPlay: ['wontplay', none],
  showWontPlay: ['wontplay', none],
  watchForStart: ['wontplay', none],
  refused: ['wontplay', none],
  videoAccess: ['wontplay', async () => ({ kind: 'unknown' })],
  setOffline: ['wontplay', none],
  stopScaler: ['scaling', none],
  queueScaler: ['scaling', none],
  videoFiles: ['files', () => []],                 // the finished downloads of a video, best first: {path, note}
  playFile: ['files', none],                       // play one of those files from the current time
  fileCaptions: ['captions', async () => []],      // the caption tracks saved beside a file
  setFullscreen: ['keys', async () => {}],
});

// The framework's file-source conversion with the local media scheme.
export function fileSource(key) {
  const api = globalThis.__QM__;
  if (!key || !api || typeof api.convertFileSrc !== 'function') return null;
  try {
    return api.convertFileSrc(String(key), 'qmfile') || null;
  } catch {
    return null;
  }
}

export function dialog() {
  return globalThis.document.getElementById('player');
}

export function isOpen() {
  const d = dialog();
  return !!d && d.open;
}

function frameBox() {
  return dialog() && dialog().querySelector('.player-frame');
}

// The window of YouTube's player frame, or nothing.
export function playerFrame() {
  const f = globalThis.document.getElementById('yt-player');
  return f && f.tagName === 'IFRAME' ? f.contentWindow : null;
}

// ---- the YouTube player behind the player interface ----

function youtubePlayer(p) {
  return {
    raw: p,
    playVideo: () => p.playVideo(),
    pauseVideo: () => p.pauseVideo(),
    stopVideo: () => p.stopVideo(),
    seekTo: (t) => p.seekTo(t, true),
    getCurrentTime: () => finite(p.getCurrentTime()),
    getDuration: () => finite(p.getDuration()),
    getVideoLoadedFraction: () => finite(p.getVideoLoadedFraction()),
    setVolume: (v) => p.setVolume(v),
    mute: () => p.mute(),
    unMute: () => p.unMute(),
    getPlayerState: () => p.getPlayerState(),
    setPlaybackRate: (r) => p.setPlaybackRate(r),
    getPlaybackRate: () => finite(p.getPlaybackRate(), 1),
    loadVideoById: (o) => p.loadVideoById(o),
    destroy: () => p.destroy(),
  };
}

function filePlayer(v) {
  return {
    isLocal: true,
    element: v,
    playVideo: () => { const r = v.play(); if (r && r.catch) r.catch(() => {}); },
    pauseVideo: () => v.pause(),
    stopVideo: () => v.pause(),
    seekTo: (t) => { v.currentTime = t; },
    getCurrentTime: () => finite(v.currentTime),
    getDuration: () => finite(v.duration),
    getVideoLoadedFraction: () => 0,
    setVolume: (x) => { v.volume = Math.min(1, Math.max(0, x / 100)); },
    mute: () => { v.muted = true; },
    unMute: () => { v.muted = false; },
    getPlayerState: () => {
      if (v.ended) return 0;
      if (v.paused) return 2;
      if (v.readyState < 3) return 3;
      return 1;
    },
    setPlaybackRate: (r) => { v.playbackRate = r; },
    getPlaybackRate: () => finite(v.playbackRate, 1),
    destroy: () => {
      try {
        v.pause();
        v.removeAttribute('src');
        v.load();
      } catch {
        // already gone
      }
      v.remove();
    },
  };
}

// ---- the IFrame API script ----

let apiLoad = null;

export function loadApi({ timeoutMs = API_TIMEOUT_MS } = {}) {
  if (apiLoad) return apiLoad;
  const doc = globalThis.document;
  apiLoad = new Promise((resolve, reject) => {
    const yt = globalThis.YT;
    if (yt && typeof yt.Player === 'function') {
      resolve(yt);
      return;
    }
    let done = false;
    let timer = null;
    const script = doc.createElement('script');
    const fail = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      // Forgotten, so the next video tries again.
      apiLoad = null;
      script.remove();
      reject(new Error(tr("Couldn't load the YouTube player")));
    };
    globalThis.onYouTubeIframeAPIReady = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      mark('qm-api');
      resolve(globalThis.YT);
    };
    script.id = 'yt-api';
    script.src = hosts().web + '/iframe_api';
    script.onerror = fail;
    // A script that loads but never announces the API counts as failed.
    timer = setTimeout(fail, timeoutMs);
    const old = doc.getElementById('yt-api');
    if (old) old.remove();
    doc.head.append(script);
  });
  return apiLoad;
}

// ---- opening a video ----

function settings() {
  return state.settings || {};
}

function sameVideo(a, b) {
  return !!a && !!b && a.videoId === b.videoId;
}

export async function openPlayer(video, source = null, opts = {}) {
  opts = opts || {};
  const toMini = PIP ? false : !!wiring.takeMiniMark();
  const toPop = PIP ? false : !!wiring.takePopMark();
  if (toPop && await wiring.sendToPopOut(video, source, opts, true)) return;
  if (!PIP && !toMini && isOpen() && wiring.isMini() && sameVideo(P.playing, video) && opts.start === undefined) {
    wiring.unMini();
    return;
  }
  if (!PIP && wiring.popOutShowing() && await wiring.sendToPopOut(video, source, opts, false)) return;

  const seq = ++P.openSeq;
  mark('qm-open');
  P.playing = video;
  P.playingSource = source || null;
  wiring.forgetBoostVideo();

  if (Object.prototype.hasOwnProperty.call(opts, 'queue')) P.queue = opts.queue || null;
  else if (P.queue) {
    if (queueHooks.holds(P.queue, video)) queueHooks.moveTo(P.queue, video);
    else P.queue = null;
  }

  // The view starts afresh.
  queueHooks.stopCountdown(true);
  const d = dialog();
  d.classList.toggle('mini', PIP);
  d.classList.toggle('pip', PIP);
  d.classList.toggle('short', !!video.isShort);
  d.classList.toggle('fill', settings().fillPlayer === true);
  view.closeMenus();
  P.qualityInfo = null;
  P.qualityChoice = opts.quality || settings().defaultQuality || '1080';
  P.qualityApplied = false;
  P.qualityLocked = false;
  P.captionTracks = [];
  P.captionOn = null;
  P.storyboard = null;
  P.looping = !!opts.loop;
  P.seekHold = null;
  view.reset(video);
  queueHooks.paintQueue();
  wiring.hideWontPlay();
  wiring.setOffline(false);
  wiring.paintDownloadButton();
  wiring.paintSaveButton();
  wiring.paintBookmarks();
  P.playState = -1;
  P.started = false;
  wiring.fillDetails(video);

  if (!d.open) d.show();
  P.closed = false;
  if (!PIP) globalThis.document.body.classList.add('player-open');
  d.scrollTop = 0;
  if (toMini) {
    await wiring.setFullscreen(false);
    wiring.toMini();
  }
  wiring.updateScrollbar();
  const vc = globalThis.document.getElementById('vc');
  if (vc) vc.focus({ preventScroll: true });

  // A downloaded copy plays from disk.
  let copy = null;
  if (P.pickedCopy && P.pickedCopy.videoId === video.videoId) copy = P.pickedCopy;
  P.pickedCopy = null;
  if (!copy) copy = wiring.bestCopy(video) || null;
  if (copy) {
    const key = await serveKey(copy.path);
    if (seq !== P.openSeq) return;
    if (key.key) {
      playLocal(copy, finite(opts.start), key.key, { paused: !!opts.paused, rate: opts.rate });
      return;
    }
    if (key.notServed) wiring.forgetDownload(video.videoId, copy);
  }
  if (seq !== P.openSeq) return;
  view.paintQuality();
  dropPlayer();

  let member = false;
  if (video.membersOnly) {
    setPlayState(3);
    let access;
    try {
      access = await wiring.videoAccess(video);
    } catch {
      access = { kind: 'unknown' };
    }
    if (seq !== P.openSeq) return;
    const kind = access && access.kind;
    if (kind !== 'ok' && kind !== 'unknown') {
      wiring.showWontPlay(video, access);
      return;
    }
    member = kind === 'ok';
  }
  try {
    const yt = await ensurePlayer(video.videoId, finite(opts.start), member);
    if (seq !== P.openSeq || !yt) return;
    yt.setPlaybackRate(finite(opts.rate, 1) || 1);
    if (opts.paused) yt.pauseVideo();
  } catch (err) {
    if (seq === P.openSeq) toast((err && err.message) || String(err));
    return;
  }
  wiring.watchForStart(video);
}

// {key} when served, {notServed: true} when the native side answered null, {} when the
// call failed (or the command is missing): only "not served" forgets the copy.
async function serveKey(path) {
  try {
    const key = await call('allow_local_video', { path });
    if (typeof key === 'string' && key) return { key };
    return { notServed: true };
  } catch {
    return {};
  }
}

// ---- streaming ----

export function ensurePlayer(videoId, start = 0, member = false) {
  P.playingLocal = null;
  wiring.setShape(null);
  const h = hosts();
  const host = member ? h.web : h.embed;
  if (P.yt && (P.yt.isLocal || P.ytHost !== host)) dropPlayer();
  if (P.yt && P.ytReady) {
    P.yt.loadVideoById({ videoId, startSeconds: start });
    return P.ytReady;
  }
  const old = globalThis.document.getElementById('yt-player');
  if (old) old.remove();
  const box = globalThis.document.createElement('div');
  box.id = 'yt-player';
  frameBox().prepend(box);
  P.ytHost = host;
  view.paintStart(start, P.playing && P.playing.videoId === videoId ? P.playing.duration : '');

  const made = loadApi().then((YT) => new Promise((resolve, reject) => {
    if (P.ytHost !== host || globalThis.document.getElementById('yt-player') !== box) {
      reject(new Error('replaced'));
      return;
    }
    let wrapped = null;
    announceEmbed(host, videoId);
    const vars = {
      autoplay: 1, start: Math.floor(finite(start)), controls: 0, rel: 0, playsinline: 1, iv_load_policy: 3,
      disablekb: 1, fs: 0, modestbranding: 1, cc_load_policy: 0, origin: globalThis.location.origin,
      qmq: P.qualityChoice ? String(P.qualityChoice) : 'auto',
    };
    const raw = new YT.Player('yt-player', {
      host,
      videoId,
      playerVars: vars,
      events: {
        onReady: () => {
          mark('qm-ready');
          view.applyVolume();
          resolve(wrapped);
        },
        onStateChange: (e) => {
          if (P.yt === wrapped) setPlayState(Number(e && e.data));
        },
        onError: (e) => {
          if (P.yt === wrapped) wiring.refused(Number(e && e.data));
        },
      },
    });
    wrapped = youtubePlayer(raw);
    P.yt = wrapped;
  }));
  P.ytReady = made;
  made.catch(() => {});
  return made;
}

// The web process gives the app's Referer, which YouTube's embed needs, to the next
// request for this address alone (the frame's document); every other request from inside
// the frame keeps its own policy.
function announceEmbed(host, videoId) {
  const name = globalThis.__qmEmbedReferer;
  if (typeof name !== 'function') return;
  try {
    name(String(host).replace(/\/+$/, '') + '/embed/' + encodeURIComponent(videoId));
  } catch {
    // no extension in this web process: the frame goes without
  }
}

// ---- playing a file ----

export async function playLocal(rec, start = 0, key, opts = {}) {
  const video = P.playing;
  if (!key) {
    const k = await serveKey(rec.path);
    if (!k.key) {
      if (k.notServed) {
        wiring.forgetDownload(rec.videoId, rec);
        toast(tr("The downloaded file has gone, so it's streaming from YouTube instead."));
      } else {
        toast(tr("Couldn't play the downloaded file, so it's streaming from YouTube instead."));
      }
      streamInstead(start);
      return;
    }
    key = k.key;
  }
  const src = fileSource(key);
  if (!src) {
    toast(tr("Couldn't play the downloaded file, so it's streaming from YouTube instead."));
    streamInstead(start);
    return;
  }
  dropPlayer();
  P.playingLocal = rec;
  P.qualityInfo = null;
  P.captionTracks = [];
  P.captionOn = null;
  loadFileCaptions(rec);

  const doc = globalThis.document;
  const v = doc.createElement('video');
  v.id = 'yt-player';
  v.crossOrigin = 'anonymous';
  v.playsInline = true;
  v.autoplay = !opts.paused;
  v.src = src;
  let first = true;
  let waitTimer = null;
  const stillThis = () => P.yt && P.yt.element === v;
  v.addEventListener('loadedmetadata', () => {
    if (first) {
      first = false;
      if (finite(start) !== 0) v.currentTime = finite(start);
      if (opts.rate) v.playbackRate = opts.rate;
      if (opts.paused) v.pause();
      wiring.applyBoost();
    }
    wiring.queueScaler();
  });
  v.addEventListener('resize', () => wiring.queueScaler());
  v.addEventListener('playing', () => { clearTimeout(waitTimer); if (stillThis()) setPlayState(1); });
  v.addEventListener('pause', () => { clearTimeout(waitTimer); if (stillThis() && !v.ended) setPlayState(2); });
  v.addEventListener('waiting', () => {
    clearTimeout(waitTimer);
    waitTimer = setTimeout(() => {
      if (stillThis() && !v.paused && v.readyState < 3) setPlayState(3);
    }, BUFFERING_DELAY_MS);
  });
  v.addEventListener('ended', () => { if (stillThis()) setPlayState(0); });
  // No second try without CORS: the file scheme answers only requests that carry the app's
  // origin, which a plain media request does not.
  v.addEventListener('error', () => {
    if (!stillThis()) return;
    const err = v.error;
    noteMediaError({ cors: v.hasAttribute('crossorigin'), code: err ? err.code : null, message: (err && err.message) || '' });
    toast(tr("Couldn't play the downloaded file, so it's streaming from YouTube instead."));
    streamInstead(finite(v.currentTime));
  });
  frameBox().prepend(v);
  P.yt = filePlayer(v);
  P.ytReady = Promise.resolve(P.yt);
  view.applyVolume();
  view.askFilePreviews(rec);
  view.paintQuality();
  if (video !== P.playing) return;
}

function streamInstead(start) {
  const video = P.playing;
  if (!video) return;
  ensurePlayer(video.videoId, finite(start), false).catch((err) => toast((err && err.message) || String(err)));
  view.paintQuality();
}

export function noteMediaError({ cors, code, message }) {
  const list = store.get(KEYS.mediaErrors, []);
  const kept = Array.isArray(list) ? list.slice() : [];
  kept.push({ at: new Date().toISOString(), how: 'app', cors: !!cors, code: code === undefined ? null : code, message: message || '' });
  store.set(KEYS.mediaErrors, kept.slice(-MEDIA_ERRORS_KEPT));
}

export function dropPlayer() {
  wiring.stopScaler();
  const yt = P.yt;
  P.yt = null;
  P.ytReady = null;
  // A file's caption track goes with its element.
  view.showFileCaption(null);
  if (yt) {
    try {
      yt.destroy();
    } catch {
      // already gone
    }
  }
  const left = globalThis.document.getElementById('yt-player');
  if (left) left.remove();
}

// ---- play states ----

export function setPlayState(s) {
  if (s === 0 && P.looping && P.yt) {
    P.yt.seekTo(0);
    P.yt.playVideo();
    return;
  }
  if (s !== 0) queueHooks.stopCountdown();
  P.playState = s;
  if (s === 1 && !P.started) mark('qm-playing');
  if (s === 1 || s === 2 || s === 0) P.started = true;
  if (s === 1) wiring.setOffline(false);
  view.paintPlayState(s);
  if (s === 0) queueHooks.showUpNext();
  if (s !== 1) view.showControls();
  view.paint();
}

export function togglePlay() {
  if (!P.yt) return;
  const s = P.yt.getPlayerState();
  if (s === 1 || s === 3) P.yt.pauseVideo();
  else P.yt.playVideo();
}

// ---- closing ----

// The video ends here and now: the dialog's "close" event only comes from a later task,
// by which time the next video may already be opening in the same dialog.
export function closePlayer() {
  wiring.closeSaveMenu();
  wiring.hideScrollClose();
  const d = dialog();
  if (d && d.open) d.close();
  afterClose();
}

// The dialog's "close" event: a dialog opened again since then keeps its new video.
export function onDialogClose() {
  if (!isOpen()) afterClose();
}

export function afterClose() {
  if (P.closed) return;
  P.closed = true;
  if (PIP) call('pip_close', {}).catch(() => {});
  queueHooks.stopCountdown(true);
  P.queue = null;
  const d = dialog();
  if (d) d.classList.remove('mini');
  wiring.hideWontPlay();
  globalThis.document.body.classList.remove('player-open');
  wiring.setFullscreen(false);
  dropPlayer();
  P.playing = null;
  P.playingLocal = null;
  P.openSeq++;
  view.closePanels(true);
}

// ---- messages from the player frame ----

export function onFrameMessage(e) {
  const m = frameMessage(e, playerFrame(), originOf(P.ytHost));
  if (!m) return;
  const [key, value] = m;
  if (key === 'qmQuality') takeQuality(value);
  else if (key === 'qmCaptions') takeCaptions(value);
  else if (key === 'qmPlayability') takePlayability(value);
  else if (key === 'qmSize') wiring.setShape(value);
  else if (key === 'qmBoost') wiring.boostReply(value);
  else if (key === 'qmShotDone') takeShot(value);
  else if (key === 'qmFailed') takeFailure(value);
}

// The frame could not carry out a request: captions it could not show are not shown.
function takeFailure(step) {
  if (step === 'qmSetCaptions' && P.captionOn && !P.playingLocal) {
    P.captionOn = null;
    view.paintCaptions(true);
  }
}

export function sendToFrame(key, value) {
  const w = playerFrame();
  if (!w) return false;
  w.postMessage({ [key]: value }, '*');
  return true;
}

const shots = new Map();
let shotSeq = 0;

// A PNG of the frame showing, as an ArrayBuffer; null when the frame could not give one.
export function frameShot(timeoutMs = 10000) {
  const id = 'shot-' + (++shotSeq);
  return new Promise((resolve) => {
    const timer = setTimeout(() => { shots.delete(id); resolve(null); }, timeoutMs);
    shots.set(id, (v) => { clearTimeout(timer); resolve(v.error ? null : v.buf); });
    if (!sendToFrame('qmShot', id)) {
      clearTimeout(timer);
      shots.delete(id);
      resolve(null);
    }
  });
}

function takeShot(v) {
  const done = shots.get(v.id);
  if (!done) return;
  shots.delete(v.id);
  done(v);
}

// ---- quality ----

export function takeQuality(info) {
  if (P.playingLocal) return;
  P.qualityInfo = info;
  if (!P.qualityApplied && knownLevels(info.levels).length) {
    P.qualityApplied = true;
    const level = levelForChoice(info.levels, P.qualityChoice);
    if (level && level !== info.current) setLevel(level);
  }
  view.paintQuality(true);
}

export function setLevel(level) {
  P.qualityLocked = level !== 'auto';
  sendToFrame('qmSetQuality', level);
}

// A level picked from the menu: this video only.
export function pickLevel(level) {
  P.qualityChoice = QUALITY_HEIGHT[level] || level;
  setLevel(level);
  view.paintQuality(true);
}

// Auto: the frame forgets the stored quality; after a fixed level the player restarts at
// the same moment, since YouTube keeps a set quality until its player starts again.
export function pickAuto() {
  const wasLocked = P.qualityLocked;
  P.qualityChoice = 'auto';
  sendToFrame('qmSetQuality', 'auto');
  if (wasLocked && P.yt && !P.yt.isLocal) {
    const at = P.yt.getCurrentTime();
    const video = P.playing;
    setTimeout(() => {
      if (P.playing !== video || !video) return;
      dropPlayer();
      P.qualityInfo = null;
      P.qualityLocked = false;
      P.qualityApplied = true;
      ensurePlayer(video.videoId, at, P.ytHost === hosts().web).catch((err) => toast((err && err.message) || String(err)));
    }, AUTO_RESTART_MS);
  }
  view.paintQuality(true);
}

// Playing a file: back to the stream from the current time.
export function streamFromYoutube() {
  const at = P.yt ? P.yt.getCurrentTime() : 0;
  P.qualityApplied = false;
  P.playingLocal = null;
  P.captionTracks = [];
  P.captionOn = null;
  view.paintCaptions();
  streamInstead(at);
}

// ---- captions ----

function takeCaptions(v) {
  if (P.playingLocal) return;
  P.captionTracks = Array.isArray(v.tracks) ? v.tracks.map((t) => ({ code: t.code, name: t.name, auto: t.auto })) : [];
  view.paintCaptions(true);
}

export function showTrack(track) {
  P.captionOn = track || null;
  if (P.playingLocal) {
    view.showFileCaption(P.captionOn);
  } else {
    sendToFrame('qmSetCaptions', track ? { code: track.code, auto: !!track.auto } : null);
    view.forceLift();
  }
  view.paintCaptions();
}

export function pickTrack(track) {
  view.closeMenus();
  if (track) {
    state.settings.lastCaptions = { code: track.code, auto: !!track.auto };
    store.set(KEYS.settings, state.settings);
  }
  showTrack(track);
}

// The playing file's caption files again (more were saved beside it).
export function reloadFileCaptions() {
  if (P.playingLocal) loadFileCaptions(P.playingLocal);
}

async function loadFileCaptions(rec) {
  let tracks = [];
  try {
    tracks = await wiring.fileCaptions(rec);
  } catch {
    tracks = [];
  }
  if (P.playingLocal !== rec) return;
  P.captionTracks = tracks;
  view.paintCaptions(true);
}

// ---- playability: previews and live streams ----

function takePlayability(v) {
  if (!P.playing || v.videoId !== P.playing.videoId) return;
  if (v.storyboard && (!P.storyboard || P.storyboard.videoId !== v.videoId)) {
    const sb = parseStoryboard(v.storyboard, v.videoId, hosts().image);
    if (sb) P.storyboard = sb;
  }
  wiring.setOffline(v.status === 'LIVE_STREAM_OFFLINE' ? v.starts : false);
  wiring.boostOnReport(v);
}

// The stored volume and mute, for the controls.
export function volumeSetting() {
  return { volume: storedVolume(state.settings.volume), muted: state.settings.muted === true };
}
