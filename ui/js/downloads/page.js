// The Downloads page: what is downloading first, then every finished download of the
// download folder by channel or all together, one row per video however many copies it
// has, with search, a type filter and an order. Progress updates rows in place; the page
// is drawn again only when the list's layout changes, so buttons never move under the
// pointer while progress comes in.
import { el } from '../dom.js';
import { state, sourceById, PIP, call, store, KEYS, autoOn } from '../store.js';
import { toast } from '../toast.js';
import { qualityText, timeAgo, thumbImg, httpsOnly, compareNames, formatViews, dateTimeText } from '../format.js';
import { emptyState } from '../cards.js';
import { windowed } from '../windowed.js';
import { searchField } from '../channel.js';
import { openContextMenu } from '../dialogs.js';
import { saveButton } from '../savemenu.js';
import { svgIcon } from '../icons.js';
import { avatarFor } from '../avatars.js';
import { library } from '../library.js';
import { player } from '../ports/player.js';
import { setView } from '../nav.js';
import { downloads, downloadRun, runText } from './queue.js';
import { isPending, overallPercent } from './records.js';
import { speedAndTimeLeft, formatBytes } from './progress.js';
import { actionButtons } from './modal.js';
import { downloadFolder } from './folder.js';
import { inFolder, fileName } from './paths.js';
import { saveDownloadHistory, downloadVideo, recordChannel } from './history.js';
import { missingFolder } from './sync.js';
import { goneTag, savedThumb, isGone } from './gone.js';
import { moveState, deleteDownloads, askDeleteDownload, deleteFileItems, removeFromDownloads, changeDownloadFolder } from './manage.js';

export const DL_KINDS = [['all', /* i18n */ 'All types'], ['videos', /* i18n */ 'Videos'], ['shorts', /* i18n */ 'Shorts'], ['live', /* i18n */ 'Live streams']];
export const DL_SORTS = [
  ['az', /* i18n */ 'Alphabetical'], ['latest', /* i18n */ 'Newest created'], ['oldest', /* i18n */ 'Oldest created'],
  ['downloaded', /* i18n */ 'Last downloaded'], ['size', /* i18n */ 'Size'],
];
const VIEWS = ['channels', 'all'];
export const MEDIA_BATCH = 40;

let search = '';
let searchTimer = null;
let layoutKey = null;
const askedSize = new Set();
// Hooks of what lives above the page: the auto-download list and a channel's auto choice.
export const pageHooks = {
  autoDialog: null,       // () opens the Auto-download list
  autoItems: () => [],    // (source) the channel's auto-download menu items
  pickCopy: () => {},     // (record) the copy the player opens next for its video
};

const choice = (key, values, fallback) => {
  const v = store.get(key, fallback);
  return values.includes(v) ? v : fallback;
};
export const dlView = () => choice(KEYS.downloadsView, VIEWS, 'channels');
export const dlKind = () => choice(KEYS.downloadsKind, DL_KINDS.map((k) => k[0]), 'all');
export const dlSort = () => choice(KEYS.downloadsSort, DL_SORTS.map((k) => k[0]), 'downloaded');
function folded() {
  const f = store.get(KEYS.downloadsFolded, []);
  return new Set(Array.isArray(f) ? f.filter((k) => typeof k === 'string') : []);
}

export function shownDownload(d) {
  if (!d || d.offline) return false;
  if (d.status !== 'done') return true;
  const folder = downloadFolder();
  return !folder || inFolder(d.path, folder);
}

export function downloadStatusText(d) {
  const pct = Math.floor(overallPercent(d));
  const audio = !(Number(d.height) > 0);
  const making = audio ? tr('Converting to MP3…') : tr('Joining video and audio…');
  const allIn = d.part >= d.parts && Number(d.percent) >= 100;
  const step = typeof d.stagePercent === 'number' ? Math.floor(d.stagePercent) + '%' : '';
  switch (d.status) {
    case 'queued': return tr('Waiting to download');
    case 'starting': return tr('Starting…');
    case 'done': return tr('Downloaded');
    case 'failed': return d.error === 'Cancelled' ? tr('Cancelled') : tr('Failed: {0}', d.error || '');
    case 'paused':
      if (allIn) return [tr('Paused'), making, d.frozen ? step : ''].filter(Boolean).join(' · ');
      return tr('Paused · {0}%', pct);
    default:
      if (allIn) return [making, step].filter(Boolean).join(' · ');
      return [tr('Downloading {0}%', pct), ...speedAndTimeLeft(d)].join(' · ');
  }
}

export function fileTag(d) {
  if (Number(d.height) > 0 || /^\d/.test(d.qualityLabel || '')) return qualityText(d.qualityLabel) || d.height + 'p';
  const m = /\.([A-Za-z0-9]+)$/.exec(d.path || '');
  return m ? m[1].toUpperCase() : qualityText(d.qualityLabel);
}

const pixels = (d) => {
  const m = /^(\d+)/.exec(d.qualityLabel || '');
  return m ? Number(m[1]) : Number(d.height) || 0;
};

// The kind folder two above the file, else what the video record says.
export function downloadKind(d) {
  const parts = String(d.path || '').split('/');
  const folder = parts.length >= 3 ? parts[parts.length - 3] : '';
  if (folder === 'Videos' || folder === 'Shorts' || folder === 'Live') return folder.toLowerCase();
  const v = d.video || {};
  if (v.isShort) return 'shorts';
  if (v.live || v.wasLive) return 'live';
  return 'videos';
}

// Every word of the search must be in the title and channel name.
export function dlMatches(d, text, kind = 'all', channel = null) {
  if (kind !== 'all' && d.status === 'done' && downloadKind(d) !== kind) return false;
  const words = String(text || '').toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const hay = ((d.title || '') + ' ' + (channel || channelOf(d)).name).toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function channelOf(d) {
  const src = d.sourceId ? sourceById(d.sourceId) : null;
  if (src) return { key: src.channelId || src.id, name: src.name || '', source: src, avatar: src.avatar || '' };
  const c = recordChannel(d);
  const followed = c && c.channelId ? (state.sources || []).find((s) => s.channelId === c.channelId) : null;
  if (followed) return { key: followed.channelId, name: followed.name || '', source: followed, avatar: followed.avatar || '' };
  return { key: c && c.name ? c.channelId || c.name : '', name: (c && c.name) || '', source: null, avatar: (c && c.avatar) || '' };
}

// Hours, minutes and seconds from one hour up, else minutes and seconds.
export function mediaLength(bundle) {
  const first = bundle.find((c) => Number(c.seconds) > 0);
  if (first) {
    const s = Math.round(Number(first.seconds));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const sec = String(s % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
  }
  const v = bundle[0] && bundle[0].video;
  return (v && v.duration) || '';
}

export function shortPath(p, limit = 46) {
  const s = String(p || '');
  return s.length > limit ? s.slice(0, 14) + '…' + s.slice(-(limit - 15)) : s;
}

// A bar's fill is a scaled full-width box: progress then changes no size, so moving it
// repaints the bar alone and lays nothing out again, several times a second.
const fillOf = (pct) => `scaleX(${(Math.max(0, Math.min(100, Number(pct) || 0)) / 100).toFixed(4)})`;
function bar(pct) {
  return el('div', { class: 'dl-bar' }, el('span', { class: 'dl-fill', style: `transform:${fillOf(pct)}` }));
}
function setFill(span, pct) {
  const t = fillOf(pct);
  if (span.style.transform !== t) span.style.transform = t;
}
// Writing the same text again would still lay its line out anew.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

const published = (d) => {
  const t = d.video && d.video.published ? Date.parse(d.video.published) : NaN;
  return Number.isNaN(t) ? null : t;
};
const sizeOf = (bundle) => {
  if (!bundle.some((c) => Number(c.size) > 0)) return null;
  return bundle.reduce((n, c) => n + (Number(c.size) || 0), 0);
};
const newest = (bundle) => Math.max(...bundle.map((c) => Number(c.at) || 0));
const collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { sensitivity: 'base', numeric: true }) : null;

// The picked order of finished rows; rows without the key come last, ties by newest.
export function downloadOrder(bundles, sort = dlSort()) {
  const keyOf = {
    downloaded: () => 0,
    az: null,
    latest: (b) => published(b[0]),
    oldest: (b) => published(b[0]),
    size: (b) => sizeOf(b),
  }[sort];
  return bundles.slice().sort((a, b) => {
    if (sort === 'az') {
      const c = collator ? collator.compare(a[0].title || '', b[0].title || '') : compareNames(a[0].title, b[0].title);
      return c || newest(b) - newest(a);
    }
    if (sort !== 'downloaded') {
      const ka = keyOf(a);
      const kb = keyOf(b);
      if (ka === null && kb !== null) return 1;
      if (kb === null && ka !== null) return -1;
      if (ka !== null && kb !== null && ka !== kb) return sort === 'oldest' ? ka - kb : kb - ka;
    }
    return newest(b) - newest(a);
  });
}

export function downloadsTotalText(records) {
  const known = records.filter((d) => d.status === 'done' && Number(d.size) > 0);
  if (!known.length) return '';
  return tr('{0} in total', formatBytes(known.reduce((n, d) => n + Number(d.size), 0)));
}

// Marks a copy to play the next time its video opens, and opens the player.
export function playFile(d) {
  pageHooks.pickCopy(d);
  play(d);
}

function play(d) {
  const video = downloadVideo(d);
  player.openPlayer(video, d.sourceId ? sourceById(d.sourceId) : null);
}

function reveal(path) {
  try {
    const r = globalThis.__QM__.opener.revealItemInDir(path);
    if (r && r.catch) r.catch((err) => toast((err && err.message) || String(err)));
  } catch {
    // nothing to show
  }
}

function iconButton(cls, label, onclick, text) {
  return el('button', { type: 'button', class: 'dl-act icon ' + cls, title: label, 'aria-label': label, onclick }, text);
}

function rowFiles(bundle, unfinished) {
  const d = bundle[0];
  if (unfinished) return [el('span', { class: 'dl-file' }, el('b', {}, qualityText(d.qualityLabel)))];
  return bundle.map((c) => el('span', { class: 'dl-file', title: fileName(c.path), dataset: { path: c.path } },
    el('b', {}, fileTag(c)), el('span', { class: 'dl-size' }, Number(c.size) > 0 ? ' ' + formatBytes(Number(c.size)) : '')));
}

function finishedActions(bundle) {
  const d = bundle[0];
  const acts = [iconButton('reveal', tr('Show in folder'), () => reveal(d.path), svgIcon('folder'))];
  acts.push(iconButton('delete danger', tr('Delete'), (e) => {
    if (bundle.length > 1) openContextMenu(e, deleteFileItems(bundle, fileTag));
    else askDeleteDownload(d, d.title || '', e.currentTarget);
  }, svgIcon('trash')));
  if (state.settings.playlists !== false) acts.push(saveButton(downloadVideo(d), d.sourceId ? sourceById(d.sourceId) : null));
  return acts;
}

export function downloadRow(bundle, showChannel) {
  const d = bundle[0];
  const unfinished = d.status !== 'done';
  const video = d.video || {};
  const picture = savedThumb(thumbImg({ ...video, videoId: d.videoId, thumbnail: httpsOnly(d.thumbnail) }, 136), d.videoId);
  const c = channelOf(d);
  const channel = showChannel && c.name
    ? (c.source
      ? el('button', { type: 'button', class: 'dl-channel link', onclick: () => setView({ type: 'source', id: c.source.id, tab: downloadKind(d) === 'shorts' ? 'shorts' : 'videos' }) }, c.name)
      : el('span', { class: 'dl-channel' }, c.name))
    : null;
  const facts = [formatViews(video.views), timeAgo(video.published)].filter(Boolean).join(' · ');
  const length = unfinished ? '' : mediaLength(bundle);
  const acts = PIP ? [] : unfinished
    ? (d.status === 'failed' ? [el('button', { type: 'button', class: 'dl-act', onclick: () => removeFromDownloads(d) }, tr('Dismiss'))] : actionButtons(d))
    : finishedActions(bundle);
  const row = el('div', { class: 'dl-row ' + d.status, dataset: { id: String(d.id), video: d.videoId } },
    el('button', { type: 'button', class: 'dl-thumb', 'aria-label': tr('Play {0}', d.title || ''), onclick: () => play(d) }, picture,
      unfinished ? null : goneTag(d.videoId),
      d.status === 'downloading' ? el('span', { class: 'dl-pct' }, Math.floor(overallPercent(d)) + '%') : null,
      d.status === 'downloading' ? bar(overallPercent(d)) : null,
      length ? el('span', { class: 'dl-length' }, length) : null),
    el('div', { class: 'dl-info' },
      el('button', { type: 'button', class: 'dl-title', title: d.title || '', onclick: () => play(d) }, d.title || d.videoId),
      unfinished
        ? el('div', { class: 'dl-sub' + (d.status === 'failed' ? ' error' : '') }, channel, channel ? ' · ' : null, downloadStatusText(d))
        : el('div', { class: 'dl-sub' }, channel, channel && facts ? ' · ' : null, facts)),
    el('div', { class: 'dl-files' }, ...rowFiles(bundle, unfinished)),
    el('div', { class: 'dl-when', title: d.at ? dateTimeText(d.at) : '' }, !unfinished && d.at ? tr('Downloaded {0}', timeAgo(d.at)) : ''),
    el('div', { class: 'dl-acts' }, ...acts));
  row.addEventListener('contextmenu', (e) => {
    const items = player.videoMenu(downloadVideo(d), d.sourceId ? sourceById(d.sourceId) : null, { play: () => play(d) });
    if (items) openContextMenu(e, items);
  });
  return row;
}

function toggleFold(key) {
  const f = folded();
  if (f.has(key)) f.delete(key);
  else f.add(key);
  store.set(KEYS.downloadsFolded, [...f]);
  renderDownloads();
}

export function dlGroupMenu(e, g, keys) {
  const f = folded();
  const items = [];
  if (g.source) {
    items.push({ label: tr('Go to channel'), run: () => setView({ type: 'source', id: g.source.id, tab: 'videos' }) });
    items.push(...(pageHooks.autoItems(g.source) || []));
    items.push('-');
  }
  items.push({ label: f.has(g.key) ? tr('Expand') : tr('Collapse'), run: () => toggleFold(g.key) });
  items.push({ label: tr('Expand all'), run: () => { store.set(KEYS.downloadsFolded, []); renderDownloads(); } });
  items.push({ label: tr('Collapse all'), run: () => { store.set(KEYS.downloadsFolded, keys); renderDownloads(); } });
  const deletable = g.records.filter((d) => d.status === 'done' && d.path && !d.offline);
  if (g.key !== 'active' && deletable.length) {
    items.push('-', { label: tr('Delete all…'), danger: true, run: () => deleteDownloads(deletable, g.name) });
  }
  openContextMenu(e, items);
}

const isOpen = (key, f = folded()) => !!search || !f.has(key);

// A section's heading: it folds the section; its menu works on the section as drawn last
// (a heading kept across redraws finds its current records by key).
function groupHead(g, open, count, extra, menu = (e) => dlGroupMenu(e, groupsNow.get(g.key) || g, groupKeys)) {
  // The channel's picture, or its letter when there is none or it doesn't load (as in the sidebar).
  const avatar = g.key === 'active' ? el('span', { class: 'dl-group-pic icon' }, svgIcon('download'))
    : g.key && g.key !== 'all' && g.name ? el('span', { class: 'dl-group-pic' }, avatarFor(g.source || { name: g.name, avatar: g.avatar }, 'sm'))
      : null;
  const head = el('button', { type: 'button', class: 'dl-group-head', 'aria-expanded': open ? 'true' : 'false', onclick: () => toggleFold(g.key) },
    el('span', { class: 'chevron' + (open ? ' open' : '') }, '›'), avatar,
    el('span', { class: 'dl-group-name' }, g.name),
    g.source && autoOn(g.source) ? el('span', { class: 'dl-auto-mark', title: tr('Downloads new videos by itself') }, svgIcon('download')) : null,
    el('span', { class: 'dl-group-count' }, count === 1 ? tr('1 video') : tr('{0} videos', count)), extra);
  head.addEventListener('contextmenu', menu);
  return head;
}

// A section whole: its heading and, unfolded, what it holds. A search shows every
// section unfolded.
export function downloadGroup(g, rows, keys, extra = null, count = rows.length) {
  const open = isOpen(g.key);
  return el('section', { class: 'dl-group' + (open ? '' : ' folded') + (g.key === 'active' ? ' active' : ''), dataset: { key: g.key } },
    groupHead(g, open, count, extra, (e) => dlGroupMenu(e, g, keys)), ...(open ? rows : []));
}

// Finished copies of one video on one row, most pixels first.
function bundles(records) {
  const by = new Map();
  for (const d of records) {
    const list = by.get(d.videoId) || [];
    list.push(d);
    by.set(d.videoId, list);
  }
  return [...by.values()].map((list) => list.sort((a, b) => pixels(b) - pixels(a)));
}

// The layout key: the move's progress, the missing folder and, for every record that is
// not offline, its id, status, label and path. It is kept as the records' values rather
// than one long text, so the check made on every progress update builds nothing.
const LAYOUT_FIELDS = ['id', 'status', 'qualityLabel', 'path'];
export function layoutOf() {
  const m = moveState();
  const values = [];
  for (const d of downloads.values()) {
    if (d.offline) continue;
    for (const k of LAYOUT_FIELDS) values.push(d[k]);
  }
  return { head: (m ? `${m.folder}|${m.done}|${m.total}` : '') + '\n' + missingFolder(), values };
}

function layoutChanged(drawnKey) {
  if (!drawnKey) return true;
  const m = moveState();
  if ((m ? `${m.folder}|${m.done}|${m.total}` : '') + '\n' + missingFolder() !== drawnKey.head) return true;
  const v = drawnKey.values;
  let i = 0;
  for (const d of downloads.values()) {
    if (d.offline) continue;
    for (const k of LAYOUT_FIELDS) {
      if (i >= v.length || v[i] !== d[k]) return true;
      i += 1;
    }
  }
  return i !== v.length;
}

function menuButton(label, items) {
  return el('button', { type: 'button', class: 'btn dl-menu-btn', onclick: (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    openContextMenu({ clientX: r.left, clientY: r.bottom, preventDefault() {} }, items);
  } }, label, ' ▾');
}

function autoCount() {
  const channels = (state.sources || []).filter((s) => autoOn(s)).length;
  const lists = (library.lists || []).filter((l) => l && l.autoDownload).length;
  return channels + lists;
}

function autoButton() {
  const n = autoCount();
  if (!n || !pageHooks.autoDialog) return null;
  return el('button', { type: 'button', class: 'btn dl-auto-btn', title: tr('See everything that downloads by itself'), onclick: () => pageHooks.autoDialog() },
    tr('Auto-download'), el('span', { class: 'count' }, String(n)));
}

function notices(all) {
  const m = moveState();
  if (m) return el('div', { class: 'notice dl-notice' }, el('span', { class: 'spinner' }), tr('Moving your downloads to {0}… {1} of {2}', m.folder, m.done, m.total));
  if (missingFolder()) {
    return el('div', { class: 'notice dl-notice error' },
      tr("Your download folder isn't there: {0}. If it's on a drive, plug it in and press Refresh, or choose another folder.", missingFolder()),
      PIP ? null : el('button', { type: 'button', class: 'btn', onclick: () => changeDownloadFolder() }, tr('Choose folder…')));
  }
  const off = all.filter((d) => d.status === 'done' && d.offline).length;
  if (off) {
    return el('div', { class: 'notice dl-notice' }, off === 1
      ? tr("1 download is on a drive that isn't plugged in. It shows again when it's back.")
      : tr("{0} downloads are on a drive that isn't plugged in. They show again when it's back.", off));
  }
  return null;
}

export function paintToolbar() {
  const doc = globalThis.document;
  const onView = state.view && state.view.type === 'downloads';
  const del = doc.getElementById('delete-all-btn');
  if (del) del.hidden = !onView || !!moveState() || ![...downloads.values()].some((d) => d.status === 'done' && shownDownload(d));
  const change = doc.getElementById('change-folder-btn');
  if (change) change.disabled = !!moveState();
}

// The toolbar's Delete all: everything shown, or the finished ones of one type.
export function deleteAllMenu(e) {
  const done = [...downloads.values()].filter((d) => d.status === 'done' && shownDownload(d));
  const of = (kind) => done.filter((d) => downloadKind(d) === kind);
  openContextMenu(e, [
    done.length ? { label: tr('Everything…'), danger: true, run: () => deleteDownloads(done) } : null,
    of('videos').length ? { label: tr('All videos…'), danger: true, run: () => deleteDownloads(of('videos'), tr('Videos')) } : null,
    of('shorts').length ? { label: tr('All Shorts…'), danger: true, run: () => deleteDownloads(of('shorts'), tr('Shorts')) } : null,
    of('live').length ? { label: tr('All live streams…'), danger: true, run: () => deleteDownloads(of('live'), tr('Live')) } : null,
  ]);
}

// What a row or heading shows, so a redraw keeps the element of one that shows the same.
const recordSig = (d) => [d.id, d.status, d.title, d.qualityLabel, d.height, d.path, d.size, d.seconds, d.at, d.thumbnail,
  d.error, d.frozen, d.sourceId, d.video ? [d.video.views, d.video.published, d.video.duration, d.video.isShort].join(',') : ''].join('\u0001');
const sameSig = (a, b) => a.sig === b.sig;
const itemKey = (x) => x.key;
const itemKind = (x) => (x.head ? (x.first ? 'first' : 'head') : 'row');

function rowItem(group, bundle, showChannel, c) {
  const sig = [showChannel ? 'c' : '', c.name, c.source ? c.source.id : '', isGone(bundle[0].videoId) ? 'gone' : '', ...bundle.map(recordSig)].join('\u0002');
  return { key: group + '\n' + (bundle[0].status === 'done' ? bundle[0].videoId : 'id:' + bundle[0].id), bundle, showChannel, group, sig };
}

function headItem(g, count, open, first) {
  const sig = [g.name, g.avatar, g.source ? g.source.id : '', g.source && autoOn(g.source) ? 'auto' : '', count, open, first].join('\u0002');
  return { key: 'head\n' + g.key, head: true, g, count, open, first, sig };
}

function buildItem(x) {
  if (x.head) {
    return el('div', { class: 'dl-group' + (x.open ? '' : ' folded') + (x.first ? ' first' : ''), dataset: { key: x.g.key } },
      groupHead(x.g, x.open, x.count, null));
  }
  const row = downloadRow(x.bundle, x.showChannel);
  row.dataset.group = x.group;
  return row;
}

// The page as drawn last: its element, and the windowed lists of unfinished and finished
// rows, which a redraw refills so that unchanged rows keep their elements (and the focus,
// and the pointer's place on their buttons).
let drawn = null;
let groupsNow = new Map();
let groupKeys = [];

// A windowed list in `box`, refilled from the one drawn before when it can be.
function listIn(old, items, cls) {
  if (old && old.list.refill(items)) return old;
  const box = el('div', { class: cls });
  return { box, list: windowed(box, items, buildItem, { id: itemKey, same: sameSig, kind: itemKind }) };
}

export function renderDownloads() {
  const content = globalThis.document.getElementById('content');
  if (!content) return;
  const last = drawn && drawn.page.parentNode === content && drawn.settingsKey === settingsKey() ? drawn : null;
  drawn = null;
  layoutKey = layoutOf();
  paintToolbar();
  const all = [...downloads.values()];
  const rank = (d) => (d.status === 'downloading' ? 0 : d.status === 'starting' || d.status === 'queued' ? 1 : 2);
  const shown = all.filter(shownDownload).map((d, i) => [d, i])
    .sort((a, b) => rank(a[0]) - rank(b[0]) || (rank(a[0]) < 2 ? a[1] - b[1] : (b[0].at || 0) - (a[0].at || 0)))
    .map(([d]) => d);
  const top = [notices(all)];
  if (!shown.length) {
    content.replaceChildren(el('div', { class: 'downloads' }, ...top, autoButton() || '',
      emptyState(tr('No downloads yet'), tr('Play a video and press the download button in its controls.'))));
    return;
  }
  const view = dlView();
  const kind = dlKind();
  const sort = dlSort();
  const pick = (key, value) => { store.set(key, value); renderDownloads(); };
  const label = (list, v) => tr(list.find((x) => x[0] === v)[1]);
  top.push(el('div', { class: 'dl-tools' },
    searchField({
      name: 'downloads', value: search, placeholder: tr('Search your downloads'), active: !!search,
      onInput: (text) => {
        search = text;
        clearTimeout(searchTimer);
        searchTimer = setTimeout(renderDownloads, 120);
      },
      onSubmit: (text) => {
        search = text;
        clearTimeout(searchTimer);
        renderDownloads();
      },
    }),
    el('div', { class: 'seg dl-view', role: 'group' },
      el('button', { type: 'button', class: view === 'channels' ? 'on' : '', 'aria-pressed': String(view === 'channels'), onclick: () => pick(KEYS.downloadsView, 'channels') }, tr('By channel')),
      el('button', { type: 'button', class: view === 'all' ? 'on' : '', 'aria-pressed': String(view === 'all'), onclick: () => pick(KEYS.downloadsView, 'all') }, tr('All together'))),
    menuButton(label(DL_KINDS, kind), DL_KINDS.map(([k, t]) => ({ label: tr(t), checked: k === kind, run: () => pick(KEYS.downloadsKind, k) }))),
    menuButton(label(DL_SORTS, sort), DL_SORTS.map(([k, t]) => ({ label: tr(t), checked: k === sort, run: () => pick(KEYS.downloadsSort, k) }))),
    autoButton(),
    el('span', { class: 'dl-total' }, downloadsTotalText(shown))));

  // Each record's channel, looked up once per drawing.
  const chan = new Map();
  const channel = (d) => {
    let c = chan.get(d);
    if (!c) {
      c = channelOf(d);
      chan.set(d, c);
    }
    return c;
  };
  const matched = shown.filter((d) => dlMatches(d, search, kind, channel(d)));
  if (!matched.length) {
    const none = { videos: tr('No videos downloaded yet.'), shorts: tr('No Shorts downloaded yet.'), live: tr('No live streams downloaded yet.') };
    content.replaceChildren(el('div', { class: 'downloads' }, ...top, search
      ? emptyState(tr('No matches'), tr('None of your downloads match “{0}”.', search))
      : emptyState(tr('Nothing here'), none[kind] || '')));
    return;
  }
  const f = folded();
  const groups = [];
  const unfinished = matched.filter((d) => d.status !== 'done');
  let active = null;
  if (unfinished.length) {
    const title = unfinished.some(isPending) ? tr('Downloading') : unfinished.some((d) => d.status === 'paused') ? tr('Paused') : tr("Didn't finish");
    active = { key: 'active', name: title, records: unfinished, source: null };
    groups.push(active);
  }
  const done = matched.filter((d) => d.status === 'done');
  const sections = [];
  if (view === 'all') {
    if (done.length) sections.push({ key: 'all', name: tr('All videos'), records: done });
  } else {
    const by = new Map();
    for (const d of done) {
      const c = channel(d);
      const key = c.name ? c.key : '';
      const g = by.get(key) || { key, name: c.name, source: c.source, avatar: c.avatar, records: [] };
      g.records.push(d);
      by.set(key, g);
    }
    const named = [...by.values()].filter((g) => g.key !== '').sort((a, b) => compareNames(a.name, b.name));
    const other = by.get('');
    if (other) named.push({ ...other, name: tr('Other videos') });
    sections.push(...named);
  }
  groups.push(...sections);
  groupsNow = new Map(groups.map((g) => [g.key, g]));
  groupKeys = groups.map((g) => g.key);

  // The unfinished downloads' panel: a section of its own, its rows in a windowed list.
  let activeList = null;
  let activeSection = null;
  if (active) {
    const open = isOpen('active', f);
    const r = downloadRun();
    const runBox = r && r.count > 1 ? el('span', { class: 'dl-run', title: tr('All of them together') }, bar(r.percent), el('span', { class: 'dl-run-text' }, runText(r))) : null;
    if (open) activeList = listIn(last && last.active, unfinished.map((d) => rowItem('active', [d], true, channel(d))), 'dl-rows');
    const head = groupHead(active, open, unfinished.length, runBox);
    activeSection = last && last.activeSection && last.activeSection.parentNode === last.page ? last.activeSection : el('section', { dataset: { key: 'active' } });
    activeSection.className = 'dl-group active' + (open ? '' : ' folded');
    const inside = [head, ...(activeList ? [activeList.box] : [])];
    for (const n of [...activeSection.childNodes]) if (!inside.includes(n)) n.remove();
    activeSection.prepend(head);
    if (activeList && activeList.box.parentNode !== activeSection) activeSection.append(activeList.box);
  }
  // The finished ones: headings and rows in one windowed list.
  let doneList = null;
  if (sections.length) {
    const items = [];
    for (const g of sections) {
      const rows = downloadOrder(bundles(g.records), sort);
      const open = isOpen(g.key, f);
      items.push(headItem(g, rows.length, open, items.length === 0));
      if (open) for (const b of rows) items.push(rowItem(g.key, b, view === 'all', channel(b[0])));
    }
    doneList = listIn(last && last.done, items, 'dl-list');
  }
  const body = [...top, activeSection, doneList && doneList.box].filter(Boolean);
  if (last) {
    // The kept lists stay where they are (moving them would drop the focus).
    const page = last.page;
    const keep = new Set([activeSection, doneList && doneList.box].filter((n) => n && n.parentNode === page));
    for (const n of [...page.childNodes]) if (!keep.has(n)) n.remove();
    let cursor = page.firstChild;
    for (const n of body) {
      if (n === cursor) cursor = cursor.nextSibling;
      else page.insertBefore(n, cursor);
    }
    drawn = { ...last, active: activeList, done: doneList, activeSection };
  } else {
    const page = el('div', { class: 'downloads' }, ...body);
    content.replaceChildren(page);
    drawn = { page, active: activeList, done: doneList, activeSection, settingsKey: settingsKey() };
  }
  if (activeList) activeList.list.update();
  if (doneList) doneList.list.update();
  fillMediaInfo();
}

// What every row depends on beyond its own records.
const settingsKey = () => String(state.settings.playlists !== false);

// Sizes and lengths read once per file, in batches of 40 one after another.
export async function fillMediaInfo() {
  const want = [...downloads.values()].filter((d) => d.status === 'done' && d.path && !d.offline && d.size === undefined && !askedSize.has(d.path));
  const paths = [...new Set(want.map((d) => d.path))];
  if (!paths.length) return;
  for (const p of paths) askedSize.add(p);
  let changed = false;
  for (let i = 0; i < paths.length; i += MEDIA_BATCH) {
    const answer = await call('media_info', { paths: paths.slice(i, i + MEDIA_BATCH) }).catch(() => []);
    const got = new Map();
    for (const f of Array.isArray(answer) ? answer : []) if (f && typeof f.path === 'string') got.set(f.path, f);
    if (!got.size) continue;
    const touched = [];
    for (const d of downloads.values()) {
      const f = d.status === 'done' && d.path ? got.get(d.path) : null;
      if (!f) continue;
      d.size = Number(f.size) || 0;
      if (Number(f.seconds) > 0) d.seconds = Number(f.seconds);
      changed = true;
      touched.push(d);
    }
    updateRowFacts(touched);
  }
  if (changed) {
    saveDownloadHistory();
    const total = globalThis.document.querySelector('#content .dl-total');
    if (total) total.textContent = downloadsTotalText([...downloads.values()].filter(shownDownload));
  }
}

// The sizes and lengths of rows on screen, in place; rows drawn later read them then.
function updateRowFacts(records) {
  const content = globalThis.document.getElementById('content');
  if (!content || !records.length) return;
  const files = new Map();
  for (const file of content.querySelectorAll('.dl-file[data-path]')) {
    const list = files.get(file.dataset.path);
    if (list) list.push(file);
    else files.set(file.dataset.path, [file]);
  }
  for (const d of records) {
    for (const file of files.get(d.path) || []) {
      const size = file.querySelector('.dl-size');
      if (size) size.textContent = Number(d.size) > 0 ? ' ' + formatBytes(Number(d.size)) : '';
      const row = file.closest('.dl-row');
      const thumb = row && row.querySelector('.dl-thumb');
      if (thumb && Number(d.seconds) > 0 && !thumb.querySelector('.dl-length')) {
        const copies = [...downloads.values()].filter((c) => c.status === 'done' && c.videoId === d.videoId);
        thumb.append(el('span', { class: 'dl-length' }, mediaLength(copies.sort((a, b) => pixels(b) - pixels(a)))));
      }
    }
  }
}

// Progress moves in place; a change of layout draws the page again.
export function refreshDownloads() {
  if (!state.view || state.view.type !== 'downloads') return;
  if (layoutChanged(layoutKey)) {
    renderDownloads();
    return;
  }
  const content = globalThis.document.getElementById('content');
  if (!content) return;
  for (const row of content.querySelectorAll('.dl-row.downloading')) {
    const d = downloads.get(Number(row.dataset.id)) || downloads.get(row.dataset.id);
    if (!d) continue;
    const pct = overallPercent(d);
    const p = row.querySelector('.dl-pct');
    if (p) setText(p, Math.floor(pct) + '%');
    const fill = row.querySelector('.dl-thumb .dl-bar > span');
    if (fill) setFill(fill, pct);
    const sub = row.querySelector('.dl-sub');
    if (sub && sub.lastChild) setText(sub.lastChild, downloadStatusText(d));
  }
  const run = content.querySelector('.dl-run');
  const r = downloadRun();
  if (run && r) {
    setFill(run.querySelector('.dl-bar > span'), r.percent);
    setText(run.querySelector('.dl-run-text'), runText(r));
  }
}

export function resetPage() {
  search = '';
  drawn = null;
  groupsNow = new Map();
  groupKeys = [];
  layoutKey = null;
  askedSize.clear();
}
