// The Downloads group of Settings: where downloads and screenshots are saved and the
// choices Quick download uses.
import { $ } from '../dom.js';
import { call } from '../store.js';
import { toast } from '../toast.js';
import {
  s, storeSettings, show, setRow, setGroup, switchFor, segmented, selectFor, button, linkButton, pickFolder, QUALITIES,
} from '../settings/rows.js';
import { addSettingsGroup } from '../settings/registry.js';

import { downloaderStatus, setDownloaderStatus, downloadFolder } from './folder.js';
import { folderChanged, changeDownloadFolder } from './manage.js';
import { syncHooks } from './sync.js';

export { downloadFolder };

export function paintFolder() {
  const desc = $('#folder-desc');
  if (desc) {
    const folder = downloadFolder();
    desc.textContent = folder || '…';
    desc.title = folder;
  }
  show($('#folder-reset'), !!s().downloadFolder);
}

function askDownloader() {
  if (downloaderStatus()) return;
  call('downloader_status', {}).then(
    (answer) => {
      if (!downloaderStatus() && answer && typeof answer === 'object') setDownloaderStatus(answer);
      paintFolder();
    },
    () => {},
  );
}


export { folderChanged, changeDownloadFolder };
syncHooks.paintFolder = paintFolder;

let shotDefault = null;
let shotAsked = false;

export function paintShotFolder() {
  const desc = $('#shot-folder-desc');
  if (desc) {
    const folder = s().screenshotFolder || shotDefault || '';
    desc.textContent = folder || '…';
    desc.title = folder;
  }
  show($('#shot-folder-reset'), !!s().screenshotFolder);
  if (!shotDefault && !shotAsked) {
    shotAsked = true;
    call('screenshot_folder', {}).then(
      (folder) => {
        if (typeof folder === 'string' && folder) shotDefault = folder;
        paintShotFolder();
      },
      () => {},
    );
  }
}

export async function changeShotFolder() {
  try {
    const picked = await pickFolder(tr('Save screenshots to'), s().screenshotFolder || shotDefault);
    if (!picked) return;
    s().screenshotFolder = picked;
    storeSettings();
    paintShotFolder();
  } catch (err) {
    toast(err.message || String(err));
  }
}


export function downloadsGroup() {
  const folderRow = setRow(tr('Save downloads to'), '', [
    linkButton(tr('Reset'), () => {
      delete s().downloadFolder;
      storeSettings();
      folderChanged();
    }, { id: 'folder-reset', hidden: true }),
    button(tr('Change…'), () => changeDownloadFolder()),
  ], 'folder-desc');
  folderRow.classList.add('folder-row');
  folderRow.querySelector('#folder-desc').classList.add('folder-path');
  const shotRow = setRow(tr('Save screenshots to'), '', [
    linkButton(tr('Reset'), () => {
      delete s().screenshotFolder;
      storeSettings();
      paintShotFolder();
    }, { id: 'shot-folder-reset', hidden: !s().screenshotFolder }),
    button(tr('Change…'), () => changeShotFolder()),
  ], 'shot-folder-desc');
  shotRow.classList.add('folder-row');
  return setGroup(tr('Downloads'),
    folderRow,
    shotRow,
    setRow(tr('HDR screenshots'), tr("Screenshots of HDR videos you've downloaded keep their HDR (as AVIF pictures): brighter highlights on an HDR screen. Off, they're PNG like the rest. Streamed videos are always PNG."),
      switchFor('hdrScreenshots', tr('HDR screenshots'))),
    setRow(tr('Download quality'), tr("Quick download saves videos at this quality. If a video doesn't have it, you get the closest one below."),
      selectFor('downloadQuality', [...QUALITIES(), ['audio', tr('Audio only')]], tr('Download quality'), '1080')),
    setRow(tr('Video format'), tr("What Quick download uses, and what the download pop-up starts on. If a video doesn't have it, the download uses the next best."),
      segmented('videoCodec', [['h264', tr('H.264')], ['vp9', tr('VP9')], ['av1', tr('AV1')]], tr('Video format'))),
    setRow(tr('Audio format'), tr('The sound in downloaded videos. Audio-only downloads are MP3 either way.'),
      segmented('audioCodec', [['aac', tr('AAC')], ['opus', tr('Opus')]], tr('Audio format'))),
    setRow(tr('HDR downloads'), tr('Where a video has an HDR version, download that one: brighter highlights and richer colour on an HDR screen. HDR versions are always VP9 or AV1, even with H.264 picked above. Off, downloads are never HDR.'),
      switchFor('downloadHdr', tr('HDR downloads'))),
  );
}

addSettingsGroup({
  id: 'downloads',
  order: 60,
  build: downloadsGroup,
  shown: () => {
    paintFolder();
    paintShotFolder();
    askDownloader();
  },
  reset: () => {
    setDownloaderStatus(null);
    shotDefault = null;
    shotAsked = false;
  },
});
