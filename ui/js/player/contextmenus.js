// The right-click menus wired to this window: what each table's `env` can do here, the
// miniplayer and pop-out marks of "play it there", and the controls layer's own menu.
import { state, store, KEYS, PIP, call, openExternal } from '../store.js';
import { el } from '../dom.js';
import { copyLink } from '../toast.js';
import { setView } from '../nav.js';
import { openContextMenu } from '../dialogs.js';
import { openSaveMenu } from '../savemenu.js';
import { listEntries, listSort, moveInList, setListCover, toggleInList } from '../library.js';
import { listName } from '../format.js';
import { player, provide } from '../ports/player.js';
import { applySettings } from '../theme.js';
import { downloads, provided as downloadsHas } from '../ports/downloads.js';
import { P, wiring, dialog, isOpen, togglePlay, closePlayer } from './core.js';
import { fill, filled } from './wiring.js';
import { toggleLoop, poke, seekVideo, videoTime } from './controls.js';
import { videoMenuItems, playingMenuItems, downloadMenuItems, SCALING_MODES, watchAddress } from './menus.js';

// What the miniplayer, the pop-out and the other player features put here; an item whose
// call is missing is left out.
export const windowCalls = {
  popOut: null,          // main window: pop the playing video out to the screen's corner
  pipToMini: null,       // pop-out: back to the app as its miniplayer
  backToApp: null,       // pop-out: back to the app
  togglePin: null,
  pinned: () => false,
  fitAspect: null,
  toggleLock: null,
  locked: () => state.settings && state.settings.miniLockAspect === true,
  screenshot: null,
  toggleBoost: null,
  boostOn: () => state.settings && state.settings.volumeBoost === true,
  bookmarkOf: () => null,
  setBookmark: null,
  deleteBookmark: null,
  deleteDownload: null,  // (record) asks, then deletes
  screenIsHdr: () => false,
  setScaling: null,
};

const has = (name) => filled('wiring', name);

// ---- playing somewhere else ----

const marks = { mini: false, pop: false };

export async function playIn(where, run) {
  try {
    if (where === 'mini' && wiring.popOutShowing()) await call('pip_close', {}).catch(() => {});
    marks.mini = where === 'mini';
    marks.pop = where === 'pop';
    await run();
  } finally {
    marks.mini = false;
    marks.pop = false;
  }
}

// ---- shared pieces of env ----

function reveal(path) {
  try {
    const p = globalThis.__QM__.opener.revealItemInDir(path);
    if (p && typeof p.catch === 'function') p.catch((err) => toastError(err));
  } catch (err) {
    toastError(err);
  }
}

function toastError(err) {
  import('../toast.js').then((m) => m.toast((err && err.message) || String(err)));
}

// The kept file of a video: a video file first, else sound only.
export function fileOf(video) {
  let audio = null;
  for (const d of downloads.records().values()) {
    if (!d || d.videoId !== video.videoId || d.status !== 'done' || !d.path || d.offline) continue;
    if (downloads.isVideoFile(d)) return d.path;
    if (!audio) audio = d.path;
  }
  return audio;
}

// The Save menu where the right-click menu was: an anchor 6 pixels above its top, its width.
function saveAt(video, source, rect) {
  const old = globalThis.document.getElementById('ctx-save-anchor');
  if (old) old.remove();
  const r = rect || { left: 0, top: 0, width: 0 };
  const a = el('div', { id: 'ctx-save-anchor', 'aria-hidden': 'true' });
  Object.assign(a.style, { position: 'fixed', left: r.left + 'px', top: (r.top - 6) + 'px', width: r.width + 'px', height: '0px', visibility: 'hidden', pointerEvents: 'none' });
  globalThis.document.body.append(a);
  openSaveMenu(a, video, source || null);
}

function onChannelPage(source) {
  const v = state.view || {};
  return v.type === 'source' && v.id === source.id;
}

function goToChannelFor(source) {
  if (!source) return null;
  const playerOver = isOpen() && !dialog().classList.contains('mini');
  if (onChannelPage(source) && !playerOver) return null;
  return (video) => {
    if (isOpen()) closePlayer();
    setView({ type: 'source', id: source.id, tab: video.isShort ? 'shorts' : 'videos' });
  };
}

function commonEnv(source) {
  return {
    pip: PIP,
    // Playing in the miniplayer or the pop-out needs those parts of the player.
    canMini: has('toMini'),
    popOutOn: !PIP && state.settings.popOut === true && has('sendToPopOut'),
    playlistsOn: state.settings.playlists !== false,
    quickDownload: downloadsHas('quickDownload') ? (v) => downloads.quickDownload(v, source || null) : null,
    download: downloadsHas('openDownloadModal') ? (v) => downloads.openDownloadModal(v, source || null) : null,
    save: (v, rect) => saveAt(v, source, rect),
    fileOf,
    reveal,
    goToChannel: goToChannelFor(source),
    copyLink,
    openExternal,
  };
}

function listEnv(list) {
  if (!list) return null;
  return (video) => {
    const entries = listEntries(list);
    const i = entries.findIndex((e) => e.video && e.video.videoId === video.videoId);
    const custom = listSort(list) === 'custom';
    const at = () => list.videos.findIndex((e) => e.video && e.video.videoId === video.videoId);
    return {
      name: listName(list),
      ownOrder: custom,
      first: i === 0,
      last: i === entries.length - 1,
      moveTop: () => moveInList(list, at(), 0),
      moveBottom: () => moveInList(list, at(), list.videos.length - 1),
      useAsCover: () => setListCover(list, { videoId: video.videoId }),
      remove: () => toggleInList(list, video, null),
    };
  };
}

// ---- the three menus ----

export function videoMenu(video, source, { list = null, play = null } = {}) {
  const env = {
    ...commonEnv(source),
    play: () => (play ? play() : player.openPlayer(video, source || null)),
    playIn: (where) => playIn(where, () => (play ? play() : player.openPlayer(video, source || null))),
    list: list ? listEnv(list)(video) : null,
  };
  return videoMenuItems(video, env);
}

export function downloadMenu(rec, source, env = {}) {
  const video = rec.video || { videoId: rec.videoId, title: rec.title || '' };
  return downloadMenuItems(rec, {
    ...commonEnv(source),
    play: () => player.openPlayer(video, source || null),
    playIn: (where) => playIn(where, () => player.openPlayer(video, source || null)),
    ...env,
  });
}

function whereNow() {
  if (PIP) return 'pip';
  return wiring.isMini() ? 'mini' : 'main';
}

function scalingKey() {
  return PIP || (dialog() && dialog().classList.contains('mini')) ? 'miniScaling' : 'playerScaling';
}

export function playingMenu() {
  const video = P.playing;
  if (!video) return [];
  const source = P.playingSource;
  const local = P.playingLocal;
  const label = local ? String(local.label || local.qualityLabel || '') : '';
  const where = whereNow();
  const key = scalingKey();
  const stored = state.settings[key];
  const time = P.yt ? videoTime() : 0;
  const bookmark = windowCalls.bookmarkOf(video.videoId);
  return playingMenuItems(video, {
    ...commonEnv(source),
    where,
    hasStates: P.playState !== -1 && !!P.yt,
    playing: P.playState === 1 || P.playState === 3,
    togglePlay: () => { togglePlay(); poke(); },
    looping: P.looping,
    toggleLoop,
    hasTime: !!P.yt,
    time,
    screenshot: windowCalls.screenshot,
    toggleBoost: windowCalls.toggleBoost,
    boostOn: windowCalls.boostOn(),
    bookmark,
    setBookmark: windowCalls.setBookmark,
    playBookmark: () => { seekVideo(bookmark); if (P.yt) P.yt.playVideo(); },
    deleteBookmark: windowCalls.deleteBookmark,
    toggleMini: has('toMini') ? () => (where === 'mini' ? wiring.unMini() : wiring.toMini()) : null,
    pipToMini: windowCalls.pipToMini,
    popOut: windowCalls.popOut,
    backToApp: windowCalls.backToApp,
    togglePin: windowCalls.togglePin,
    pinned: windowCalls.pinned(),
    scalingShown: !!local && !(/hdr/i.test(label) && !windowCalls.screenIsHdr()),
    scaling: SCALING_MODES.includes(stored) ? stored : 'ssim',
    setScaling: (mode) => setScaling(key, mode),
    fitAspect: windowCalls.fitAspect,
    toggleLock: windowCalls.toggleLock,
    locked: windowCalls.locked(),
    goToChannel: goToChannelFor(source),
    openAtMoment: () => {
      if (P.yt && P.playState === 1) P.yt.pauseVideo();
      openExternal(watchAddress(video.videoId, time));
    },
    deleteDownload: local && !PIP && windowCalls.deleteDownload && local.status !== 'downloading'
      ? () => windowCalls.deleteDownload(local) : null,
  });
}

const settingsRedraw = { run: () => {} };
export function onScalingChanged(fn) {
  if (typeof fn === 'function') settingsRedraw.run = fn;
}

export function setScaling(key, mode) {
  state.settings[key] = mode;
  try {
    applySettings();
  } catch {
    store.set(KEYS.settings, state.settings);
    player.queueScaler();
  }
  if (state.view && state.view.type === 'settings') settingsRedraw.run();
}

export function initContextMenus() {
  provide({ videoMenu });
  const vc = globalThis.document.getElementById('vc');
  if (vc) {
    vc.addEventListener('contextmenu', (e) => {
      if (e.target.closest && e.target.closest('.vc-panel, .vc-menu')) return;
      poke();
      openContextMenu(e, playingMenu());
    });
  }
  fill('wiring', 'contextmenus', {
    takeMiniMark: () => { const v = marks.mini; marks.mini = false; return v; },
    takePopMark: () => { const v = marks.pop; marks.pop = false; return v; },
    contextMenuOpen: () => !!globalThis.document.querySelector('.ctx-menu'),
  });
}
