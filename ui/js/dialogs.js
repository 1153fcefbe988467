// Pop-ups: modal dialogs centred over the player, the one confirmation question at a
// time, and the page's own right-click menu.
import { el } from './dom.js';
import { svgIcon } from './icons.js';
import { closeSaveMenu } from './savemenu.js';
import { PIP } from './store.js';
import { openerPlace, giveBack, focusPlace, focusLost } from './focus.js';

const doc = () => globalThis.document;

function playerOpenFull() {
  const p = doc().getElementById('player');
  return !!(p && p.open && !p.classList.contains('mini'));
}

// Sideways shift that puts a dialog's centre over the player's, never closer than 12 px to an edge.
export function modalShift(windowWidth, dialogWidth, playerCentre) {
  const room = Math.max(0, (windowWidth - dialogWidth) / 2 - 12);
  const shift = playerCentre - windowWidth / 2;
  return Math.round(Math.max(-room, Math.min(room, shift))) || 0;
}

export function centerModal(dialog) {
  let shift = 0;
  if (playerOpenFull()) {
    const r = doc().getElementById('player').getBoundingClientRect();
    shift = modalShift(globalThis.innerWidth, dialog.getBoundingClientRect().width, r.left + r.width / 2);
  }
  dialog.style.translate = shift ? `${shift}px 0` : '';
}

let resizeHooked = false;

// A dialog hands the focus back to what opened it when it closes, however it closed.
export function openModal(dialog) {
  if (!resizeHooked) {
    resizeHooked = true;
    globalThis.addEventListener('resize', () => {
      for (const d of doc().querySelectorAll('dialog.modal[open]')) centerModal(d);
    });
  }
  if (!dialog.open) {
    const back = openerPlace();
    dialog._back = back;
    dialog.addEventListener('close', () => { if (dialog._back === back) giveBack(back, dialog); }, { once: true });
    try { dialog.showModal(); } catch { dialog.setAttribute('open', ''); }
  }
  centerModal(dialog);
}

let asking = false;

export function confirmDialog({ title, text, confirm, cancel = tr('Cancel'), safe = false }) {
  if (asking) return Promise.resolve(false);
  const dialog = doc().getElementById('confirm-modal');
  if (!dialog) return Promise.resolve(false);
  asking = true;
  const ok = doc().getElementById('confirm-ok');
  const no = doc().getElementById('confirm-cancel');
  doc().getElementById('confirm-heading').textContent = title || '';
  doc().getElementById('confirm-text').textContent = text || '';
  ok.textContent = confirm || '';
  no.textContent = cancel;
  ok.classList.toggle('safe', !!safe);
  return new Promise((resolve) => {
    let answer = false;
    const onOk = () => { answer = true; close(); };
    const onNo = () => close();
    const onBackdrop = (e) => { if (e.target === dialog) close(); };
    let back = null;
    const onClose = () => {
      ok.removeEventListener('click', onOk);
      no.removeEventListener('click', onNo);
      dialog.removeEventListener('click', onBackdrop);
      dialog.removeEventListener('close', onClose);
      asking = false;
      // Back where the question came from before its answer redraws anything.
      giveBack(back, dialog);
      resolve(answer);
    };
    function close() {
      if (dialog.open) {
        try { dialog.close(); } catch { dialog.removeAttribute('open'); }
      }
      // Some engines do not send "close" for a dialog shown without showModal.
      if (asking) onClose();
    }
    ok.addEventListener('click', onOk);
    no.addEventListener('click', onNo);
    dialog.addEventListener('click', onBackdrop);
    dialog.addEventListener('close', onClose);
    openModal(dialog);
    back = dialog._back || null;
    ok.focus();
  });
}

// ---- the right-click menu ----
//
// One builder for every right-click menu. A press outside only closes it: nothing under
// the press sees it, its click is swallowed, and after a right press the next menu event
// within a second is swallowed too. The guard listens on the window in the capture phase
// from this module's start, so it runs before the page's own press handlers (the window
// drag included).

export const menuClock = { now: () => Date.now() };
export const SWALLOW_MENU_MS = 1000;
const EDGE = 8;
const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

let current = null;          // the open menu: { box, sub, subRow, close }
const guard = { mouse: false, click: false, menuUntil: 0 };
let popOutMenu = null;

// The pop-out hands its menus to the menu window instead of drawing them in the page.
export function setPopOutMenu(fn) {
  popOutMenu = typeof fn === 'function' ? fn : null;
}

export function closeContextMenu() {
  if (current) current.close();
}

export function contextMenuOpen() {
  return !!current;
}

// Drops false/null items and separators at either end or after another separator.
export function tidyItems(items) {
  const out = [];
  for (const item of items || []) {
    if (!item) continue;
    if (item === '-') {
      if (out.length && out[out.length - 1] !== '-') out.push('-');
    } else {
      out.push(item);
    }
  }
  while (out.length && out[out.length - 1] === '-') out.pop();
  return out;
}

// Where a menu of w × h goes in a window of vw × vh, opened at (x, y).
export function placeMenu({ x, y, w, h, vw, vh }) {
  const height = Math.min(h, Math.max(0, vh - 2 * EDGE));
  const left = Math.max(EDGE, Math.min(x, vw - w - EDGE));
  let top;
  if (y + height <= vh - EDGE) top = y;
  else if (y - height >= EDGE) top = y - height;
  else top = Math.max(EDGE, vh - height - EDGE);
  return { left, top, height, scrolls: height < h };
}

// A submenu beside its row: right of it when it fits, else left; its first row level with the row.
export function placeSubmenu({ row, w, h, vw, vh }) {
  let left = row.right + 4;
  if (left + w > vw - EDGE) left = Math.max(EDGE, row.left - 4 - w);
  let top = row.top - 5;
  top = Math.max(EDGE, Math.min(top, vh - EDGE - h));
  return { left, top };
}

function iconOf(item) {
  if (item.checked) return svgIcon('check');
  return item.icon ? svgIcon(item.icon) : null;
}

function buildRows(items, level) {
  const box = el('div', { class: 'ctx-menu' + (level ? ' ctx-sub' : ''), role: 'menu', tabindex: '-1' });
  for (const item of tidyItems(items)) {
    if (item === '-') {
      box.append(el('div', { class: 'ctx-sep', role: 'separator' }));
      continue;
    }
    const row = el('button', { class: 'ctx-item' + (item.danger ? ' danger' : '') + (item.sub ? ' has-sub' : ''), type: 'button',
      role: 'menuitem', 'aria-haspopup': item.sub ? 'menu' : null },
    el('span', { class: 'ctx-icon' }, iconOf(item)),
    el('span', { class: 'ctx-label' }, item.label),
    item.sub && item.note ? el('span', { class: 'ctx-note' }, item.note) : null,
    item.sub ? el('span', { class: 'ctx-arrow' }, '›') : null);
    row._item = item;
    box.append(row);
  }
  return box;
}

const rowsOf = (box) => (box ? [...box.querySelectorAll(':scope > .ctx-item')] : []);

function viewport() {
  const win = globalThis;
  return { vw: win.innerWidth || 0, vh: win.innerHeight || 0 };
}

function openSub(row, focusFirst) {
  const m = current;
  if (!m) return;
  if (m.subRow === row && m.sub) {
    if (focusFirst) { const f = rowsOf(m.sub)[0]; if (f) f.focus(); }
    return;
  }
  closeSub();
  const sub = buildRows(row._item.sub, 1);
  sub.setAttribute('popover', 'manual');
  m.box.append(sub);
  try { sub.showPopover(); } catch { /* drawn as a plain fixed box */ }
  const r = row.getBoundingClientRect();
  const { vw, vh } = viewport();
  const place = placeSubmenu({ row: r, w: sub.offsetWidth, h: sub.offsetHeight, vw, vh });
  sub.style.left = place.left + 'px';
  sub.style.top = place.top + 'px';
  row.classList.add('lit');
  m.sub = sub;
  m.subRow = row;
  wireRows(sub, true);
  if (focusFirst) { const f = rowsOf(sub)[0]; if (f) f.focus(); }
}

function closeSub(backToRow = false) {
  const m = current;
  if (!m || !m.sub) return;
  m.sub.remove();
  m.subRow.classList.remove('lit');
  if (backToRow) m.subRow.focus();
  m.sub = null;
  m.subRow = null;
}

function press(row) {
  const item = row._item;
  if (item.sub) { openSub(row, true); return; }
  const r = current.box.getBoundingClientRect();
  const rect = { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  current.close();
  if (typeof item.run === 'function') item.run(rect);
}

function wireRows(box, inSub) {
  for (const row of rowsOf(box)) {
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      press(row);
    });
    // The row under the pointer is the one lit, as the keys would light it.
    row.addEventListener('mouseenter', () => {
      row.focus({ preventScroll: true });
      if (!inSub) {
        if (row._item.sub) openSub(row, false);
        else closeSub();
      }
    });
  }
}

function inMenu(node) {
  const m = current;
  return !!m && !!node && (m.box.contains(node) || (!!m.sub && m.sub.contains(node)));
}

function stop(e) {
  e.preventDefault();
  e.stopPropagation();
  e.stopImmediatePropagation();
}

function onKey(e) {
  const m = current;
  if (!m) return;
  const k = e.key;
  if (k === 'Escape' || k === 'Tab') {
    stop(e);
    m.close();
    return;
  }
  const active = doc().activeElement;
  const inSub = !!m.sub && m.sub.contains(active);
  if (k === 'ArrowDown' || k === 'ArrowUp') {
    stop(e);
    const rows = rowsOf(inSub ? m.sub : m.box);
    if (!rows.length) return;
    const i = rows.indexOf(active);
    let next;
    if (i < 0) next = k === 'ArrowDown' ? 0 : rows.length - 1;
    else next = (i + (k === 'ArrowDown' ? 1 : -1) + rows.length) % rows.length;
    rows[next].focus();
    return;
  }
  if (k === 'ArrowRight' && !inSub && active && active._item && active._item.sub) {
    stop(e);
    openSub(active, true);
    return;
  }
  if (k === 'ArrowLeft' && inSub) {
    stop(e);
    closeSub(true);
  }
}

function installGuard() {
  const win = globalThis;
  if (installGuard.done || typeof win.addEventListener !== 'function') return;
  installGuard.done = true;
  win.addEventListener('pointerdown', (e) => {
    if (!current || inMenu(e.target)) return;
    stop(e);
    guard.mouse = true;
    guard.click = true;
    if (e.button === 2) guard.menuUntil = menuClock.now() + SWALLOW_MENU_MS;
    current.close();
  }, true);
  for (const type of ['mousedown', 'mouseup']) {
    win.addEventListener(type, (e) => {
      if (!guard.mouse) return;
      stop(e);
      if (type === 'mouseup') guard.mouse = false;
    }, true);
  }
  for (const type of ['click', 'auxclick']) {
    win.addEventListener(type, (e) => {
      if (!guard.click) return;
      guard.click = false;
      stop(e);
    }, true);
  }
  win.addEventListener('contextmenu', (e) => {
    if (guard.menuUntil && menuClock.now() <= guard.menuUntil) {
      guard.menuUntil = 0;
      guard.mouse = false;
      guard.click = false;
      stop(e);
      return;
    }
    guard.menuUntil = 0;
  }, true);
  win.addEventListener('keydown', onKey, true);
  win.addEventListener('scroll', (e) => { if (current && !inMenu(e.target)) current.close(); }, true);
  win.addEventListener('wheel', (e) => { if (current && !inMenu(e.target)) current.close(); }, { capture: true, passive: true });
  win.addEventListener('resize', () => closeContextMenu());
  win.addEventListener('blur', () => closeContextMenu());
}
installGuard();

export function openContextMenu(event, items) {
  if (event && event.preventDefault) event.preventDefault();
  installGuard();
  closeContextMenu();
  if (closeSaveMenu) closeSaveMenu();
  const list = tidyItems(items);
  if (list.length === 0) return null;
  if (PIP && popOutMenu) {
    popOutMenu(event, list);
    return null;
  }
  const fromKeys = !event || (event.button !== 2 && !event.clientX && !event.clientY);
  // A right-click opens the menu of what it landed on, which is where the keys go back.
  const hit = !fromKeys && event && event.target && event.target.closest ? event.target.closest(FOCUSABLE) : null;
  const back = openerPlace(hit || doc().activeElement);
  const box = buildRows(list, 0);
  box.setAttribute('popover', 'manual');
  doc().body.append(box);
  try { box.showPopover(); } catch { /* drawn as a plain fixed box */ }
  let x = event ? event.clientX : 0;
  let y = event ? event.clientY : 0;
  if (fromKeys) {
    const t = event && event.target && event.target.getBoundingClientRect ? event.target.getBoundingClientRect() : { left: 0, top: 0 };
    x = t.left + 12;
    y = t.top + 12;
  }
  const { vw, vh } = viewport();
  const place = placeMenu({ x, y, w: box.offsetWidth, h: box.offsetHeight, vw, vh });
  box.style.left = place.left + 'px';
  box.style.top = place.top + 'px';
  if (place.scrolls) {
    box.style.maxHeight = place.height + 'px';
    box.style.overflowY = 'auto';
  }
  const root = doc().documentElement;
  root.classList.add('ctx-open');
  const m = { box, sub: null, subRow: null, close: null };
  m.close = () => {
    if (current !== m) return;
    const inside = box.contains(doc().activeElement);
    closeSub();
    current = null;
    try { box.hidePopover(); } catch { /* not a popover */ }
    box.remove();
    root.classList.remove('ctx-open');
    if (inside || focusLost()) focusPlace(back);
  };
  current = m;
  wireRows(box, false);
  // Every menu lights its first item, whether keys or a click opened it.
  const first = rowsOf(box)[0];
  if (first) first.focus({ preventScroll: true });
  else box.focus();
  return box;
}

// Outside the player's and the cards' own menus the page shows no browser menu: a web
// link gets Copy link and Open in browser; text boxes, editable text and selected text
// keep the system's menu.
export function pageMenuFor(target, selection) {
  const node = target && target.nodeType === 1 ? target : target && target.parentElement;
  if (!node || !node.closest) return { kind: 'none' };
  if (node.closest('input, textarea, [contenteditable=""], [contenteditable="true"]') || node.isContentEditable) return { kind: 'system' };
  if (selection && String(selection).length > 0) return { kind: 'system' };
  const a = node.closest('a[href]');
  if (a) {
    let url = null;
    try { url = new URL(a.getAttribute('href'), doc().baseURI); } catch { url = null; }
    if (url && /^https?:$/i.test(url.protocol)) return { kind: 'link', url: url.href };
  }
  return { kind: 'none' };
}

export function initPageMenus({ copyLink, openExternal } = {}) {
  doc().addEventListener('contextmenu', (e) => {
    if (e.defaultPrevented) return;
    let sel = '';
    try { sel = String(globalThis.getSelection ? globalThis.getSelection() : ''); } catch { sel = ''; }
    const what = pageMenuFor(e.target, sel);
    if (what.kind === 'system') return;
    if (what.kind === 'link') {
      openContextMenu(e, [
        { label: tr('Copy link'), icon: 'link', run: () => copyLink && copyLink(what.url) },
        { label: tr('Open in browser'), icon: 'external', run: () => openExternal && openExternal(what.url) },
      ]);
      return;
    }
    e.preventDefault();
  });
}

// A menu row "Sort" whose submenu lists the choices, ticking the one in use.
export function sortRow(choices, now, pick) {
  return { label: tr('Sort'), sub: choices.map(([id, label]) => ({ label: tr(label), checked: id === now, run: () => pick(id) })) };
}
