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

function listen(name, fn) {
  const api = globalThis.__QM__;
  if (!api || typeof api.listen !== 'function') return;
  try {
    api.listen(name, (ev) => fn(ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev));
  } catch (err) {
    console.error(`Quillmoor: ${name}`, err);
  }
}

export function initDownloads() {
  if (!PIP) loadRecords();
  provide({
    records: () => downloads,
    haveDownload: (id) => haveDownload(id),
    anyPending: () => pendingList().length > 0,
    openDownloadModal,
    quickDownload,
    folder: downloadFolder,
    renderDownloads,
  });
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
