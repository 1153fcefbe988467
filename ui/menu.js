// The pop-out's menu window: draws the menu it is sent (`menu-show`) in the app's menu
// look, sizes and places its window at the mouse through `menu_size`, and answers a pick
// with the row's number (`menu_pick`) or a close (`menu_close`). Labels and notes are
// outside text: they become text nodes; icons come by name from the shared icon table.
// Globals (__QM__, __QM_SEE_THROUGH__) are read when used, so node tests can import this.
import { svgIcon } from './js/icons.js';

export const PAD = 20;
export const GAP = -1;
export const BLUR_GRACE_MS = 200;

const doc = () => globalThis.document;
const bridge = () => globalThis.__QM__;
const seeThrough = () => globalThis.__QM_SEE_THROUGH__ === true;
// Without a compositor the clear parts would be black: no room round the menu.
export const pad = () => (seeThrough() ? PAD : 0);

const M = {
  menu: null,
  subs: [],
  onLeft: false,
  shownAt: 0,
  open: false,
  now: () => Date.now(),
};

export function menuState() {
  return M;
}

// A submenu beside the menu (one pixel over its edge), on the mouse's far side; its first
// row level with its row (5 pixels above the row's top), kept `pad` inside the window.
export function subPlace({ rowTop, subW, subH, menuLeft, menuRight, winH, onLeft, room }) {
  const left = onLeft ? menuLeft - subW - GAP : menuRight + GAP;
  let top = rowTop - 5;
  top = Math.max(room, Math.min(top, winH - room - subH));
  return { left, top };
}

// The window's size: the menu, the widest submenu beside it, the tallest one, and the room.
export function windowSize({ menuW, menuH, subWs, subHs, room }) {
  const subs = subWs.length > 0;
  const width = Math.ceil(menuW + (subs ? Math.max(...subWs) + GAP : 0)) + 2 * room;
  const height = Math.ceil(Math.max(menuH, ...subHs)) + 2 * room;
  return { width, height };
}

function icon(name) {
  const box = doc().createElement('span');
  box.className = 'ctx-icon';
  if (typeof name === 'string' && name) box.append(svgIcon(name));
  return box;
}

function textSpan(cls, value) {
  const s = doc().createElement('span');
  s.className = cls;
  s.textContent = value === undefined || value === null ? '' : String(value);
  return s;
}

function rows(entries, isSub) {
  const box = doc().createElement('div');
  box.className = 'ctx-menu' + (isSub ? ' mw-sub' : '');
  box.setAttribute('role', 'menu');
  box.tabIndex = -1;
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!entry || typeof entry !== 'object') continue;
    if (entry.sep) {
      const sep = doc().createElement('div');
      sep.className = 'ctx-sep';
      sep.setAttribute('role', 'separator');
      box.append(sep);
      continue;
    }
    const row = doc().createElement('button');
    row.type = 'button';
    row.setAttribute('role', 'menuitem');
    row.className = 'ctx-item' + (entry.danger ? ' danger' : '');
    row.append(icon(entry.icon), textSpan('ctx-label', entry.label));
    if (Array.isArray(entry.sub)) {
      row.classList.add('has-sub');
      if (entry.note) row.append(textSpan('ctx-note', entry.note));
      row.append(textSpan('ctx-arrow', '›'));
      const sub = rows(entry.sub, true);
      sub.hidden = true;
      row.qmSub = sub;
      sub.qmRow = row;
      M.subs.push(sub);
      row.addEventListener('click', (e) => { e.stopPropagation(); openSub(row, true); });
      if (!isSub) row.addEventListener('mouseenter', () => openSub(row, false));
    } else {
      const id = Number(entry.id);
      if (Number.isInteger(id) && id >= 0) row.addEventListener('click', (e) => { e.stopPropagation(); pick(id); });
      if (!isSub) row.addEventListener('mouseenter', () => closeSubs());
    }
    box.append(row);
  }
  return box;
}

function closeSubs(except) {
  for (const s of M.subs) {
    if (s === except) continue;
    s.hidden = true;
    if (s.qmRow) s.qmRow.classList.remove('open');
  }
}

function placeSub(row) {
  const sub = row.qmSub;
  const r = row.getBoundingClientRect();
  const m = M.menu.getBoundingClientRect();
  const p = subPlace({ rowTop: r.top, subW: sub.offsetWidth, subH: sub.offsetHeight, menuLeft: m.left, menuRight: m.right,
    winH: globalThis.innerHeight, onLeft: M.onLeft, room: pad() });
  sub.style.left = p.left + 'px';
  sub.style.top = p.top + 'px';
}

function openSub(row, withKeys) {
  const sub = row.qmSub;
  if (!sub) return;
  closeSubs(sub);
  sub.hidden = false;
  row.classList.add('open');
  placeSub(row);
  if (withKeys) {
    const first = sub.querySelector('.ctx-item');
    if (first) first.focus();
  }
}

function pick(id) {
  if (!M.open) return;
  M.open = false;
  bridge().invoke('menu_pick', { index: id }).catch(() => {});
}

export function closeMenu() {
  if (!M.open) return;
  M.open = false;
  closeSubs();
  bridge().invoke('menu_close', {}).catch(() => {});
}

// The window is hidden until it is sized, and a hidden page gets no animation frames: a
// task turn lets the rows take their style, and measuring lays them out.
const nextFrame = () => new Promise((r) => setTimeout(r, 0));

// Builds the menu of a payload into the page (without showing the window).
export function build(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const body = doc().body;
  body.classList.toggle('light', p.light === true);
  body.classList.toggle('opaque', !seeThrough());
  doc().documentElement.classList.toggle('menus-original', p.original === true);
  const rs = doc().documentElement.style;
  rs.setProperty('--accent', typeof p.accent === 'string' && p.accent ? p.accent : '#f0b95c');
  if (p.round !== undefined && p.round !== null && Number.isFinite(Number(p.round))) rs.setProperty('--round', String(Number(p.round)));
  body.style.setProperty('--mw-pad', pad() + 'px');
  body.style.paddingLeft = '';
  M.subs = [];
  M.onLeft = false;
  const root = doc().getElementById('menu-root');
  M.menu = rows(p.items, false);
  root.replaceChildren(M.menu, ...M.subs);
  return M.menu;
}

// `menu-show`: build, measure, size the window at the mouse, show it, keyboard on the menu.
export async function show(payload) {
  build(payload);
  M.open = true;
  await nextFrame();
  const m = M.menu.getBoundingClientRect();
  const subWs = [];
  const subHs = [];
  for (const s of M.subs) {
    s.hidden = false;
    subWs.push(s.getBoundingClientRect().width);
    subHs.push(s.getBoundingClientRect().height);
    s.hidden = true;
  }
  const room = pad();
  const size = windowSize({ menuW: m.width, menuH: m.height, subWs, subHs, room });
  let onLeft = false;
  try {
    onLeft = (await bridge().invoke('menu_size', { width: size.width, height: size.height, pad: room })) === true;
  } catch {
    onLeft = false;
  }
  M.onLeft = onLeft;
  // Opened to the mouse's left: the menu sits at the window's right, its submenus left of it.
  if (onLeft && subWs.length) doc().body.style.paddingLeft = (room + Math.ceil(Math.max(...subWs) + GAP)) + 'px';
  await bridge().invoke('menu_show', {}).catch(() => {});
  M.shownAt = M.now();
  M.menu.focus();
}

function levelRows(level) {
  return [...level.querySelectorAll(':scope > .ctx-item')];
}

export function onKey(e) {
  if (!M.open) return;
  const active = doc().activeElement;
  const inSub = active && active.closest ? active.closest('.mw-sub') : null;
  const away = M.onLeft ? 'ArrowLeft' : 'ArrowRight';
  const back = M.onLeft ? 'ArrowRight' : 'ArrowLeft';
  if (e.key === 'Escape') {
    e.preventDefault();
    closeMenu();
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const list = levelRows(inSub || M.menu);
    if (!list.length) return;
    const i = list.indexOf(active);
    const step = e.key === 'ArrowDown' ? 1 : -1;
    const next = i < 0 ? (step > 0 ? list[0] : list[list.length - 1]) : list[(i + step + list.length) % list.length];
    next.focus();
  } else if (e.key === away && active && active.qmSub) {
    e.preventDefault();
    openSub(active, true);
  } else if (e.key === back && inSub) {
    e.preventDefault();
    const row = inSub.qmRow;
    closeSubs();
    if (row) row.focus();
  }
}

export function init() {
  const api = bridge();
  if (!api) return;
  api.listen('menu-show', (ev) => { show(ev.payload).catch(() => {}); });
  doc().addEventListener('keydown', onKey, true);
  doc().addEventListener('pointerdown', (e) => {
    if (!M.open) return;
    if (!e.target || !e.target.closest || !e.target.closest('.ctx-menu')) closeMenu();
  }, true);
  doc().addEventListener('contextmenu', (e) => e.preventDefault());
  globalThis.addEventListener('blur', () => {
    if (M.open && M.now() - M.shownAt > BLUR_GRACE_MS) closeMenu();
  });
  api.invoke('menu_ready', {}).catch(() => {});
}

if (globalThis.document && globalThis.document.body && globalThis.document.body.dataset.page === 'menu') init();
