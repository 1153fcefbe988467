// The pop-out window: popping out from the main window (from the miniplayer's drag or a
// menu), the pop-out page's own start, pin, move, grips, fit and way back, the two
// windows' hand-over through `pip-state` and relayed `pip-…` events, and the pop-out's
// right-click menus, which open in the menu window, with the press that only closes them.
import { state, store, call, KEYS, PIP, sourceById } from '../store.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import * as dialogs from '../dialogs.js';
import { downloads } from '../ports/downloads.js';
import { P, view, wiring, dialog, isOpen, openPlayer, closePlayer, togglePlay, queueHooks } from './core.js';
import { fill } from './wiring.js';
import { poke } from './controls.js';
import { windowCalls, playIn } from './contextmenus.js';
import { popHooks, isMini, videoAspect, miniPlayer, toggleMini, fitMini } from './mini.js';
import {
  PIP_DRAG_START_PX, aspectSize, grownPop, cornerPop, pipPlace, readPipState, snapshotOptions, numberMenu, pickedItem,
  pressGate,
} from './windows.js';

const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);
const doc = () => globalThis.document;
const $id = (id) => doc().getElementById(id);
const api = () => globalThis.__QM__;

export const W = {
  showing: false,          // main: the pop-out is showing
  menuOpen: false,         // pop-out: its menu window is open; main: the other window's is
  runnable: [],
  place: { x: 0, y: 0 },
  gate: pressGate(),
  swallowClick: false,
  gripDrags: 0,            // resize drags started from the grips (for the tests' waits)
  swallowMenuUntil: 0,
  now: () => Date.now(),
};

function relay(event, payload = null) {
  return call('relay', { to: PIP ? 'main' : 'pip', event, payload }).catch(() => false);
}

function avail() {
  const s = globalThis.screen || {};
  return { left: s.availLeft || 0, top: s.availTop || 0, width: s.availWidth || globalThis.innerWidth, height: s.availHeight || globalThis.innerHeight };
}

// ---- the snapshot ----

export function snapshot(extra = {}) {
  const yt = P.yt;
  const s = yt ? yt.getPlayerState() : -1;
  return {
    video: P.playing,
    sourceId: P.playingSource ? P.playingSource.id || null : null,
    start: yt ? yt.getCurrentTime() : 0,
    paused: !(s === 1 || s === 3),
    rate: yt ? yt.getPlaybackRate() : 1,
    quality: P.qualityChoice,
    loop: P.looping,
    queue: P.queue || null,
    ...extra,
  };
}

// ---- popping out (main window) ----

export async function popOut(place) {
  if (PIP || !isOpen() || !P.playing) return false;
  const snap = snapshot();
  store.set(KEYS.pipState, snap);
  const wasPlaying = !snap.paused;
  if (P.yt) P.yt.pauseVideo();
  try {
    await call('open_pip', pipPlace(place));
  } catch (err) {
    if (wasPlaying && P.yt) P.yt.playVideo();
    toast(tr("Couldn't pop out the video: {0}", (err && err.message) || String(err)));
    return false;
  }
  W.showing = true;
  closePlayer();
  return true;
}

export function popOutAt(place, held) {
  return popOut(grownPop(place, held, avail()));
}

function miniW() {
  const v = parseFloat(globalThis.getComputedStyle(doc().documentElement).getPropertyValue('--mini-w'));
  return Number.isFinite(v) && v > 0 ? v : 560;
}

function cornerPlace(short) {
  let miniSize = null;
  if (isMini()) {
    const r = dialog().getBoundingClientRect();
    miniSize = { w: r.width, h: r.height };
  }
  return cornerPop({ miniSize, miniW: miniW(), short }, avail());
}

// The menu's "Pop out" for the playing video: to the screen's corner.
export function popOutCorner() {
  return popOut(cornerPlace(!!(P.playing && P.playing.isShort)));
}

// A video opened while the pop-out shows, or with the pop-out mark: it plays there.
export async function sendToPopOut(video, source, opts = {}, fresh = false) {
  if (PIP || !video) return false;
  let queue = Object.prototype.hasOwnProperty.call(opts, 'queue') ? opts.queue || null : null;
  if (!queue && P.queue && queueHooks.holds(P.queue, video)) queue = P.queue;
  const snap = {
    video, sourceId: source ? source.id || null : null, start: Number(opts.start) || 0, paused: !!opts.paused,
    rate: Number(opts.rate) || 1, quality: opts.quality || state.settings.defaultQuality || '1080', loop: !!opts.loop, queue,
  };
  store.set(KEYS.pipState, snap);
  if (W.showing) {
    if (await relay('pip-load', snap)) return true;
    W.showing = false;
    if (!fresh) return false;
  }
  try {
    await call('open_pip', pipPlace(cornerPlace(!!video.isShort)));
  } catch (err) {
    toast(tr("Couldn't pop out the video: {0}", (err && err.message) || String(err)));
    return false;
  }
  W.showing = true;
  if (isOpen()) closePlayer();
  return true;
}

// `pip-back` in the main window: the video again here, where the pop-out had got to.
export async function onPipBack(payload) {
  const snap = readPipState(payload);
  if (!snap) return;
  W.showing = false;
  await playIn(snap.mini ? 'mini' : 'here', () => openPlayer(snap.video, snap.sourceId ? sourceById(snap.sourceId) : null, snapshotOptions(snap)));
  if (snap.expand) {
    const d = dialog();
    if (isMini()) miniPlayer(false);
    d.classList.add('fill');
  }
}

// ---- the pop-out page ----

export function pinned() {
  return store.get(KEYS.pipPinned, true) !== false;
}

export function setPin(on) {
  store.set(KEYS.pipPinned, !!on);
  paintPin();
  if (api()) api().window.setAlwaysOnTop(!!on).catch(() => {});
}

function paintPin() {
  const b = $id('vc-pin');
  if (!b) return;
  const on = pinned();
  b.classList.toggle('on', on);
  b.setAttribute('aria-pressed', on ? 'true' : 'false');
  b.title = on ? tr('Kept on top of other windows. Click to let them cover it.') : tr('Other windows can cover it. Click to keep it on top.');
}

export function pipBack(extra = {}) {
  if (!PIP || !P.playing) return Promise.resolve();
  const snap = snapshot(extra);
  if (P.yt) P.yt.pauseVideo();
  return call('pip_back', { state: snap }).catch((err) => toast((err && err.message) || String(err)));
}

export function setLockAspect(on) {
  state.settings.miniLockAspect = !!on;
  store.set(KEYS.settings, state.settings);
  if (PIP) call('pip_aspect', { ratio: on ? 1 : 0 }).catch(() => {});
}

// Fit aspect ratio in the pop-out: the window's inner size becomes the video's shape.
export async function fitPip() {
  const w = api() && api().window;
  if (!w) return false;
  const [size, scale] = await Promise.all([w.innerSize(), w.scaleFactor()]);
  const s = Number(scale) > 0 ? Number(scale) : 1;
  const now = { w: size.width / s, h: size.height / s };
  const a = avail();
  const fit = aspectSize(now.w, videoAspect(), a.width * 0.9, a.height * 0.9, 200, 112);
  if (Math.abs(fit.w - now.w) < 2 && Math.abs(fit.h - now.h) < 2) return false;
  await w.setSize(Math.round(fit.w), Math.round(fit.h));
  return true;
}

// `given`: the snapshot sent with `pip-load`. Another web process's write to the shared
// storage reaches this one a little later, so a relayed load carries its snapshot along.
export async function pipInit(given = null) {
  if (!PIP) return;
  const body = doc().body;
  body.classList.add('pip-mode');
  paintPin();
  if (api()) api().window.setAlwaysOnTop(pinned()).catch(() => {});
  const snap = readPipState(given) || readPipState(store.get(KEYS.pipState, null));
  if (!snap) {
    call('pip_close', {}).catch(() => {});
    return;
  }
  try {
    const list = await call('list_sources', {});
    state.sources = Array.isArray(list) ? list : [];
  } catch {
    state.sources = [];
  }
  // The list of downloads is asked for once the video is opening, not once YouTube's
  // player is ready (which may take seconds): the Download button knows it at once.
  const opening = openPlayer(snap.video, snap.sourceId ? sourceById(snap.sourceId) : null, snapshotOptions(snap));
  relay('pip-want-downloads', null);
  await opening;
}

const NOT_A_HANDLE = '.vc-bottom, #vc-close, #vc-pin, #vc-unmini, #vc-big, .vc-wontplay button, .vc-menu, .vc-panel, .mini-grip, .ctx-menu';

function onPipPress(e) {
  if (e.button !== 0 || !api()) return;
  const grip = e.target.closest && e.target.closest('.mini-grip');
  if (grip) {
    e.preventDefault();
    api().window.startResizeDragging(grip.dataset.grip).then(() => { W.gripDrags++; }, () => {});
    return;
  }
  if (e.clientY > 40 || (e.target.closest && e.target.closest(NOT_A_HANDLE))) return;
  const x0 = e.screenX;
  const y0 = e.screenY;
  const move = (ev) => {
    if (Math.hypot(ev.screenX - x0, ev.screenY - y0) < PIP_DRAG_START_PX) return;
    stop();
    W.swallowClick = true;
    api().window.startDragging().catch(() => {});
  };
  const stop = () => {
    globalThis.removeEventListener('pointermove', move, true);
    globalThis.removeEventListener('pointerup', stop, true);
  };
  globalThis.addEventListener('pointermove', move, true);
  globalThis.addEventListener('pointerup', stop, true);
}

function buildPin() {
  const vc = $id('vc');
  if (!vc || $id('vc-pin')) return;
  const ns = 'http://www.w3.org/2000/svg';
  const svg = doc().createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = doc().createElementNS(ns, 'path');
  path.setAttribute('d', 'M9.5 2l4.5 4.5-1.5 1-1-.5-2.5 2.5.5 3-1 1-2.5-2.5L3 14l-1-1 3-3-2.5-2.5 1-1 3 .5L9 4.5 8.5 3.5z');
  svg.append(path);
  vc.append(el('button', { id: 'vc-pin', type: 'button', 'aria-label': tr('Pin on top'), onclick: (e) => { e.stopPropagation(); setPin(!pinned()); } }, svg));
  paintPin();
}

// ---- the pop-out's menus in the menu window ----

function cssValue(name) {
  return globalThis.getComputedStyle(doc().documentElement).getPropertyValue(name).trim();
}

export function menuPayload(entries) {
  const round = Number(cssValue('--round'));
  return {
    items: entries,
    light: doc().body.classList.contains('light'),
    original: state.settings.menuStyle === 'original',
    accent: cssValue('--accent') || '#f0b95c',
    round: cssValue('--round') !== '' && Number.isFinite(round) ? round : 1,
  };
}

function setCtxOpen(on) {
  doc().documentElement.classList.toggle('ctx-open', !!on);
}

// `openContextMenu` in the pop-out hands its items here.
export async function openPopOutMenu(event, items) {
  const { entries, runnable } = numberMenu(items);
  if (!entries.length) return;
  W.runnable = runnable;
  W.place = { x: (event && event.clientX) || 0, y: (event && event.clientY) || 0 };
  W.menuOpen = true;
  setCtxOpen(true);
  poke();
  relay('pip-menu-state', { open: true });
  try {
    await call('styled_menu', { menu: menuPayload(entries) });
  } catch (err) {
    W.menuOpen = false;
    setCtxOpen(false);
    relay('pip-menu-state', { open: false, picked: false });
    toast((err && err.message) || String(err));
  }
}

function markShut(picked) {
  if (W.menuOpen && !picked) W.gate.arm();
  W.menuOpen = false;
  setCtxOpen(false);
  poke();
  relay('pip-menu-state', { open: false, picked: !!picked });
}

export function onMenuPick(payload) {
  markShut(true);
  const item = pickedItem(payload, W.runnable);
  W.runnable = [];
  if (!item || typeof item.run !== 'function') return;
  const { x, y } = W.place;
  item.run({ left: x, top: y, right: x, bottom: y, width: 0, height: 0, x, y });
}

// The main window hears of the pop-out's menu.
export function onMenuState(payload) {
  const open = !!(payload && payload.open);
  if (!open && W.menuOpen && !(payload && payload.picked)) W.gate.arm();
  W.menuOpen = open;
  setCtxOpen(open);
}

// Every press, before anything else sees it: with the other window's menu open, or the
// closing press armed, it only closes.
export function onGuardPress(e) {
  if (!W.gate.press(W.menuOpen)) {
    // A new press: a click left from an earlier window move is no longer waited for.
    W.swallowClick = false;
    return false;
  }
  if (W.menuOpen) {
    W.menuOpen = false;
    setCtxOpen(false);
    call('menu_close', {}).catch(() => {});
  }
  W.swallowClick = true;
  if (e.button === 2) W.swallowMenuUntil = W.now() + 1000;
  e.preventDefault();
  e.stopPropagation();
  e.stopImmediatePropagation();
  return true;
}

function guardAfter(e) {
  if (e.type === 'click' && W.swallowClick) {
    W.swallowClick = false;
  } else if (e.type === 'contextmenu' && W.now() < W.swallowMenuUntil) {
    W.swallowMenuUntil = 0;
  } else {
    return;
  }
  e.preventDefault();
  e.stopPropagation();
  e.stopImmediatePropagation();
}

// The few items of the playing video's menu that the pop-out itself owns, until the
// shared table of the player's menu provides the rest.
export function popOutItems() {
  const s = P.yt ? P.yt.getPlayerState() : -1;
  const playingNow = s === 1 || s === 3;
  return [
    P.yt ? { icon: playingNow ? 'pause' : 'play', label: playingNow ? tr('Pause') : tr('Play'), run: () => togglePlay() } : null,
    { icon: 'mini', label: tr('Miniplayer'), run: () => pipBack({ mini: true }) },
    { icon: 'popout', label: tr('Back to the app'), run: () => pipBack() },
    { icon: pinned() ? 'check' : 'pin', label: tr('Pin on top'), run: () => setPin(!pinned()) },
    '-',
    { icon: 'aspect', label: tr('Fit aspect ratio'), run: () => fitPip() },
    { icon: state.settings.miniLockAspect ? 'check' : 'lock', label: tr('Lock aspect ratio'), run: () => setLockAspect(!state.settings.miniLockAspect) },
  ];
}

// ---- settings that follow the other window ----

export function takeSettings(text) {
  let next;
  try {
    next = JSON.parse(text);
  } catch {
    return;  // half-written
  }
  if (!next || typeof next !== 'object') return;
  const s = state.settings;
  const keys = ['miniLockAspect', 'miniScaling', 'playerScaling', ...(PIP ? [] : ['videoCodec', 'audioCodec', 'downloadQuality'])];
  let scaling = false;
  let lock = false;
  for (const k of keys) {
    if (JSON.stringify(s[k]) === JSON.stringify(next[k])) continue;
    if (next[k] === undefined) delete s[k];
    else s[k] = next[k];
    if (k.endsWith('Scaling')) scaling = true;
    if (k === 'miniLockAspect') lock = true;
  }
  if (scaling) wiring.queueScaler();
  if (lock && PIP) call('pip_aspect', { ratio: s.miniLockAspect ? 1 : 0 }).catch(() => {});
}

// ---- start ----

export function initPip() {
  const bridge = api();
  fill('wiring', 'pip', {
    popOutShowing: () => W.showing,
    sendToPopOut,
    pipExpand: () => pipBack({ expand: true }),
    pipBack: () => pipBack(),
    menuWindowOpen: () => W.menuOpen,
  });
  // The playing video's menu reaches the windows' actions here.
  Object.assign(windowCalls, PIP ? {
    pipToMini: () => pipBack({ mini: true }),
    backToApp: () => pipBack(),
    togglePin: () => setPin(!pinned()),
    pinned,
    fitAspect: () => fitPip(),
    toggleLock: () => setLockAspect(state.settings.miniLockAspect !== true),
  } : {
    popOut: () => popOutCorner(),
    fitAspect: () => fitMini(),
    toggleLock: () => setLockAspect(state.settings.miniLockAspect !== true),
  });
  popHooks.popOutAt = popOutAt;
  const win = globalThis;
  win.addEventListener('pointerdown', onGuardPress, true);
  for (const type of ['click', 'contextmenu']) win.addEventListener(type, guardAfter, true);
  win.addEventListener('storage', (e) => { if (e.key === KEYS.settings && e.newValue) takeSettings(e.newValue); });
  if (PIP) {
    buildPin();
    const d = dialog();
    if (d) d.addEventListener('pointerdown', onPipPress);
    fill('wiring', 'pip', {
      download: (video) => {
        if (!video) return;
        call('pip_download', { state: { video, sourceId: P.playingSource ? P.playingSource.id || null : null } }).catch(() => {});
      },
    });
    if (typeof dialogs.setPopOutMenu === 'function') {
      dialogs.setPopOutMenu((event, items) => openPopOutMenu(event, items));
    } else {
      const vc = $id('vc');
      if (vc) vc.addEventListener('contextmenu', (e) => { e.preventDefault(); openPopOutMenu(e, popOutItems()); });
    }
    if (state.settings.miniLockAspect === true) call('pip_aspect', { ratio: 1 }).catch(() => {});
    if (bridge) {
      bridge.listen('pip-load', (ev) => { pipInit(ev.payload); });
      bridge.listen('pip-menu-pick', (ev) => onMenuPick(ev.payload));
      bridge.listen('pip-menu-closed', () => markShut(false));
    }
  } else if (bridge) {
    bridge.listen('pip-back', (ev) => { onPipBack(ev.payload); });
    bridge.listen('pip-closed', () => { W.showing = false; });
    bridge.listen('pip-menu-state', (ev) => onMenuState(ev.payload));
    bridge.listen('pip-download-window', (ev) => {
      const p = ev.payload || {};
      if (p.video) downloads.openDownloadModal(p.video, p.sourceId ? sourceById(p.sourceId) : null);
    });
  }
  view.closeMenus();
}
