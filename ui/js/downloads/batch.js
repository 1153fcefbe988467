// Downloading a whole list: one of the user's playlists or any list of a channel's page,
// at one picked height (each video at the best it has up to it), skipping what is kept
// or on its way, with the room each quality would take against the drive's free space.
import { el, $ } from '../dom.js';
import { call, sourceForChannel } from '../store.js';
import { toast } from '../toast.js';
import { listName } from '../format.js';
import { svgIcon } from '../icons.js';
import { openModal } from '../dialogs.js';
import { loadPage, nextPage, pagesFor, setLoadingMore, followToken, morePause } from '../lists.js';
import { formatBytes, durationSeconds } from './progress.js';
import { downloaderStatus, setDownloaderStatus, downloadFolder } from './folder.js';
import { downloads, queueDownload, pumpQueue, updateDownloadsUI, downloadCodecs } from './queue.js';
import { isPending } from './records.js';
import { haveDownload } from './history.js';
import { showSetup, showFolder, formatChooser, formatsCache, formatsKeyOf, qualitiesFor, onSetupChange } from './modal.js';

export const BATCH_ROWS = [
  ['4320p', '8K', 4320, 'Up to 8K'],
  ['2160p', '4K', 2160, 'Up to 4K'],
  ['1440p', '', 1440, 'Up to 1440p'],
  ['1080p', '', 1080, 'Up to 1080p'],
  ['720p', '', 720, 'Up to 720p'],
  ['480p', '', 480, 'Up to 480p'],
];
export const SAMPLE = 6;
export const AUDIO_RATE = 24000;
export const UNKNOWN_LENGTH = 600;
export const TYPICAL_RATE = {
  h264: { 2160: 1770000, 1440: 890000, 1080: 340000, 720: 190000, 480: 110000 },
  vp9: { 2160: 1770000, 1440: 890000, 1080: 290000, 720: 170000, 480: 90000 },
  av1: { 2160: 1390000, 1440: 710000, 1080: 240000, 720: 140000, 480: 80000 },
};

// The channel page above: redrawn when shown, once it holds every page.
export const batchHooks = {
  redrawChannel: () => {},   // (source)
};

let batchList = null;
let batchSizing = null;

const dialog = () => $('#batch-modal');
const isOpen = (list) => {
  const d = dialog();
  return !!d && d.open && batchList === list;
};

function close() {
  const d = dialog();
  if (d && d.open) {
    if (typeof d.close === 'function') d.close();
    else d.removeAttribute('open');
  }
}

function ensureMarkup() {
  const d = dialog();
  if (!d || d.querySelector('#batch-body')) return d;
  d.append(
    el('div', { class: 'dl-head' },
      el('div', { class: 'dl-heading' }, el('h3', { id: 'batch-heading' }, tr('Download playlist')), el('div', { id: 'batch-title' })),
      el('button', { type: 'button', class: 'icon-btn', 'data-close': '', title: tr('Close'), 'aria-label': tr('Close'), onclick: close }, '×')),
    el('div', { id: 'batch-body' }),
    el('div', { id: 'batch-foot', class: 'dl-foot', hidden: true }));
  d.addEventListener('click', (e) => { if (e.target === d) close(); });
  return d;
}

const pendingFor = (videoId) => [...downloads.values()].some((d) => d.videoId === videoId && isPending(d));

export function batchTodo(list, height) {
  return (list.videos || []).map((e) => e && e.video).filter((v) => v && v.videoId)
    .filter((v) => !pendingFor(v.videoId) && !haveDownload(v.videoId, height === 0));
}

export function openBatchModal(list) {
  const d = ensureMarkup();
  if (!d || !list) return;
  batchList = list;
  batchSizing = null;
  $('#batch-heading').textContent = list.heading || tr('Download playlist');
  $('#batch-title').textContent = list.heading ? list.name || '' : listName(list);
  $('#batch-body').replaceChildren();
  $('#batch-foot').hidden = true;
  if (!d.open) openModal(d);
  renderBatchModal();
}

async function askStatus() {
  let s = downloaderStatus();
  if (!s) {
    s = await call('downloader_status', {}).catch(() => null);
    if (s && typeof s === 'object') setDownloaderStatus(s);
  }
  return s || { ready: false };
}

const spinner = (text) => el('div', { class: 'dl-wait' }, el('span', { class: 'spinner' }), el('span', {}, text));

export async function renderBatchModal() {
  const list = batchList;
  if (!isOpen(list)) return;
  const body = $('#batch-body');
  const foot = $('#batch-foot');
  const status = await askStatus();
  if (!isOpen(list)) return;
  if (!status.ready) {
    showSetup(body, foot);
    return;
  }
  showFolder(foot);
  if (list.loading) {
    body.replaceChildren(spinner(list.found ? tr('Finding every video… {0} so far', list.found) : tr('Finding every video…')));
    return;
  }
  const count = (list.videos || []).length;
  if (!count) {
    body.replaceChildren(...(list.error
      ? [el('p', { class: 'error' }, tr("Couldn't load the videos: {0}", list.error)), list.resume ? retryButton(list) : null]
      : [el('p', {}, tr('There are no videos here to download.'))]).filter(Boolean));
    return;
  }
  const todo = batchTodo(list, 1080).length;
  const skipped = count - todo;
  let text;
  if (!todo) {
    text = tr('Every video here is already downloaded (or downloading). You can still get them as audio.');
  } else {
    text = todo === 1 ? tr('1 video, at the best quality it has up to the one you pick.') : tr('{0} videos, each at the best quality it has up to the one you pick.', todo);
    if (skipped) text += ' ' + (skipped === 1 ? tr('1 already downloaded is skipped.') : tr('{0} already downloaded are skipped.', skipped));
  }
  const row = (text, tag, height, label) => el('button', {
    type: 'button', class: 'q-row' + (height === 0 ? ' audio' : ''), dataset: { height: String(height) },
    onclick: () => {
      close();
      downloadList(list, height, label);
    },
  }, el('span', { class: 'q-res' }, text), el('span', { class: 'q-tag' }, tag), el('span', { class: 'q-size', dataset: { height: String(height) } }), svgIcon('download'));
  body.replaceChildren(el('div', { class: 'dl-cols' },
    el('div', {},
      el('p', { class: 'batch-count' }, text),
      list.error ? el('p', { class: 'error' }, tr("Couldn't load all of them ({0}); these are the ones found.", list.error)) : null,
      list.error && list.resume ? retryButton(list) : null,
      formatChooser(() => renderBatchModal())),
    el('div', { class: 'dl-lists' },
      el('div', { class: 'q-list' }, ...BATCH_ROWS.map(([t, tag, h, l]) => row(t, tag, h, l))),
      el('div', { class: 'q-list' }, row(tr('Audio only'), 'MP3', 0, 'Audio only')),
      el('p', { id: 'batch-size-note', class: 'dl-note' }))));
  estimateBatch(list);
  renderBatchSizes();
}

export function downloadList(list, height, label) {
  const todo = batchTodo(list, height);
  const name = list.heading ? list.name || '' : listName(list);
  if (!todo.length) {
    toast(tr('Everything in “{0}” is already downloaded.', name));
    return [];
  }
  const batch = { name, total: todo.length, done: 0, failed: 0, reported: false };
  const recs = todo.map((v) => queueDownload(v, height, label, v.channelId ? sourceForChannel(v.channelId) : null, { batch }));
  toast(todo.length === 1 ? tr('Downloading 1 video from “{0}”', name) : tr('Downloading {0} videos from “{1}”', todo.length, name));
  updateDownloadsUI();
  pumpQueue();
  return recs;
}

const keepVideo = (key) => (v) => {
  if (!v) return false;
  if (v.isShort && !(key === 'shorts' || key.startsWith('shorts:') || key.startsWith('search:'))) return false;
  if (v.live === 'now' || v.live === 'upcoming') return false;
  if (v.membersOnly && !(key === 'members' || key.startsWith('list:') || key.startsWith('search:'))) return false;
  return true;
};

// Every page of a channel's list, gathered while the pop-up stays open for it.
export async function downloadChannelList(source, key, name) {
  const list = { heading: tr('Download all'), name, videos: [], loading: true, found: 0 };
  openBatchModal(list);
  return gatherPages(list, source, key);
}

// A walk that stopped on a failure is taken up again where it stopped, with its pauses
// from the start (the pop-up's Retry).
export function resumeChannelList(list) {
  if (!isOpen(list) || list.loading || !list.resume) return Promise.resolve(list);
  const { source, key } = list.resume;
  list.resume = null;
  delete list.error;
  list.loading = true;
  list.found = (list.videos || []).length;
  renderBatchModal();
  return gatherPages(list, source, key);
}

async function gatherPages(list, source, key) {
  const map = pagesFor(key);
  const id = source.channelId;
  setLoadingMore(true);
  try {
    if (!map[id] || map[id].error) await loadPage(source, key, false);
    const page = map[id] || { videos: [] };
    if (page.error) list.error = page.error;
    const seen = new Set((page.videos || []).map((v) => v && v.videoId));
    while (page.continuation && isOpen(list)) {
      list.found = (page.videos || []).length;
      renderBatchModal();
      const asked = page.continuation;
      // A page that fails is asked for again after the same pauses as a list's end does.
      let next = null;
      for (let tries = 0; ; tries++) {
        try {
          next = await nextPage(source, key, asked);
          break;
        } catch (err) {
          list.error = (err && err.message) || String(err);
          if (!isOpen(list) || !(await morePause(tries)) || !isOpen(list)) break;
        }
      }
      if (!next) break;
      delete list.error;
      const fresh = (Array.isArray(next.videos) ? next.videos : []).filter((v) => v && !seen.has(v.videoId));
      for (const v of fresh) seen.add(v.videoId);
      page.videos = (page.videos || []).concat(fresh);
      // A token seen before ends the walk: asking again would bring the same page.
      page.continuation = followToken(page, asked, next.continuation || null);
    }
  } finally {
    setLoadingMore(false);
  }
  batchHooks.redrawChannel(source);
  if (!isOpen(list)) return list;
  const page = map[id] || { videos: [] };
  list.videos = (page.videos || []).filter(keepVideo(key)).map((video) => ({ video }));
  list.loading = false;
  list.resume = list.error ? { source, key } : null;
  renderBatchModal();
  return list;
}

// The pop-up's Retry after a walk gave up.
function retryButton(list) {
  const button = el('button', { class: 'ghost retry-more', type: 'button', onclick: () => {
    button.disabled = true;
    resumeChannelList(list);
  } }, tr('Retry'));
  return button;
}

// ---- the room it takes -----------------------------------------------------------------------

export function estimateBatch(list) {
  if (batchSizing && batchSizing.list === list) return batchSizing;
  const est = { list, looked: new Map(), done: false, free: null };
  batchSizing = est;
  const folder = downloadFolder();
  if (folder) {
    call('disk_free', { path: folder }).then((free) => {
      if (batchSizing === est && Number.isFinite(Number(free)) && free !== null) {
        est.free = Number(free);
        renderBatchSizes();
      }
    }, () => {});
  }
  const todo = batchTodo(list, 1080);
  const timed = todo.filter((v) => durationSeconds(v.duration) > 0);
  const pool = timed.length >= SAMPLE ? timed : todo;
  const n = Math.min(SAMPLE, pool.length);
  const picks = [];
  for (let i = 0; i < n; i++) picks.push(pool[Math.floor(((i + 0.5) * pool.length) / n)]);
  est.picks = picks;
  let next = 0;
  const worker = async () => {
    while (next < picks.length && batchSizing === est && isOpen(list)) {
      const v = picks[next++];
      const key = formatsKeyOf(v.videoId);
      let f = formatsCache.get(key) || null;
      if (!f) {
        f = await call('get_formats', { videoId: v.videoId, ...downloadCodecs() }).catch(() => null);
        if (f) formatsCache.set(key, f);
      }
      est.looked.set(v.videoId, f);
    }
  };
  Promise.all([worker(), worker()]).then(() => {
    if (batchSizing !== est) return;
    est.done = true;
    renderBatchSizes();
  });
  return est;
}

function sizeAt(formats, height) {
  const sized = qualitiesFor(formats).filter((q) => Number(q.size) > 0).sort((a, b) => Number(a.height) - Number(b.height));
  if (!sized.length) return 0;
  const under = sized.filter((q) => Number(q.height) <= height);
  return Number((under.length ? under[under.length - 1] : sized[0]).size);
}

export function batchEstimate(est, height) {
  const todo = batchTodo(est.list, height);
  if (!todo.length) return { bytes: 0, exact: true, count: 0 };
  const lengthOf = (v) => {
    const d = durationSeconds(v.duration);
    if (d > 0) return d;
    const f = est.looked.get(v.videoId);
    return f && Number(f.audioSize) > 0 ? Number(f.audioSize) / AUDIO_RATE : null;
  };
  const known = todo.map(lengthOf).filter((x) => x !== null);
  const avg = known.length ? known.reduce((a, b) => a + b, 0) / known.length : UNKNOWN_LENGTH;
  const len = (v) => {
    const l = lengthOf(v);
    return l === null ? avg : l;
  };
  if (height === 0) return { bytes: todo.reduce((n, v) => n + len(v), 0) * AUDIO_RATE, exact: false, count: todo.length };
  const exact = new Map();
  let sizeSum = 0;
  let lenSum = 0;
  for (const v of todo) {
    const f = est.looked.get(v.videoId);
    if (!f) continue;
    const s = sizeAt(f, height);
    if (!(s > 0)) continue;
    exact.set(v.videoId, s);
    const l = lengthOf(v);
    if (l !== null) {
      sizeSum += s;
      lenSum += l;
    }
  }
  const codec = downloadCodecs().videoCodec;
  const rate = lenSum > 0 ? sizeSum / lenSum
    : ((TYPICAL_RATE[codec] || TYPICAL_RATE.h264)[height] || TYPICAL_RATE.h264[1080]);
  let bytes = 0;
  for (const v of todo) bytes += exact.has(v.videoId) ? exact.get(v.videoId) : len(v) * rate;
  return { bytes, exact: exact.size === todo.length, count: todo.length };
}

export function renderBatchSizes() {
  const est = batchSizing;
  if (!est || !isOpen(est.list)) return;
  let tooBig = false;
  for (const cell of globalThis.document.querySelectorAll('#batch-body .q-size')) {
    const height = Number(cell.dataset.height);
    cell.textContent = '';
    cell.classList.remove('danger');
    cell.removeAttribute('title');
    if (!est.done) continue;
    const e = batchEstimate(est, height);
    if (!e.count) continue;
    cell.textContent = e.exact ? formatBytes(e.bytes) : tr('about {0}', formatBytes(e.bytes));
    if (est.free !== null && e.bytes > est.free) {
      tooBig = true;
      cell.classList.add('danger');
      cell.title = tr('More than the free space on the drive');
    }
  }
  const note = globalThis.document.getElementById('batch-size-note');
  if (!note) return;
  note.classList.toggle('danger', tooBig);
  if (!est.done) {
    note.replaceChildren(el('span', { class: 'spinner' }), tr("Working out how much room they'll take…"));
    return;
  }
  const answered = [...est.looked.values()].filter(Boolean).length;
  const parts = [answered ? tr('Sizes are worked out from {0} of the videos.', answered) : tr('Sizes are rough guesses.')];
  if (est.free !== null) parts.push(tr('The drive has {0} free.', formatBytes(est.free)));
  if (tooBig) parts.push(tr("The ones in red won't fit."));
  note.textContent = parts.join(' ');
}

onSetupChange(() => renderBatchModal());

export function resetBatch() {
  batchList = null;
  batchSizing = null;
}

export const batchState = () => ({ list: batchList, sizing: batchSizing });

