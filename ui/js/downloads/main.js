// The downloads at the page's start: the kept records read back, the native events
// listened to, the pop-out's requests taken, and the feed pages' port provided.
import { PIP, sourceById, state } from '../store.js';
import { paintDownloadBadges } from '../cards.js';
import { provide } from '../ports/downloads.js';
import { account } from '../ports/account.js';
import { loadRecords, haveDownload } from './history.js';
import {
  downloads, onRedraw, onDownloadProgress, onDownloadStage, onDownloadFinished, startDownload, updateDownloadsUI,
  pendingList, pipWantsDownloads,
} from './queue.js';
import {
  openDownloadModal, quickDownload, updateDownloadCard, updateDownloadButton, onSetupProgress, setRelayed,
  setChangeFolder, renderDownloadModal,
} from './modal.js';
import { downloadFolder } from './folder.js';
import { renderDownloads, refreshDownloads } from './page.js';
import { changeDownloadFolder } from './settings.js';
import { P, ensurePlayer, view as playerView } from '../player/core.js';
import { fill } from '../player/wiring.js';
import { toast } from '../toast.js';
import { bestCopy, forgetDownloaded, downloadedFile } from './history.js';
import { fillPlayingHooks } from './playing.js';
import { samePath } from './paths.js';
import { el } from '../dom.js';
import { avatarFor } from '../avatars.js';
import { lineIcon, BOOKMARK_LINE, PLAYLIST_LINE } from '../icons.js';
import { call, autoOn, autoKindOn } from '../store.js';
import { setView, render } from '../nav.js';
import { openModal, openContextMenu } from '../dialogs.js';
import { library, listById } from '../library.js';
import { pageKeyFor, pagesFor } from '../lists.js';
import { listName, qualityText } from '../format.js';
import {
  setAuto, autoRow, autoKindItems, paintAutoButton, paintListAutoButton, setListAuto, autoDownloadLists, loadAutoLists,
  checkAutoSoon, untryQueued, autoHooks, autoQuality,
} from './auto.js';
import { openBatchModal, downloadChannelList, renderBatchModal, batchHooks } from './batch.js';
import { onFolderChange } from './manage.js';
import { pageHooks, deleteAllMenu } from './page.js';
import { goneForSource, goneTag, savedThumb, sweepGone } from './gone.js';
import { syncDownloads, lastSync, syncHooks, fixVagueLabels } from './sync.js';

function listen(name, fn) {
  const api = globalThis.__QM__;
  if (!api || typeof api.listen !== 'function') return;
  try {
    api.listen(name, (ev) => fn(ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev));
  } catch (err) {
    console.error(`Quillmoor: ${name}`, err);
  }
}

// The player's side of the downloads: which copy plays, its Download button, and
// letting go of a file that is about to move or go.
function fillPlayer() {
  fill('wiring', 'downloads', {
    bestCopy: (video) => bestCopy(video && video.videoId),
    forgetDownload: (videoId, copy) => {
      const entry = downloadedFile(videoId);
      if (entry && (!copy || samePath(entry.path, copy.path))) forgetDownloaded(videoId);
    },
    paintDownloadButton: () => updateDownloadButton(),
  });
  // The pop-out hands its downloads to the main window instead (pip.js).
  if (!PIP) {
    fill('wiring', 'downloads', {
      download: (video) => {
        if (video) openDownloadModal(video, P.playingSource || null);
      },
    });
  }
  fillPlayingHooks({
    path: () => (P.playingLocal && P.playingLocal.path) || '',
    leave: leavePlayingFile,
    relabel: (path, label) => {
      if (P.playingLocal && samePath(P.playingLocal.path, path)) {
        P.playingLocal.qualityLabel = label;
        P.playingLocal.label = label;
        playerView.paintQuality();
      }
    },
    paint: () => updateDownloadButton(),
  });
}

// The file that plays is about to move or go: on from YouTube at the same moment.
async function leavePlayingFile() {
  const video = P.playing;
  if (!P.playingLocal || !video) return;
  const yt = P.yt;
  const at = yt ? Number(yt.getCurrentTime()) || 0 : 0;
  const paused = yt ? yt.getPlayerState() === 2 : false;
  if (yt) yt.pauseVideo();
  // The switch lets go of the file at once; the stream comes when YouTube's player is ready.
  ensurePlayer(video.videoId, at, !!video.membersOnly).then((next) => {
    if (paused && next && typeof next.pauseVideo === 'function') next.pauseVideo();
  }, (err) => {
    if (err && err.message !== 'replaced') toast(err.message || String(err));
  });
  playerView.paintQuality();
  updateDownloadButton();
}

// The Auto-download list: every channel and playlist that downloads by itself.
function openAutoList() {
  let d = globalThis.document.getElementById('auto-list-modal');
  if (d) d.remove();
  d = el('dialog', { id: 'auto-list-modal', class: 'modal' });
  const shut = () => {
    if (d.open) d.close();
    d.remove();
  };
  const channels = (state.sources || []).filter((s) => autoOn(s)).sort((a, b) => String(a.name).localeCompare(String(b.name)));
  const lists = (library.lists || []).filter((l) => l && l.autoDownload);
  const kindNames = { videos: tr('Videos'), shorts: tr('Shorts'), live: tr('Live streams') };
  // A row: its picture (a letter where none loads, as in the sidebar), the name above
  // what downloads, and Turn off.
  const row = (pic, name, note, open, off) => el('div', { class: 'auto-row' },
    el('button', { type: 'button', class: 'auto-open', title: name, onclick: () => { shut(); open(); } },
      el('span', { class: 'auto-pic' }, pic),
      el('span', { class: 'auto-text' }, el('span', { class: 'auto-name' }, name), el('span', { class: 'auto-note' }, note))),
    el('button', { type: 'button', class: 'btn auto-off', onclick: () => { off(); shut(); openAutoList(); } }, tr('Turn off')));
  const body = [];
  if (channels.length) {
    body.push(el('h4', { class: 'auto-part' }, tr('Channels')));
    for (const s of channels) {
      const on = ['videos', 'shorts', 'live'].filter((k) => autoKindOn(s, k));
      body.push(row(avatarFor(s, 'md'), s.name || '',
        on.map((k) => kindNames[k]).join(', '), () => setView({ type: 'source', id: s.id, tab: 'videos' }), () => setAuto(s, false)));
    }
  }
  if (lists.length) {
    body.push(el('h4', { class: 'auto-part' }, tr('Playlists')));
    for (const l of lists) {
      body.push(row(lineIcon(l.default ? BOOKMARK_LINE : PLAYLIST_LINE), listName(l), tr('Videos you add to it'),
        () => setView({ type: 'playlist', id: l.id }), () => setListAuto(l, false)));
    }
  }
  if (!body.length) body.push(el('p', { class: 'auto-none' }, tr("Nothing downloads by itself yet. Switch on Auto-download at the top of a channel's or playlist's page.")));
  d.append(
    el('div', { class: 'dl-head' },
      el('div', { class: 'dl-heading' }, el('h3', {}, tr('Auto-download')), el('div', { class: 'auto-sub' }, tr('At your Download quality: {0}', qualityText(autoQuality().label)))),
      el('button', { type: 'button', class: 'icon-btn', 'data-close': '', title: tr('Close'), 'aria-label': tr('Close'), onclick: shut }, '×')),
    el('div', { class: 'auto-body' }, ...body));
  d.addEventListener('click', (e) => { if (e.target === d) shut(); });
  d.addEventListener('close', () => d.remove());
  globalThis.document.body.append(d);
  openModal(d);
}

function wireToolbar() {
  const doc = globalThis.document;
  const on = (id, fn) => {
    const b = doc.getElementById(id);
    if (b && !b.dataset.wired) {
      b.dataset.wired = '1';
      b.addEventListener('click', fn);
    }
  };
  on('open-folder-btn', () => {
    call('open_folder', { folder: downloadFolder() }).catch((err) => toast(err.message));
  });
  on('open-shots-btn', () => {
    // No folder picked: the empty text, and the default folder opens (made when missing).
    const picked = state.settings && state.settings.screenshotFolder;
    call('open_screenshot_folder', { folder: typeof picked === 'string' ? picked : '' }).catch((err) => toast(tr(err.message)));
  });
  on('change-folder-btn', () => changeDownloadFolder());
  on('delete-all-btn', (e) => deleteAllMenu(e));
  on('auto-dl-btn', (e) => {
    const v = state.view || {};
    if (v.type === 'playlist') {
      const list = listById(v.id);
      if (list) {
        setListAuto(list, !list.autoDownload);
        paintListAutoButton(list);
      }
    } else if (v.type === 'source') {
      const s = sourceById(v.id);
      const row = s ? autoRow(s) : null;
      if (row) {
        const r = e.currentTarget.getBoundingClientRect();
        openContextMenu({ clientX: r.left, clientY: r.bottom, preventDefault() {} }, row.sub);
      }
    }
  });
  on('dl-all-btn', () => {
    const v = state.view || {};
    if (v.type === 'playlist') {
      const list = listById(v.id);
      if (list) openBatchModal(list);
    } else if (v.type === 'source') {
      const s = sourceById(v.id);
      if (!s) return;
      const k = pageKeyFor(v);
      if (k.key === 'playlists') return;
      const names = { videos: tr('Videos'), shorts: tr('Shorts'), live: tr('Live'), members: tr('Members') };
      let what;
      if (k.key.startsWith('list:')) what = (pagesForTitle(k.key, s)) || tr('Playlist');
      else if (k.key.startsWith('search:')) what = '\u201c' + k.key.slice(7) + '\u201d';
      else what = names[k.tab] || tr('Videos');
      downloadChannelList(s, k.key, (s.name || '') + ' \u00b7 ' + what);
    }
  });
}

function pagesForTitle(key, s) {
  const page = pagesFor(key)[s.channelId];
  return page && page.title;
}

export function initDownloads() {
  fillPlayer();
  pageHooks.pickCopy = (d) => { P.pickedCopy = d; };
  pageHooks.autoDialog = PIP ? null : openAutoList;
  pageHooks.autoItems = PIP ? () => [] : autoKindItems;
  // Members-only videos download by themselves only once the membership is confirmed.
  autoHooks.member = (channelId) => {
    const m = channelId ? account.membership(channelId) : null;
    return !!(m && m.kind === 'ok');
  };
  autoHooks.changed = (s) => {
    const v = state.view || {};
    if (v.type === 'source' && s && v.id === s.id) paintAutoButton(s);
    if (v.type === 'downloads') renderDownloads();
  };
  batchHooks.redrawChannel = (s) => {
    const v = state.view || {};
    if (v.type === 'source' && s && v.id === s.id) render();
  };
  onFolderChange(() => {
    renderDownloadModal();
    renderBatchModal();
  });
  if (!PIP) wireToolbar();
  if (!PIP) loadRecords();
  provide({
    records: () => downloads,
    haveDownload: (id) => haveDownload(id),
    anyPending: () => pendingList().length > 0,
    openDownloadModal,
    quickDownload,
    folder: downloadFolder,
    renderDownloads,
    sync: syncDownloads,
    lastSync,
    fixVagueLabels: () => { fixVagueLabels(); },
    goneForSource,
    goneTag,
    savedThumb,
    sweepGone: () => { sweepGone(); },
    checkAutoSoon: PIP ? null : checkAutoSoon,
    autoRow: PIP ? null : autoRow,
    paintAutoButton,
    paintListAutoButton,
    setListAuto: PIP ? null : setListAuto,
    autoDownloadLists: PIP ? null : () => { autoDownloadLists(); },
    loadAutoLists: PIP ? null : (channels, opts) => { loadAutoLists(channels, opts); },
    untryQueued: PIP ? null : untryQueued,
    openBatchModal,
  });
  syncHooks.redrawPage = () => {
    if (state.view && state.view.type === 'downloads') renderDownloads();
  };
  setChangeFolder(PIP ? null : changeDownloadFolder);
  onRedraw(updateDownloadButton);
  onRedraw(updateDownloadCard);
  onRedraw(() => (state.view && state.view.type === 'downloads' ? refreshDownloads() : paintDownloadBadges()));
  listen('setup-progress', onSetupProgress);
  if (PIP) {
    listen('pip-downloads', (list) => {
      setRelayed(list);
      updateDownloadButton();
      updateDownloadCard();
    });
    return;
  }
  listen('download-progress', onDownloadProgress);
  listen('download-stage', onDownloadStage);
  listen('download-finished', onDownloadFinished);
  listen('pip-want-downloads', () => pipWantsDownloads());
  listen('pip-download', (p) => {
    if (!p || !p.video) return;
    const source = p.sourceId ? sourceById(p.sourceId) : null;
    // Only the Quick download mark passes over; a batch is never the pop-out's.
    startDownload(p.video, Number(p.height) || 0, String(p.qualityLabel || ''), source, { quick: !!(p.extra && p.extra.quick) });
  });
}
