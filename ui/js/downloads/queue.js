// The download list's life: single downloads started at once, queued ones two at a
// time, the native events turned into a steady percent, pause, resume and cancel, the
// paused ones kept across restarts, batches and their one report, and each outcome.
// The drawing is reached through hooks (`onRedraw`, `onFinished`), never an import.
import { call, state, store, KEYS, PIP, sourceById, sourceForChannel } from '../store.js';
import { toast } from '../toast.js';
import { qualityText } from '../format.js';
import { player } from '../ports/player.js';
import { trackProgress, clearSamples } from './progress.js';
import { isPending, overallPercent, isVideoFile } from './records.js';
import { downloadFolder } from './folder.js';
import { playingHooks } from './playing.js';
import { samePath, inFolder, trimPath, partialUsable } from './paths.js';
import {
  downloads, saveDownloadHistory, rememberDownloaded, downloadedFile, sameFileRecord, isVideoId,
} from './history.js';

export { downloads };
export const PARALLEL = 2;
// Outcomes that came before start_download answered their id, kept until it does.
const EARLY_LIMIT = 8;
const early = new Map();
let queueSeq = 0;
let pumping = false;

const hooks = { redraw: [], finished: [] };
export function onRedraw(fn) {
  if (typeof fn === 'function') hooks.redraw.push(fn);
}
// fn(record): a video download finished (the player switches to its file).
export function onFinished(fn) {
  if (typeof fn === 'function') hooks.finished.push(fn);
}

function relay(event, payload) {
  return call('relay', { to: PIP ? 'main' : 'pip', event, payload }).catch(() => false);
}

export function pendingList() {
  return [...downloads.values()].filter(isPending);
}

// ---- drawing, at most once a frame -------------------------------------------------------

let frame = 0;
const nextFrame = (fn) => (typeof globalThis.requestAnimationFrame === 'function' ? globalThis.requestAnimationFrame(fn) : setTimeout(fn, 16));

// The pop-out's copy of the list goes on one timer, never an animation frame (frames stop
// while the main window is minimized, timers do not): at once when nothing went in the
// last PIP_RELAY_MS, else within that time. While no pop-out answered, only once every
// few seconds (one that opens asks for the list, and gets it at once).
export const PIP_RELAY_MS = 250;
export const PIP_IDLE_MS = 2000;
let pipAway = false;
let pipTold = 0;
let pipTimer = 0;
function relayPending() {
  if (pipTimer) return;
  const since = Date.now() - pipTold;
  if (pipAway && since < PIP_IDLE_MS) return;
  pipTimer = setTimeout(() => {
    pipTimer = 0;
    pipTold = Date.now();
    relay('pip-downloads', pendingList()).then((ok) => { pipAway = ok === false; });
  }, Math.max(0, PIP_RELAY_MS - since));
}

// The pop-out asked for the list: it goes at once.
export function pipWantsDownloads() {
  pipAway = false;
  if (pipTimer) {
    clearTimeout(pipTimer);
    pipTimer = 0;
  }
  pipTold = 0;
  relayPending();
}

// Progress alone is drawn at most four times a second: each drawing repaints the
// window, and progress events come many times a second for each download. It is drawn
// from a timer, not an animation frame: a frame asks for a rendering pass of its own
// each time, even in a view where nothing that shows progress changes.
export const PROGRESS_EVERY_MS = 250;
let progressTimer = 0;
let lastDraw = 0;
export function progressChanged() {
  if (frame || progressTimer) return;
  progressTimer = setTimeout(() => {
    progressTimer = 0;
    if (!PIP) relayPending();
    if (!frame) redraw();
  }, Math.max(0, PROGRESS_EVERY_MS - (Date.now() - lastDraw)));
}

export function updateDownloadsUI() {
  if (!PIP) relayPending();
  if (frame) return;
  frame = nextFrame(() => {
    frame = 0;
    redraw();
  });
}

function redraw() {
  lastDraw = Date.now();
  const n = pendingList().length;
  const nav = globalThis.document && globalThis.document.querySelector('#nav-downloads span');
  const text = n ? tr('Downloads ({0})', n) : tr('Downloads');
  if (nav && nav.textContent !== text) nav.textContent = text;
  for (const fn of hooks.redraw) {
    try {
      fn();
    } catch (err) {
      console.error('Quillmoor: downloads redraw', err);
    }
  }
}

// ---- paused downloads kept -------------------------------------------------------------

export function savePaused() {
  const paused = [...downloads.values()].filter((d) => d.status === 'paused').map((d) => {
    const copy = { ...d };
    delete copy.batch;
    return copy;
  });
  store.set(KEYS.pausedDownloads, paused);
}

// ---- starting --------------------------------------------------------------------------

function channelName(video, source, rec) {
  const followed = source || (video && video.channelId ? sourceForChannel(video.channelId) : null);
  if (followed && followed.name) return followed.name;
  if (video && video.channelName) return video.channelName;
  if (rec && rec.channel && rec.channel.name) return rec.channel.name;
  return null;
}

export function downloadCodecs() {
  const s = state.settings || {};
  return { videoCodec: s.videoCodec || 'h264', audioCodec: s.audioCodec || 'aac', hdr: !!s.downloadHdr };
}

export function startArgs(video, height, source, rec) {
  return {
    videoId: video.videoId, height, folder: downloadFolder(), channel: channelName(video, source, rec),
    short: !!video.isShort, ...downloadCodecs(),
  };
}

function leadingHeight(d) {
  const m = /^(\d+)/.exec(d.qualityLabel || '');
  return m ? Number(m[1]) : Number(d.height) || 0;
}

const saysHdr = (label) => /\bHDR\b/.test(label || '');

// A finished copy of the same height (and HDR when asked) kept in the download folder.
export function sameCopy(videoId, height, label) {
  const folder = downloadFolder();
  for (const d of downloads.ofVideo(videoId)) {
    if (d.status !== 'done' || d.videoId !== videoId || !d.height || !d.path || d.offline) continue;
    if (folder && !inFolder(d.path, folder)) continue;
    if (leadingHeight(d) !== height) continue;
    if (saysHdr(label) && !saysHdr(d.qualityLabel)) continue;
    return d;
  }
  return null;
}

function recordOf(video, height, qualityLabel, source, extra) {
  const src = source || (video.channelId ? sourceForChannel(video.channelId) : null);
  const rec = {
    videoId: video.videoId, title: video.title || '', thumbnail: video.thumbnail || '', qualityLabel, height,
    video, sourceId: src ? src.id : null, part: 1, parts: height > 0 ? 2 : 1, percent: 0, speed: '', eta: '',
    ...extra,
  };
  if (!src && video.channelId) rec.channel = { channelId: video.channelId, name: video.channelName || '', avatar: '' };
  return rec;
}

function enter(id, rec) {
  rec.id = id;
  downloads.set(id, rec);
  const outcome = early.get(id);
  if (outcome) {
    early.delete(id);
    onDownloadFinished(outcome);
  }
}

// One download now, from the Download pop-up or Quick download.
export async function startDownload(video, height, qualityLabel, source, extra = {}) {
  if (!video || !isVideoId(video.videoId)) return null;
  if (PIP) {
    const ok = await call('relay', {
      to: 'main', event: 'pip-download',
      payload: { video, height, qualityLabel, sourceId: source ? source.id : null, extra },
    }).then(() => true, (err) => {
      toast(err.message);
      return false;
    });
    if (ok) toast(tr('Downloading {0}…', qualityText(qualityLabel)));
    return null;
  }
  const src = source === undefined ? (player.playing() && sourceForChannel(player.playing().channelId)) || null : source;
  if (height > 0 && !extra.quick && !extra.batch) {
    const have = sameCopy(video.videoId, height, qualityLabel);
    if (have) {
      toast(tr('You already have “{0}” ({1}).', video.title || '', qualityText(have.qualityLabel)));
      return null;
    }
  }
  const args = startArgs(video, height, src);
  let id;
  try {
    id = await call('start_download', args);
  } catch (err) {
    toast(tr("Couldn't start the download: {0}", tr(err.message)));
    return null;
  }
  const rec = recordOf(video, height, qualityLabel, src, extra);
  rec.args = args;
  rec.status = 'downloading';
  enter(id, rec);
  toast(tr('Downloading {0}…', qualityText(qualityLabel)));
  updateDownloadsUI();
  return rec;
}

// Puts a download in the queue (whole lists, auto-downloads); pumpQueue starts it.
export function queueDownload(video, height, qualityLabel, source, extra = {}) {
  const rec = recordOf(video, height, qualityLabel, source, extra);
  rec.status = 'queued';
  queueSeq += 1;
  rec.id = 'q' + queueSeq;
  downloads.set(rec.id, rec);
  return rec;
}

const busy = () => [...downloads.values()].filter((d) => d.status === 'downloading' || d.status === 'starting').length;

export async function pumpQueue() {
  if (pumping || PIP) return;
  pumping = true;
  try {
    for (;;) {
      const next = [...downloads.values()].find((d) => d.status === 'queued');
      if (!next || busy() >= PARALLEL) break;
      next.status = 'starting';
      updateDownloadsUI();
      const args = next.args || startArgs(next.video || { videoId: next.videoId, title: next.title }, next.height, next.sourceId ? sourceById(next.sourceId) : null, next);
      try {
        const id = await call('start_download', args);
        downloads.delete(next.id);
        next.args = args;
        next.status = 'downloading';
        delete next.stagePercent;
        delete next.partial;
        // Cancelled while it started: it is gone from the list, so the download ends too.
        enter(id, next);
      } catch (err) {
        next.status = 'failed';
        next.error = tr(err.message);
        batchSettled(next);
      }
      updateDownloadsUI();
    }
  } finally {
    pumping = false;
  }
}

// ---- batches ---------------------------------------------------------------------------

export function batchReport(b) {
  if (!b || b.reported || !(b.total > 0) || b.done + b.failed < b.total) return;
  b.reported = true;
  if (b.failed > 0) toast(tr('Downloaded {0} of {1} from “{2}”. {3} failed; see Downloads.', b.done, b.total, b.name, b.failed));
  else if (b.total === 1) toast(tr('Downloaded the video from “{0}”', b.name));
  else toast(tr('Downloaded all {0} videos from “{1}”', b.total, b.name));
}

export function batchSettled(d) {
  const b = d.batch;
  if (!b) return;
  if (d.status === 'done') b.done += 1;
  else if (d.error === 'Cancelled') b.total -= 1;
  else b.failed += 1;
  batchReport(b);
}

// ---- the events ------------------------------------------------------------------------

export function onDownloadProgress(p) {
  if (PIP || !p) return;
  const d = downloads.get(p.id);
  if (!d || d.status !== 'downloading') return;
  trackProgress(d, p);
  for (const k of ['part', 'parts', 'percent', 'speed', 'eta', 'done', 'total']) if (k in p) d[k] = p[k];
  progressChanged();
}

export function onDownloadStage(p) {
  if (PIP || !p) return;
  const d = downloads.get(p.id);
  if (!d || d.status !== 'downloading') return;
  d.stagePercent = p.percent;
  progressChanged();
}

function labelSaysReal(label) {
  return typeof label === 'string' && /^\d+p/.test(label);
}

// A corrected label, in every record, the `downloaded` entry, the player and the pop-out.
export function relabel(path, label) {
  relabelAll(new Map([[path, label]]));
}

// Corrected labels (a map of path to label) in every record and `downloaded` entry, in
// one pass and one store write; answers whether any label changed.
export function relabelAll(labels) {
  const want = new Map();
  for (const [path, label] of labels) {
    const k = trimPath(path);
    if (k) want.set(k, label);
  }
  if (!want.size) return false;
  let changed = false;
  for (const d of downloads.values()) {
    if (d.status !== 'done' || !d.path) continue;
    const label = want.get(trimPath(d.path));
    if (label === undefined) continue;
    if (d.qualityLabel !== label) changed = true;
    d.qualityLabel = label;
    // The height asked for ("Up to 1080p") gives way to the height of the file made.
    const made = /^(\d+)p/.exec(label || '');
    if (made && Number(d.height) > 0 && Number(d.height) !== Number(made[1])) {
      d.height = Number(made[1]);
      changed = true;
    }
  }
  const all = store.get(KEYS.downloaded, {});
  if (all && typeof all === 'object' && !Array.isArray(all)) {
    let touched = false;
    for (const entry of Object.values(all)) {
      if (!entry || typeof entry !== 'object' || !isVideoId(entry.videoId) || typeof entry.path !== 'string') continue;
      const label = want.get(trimPath(entry.path));
      if (label === undefined) continue;
      if (entry.label !== label) changed = true;
      all[entry.videoId] = { videoId: entry.videoId, path: entry.path, label: label || '' };
      touched = true;
    }
    if (touched) store.set(KEYS.downloaded, all);
  }
  const playing = playingHooks.path();
  for (const [path, label] of want) {
    if (samePath(playing, path)) playingHooks.relabel(path, label);
    if (!PIP) relay('pip-relabel', { path, label });
  }
  return changed;
}

export function onDownloadFinished(p) {
  if (PIP || !p) return;
  const d = downloads.get(p.id);
  if (!d) {
    // Its start may not have answered yet: keep a few outcomes for that moment.
    if (typeof p.id === 'number') {
      early.set(p.id, p);
      while (early.size > EARLY_LIMIT) early.delete(early.keys().next().value);
    }
    return;
  }
  if (p.error === 'Paused') {
    d.status = 'paused';
    d.frozen = false;
    d.partial = p.partial || null;
    d.speed = '';
    d.eta = '';
    savePaused();
    updateDownloadsUI();
    pumpQueue();
    return;
  }
  const wasPaused = d.status === 'paused';
  d.status = p.error ? 'failed' : 'done';
  d.path = typeof p.path === 'string' ? p.path : null;
  d.error = p.error || null;
  d.frozen = false;
  if (wasPaused) savePaused();

  if (d.status === 'done') {
    const other = sameFileRecord(d.path, d);
    if (other) {
      downloads.delete(d.id);
      if (isVideoFile(other) && !downloadedFile(d.videoId)) rememberDownloaded(d.videoId, other.path, other.qualityLabel);
      if (!d.batch) {
        toast(other.qualityLabel
          ? tr('You already have “{0}” ({1}).', d.title, qualityText(other.qualityLabel))
          : tr('You already have “{0}”.', d.title));
      }
      d.status = 'done';
      batchSettled(d);
      saveDownloadHistory();
      updateDownloadsUI();
      pumpQueue();
      return;
    }
    const video = isVideoFile(d);
    if (video) {
      rememberDownloaded(d.videoId, d.path, d.qualityLabel);
      for (const fn of hooks.finished) {
        try {
          fn(d);
        } catch (err) {
          console.error('Quillmoor: download finished', err);
        }
      }
      relay('pip-download-done', { videoId: d.videoId, path: d.path, label: d.qualityLabel });
    }
    d.at = Date.now();
    saveDownloadHistory();
    if (!d.batch && !(d.quick && video)) toast(tr('Downloaded “{0}” ({1})', d.title, qualityText(d.qualityLabel)));
    if (video && (d.batch || d.quick)) {
      const path = d.path;
      call('media_label', { path }).then((label) => {
        if (labelSaysReal(label)) {
          relabel(path, label);
          saveDownloadHistory();
          updateDownloadsUI();
        }
      }, () => {}).then(() => {
        if (d.quick) toast(tr('Downloaded “{0}” ({1})', d.title, qualityText(d.qualityLabel)));
      });
    }
  } else if (d.error !== 'Cancelled' && !d.batch) {
    toast(tr('Download failed: {0}', d.error));
  }
  batchSettled(d);
  updateDownloadsUI();
  pumpQueue();
}

// ---- the buttons -----------------------------------------------------------------------

export async function pauseDownload(d) {
  if (!d || d.status !== 'downloading') return;
  try {
    const answer = await call('pause_download', { id: d.id });
    if (answer === 'frozen' && d.status === 'downloading') {
      d.status = 'paused';
      d.frozen = true;
      d.speed = '';
      d.eta = '';
      savePaused();
      updateDownloadsUI();
    }
  } catch (err) {
    toast(err.message);
  }
}

export async function resumeDownload(d) {
  if (!d || d.status !== 'paused') return;
  clearSamples(d);
  if (d.frozen) {
    d.frozen = false;
    const ok = await call('unfreeze_download', { id: d.id }).catch(() => false);
    if (d.status === 'paused') {
      d.status = ok === true ? 'downloading' : 'queued';
      savePaused();
      updateDownloadsUI();
      if (d.status === 'queued') pumpQueue();
    }
    return;
  }
  d.status = 'queued';
  savePaused();
  updateDownloadsUI();
  pumpQueue();
}

export async function cancelPaused(d) {
  if (!d || d.status !== 'paused') return;
  if (d.frozen) {
    await call('cancel_download', { id: d.id }).catch((err) => toast(err.message));
    return;
  }
  // Only what it left in the download folder in use is cleaned; a record whose notes
  // name another place (another computer's, or a folder elsewhere) just leaves the list.
  if (!partialUsable(d.partial, downloadFolder())) {
    downloads.delete(d.id);
    savePaused();
    batchSettled({ ...d, status: 'failed', error: 'Cancelled' });
    updateDownloadsUI();
    return;
  }
  await call('clean_partial', { partial: d.partial }).catch(() => {});
  d.status = 'failed';
  d.error = 'Cancelled';
  delete d.partial;
  savePaused();
  batchSettled(d);
  updateDownloadsUI();
}

export function cancelQueued(d) {
  if (!d || d.status !== 'queued') return;
  downloads.delete(d.id);
  if (d.batch) {
    d.batch.total -= 1;
    batchReport(d.batch);
  }
  updateDownloadsUI();
}

export async function cancelRunning(d) {
  if (!d || d.status !== 'downloading') return;
  await call('cancel_download', { id: d.id }).catch((err) => toast(err.message));
}

// ---- the run now going -----------------------------------------------------------------

let run = null;

export function downloadRun() {
  const pending = pendingList();
  if (!pending.length) {
    run = null;
    return null;
  }
  if (!run) run = new Set();
  for (const d of pending) run.add(d);
  const recs = [...run].filter((d) => downloads.get(d.id) === d);
  if (!recs.length) return null;
  let sum = 0;
  let ended = 0;
  for (const d of recs) {
    if (!isPending(d)) {
      ended += 1;
      sum += 100;
    } else if (d.status === 'downloading') {
      sum += overallPercent(d);
    }
  }
  return { count: recs.length, done: ended, percent: sum / recs.length };
}

export function runText(r) {
  return r ? tr('{0} of {1} done · {2}%', r.done, r.count, Math.floor(r.percent)) : '';
}

// The latest download of a video: the one its card and the player's button show.
export function latestFor(videoId, list = [...downloads.values()]) {
  let found = null;
  for (const d of list) if (d && d.videoId === videoId) found = d;
  return found;
}

// For tests: a fresh page.
export function resetQueue() {
  downloads.clear();
  early.clear();
  queueSeq = 0;
  pumping = false;
  run = null;
  pipAway = false;
  pipTold = 0;
  clearTimeout(pipTimer);
  pipTimer = 0;
  clearTimeout(progressTimer);
  progressTimer = 0;
  frame = 0;
  lastDraw = 0;
}
