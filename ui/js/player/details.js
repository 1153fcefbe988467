// The video's details (title, channel, stats, the description with its links and the
// language guess), the player's own thin scrollbar with its back button, and the
// grip-hole pass that tells the native frame where a scrollbar's handle is.
import { el } from '../dom.js';
import { state, call, openExternal, PIP } from '../store.js';
import { statsLine, YT_WEB, isHttps } from '../format.js';
import { avatarFor, otherAvatar } from '../avatars.js';
import { translation } from '../ports/translation.js';

const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);
const $id = (id) => globalThis.document.getElementById(id);

// ---- the language guess ----

const WORDS = {
  en: 'the and to of a in is it you that for on with this my me i your are be at as was have but not so can just all what we they from or if do by an our out up get how about more new now here',
  de: 'der die und das ist ich nicht ein eine zu den mit es sie du auf für von im dem sich auch wir mir mich dich noch wie aber oder wenn hier jetzt sind war hat dass',
  es: 'el la de que y en los las un una es por con para no se lo su al del como más pero mi tu este esta muy ya todo hay son yo',
  fr: "le la les de des et un une est que en du pour pas qui dans sur avec ce il je vous nous mon ma mes au aux plus mais ou cette sont c'est",
  it: 'il di che e la un una per non con sono del della le gli mi ti ci ho è anche questo questa come più ma nel alla io',
  nl: 'de het een en van ik je is dat niet op te met voor zijn er maar ook om aan als dit wat bij nog hoe',
  pl: 'i w nie na się to że z do jest jak co tak ale o mi już za od po tego jestem był',
  pt: 'o a de que e do da em um uma para com não os as por mais se no na mas meu minha você isso está são eu',
  tr: 'bir ve bu da de için ile ne çok ben sen o mi ama daha gibi var yok olarak kadar sonra şey',
};
export const COMMON_WORDS = Object.fromEntries(Object.entries(WORDS).map(([k, v]) => [k, new Set(v.split(' '))]));

const SCRIPTS = [
  ['ar', /\p{Script=Arabic}/u], ['he', /\p{Script=Hebrew}/u], ['hi', /\p{Script=Devanagari}/u],
  ['th', /\p{Script=Thai}/u], ['el', /\p{Script=Greek}/u],
];

export function textLanguage(text) {
  const clean = String(text || '')
    .replace(/https?:\/\/\S+/gi, ' ')
    .replace(/#[\p{L}\p{N}_]+/gu, ' ')
    .replace(/@[\p{L}\p{N}_.-]+/gu, ' ')
    .replace(/(?<!\d)\d{1,2}(?::\d{2}){1,2}(?!\d)/g, ' ');
  const letters = clean.match(/\p{L}/gu) || [];
  if (letters.length < 3) return '';
  const n = letters.length;
  const share = (re) => letters.filter((c) => re.test(c)).length / n;
  if (share(/\p{Script=Hangul}/u) > 0.2) return 'ko';
  if (share(/[\p{Script=Hiragana}\p{Script=Katakana}]/u) > 0.05) return 'ja';
  if (share(/\p{Script=Han}/u) > 0.2) return 'zh';
  if (share(/\p{Script=Cyrillic}/u) > 0.3) return /[іїєґІЇЄҐ]/u.test(clean) ? 'uk' : 'ru';
  for (const [code, re] of SCRIPTS) if (share(re) > 0.3) return code;
  const words = (clean.match(/[\p{L}']+/gu) || []).map((w) => w.toLowerCase());
  if (words.length < 4) return '';
  let best = '';
  let top = 0;
  for (const [code, set] of Object.entries(COMMON_WORDS)) {
    const score = words.filter((w) => set.has(w)).length / words.length;
    if (score > top) { top = score; best = code; }
  }
  if (top > 0.12) return best;
  return words.length >= 8 ? 'other' : '';
}

export function inYourLanguage(text, appLang = globalThis.APP_LANG || 'en') {
  const guess = textLanguage(text);
  return !guess || guess === String(appLang).split('-')[0];
}

// ---- a description's links ----

// Plain text and web addresses (up to the next white space), in order.
export function splitLinks(text) {
  const parts = [];
  const re = /https?:\/\/\S+/gi;
  const s = String(text || '');
  let at = 0;
  for (const m of s.matchAll(re)) {
    if (m.index > at) parts.push({ text: s.slice(at, m.index) });
    parts.push({ link: m[0] });
    at = m.index + m[0].length;
  }
  if (at < s.length) parts.push({ text: s.slice(at) });
  return parts;
}

export function descriptionNodes(text) {
  if (!String(text || '').trim()) return [el('em', {}, tr('No description.'))];
  return splitLinks(text).map((p) => (p.link ? el('a', { href: p.link, class: 'desc-link' }, p.link) : globalThis.document.createTextNode(p.text)));
}

// ---- filling the details ----

// What the player gives the details: opening a channel and what the comments need.
// The translation's button comes through its port.
export const detailsHooks = {
  setView: () => {},
  resetComments: () => {},
  changed: () => {},       // the details changed size
};

let filledFor = null;
let filledVideo = null;
let expanded = false;

function watchAddress(video) {
  return YT_WEB + '/watch?v=' + encodeURIComponent(video.videoId);
}

function channelButton(video, source) {
  if (source) {
    const name = source.name || '';
    return el('button', { type: 'button', class: 'pi-channel', title: tr('Go to {0}', name),
      onclick: () => detailsHooks.setView({ type: 'source', id: source.id, tab: video.isShort ? 'shorts' : 'videos' }) },
    avatarNode(source, null, name), el('span', {}, name));
  }
  const name = video.channelName || '';
  if (!name) return null;
  const id = video.channelId || '';
  return el('button', { type: 'button', class: 'pi-channel', title: tr('Open {0} on YouTube', name),
    onclick: id ? () => openExternal(YT_WEB + '/channel/' + encodeURIComponent(id)) : null },
  avatarNode(null, id, name), el('span', {}, name));
}

function avatarNode(source, id, name) {
  try {
    return source ? avatarFor(source, 'md') : otherAvatar(id, name, 'md');
  } catch {
    return null;
  }
}

function ensureInfo() {
  let info = $id('player-info');
  if (info) return info;
  info = el('div', { id: 'player-info', class: 'player-info' },
    el('h2', { id: 'pi-title', class: 'pi-title' }),
    el('div', { class: 'pi-row' }, el('div', { id: 'pi-channel' }), el('span', { id: 'pi-stats', class: 'pi-stats' }),
      el('a', { id: 'pi-watch', class: 'pi-watch', href: '#' }, tr('Watch on YouTube ↗'))),
    el('div', { id: 'pi-desc', class: 'pi-desc' }),
    el('div', { class: 'pi-actions' },
      el('button', { id: 'pi-more', type: 'button', class: 'pi-more', hidden: true, onclick: () => toggleMore() }, tr('Show more')),
      ...translation.translateControls({
        playing: () => filledVideo,
        showDescription: (text) => { $id('pi-desc').replaceChildren(...descriptionNodes(text)); paintMore(); detailsHooks.changed(); },
        showTitle: (title) => { $id('pi-title').textContent = title || ''; },
        textLanguage,
      })));
  placeDetails(info);
  return info;
}

// The details live in the Description panel over the video, the same elements.
export function placeDetails(info = $id('player-info')) {
  const body = $id('vc-desc-body');
  if (info && body && info.parentElement !== body) body.append(info);
  paintMore();
}

// The open video's statistics line (views and age), drawn again when view counts are
// switched on or off.
export function setStats(text) {
  const el = globalThis.document.getElementById('pi-stats');
  if (el) el.textContent = text;
}

export function fillDetails(video, source = null) {
  if (!video) return;
  const info = ensureInfo();
  filledFor = video.videoId;
  filledVideo = video;
  expanded = false;
  info.classList.remove('expanded');
  $id('pi-title').textContent = video.title || '';
  $id('pi-channel').replaceChildren(...[channelButton(video, source)].filter(Boolean));
  setStats(statsLine(video));
  const link = isHttps(video.link) ? video.link : watchAddress(video);
  $id('pi-watch').setAttribute('href', link);
  const desc = $id('pi-desc');
  desc.replaceChildren(tr('Loading the description…'));
  translation.resetTranslation();
  detailsHooks.resetComments();
  paintMore();
  const id = video.videoId;
  return describe(id).then((text) => {
    if (filledFor !== id) return;
    desc.replaceChildren(...descriptionNodes(text));
    const has = !!String(text || '').trim();
    if (has && !inYourLanguage((video.title || '') + '\n' + text)) translation.showTranslate();
    paintMore();
    detailsHooks.changed();
  }, (err) => {
    if (filledFor !== id) return;
    desc.replaceChildren(tr("Couldn't load the description: {0}", (err && err.message) || String(err)));
    paintMore();
  });
}

async function describe(videoId) {
  const kept = state.descriptions || (state.descriptions = {});
  if (Object.prototype.hasOwnProperty.call(kept, videoId)) return kept[videoId];
  const text = await call('get_description', { videoId });
  kept[videoId] = text;
  return text;
}

function inPanel() {
  const info = $id('player-info');
  return !!(info && info.closest('#vc-desc'));
}

// Collapsed under the video it shows 8 lines; the panel always shows all.
function paintMore() {
  const more = $id('pi-more');
  const desc = $id('pi-desc');
  if (!more || !desc) return;
  if (inPanel()) { more.hidden = true; return; }
  const cut = desc.scrollHeight > desc.clientHeight + 1;
  more.hidden = !(expanded || cut);
  more.textContent = expanded ? tr('Show less') : tr('Show more');
}

function toggleMore() {
  expanded = !expanded;
  const info = $id('player-info');
  info.classList.toggle('expanded', expanded);
  paintMore();
  if (!expanded) $id('pi-desc').scrollIntoView({ block: 'nearest' });
  detailsHooks.changed();
}

// ---- the player's scrollbar ----

export const SB_LINGER_MS = 1200;
export const SB_RECHECK_MS = 400;
export const BACK_AFTER_PX = 60;

// The handle of a box that scrolls, in the box's own pixels, or null when it does not.
export function barGeometry(clientHeight, scrollHeight, scrollTop) {
  if (!(scrollHeight - clientHeight > 1)) return null;
  const track = clientHeight - 6;
  const height = Math.max(40, track * (clientHeight / scrollHeight));
  const share = Math.min(1, Math.max(0, scrollTop / (scrollHeight - clientHeight)));
  return { top: 3 + share * (track - height), height };
}

// The handle the engine draws for the main area's own scrollbar, from the window's top.
export function areaHandle(areaTop, clientHeight, scrollHeight, scrollTop) {
  if (!(scrollHeight - clientHeight > 1)) return null;
  const length = Math.max(40, (clientHeight * clientHeight) / scrollHeight);
  const share = Math.min(1, Math.max(0, scrollTop / (scrollHeight - clientHeight)));
  return { top: areaTop + share * (clientHeight - length), height: length };
}

export function holeOf(handle) {
  if (!handle) return { top: 0, bottom: 0 };
  return { top: Math.round(handle.top - 4), bottom: Math.round(handle.top + handle.height + 4) };
}

const sb = { lastScroll: 0, over: false, drag: null, timer: 0, shown: false };

function dialogEl() {
  return $id('player');
}

function fullPlayerOpen() {
  const d = dialogEl();
  return !!(d && d.open && !d.classList.contains('mini') && !PIP);
}

// The bar's handle in window pixels, while it shows.
export function playerHandle() {
  const bar = $id('player-sb');
  if (!bar || bar.hidden || !sb.shown) return null;
  const knob = bar.querySelector('.psb-knob');
  const r = knob.getBoundingClientRect();
  return { top: r.top, height: r.height };
}

export function updateScrollbar() {
  const d = dialogEl();
  const bar = $id('player-sb');
  if (!d || !bar) return;
  const g = d.open ? barGeometry(d.clientHeight, d.scrollHeight, d.scrollTop) : null;
  const now = Date.now();
  const active = !!g && (sb.drag || sb.over || now - sb.lastScroll < SB_LINGER_MS);
  bar.hidden = !g;
  if (g) {
    const r = d.getBoundingClientRect();
    bar.style.top = r.top + 'px';
    bar.style.height = d.clientHeight + 'px';
    const knob = bar.querySelector('.psb-knob');
    knob.style.top = g.top + 'px';
    knob.style.height = g.height + 'px';
  }
  bar.classList.toggle('shown', active);
  sb.shown = active;
  clearTimeout(sb.timer);
  if (active && !sb.drag) {
    const wait = sb.over ? SB_RECHECK_MS : Math.max(0, SB_LINGER_MS - (now - sb.lastScroll));
    sb.timer = setTimeout(updateScrollbar, wait);
  }
  paintBack();
  queueGrip();
}

function paintBack() {
  const d = dialogEl();
  const back = $id('player-back');
  if (!back || !d) return;
  const show = d.open && !d.classList.contains('fs') && !d.classList.contains('mini') && d.scrollTop > BACK_AFTER_PX;
  back.classList.toggle('shown', show);
  back.tabIndex = show ? 0 : -1;
  back.setAttribute('aria-hidden', show ? 'false' : 'true');
}

export function hideScrollClose() {
  const back = $id('player-back');
  if (back) {
    back.classList.remove('shown');
    back.tabIndex = -1;
    back.setAttribute('aria-hidden', 'true');
  }
}

export function buildScrollbar(closePlayer) {
  const d = dialogEl();
  if (!d || $id('player-sb')) return;
  const bar = el('div', { id: 'player-sb', class: 'player-sb', hidden: true, 'aria-hidden': 'true' }, el('div', { class: 'psb-knob' }));
  const back = el('button', { id: 'player-back', type: 'button', class: 'player-back', tabindex: '-1', 'aria-hidden': 'true',
    title: tr('Close'), 'aria-label': tr('Close'), onclick: () => closePlayer() }, '×');
  d.append(bar, back);
  d.addEventListener('scroll', () => { sb.lastScroll = Date.now(); updateScrollbar(); }, { passive: true });
  bar.addEventListener('pointerenter', () => { sb.over = true; updateScrollbar(); });
  bar.addEventListener('pointerleave', () => { sb.over = false; updateScrollbar(); });
  const knob = bar.querySelector('.psb-knob');
  knob.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    try { knob.setPointerCapture(e.pointerId); } catch { /* synthetic */ }
    sb.drag = { id: e.pointerId, y: e.clientY, top: d.scrollTop };
    updateScrollbar();
  });
  knob.addEventListener('pointermove', (e) => {
    if (!sb.drag || e.pointerId !== sb.drag.id) return;
    d.scrollTop = sb.drag.top + dragScroll(e.clientY - sb.drag.y, d.clientHeight, d.scrollHeight);
  });
  const end = (e) => {
    if (!sb.drag || e.pointerId !== sb.drag.id) return;
    sb.drag = null;
    sb.lastScroll = Date.now();
    updateScrollbar();
  };
  knob.addEventListener('pointerup', end);
  knob.addEventListener('pointercancel', end);
  try {
    const info = $id('player-below');
    if (info) new ResizeObserver(() => updateScrollbar()).observe(info);
  } catch {
    // no observer: the other triggers still update it
  }
  globalThis.addEventListener('resize', () => updateScrollbar());
}

// The content moves by the pointer's movement times the scrollable height over the free track.
export function dragScroll(dy, clientHeight, scrollHeight) {
  const g = barGeometry(clientHeight, scrollHeight, 0);
  if (!g) return 0;
  const free = clientHeight - 6 - g.height;
  return free > 0 ? dy * (scrollHeight - clientHeight) / free : 0;
}

// ---- the grip hole (main window only) ----

let lastHole = null;
let gripQueued = 0;
export const gripCalls = { send: (hole) => call('grip_hole', hole).catch(() => {}) };

// The hole for the current page; null when nothing is to be sent.
export function gripPass(doc = globalThis.document) {
  const main = doc.querySelector('.main');
  const bar = doc.querySelector('.toolbar');
  if (main && bar) main.style.setProperty('--bar-h', bar.offsetHeight + 'px');
  let handle = null;
  if (fullPlayerOpen()) handle = playerHandle();
  else if (main) handle = areaHandle(main.getBoundingClientRect().top, main.clientHeight, main.scrollHeight, main.scrollTop);
  const hole = holeOf(handle);
  if (lastHole && lastHole.top === hole.top && lastHole.bottom === hole.bottom) return null;
  lastHole = hole;
  gripCalls.send(hole);
  return hole;
}

export function resetGrip() {
  lastHole = null;
}

export function queueGrip() {
  if (PIP || gripQueued) return;
  const raf = globalThis.requestAnimationFrame || ((f) => setTimeout(f, 16));
  gripQueued = raf(() => { gripQueued = 0; gripPass(); });
}

export function initGripHole(doc = globalThis.document) {
  if (PIP) return;
  const main = doc.querySelector('.main');
  if (!main) return;
  main.addEventListener('scroll', queueGrip, { passive: true });
  globalThis.addEventListener('resize', queueGrip);
  try {
    const ro = new ResizeObserver(queueGrip);
    ro.observe(main);
    const content = doc.getElementById('content');
    if (content) ro.observe(content);
  } catch {
    // no observer: scrolling and resizing still run the pass
  }
  const d = dialogEl();
  if (d) d.addEventListener('close', queueGrip);
  queueGrip();
}
