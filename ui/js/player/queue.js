// Playing a playlist: the queue of one of the user's playlists or of a channel's list,
// Previous and Next, Shuffle and Loop, the up-next countdown and the playlist panel.
import { state, store, KEYS } from '../store.js';
import { el } from '../dom.js';
import { P, openPlayer, isOpen } from './core.js';
import { fill } from './wiring.js';
import { positionOf, stepFrom, wrapAround, prevPosition, countText, timeText } from './logic.js';
import { poke, withKey, queueCalls, closePanel } from './controls.js';

// The page's translation, or the text as it stands where there is none (node tests).
const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

export const UP_NEXT_SECONDS = 5;

// What the feed pages provide: the followed channels and the paged lists.
export const feeds = {
  sourceById: (id) => (state.sources || []).find((s) => s.id === id) || null,
  sourceForChannel: (cid) => (state.sources || []).find((s) => s.channelId === cid) || null,
  pagesFor: () => ({}),
  nextPage: async () => ({ videos: [], continuation: null }),
  listEntries: (list) => (list && Array.isArray(list.videos) ? list.videos : []),
  listName: (list) => (list && list.name) || '',
};

let random = Math.random;
export function setRandom(fn) {
  random = typeof fn === 'function' ? fn : Math.random;
}

function opts() {
  const s = state.settings || {};
  return { loop: s.playlistLoop === true, shuffle: s.playlistShuffle === true, autoplay: s.playlistAutoplay !== false };
}

// ---- making queues ----

export function listQueue(list, video) {
  const items = feeds.listEntries(list).filter((e) => e && e.video).map((e) => {
    const src = feeds.sourceForChannel(e.video.channelId);
    return { video: e.video, sourceId: src ? src.id : null, channelName: e.channelName || (src && src.name) || '' };
  });
  const q = { name: feeds.listName(list), items, index: 0, listId: list.id, order: null };
  const at = video ? positionOf(q, video.videoId) : -1;
  q.index = at < 0 ? 0 : at;
  return q;
}

export function channelQueue(source, key, video) {
  const page = feeds.pagesFor(key)[source.channelId] || { videos: [] };
  const items = (page.videos || []).map((v) => ({ video: v, sourceId: source.id, channelName: source.name || '' }));
  const q = {
    name: page.title || (state.view && state.view.listTitle) || tr('Playlist'),
    items, index: 0, channelId: source.channelId, key, order: null,
  };
  const at = video ? positionOf(q, video.videoId) : -1;
  q.index = at < 0 ? 0 : at;
  return q;
}

export function playQueue(q) {
  if (!q || !q.items.length) return;
  playItem(q, Math.min(Math.max(0, q.index), q.items.length - 1));
}

function playItem(q, pos) {
  const item = q.items[pos];
  if (!item) return;
  q.index = pos;
  const src = (item.sourceId && feeds.sourceById(item.sourceId)) || feeds.sourceForChannel(item.video.channelId);
  openPlayer(item.video, src, { queue: q });
}

// ---- moving ----

function current(q) {
  const pos = P.playing ? positionOf(q, P.playing.videoId) : -1;
  return pos < 0 ? q.index : pos;
}

function morePage(q) {
  if (!q.channelId || !q.key) return null;
  const src = feeds.sourceForChannel(q.channelId);
  const page = feeds.pagesFor(q.key)[q.channelId];
  return src && page && page.continuation ? { src, page } : null;
}

export async function nextInQueue(q = P.queue) {
  if (!q) return -1;
  const o = opts();
  const pos = current(q);
  let next = stepFrom(q, pos, 1, o.shuffle, random);
  if (next >= 0) return next;
  const more = morePage(q);
  if (more) {
    try {
      const got = await feeds.nextPage(more.src, q.key, more.page.continuation);
      const have = new Set(more.page.videos.map((v) => v.videoId));
      for (const v of (got && got.videos) || []) if (!have.has(v.videoId)) more.page.videos.push(v);
      more.page.continuation = (got && got.continuation) || null;
      const inQueue = new Set(q.items.map((i) => i.video.videoId));
      for (const v of more.page.videos) {
        if (!inQueue.has(v.videoId)) q.items.push({ video: v, sourceId: more.src.id, channelName: more.src.name || '' });
      }
      paintQueue();
    } catch {
      // stays at the end
    }
    next = stepFrom(q, pos, 1, o.shuffle, random);
    if (next >= 0) return next;
  }
  return wrapAround(q, pos, o, random);
}

export async function queueNext() {
  const q = P.queue;
  if (!q) return;
  const next = await nextInQueue(q);
  if (next >= 0 && P.queue === q) playItem(q, next);
}

export function queuePrev() {
  const q = P.queue;
  if (!q) return;
  const prev = prevPosition(q, P.playing && P.playing.videoId, opts(), random);
  if (prev >= 0) playItem(q, prev);
}

// ---- up next ----

let countdown = null;

export function stopCountdown(hide = false) {
  clearInterval(countdown);
  countdown = null;
  const cancel = globalThis.document.getElementById('vc-upnext-cancel');
  if (cancel) cancel.hidden = true;
  const label = globalThis.document.querySelector('#vc-upnext .vc-upnext-label');
  if (label) label.textContent = tr('Up next');
  if (hide) {
    const box = globalThis.document.getElementById('vc-upnext');
    if (box) box.hidden = true;
  }
}

export async function showUpNext() {
  stopCountdown(true);
  const q = P.queue;
  if (!q) return;
  const video = P.playing;
  const next = await nextInQueue(q);
  if (next < 0 || P.playing !== video || P.playState !== 0 || P.queue !== q) return;
  const item = q.items[next];
  const box = globalThis.document.getElementById('vc-upnext');
  if (!box) return;
  const label = el('div', { class: 'vc-upnext-label' }, tr('Up next'));
  const cancel = el('button', { id: 'vc-upnext-cancel', type: 'button', hidden: true, onclick: (e) => { e.stopPropagation(); stopCountdown(); } }, tr('Cancel'));
  const card = el('button', { type: 'button', class: 'vc-upnext-card', onclick: () => playItem(q, next) },
    el('img', { alt: '', src: item.video.thumbnail || '' }),
    el('span', { class: 'vc-upnext-title' }, item.video.title || ''));
  box.replaceChildren(label, card, cancel);
  box.hidden = false;
  if (!opts().autoplay) return;
  let left = UP_NEXT_SECONDS;
  label.textContent = tr('Up next in {0}', left);
  cancel.hidden = false;
  countdown = setInterval(() => {
    left -= 1;
    if (left > 0) {
      label.textContent = tr('Up next in {0}', left);
      return;
    }
    stopCountdown();
    if (P.playing === video && P.playState === 0 && P.queue === q) playItem(q, next);
  }, 1000);
}

// ---- painting ----

export function paintQueue() {
  const doc = globalThis.document;
  const q = P.queue;
  const prev = doc.getElementById('vc-prev');
  const next = doc.getElementById('vc-next');
  const listBtn = doc.getElementById('vc-list-btn');
  const line = doc.getElementById('vc-queue');
  if (!prev || !next) return;
  prev.hidden = !q;
  next.hidden = !q;
  if (listBtn) listBtn.hidden = !q;
  prev.title = withKey(tr('Previous'), 'prevVideo');
  next.title = withKey(tr('Next'), 'nextVideo');
  if (!q) {
    if (line) line.textContent = '';
    const panel = doc.getElementById('queue-panel');
    if (panel) panel.replaceChildren();
    closePanel('vc-list', true);
    return;
  }
  const o = opts();
  const id = P.playing && P.playing.videoId;
  prev.disabled = prevPosition({ ...q, order: q.order && q.order.slice() }, id, o, () => 0) < 0;
  const pos = current(q);
  const canStep = stepFrom({ ...q, order: q.order && q.order.slice() }, pos, 1, o.shuffle, () => 0) >= 0;
  const more = !!morePage(q);
  next.disabled = !canStep && !more && !(o.loop && q.items.length > 0);
  const count = countText(q, id, more, tr);
  if (line) line.textContent = q.name + ' · ' + count;
  paintPanel(q, count, o);
}

function paintPanel(q, count, o) {
  const panel = globalThis.document.getElementById('queue-panel');
  if (!panel) return;
  const id = P.playing && P.playing.videoId;
  const flip = (key) => () => {
    state.settings[key] = !(state.settings[key] === true || (key === 'playlistAutoplay' && state.settings[key] !== false));
    if (key === 'playlistShuffle') q.order = null;
    store.set(KEYS.settings, state.settings);
    paintQueue();
  };
  const head = el('div', { class: 'qp-head' },
    el('div', { class: 'qp-name' }, q.name),
    el('div', { class: 'qp-count' }, count),
    el('button', { type: 'button', class: 'qp-shuffle' + (o.shuffle ? ' on' : ''), title: o.shuffle ? tr('Shuffle is on') : tr('Shuffle'), onclick: flip('playlistShuffle') }, tr('Shuffle')),
    el('button', { type: 'button', class: 'qp-loop' + (o.loop ? ' on' : ''), title: o.loop ? tr('Looping the playlist') : tr('Loop the playlist'), onclick: flip('playlistLoop') }, tr('Loop')),
    el('label', { class: 'qp-auto' }, el('input', { type: 'checkbox', checked: o.autoplay, onchange: flip('playlistAutoplay') }), tr('Autoplay')));
  const rows = q.items.map((item, i) => {
    const here = item.video.videoId === id;
    return el('button', { type: 'button', class: 'qp-row' + (here ? ' playing' : ''), dataset: { index: String(i) }, onclick: () => playItem(q, i) },
      el('span', { class: 'qp-num' }, here ? '▶' : String(i + 1)),
      el('span', { class: 'qp-thumb' }, el('img', { alt: '', loading: 'lazy', src: item.video.thumbnail || '' }),
        item.video.isShort || !item.video.duration ? null : el('span', { class: 'qp-len' }, item.video.duration)),
      el('span', { class: 'qp-text' }, el('span', { class: 'qp-title' }, item.video.title || ''), el('span', { class: 'qp-channel' }, item.channelName || '')));
  });
  panel.replaceChildren(head, el('div', { class: 'qp-rows' }, rows));
  const playing = panel.querySelector('.qp-row.playing');
  if (playing && typeof playing.scrollIntoView === 'function') playing.scrollIntoView({ block: 'center' });
}

export function initQueue() {
  fill('queueHooks', 'queue', {
    showUpNext,
    stopCountdown,
    paintQueue,
    holds: (q, video) => positionOf(q, video.videoId) >= 0,
    moveTo: (q, video) => { q.index = positionOf(q, video.videoId); },
  });
  fill('queueCalls', 'queue', {
    prev: () => { queuePrev(); poke(); },
    next: () => { queueNext(); poke(); },
  });
}

export const _forTests = { timeText, isOpen };
