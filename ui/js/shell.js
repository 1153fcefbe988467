// The main page's frame: window keys and menu, dragging, the resize cover, Refresh,
// fitting the toolbar, Back to top, tooltips, fading scrollbars and the tray choice.
import { $ } from './dom.js';
import { call, state, store, storeSafely, KEYS, PIP } from './store.js';

function qm() {
  return globalThis.__QM__;
}

function currentWindow() {
  const api = qm();
  return api && api.window ? api.window : null;
}

// Window operations may fail or be missing; none of that is worth reporting.
function quietly(fn) {
  try {
    const p = fn();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    // ignored
  }
}

const INTERACTIVE = 'a, button, input, select, textarea, label, summary, [contenteditable]:not([contenteditable="false"]), [role="button"], [role="link"], [role="menuitem"], [role="tab"]';

// The drag region a press belongs to: a plain region only at its own surface, a deep one
// anywhere inside. Regions marked off ("false") never drag.
export function dragRegionOf(target) {
  let node = target && target.nodeType === 1 ? target : target && target.parentElement;
  if (!node) return null;
  const region = node.closest('[data-qm-drag-region]');
  if (!region) return null;
  const mode = region.getAttribute('data-qm-drag-region');
  if (mode === 'false') return null;
  if (mode !== 'deep' && region !== node) return null;
  const hit = node.closest(INTERACTIVE);
  if (hit && region.contains(hit)) return null;
  return region;
}

// ---- tray choice ---------------------------------------------------------------

let trayKey = null;

// The native side's answer when the desktop shows no tray; the page shows it in the
// interface's language.
export const NO_TRAY = /* i18n */ "There's no tray on this desktop, so Quillmoor can't keep running in the tray.";

// Why the tray was refused this run ('' while it was not), and who wants to hear of it.
let trayRefusal = '';
let traySent = 0;
const trayWatchers = new Set();

export function trayRefused() {
  return trayRefusal;
}

export function onTrayAnswer(fn) {
  trayWatchers.add(fn);
  return () => trayWatchers.delete(fn);
}

// A reloaded page starts without a tray choice sent; tests start over the same way.
export function forgetTray() {
  trayKey = null;
  trayRefusal = '';
}

function trayAnswered(refusal) {
  trayRefusal = refusal;
  for (const fn of [...trayWatchers]) {
    try { fn(refusal); } catch { /* one watcher's fault is its own */ }
  }
}

// Sends the choice when it changed (`again`: also when it did not, as the switch asks).
// A refusal is kept: the window then closes as any other, and the Settings row says why.
export function syncTray({ again = false } = {}) {
  const on = state.settings.tray !== false;
  if (!again && trayKey === String(on)) return Promise.resolve();
  trayKey = String(on);
  // Only the answer to the latest choice counts, whichever comes back first.
  const mine = ++traySent;
  return call('set_tray', {
    on,
    words: { open: tr('Open Quillmoor'), quit: tr('Quit Quillmoor'), tip: 'Quillmoor' },
  }).then(() => {
    if (mine === traySent) trayAnswered('');
  }, (err) => {
    if (mine !== traySent) return;
    const text = err && err.message ? err.message : '';
    trayAnswered(on ? (text === NO_TRAY ? tr(NO_TRAY) : text) || tr(NO_TRAY) : '');
  });
}

// The window went to the tray: stop the video, save at once, and once ever show the card
// that says where the app went. `showCards` is the notification window's; without it
// the card waits for a start that has one.
export function initWentToTray({ closePlayer, save, showCards, newVideoCards = false } = {}) {
  const api = qm();
  if (PIP || !api || typeof api.listen !== 'function') return;
  try {
    api.listen('went-to-tray', async () => {
      if (typeof closePlayer === 'function') quietly(closePlayer);
      if (typeof save === 'function') quietly(save);
      if (store.get(KEYS.trayTold, false) === true || typeof showCards !== 'function') return;
      if (!storeSafely(KEYS.trayTold, true)) return;
      const text = (typeof newVideoCards === 'function' ? newVideoCards() : newVideoCards)
        ? tr("Quillmoor is still running in the tray, so new videos can reach you. Its icon's menu → Quit Quillmoor closes it.")
        : tr("Quillmoor is still running in the tray. Its icon's menu → Open Quillmoor brings it back; Quit Quillmoor there closes it.");
      quietly(() => showCards([{ info: true, text }], { sound: false }));
    });
  } catch {
    // no events in this window
  }
}

// ---- dragging, double clicks and pop-ups ------------------------------------------

function isMaximized() {
  return globalThis.document.body.classList.contains('window-max');
}

export function initDragging(doc = globalThis.document) {
  const win = doc.defaultView;
  // Capture on the window: the guard must see the press before anything else does.
  win.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const region = dragRegionOf(e.target);
    if (!region) return;
    if (e.detail >= 2) {
      // A double click on the window's top never maximizes it; the maximize key does.
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      return;
    }
    const w = currentWindow();
    if (!w) return;
    e.preventDefault();
    quietly(() => w.startDragging());
  }, true);

  // Behind a modal pop-up everything is out of reach, so its backdrop's top strip drags.
  let markTimer = null;
  win.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const dialog = e.target;
    if (!dialog || dialog.localName !== 'dialog' || !dialog.classList.contains('modal') || !dialog.open) return;
    const box = dialog.getBoundingClientRect();
    const inside = e.clientX >= box.left && e.clientX <= box.right && e.clientY >= box.top && e.clientY <= box.bottom;
    if (inside || e.clientY > 46 || isMaximized()) return;
    const w = currentWindow();
    if (!w) return;
    e.preventDefault();
    e.stopPropagation();
    dialog.dataset.dragged = '1';
    clearTimeout(markTimer);
    markTimer = setTimeout(() => { delete dialog.dataset.dragged; }, 1500);
    quietly(() => w.startDragging());
  }, true);
  win.addEventListener('click', (e) => {
    const dialog = e.target;
    if (!dialog || !dialog.dataset || dialog.dataset.dragged !== '1') return;
    delete dialog.dataset.dragged;
    clearTimeout(markTimer);
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }, true);
}

// ---- window keys and menu -----------------------------------------------------------

function removeFrame(doc) {
  for (const sel of ['#titlebar', '#win-keys', '.win-bar', '.fill-drag', '.vc-drag']) {
    doc.querySelectorAll(sel).forEach((n) => n.remove());
  }
  doc.body.classList.remove('titlebar-on');
}

export function initWindowKeys({ doc = globalThis.document, openContextMenu } = {}) {
  const w = currentWindow();
  if (PIP || !w) {
    removeFrame(doc);
    return;
  }
  const min = doc.getElementById('tb-min');
  const max = doc.getElementById('tb-max');
  const close = doc.getElementById('tb-close');
  const label = (node, text) => {
    if (!node) return;
    node.setAttribute('aria-label', text);
    node.removeAttribute('title');
    node.dataset.tip = text;
  };
  const paint = (maximized) => {
    doc.body.classList.toggle('window-max', !!maximized);
    label(max, maximized ? tr('Restore') : tr('Maximize'));
  };
  label(min, tr('Minimize'));
  label(close, tr('Close'));
  paint(false);
  try {
    Promise.resolve(w.isMaximized()).then((m) => paint(m === true), () => paint(false));
  } catch {
    paint(false);
  }
  try {
    w.onResized((size) => paint(!!(size && size.maximized)));
  } catch {
    // no resize reports: the key keeps its last look
  }
  if (min) min.addEventListener('click', () => quietly(() => w.minimize()));
  if (max) max.addEventListener('click', () => quietly(() => w.toggleMaximize()));
  if (close) close.addEventListener('click', () => quietly(() => w.close()));

  const menu = (e) => {
    if (typeof openContextMenu !== 'function') return;
    const maximized = isMaximized();
    openContextMenu(e, [
      { label: tr('Minimize'), run: () => quietly(() => w.minimize()) },
      { label: maximized ? tr('Restore') : tr('Maximize'), run: () => quietly(() => w.toggleMaximize()) },
      '-',
      { icon: 'close', label: tr('Close'), run: () => quietly(() => w.close()) },
    ]);
  };
  for (const sel of ['.win-bar', '.brand', '.tb-drag']) {
    const node = doc.querySelector(sel);
    if (node) node.addEventListener('contextmenu', menu);
  }
}

// ---- resize cover ---------------------------------------------------------------

export function showSizing(cursor, doc = globalThis.document) {
  let cover = doc.getElementById('sizing-cover');
  if (!cursor) {
    if (cover) cover.remove();
    return;
  }
  if (!cover) {
    cover = doc.createElement('div');
    cover.id = 'sizing-cover';
    doc.body.append(cover);
  }
  cover.style.cursor = String(cursor);
}

export function initSizingCover(doc = globalThis.document) {
  const api = qm();
  if (!api || typeof api.listen !== 'function') return;
  try {
    api.listen('sizing', (ev) => showSizing(typeof ev.payload === 'string' ? ev.payload : '', doc));
  } catch {
    // no events: the system cursor is all there is
  }
}

// ---- Refresh ------------------------------------------------------------------

// `refreshView` does the loading for the view being shown (the feed code knows how).
export function initRefresh({ doc = globalThis.document, refreshView, render } = {}) {
  const btn = doc.getElementById('refresh-btn');
  if (!btn) return;
  btn.addEventListener('click', async () => {
    if (btn.disabled) return;
    btn.disabled = true;
    btn.classList.add('busy');
    btn.setAttribute('aria-busy', 'true');
    try {
      if (typeof refreshView === 'function') await refreshView(state.view);
    } catch {
      // each list shows its own failure
    } finally {
      btn.disabled = false;
      btn.classList.remove('busy');
      btn.removeAttribute('aria-busy');
      if (typeof render === 'function') render();
    }
  });
}

// ---- fitting the toolbar ---------------------------------------------------------

export function fitToolbar(doc = globalThis.document) {
  const bar = doc.querySelector('.toolbar');
  if (!bar) return;
  bar.classList.remove('compact');
  const title = doc.getElementById('view-title');
  const cut = (n) => n.scrollWidth > n.clientWidth + 1;
  let tight = !!(title && cut(title));
  if (!tight) {
    for (const b of bar.querySelectorAll('.toolbar-actions button')) {
      if (!b.hidden && b.offsetParent !== null && cut(b)) { tight = true; break; }
    }
  }
  if (tight) bar.classList.add('compact');
}

export function initToolbarFit(doc = globalThis.document) {
  const win = doc.defaultView;
  const bar = doc.querySelector('.toolbar');
  const main = doc.querySelector('.main');
  if (!bar || !main) return;
  let frame = 0;
  const soon = () => {
    if (frame) win.cancelAnimationFrame(frame);
    frame = win.requestAnimationFrame(() => { frame = 0; fitToolbar(doc); });
  };
  if (win.ResizeObserver) new win.ResizeObserver(soon).observe(main);
  new win.MutationObserver((records) => {
    // Our own compact class does not count as a change.
    if (records.every((r) => r.type === 'attributes' && r.attributeName === 'class')) return;
    soon();
  }).observe(bar, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
  soon();
}

// ---- Back to top ----------------------------------------------------------------

export function initBackToTop(doc = globalThis.document) {
  const btn = doc.getElementById('back-top');
  const main = doc.querySelector('.main');
  if (!btn || !main) return;
  if (PIP) { btn.remove(); return; }
  const win = doc.defaultView;
  // Every scroll event asks; only a change is written, so scrolling changes no style.
  let shownNow = null;
  const check = () => {
    const show = main.scrollTop > main.clientHeight * 1.5;
    if (show === shownNow) return;
    shownNow = show;
    btn.classList.toggle('shown', show);
    btn.tabIndex = show ? 0 : -1;
    btn.setAttribute('aria-hidden', show ? 'false' : 'true');
  };
  main.addEventListener('scroll', check, { passive: true });
  if (win.ResizeObserver) new win.ResizeObserver(check).observe(main);
  btn.addEventListener('click', () => {
    const still = win.matchMedia && win.matchMedia('(prefers-reduced-motion: reduce)').matches;
    main.scrollTo({ top: 0, behavior: still ? 'auto' : 'smooth' });
  });
  check();
}

// ---- tooltips ---------------------------------------------------------------------

export function initTooltips(doc = globalThis.document) {
  const tip = doc.getElementById('tip');
  if (!tip) return;
  const win = doc.defaultView;
  let target = null;
  let timer = null;
  let shown = false;
  let hiddenAt = -Infinity;

  const targetOf = (node) => {
    let n = node && node.nodeType === 1 ? node : node && node.parentElement;
    if (!n || tip.contains(n)) return null;
    n = n.closest('[title], [data-tip]');
    if (!n || tip.contains(n)) return null;
    if (n.hasAttribute('title')) {
      const words = n.getAttribute('title');
      n.removeAttribute('title');
      n.dataset.tip = words;
      // An icon-only element keeps the words as its accessible name.
      if (words && !n.hasAttribute('aria-label') && !n.hasAttribute('aria-labelledby') && !n.textContent.trim()) {
        n.setAttribute('aria-label', words);
      }
    }
    return n;
  };

  const hide = () => {
    clearTimeout(timer);
    timer = null;
    target = null;
    if (shown) {
      shown = false;
      hiddenAt = Date.now();
      tip.classList.remove('on');
      try { tip.hidePopover(); } catch { /* not showing */ }
    }
  };

  const place = (t) => {
    const r = t.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const vw = win.innerWidth;
    const vh = win.innerHeight;
    let top = r.bottom + 8;
    if (top + h > vh - 6) top = Math.max(6, r.top - 8 - h);
    let left = r.left + r.width / 2 - w / 2;
    left = Math.min(Math.max(6, left), vw - 6 - w);
    left = Math.max(6, left);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
  };

  const show = (t) => {
    timer = null;
    if (target !== t || !t.isConnected || dragging()) return;
    const words = t.dataset.tip;
    if (!words) return;
    tip.textContent = words;
    tip.classList.remove('on');
    try {
      try { tip.hidePopover(); } catch { /* not showing */ }
      tip.showPopover();
    } catch {
      return;
    }
    shown = true;
    place(t);
    win.requestAnimationFrame(() => { if (shown && target === t) tip.classList.add('on'); });
  };

  // While a button is held (a row being dragged) no tooltip starts: the rows passed
  // over are not being pointed at.
  let held = false;
  const dragging = () => held || doc.body.classList.contains('dragging-channel') || doc.body.classList.contains('dragging-row');
  doc.addEventListener('pointerover', (e) => {
    const t = targetOf(e.target);
    if (t === target) return;
    const wasShown = shown;
    hide();
    if (!t || !t.dataset.tip) return;
    if (e.pointerType === 'touch' || e.buttons || dragging()) return;
    target = t;
    const own = Number(t.dataset.tipDelay);
    let delay;
    if (t.dataset.tipDelay !== undefined && Number.isFinite(own)) delay = own;
    else if (wasShown || Date.now() - hiddenAt < 400) delay = 0;
    else delay = 500;
    if (delay <= 0) show(t);
    else timer = setTimeout(() => show(t), delay);
  });
  doc.addEventListener('pointerout', (e) => {
    if (!target) return;
    const to = e.relatedTarget;
    if (to && target.contains(to)) return;
    hide();
  });
  for (const type of ['pointerdown', 'keydown', 'wheel']) doc.addEventListener(type, hide, true);
  doc.addEventListener('pointerdown', () => { held = true; }, true);
  for (const type of ['pointerup', 'pointercancel']) win.addEventListener(type, () => { held = false; }, true);
  win.addEventListener('blur', () => { held = false; });
  doc.addEventListener('scroll', hide, true);
  win.addEventListener('blur', hide);
}

// ---- fading scrollbars --------------------------------------------------------------

export function initScrollbars(doc = globalThis.document) {
  const timers = new WeakMap();
  doc.addEventListener('scroll', (e) => {
    const box = e.target === doc ? doc.scrollingElement : e.target;
    if (!box || box.nodeType !== 1) return;
    box.classList.add('scrolling');
    clearTimeout(timers.get(box));
    timers.set(box, setTimeout(() => {
      box.classList.remove('scrolling');
      timers.delete(box);
    }, 1000));
  }, { capture: true, passive: true });
}

// ---- sidebar navigation -----------------------------------------------------------

export function initNavButtons({ doc = globalThis.document, setView } = {}) {
  doc.addEventListener('click', (e) => {
    const btn = e.target && e.target.closest && e.target.closest('button.nav-item[data-view]');
    if (!btn || typeof setView !== 'function') return;
    setView({ type: btn.dataset.view });
  });
}
