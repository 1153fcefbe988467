// The Download pop-up (the tools' one-time setup, then every height the video has in
// the chosen formats, with sizes, and an MP3), Quick download, the card of the video's
// latest download and the player's Download button.
import { el, $ } from '../dom.js';
import { call, state, storeSafely, KEYS, PIP } from '../store.js';
import { toast } from '../toast.js';
import { qualityText } from '../format.js';
import { svgIcon, lineIcon, FOLDER_LINE } from '../icons.js';
import { openModal } from '../dialogs.js';
import { notYetDownloadable } from '../cards.js';
import { player } from '../ports/player.js';
import { formatBytes, speedAndTimeLeft } from './progress.js';
import { downloaderStatus, setDownloaderStatus, downloadFolder } from './folder.js';
import { fileName } from './paths.js';
import {
  downloads, startDownload, latestFor, downloadCodecs, pauseDownload, resumeDownload, cancelPaused,
  cancelQueued, cancelRunning,
} from './queue.js';
import { isPending, overallPercent } from './records.js';

export const VIDEO_FORMATS = [
  ['h264', /* i18n */ 'H.264', /* i18n */ 'Plays anywhere. YouTube has it up to 1080p.'],
  ['vp9', /* i18n */ 'VP9', /* i18n */ 'Better quality for the size. Plays on nearly any computer.'],
  ['av1', /* i18n */ 'AV1', /* i18n */ 'The best for the size. Needs a recent computer.'],
];
export const AUDIO_FORMATS = [
  ['aac', /* i18n */ 'AAC', /* i18n */ 'Plays anywhere.'],
  ['opus', /* i18n */ 'Opus', /* i18n */ "A touch better; what YouTube's site plays."],
];
const CODEC_NAMES = { h264: 'H.264', vp9: 'VP9', av1: 'AV1' };

// Page state of the pop-up.
export const formatsCache = new Map();
let settingUp = null;
let dlVideo = null;
let dlSource = null;
// The other pop-ups that show the setup (the whole-list pop-up) redraw through these.
const setupWatchers = [];
export function onSetupChange(fn) {
  if (typeof fn === 'function') setupWatchers.push(fn);
}

export function formatsKeyOf(videoId) {
  return videoId + '|' + (downloadCodecs().hdr ? 'hdr' : 'sdr');
}

// The list of downloads this window knows: its own, or in the pop-out what the main
// window relayed.
let relayed = [];
export function setRelayed(list) {
  relayed = Array.isArray(list) ? list : [];
}
const known = () => (PIP ? relayed : [...downloads.values()]);

function dialog() {
  return $('#dl-modal');
}

function closeDialog() {
  const d = dialog();
  if (!d) return;
  if (typeof d.close === 'function') d.close();
  else d.removeAttribute('open');
}

function ensureMarkup() {
  const d = dialog();
  if (!d || d.querySelector('#dl-body')) return d;
  d.append(
    el('div', { class: 'dl-head' },
      el('div', { class: 'dl-heading' }, el('h3', {}, tr('Download')), el('div', { id: 'dl-title' })),
      el('button', { type: 'button', class: 'icon-btn', 'data-close': '', title: tr('Close'), 'aria-label': tr('Close') }, '×')),
    el('div', { id: 'dl-body' }),
    el('div', { id: 'dl-foot', hidden: true }),
  );
  d.addEventListener('click', (e) => {
    if (e.target === d || (e.target.closest && e.target.closest('[data-close]'))) closeDialog();
  });
  return d;
}

function isOpenFor(video) {
  const d = dialog();
  return !!(d && d.open && dlVideo && video && dlVideo.videoId === video.videoId);
}

async function askStatus() {
  if (downloaderStatus()) return downloaderStatus();
  try {
    const answer = await call('downloader_status', {});
    setDownloaderStatus(answer);
  } catch {
    return { ready: false, defaultFolder: '' };
  }
  return downloaderStatus() || { ready: false, defaultFolder: '' };
}

export function openDownloadModal(video, source) {
  if (!video || notYetDownloadable(video)) return;
  const d = ensureMarkup();
  if (!d) return;
  dlVideo = video;
  dlSource = source || null;
  $('#dl-title').textContent = video.title || '';
  $('#dl-body').replaceChildren();
  $('#dl-foot').hidden = true;
  openModal(d);
  renderDownloadModal();
}

function spinner(text) {
  return el('div', { class: 'dl-wait' }, el('span', { class: 'spinner' }), el('span', {}, text));
}

export function showSetup(body, foot) {
  if (foot) foot.hidden = true;
  if (settingUp) {
    const { label, received = 0, total = 0 } = settingUp;
    const text = total > 0
      ? tr('Setting up: {0} ({1} of {2})', label, formatBytes(received), formatBytes(total))
      : label + '…';
    const bar = el('div', { class: 'dl-bar' }, el('span', { style: `width:${total > 0 ? Math.min(100, (received / total) * 100) : 0}%` }));
    body.replaceChildren(el('div', { class: 'dl-setup' }, spinner(text), bar));
    return;
  }
  body.replaceChildren(el('div', { class: 'dl-setup' },
    el('p', {}, tr('Downloading needs two free tools, yt-dlp and ffmpeg (about 120 MB). The app fetches them once into its own folder.')),
    el('button', { type: 'button', class: 'primary', id: 'dl-setup-btn', onclick: () => setUpDownloader() }, tr('Set up downloading'))));
}

// The folder as shown: at most 46 characters, the middle left out.
export function shortFolder(path) {
  return path.length > 46 ? path.slice(0, 14) + '…' + path.slice(-31) : path;
}

// `changeFolder` is the main window's folder change (the pop-out has none).
let changeFolder = null;
export function setChangeFolder(fn) {
  changeFolder = typeof fn === 'function' ? fn : null;
}

export function showFolder(foot) {
  if (!foot) return;
  const folder = downloadFolder();
  foot.hidden = false;
  foot.replaceChildren(
    lineIcon(FOLDER_LINE),
    el('span', { class: 'dl-folder', title: folder }, shortFolder(folder)),
    !PIP && changeFolder ? el('button', { type: 'button', class: 'link', onclick: () => changeFolder() }, tr('Change')) : null,
  );
}

function setting(key, fallback) {
  const v = (state.settings || {})[key];
  return v === undefined || v === null ? fallback : v;
}

function storeChoice(key, value) {
  state.settings[key] = value;
  storeSafely(KEYS.settings, state.settings);
}

function segRow(title, label, choices, key, current, rerender) {
  const chosen = choices.find((c) => c[0] === current) || choices[0];
  return el('div', { class: 'dl-fmt-row' },
    el('div', { class: 'dl-fmt-name' }, title),
    el('div', { class: 'seg dl-seg', role: 'group', 'aria-label': label },
      ...choices.map(([value, text, note]) => el('button', {
        type: 'button', title: tr(note), 'aria-pressed': value === chosen[0] ? 'true' : 'false',
        class: value === chosen[0] ? 'on' : '',
        onclick: () => {
          if (value === current) return;
          storeChoice(key, value);
          rerender();
        },
      }, tr(text)))),
    el('div', { class: 'dl-fmt-note' }, tr(chosen[2])));
}

export function formatChooser(rerender) {
  const hdr = !!setting('downloadHdr', false);
  const pictures = [
    [false, /* i18n */ 'Standard', /* i18n */ 'Looks right on any screen.'],
    [true, /* i18n */ 'HDR', /* i18n */ 'Brighter, richer colour on an HDR screen, where the video has it. Always VP9 or AV1.'],
  ];
  return el('div', { class: 'dl-formats' },
    segRow(tr('Video'), tr('Video format'), VIDEO_FORMATS, 'videoCodec', setting('videoCodec', 'h264'), rerender),
    segRow(tr('Audio'), tr('Audio format'), AUDIO_FORMATS, 'audioCodec', setting('audioCodec', 'aac'), rerender),
    segRow(tr('Picture'), tr('Picture'), pictures, 'downloadHdr', hdr, rerender));
}

// The tag of a quality row: "60 fps · HDR · H.264".
export function qualityTag(q, shownCodec) {
  const out = [];
  if ((Number(q.fps) || 0) > 30) out.push(tr('{0} fps', q.fps));
  if (q.hdr) out.push('HDR');
  if (q.codec && q.codec !== shownCodec) out.push(q.codec);
  return out.join(' · ');
}

export function qualitiesFor(formats) {
  const c = downloadCodecs();
  const pair = c.videoCodec + '-' + c.audioCodec;
  const v = formats && formats.variants && Array.isArray(formats.variants[pair]) ? formats.variants[pair] : null;
  return v || (formats && Array.isArray(formats.qualities) ? formats.qualities : []);
}

function qualityRow(q, shownCodec, video, source) {
  const label = String(q.label || '').split(' · ')[0];
  return el('button', {
    type: 'button', class: 'q-row', dataset: { height: String(q.height) },
    onclick: () => {
      closeDialog();
      startDownload(video, Number(q.height) || 0, label, source);
    },
  },
  el('span', { class: 'q-res' }, q.height + 'p'),
  el('span', { class: 'q-tag' }, qualityTag(q, shownCodec)),
  el('span', { class: 'q-size' }, q.size ? formatBytes(q.size) : ''),
  svgIcon('download'));
}

export async function renderDownloadModal() {
  const video = dlVideo;
  const source = dlSource;
  if (!isOpenFor(video)) return;
  const body = $('#dl-body');
  const foot = $('#dl-foot');
  const status = await askStatus();
  if (!isOpenFor(video)) return;
  if (!status.ready) {
    showSetup(body, foot);
    return;
  }
  showFolder(foot);
  const key = formatsKeyOf(video.videoId);
  let formats = formatsCache.get(key);
  if (!formats) {
    body.replaceChildren(spinner(tr('Checking which qualities this video has…')));
    updateDownloadCard();
    try {
      formats = await call('get_formats', { videoId: video.videoId, ...downloadCodecs() });
    } catch (err) {
      if (!isOpenFor(video)) return;
      body.replaceChildren(el('p', { class: 'error' }, tr("Couldn't get the qualities: {0}", err.message)));
      updateDownloadCard();
      return;
    }
    formatsCache.set(key, formats);
    if (!isOpenFor(video) || formatsKeyOf(video.videoId) !== key) {
      if (isOpenFor(video)) renderDownloadModal();
      return;
    }
  }
  const qualities = qualitiesFor(formats);
  const shownCodec = CODEC_NAMES[downloadCodecs().videoCodec] || 'H.264';
  const audio = el('button', {
    type: 'button', class: 'q-row audio', dataset: { height: '0' },
    onclick: () => {
      closeDialog();
      startDownload(video, 0, 'Audio only', source);
    },
  }, el('span', { class: 'q-res' }, tr('Audio only')), el('span', { class: 'q-tag' }, 'MP3'),
  el('span', { class: 'q-size' }, formats.audioSize ? formatBytes(formats.audioSize) : ''), svgIcon('download'));
  body.replaceChildren(el('div', { class: 'dl-cols' + (qualities.length ? '' : ' one') },
    qualities.length ? formatChooser(() => renderDownloadModal()) : null,
    el('div', { class: 'dl-lists' },
      qualities.length ? el('div', { class: 'q-list' }, ...qualities.map((q) => qualityRow(q, shownCodec, video, source))) : null,
      el('div', { class: 'q-list' }, audio))));
  updateDownloadCard();
}

export async function setUpDownloader() {
  settingUp = { label: tr('Starting'), received: 0, total: 0 };
  redrawSetup();
  try {
    await call('setup_downloader', {});
    try {
      setDownloaderStatus(await call('downloader_status', {}));
    } catch {
      setDownloaderStatus(null);
    }
  } catch (err) {
    toast(tr('Setup failed: {0}', err.message));
  }
  settingUp = null;
  redrawSetup();
}

export function onSetupProgress(p) {
  if (!p || typeof p !== 'object') return;
  settingUp = { label: String(p.label || ''), received: Number(p.received) || 0, total: Number(p.total) || 0 };
  redrawSetup();
}

function redrawSetup() {
  renderDownloadModal();
  for (const fn of setupWatchers) fn();
}

// ---- the card of this video's download ---------------------------------------------------

function folderOf(path) {
  const i = path.lastIndexOf('/');
  return i > 0 ? path.slice(0, i) : path;
}

export function actionButtons(d) {
  const b = (text, run, cls = '') => el('button', { type: 'button', class: 'dl-act ' + cls, onclick: run }, text);
  if (d.status === 'downloading') return [b(tr('Pause'), () => pauseDownload(d)), b(tr('Cancel'), () => cancelRunning(d), 'danger')];
  if (d.status === 'queued') return [b(tr('Cancel'), () => cancelQueued(d), 'danger')];
  if (d.status === 'paused') return [b(tr('Resume'), () => resumeDownload(d)), b(tr('Cancel'), () => cancelPaused(d), 'danger')];
  if (d.status === 'done' && d.path) {
    return [b(tr('Show in folder'), () => {
      try {
        const p = globalThis.__QM__.opener.revealItemInDir(d.path);
        if (p && p.catch) p.catch(() => globalThis.__QM__.opener.openPath && globalThis.__QM__.opener.openPath(folderOf(d.path)));
      } catch {
        // nothing to show
      }
    })];
  }
  return [];
}

export function cardText(d) {
  const q = qualityText(d.qualityLabel);
  if (d.status === 'done') return [tr('Downloaded {0}', q), fileName(d.path || '')];
  if (d.status === 'failed') return [tr("{0} didn't download", q), d.error || ''];
  const pct = Math.floor(overallPercent(d));
  const joining = d.parts > 1 && d.part >= d.parts && Number(d.percent) >= 100;
  return [tr('Downloading {0} · {1}%', q, pct), joining ? tr('Joining video and audio…') : speedAndTimeLeft(d).join(' · ')];
}

export function downloadCard(d) {
  if (!d || (d.status === 'failed' && d.error === 'Cancelled')) return null;
  const [line, sub] = cardText(d);
  const pending = isPending(d) || d.status === 'paused';
  return el('div', { class: 'dl-now ' + d.status, dataset: { id: String(d.id) } },
    el('div', { class: 'dl-now-text' }, el('div', { class: 'dl-now-line' }, line), el('div', { class: 'dl-now-sub' }, sub)),
    el('div', { class: 'dl-now-acts' }, ...(PIP ? [] : actionButtons(d))),
    pending && d.status !== 'paused' ? el('div', { class: 'dl-bar' }, el('span', { style: `width:${Math.min(100, overallPercent(d))}%` })) : null);
}

export function updateDownloadCard() {
  const d = dialog();
  if (!d || !d.open || !dlVideo || !(downloaderStatus() && downloaderStatus().ready)) return;
  const body = $('#dl-body');
  const old = body.querySelector('.dl-now');
  const card = downloadCard(latestFor(dlVideo.videoId, known()));
  if (!card) {
    if (old) old.remove();
  } else if (old) {
    old.replaceWith(card);
  } else {
    body.prepend(card);
  }
}

export function updateDownloadButton() {
  const btn = $('#vc-download');
  if (!btn) return;
  const playing = player.playing();
  let d = null;
  if (playing) {
    for (const r of known()) if (r && r.videoId === playing.videoId && r.status === 'downloading') d = r;
  }
  const pct = $('#vc-dl-pct');
  const top = $('#vc-dl-top');
  btn.classList.toggle('busy', !!d);
  if (d) {
    const n = Math.floor(overallPercent(d));
    if (pct) {
      pct.hidden = false;
      pct.textContent = n + '%';
    }
    if (top) {
      top.hidden = false;
      top.style.width = Math.min(100, n) + '%';
    }
    btn.title = tr('Downloading {0}: {1}', qualityText(d.qualityLabel), n + '%');
  } else {
    if (pct) pct.hidden = true;
    if (top) top.hidden = true;
    btn.title = tr('Download');
  }
}

// ---- Quick download -------------------------------------------------------------------

// The height and label Quick download asks for, after the setting.
export function quickChoice(setting) {
  if (setting === 'audio') return { height: 0, label: 'Audio only' };
  if (setting === 'best') return { height: 4320, label: 'Best available' };
  const n = Number(setting);
  const height = Number.isInteger(n) && n > 0 ? n : 1080;
  const name = height === 2160 ? '4K' : height === 4320 ? '8K' : height + 'p';
  return { height, label: 'Up to ' + name };
}

export async function quickDownload(video, source) {
  if (!video || notYetDownloadable(video)) return;
  const status = await askStatus();
  if (!status.ready) {
    openDownloadModal(video, source);
    return;
  }
  if (known().some((d) => d && d.videoId === video.videoId && isPending(d))) {
    toast(tr('“{0}” is already downloading.', video.title || ''));
    return;
  }
  const { height, label } = quickChoice(setting('downloadQuality', '1080'));
  await startDownload(video, height, label, source, { quick: true });
}
