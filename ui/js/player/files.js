// Downloaded files in the player: the video's files in the quality menu, playing one of
// them from the current moment, caption files saved while one plays, and the switch to
// the file when a download of the video that streams here finishes.
import { PIP } from '../store.js';
import { downloads, downloadedFile } from '../downloads/history.js';
import { downloadFolder } from '../downloads/folder.js';
import { inFolder, samePath } from '../downloads/paths.js';
import { onFinished } from '../downloads/queue.js';
import { P, playLocal, reloadFileCaptions } from './core.js';
import { fill } from './wiring.js';
import { videoFileList } from './logic.js';

// The finished files of a video, best first: {path, label, note, rec}.
export function videoFiles(video) {
  if (!video || !video.videoId) return [];
  const folder = downloadFolder();
  return videoFileList(downloads.values(), downloadedFile(video.videoId), video.videoId,
    (path) => !!folder && inFolder(path, folder), samePath);
}

// How the player goes now, for carrying on in another player at the same moment.
function current() {
  const yt = P.yt;
  if (!yt) return { at: 0, paused: false, rate: 1 };
  const s = yt.getPlayerState();
  return { at: yt.getCurrentTime(), paused: s !== 1 && s !== 3, rate: yt.getPlaybackRate() || 1 };
}

function record(rec, videoId) {
  const label = rec.qualityLabel || rec.label || '';
  return { videoId: rec.videoId || videoId, path: rec.path, label, qualityLabel: label };
}

// A file picked in the quality menu plays from the current moment.
export function playFile(f) {
  if (!f || !f.path || !P.playing) return;
  const { at, paused, rate } = current();
  playLocal(record(f.rec || f, P.playing.videoId), at, null, { paused, rate });
}

// A finished download (a picture, not sound alone) of the video streaming here: on from
// the file at the same moment, paused unless it was playing or buffering.
export function downloadDone(d) {
  if (!d || typeof d.path !== 'string' || !d.path) return false;
  const video = P.playing;
  if (!video || video.videoId !== d.videoId || P.playingLocal || !P.yt || P.yt.isLocal) return false;
  const { at, paused, rate } = current();
  playLocal(record(d, video.videoId), at, null, { paused, rate });
  return true;
}

// More caption files were saved beside a video file: the one playing lists them.
export function captionsSaved(path) {
  if (P.playingLocal && typeof path === 'string' && samePath(P.playingLocal.path, path)) reloadFileCaptions();
}

function listen(name, fn) {
  const api = globalThis.__QM__;
  if (!api || typeof api.listen !== 'function') return;
  try {
    api.listen(name, (ev) => fn(ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev));
  } catch (err) {
    console.error(`Quillmoor: ${name}`, err);
  }
}

export function initFiles() {
  fill('wiring', 'files', { videoFiles, playFile });
  listen('captions-saved', captionsSaved);
  if (PIP) {
    // The main window's downloads finish there and are told here.
    listen('pip-download-done', (p) => {
      if (p && typeof p === 'object') downloadDone({ videoId: p.videoId, path: p.path, qualityLabel: p.label || '' });
    });
  } else {
    onFinished((d) => downloadDone(d));
  }
}
