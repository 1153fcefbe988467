// The finished downloads kept across restarts: the list in the store (`download-history`,
// the last 300), the copy that plays for each video (`downloaded`), and the paused
// downloads (`paused-downloads`), read back into the download list at start.
import { store, KEYS } from '../store.js';
import { inFolder, samePath } from './paths.js';
import { downloadFolder } from './folder.js';

export const HISTORY_LIMIT = 300;

// The one download list of the page, in insertion order: native ids (numbers), "q…"
// while queued, "p…" paused ones from the store, "h…" finished ones from the history.
export const downloads = new Map();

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

export function downloadInfo(d) {
  const out = {};
  for (const k of INFO_FIELDS) {
    if (d[k] !== undefined && d[k] !== null && d[k] !== '') out[k] = d[k];
  }
  return out;
}

export function saveDownloadHistory() {
  const done = [...downloads.values()].filter((d) => d.status === 'done' && d.path);
  const kept = done.slice(-HISTORY_LIMIT).map((d) => ({ ...downloadInfo(d), path: d.path, sourceId: d.sourceId || null }));
  store.set(KEYS.downloadHistory, kept);
}

export function downloadedFile(videoId) {
  const all = store.get(KEYS.downloaded, {});
  const copy = all && typeof all === 'object' ? all[videoId] : null;
  return copy && typeof copy.path === 'string' ? copy : null;
}

export function rememberDownloaded(videoId, path, label) {
  if (!isVideoId(videoId) || typeof path !== 'string' || !path) return;
  const all = store.get(KEYS.downloaded, {});
  const next = all && typeof all === 'object' && !Array.isArray(all) ? all : {};
  next[videoId] = { videoId, path, label: label || '' };
  store.set(KEYS.downloaded, next);
}

// Whether the download folder has the video as a video file (or, asked, as sound alone).
export function haveDownload(videoId, audio = false) {
  const folder = downloadFolder();
  for (const d of downloads.values()) {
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
export function loadRecords() {
  const history = store.get(KEYS.downloadHistory, []);
  (Array.isArray(history) ? history : []).forEach((entry, i) => {
    if (!usable(entry, true)) return;
    downloads.set('h' + i, { ...entry, id: 'h' + i, status: 'done', part: 1, parts: 1, percent: 100 });
  });
  const paused = store.get(KEYS.pausedDownloads, []);
  (Array.isArray(paused) ? paused : []).forEach((entry, i) => {
    if (!usable(entry, false)) return;
    const d = { ...entry, id: 'p' + i, status: 'paused', frozen: false, speed: '', eta: '' };
    delete d.batch;
    for (const k of ['rate', 'rateFor', 'secsLeft', 'lastAt', 'lastGot', 'firstAt', 'firstGot']) delete d[k];
    downloads.set(d.id, d);
  });
}
