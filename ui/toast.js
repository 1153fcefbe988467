// The notification window's page: takes the queued cards, draws them as a stack in the
// chosen corner, lets each live 8 s (paused under the pointer), keeps the window as tall
// as the stack and closes it once the stack is empty. Card fields are outside data: they
// reach the page as text only, and pictures load only from https addresses.
// Globals (__QM__, __QM_TOAST__, tr, localStorage) are read when used, so node tests can
// import this module.

export const MOST = 4;
export const LIFE = 8000;
// The leaving animation takes 0.3 s; a card whose animation never ends (a window that
// draws nothing, reduced motion) goes after this all the same.
export const LEAVE_MS = 400;

export const CARD_PLACES = Object.freeze([
  'top-left', 'top-center', 'top-right', 'bottom-left', 'bottom-right',
]);

const SVG_NS = 'http://www.w3.org/2000/svg';
const DEFAULT_ACCENT = '#f0b95c';
const DEFAULT_IMAGE_BASE = 'https://i.ytimg.com';

function doc() {
  return globalThis.document;
}

function t(text, ...values) {
  return typeof globalThis.tr === 'function' ? globalThis.tr(text, ...values) : text;
}

function stack() {
  return doc().getElementById('stack');
}

async function call(command, args = {}) {
  const api = globalThis.__QM__;
  if (!api || typeof api.invoke !== 'function') throw new Error('no native side');
  return api.invoke(command, args);
}

function quietly(promise) {
  if (promise && typeof promise.catch === 'function') promise.catch(() => {});
}

// Element building: text children only ever go in as text nodes.
function el(tag, props, ...children) {
  const node = doc().createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (name === 'class') node.className = value;
    else if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === 'object' ? child : String(child));
  }
  return node;
}

function svgPath(d, viewBox) {
  const s = doc().createElementNS(SVG_NS, 'svg');
  s.setAttribute('viewBox', viewBox);
  s.setAttribute('aria-hidden', 'true');
  const p = doc().createElementNS(SVG_NS, 'path');
  p.setAttribute('d', d);
  s.append(p);
  return s;
}

function readStored(key) {
  try {
    const text = globalThis.localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function storedSettings() {
  const s = readStored('settings');
  return s && typeof s === 'object' && !Array.isArray(s) ? s : {};
}

export function isHttps(url) {
  return typeof url === 'string' && /^https:\/\/[^\s/]/i.test(url);
}

function toastFlags() {
  const f = globalThis.__QM_TOAST__;
  return f && typeof f === 'object' ? f : {};
}

function imageBase() {
  const base = toastFlags().imageBase;
  return typeof base === 'string' && /^https?:\/\/[^\s/]+$/i.test(base) ? base : DEFAULT_IMAGE_BASE;
}

// ---- look ----------------------------------------------------------------------------

// The stored settings' theme, corners and accent, and whether the window can see through.
export function applyLook() {
  const root = doc().documentElement;
  const s = storedSettings();
  const light = s.theme === 'light' || (s.theme === 'system' && readStored('systemLight') === true);
  root.classList.toggle('light', light);
  root.classList.toggle('square', s.roundCorners === false);
  root.classList.toggle('opaque', toastFlags().opaque === true);
  const accent = typeof s.accent === 'string' && /^#[0-9a-f]{6}$/i.test(s.accent) ? s.accent : DEFAULT_ACCENT;
  root.style.setProperty('--accent', accent);
}

// ---- place -----------------------------------------------------------------------------

// Where the stack sits, read again at every take: the same rule as the main page's,
// so an unknown place is the lower right, as the native side places the window.
export function place() {
  const stored = storedSettings().toastPlace;
  const value = CARD_PLACES.includes(stored) ? stored : 'bottom-right';
  const [vertical, horizontal] = value.split('-');
  const root = doc().documentElement;
  root.classList.toggle('top', vertical === 'top');
  root.classList.toggle('left', horizontal === 'left');
  root.classList.toggle('center', horizontal === 'center');
  return value;
}

// ---- life ------------------------------------------------------------------------------

const lives = new WeakMap();

function startLife(node) {
  const life = { left: LIFE, since: Date.now(), timer: null };
  lives.set(node, life);
  life.timer = setTimeout(() => dismiss(node), LIFE);
}

function pauseLife(node) {
  const life = lives.get(node);
  if (!life || life.timer === null) return;
  clearTimeout(life.timer);
  life.timer = null;
  life.left = Math.max(0, life.left - (Date.now() - life.since));
  const bar = node.querySelector('.life');
  if (bar) bar.style.animationPlayState = 'paused';
}

function resumeLife(node) {
  const life = lives.get(node);
  if (!life || life.timer !== null || node.classList.contains('leaving')) return;
  life.since = Date.now();
  life.timer = setTimeout(() => dismiss(node), life.left);
  const bar = node.querySelector('.life');
  if (bar) bar.style.animationPlayState = 'running';
}

function endLife(node) {
  const life = lives.get(node);
  if (life && life.timer !== null) clearTimeout(life.timer);
  lives.delete(node);
}

// ---- cards -----------------------------------------------------------------------------

function appTile() {
  return el('div', { class: 'pic tile' }, svgPath('M8 5.5v13l10.5-6.5z', '0 0 24 24'));
}

function videoPicture(video) {
  const id = typeof video.videoId === 'string' ? video.videoId : '';
  const first = `${imageBase()}/vi/${encodeURIComponent(id)}/mqdefault.jpg`;
  const own = isHttps(video.thumbnail) && video.thumbnail !== first ? video.thumbnail : '';
  const img = el('img', { alt: '', src: first, decoding: 'async' });
  img.addEventListener('error', () => {
    if (own && img.dataset.fallback !== '1') {
      img.dataset.fallback = '1';
      img.src = own;
    } else {
      img.classList.add('gone');
    }
  });
  return el('div', { class: 'pic' }, img);
}

function avatarImage(url) {
  if (!isHttps(url)) return null;
  const img = el('img', { class: 'avatar', alt: '', src: url, referrerpolicy: 'no-referrer', decoding: 'async' });
  img.addEventListener('error', () => img.remove());
  return img;
}

function text(value) {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

function summaryTitle(item) {
  const channels = Array.isArray(item.channels) ? item.channels : [];
  const count = Number.isFinite(item.count) ? item.count : 0;
  if (channels.length === 1) return t('{0} new videos from {1}', count, text(channels[0]));
  return t('{0} new videos from {1} channels', count, channels.length);
}

// The card of one queued item, or null for an item of no known kind.
export function card(item) {
  if (!item || typeof item !== 'object') return null;
  let kind, pic, who, body;
  if (item.info === true) {
    kind = 'info';
    pic = appTile();
    who = [el('span', { class: 'tag' }, 'Quillmoor')];
    body = el('div', { class: 'note' }, text(item.text));
  } else if (item.summary === true) {
    kind = 'summary';
    pic = appTile();
    who = [el('span', { class: 'tag' }, t('New videos'))];
    body = el('div', { class: 'title' }, summaryTitle(item));
  } else if (item.video && typeof item.video === 'object') {
    const video = item.video;
    kind = 'video';
    pic = videoPicture(video);
    who = [
      avatarImage(item.avatar),
      el('span', { class: 'name' }, text(video.channelName)),
      el('span', { class: 'tag' }, video.isShort === true ? t('New Short') : t('New video')),
    ];
    body = el('div', { class: 'title' }, text(video.title));
  } else {
    return null;
  }
  const close = el('button', { class: 'close', type: 'button', title: t('Close'), 'aria-label': t('Close') },
    svgPath('M2 2l8 8M10 2l-8 8', '0 0 12 12'));
  const life = el('div', { class: 'life' });
  life.style.animationDuration = `${LIFE}ms`;
  const node = el('div', { class: `card ${kind}` }, pic, el('div', { class: 'text' }, el('div', { class: 'who' }, ...who), body), close, life);
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    dismiss(node);
  });
  node.addEventListener('click', () => {
    if (node.classList.contains('leaving')) return;
    if (kind !== 'info') quietly(call('toast_open', { item }));
    dismiss(node);
  });
  node.addEventListener('mouseenter', () => pauseLife(node));
  node.addEventListener('mouseleave', () => resumeLife(node));
  return node;
}

function liveCards() {
  const s = stack();
  return s ? [...s.querySelectorAll(':scope > .card:not(.leaving)')] : [];
}

export function dismiss(node) {
  if (!node || node.classList.contains('leaving')) return;
  endLife(node);
  node.classList.add('leaving');
  let gone = false;
  const remove = () => {
    if (gone) return;
    gone = true;
    node.remove();
    fit();
  };
  node.addEventListener('animationend', (e) => {
    if (e.target === node) remove();
  });
  setTimeout(remove, LEAVE_MS);
}

// ---- the window ------------------------------------------------------------------------

let fitFrame = 0;
let taking = 0;

// On the next frame: close the window when no card is left, else size it to the stack.
export function fit() {
  const raf = globalThis.requestAnimationFrame || ((fn) => setTimeout(fn, 16));
  const cancel = globalThis.cancelAnimationFrame || clearTimeout;
  if (fitFrame) cancel(fitFrame);
  fitFrame = raf(() => {
    fitFrame = 0;
    const s = stack();
    if (!s) return;
    if (!s.querySelector('.card')) {
      // A take under way may bring cards; it fits again when it is done.
      if (taking > 0) return;
      quietly(call('toast_close'));
      return;
    }
    quietly(call('toast_size', { height: Math.ceil(s.getBoundingClientRect().height) }));
  });
}

export async function takeNew() {
  let items = [];
  taking += 1;
  try {
    const got = await call('toast_take');
    if (Array.isArray(got)) items = got;
  } catch {
    items = [];
  } finally {
    taking -= 1;
  }
  const s = stack();
  if (!s) return;
  const cards = items.map(card).filter(Boolean);
  if (!cards.length) {
    // An empty window must not linger: with nothing on show it closes.
    if (!s.querySelector('.card')) fit();
    return;
  }
  place();
  for (const node of cards) {
    s.append(node);
    startLife(node);
  }
  const live = liveCards();
  while (live.length > MOST) {
    const oldest = live.shift();
    endLife(oldest);
    oldest.remove();
  }
  fit();
}

// The page's start: its look, the first take, and a take for every toast-new.
export function start() {
  applyLook();
  place();
  if (typeof globalThis.translatePage === 'function') {
    try {
      globalThis.translatePage();
    } catch {
      // the English words stay
    }
  }
  const api = globalThis.__QM__;
  if (api && typeof api.listen === 'function') {
    try {
      api.listen('toast-new', () => quietly(takeNew()));
    } catch {
      // without events only the first take shows cards
    }
  }
  return takeNew();
}

// Tests start from a clean page.
export function resetForTests() {
  fitFrame = 0;
  taking = 0;
}

if (globalThis.document && globalThis.document.body && globalThis.document.body.dataset.page === 'toast') {
  quietly(start());
}
