// Downloaded videos YouTube no longer has: a slow sweep asks about a few kept videos at a
// time, a channel page asks about kept videos it no longer lists, and the cards show the
// "Removed from YouTube" tag and the picture saved beside the file.
import { call, store, KEYS } from '../store.js';
import { el, pictureLetGo } from '../dom.js';
import { publishedAt } from '../format.js';
import { render } from '../nav.js';
import { downloads, bestCopy, isVideoId } from './history.js';

export const SWEEP_FIRST_MS = 30 * 1000;
export const SWEEP_EVERY_MS = 20 * 60 * 1000;
export const SWEEP_COUNT = 6;
export const DUE_MS = 3 * 24 * 3600 * 1000;
export const PAGE_DUE_MS = 12 * 3600 * 1000;
export const PAGE_COUNT = 5;

let gone = null;
let checked = null;
const asking = new Set();

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

function loaded() {
  if (!gone) {
    const g = store.get(KEYS.gone, {});
    gone = {};
    if (isObject(g)) {
      for (const [id, v] of Object.entries(g)) {
        if (isVideoId(id) && isObject(v)) gone[id] = { reason: typeof v.reason === 'string' ? v.reason : '', at: Number(v.at) || 0 };
      }
    }
    const c = store.get(KEYS.goneChecked, {});
    checked = {};
    if (isObject(c)) for (const [id, t] of Object.entries(c)) if (isVideoId(id) && Number(t) > 0) checked[id] = Number(t);
  }
}

export function isGone(videoId) {
  loaded();
  return Object.prototype.hasOwnProperty.call(gone, videoId);
}

// The kept videos: finished records with a path whose drive is there.
function kept() {
  return [...downloads.values()].filter((d) => d.status === 'done' && d.path && !d.offline && isVideoId(d.videoId));
}

function typing() {
  const a = globalThis.document && globalThis.document.activeElement;
  return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable);
}

// Asks YouTube about each id in turn; unanswered ones stay as they were.
export async function checkGone(ids) {
  loaded();
  let changed = false;
  for (const id of ids) {
    if (!isVideoId(id) || asking.has(id)) continue;
    asking.add(id);
    let answer = null;
    try {
      answer = await call('video_access', { videoId: id });
    } catch {
      answer = null;
    } finally {
      asking.delete(id);
    }
    if (!isObject(answer) || answer.kind === 'unknown') continue;
    checked[id] = Date.now();
    const was = Object.prototype.hasOwnProperty.call(gone, id);
    if (answer.gone) {
      gone[id] = { reason: typeof answer.reason === 'string' ? answer.reason : '', at: was ? gone[id].at : Date.now() };
      if (!was) changed = true;
    } else if (was) {
      delete gone[id];
      changed = true;
    }
  }
  const keptIds = new Set(kept().map((d) => d.videoId));
  for (const id of Object.keys(checked)) if (!keptIds.has(id)) delete checked[id];
  store.set(KEYS.gone, gone);
  store.set(KEYS.goneChecked, checked);
  if (changed && !typing()) render();
  return changed;
}

export function sweepGone(now = Date.now()) {
  loaded();
  const ids = [...new Set(kept().map((d) => d.videoId))]
    .filter((id) => now - (checked[id] || 0) > DUE_MS)
    .sort((a, b) => (checked[a] || 0) - (checked[b] || 0))
    .slice(0, SWEEP_COUNT);
  return ids.length ? checkGone(ids) : Promise.resolve(false);
}

const timeOf = (v) => publishedAt(v);

// The kept videos of a channel that its loaded Videos list no longer has and YouTube
// says are gone; others not asked lately are asked about meanwhile. Only the records
// filed under the channel are looked at, so drawing a thousand channels costs what
// their own downloads cost.
export function goneForSource(source, page) {
  loaded();
  const list = page && Array.isArray(page.videos) ? page.videos : [];
  if (!source || !list.length) return [];
  const now = Date.now();
  // Only a kept video that is gone is answered and only one not asked lately is asked
  // about: a channel with neither (most of them, most of the time) is answered from one
  // read of its records, without sorting or copying them.
  const matters = (d) => d.status === 'done' && d.path && !d.offline && isVideoId(d.videoId)
    && (Object.prototype.hasOwnProperty.call(gone, d.videoId) || now - (checked[d.videoId] || 0) > PAGE_DUE_MS);
  if (!downloads.someOfChannel(source, matters)) return [];
  const candidates = downloads.ofChannel(source).filter((d) => d.status === 'done' && d.path && !d.offline && isVideoId(d.videoId));
  if (!candidates.length) return [];
  const listed = listedIds(list);
  const more = !!page.continuation;
  const oldest = more ? oldestOf(list) : -Infinity;
  const answer = [];
  const seen = new Set();
  const ask = [];
  for (const d of candidates) {
    const v = d.video;
    if (!isObject(v) || v.videoId !== d.videoId || v.isShort || listed.has(d.videoId) || seen.has(d.videoId)) continue;
    const channelId = v.channelId || (d.channel && d.channel.channelId);
    if (d.sourceId ? d.sourceId !== source.id && channelId !== source.channelId : channelId !== source.channelId) continue;
    if (more) {
      const t = timeOf(v);
      if (Number.isNaN(t) || t < oldest) continue;
    }
    seen.add(d.videoId);
    if (isGone(d.videoId)) answer.push(v);
    else if (now - (checked[d.videoId] || 0) > PAGE_DUE_MS) ask.push(d.videoId);
  }
  if (ask.length) checkGone(ask.slice(0, PAGE_COUNT));
  return answer;
}

// A list's ids and its oldest date, worked out once per list array (a list that grows
// by a further page is a new length, so it is worked out again).
const listFacts = new WeakMap();

function factsOf(list) {
  let f = listFacts.get(list);
  if (!f || f.length !== list.length) {
    f = { length: list.length, ids: null, oldest: null };
    listFacts.set(list, f);
  }
  return f;
}

function listedIds(list) {
  const f = factsOf(list);
  if (!f.ids) f.ids = new Set(list.map((v) => v && v.videoId));
  return f.ids;
}

function oldestOf(list) {
  const f = factsOf(list);
  if (f.oldest === null) {
    let oldest = Infinity;
    for (const v of list) {
      const t = timeOf(v);
      if (!Number.isNaN(t) && t < oldest) oldest = t;
    }
    f.oldest = oldest === Infinity ? -Infinity : oldest;
  }
  return f.oldest;
}

export function goneTag(videoId) {
  if (!isGone(videoId)) return null;
  const reason = gone[videoId].reason;
  const tip = tr('YouTube no longer has this video. You have it downloaded.') + (reason ? '\n' + reason : '');
  return el('span', { class: 'pill gone', title: tip }, tr('Removed from YouTube'));
}

// The picture saved beside the file, for a video whose own picture left YouTube too.
export function savedThumb(img, videoId) {
  if (!img || !isGone(videoId)) return img;
  const copy = bestCopy(videoId) || kept().find((d) => d.videoId === videoId) || null;
  if (!copy || !copy.path) return img;
  img.dataset.small = '1';
  call('local_thumbnail', { path: copy.path }).then((key) => {
    if (pictureLetGo(img)) return;
    const api = globalThis.__QM__;
    if (typeof key === 'string' && key && api && typeof api.convertFileSrc === 'function') {
      const src = api.convertFileSrc(key);
      // A CORS request names the page's origin: the scheme serves only the app's own pages.
      if (/^qmfile:/.test(src)) {
        img.removeAttribute('srcset');
        img.crossOrigin = 'anonymous';
        img.src = src;
      }
    }
  }, () => {});
  return img;
}

// For tests: the store read again.
export function resetGone() {
  gone = null;
  checked = null;
  asking.clear();
}

export const goneState = () => {
  loaded();
  return { gone, checked };
};
