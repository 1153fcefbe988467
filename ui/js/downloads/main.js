// The downloads at the page's start: the kept records read back, the native events
// listened to, the pop-out's requests taken, and the feed pages' port provided.
import { PIP, sourceById, state } from '../store.js';
import { paintDownloadBadges } from '../cards.js';
import { provide } from '../ports/downloads.js';
import { loadRecords, haveDownload } from './history.js';
import {
  downloads, onRedraw, onDownloadProgress, onDownloadStage, onDownloadFinished, startDownload, updateDownloadsUI,
  pendingList,
} from './queue.js';
import {
  openDownloadModal, quickDownload, updateDownloadCard, updateDownloadButton, onSetupProgress, setRelayed,
  setChangeFolder,
} from './modal.js';
import { downloadFolder } from './folder.js';
import { renderDownloads, refreshDownloads } from './page.js';
import { changeDownloadFolder } from './settings.js';
import { P, later, ensurePlayer, view as playerView } from '../player/core.js';
import { toast } from '../toast.js';
import { bestCopy, forgetDownloaded, downloadedFile } from './history.js';
import { fillPlayingHooks } from './playing.js';
import { samePath } from './paths.js';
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
  later.bestCopy = (video) => bestCopy(video && video.videoId);
  later.forgetDownload = (videoId, copy) => {
    const entry = downloadedFile(videoId);
    if (entry && (!copy || samePath(entry.path, copy.path))) forgetDownloaded(videoId);
  };
  later.download = (video) => {
    if (video) openDownloadModal(video, P.playingSource || null);
  };
  later.paintDownloadButton = () => updateDownloadButton();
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

export function initDownloads() {
  fillPlayer();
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
  listen('pip-want-downloads', () => updateDownloadsUI());
  listen('pip-download', (p) => {
    if (!p || !p.video) return;
    const source = p.sourceId ? sourceById(p.sourceId) : null;
    // Only the Quick download mark passes over; a batch is never the pop-out's.
    startDownload(p.video, Number(p.height) || 0, String(p.qualityLabel || ''), source, { quick: !!(p.extra && p.extra.quick) });
  });
}
