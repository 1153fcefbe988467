// Runs at document start in every frame of the app's windows and acts only inside
// YouTube's embedded player frame: hides YouTube's own drawing (the picture and its
// error notices stay), sets the start quality, reports quality levels, caption
// tracks, playability and picture size to the page, and carries out the page's
// requests. Messages are plain objects with one "qm" key, posted with target "*".
// A request whose call into YouTube's player throws is answered as failed (qmShotDone
// with error, qmBoost false, else qmFailed with the request's key) and the handler stays.
(() => {
  'use strict';
  // The domains this script acts on; the app fills them in at start.
  const QM_DOMAINS = /*QM_DOMAINS*/[];
  // Every method of YouTube's player object this script calls.
  const PLAYER_METHODS = [
    'getAvailableQualityLevels', 'getPlaybackQuality', 'getAvailableQualityData', 'getPlaybackQualityLabel',
    'setPlaybackQualityRange', 'setPlaybackQuality', 'getPlayerResponse', 'getVideoData',
    'getOption', 'setOption', 'isSubtitlesOn', 'toggleSubtitlesOn', 'loadModule',
  ];
  const REPORT_MS = 700;
  const GUARD_MS = 500;
  const TRACK_RETRY_MS = 250;
  const TRACK_RETRIES = 32;
  const QUALITY_RECHECK_MS = 300;
  const STORE_DAYS = 360;

  let topWindow = true;
  try {
    topWindow = window.top === window;
  } catch {
    topWindow = false;
  }
  if (topWindow) return;
  const host = String(location.hostname || '').toLowerCase();
  const onDomain = QM_DOMAINS.some((d) => host === d || host.endsWith('.' + d));
  if (!onDomain || !String(location.pathname || '').startsWith('/embed/')) return;

  const send = (key, value, transfer) => {
    try {
      window.parent.postMessage({ [key]: value }, '*', transfer || []);
    } catch {
      // the page is gone
    }
  };
  const player = () => {
    const p = document.getElementById('movie_player');
    return p || null;
  };
  const has = (p, name) => !!p && PLAYER_METHODS.includes(name) && typeof p[name] === 'function';
  // A call into the player; a throw comes out as a failed step, for the caller to answer.
  class StepFailed extends Error {}
  const callOn = (name, ...args) => {
    const p = player();
    if (!has(p, name)) return undefined;
    try {
      return p[name](...args);
    } catch {
      throw new StepFailed(name);
    }
  };
  // The same where nobody waits for the answer (timers, reports): a throw is no value.
  const quietly = (name, ...args) => {
    try {
      return callOn(name, ...args);
    } catch {
      return undefined;
    }
  };

  // ---- style sheets ----
  const HIDE_CSS = [
    'body * { visibility: hidden !important; }',
    'body video, body .ytp-error, body .ytp-error * { visibility: visible !important; }',
    'html, body { background: #000 !important; }',
    '.html5-video-container { position: absolute !important; inset: 0 !important; width: auto !important; height: auto !important; }',
    '.html5-video-container video { position: absolute !important; left: 0 !important; top: 0 !important; width: 100% !important; height: 100% !important; object-fit: contain !important; }',
  ].join('\n');

  function addSheet(text) {
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(text);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      return (t) => sheet.replaceSync(t);
    } catch {
      const style = document.createElement('style');
      style.textContent = text;
      (document.head || document.documentElement).appendChild(style);
      return (t) => { style.textContent = t; };
    }
  }

  let rewriteCaptions = null;
  function startSheets() {
    addSheet(HIDE_CSS);
    rewriteCaptions = addSheet(captionsCss());
  }

  // ---- start quality ----
  function removeQualityKeys() {
    try {
      const ls = window.localStorage;
      const names = [];
      for (let i = 0; i < ls.length; i++) {
        const k = ls.key(i);
        if (k && k.includes('quality')) names.push(k);
      }
      for (const k of names) ls.removeItem(k);
    } catch {
      // no storage here
    }
  }
  try {
    removeQualityKeys();
    const q = new URLSearchParams(location.search).get('qmq');
    const height = q === 'best' ? 4320 : Number(q);
    if (height > 0) {
      const now = Date.now();
      const data = JSON.stringify({ quality: height, previousQuality: height });
      window.localStorage.setItem('yt-player-quality', JSON.stringify({
        data, expiration: now + STORE_DAYS * 24 * 3600 * 1000, creation: now,
      }));
    }
  } catch {
    // YouTube picks
  }

  // ---- reports ----
  let lastQuality = null;
  function reportQuality() {
    const p = player();
    if (!has(p, 'getAvailableQualityLevels')) return;
    try {
      const all = callOn('getAvailableQualityLevels') || [];
      const levels = Array.from(all).filter((l) => typeof l === 'string' && l !== 'auto');
      const current = String(callOn('getPlaybackQuality') || '');
      const labels = {};
      for (const d of Array.from(callOn('getAvailableQualityData') || [])) {
        if (d && d.quality && d.qualityLabel) labels[String(d.quality)] = String(d.qualityLabel);
      }
      const currentLabel = String(callOn('getPlaybackQualityLabel') || '');
      const key = levels.join(',') + '|' + current + '|' + JSON.stringify(labels) + '|' + currentLabel;
      if (key === lastQuality) return;
      lastQuality = key;
      send('qmQuality', { levels, current, labels, currentLabel });
    } catch {
      // the player is not ready
    }
  }

  function textOf(v) {
    if (!v) return '';
    if (typeof v === 'string') return v;
    if (typeof v.simpleText === 'string') return v.simpleText;
    if (Array.isArray(v.runs)) return v.runs.map((r) => (r && r.text) || '').join('');
    return '';
  }

  let lastCaptions = null;
  function readTracks() {
    const p = player();
    if (!has(p, 'getOption')) return null;
    const list = callOn('getOption', 'captions', 'tracklist', { includeAsr: true });
    return Array.isArray(list) ? list : [];
  }

  // The track list stays empty until the player's captions module is in, which YouTube
  // loads only for captions it shows by itself: once a video's player is ready, load it
  // here; the guard below switches the captions it brings off again unless asked for.
  let captionsLoadedFor = null;
  function loadCaptionsFor(videoId) {
    if (!videoId || captionsLoadedFor === videoId) return;
    const p = player();
    if (!has(p, 'loadModule')) return;
    captionsLoadedFor = videoId;
    quietly('loadModule', 'captions');
    setTimeout(guardCaptions, 0);
  }
  function reportCaptions() {
    try {
      const list = readTracks();
      if (list === null) return;
      const tracks = list.filter((t) => t && t.languageCode).map((t) => {
        const code = String(t.languageCode);
        const name = textOf(t.languageName) || textOf(t.displayName) || textOf(t.name) || code;
        return { code, name, auto: t.kind === 'asr' };
      });
      const key = JSON.stringify(tracks);
      if (key === lastCaptions) return;
      lastCaptions = key;
      send('qmCaptions', { tracks });
    } catch {
      // not yet
    }
  }

  let lastPlayability = null;
  function reportPlayability() {
    const p = player();
    if (!has(p, 'getPlayerResponse')) return;
    try {
      const r = callOn('getPlayerResponse') || {};
      const ps = r.playabilityStatus;
      if (!ps) return;
      const status = ps.status ? String(ps.status) : '';
      const slate = ps.liveStreamability && ps.liveStreamability.liveStreamabilityRenderer &&
        ps.liveStreamability.liveStreamabilityRenderer.offlineSlate &&
        ps.liveStreamability.liveStreamabilityRenderer.offlineSlate.liveStreamOfflineSlateRenderer;
      const starts = slate && slate.scheduledStartTime ? String(slate.scheduledStartTime) : '';
      let videoId = r.videoDetails && r.videoDetails.videoId ? String(r.videoDetails.videoId) : '';
      if (!videoId && has(p, 'getVideoData')) {
        const d = callOn('getVideoData');
        if (d && d.video_id) videoId = String(d.video_id);
      }
      const spec = r.storyboards && r.storyboards.playerStoryboardSpecRenderer &&
        r.storyboards.playerStoryboardSpecRenderer.spec;
      const storyboard = spec ? String(spec) : '';
      const value = { videoId, status, starts, storyboard };
      if (status) loadCaptionsFor(videoId);
      const key = JSON.stringify(value);
      if (key === lastPlayability) return;
      lastPlayability = key;
      send('qmPlayability', value);
    } catch {
      // errors are ignored
    }
  }

  function onSize(e) {
    const v = e.target;
    if (!v || v.tagName !== 'VIDEO') return;
    if (v.videoWidth > 0 && v.videoHeight > 0) send('qmSize', { w: v.videoWidth, h: v.videoHeight });
  }

  // ---- captions ----
  let wanted = null;
  let lift = 0;
  let trackRequest = 0;
  function captionsCss() {
    if (!wanted) return '.ytp-caption-window-container { display: none !important; }';
    return [
      '.ytp-caption-window-container, .ytp-caption-window-container * { visibility: visible !important; }',
      `.ytp-caption-window-container { z-index: 60 !important; transform: translateY(${-lift}px) !important; transition: transform 0.2s ease !important; }`,
      '.ytp-caption-window-container .caption-window, .ytp-caption-window-container .captions-text, .ytp-caption-window-container .caption-visual-line { text-align: center !important; margin-left: auto !important; margin-right: auto !important; }',
    ].join('\n');
  }
  function rewrite() {
    if (rewriteCaptions) rewriteCaptions(captionsCss());
  }
  function captionsOff() {
    callOn('setOption', 'captions', 'track', {});
  }
  function showTrack(t) {
    wanted = t;
    const req = ++trackRequest;
    rewrite();
    const p = player();
    if (!p) return;
    if (!t) {
      captionsOff();
      return;
    }
    // YouTube's toggle turns captions that show off: a switch of track while they show
    // only sets the track.
    if (callOn('isSubtitlesOn') !== true) {
      if (has(p, 'toggleSubtitlesOn')) callOn('toggleSubtitlesOn');
      else callOn('loadModule', 'captions');
    }
    const byLanguage = t.auto ? { languageCode: t.code, kind: 'asr' } : { languageCode: t.code };
    callOn('setOption', 'captions', 'track', byLanguage);
    let left = TRACK_RETRIES;
    const look = () => {
      if (req !== trackRequest) return;
      let list = [];
      try {
        list = readTracks() || [];
      } catch {
        list = [];
      }
      const exact = list.find((x) => x && x.languageCode === t.code && (x.kind === 'asr') === !!t.auto);
      if (exact) {
        quietly('setOption', 'captions', 'track', exact);
        return;
      }
      if (left-- > 0) setTimeout(look, TRACK_RETRY_MS);
    };
    look();
  }
  function guardCaptions() {
    if (wanted) return;
    if (quietly('isSubtitlesOn') === true) quietly('setOption', 'captions', 'track', {});
  }

  // ---- volume boost ----
  let boost = null; // { video, ctx, gain, limiter }
  async function setBoost(on) {
    try {
      const v = document.querySelector('video');
      if (boost && boost.video !== v) {
        try { boost.ctx.close(); } catch { /* gone */ }
        boost = null;
      }
      if (on && !boost && v) {
        const ctx = new AudioContext();
        if (ctx.state !== 'running') {
          await Promise.race([ctx.resume().catch(() => {}), new Promise((r) => setTimeout(r, 1500))]);
        }
        if (ctx.state !== 'running') {
          try { ctx.close(); } catch { /* gone */ }
          send('qmBoost', false);
          return;
        }
        const src = ctx.createMediaElementSource(v);
        const gain = ctx.createGain();
        const limiter = ctx.createDynamicsCompressor();
        src.connect(gain);
        gain.connect(limiter);
        limiter.connect(ctx.destination);
        boost = { video: v, ctx, gain, limiter };
      }
      if (boost) {
        boost.gain.gain.value = on ? 2 : 1;
        boost.limiter.threshold.value = on ? -2 : 0;
        boost.limiter.ratio.value = on ? 20 : 1;
        boost.limiter.knee.value = 0;
        boost.limiter.attack.value = 0.003;
        boost.limiter.release.value = 0.25;
      }
      send('qmBoost', !on || !!boost);
    } catch {
      send('qmBoost', !on);
    }
  }

  // ---- frame grab ----
  function shot(id) {
    const fail = () => send('qmShotDone', { id, error: true });
    try {
      const v = document.querySelector('video');
      if (!v || !v.videoWidth) return fail();
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      c.getContext('2d').drawImage(v, 0, 0, c.width, c.height);
      c.toBlob((blob) => {
        if (!blob) return fail();
        blob.arrayBuffer().then((buf) => send('qmShotDone', { id, buf }, [buf]), fail);
      }, 'image/png');
    } catch {
      fail();
    }
  }

  // ---- quality ----
  function setQuality(level) {
    if (level === 'auto') {
      removeQualityKeys();
      return;
    }
    const p = player();
    if (!p) return;
    // What plays is reported again whether or not the player took the level.
    lastQuality = null;
    setTimeout(reportQuality, QUALITY_RECHECK_MS);
    callOn('setPlaybackQualityRange', level, level);
    callOn('setPlaybackQuality', level);
  }

  // A request's step: a throw answers the page that it failed and the handler goes on.
  function step(key, run) {
    try {
      run();
    } catch {
      send('qmFailed', key);
    }
  }

  function onMessage(e) {
    if (e.source !== window.parent) return;
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if ('qmShot' in m) shot(String(m.qmShot));
    else if ('qmSetBoost' in m) setBoost(!!m.qmSetBoost);
    else if ('qmSetCaptions' in m) {
      const t = m.qmSetCaptions;
      step('qmSetCaptions', () => showTrack(t && typeof t === 'object' && typeof t.code === 'string' ? { code: t.code, auto: !!t.auto } : null));
    } else if ('qmCaptionLift' in m) {
      const n = m.qmCaptionLift;
      if (typeof n === 'number' && Number.isFinite(n) && n >= 0) {
        lift = n;
        rewrite();
      }
    } else if ('qmSetQuality' in m) {
      if (m.qmSetQuality && typeof m.qmSetQuality === 'string') step('qmSetQuality', () => setQuality(m.qmSetQuality));
    }
  }

  function start() {
    startSheets();
    setInterval(reportQuality, REPORT_MS);
    setInterval(reportCaptions, REPORT_MS);
    setInterval(reportPlayability, REPORT_MS);
    document.addEventListener('loadedmetadata', onSize, true);
    document.addEventListener('resize', onSize, true);
    setInterval(guardCaptions, GUARD_MS);
    window.addEventListener('message', onMessage);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
