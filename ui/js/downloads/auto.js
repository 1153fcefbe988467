// Auto-download: a followed channel's new uploads (its videos, Shorts, and live streams
// once over) and the videos added to one of the user's playlists download by
// themselves at the Download quality, through the queue, each video considered once.
import { call, state, store, KEYS, PIP, autoDl, autoOn, autoKindOn, sourceForChannel } from '../store.js';
import { toast } from '../toast.js';
import { emit, render } from '../nav.js';
import { library, saveLibrary, libraryChanged } from '../library.js';
import { loadFeed, loadShorts, loadPage, pagesFor } from '../lists.js';
import { downloads, queueDownload, pumpQueue, updateDownloadsUI } from './queue.js';
import { isPending } from './records.js';
import { haveDownload, isVideoId } from './history.js';
import { downloaderStatus, setDownloaderStatus } from './folder.js';

export const AUTO_KEY = KEYS.autoDownload;
export const TRIED_LIMIT = 500;
export const CHECK_DELAY_MS = 1500;
export const AUTO_KINDS = [['videos', /* i18n */ 'Videos'], ['shorts', /* i18n */ 'Shorts'], ['live', /* i18n */ 'Live streams']];
export const AUTO_TOASTS = {
  videos: [/* i18n */ "From now on, {0}'s new videos download by themselves.", /* i18n */ "{0}'s new videos won't download by themselves any more."],
  shorts: [/* i18n */ "From now on, {0}'s new Shorts download by themselves.", /* i18n */ "{0}'s new Shorts won't download by themselves any more."],
  live: [/* i18n */ "From now on, {0}'s live streams download by themselves once they've finished.", /* i18n */ "{0}'s live streams won't download by themselves any more."],
};

// What the page above provides: the account's confirmed memberships, redraws.
export const autoHooks = {
  member: () => false,        // (channelId) the user's membership of the channel is confirmed
  changed: () => {},          // (source) a channel's auto-download changed
};

export function autoQuality() {
  const q = String((state.settings && state.settings.downloadQuality) || '1080');
  if (q === 'audio') return { height: 0, label: 'Audio only' };
  if (q === 'best') return { height: 4320, label: 'Best available' };
  const n = [144, 240, 360, 480, 720, 1080, 1440, 2160, 4320].includes(Number(q)) ? Number(q) : 1080;
  return { height: n, label: 'Up to ' + (n === 2160 ? '4K' : n === 4320 ? '8K' : n + 'p') };
}

function saveAuto() {
  store.set(AUTO_KEY, autoDl);
}

function autoChanged(s) {
  saveAuto();
  emit('sidebar-changed');
  autoHooks.changed(s);
}

export function setAutoKind(s, kind, on) {
  if (!s || !s.channelId || !AUTO_KINDS.some((k) => k[0] === kind)) return;
  const rec = autoDl[s.channelId] || { kinds: {}, tried: [] };
  if (!rec.kinds || typeof rec.kinds !== 'object') rec.kinds = {};
  if (!Array.isArray(rec.tried)) rec.tried = [];
  if (on) rec.kinds[kind] = Date.now();
  else delete rec.kinds[kind];
  if (Object.keys(rec.kinds).length) autoDl[s.channelId] = rec;
  else delete autoDl[s.channelId];
  autoChanged(s);
  toast(tr(AUTO_TOASTS[kind][on ? 0 : 1], s.name || ''));
  if (on) loadAutoLists([s]);
}

export function setAuto(s, on) {
  if (!s) return;
  if (on) {
    setAutoKind(s, 'videos', true);
    return;
  }
  delete autoDl[s.channelId];
  autoChanged(s);
  toast(tr("{0}'s new uploads won't download by themselves any more.", s.name || ''));
}

// The "Auto-download" row of a channel's menus: the three kinds, each ticked while on.
export function autoRow(s) {
  if (!s || PIP) return null;
  return {
    label: tr('Auto-download'), checked: autoOn(s),
    sub: AUTO_KINDS.map(([kind, label]) => ({ label: tr(label), checked: autoKindOn(s, kind), run: () => setAutoKind(s, kind, !autoKindOn(s, kind)) })),
  };
}

export function autoKindItems(s) {
  const row = autoRow(s);
  return row ? [row] : [];
}

export function paintAutoButton(s) {
  const b = globalThis.document.getElementById('auto-dl-btn');
  if (!b) return;
  b.hidden = !s || PIP;
  if (!s) return;
  b.classList.toggle('on', autoOn(s));
  b.setAttribute('aria-pressed', String(autoOn(s)));
  b.title = tr("Choose which of {0}'s new uploads download by themselves: videos, Shorts, live streams (at your Download quality in Settings)", s.name || '');
  b.dataset.mode = 'channel';
}

export function paintListAutoButton(list) {
  const b = globalThis.document.getElementById('auto-dl-btn');
  if (!b) return;
  b.hidden = PIP || !list;
  if (!list) return;
  const on = !!list.autoDownload;
  b.classList.toggle('on', on);
  b.setAttribute('aria-pressed', String(on));
  b.title = on ? tr('Videos you add to this playlist download by themselves. Click to stop.')
    : tr('Download videos you add to this playlist by themselves (at your Download quality in Settings)');
  b.dataset.mode = 'list';
}

function typing() {
  const a = globalThis.document && globalThis.document.activeElement;
  return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable);
}

// Loads, fresh, the lists the switched-on kinds look at, then checks them. The periodic
// run redraws the all-channels view or a page of one of those channels.
export function loadAutoLists(channels, { redraw = false } = {}) {
  if (PIP) return Promise.resolve();
  const list = Array.isArray(channels) ? channels : (state.sources || []).filter((s) => autoOn(s));
  return Promise.all(list.map((s) => Promise.all([
    autoKindOn(s, 'videos') ? loadFeed(s, true) : null,
    autoKindOn(s, 'shorts') ? loadShorts(s, true) : null,
    autoKindOn(s, 'live') ? loadPage(s, 'live', true) : null,
  ]))).then(() => {
    checkAutoSoon();
    const v = state.view || {};
    if (redraw && list.length && !typing() && (v.type === 'all' || (v.type === 'source' && list.some((s) => s.id === v.id)))) render();
  });
}

let timer = null;
export function checkAutoSoon() {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    autoDownloadNew();
  }, CHECK_DELAY_MS);
}

async function toolsReady() {
  let status = downloaderStatus();
  if (!status) {
    status = await call('downloader_status', {}).catch(() => null);
    if (status && typeof status === 'object') setDownloaderStatus(status);
  }
  return !!(status && status.ready);
}

const pendingFor = (videoId) => [...downloads.values()].some((d) => d.videoId === videoId && isPending(d));
const listOf = (s, kind) => {
  const map = kind === 'videos' ? state.feeds : kind === 'shorts' ? state.shorts : pagesFor('live');
  const page = map && map[s.channelId];
  return page && Array.isArray(page.videos) ? page.videos : [];
};
const member = (video) => !!autoHooks.member(video && video.channelId);

function queueAll(chosen, name, height, label, sourceOf) {
  const batch = { name, total: chosen.length, done: 0, failed: 0, reported: false };
  for (const v of chosen) {
    const src = sourceOf(v);
    queueDownload(v, height, label, src, { batch, auto: true });
  }
  toast(chosen.length === 1 ? tr('Downloading 1 video from “{0}”', name) : tr('Downloading {0} videos from “{1}”', chosen.length, name));
}

export async function autoDownloadNew() {
  if (PIP) return;
  const channels = (state.sources || []).filter((s) => autoOn(s));
  if (!channels.length) return;
  if (!(await toolsReady())) return;
  const { height, label } = autoQuality();
  const audio = height === 0;
  let queued = false;
  for (const s of channels) {
    const rec = autoDl[s.channelId];
    if (!rec) continue;
    if (!Array.isArray(rec.tried)) rec.tried = [];
    const tried = new Set(rec.tried);
    const chosen = [];
    const picked = new Set();
    for (const [kind] of AUTO_KINDS) {
      const since = rec.kinds && rec.kinds[kind];
      if (!since) continue;
      for (const v of listOf(s, kind)) {
        if (!v || !isVideoId(v.videoId)) continue;
        if (v.live === 'now' || v.live === 'upcoming') continue;
        const t = Date.parse(v.published);
        if (tried.has(v.videoId) || Number.isNaN(t) || t < Number(since)) continue;
        if (v.membersOnly && !member({ channelId: v.channelId || s.channelId })) continue;
        tried.add(v.videoId);
        rec.tried.push(v.videoId);
        if (picked.has(v.videoId) || haveDownload(v.videoId, audio) || pendingFor(v.videoId)) continue;
        picked.add(v.videoId);
        chosen.push(v);
      }
    }
    if (rec.tried.length > TRIED_LIMIT) rec.tried = rec.tried.slice(-TRIED_LIMIT);
    if (chosen.length) {
      queueAll(chosen.reverse(), s.name || '', height, label, () => s);
      queued = true;
    }
  }
  saveAuto();
  updateDownloadsUI();
  if (queued) pumpQueue();
}

let listsBusy = false;
let listsAgain = false;

export function setListAuto(list, on) {
  if (!list) return;
  if (on) {
    list.autoDownload = true;
    list.autoTried = (list.videos || []).map((e) => e && e.video && e.video.videoId).filter(Boolean);
  } else {
    delete list.autoDownload;
    delete list.autoTried;
  }
  saveLibrary();
  const name = list.name || '';
  toast(on ? tr('From now on, videos you add to “{0}” download by themselves.', name) : tr('Videos in “{0}” won\'t download by themselves any more.', name));
  libraryChanged();
}

export async function autoDownloadLists() {
  if (PIP) return;
  const lists = (library.lists || []).filter((l) => l && l.autoDownload);
  if (!lists.length) return;
  if (listsBusy) {
    listsAgain = true;
    return;
  }
  listsBusy = true;
  try {
    if (!(await toolsReady())) return;
    const { height, label } = autoQuality();
    const audio = height === 0;
    let changed = false;
    let queued = false;
    const picked = new Set();
    for (const list of lists) {
      const tried = new Set(Array.isArray(list.autoTried) ? list.autoTried : []);
      const chosen = [];
      for (const entry of list.videos || []) {
        const v = entry && entry.video;
        if (!v || !isVideoId(v.videoId) || tried.has(v.videoId)) continue;
        if (v.membersOnly && !member(v)) continue;
        tried.add(v.videoId);
        changed = true;
        if (picked.has(v.videoId) || haveDownload(v.videoId, audio) || pendingFor(v.videoId)) continue;
        picked.add(v.videoId);
        chosen.push({ ...v, channelName: v.channelName || entry.channelName || '' });
      }
      list.autoTried = [...tried];
      if (chosen.length) {
        queueAll(chosen, list.name || '', height, label, (v) => (v.channelId ? sourceForChannel(v.channelId) : null));
        queued = true;
      }
    }
    if (changed) saveLibrary();
    if (queued) {
      updateDownloadsUI();
      pumpQueue();
    }
  } finally {
    listsBusy = false;
    if (listsAgain) {
      listsAgain = false;
      autoDownloadLists();
    }
  }
}

// Quitting: auto-downloads still waiting leave the tried lists, so they come next time.
export function untryQueued() {
  const waiting = [...downloads.values()].filter((d) => d.auto && d.status === 'queued');
  if (!waiting.length) return;
  const ids = new Set(waiting.map((d) => d.videoId));
  let auto = false;
  for (const rec of Object.values(autoDl)) {
    if (rec && Array.isArray(rec.tried) && rec.tried.some((id) => ids.has(id))) {
      rec.tried = rec.tried.filter((id) => !ids.has(id));
      auto = true;
    }
  }
  if (auto) saveAuto();
  let lib = false;
  for (const list of library.lists || []) {
    if (list && Array.isArray(list.autoTried) && list.autoTried.some((id) => ids.has(id))) {
      list.autoTried = list.autoTried.filter((id) => !ids.has(id));
      lib = true;
    }
  }
  if (lib) saveLibrary();
}

// For tests.
export function resetAuto() {
  clearTimeout(timer);
  timer = null;
  listsBusy = false;
  listsAgain = false;
}
