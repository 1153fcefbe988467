// The glue between the player and the video scaler: which scaler (if any) the video
// playing now gets, where its canvas lies, and the rest while the player is resized.
// Also the passes' arithmetic in plain script, the reference the scaler is checked by.
import { state, PIP } from '../store.js';
import { P } from './core.js';
import { fill } from './wiring.js';

export const MIN_REDUCTION = 1.25;
export const REST_MS = 200;
export const MODES = ['ssim', 'lanczos', 'standard'];

export function scalingKey(doc = globalThis.document) {
  const p = doc.getElementById('player');
  return PIP || (p && p.classList.contains('mini')) ? 'miniScaling' : 'playerScaling';
}

export function scalingMode(key) {
  const v = state.settings && state.settings[key];
  return MODES.includes(v) ? v : 'ssim';
}

export function screenIsHdr() {
  try {
    return !!globalThis.matchMedia && globalThis.matchMedia('(dynamic-range: high)').matches;
  } catch {
    return false;
  }
}

// What updateScaler does for the video now: 'stop', or 'run' with the picture's place.
// `s`: { video: {videoWidth, videoHeight, clientWidth, clientHeight, offsetLeft, offsetTop,
// crossorigin, failed} | null, file, mode, hdr, screenHdr, dpr, have }
export function scalerDecision(s) {
  const v = s.video;
  if (!v || !s.file || s.mode === 'standard' || (s.hdr && !s.screenHdr) || !v.crossorigin || !v.videoWidth || v.failed || !s.have) {
    return { act: 'stop' };
  }
  const cw = v.clientWidth;
  const ch = v.clientHeight;
  const fit = Math.min(cw / v.videoWidth, ch / v.videoHeight);
  const w = v.videoWidth * fit;
  const h = v.videoHeight * fit;
  if (!w || !h || !(v.videoWidth / (w * (s.dpr || 1)) >= MIN_REDUCTION)) return { act: 'stop' };
  return { act: 'run', left: v.offsetLeft + (cw - w) / 2, top: v.offsetTop + (ch - h) / 2, w, h, hdr: !!s.hdr };
}

// ---- the passes' arithmetic ----

export function lanczos(x) {
  const ax = Math.abs(x);
  if (ax < 0.0001) return 1;
  if (ax >= 3) return 0;
  const px = 3.14159265 * x;
  return 3 * Math.sin(px) * Math.sin(px / 3) / (px * px);
}

// Output position o of an axis from n source pixels to m: the taps and their weights.
export function lanczosTaps(o, n, m) {
  const f = Math.max(1, n / m);
  const c = (o + 0.5) * f - 0.5;
  const taps = [];
  for (let i = Math.floor(c - 3 * f) + 1; i <= Math.floor(c + 3 * f); i++) {
    taps.push({ i, at: Math.min(n - 1, Math.max(0, i)), w: lanczos((i - c) / f), near: Math.abs(i - c) <= f });
  }
  return { f, c, taps };
}

// Output pixel d of an axis from n source pixels to m: the source pixels read, each with
// its weight, and the step (a large reduction reads about 16 of them).
export function areaSpan(d, n, m) {
  const ratio = n / m;
  const a = d * ratio;
  const b = a + ratio;
  const i0 = Math.floor(a);
  const i1 = Math.ceil(b) - 1;
  const step = Math.max(1, Math.floor((i1 - i0 + 16) / 16));
  const reads = [];
  for (let x = i0; x <= i1; x += step) {
    const w = step === 1 ? Math.max(0, Math.min(x + 1, b) - Math.max(x, a)) : 1;
    reads.push({ x, at: Math.min(n - 1, Math.max(0, x)), w });
  }
  return { step, reads };
}

export function passPlan(sw, sh, ow, oh) {
  const w2 = sw > 2 * ow ? 2 * ow : sw;
  const h2 = sh > 2 * oh ? 2 * oh : sh;
  return { w2, h2, area: w2 !== sw || h2 !== sh };
}

const toLin = (c) => (c < 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toSrgb = (c) => {
  const x = Math.min(1, Math.max(0, c));
  return x < 0.0031308 ? x * 12.92 : 1.055 * x ** (1 / 2.4) - 0.055;
};

// A picture as rows of linear RGB floats (w × h × 3), rows top to bottom.
function linearOf(rgba, w, h) {
  const out = new Float32Array(w * h * 3);
  for (let i = 0; i < w * h; i++) for (let k = 0; k < 3; k++) out[i * 3 + k] = toLin(rgba[i * 4 + k] / 255);
  return out;
}

function area(src, sw, sh, ow, oh, squares) {
  const out = new Float32Array(ow * oh * 3);
  const out2 = squares ? new Float32Array(ow * oh * 3) : null;
  const xs = Array.from({ length: ow }, (_, d) => areaSpan(d, sw, ow).reads);
  for (let y = 0; y < oh; y++) {
    const ys = areaSpan(y, sh, oh).reads;
    for (let x = 0; x < ow; x++) {
      const s = [0, 0, 0];
      const s2 = [0, 0, 0];
      let sw2 = 0;
      for (const ry of ys) {
        for (const rx of xs[x]) {
          const w = rx.w * ry.w;
          const i = (ry.at * sw + rx.at) * 3;
          for (let k = 0; k < 3; k++) { s[k] += w * src[i + k]; s2[k] += w * src[i + k] * src[i + k]; }
          sw2 += w;
        }
      }
      sw2 = Math.max(sw2, 0.000001);
      const o = (y * ow + x) * 3;
      for (let k = 0; k < 3; k++) {
        out[o + k] = s[k] / sw2;
        if (out2) out2[o + k] = s2[k] / sw2;
      }
    }
  }
  return { out, out2 };
}

function lanczosPass(src, w, h, ow, oh, axis) {
  const out = new Float32Array(ow * oh * 3);
  const n = axis === 0 ? w : h;
  const m = axis === 0 ? ow : oh;
  const plans = Array.from({ length: m }, (_, o) => lanczosTaps(o, n, m).taps);
  for (let y = 0; y < oh; y++) {
    for (let x = 0; x < ow; x++) {
      const taps = plans[axis === 0 ? x : y];
      const s = [0, 0, 0];
      const mn = [Infinity, Infinity, Infinity];
      const mx = [-Infinity, -Infinity, -Infinity];
      let sw = 0;
      for (const t of taps) {
        const i = axis === 0 ? (y * w + t.at) * 3 : (t.at * w + x) * 3;
        for (let k = 0; k < 3; k++) {
          const v = src[i + k];
          s[k] += t.w * v;
          if (t.near) { mn[k] = Math.min(mn[k], v); mx[k] = Math.max(mx[k], v); }
        }
        sw += t.w;
      }
      const o = (y * ow + x) * 3;
      for (let k = 0; k < 3; k++) {
        const r = s[k] / (Math.abs(sw) < 1e-8 ? 1 : sw);
        out[o + k] = 0.4 * r + 0.6 * Math.min(mx[k], Math.max(mn[k], r));
      }
    }
  }
  return out;
}

function ssim(L, M, M2, w, h) {
  const out = new Float32Array(w * h * 3);
  const at = (x, y) => (Math.min(h - 1, Math.max(0, y)) * w + Math.min(w - 1, Math.max(0, x))) * 3;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 3;
      for (let k = 0; k < 3; k++) {
        let mL = 0; let mL2 = 0; let mH = 0; let mH2 = 0;
        for (let dy = -1; dy <= 1; dy++) {
          for (let dx = -1; dx <= 1; dx++) {
            const wt = (2 - Math.abs(dx)) * (2 - Math.abs(dy)) / 16;
            const i = at(x + dx, y + dy) + k;
            mL += wt * L[i]; mL2 += wt * L[i] * L[i]; mH += wt * M[i]; mH2 += wt * M2[i];
          }
        }
        const sL = Math.max(mL2 - mL * mL, 0);
        const sH = Math.max(mH2 - mH * mH, 0);
        const f = Math.min(Math.sqrt((sH + 0.00001) / (sL + 0.00001)), 2);
        out[o + k] = mL + f * (L[o + k] - mL);
      }
    }
  }
  return out;
}

// The whole frame in plain script: 8-bit RGBA rows top to bottom in, 8-bit RGB out.
export function scaleReference(rgba, sw, sh, ow, oh, mode) {
  const src = linearOf(rgba, sw, sh);
  const p = passPlan(sw, sh, ow, oh);
  let input = src;
  if (p.area) input = area(src, sw, sh, p.w2, p.h2, false).out;
  const across = lanczosPass(input, p.w2, p.h2, ow, p.h2, 0);
  let result = lanczosPass(across, ow, p.h2, ow, oh, 1);
  if (mode !== 'lanczos') {
    const m = area(src, sw, sh, ow, oh, true);
    result = ssim(result, m.out, m.out2, ow, oh);
  }
  const out = new Uint8Array(ow * oh * 3);
  for (let i = 0; i < out.length; i++) out[i] = Math.round(toSrgb(result[i]) * 255);
  return out;
}

// ---- the glue ----

const glue = { scaler: null, failedFor: null, queued: 0, rest: 0 };

export function stopScaler() {
  const s = glue.scaler;
  glue.scaler = null;
  if (!s) return;
  try { s.detach(); } catch { /* freeing never fails */ }
  if (s.canvas) s.canvas.remove();
}

export function queueScaler() {
  if (glue.queued) return;
  const raf = globalThis.requestAnimationFrame || ((f) => setTimeout(f, 16));
  glue.queued = raf(() => { glue.queued = 0; updateScaler(); });
}

export function updateScaler(doc = globalThis.document) {
  if (glue.rest && glue.scaler) return;
  const v = doc.querySelector('.player-frame video#yt-player');
  const rec = P.playingLocal;
  const label = rec ? String(rec.label || '') : '';
  const hdr = /hdr/i.test(label);
  const decision = scalerDecision({
    video: v ? { videoWidth: v.videoWidth, videoHeight: v.videoHeight, clientWidth: v.clientWidth, clientHeight: v.clientHeight,
      offsetLeft: v.offsetLeft, offsetTop: v.offsetTop, crossorigin: v.hasAttribute('crossorigin'), failed: glue.failedFor === v } : null,
    file: !!rec && !!P.yt && P.yt.isLocal === true,
    mode: scalingMode(scalingKey(doc)),
    hdr,
    screenHdr: screenIsHdr(),
    dpr: globalThis.devicePixelRatio || 1,
    have: typeof globalThis.VideoScaler === 'object' && !!globalThis.VideoScaler,
  });
  if (decision.act === 'stop') { stopScaler(); return; }
  if (glue.scaler && (glue.scaler.video !== v || glue.scaler.hdr !== decision.hdr)) stopScaler();
  if (!glue.scaler) {
    const canvas = doc.createElement('canvas');
    canvas.className = 'scaled-video';
    canvas.setAttribute('aria-hidden', 'true');
    v.after(canvas);
    const onFail = () => {
      glue.failedFor = v;
      canvas.remove();
      glue.scaler = null;
    };
    const make = decision.hdr ? globalThis.VideoScaler.attachHdr : globalThis.VideoScaler.attach;
    let handle = null;
    try { handle = make(v, canvas, onFail); } catch { handle = null; }
    if (!handle) {
      canvas.remove();
      glue.failedFor = v;
      return;
    }
    handle.hdr = decision.hdr;
    glue.scaler = handle;
  }
  const c = glue.scaler.canvas;
  Object.assign(c.style, { left: decision.left + 'px', top: decision.top + 'px', width: decision.w + 'px', height: decision.h + 'px' });
  glue.scaler.set(scalingMode(scalingKey(doc)), decision.w, decision.h);
}

export function scalerRestWhileResizing() {
  const s = glue.scaler;
  if (!s) return;
  s.canvas.style.visibility = 'hidden';
  clearTimeout(glue.rest);
  glue.rest = setTimeout(() => {
    glue.rest = 0;
    if (glue.scaler) glue.scaler.canvas.style.visibility = '';
    queueScaler();
  }, REST_MS);
}

export function currentScaler() {
  return glue.scaler;
}

export function initScaling(doc = globalThis.document) {
  fill('wiring', 'scaling', { stopScaler: () => stopScaler(), queueScaler: () => queueScaler() });
  const p = doc.getElementById('player');
  globalThis.addEventListener('resize', () => { scalerRestWhileResizing(); queueScaler(); });
  try {
    if (p) new ResizeObserver(() => { scalerRestWhileResizing(); queueScaler(); }).observe(p);
  } catch {
    // no observer: the window's resize still moves it
  }
  try {
    const mq = globalThis.matchMedia && globalThis.matchMedia('(dynamic-range: high)');
    if (mq && mq.addEventListener) mq.addEventListener('change', () => queueScaler());
  } catch {
    // no media query: the screen counts as not HDR
  }
  globalThis.addEventListener('storage', (e) => {
    if (e.key !== 'settings' || !e.newValue) return;
    try {
      const next = JSON.parse(e.newValue);
      let changed = false;
      for (const k of ['miniScaling', 'playerScaling']) {
        if (next && next[k] !== state.settings[k]) { state.settings[k] = next[k]; changed = true; }
      }
      if (changed) queueScaler();
    } catch {
      // a setting that does not read leaves ours as it is
    }
  });
}
