// The finished downloads kept across restarts: the list in the store (`download-history`,
// the last 300), the copy that plays for each video (`downloaded`), and the paused
// downloads (`paused-downloads`), read back into the download list at start.
import { store, KEYS, state, sourceById, sourceForChannel } from '../store.js';
import { inFolder, samePath, fileName, trimPath, partialUsable } from './paths.js';
import { downloadFolder } from './folder.js';

export const HISTORY_LIMIT = 300;

// The download list with its records filed by video id and by channel (the followed
// channel's id and the YouTube channel id of its video and of its saved channel), kept
// in step on every set, delete and clear, and on `touch` after a record's video or
// channel changed; so a view asks about its own channels and videos without walking
// every record. What a lookup answers is in the list's order. The filing holds the
// record's own id texts (no key made per record), and a video with one record files
// that record alone, not a set of one: thousands of downloads cost little beside them.
export class DownloadList extends Map {
  constructor() {
    super();
    this.byVideo = new Map();
    this.bySource = new Map();
    this.byChannelId = new Map();
    this.filed = new Map();
    this.seq = 0;
    // The place in the order of keys whose value is no record (records carry theirs).
    this.loose = new Map();
  }

  // Where a record is filed: its video id, followed channel and YouTube channel ids.
  static slotOf(rec, seq) {
    const video = typeof rec.videoId === 'string' ? rec.videoId : '';
    const source = rec.sourceId ? rec.sourceId : '';
    const v = rec.video && typeof rec.video === 'object' ? rec.video.channelId : '';
    const c = rec.channel && typeof rec.channel === 'object' ? rec.channel.channelId : '';
    return { video, source, v: v || '', c: c && c !== v ? c : '', seq };
  }

  #add(index, key, rec) {
    const set = index.get(key);
    if (set) set.add(rec);
    else index.set(key, new Set([rec]));
  }

  #remove(index, key, rec) {
    const set = index.get(key);
    if (!set) return;
    set.delete(rec);
    if (!set.size) index.delete(key);
  }

  #file(rec, seq) {
    if (!rec || typeof rec !== 'object') return false;
    const f = DownloadList.slotOf(rec, seq);
    this.filed.set(rec, f);
    if (f.video) {
      const had = this.byVideo.get(f.video);
      if (had === undefined) this.byVideo.set(f.video, rec);
      else if (had instanceof Set) had.add(rec);
      else if (had !== rec) this.byVideo.set(f.video, new Set([had, rec]));
    }
    if (f.source) this.#add(this.bySource, f.source, rec);
    if (f.v) this.#add(this.byChannelId, f.v, rec);
    if (f.c) this.#add(this.byChannelId, f.c, rec);
    return true;
  }

  #unfile(rec) {
    const f = this.filed.get(rec);
    if (!f) return;
    this.filed.delete(rec);
    if (f.video) {
      const had = this.byVideo.get(f.video);
      if (had === rec) this.byVideo.delete(f.video);
      else if (had instanceof Set) {
        had.delete(rec);
        if (had.size === 1) this.byVideo.set(f.video, had.values().next().value);
      }
    }
    if (f.source) this.#remove(this.bySource, f.source, rec);
    if (f.v) this.#remove(this.byChannelId, f.v, rec);
    if (f.c) this.#remove(this.byChannelId, f.c, rec);
  }

  set(id, rec) {
    const old = super.get(id);
    // A key set again keeps its place in the map's order, so its records do too.
    let seq = old !== undefined && this.filed.has(old) ? this.filed.get(old).seq : this.loose.get(id);
    if (old !== undefined) this.#unfile(old);
    if (this.filed.has(rec)) this.#unfile(rec);
    if (seq === undefined) seq = ++this.seq;
    super.set(id, rec);
    if (this.#file(rec, seq)) this.loose.delete(id);
    else this.loose.set(id, seq);
    return this;
  }

  delete(id) {
    const rec = super.get(id);
    if (rec !== undefined) this.#unfile(rec);
    this.loose.delete(id);
    return super.delete(id);
  }

  clear() {
    super.clear();
    this.byVideo.clear();
    this.bySource.clear();
    this.byChannelId.clear();
    this.filed.clear();
    this.loose.clear();
  }

  // Files a record again after its video id, video, channel or followed channel changed.
  touch(rec) {
    const f = this.filed.get(rec);
    if (!f) return;
    const now = DownloadList.slotOf(rec, f.seq);
    if (now.video === f.video && now.source === f.source && now.v === f.v && now.c === f.c) return;
    this.#unfile(rec);
    this.#file(rec, f.seq);
  }

  #sorted(groups) {
    const given = groups.filter((g) => g && g.size);
    if (!given.length) return [];
    const out = given.length === 1 ? [...given[0]] : [...new Set(given.flatMap((g) => [...g]))];
    if (out.length > 1) out.sort((a, b) => this.filed.get(a).seq - this.filed.get(b).seq);
    return out;
  }

  // The records of a video id.
  ofVideo(videoId) {
    const had = this.byVideo.get(videoId);
    if (had === undefined) return [];
    return had instanceof Set ? this.#sorted([had]) : [had];
  }

  #channelGroups(source) {
    return [source.id ? this.bySource.get(source.id) : null, source.channelId ? this.byChannelId.get(source.channelId) : null];
  }

  // Whether any record filed under the followed channel (as ofChannel finds them) passes
  // `test`, read in place: no copy, no sort.
  someOfChannel(source, test) {
    if (!source) return false;
    for (const set of this.#channelGroups(source)) {
      if (set) for (const rec of set) if (test(rec)) return true;
    }
    return false;
  }

  // The records that may belong to a followed channel: filed under its id or its
  // YouTube channel id (the caller decides which of them are its own).
  ofChannel(source) {
    if (!source) return [];
    return this.#sorted(this.#channelGroups(source));
  }
}

// The one download list of the page, in insertion order: native ids (numbers), "q…"
// while queued, "p…" paused ones from the store, "h…" finished ones from the history.
export const downloads = new DownloadList();

const VIDEO_ID = /^[\w-]{6,20}$/;
const INFO_FIELDS = ['videoId', 'title', 'thumbnail', 'qualityLabel', 'height', 'video', 'at', 'size', 'seconds', 'channel'];

export function isVideoId(id) {
  return typeof id === 'string' && VIDEO_ID.test(id);
}

// A stored entry is used only when it is an object with a text path (finished ones) and
// a valid video id; anything else is dropped.
function usable(entry, needPath) {
  return !!entry && typeof entry === 'object' && !Array.isArray(entry) && isVideoId(entry.videoId)
    && (!needPath || (typeof entry.path === 'string' && entry.path !== ''));
}

// The fields a record's entry keeps: those with a value.
const hasValue = (v) => v !== undefined && v !== null && v !== '';

export function downloadInfo(d) {
  const out = {};
  for (const k of INFO_FIELDS) if (hasValue(d[k])) out[k] = d[k];
  return out;
}

// Whether `info`, made by downloadInfo from `d` earlier, still holds what it would make
// now. A record's video and channel are compared by identity: they are replaced, never
// changed in place.
export function infoStill(info, d) {
  return INFO_FIELDS.every((k) => info[k] === (hasValue(d[k]) ? d[k] : undefined));
}

// Run after every save of the list (the folder's index follows it).
export const historyHooks = { saved: () => {} };

export function saveDownloadHistory() {
  const done = [...downloads.values()].filter((d) => d.status === 'done' && d.path);
  const kept = done.slice(-HISTORY_LIMIT).map((d) => ({ ...downloadInfo(d), path: d.path, sourceId: d.sourceId || null }));
  store.set(KEYS.downloadHistory, kept);
  historyHooks.saved();
}

// The `downloaded` entries to read, not to change: the store's one shared copy (every
// card, badge and check of a video reads it; none parses the whole list again).
export function downloadedCopies() {
  return store.shared(KEYS.downloaded, {});
}

export function downloadedFile(videoId) {
  const all = downloadedCopies();
  const copy = Object.prototype.hasOwnProperty.call(all, videoId) ? all[videoId] : null;
  return copy && typeof copy.path === 'string' ? copy : null;
}

export function rememberDownloaded(videoId, path, label) {
  if (!isVideoId(videoId) || typeof path !== 'string' || !path) return;
  const all = store.get(KEYS.downloaded, {});
  const next = all && typeof all === 'object' && !Array.isArray(all) ? all : {};
  next[videoId] = { videoId, path, label: label || '' };
  store.set(KEYS.downloaded, next);
}

export function forgetDownloaded(videoId) {
  const all = store.get(KEYS.downloaded, {});
  if (!all || typeof all !== 'object' || Array.isArray(all) || !(videoId in all)) return;
  delete all[videoId];
  store.set(KEYS.downloaded, all);
}

// Drops the video's `downloaded` entry when it names this file.
export function forgetDownloadedPath(videoId, path) {
  const copy = downloadedFile(videoId);
  if (copy && samePath(copy.path, path)) forgetDownloaded(videoId);
}

// The copy a video plays from: its `downloaded` entry, beaten only by a finished copy
// in the download folder with more pixels (HDR counting half a step up).
const leading = (label) => {
  const m = /^(\d+)/.exec(typeof label === 'string' ? label : '');
  return m ? Number(m[1]) : 0;
};
const score = (label) => 2 * leading(label) + (/\bHDR\b/.test(label || '') ? 1 : 0);

export function bestCopy(videoId) {
  if (videoId && typeof videoId === 'object') videoId = videoId.videoId;
  if (!isVideoId(videoId)) return null;
  const entry = downloadedFile(videoId);
  let best = entry ? { videoId, path: entry.path, qualityLabel: entry.label || '', label: entry.label || '' } : null;
  let bestScore = best ? score(best.qualityLabel) : -1;
  const folder = downloadFolder();
  for (const d of downloads.ofVideo(videoId)) {
    if (d.videoId !== videoId || d.status !== 'done' || !d.height || !d.path || d.offline) continue;
    if (!folder || !inFolder(d.path, folder)) continue;
    const sc = score(d.qualityLabel);
    if (sc > bestScore) {
      best = d;
      bestScore = sc;
    }
  }
  return best;
}

// Moved files, in every record and `downloaded` entry, applied in order (a file moved
// twice ends where the last move put it), in one pass and one store write however many.
export function repathAll(pairs) {
  const moves = (Array.isArray(pairs) ? pairs : []).filter((p) => Array.isArray(p) && trimPath(p[0]) && typeof p[1] === 'string');
  if (!moves.length) return;
  const follow = (items, pathOf, setPath) => {
    const at = new Map();
    for (const item of items) {
      const k = trimPath(pathOf(item));
      if (!k) continue;
      const list = at.get(k);
      if (list) list.push(item);
      else at.set(k, [item]);
    }
    let changed = false;
    for (const [from, to] of moves) {
      const k = trimPath(from);
      const list = at.get(k);
      if (!list) continue;
      at.delete(k);
      for (const item of list) setPath(item, to);
      changed = true;
      const dest = trimPath(to);
      if (!dest) continue;
      const there = at.get(dest);
      if (there) there.push(...list);
      else at.set(dest, list);
    }
    return changed;
  };
  follow([...downloads.values()].filter((d) => d.path), (d) => d.path, (d, to) => { d.path = to; });
  const all = store.get(KEYS.downloaded, {});
  if (!all || typeof all !== 'object' || Array.isArray(all)) return;
  const entries = Object.values(all).filter((e) => e && typeof e === 'object' && typeof e.path === 'string');
  if (follow(entries, (e) => e.path, (e, to) => { e.path = to; })) store.set(KEYS.downloaded, all);
}

export function repath(from, to) {
  repathAll([[from, to]]);
}

// The `downloaded` entries for work over many files: read once, changed in place, and
// stored once at the end with `keepDownloadedEntries`.
export function downloadedEntries() {
  const all = store.get(KEYS.downloaded, {});
  return all && typeof all === 'object' && !Array.isArray(all) ? all : {};
}

export function keepDownloadedEntries(all) {
  store.set(KEYS.downloaded, all);
}

// A record's channel: the followed one, else the one saved with it, else null.
export function recordChannel(d) {
  const picked = (s) => ({ channelId: s.channelId || '', name: s.name || '', handle: s.handle || '', avatar: s.avatar || '', url: s.url || '' });
  const src = (d.sourceId && sourceById(d.sourceId))
    || (d.video && d.video.channelId && sourceForChannel(d.video.channelId))
    || (d.channel && d.channel.channelId && sourceForChannel(d.channel.channelId));
  if (src) return picked(src);
  return d.channel && typeof d.channel === 'object' ? d.channel : null;
}

// The name a record's folder is sorted under.
export function channelFolderFor(d) {
  const c = recordChannel(d);
  return (c && c.name) || (d.video && d.video.channelName) || (d.channel && d.channel.name) || '';
}

// A record's video and channel, looked up in the loaded lists when it lacks them; a
// finished record keeps what was found.
export function downloadDetails(d) {
  let video = d.video || null;
  let source = d.sourceId ? sourceById(d.sourceId) : null;
  if (!video || !source) {
    for (const s of state.sources || []) {
      const key = s.channelId || s.id;
      for (const lists of [state.feeds, state.shorts]) {
        const list = lists && (lists[key] || lists[s.id]);
        const found = list && Array.isArray(list.videos) ? list.videos.find((v) => v && v.videoId === d.videoId) : null;
        if (found) {
          if (!video) video = found;
          if (!source) source = s;
        }
      }
      if (video && source) break;
    }
    if (!source) {
      const cid = (video && video.channelId) || (d.channel && d.channel.channelId);
      source = cid ? sourceForChannel(cid) : null;
    }
    if (d.status === 'done' && ((video && !d.video) || (source && !d.sourceId))) {
      if (video && !d.video) d.video = video;
      if (source && !d.sourceId) d.sourceId = source.id;
      downloads.touch(d);
      saveDownloadHistory();
    }
  }
  return { video, source };
}

export function watchLink(videoId) {
  return 'https://www.youtube.com/watch?v=' + encodeURIComponent(videoId);
}

export function hqThumb(videoId) {
  return 'https://i.ytimg.com/vi/' + encodeURIComponent(videoId) + '/hqdefault.jpg';
}

export function downloadVideo(d) {
  const { video } = downloadDetails(d);
  return video || { videoId: d.videoId, title: d.title || '', thumbnail: d.thumbnail || hqThumb(d.videoId), link: watchLink(d.videoId), isShort: false };
}

// Whether the download folder has the video as a video file (or, asked, as sound alone).
export function haveDownload(videoId, audio = false) {
  if (!audio && downloadedFile(videoId)) return true;
  const folder = downloadFolder();
  for (const d of downloads.ofVideo(videoId)) {
    if (d.videoId !== videoId || d.status !== 'done' || d.offline || !d.path) continue;
    const video = (Number(d.height) || 0) > 0 || /\.(mp4|webm|mkv|mov|m4v)$/i.test(d.path);
    if (video !== audio && (!folder || inFolder(d.path, folder))) return true;
  }
  return false;
}

export function sameFileRecord(path, except) {
  for (const d of downloads.values()) {
    if (d !== except && d.status === 'done' && samePath(d.path, path)) return d;
  }
  return null;
}

// At start: the finished downloads ("h" ids) and the paused ones ("p" ids), which come
// back paused and not frozen: the quit stopped the frozen ones.
function stripTitle(path) {
  return fileName(path).replace(/\.[^.]*$/, '').replace(/ \[[\w-]{11}\]$/, '');
}

// What earlier versions kept: only the copy that plays, per video.
function fromDownloaded() {
  return Object.values(downloadedCopies()).filter((e) => usable(e, true)).map((e) => {
    const label = typeof e.label === 'string' ? e.label : '';
    const m = /^(\d+)/.exec(label);
    return {
      videoId: e.videoId, path: e.path, qualityLabel: label, height: m ? Number(m[1]) : 1,
      title: stripTitle(e.path), thumbnail: hqThumb(e.videoId),
    };
  });
}

export function loadRecords() {
  const stored = store.get(KEYS.downloadHistory, null);
  const history = stored === null ? fromDownloaded() : stored;
  (Array.isArray(history) ? history : []).forEach((entry, i) => {
    if (!usable(entry, true)) return;
    downloads.set('h' + i, { ...entry, id: 'h' + i, status: 'done', part: 1, parts: 1, percent: 100 });
  });
  const paused = store.get(KEYS.pausedDownloads, []);
  (Array.isArray(paused) ? paused : []).forEach((entry, i) => {
    if (!usable(entry, false)) return;
    const d = { ...entry, id: 'p' + i, status: 'paused', frozen: false, speed: '', eta: '' };
    delete d.batch;
    // Notes of what it left that don't hold together are never handed to the clean-up.
    if (d.partial !== undefined && d.partial !== null && !partialUsable(d.partial)) delete d.partial;
    for (const k of ['rate', 'rateFor', 'secsLeft', 'lastAt', 'lastGot', 'firstAt', 'firstGot']) delete d[k];
    downloads.set(d.id, d);
  });
}
