// The folder sync: the list of finished downloads brought in line with what the download
// folder really holds (organized first, then scanned), the folder's index file kept in
// step with the list, and vague labels replaced by the file's own. The page drawing and
// the Settings row are reached through `syncHooks`, never an import.
import { call, state, store, KEYS } from '../store.js';
import { toast } from '../toast.js';
import { downloaderStatus, setDownloaderStatus, downloadFolder } from './folder.js';
import { samePath, fileName, inFolder } from './paths.js';
import {
  downloads, saveDownloadHistory, downloadInfo, infoStill, downloadedEntries, downloadedCopies, keepDownloadedEntries, repathAll,
  channelFolderFor, hqThumb, isVideoId, historyHooks,
} from './history.js';
import { updateDownloadsUI, relabelAll } from './queue.js';
import { isPending } from './records.js';
import { playingHooks } from './playing.js';

export const INDEX_WAIT_MS = 600;
// Labels read from files are applied this many at a time.
const FIX_BATCH = 40;
export const USUAL_HEIGHTS = [144, 240, 360, 480, 720, 1080, 1440, 2160, 4320];

export const syncHooks = {
  redrawPage: () => {},   // the Downloads page, when it is shown
  paintFolder: () => {},  // the download folder's row in Settings
};

let indexReadFor = '';
let indexTimer = null;
// Index entries of listed files that have no record yet (their download is still
// running): written back so their notes are not lost.
let heldEntries = new Map();
let folderMissing = '';
let lastDownloadSync = 0;
let running = null;
let runningFor = '';
let moving = false;
let foundSeq = 0;
let fixing = null;

export const lastSync = () => lastDownloadSync;
export const missingFolder = () => folderMissing;
export const clearMissingFolder = () => { folderMissing = ''; };

// While downloads are being moved to another folder no sync starts; the move ends with one.
export function setMoving(on) {
  moving = !!on;
}

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
export const isVague = (label) => /^(up to|best available)/i.test(typeof label === 'string' ? label : '');
export const isReal = (label) => typeof label === 'string' && /^\d+p/.test(label);
export const isOdd = (label) => isReal(label) && !USUAL_HEIGHTS.includes(Number(/^(\d+)/.exec(label)[1]));

// ---- the index file ----------------------------------------------------------------------

export function writeDownloadIndex() {
  clearTimeout(indexTimer);
  indexTimer = setTimeout(() => {
    indexTimer = null;
    writeIndexNow();
  }, INDEX_WAIT_MS);
}
historyHooks.saved = writeDownloadIndex;

// Each record's index entry with its name, kept while the record still makes the same
// (and whether its file lies in the folder): a save of thousands of records builds only
// what changed, and one that changed nothing the index holds writes nothing (every save
// of the list comes here).
const entries = new WeakMap();
function indexEntry(d, folder) {
  const had = entries.get(d);
  if (had && had.path === d.path && had.folder === folder && infoStill(had.info, d)) return had;
  const e = { path: d.path, folder, inside: inFolder(d.path, folder), name: fileName(d.path), info: downloadInfo(d) };
  entries.set(d, e);
  return e;
}

// What the index was last written from: the folder, the entries in order and the held notes.
let lastWritten = null;

async function writeIndexNow() {
  const folder = downloadFolder();
  if (!folder || !samePath(indexReadFor, folder)) return;
  const list = [];
  for (const d of downloads.values()) {
    if (d.status !== 'done' || !d.path || d.offline) continue;
    const e = indexEntry(d, folder);
    if (e.inside) list.push(e);
  }
  // The held notes are only ever replaced whole, never changed in place.
  const held = heldEntries;
  const was = lastWritten;
  if (was && was.folder === folder && was.held === held && was.list.length === list.length
    && was.list.every((e, i) => e === list[i])) return;
  const files = {};
  for (const e of list) files[e.name] = e.info;
  for (const [name, entry] of heldEntries) if (!(name in files)) files[name] = entry;
  const written = { folder, held, list };
  lastWritten = written;
  try {
    await call('write_download_index', { folder, files });
  } catch {
    if (lastWritten === written) lastWritten = null;
  }
}

// A record completed from its index entry.
export function fillFromIndex(d, entry) {
  if (!isObject(entry)) return;
  if (!d.title && typeof entry.title === 'string') d.title = entry.title;
  if ((!d.qualityLabel || isVague(d.qualityLabel)) && typeof entry.qualityLabel === 'string' && entry.qualityLabel
    && (!d.qualityLabel || isReal(entry.qualityLabel))) d.qualityLabel = entry.qualityLabel;
  if (!d.height && Number(entry.height) > 0) d.height = Number(entry.height);
  if (!d.video && isObject(entry.video)) d.video = entry.video;
  if (!d.channel && isObject(entry.channel)) d.channel = entry.channel;
  downloads.touch(d);
  if (typeof entry.thumbnail === 'string' && entry.thumbnail) d.thumbnail = entry.thumbnail;
  if (Number(entry.at) > 0) d.at = Number(entry.at);
  for (const k of ['size', 'seconds']) if (d[k] === undefined && Number(entry[k]) > 0) d[k] = Number(entry[k]);
}

// ---- the sync ----------------------------------------------------------------------------

const finished = () => [...downloads.values()].filter((d) => d.status === 'done' && d.path);
const texts = (v) => (Array.isArray(v) ? v.filter((p) => typeof p === 'string') : []);

export function syncDownloads() {
  if (running) {
    // A sync of the folder in use before a change applies nothing; the new folder's follows.
    if (!samePath(runningFor, downloadFolder())) {
      const next = () => syncDownloads();
      return running.then(next, next);
    }
    return running;
  }
  if (moving) return Promise.resolve();
  runningFor = downloadFolder();
  running = runSync().finally(() => {
    lastDownloadSync = Date.now();
    running = null;
  });
  return running;
}

async function runSync() {
  if (!downloaderStatus()) {
    const answer = await call('downloader_status', {}).catch(() => null);
    if (answer && typeof answer === 'object') setDownloaderStatus(answer);
  }
  let folder = downloadFolder();
  if (!folder) return;

  // One record per file, the earliest.
  const seen = new Set();
  for (const d of finished().sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0))) {
    if (seen.has(d.path)) downloads.delete(d.id);
    else seen.add(d.path);
  }

  if (![...downloads.values()].some(isPending)) {
    const channels = {};
    for (const d of finished()) {
      const name = channelFolderFor(d);
      if (name && isVideoId(d.videoId)) channels[d.videoId] = name;
    }
    const playing = playingHooks.path();
    const moves = await call('organize_downloads', { folder, skip: playing ? [playing] : [], channels }).catch(() => []);
    const pairs = (Array.isArray(moves) ? moves : [])
      .filter((pair) => Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'string');
    if (pairs.length) {
      repathAll(pairs);
      saveDownloadHistory();
    }
  }
  // The folder changed, or a move began, while this sync waited: what it read is old.
  const stale = () => moving || !samePath(downloadFolder(), folder);
  if (stale()) return;

  try {
    const known = finished().map((d) => d.path);
    let scan = await call('scan_downloads', { folder, known });
    if (!isObject(scan)) throw new Error(tr('Something went wrong'));
    if (!scan.folderFound && state.settings && state.settings.downloadFolder) {
      const found = await call('find_moved_folder', { folder }).catch(() => null);
      if (typeof found === 'string' && found && !samePath(found, folder)) {
        state.settings.downloadFolder = found;
        store.set(KEYS.settings, state.settings);
        syncHooks.paintFolder();
        toast(tr('Found your download folder at {0}', found));
        folder = found;
        scan = await call('scan_downloads', { folder, known });
        if (!isObject(scan)) throw new Error(tr('Something went wrong'));
      }
    }
    if (stale()) return;
    applyScan(folder, scan);
    saveDownloadHistory();
    updateDownloadsUI();
    syncHooks.redrawPage();
    fixVagueLabels();
    if (scan.folderFound) call('save_missing_thumbnails', { folder }).catch(() => {});
  } catch (err) {
    toast(tr("Couldn't read the download folder: {0}", (err && err.message) || String(err)));
  }
}

function applyScan(folder, scan) {
  folderMissing = scan.folderFound ? '' : folder;
  const offline = new Set(texts(scan.offline));
  const missing = new Set(texts(scan.missing));
  // The copies that play, read once and stored once for the whole scan.
  const playsFrom = downloadedEntries();
  const copyOf = (id) => {
    const copy = Object.prototype.hasOwnProperty.call(playsFrom, id) ? playsFrom[id] : null;
    return copy && typeof copy === 'object' && typeof copy.path === 'string' ? copy : null;
  };
  let copiesChanged = false;
  for (const d of finished()) {
    if (offline.has(d.path)) d.offline = true;
    else delete d.offline;
  }
  for (const d of finished()) {
    if (!missing.has(d.path)) continue;
    downloads.delete(d.id);
    const copy = copyOf(d.videoId);
    if (copy && copy.path === d.path) {
      delete playsFrom[d.videoId];
      copiesChanged = true;
    }
  }
  const index = isObject(scan.index) ? scan.index : {};
  const held = new Map();
  const pendingIds = new Set([...downloads.values()].filter(isPending).map((d) => d.videoId));
  // Looked up by path, and offline ones by file name, once for the whole scan.
  const byPath = new Map();
  const offlineByName = new Map();
  for (const r of finished()) {
    if (!byPath.has(r.path)) byPath.set(r.path, r);
    if (r.offline && !offlineByName.has(fileName(r.path))) offlineByName.set(fileName(r.path), r);
  }
  for (const f of Array.isArray(scan.files) ? scan.files : []) {
    if (!isObject(f) || typeof f.path !== 'string' || !isVideoId(f.videoId)) continue;
    const name = fileName(f.path);
    const entry = Object.prototype.hasOwnProperty.call(index, name) ? index[name] : null;
    let d = byPath.get(f.path) || null;
    if (!d) {
      // The same volume back under another mount point.
      d = offlineByName.get(name) || null;
      if (d && d.offline) {
        offlineByName.delete(name);
        byPath.delete(d.path);
        d.path = f.path;
        delete d.offline;
        byPath.set(d.path, d);
      } else {
        d = null;
      }
    }
    if (d) {
      if (!d.at) d.at = Number(f.modified) || 0;
      fillFromIndex(d, entry);
    } else if (pendingIds.has(f.videoId)) {
      if (isObject(entry)) held.set(name, entry);
      continue;
    } else {
      foundSeq += 1;
      // The index knows the real title; the file name is only a tidied copy of it.
      d = {
        id: 'f' + foundSeq, status: 'done', part: 1, parts: 1, percent: 100, videoId: f.videoId, path: f.path,
        thumbnail: hqThumb(f.videoId), at: Number(f.modified) || 0,
      };
      fillFromIndex(d, entry);
      if (!d.title) d.title = typeof f.title === 'string' ? f.title : '';
      if (!d.qualityLabel || (isVague(d.qualityLabel) && isReal(f.label))) d.qualityLabel = typeof f.label === 'string' ? f.label : '';
      if (!d.height) d.height = Number(f.height) || 0;
      downloads.set(d.id, d);
      byPath.set(d.path, d);
    }
    const copy = copyOf(f.videoId);
    if (Number(f.height) > 0 && f.path && (!copy || missing.has(copy.path) || offline.has(copy.path))) {
      playsFrom[f.videoId] = { videoId: f.videoId, path: f.path, label: d.qualityLabel || f.label || '' };
      copiesChanged = true;
    }
  }
  if (copiesChanged) keepDownloadedEntries(playsFrom);
  if (scan.folderFound) {
    indexReadFor = folder;
    heldEntries = held;
  }
}

// ---- labels --------------------------------------------------------------------------------

export function fixVagueLabels() {
  if (fixing) return fixing;
  fixing = runFix().finally(() => {
    fixing = null;
  });
  return fixing;
}

async function runFix() {
  const odd = !store.get(KEYS.shortSideLabels, false);
  const wanted = (label) => isVague(label) || (odd && isOdd(label));
  const paths = new Set();
  const add = (p) => {
    if (typeof p === 'string' && p) paths.add(p);
  };
  for (const d of finished()) if (!d.offline && Number(d.height) > 0 && wanted(d.qualityLabel)) add(d.path);
  for (const e of Object.values(downloadedCopies())) if (isObject(e) && wanted(e.label)) add(e.path);
  if (!paths.size) return;
  let changed = false;
  let unread = 0;
  let read = new Map();
  // The labels read so far, applied together: one pass over the list and one store write.
  const apply = () => {
    if (!read.size) return;
    if (relabelAll(read)) changed = true;
    read = new Map();
  };
  for (const path of paths) {
    const label = await call('media_label', { path }).catch(() => null);
    if (!isReal(label)) unread += 1;
    else read.set(path, label);
    if (read.size >= FIX_BATCH) apply();
  }
  apply();
  if (odd && unread === 0) store.set(KEYS.shortSideLabels, true);
  if (changed) {
    saveDownloadHistory();
    updateDownloadsUI();
    syncHooks.redrawPage();
  }
}

// For tests: a fresh page.
export function resetSync() {
  runningFor = '';
  indexReadFor = '';
  lastWritten = null;
  clearTimeout(indexTimer);
  indexTimer = null;
  heldEntries = new Map();
  folderMissing = '';
  lastDownloadSync = 0;
  running = null;
  moving = false;
  foundSeq = 0;
  fixing = null;
}

export function flushIndexWrite() {
  if (!indexTimer) return Promise.resolve();
  clearTimeout(indexTimer);
  indexTimer = null;
  return writeIndexNow();
}
