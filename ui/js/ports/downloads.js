// What the feed pages and Settings ask of the downloads. The downloads' page code
// provides these at boot (`provide({ records, ... })`); until then each slot is the
// null object noted, which is a page with no downloads.
//
// Records (the download list)
//   records() -> Map id -> record  every download record, in the order they came (default: none)
//   isPending(record) -> bool      queued, starting or downloading
//   overallPercent(record) -> n    0-100 over all of a download's parts
//   isVideoFile(record) -> bool    a video file, not audio only
//   anyPending() -> bool           whether any download is still to finish (Settings asks
//                                  before offering a restart)
//   haveDownload(videoId) -> bool  whether a finished file of the video is kept
//   lastSync() -> ms               when the list was last read from the native side
//   sync() -> Promise              read the list again
//   fixVagueLabels()               replace vague labels by the files' own (at start)
// Kept copies of videos that left YouTube
//   goneForSource(source, page) -> [video]   a channel's gone videos that are kept
//   goneTag(videoId) -> element|null         the card's "gone" mark
//   savedThumb(img, videoId) -> img|null     the kept picture in place of img
//   sweepGone()                    ask YouTube about a few kept videos (on a timer)
// Auto-download
//   checkAutoSoon()                a channel with auto-download got new videos
//   autoRow(source) -> element|null          the sidebar's mark for a channel
//   paintAutoButton(source)  paintListAutoButton(list)   the toolbar's auto button
//   setListAuto(list, on)          switch a playlist's auto-download (menu item shows
//                                  only once provided)
//   autoDownloadLists()  loadAutoLists()      the playlists' auto-downloads, after start
//   untryQueued()                  before a quit: auto-downloads still waiting come again
// The Downloads view and batch downloads
//   renderDownloads()              draw the Downloads view into #content
//   openDownloadModal(video, source)  the Download pop-up of one video
//   quickDownload(video, source)   download at the Quick download quality (both menu items
//                                  show only once provided)
//   openBatchModal(list)           the Download all… pop-up (menu item shows only once
//                                  provided)
//   folder() -> path               the folder downloads are saved to
import { makePort } from './port.js';
import { state } from '../store.js';

const none = () => {};

const made = makePort('downloads', {
  records: () => new Map(),
  isPending: () => false,
  overallPercent: () => 0,
  isVideoFile: () => false,
  anyPending: () => false,
  haveDownload: () => false,
  lastSync: () => 0,
  sync: async () => {},
  fixVagueLabels: none,
  goneForSource: () => [],
  goneTag: () => null,
  savedThumb: (img) => img,
  sweepGone: none,
  checkAutoSoon: none,
  autoRow: () => null,
  paintAutoButton: none,
  paintListAutoButton: none,
  setListAuto: none,
  autoDownloadLists: none,
  loadAutoLists: none,
  untryQueued: none,
  renderDownloads: () => {
    const content = globalThis.document.getElementById('content');
    if (content) content.replaceChildren();
  },
  openDownloadModal: none,
  quickDownload: none,
  openBatchModal: none,
  folder: () => (state.settings && state.settings.downloadFolder) || '',
});

export const downloads = made.port;
export const provide = made.provide;
export const provided = made.provided;
export const withdraw = made.withdraw;
