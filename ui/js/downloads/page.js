// The Downloads page: what is downloading first, then every finished download of the
// download folder by channel, one row per video however many copies it has, with
// search. Progress updates rows in place; the page is drawn again only when the list's
// layout changes, so buttons never move under the pointer while progress comes in.
import { el } from '../dom.js';
import { state, sourceById, PIP } from '../store.js';
import { qualityText, timeAgo, thumbImg, httpsOnly, compareNames } from '../format.js';
import { emptyState } from '../cards.js';
import { searchField } from '../channel.js';
import { downloads, downloadRun, runText } from './queue.js';
import { isPending, overallPercent } from './records.js';
import { speedAndTimeLeft, formatBytes } from './progress.js';
import { actionButtons } from './modal.js';
import { downloadFolder } from './folder.js';
import { inFolder, fileName } from './paths.js';

let search = '';
let searchTimer = null;
let layoutKey = '';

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

// Every word of the search must be in the title and channel name.
export function dlMatches(d, text) {
  const words = String(text || '').toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const hay = ((d.title || '') + ' ' + channelOf(d).name).toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function channelOf(d) {
  const src = d.sourceId ? sourceById(d.sourceId) : null;
  if (src) return { key: src.id, name: src.name || '', source: src };
  const c = d.channel && typeof d.channel === 'object' ? d.channel : null;
  return { key: c && c.name ? c.channelId || c.name : '', name: (c && c.name) || '', source: null };
}

function bar(pct) {
  return el('div', { class: 'dl-bar' }, el('span', { style: `width:${Math.max(0, Math.min(100, pct))}%` }));
}

function downloadRow(bundle, showChannel) {
  const d = bundle[0];
  const unfinished = d.status !== 'done';
  const picture = thumbImg({ ...(d.video || {}), videoId: d.videoId, thumbnail: httpsOnly(d.thumbnail) });
  return el('div', { class: 'dl-row ' + d.status, dataset: { id: String(d.id), video: d.videoId } },
    el('div', { class: 'dl-thumb' }, picture,
      d.status === 'downloading' ? el('span', { class: 'dl-pct' }, Math.floor(overallPercent(d)) + '%') : null,
      d.status === 'downloading' ? bar(overallPercent(d)) : null),
    el('div', { class: 'dl-info' },
      el('div', { class: 'dl-title', title: d.title || '' }, d.title || d.videoId),
      el('div', { class: 'dl-sub' + (d.status === 'failed' ? ' error' : '') },
        unfinished ? downloadStatusText(d) : [showChannel ? channelOf(d).name : '', timeAgo(d.video && d.video.published)].filter(Boolean).join(' · '))),
    el('div', { class: 'dl-files' }, ...(unfinished
      ? [el('span', { class: 'dl-file' }, el('b', {}, qualityText(d.qualityLabel)))]
      : bundle.map((c) => el('span', { class: 'dl-file', title: fileName(c.path) }, el('b', {}, fileTag(c)), c.size ? ' ' + formatBytes(c.size) : '')))),
    el('div', { class: 'dl-when', title: d.at ? new Date(d.at).toLocaleString() : '' }, !unfinished && d.at ? tr('Downloaded {0}', timeAgo(d.at)) : ''),
    el('div', { class: 'dl-acts' }, ...(PIP ? [] : actionButtons(d))));
}

function section(title, count, rows, extra = null) {
  return el('section', { class: 'dl-group' },
    el('div', { class: 'dl-group-head' }, el('span', { class: 'dl-group-name' }, title),
      el('span', { class: 'dl-group-count' }, count === 1 ? tr('1 video') : tr('{0} videos', count)), extra),
    ...rows);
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

export function layoutOf() {
  return [...downloads.values()].filter((d) => !d.offline).map((d) => [d.id, d.status, d.qualityLabel, d.path].join('|')).join('\n') + '\n' + search;
}

export function renderDownloads() {
  const content = globalThis.document.getElementById('content');
  if (!content) return;
  layoutKey = layoutOf();
  const shown = [...downloads.values()].filter(shownDownload);
  if (!shown.length) {
    content.replaceChildren(el('div', { class: 'downloads' },
      emptyState(tr('No downloads yet'), tr('Play a video and press the download button in its controls.'))));
    return;
  }
  const tools = el('div', { class: 'dl-tools' }, searchField({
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
  }));
  const matched = shown.filter((d) => dlMatches(d, search));
  const page = el('div', { class: 'downloads' }, tools);
  if (!matched.length) {
    page.append(emptyState(tr('No matches'), tr('None of your downloads match “{0}”.', search)));
    content.replaceChildren(page);
    return;
  }
  const rank = (d) => (d.status === 'downloading' ? 0 : d.status === 'starting' || d.status === 'queued' ? 1 : 2);
  const unfinished = matched.filter((d) => d.status !== 'done')
    .map((d, i) => [d, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || (rank(a[0]) < 2 ? a[1] - b[1] : (b[0].at || 0) - (a[0].at || 0)))
    .map(([d]) => d);
  if (unfinished.length) {
    const title = unfinished.some(isPending) ? tr('Downloading') : unfinished.some((d) => d.status === 'paused') ? tr('Paused') : tr("Didn't finish");
    const r = downloadRun();
    const runBox = r && r.count > 1 ? el('span', { class: 'dl-run', title: tr('All of them together') }, bar(r.percent), el('span', { class: 'dl-run-text' }, runText(r))) : null;
    page.append(section(title, unfinished.length, unfinished.map((d) => downloadRow([d], true)), runBox));
  }
  const done = matched.filter((d) => d.status === 'done').sort((a, b) => (b.at || 0) - (a.at || 0));
  const groups = new Map();
  for (const d of done) {
    const c = channelOf(d);
    const g = groups.get(c.key) || { name: c.name, list: [] };
    g.list.push(d);
    groups.set(c.key, g);
  }
  const named = [...groups.entries()].filter(([k, g]) => k !== '' && g.name).sort((a, b) => compareNames(a[1].name, b[1].name));
  const other = [...groups.entries()].filter(([k, g]) => !(k !== '' && g.name));
  for (const [, g] of named) {
    const rows = bundles(g.list);
    page.append(section(g.name, rows.length, rows.map((b) => downloadRow(b, false))));
  }
  const rest = other.flatMap(([, g]) => g.list);
  if (rest.length) {
    const rows = bundles(rest);
    page.append(section(tr('Other videos'), rows.length, rows.map((b) => downloadRow(b, false))));
  }
  content.replaceChildren(page);
}

// Progress moves in place; a change of layout draws the page again.
export function refreshDownloads() {
  if (!state.view || state.view.type !== 'downloads') return;
  if (layoutOf() !== layoutKey) {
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
    if (p) p.textContent = Math.floor(pct) + '%';
    const fill = row.querySelector('.dl-thumb .dl-bar > span');
    if (fill) fill.style.width = Math.max(0, Math.min(100, pct)) + '%';
    const sub = row.querySelector('.dl-sub');
    if (sub) sub.textContent = downloadStatusText(d);
  }
  const run = content.querySelector('.dl-run');
  const r = downloadRun();
  if (run && r) {
    run.querySelector('.dl-bar > span').style.width = Math.max(0, Math.min(100, r.percent)) + '%';
    run.querySelector('.dl-run-text').textContent = runText(r);
  }
}

export function resetPage() {
  search = '';
  layoutKey = '';
}
