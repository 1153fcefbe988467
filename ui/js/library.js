// The user's own playlists as data: the stored library with its repair, adding and
// removing videos, list orders and covers. Changes are told by the "library-changed"
// event; the views and the Save buttons listen.
import { store, state, PIP, KEYS, sourceForChannel } from './store.js';
import { toast } from './toast.js';
import { emit } from './nav.js';
import { player, provided as playerHas } from './ports/player.js';
import { downloads } from './ports/downloads.js';

export const LIBRARY_KEY = KEYS.library || 'library';
export const NAME_MAX = 80;

export const LIST_SORTS = [
  ['uploaded', /* i18n */ 'Date uploaded'],
  ['newest', /* i18n */ 'Newest added'],
  ['oldest', /* i18n */ 'Oldest added'],
  ['custom', /* i18n */ 'Custom'],
];

const VIDEO_FIELDS = ['videoId', 'title', 'thumbnail', 'duration', 'views', 'published', 'link', 'isShort', 'membersOnly', 'channelId'];

export const library = { lists: [] };

// Keeps what can be used of a stored library and makes sure there is one default list first.
export function repairLibrary(raw, now = Date.now()) {
  const lists = raw && typeof raw === 'object' && Array.isArray(raw.lists)
    ? raw.lists.filter((l) => l && typeof l === 'object' && typeof l.id === 'string' && l.id !== '' && Array.isArray(l.videos))
    : [];
  let def = lists.find((l) => l.default === true)
    || lists.find((l) => l.id === 'saved')
    || lists.find((l) => typeof l.name === 'string' && l.name.trim().toLowerCase() === 'saved');
  if (!def) def = { id: 'saved', name: 'Saved', videos: [], created: now };
  for (const l of lists) delete l.default;
  def.default = true;
  return { lists: [def, ...lists.filter((l) => l !== def)] };
}

function readStored() {
  return store.get(LIBRARY_KEY, null);
}

// A write that does not fit in the store leaves the saved library as it was; the page
// goes back to that saved state so that what shows is what is kept.
export function saveLibrary() {
  try {
    store.set(LIBRARY_KEY, library);
    return true;
  } catch (err) {
    const saved = readStored();
    if (saved && Array.isArray(saved.lists)) library.lists = repairLibrary(saved).lists;
    toast(tr("Couldn't save your playlists, so the last change was undone: {0}", (err && err.message) || String(err)));
    return false;
  }
}

export function loadLibrary(now = Date.now()) {
  library.lists = repairLibrary(readStored(), now).lists;
  saveLibrary();
  return library;
}

export function listById(id) {
  return library.lists.find((l) => l.id === id) || null;
}

export function inList(list, videoId) {
  return !!list && list.videos.some((e) => e && e.video && e.video.videoId === videoId);
}

export function isSavedAnywhere(videoId) {
  return library.lists.some((l) => inList(l, videoId));
}

export { sourceForChannel };

export function newListId(now = Date.now(), random = Math.random()) {
  return 'pl' + now.toString(36) + random.toString(36).slice(2, 6);
}

export function createList(name) {
  const list = { id: newListId(), name: String(name).trim().slice(0, NAME_MAX), videos: [], created: Date.now() };
  library.lists.push(list);
  saveLibrary();
  return listById(list.id);
}

export function toggleInList(list, video, source) {
  const at = list.videos.findIndex((e) => e && e.video && e.video.videoId === video.videoId);
  if (at >= 0) {
    list.videos.splice(at, 1);
  } else {
    const copy = {};
    for (const f of VIDEO_FIELDS) if (video[f] !== undefined) copy[f] = video[f];
    const src = source || sourceForChannel(video.channelId);
    list.videos.push({ video: copy, channelName: (src && src.name) || video.channelName || '', added: Date.now() });
  }
  saveLibrary();
  libraryChanged();
  return inList(list, video.videoId);
}

export function libraryChanged() {
  const q = player.queue();
  if (q && q.listId && playerHas('listQueue')) {
    const list = listById(q.listId);
    if (list) {
      const playing = player.playing();
      const oldItems = q.items || [];
      const wasIn = playing && oldItems.some((i) => i.video && i.video.videoId === playing.videoId);
      const fresh = player.listQueue(list, playing);
      q.items = fresh.items;
      q.order = null;
      const now = playing ? q.items.findIndex((i) => i.video && i.video.videoId === playing.videoId) : -1;
      q.index = wasIn && now >= 0 ? now : Math.min(q.index, q.items.length) - 1;
      player.paintQueue();
    }
  }
  emit('library-changed');
  if (!PIP) setTimeout(() => downloads.autoDownloadLists(), 0);
}

// ---- deleting, ordering, moving ----

export function listSort(list) {
  return LIST_SORTS.some(([id]) => id === list.sort) ? list.sort : 'custom';
}

function timeOrNull(v) {
  if (v === undefined || v === null || v === '') return null;
  const t = typeof v === 'number' ? v : Date.parse(v);
  return Number.isFinite(t) ? t : null;
}

export function listEntries(list) {
  const order = listSort(list);
  if (order === 'custom') return list.videos.slice();
  const timed = list.videos.map((e, i) => ({ e, i, t: timeOrNull(order === 'uploaded' ? e.video && e.video.published : e.added) }));
  const sign = order === 'oldest' ? 1 : -1;
  timed.sort((a, b) => {
    if (a.t === null || b.t === null) {
      if (a.t === null && b.t === null) return a.i - b.i;
      return a.t === null ? 1 : -1;
    }
    return a.t === b.t ? a.i - b.i : sign * (a.t - b.t);
  });
  return timed.map((x) => x.e);
}

export function moveInList(list, from, to) {
  if (from === to || !list.videos[from]) return;
  const [entry] = list.videos.splice(from, 1);
  list.videos.splice(to, 0, entry);
  saveLibrary();
  libraryChanged();
}

// Covers are pictures this page drew itself; nothing else is shown as one.
function ownPicture(image) {
  return typeof image === 'string' && /^data:image\/(jpeg|png|webp);base64,/.test(image);
}

export function listCover(list) {
  if (list.cover && ownPicture(list.cover.image)) return { image: list.cover.image };
  if (list.cover && list.cover.videoId) {
    const e = list.videos.find((x) => x.video && x.video.videoId === list.cover.videoId);
    if (e) return { video: e.video };
  }
  return list.videos.length ? { video: list.videos[0].video } : null;
}

export function setListCover(list, cover) {
  const before = list.cover;
  if (cover) list.cover = cover;
  else delete list.cover;
  if (!saveLibrary()) {
    if (before) list.cover = before;
    return;
  }
  libraryChanged();
}

// Scale and centre so the picture covers 640x360; the overflow is cut equally from both sides.
export function coverRect(width, height, w = 640, h = 360) {
  const scale = Math.max(w / width, h / height);
  const dw = width * scale;
  const dh = height * scale;
  return { x: (w - dw) / 2, y: (h - dh) / 2, width: dw, height: dh };
}

export function playlistMeta(list) {
  const ids = list.videos.map((e) => e.video && e.video.videoId);
  const n = ids.length;
  const parts = [n === 1 ? tr('1 video') : tr('{0} videos', n)];
  const have = ids.filter((id) => downloads.haveDownload(id)).length;
  if (have) parts.push(tr('{0} downloaded', have));
  const records = [...downloads.records().values()];
  const busy = ids.filter((id) => records.some((r) => r && r.videoId === id && downloads.isPending(r))).length;
  if (busy) parts.push(tr('{0} downloading', busy));
  return parts.join(' · ');
}

// Another window of the app wrote the library: take its lists over.
export function onLibraryStorage(e) {
  if (e.key !== LIBRARY_KEY) return;
  let value;
  try {
    value = JSON.parse(e.newValue);
  } catch {
    return;
  }
  if (!value || !Array.isArray(value.lists)) return;
  library.lists = value.lists;
  libraryChanged();
}

export function init() {
  loadLibrary();
  globalThis.addEventListener('storage', onLibraryStorage);
}
