// The miniplayer: the playing video, small, in a corner of the main window. It shrinks
// and grows, is dragged anywhere inside the window (and, with Pop out on, out past its
// edge to pop out), resized from its grips, fitted to the video's shape and locked to it.
// In the pop-out the same grips resize the window itself.
import { state, store, KEYS, PIP } from '../store.js';
import { el } from '../dom.js';
import { provide } from '../ports/player.js';
import { applySettings } from '../theme.js';
import { P, view, wiring, dialog, isOpen } from './core.js';
import { fill } from './wiring.js';
import { poke } from './controls.js';
import {
  MINI_WIDTH, DRAG_START_PX, aspectSize, readMiniPos, clampMiniPos, arrowSpot, miniResize,
} from './windows.js';

const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);
const doc = () => globalThis.document;
const $id = (id) => doc().getElementById(id);

// The grips: name, resize edge, horizontal and vertical signs.
export const GRIPS = [
  ['nw', 'NorthWest', -1, -1], ['ne', 'NorthEast', 1, -1], ['sw', 'SouthWest', -1, 1], ['se', 'SouthEast', 1, 1],
  ['n', 'North', 0, -1], ['s', 'South', 0, 1], ['w', 'West', -1, 0], ['e', 'East', 1, 0],
];

// What the pop-out side fills in: popping out from a drag, the pop-out's own resize.
export const popHooks = {
  popOutAt: async () => false,       // (screen place and size, held fractions) -> whether it popped out
  popOutOn: () => state.settings.popOut === true,
};

let shape = 0;   // the stream's width over height, 0 until known

export function isMini() {
  const d = dialog();
  return !!d && d.open && d.classList.contains('mini') && !PIP;
}

function settingsSave() {
  store.set(KEYS.settings, state.settings);
}

// ---- the video's shape ----

export function keepShape(v) {
  shape = v && v.w > 0 && v.h > 0 ? v.w / v.h : 0;
}

export function videoAspect() {
  const el2 = P.yt && P.yt.element;
  if (el2 && el2.videoWidth > 0 && el2.videoHeight > 0) return el2.videoWidth / el2.videoHeight;
  if (shape > 0) return shape;
  return P.playing && P.playing.isShort ? 9 / 16 : 16 / 9;
}

// ---- placing ----

function miniRect() {
  const r = dialog().getBoundingClientRect();
  return { w: r.width, h: r.height };
}

export function setMiniPos(right, bottom) {
  const d = dialog();
  if (!d) return readMiniPos(null);
  const { w, h } = miniRect();
  const p = clampMiniPos(right, bottom, globalThis.innerWidth, globalThis.innerHeight, w, h);
  const rs = doc().documentElement.style;
  rs.setProperty('--mini-right', p.right + 'px');
  rs.setProperty('--mini-bottom', p.bottom + 'px');
  d.dataset.right = String(p.right);
  d.dataset.bottom = String(p.bottom);
  globalThis.requestAnimationFrame(() => moveArrow());
  return p;
}

function currentPos() {
  const d = dialog();
  const r = Number(d && d.dataset.right);
  const b = Number(d && d.dataset.bottom);
  return Number.isFinite(r) && Number.isFinite(b) && d.dataset.right !== undefined ? { right: r, bottom: b } : readMiniPos(store.get(KEYS.miniPos, null));
}

export function placeMini() {
  if (!isMini()) return;
  const p = currentPos();
  setMiniPos(p.right, p.bottom);
}

// The back-to-top arrow steps out of the miniplayer's way.
export function moveArrow() {
  const arrow = $id('back-top');
  if (!arrow || PIP) return;
  const spot = isMini() ? arrowSpot({ ...currentPos(), ...miniRect() }, globalThis.innerWidth, globalThis.innerHeight, arrow.offsetWidth || 44) : null;
  arrow.style.right = spot ? spot.right + 'px' : '';
  arrow.style.bottom = spot ? spot.bottom + 'px' : '';
}

// ---- shrinking and growing ----

export function miniPlayer(on) {
  const d = dialog();
  if (!d || !d.open || PIP) return;
  if (on) {
    d.classList.add('mini');
    doc().body.classList.remove('player-open');
    view.closeMenus();
    wiring.closeSaveMenu();
    d.scrollTop = 0;
    wiring.hideScrollClose();
    const p = readMiniPos(store.get(KEYS.miniPos, null));
    setMiniPos(p.right, p.bottom);
  } else {
    d.classList.remove('mini');
    doc().body.classList.add('player-open');
    moveArrow();
  }
  paintUnmini();
  poke();
  wiring.queueScaler();
}

export function toggleMini(leaveFullscreen = async () => {}) {
  if (PIP || !isOpen()) return;
  if (isMini()) {
    miniPlayer(false);
    return;
  }
  Promise.resolve(P.fullscreen ? leaveFullscreen() : null).then(() => miniPlayer(true));
}

function paintUnmini() {
  const b = $id('vc-unmini');
  if (!b) return;
  const text = PIP ? tr('Back to the app') : tr('Back to the video');
  b.title = text;
  b.setAttribute('aria-label', text);
}

// ---- sizes kept as the custom size ----

// Stores a miniplayer size as the custom one (a Short's own, or the ordinary one).
export function storeMiniSize(w, h, short) {
  const s = state.settings;
  if (short) {
    if (s.miniSize !== 'custom') s.miniWidth = MINI_WIDTH[s.miniSize] || 560;
    s.miniShortW = Math.round(w);
    s.miniShortH = Math.round(h);
  } else {
    s.miniWidth = Math.round(w);
    s.miniHeight = Math.round(h);
  }
  s.miniSize = 'custom';
  settingsSave();
  applySettings();
}

function storePos() {
  const p = currentPos();
  store.set(KEYS.miniPos, { right: p.right, bottom: p.bottom });
}

// Fit aspect ratio in the main window: the video's shape from the current width.
export function fitMini() {
  if (!isMini()) return false;
  const now = miniRect();
  const s = aspectSize(now.w, videoAspect(), globalThis.innerWidth - 16, globalThis.innerHeight - 36, 150, 112);
  if (Math.abs(s.w - now.w) < 2 && Math.abs(s.h - now.h) < 2) return false;
  storeMiniSize(s.w, s.h, !!(P.playing && P.playing.isShort));
  globalThis.requestAnimationFrame(() => placeMini());
  return true;
}

// ---- dragging and resizing (main window) ----

const NOT_A_HANDLE = '.vc-bottom, #vc-close, #vc-unmini, #vc-big, .vc-wontplay button, .mini-grip, .vc-menu';

let swallowClick = false;

function onPress(e) {
  const d = dialog();
  if (PIP || e.button !== 0 || !isMini()) return;
  const grip = e.target.closest && e.target.closest('.mini-grip');
  if (grip) { startResize(e, grip); return; }
  const r = d.getBoundingClientRect();
  if (e.clientY - r.top > 40 || (e.target.closest && e.target.closest(NOT_A_HANDLE))) return;
  const start = { x: e.clientX, y: e.clientY, sx: e.screenX, sy: e.screenY, ...currentPos(), heldX: e.clientX - r.left, heldY: e.clientY - r.top, w: r.width, h: r.height };
  let moved = false;
  const id = e.pointerId;
  const move = (ev) => {
    if (ev.pointerId !== id) return;
    const dx = ev.clientX - start.x;
    const dy = ev.clientY - start.y;
    if (!moved) {
      if (Math.hypot(dx, dy) < DRAG_START_PX) return;
      moved = true;
      d.classList.add('dragging');
      try { d.setPointerCapture(id); } catch { /* gone */ }
    }
    setMiniPos(start.right - dx, start.bottom - dy);
    const outside = ev.clientX < 0 || ev.clientY < 0 || ev.clientX >= globalThis.innerWidth || ev.clientY >= globalThis.innerHeight;
    d.classList.toggle('pop-ready', popHooks.popOutOn() && outside);
  };
  const up = (ev) => {
    if (ev.pointerId !== id) return;
    globalThis.removeEventListener('pointermove', move, true);
    globalThis.removeEventListener('pointerup', up, true);
    globalThis.removeEventListener('pointercancel', up, true);
    if (!moved) return;
    const ready = d.classList.contains('pop-ready');
    d.classList.remove('dragging', 'pop-ready');
    storePos();
    swallowClick = true;
    if (ready && ev.type === 'pointerup') {
      popHooks.popOutAt({ x: ev.screenX - start.heldX, y: ev.screenY - start.heldY, w: start.w, h: start.h },
        { fx: start.heldX / start.w, fy: start.heldY / start.h });
    }
  };
  // On the window: the pointer leaves the miniplayer (and the window) while it drags.
  globalThis.addEventListener('pointermove', move, true);
  globalThis.addEventListener('pointerup', up, true);
  globalThis.addEventListener('pointercancel', up, true);
}

function startResize(e, grip) {
  const d = dialog();
  const g = GRIPS.find(([name]) => grip.dataset.grip === name);
  if (!g) return;
  e.preventDefault();
  e.stopPropagation();
  const [, , sx, sy] = g;
  const r = d.getBoundingClientRect();
  const pos = currentPos();
  const short = !!(P.playing && P.playing.isShort);
  const start = { x: e.clientX, y: e.clientY, w: r.width, h: r.height, ...pos };
  const id = e.pointerId;
  try { grip.setPointerCapture(id); } catch { /* gone */ }
  d.classList.add('dragging');
  let last = null;
  const move = (ev) => {
    if (ev.pointerId !== id) return;
    last = miniResize({ sx, sy, startW: start.w, startH: start.h, startRight: start.right, startBottom: start.bottom,
      dx: ev.clientX - start.x, dy: ev.clientY - start.y, short, lock: state.settings.miniLockAspect === true,
      winW: globalThis.innerWidth, winH: globalThis.innerHeight });
    applySize(last, short);
  };
  const up = (ev) => {
    if (ev.pointerId !== id) return;
    globalThis.removeEventListener('pointermove', move, true);
    globalThis.removeEventListener('pointerup', up, true);
    globalThis.removeEventListener('pointercancel', up, true);
    d.classList.remove('dragging');
    swallowClick = true;
    if (!last || (last.w === Math.round(start.w) && last.h === Math.round(start.h))) return;
    storeMiniSize(last.w, last.h, short);
    setMiniPos(last.right, last.bottom);
    storePos();
  };
  globalThis.addEventListener('pointermove', move, true);
  globalThis.addEventListener('pointerup', up, true);
  globalThis.addEventListener('pointercancel', up, true);
}

// A size shown at once, before it is stored.
function applySize(s, short) {
  const rs = doc().documentElement.style;
  if (short) {
    rs.setProperty('--mini-sw', s.w + 'px');
    rs.setProperty('--mini-sh', s.h + 'px');
    doc().body.classList.add('mini-short-free');
  } else {
    rs.setProperty('--mini-w', s.w + 'px');
    rs.setProperty('--mini-h', s.h + 'px');
    doc().body.classList.add('mini-free');
  }
  rs.setProperty('--mini-right', s.right + 'px');
  rs.setProperty('--mini-bottom', s.bottom + 'px');
  const d = dialog();
  d.dataset.right = String(s.right);
  d.dataset.bottom = String(s.bottom);
}

// ---- building ----

export function buildMini(onUnmini) {
  const vc = $id('vc');
  if (!vc || $id('vc-unmini')) return;
  const back = el('button', { id: 'vc-unmini', type: 'button', class: 'vc-unmini', onclick: (e) => { e.stopPropagation(); onUnmini(); } },
    svgArrow());
  vc.append(back, ...GRIPS.map(([name, , , ]) => el('div', { class: 'mini-grip mini-grip-' + name, dataset: { grip: name } })));
  paintUnmini();
  const d = dialog();
  d.addEventListener('pointerdown', onPress);
  // The click that ends a drag is not a play or pause.
  d.addEventListener('click', (e) => {
    if (!swallowClick) return;
    swallowClick = false;
    e.preventDefault();
    e.stopPropagation();
  }, true);
  d.addEventListener('pointerdown', () => { swallowClick = false; }, true);
  globalThis.addEventListener('resize', () => placeMini());
}

function svgArrow() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = doc().createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = doc().createElementNS(ns, 'path');
  path.setAttribute('d', 'M10 3L5 8l5 5');
  svg.append(path);
  return svg;
}

export function initMini() {
  buildMini(() => {
    if (PIP) wiring.pipBack();
    else miniPlayer(false);
  });
  fill('wiring', 'mini', {
    setShape: (v) => keepShape(v),
    isMini,
    unMini: () => miniPlayer(false),
    toMini: () => miniPlayer(true),
  });
  provide({ miniPlayer, placeMini });
}
