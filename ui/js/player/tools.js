// The player's three switches: the volume boost (a gain with a limiter for a file, the
// frame's own for YouTube's player), one bookmark per video on the seek bar, and a
// screenshot of the frame showing at its full size.
import { state, store, KEYS, marks, call } from '../store.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { P, sendToFrame, frameShot } from './core.js';
import { fill } from './wiring.js';
import { windowCalls } from './contextmenus.js';

const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

// ---- the volume boost ----

export const BOOST_ON = { gain: 2, threshold: -2, ratio: 20 };
export const BOOST_OFF = { gain: 1, threshold: 0, ratio: 1 };

const boost = { state: null, saidFor: null, sentFor: null };
export const audio = { Context: () => globalThis.AudioContext || globalThis.webkitAudioContext };

const boostOn = () => state.settings.volumeBoost === true;

// Boosts (or un-boosts) a file's element in the page; answers whether that worked.
export async function boostElement(v, on) {
  if (boost.state && boost.state.element !== v) {
    try { await boost.state.ctx.close(); } catch { /* already closed */ }
    boost.state = null;
  }
  if (!boost.state) {
    if (!on) return true;
    if (!v || !v.hasAttribute('crossorigin')) return false;
    const Ctx = audio.Context();
    if (!Ctx) return false;
    let ctx;
    try {
      ctx = new Ctx();
      if (ctx.state !== 'running') await ctx.resume();
      if (ctx.state !== 'running') {
        await ctx.close();
        return false;
      }
      const source = ctx.createMediaElementSource(v);
      const gain = ctx.createGain();
      const limiter = ctx.createDynamicsCompressor();
      source.connect(gain);
      gain.connect(limiter);
      limiter.connect(ctx.destination);
      boost.state = { element: v, ctx, gain, limiter };
    } catch {
      try { if (ctx) await ctx.close(); } catch { /* nothing to close */ }
      return false;
    }
  }
  const s = on ? BOOST_ON : BOOST_OFF;
  const { gain, limiter } = boost.state;
  gain.gain.value = s.gain;
  limiter.threshold.value = s.threshold;
  limiter.ratio.value = s.ratio;
  limiter.knee.value = 0;
  limiter.attack.value = 0.003;
  limiter.release.value = 0.25;
  return true;
}

function refusedOnce() {
  const id = P.playing && P.playing.videoId;
  if (boost.saidFor === id) return;
  boost.saidFor = id;
  toast(tr("Couldn't make this video louder."));
}

export async function applyBoost() {
  const on = boostOn();
  if (P.yt && P.yt.isLocal) {
    const ok = await boostElement(P.yt.element, on);
    if (!ok && on) refusedOnce();
    return;
  }
  if (P.yt && sendToFrame('qmSetBoost', on) && P.playing) boost.sentFor = P.playing.videoId;
}

export function toggleBoost() {
  state.settings.volumeBoost = !boostOn();
  store.set(KEYS.settings, state.settings);
  boost.saidFor = null;
  applyBoost();
  toast(boostOn() ? tr('Volume boost is on') : tr('Volume boost off'));
}

// The first playability report of a streamed video brings the boost to it.
export function boostOnReport(report) {
  if (!report || !P.playing || P.playingLocal || report.videoId !== P.playing.videoId) return;
  if (!boostOn() || boost.sentFor === report.videoId) return;
  if (sendToFrame('qmSetBoost', true)) boost.sentFor = report.videoId;
}

// ---- bookmarks ----

export function bookmarkOf(videoId) {
  const v = marks[videoId];
  return Array.isArray(v) && v.length === 1 && Number.isFinite(v[0]) && v[0] >= 0 ? v[0] : null;
}

function storeMarks() {
  store.set(KEYS.bookmarks, marks);
  paintBookmarks(true);
}

export function setBookmark() {
  if (!P.playing || !P.yt) return;
  marks[P.playing.videoId] = [Math.max(0, Math.floor(P.yt.getCurrentTime()))];
  storeMarks();
}

export function deleteBookmark() {
  if (!P.playing) return;
  delete marks[P.playing.videoId];
  storeMarks();
}

// Each mark at its share of the duration (at most 100 %), none while the duration is 0.
export function markShares(times, duration) {
  if (!(duration > 0)) return [];
  return times.filter((t) => Number.isFinite(t) && t >= 0).map((t) => Math.min(1, t / duration));
}

let painted = '';
export function paintBookmarks(force) {
  const track = globalThis.document.querySelector('#vc .vc-track');
  if (!track) return;
  const id = P.playing ? P.playing.videoId : '';
  const dur = P.yt ? P.yt.getDuration() : 0;
  const t = bookmarkOf(id);
  const times = t === null ? [] : [t];
  const key = id + '|' + dur + '|' + times.join(',');
  if (!force && key === painted) return;
  painted = key;
  for (const m of track.querySelectorAll('.vc-mark')) m.remove();
  for (const share of markShares(times, dur)) {
    const mark = el('div', { class: 'vc-mark', 'aria-hidden': 'true' });
    mark.style.left = (share * 100) + '%';
    track.append(mark);
  }
}

// ---- screenshots ----

export const SHOT_GIVE_UP_MS = 8000;

// The frame's PNG bytes, or null when it gave none within 8 s.
export function askFrameShot(timeoutMs = SHOT_GIVE_UP_MS) {
  return frameShot(timeoutMs);
}

function canvasPng(v) {
  return new Promise((resolve) => {
    try {
      const c = globalThis.document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      if (!c.width || !c.height) { resolve(null); return; }
      c.getContext('2d').drawImage(v, 0, 0);
      c.toBlob((b) => {
        if (!b) { resolve(null); return; }
        b.arrayBuffer().then(resolve, () => resolve(null));
      }, 'image/png');
    } catch {
      resolve(null);
    }
  });
}

export const shotCalls = {
  // save_screenshot takes the PNG as the request's raw body; the bridge carries it.
  save: (bytes, headers) => globalThis.__QM__.invoke('save_screenshot', {}, { body: bytes, headers }),
  fromFile: (args) => call('screenshot_from_file', args),
};

// Whether this bridge carries raw bodies (save_screenshot needs one).
export function canSaveShots() {
  const api = globalThis.__QM__;
  return !!api && typeof api.invoke === 'function' && api.invoke.length >= 3;
}

function folderOf(path) {
  const s = String(path || '');
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return i > 0 ? s.slice(0, i) : s;
}

export async function takeScreenshot() {
  const video = P.playing;
  if (!video || !P.yt) return;
  const at = P.yt.getCurrentTime();
  const folder = state.settings.screenshotFolder || '';
  const file = P.playingLocal;
  const title = video.title || '';
  let path;
  try {
    if (file) {
      const label = String(file.label || file.qualityLabel || '');
      const args = { path: file.path, at, title, folder, hdr: false };
      if (/\bHDR\b/i.test(label) && state.settings.hdrScreenshots !== false) {
        path = await shotCalls.fromFile({ ...args, hdr: true });
      } else {
        const png = await canvasPng(P.yt.element);
        path = png && png.byteLength ? await saveBytes(png, title, at, folder) : await shotCalls.fromFile(args);
      }
    } else {
      const png = await askFrameShot();
      if (!png) {
        toast(tr("Couldn't take a screenshot of this video."));
        return;
      }
      path = await saveBytes(png, title, at, folder);
    }
  } catch (err) {
    toast((err && err.message) || String(err));
    return;
  }
  toast(tr('Screenshot saved to {0}', folderOf(path)));
}

function saveBytes(png, title, at, folder) {
  return shotCalls.save(png, { 'x-title': encodeURIComponent(title), 'x-at': String(at), 'x-folder': encodeURIComponent(folder) });
}

export function initTools() {
  fill('wiring', 'tools', {
    applyBoost: () => { applyBoost(); },
    forgetBoostVideo: () => { boost.sentFor = null; },
    boostReply: (v) => { if (v === false && boostOn()) refusedOnce(); },
    paintBookmarks: (force) => paintBookmarks(force),
    boostOnReport: (report) => { if (report) boostOnReport(report); },
  });
  Object.assign(windowCalls, {
    toggleBoost,
    bookmarkOf,
    setBookmark,
    deleteBookmark,
    screenshot: canSaveShots() ? () => { takeScreenshot(); } : null,
  });
}
