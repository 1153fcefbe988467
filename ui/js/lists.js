// The page's loaded lists of videos, per list key and channel, and the loaders that
// fill and extend them. Nothing here is stored: the lists last as long as the page.
// Nothing here draws: a list that changed is told by the "feeds-changed" event.
import { state, call, autoOn, autoKindOn, store, KEYS } from './store.js';
import { emit } from './nav.js';
import { downloads } from './ports/downloads.js';
import { publishedAt } from './format.js';

// Every other key than "videos" and "shorts" keeps its own map, made on first use.
const otherPages = new Map();

export function pagesFor(key) {
  if (key === 'videos') return state.feeds;
  if (key === 'shorts') return state.shorts;
  let map = otherPages.get(key);
  if (!map) {
    map = {};
    otherPages.set(key, map);
  }
  return map;
}

// One load of further pages at a time for the whole page; the downloads' walk over a
// whole list holds it too.
export let loadingMore = false;
export function setLoadingMore(on) {
  loadingMore = !!on;
}

// Channels whose partial Videos list was already asked for again in this run.
export const partialRetried = new Set();
export const PARTIAL_RETRY_MS = 4000;

const TABS = ['shorts', 'live', 'members'];

export function sortsOnOffer() {
  return state.settings.showPopular === true ? ['popular', 'oldest'] : ['oldest'];
}

export function pageKeyFor(view) {
  if (view.q) return { tab: 'search', sort: null, key: 'search:' + view.q };
  if (view.tab === 'playlists') {
    if (view.list) return { tab: 'playlists', sort: null, key: 'list:' + view.list, list: view.list };
    return { tab: 'playlists', sort: null, key: 'playlists' };
  }
  const tab = TABS.includes(view.tab) ? view.tab : 'videos';
  const sort = tab !== 'members' && sortsOnOffer().includes(view.sort) ? view.sort : 'latest';
  let key;
  if (tab === 'members') key = 'members';
  else if (sort === 'latest') key = tab;
  else key = tab + ':' + sort;
  return { tab, sort, key };
}

// A list's videos as they come in, each one's date read once here. A video of the list's
// own channel shares that channel's id text: each reply brings a copy per video, and a
// thousand channels' lists hold tens of thousands of them.
function dated(videos, channelId = null) {
  if (!Array.isArray(videos)) return [];
  for (const v of videos) {
    publishedAt(v);
    if (channelId && v && v.channelId === channelId) v.channelId = channelId;
  }
  return videos;
}

function failed(err) {
  return { videos: [], error: (err && err.message) || String(err) };
}

export async function loadFeed(source, refresh = false) {
  const id = source.channelId;
  try {
    const page = await call('get_videos', { channelId: id, refresh });
    state.feeds[id] = {
      videos: dated(page.videos, id),
      continuation: page.continuation || null,
      partial: page.partial === true,
    };
    if (page.partial === true && !refresh && !partialRetried.has(id)) {
      partialRetried.add(id);
      setTimeout(async () => {
        await loadFeed(source, true);
        emit('feeds-changed', { sourceId: source.id, key: 'videos' });
      }, PARTIAL_RETRY_MS);
    }
    if (autoOn(source)) downloads.checkAutoSoon();
  } catch (err) {
    state.feeds[id] = failed(err);
  }
}

export async function loadShorts(source, refresh = false) {
  const id = source.channelId;
  try {
    const page = await call('get_shorts', { channelId: id, refresh });
    state.shorts[id] = { videos: dated(page.videos, id), continuation: page.continuation || null };
    if (autoOn(source)) downloads.checkAutoSoon();
  } catch (err) {
    state.shorts[id] = failed(err);
  }
}

export async function loadAllFeeds(refresh = false) {
  const youtube = state.sources.filter((s) => s.platform === 'youtube');
  await Promise.all(youtube.map((s) => loadFeed(s, refresh)));
}

// The command and arguments that fill the first page of a list key.
export function commandFor(key, channelId, refresh = false) {
  if (key.startsWith('search:')) return ['search_channel', { channelId, query: key.slice(7) }];
  if (key === 'members') return ['get_members_videos', { channelId }];
  if (key === 'live') return ['get_live', { channelId, refresh }];
  if (key.startsWith('list:')) return ['get_playlist_videos', { channelId, playlistId: key.slice(5) }];
  const colon = key.indexOf(':');
  if (colon > 0) return ['get_sorted_videos', { channelId, tab: key.slice(0, colon), order: key.slice(colon + 1) }];
  return null;
}

export async function loadPage(source, key, refresh = false) {
  if (key === 'videos') return loadFeed(source, refresh);
  if (key === 'shorts') return loadShorts(source, refresh);
  if (key === 'playlists') return loadChannelPlaylists(source);
  const map = pagesFor(key);
  const id = source.channelId;
  const cmd = commandFor(key, id, refresh);
  if (!cmd) {
    map[id] = { videos: [], error: 'Unknown list: ' + key };
    return;
  }
  try {
    const page = await call(cmd[0], cmd[1]);
    map[id] = {
      videos: dated(page.videos, id),
      continuation: page.continuation || null,
      title: page.title || '',
    };
    if (key === 'live' && autoKindOn(source, 'live')) downloads.checkAutoSoon();
  } catch (err) {
    map[id] = failed(err);
  }
}

export async function loadChannelPlaylists(source) {
  const map = pagesFor('playlists');
  try {
    const page = await call('get_channel_playlists', { channelId: source.channelId });
    map[source.channelId] = { playlists: Array.isArray(page.playlists) ? page.playlists : [], continuation: page.continuation || null };
  } catch (err) {
    map[source.channelId] = { playlists: [], continuation: null, error: err.message };
  }
}

export function nextPage(source, key, continuation) {
  if (key.startsWith('search:')) {
    return call('search_channel', { channelId: source.channelId, query: '', continuation });
  }
  return call('get_more_videos', { channelId: source.channelId, continuation });
}

// The tokens a record's further pages were asked for with.
const askedTokens = new WeakMap();

// Adds the videos of a further page that the record does not hold yet. A page that
// leads back to one already asked for (the same token again) ends the list: asking
// again would only bring the same page.
export function appendPage(record, page, asked = record.continuation) {
  const have = new Set(record.videos.map((v) => v.videoId));
  const own = record.videos.length ? record.videos[0].channelId : null;
  for (const v of dated(page.videos, own)) {
    if (!have.has(v.videoId)) record.videos.push(v);
  }
  record.continuation = followToken(record, asked, page.continuation);
  delete record.moreError;
}

// The token of a record's next page after the page asked with `asked` answered `next`:
// none when `next` was asked for before.
export function followToken(record, asked, next) {
  let tokens = askedTokens.get(record);
  if (!tokens) {
    tokens = new Set();
    askedTokens.set(record, tokens);
  }
  if (asked) tokens.add(asked);
  return next && !tokens.has(next) ? next : null;
}

// ---- a further page that fails ----
// It is asked for again after each of these pauses in turn, each time only once the
// list's end is in view again; after the last one the list's end offers a Retry. So a
// page YouTube refuses costs six requests, not one per drawing of the list.
export const MORE_RETRY_MS = [2000, 4000, 8000, 16000, 32000];
let retryScale = 1;
// Tests that cannot wait a minute shorten every pause by this factor.
export function setRetryScale(scale) {
  retryScale = Number.isFinite(scale) && scale > 0 ? scale : 1;
}

// record -> { tries, timer, stuck }: the failures in a row of its next page.
const failures = new WeakMap();

// "idle" (its next page may be asked for), "waiting" (for the pause after a failure)
// or "stuck" (it failed after every pause: only a Retry asks again).
export function moreState(record) {
  const f = record && failures.get(record);
  if (!f) return 'idle';
  if (f.stuck) return 'stuck';
  return f.timer ? 'waiting' : 'idle';
}

// Before asking for a record's next page: a pause that has passed counts as one more try.
export function startMoreTry(record) {
  const f = failures.get(record);
  if (f && !f.timer && !f.stuck) f.tries++;
}

export function moreSucceeded(record) {
  const f = failures.get(record);
  if (f && f.timer) clearTimeout(f.timer);
  failures.delete(record);
}

// After a failed next page: answers true when it starts a run of failures (the one
// time to tell the user), and calls `due` once its pause is over.
export function moreFailed(record, due) {
  let f = failures.get(record);
  const first = !f;
  if (!f) {
    f = { tries: 0, timer: null, stuck: false };
    failures.set(record, f);
  }
  if (f.tries >= MORE_RETRY_MS.length) {
    f.stuck = true;
    return first;
  }
  f.timer = setTimeout(() => {
    f.timer = null;
    due();
  }, MORE_RETRY_MS[f.tries] * retryScale);
  return first;
}

// The Retry at the list's end: the record's next page may be asked for at once, and a
// failure starts a new run of pauses.
export function retryMore(record) {
  moreSucceeded(record);
}

// Waits out the pause before try `tries` (0 for the first retry), for a walk over a
// whole list; false when there are no tries left.
export function morePause(tries) {
  if (tries >= MORE_RETRY_MS.length) return Promise.resolve(false);
  return new Promise((resolve) => setTimeout(() => resolve(true), MORE_RETRY_MS[tries] * retryScale));
}

// Whose next page a list's end may ask for now, whose waits for its pause, whose failed for good.
export function moreOf(sources, key) {
  const map = pagesFor(key);
  const out = { ready: [], waiting: [], stuck: [] };
  for (const s of sources) {
    const record = map[s.channelId];
    if (!record || !record.continuation) continue;
    const st = moreState(record);
    out[st === 'idle' ? 'ready' : st].push(s);
  }
  return out;
}

export async function loadMore(sources, key) {
  if (loadingMore) return;
  const map = pagesFor(key);
  const due = moreOf(sources, key).ready;
  if (due.length === 0) return;
  loadingMore = true;
  emit('feeds-changed', { key });
  try {
    await Promise.all(due.map(async (s) => {
      const record = map[s.channelId];
      startMoreTry(record);
      try {
        const page = await nextPage(s, key, record.continuation);
        moreSucceeded(record);
        appendPage(record, page);
      } catch (err) {
        // The token stays, so the next try asks for the same page.
        record.moreError = (err && err.message) || String(err);
        moreFailed(record, () => emit('feeds-changed', { key }));
      }
    }));
  } finally {
    loadingMore = false;
  }
  emit('feeds-changed', { key });
}

export async function getDescription(videoId) {
  if (Object.prototype.hasOwnProperty.call(state.descriptions, videoId)) return state.descriptions[videoId];
  const text = await call('get_description', { videoId });
  state.descriptions[videoId] = text;
  return text;
}

// ---- download badges ----

// "1080p60 HDR extra words" -> "1080p60 HDR"; anything not starting with a resolution stays whole.
export function shortLabel(label) {
  if (!label) return 'Downloaded';
  const m = /^\d+p\d*(?: HDR)?/.exec(label);
  return m ? m[0] : label;
}

export function labelRank(text) {
  const m = /^\d+/.exec(text || '');
  return (m ? Number(m[0]) : 0) * 2 + (/\bHDR\b/.test(text || '') ? 1 : 0);
}

// The `downloaded` entries, read-only: the store's one shared copy.
function keptCopies() {
  return store.shared(KEYS.downloaded, {});
}

// The records of one video, in the list's order.
function recordsOf(all, id) {
  if (typeof all.ofVideo === 'function') return all.ofVideo(id);
  return [...all.values()].filter((r) => r && r.videoId === id);
}

// One video's badge (or none), from its `downloaded` entry and its own records.
function badgeOf(id, kept, all) {
  const records = recordsOf(all, id);
  let out = null;
  const copy = Object.prototype.hasOwnProperty.call(kept, id) ? kept[id] : null;
  if (copy && copy.path && !records.some((r) => r && r.offline && r.path && String(r.path) === String(copy.path))) {
    out = { kind: 'done', text: shortLabel(copy.label) };
  }
  for (const rec of records) {
    if (!rec || !rec.videoId) continue;
    if (rec.status === 'done' && !rec.offline) {
      const text = downloads.isVideoFile(rec) ? shortLabel(rec.qualityLabel) : 'Audio';
      if (!out || (out.kind === 'done' && labelRank(text) > labelRank(out.text))) out = { kind: 'done', text };
    }
    if (rec.status === 'downloading') {
      out = { kind: 'busy', text: Math.floor(downloads.overallPercent(rec)) + '%' };
    } else if ((rec.status === 'queued' || rec.status === 'starting') && (!out || out.kind !== 'busy')) {
      out = { kind: 'busy', text: 'Waiting' };
    }
  }
  return out;
}

// The badges of the videos asked about, each worked out on first ask from that video's
// own records: drawing a few cards costs what those cards need, however many downloads
// there are.
export function badgeStates() {
  const kept = keptCopies();
  const all = downloads.records();
  const memo = new Map();
  const stateOf = (id) => {
    if (!memo.has(id)) memo.set(id, badgeOf(id, kept, all));
    return memo.get(id);
  };
  return { has: (id) => !!stateOf(id), get: (id) => stateOf(id) || undefined };
}

export function downloadStates() {
  const kept = keptCopies();
  const all = downloads.records();
  const ids = new Set(Object.keys(kept));
  for (const rec of all.values()) if (rec && rec.videoId) ids.add(rec.videoId);
  const out = new Map();
  for (const id of ids) {
    const b = badgeOf(id, kept, all);
    if (b) out.set(id, b);
  }
  return out;
}

let cardStates = null;

// Worked out once for all the cards drawn in one go, forgotten when that code is done.
export function cardDownloadStates() {
  if (!cardStates) {
    cardStates = badgeStates();
    queueMicrotask(() => { cardStates = null; });
  }
  return cardStates;
}
