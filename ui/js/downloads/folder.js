// The downloader's answer (whether the tools are in place and the default folder),
// shared by the Download pop-up and Settings, and the folder downloads are saved to.
import { state } from '../store.js';

let answer = null;

export function downloaderStatus() {
  return answer;
}

export function setDownloaderStatus(value) {
  answer = value && typeof value === 'object' ? value : null;
}

export function downloadFolder() {
  const s = state.settings || {};
  return s.downloadFolder || (answer && answer.defaultFolder) || '';
}
