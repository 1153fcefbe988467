// The contents of the right-click menus: a video card's, a download's and the playing
// video's. Each table is a plain function from the thing and what the window can do
// (`env`) to items { label, icon, run, sub, note, danger } and "-" dividers, so the main
// window's in-page menu and the pop-out's menu window show the same entries.
import { YT_WEB, isHttps } from '../format.js';

const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

export function watchAddress(videoId, at = 0) {
  const base = YT_WEB + '/watch?v=' + encodeURIComponent(videoId);
  const s = Math.floor(Number(at) || 0);
  return s > 0 ? base + '&t=' + s + 's' : base;
}

export function videoAddress(video) {
  return isHttps(video.link) ? video.link : watchAddress(video.videoId);
}

export function clockText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${r}` : `${m}:${r}`;
}

export const SCALING_MODES = ['ssim', 'lanczos', 'standard'];
export function scalingName(mode) {
  return mode === 'lanczos' ? 'Lanczos' : mode === 'standard' ? tr('Standard') : 'SSIM';
}

// The items a card and the playing video share: Quick download, Download…, Save, Show in folder.
function keepItems(video, env) {
  const file = env.fileOf ? env.fileOf(video) : null;
  return [
    env.quickDownload && { label: tr('Quick download'), icon: 'bolt', run: () => env.quickDownload(video) },
    env.download && { label: tr('Download…'), icon: 'download', run: () => env.download(video) },
    env.playlistsOn && env.save && { label: tr('Save to playlist…'), icon: 'bookmark', run: (rect) => env.save(video, rect) },
    file && env.reveal && { label: tr('Show in folder'), icon: 'folder', run: () => env.reveal(file) },
  ];
}

function goToItem(video, env) {
  return env.goToChannel && { label: tr('Go to channel'), icon: 'person', run: () => env.goToChannel(video) };
}

// A video card (also a row of the playing playlist).
export function videoMenuItems(video, env) {
  const link = videoAddress(video);
  const list = env.list || null;
  return [
    { label: tr('Play'), icon: 'play', run: () => env.play(video) },
    !env.pip && env.playIn && env.canMini !== false && { label: tr('Miniplayer'), icon: 'mini', run: () => env.playIn('mini', video) },
    !env.pip && env.popOutOn && env.playIn && { label: tr('Pop out'), icon: 'popout', run: () => env.playIn('pop', video) },
    '-',
    ...keepItems(video, env),
    '-',
    goToItem(video, env),
    { label: tr('Copy link'), icon: 'link', run: () => env.copyLink(link) },
    { label: tr('Open on YouTube'), icon: 'external', run: () => env.openExternal(link) },
    '-',
    list && list.ownOrder && !list.first && { label: tr('Move to top'), icon: 'top', run: () => list.moveTop(video) },
    list && list.ownOrder && !list.last && { label: tr('Move to bottom'), icon: 'bottom', run: () => list.moveBottom(video) },
    list && list.useAsCover && { label: tr('Use as cover'), icon: 'image', run: () => list.useAsCover(video) },
    list && { label: tr('Remove from {0}', list.name), icon: 'close', run: () => list.remove(video) },
  ];
}

const playableLabel = (f) => (Number(f.height) > 0 ? f.height + 'p' : /^\d/.test(String(f.label || '')) ? String(f.label) : '');

// A download: one record, or several files of one video (`files`, best first).
export function downloadMenuItems(rec, env) {
  const video = rec.video || { videoId: rec.videoId, title: rec.title || '' };
  const files = Array.isArray(rec.files) ? rec.files : [];
  const playable = files.map((f) => ({ f, label: playableLabel(f) })).filter((x) => x.label);
  const several = files.length > 1;
  const done = rec.status === 'done';
  const link = videoAddress(video);
  return [
    ...(several && playable.length >= 2
      ? playable.map(({ f, label }) => ({ label: tr('Play {0}', label), icon: 'play', run: () => env.playFile(f) }))
      : [{ label: tr('Play'), icon: 'play', run: () => env.play(video) }]),
    !env.pip && env.playIn && env.canMini !== false && { label: tr('Miniplayer'), icon: 'mini', run: () => env.playIn('mini', video) },
    !env.pip && env.popOutOn && env.playIn && { label: tr('Pop out'), icon: 'popout', run: () => env.playIn('pop', video) },
    '-',
    done && env.download && { label: tr('Download…'), icon: 'download', run: () => env.download(video) },
    env.playlistsOn && env.save && { label: tr('Save to playlist…'), icon: 'bookmark', run: (rect) => env.save(video, rect) },
    done && rec.path && env.reveal && { label: tr('Show in folder'), icon: 'folder', run: () => env.reveal(rec.path) },
    '-',
    goToItem(video, env),
    { label: tr('Copy link'), icon: 'link', run: () => env.copyLink(link) },
    { label: tr('Open on YouTube'), icon: 'external', run: () => env.openExternal(link) },
    '-',
    rec.status === 'downloading' && env.pause && { label: tr('Pause download'), icon: 'pause', run: () => env.pause(rec) },
    rec.status === 'paused' && env.resume && { label: tr('Resume download'), icon: 'play', run: () => env.resume(rec) },
    (rec.status === 'waiting' || rec.status === 'downloading') && env.cancel && { label: tr('Cancel download'), icon: 'close', run: () => env.cancel(rec) },
    rec.status === 'paused' && env.cancelPaused && { label: tr('Cancel download'), icon: 'close', run: () => env.cancelPaused(rec) },
    rec.status === 'failed' && env.dismiss && { label: tr('Dismiss'), icon: 'close', run: () => env.dismiss(rec) },
    ...(done && several && env.fileDeleteItems ? env.fileDeleteItems(rec) : []),
    done && !several && env.deleteDownload && { label: tr('Delete download…'), icon: 'trash', danger: true, run: () => env.deleteDownload(rec) },
  ];
}

// The playing video's menu. `env.where` is "main", "mini" or "pip".
export function playingMenuItems(video, env) {
  const pip = env.where === 'pip';
  const small = env.where !== 'main';
  const t = Math.max(0, Number(env.time) || 0);
  const bookmark = Number.isFinite(env.bookmark) ? env.bookmark : null;
  const mode = SCALING_MODES.includes(env.scaling) ? env.scaling : 'ssim';
  return [
    env.hasStates && (env.playing
      ? { label: tr('Pause'), icon: 'pause', run: () => env.togglePlay() }
      : { label: tr('Play'), icon: 'play', run: () => env.togglePlay() }),
    { label: env.looping ? tr('Stop looping') : tr('Loop'), icon: 'repeat', run: () => env.toggleLoop() },
    env.hasTime && env.screenshot && { label: tr('Save screenshot'), icon: 'image', run: () => env.screenshot() },
    env.toggleBoost && { label: tr('Volume boost'), icon: env.boostOn ? 'check' : 'volumeBoost', run: () => env.toggleBoost() },
    env.hasTime && { label: tr('Set bookmark'), icon: 'bookmarkAdd', run: () => env.setBookmark() },
    bookmark !== null && { label: tr('Play from bookmark ({0})', clockText(bookmark)), icon: 'play', run: () => env.playBookmark() },
    bookmark !== null && { label: tr('Delete bookmark ({0})', clockText(bookmark)), icon: 'bookmarkRemove', run: () => env.deleteBookmark() },
    !pip && env.toggleMini && { label: env.where === 'mini' ? tr('Back to full size') : tr('Miniplayer'), icon: 'mini', run: () => env.toggleMini() },
    pip && env.pipToMini && { label: tr('Miniplayer'), icon: 'mini', run: () => env.pipToMini() },
    !pip && env.popOutOn && env.popOut && { label: tr('Pop out'), icon: 'popout', run: () => env.popOut() },
    pip && env.backToApp && { label: tr('Back to the app'), icon: 'popout', run: () => env.backToApp() },
    pip && env.togglePin && { label: tr('Pin on top'), icon: env.pinned ? 'check' : 'pin', run: () => env.togglePin() },
    '-',
    env.scalingShown && env.setScaling && {
      label: tr('Scaling'), icon: 'tune', note: scalingName(mode),
      sub: SCALING_MODES.map((m) => ({ label: scalingName(m), icon: m === mode ? 'check' : null, run: () => env.setScaling(m) })),
    },
    small && env.fitAspect && { label: tr('Fit aspect ratio'), icon: 'aspect', run: () => env.fitAspect() },
    small && env.toggleLock && { label: tr('Lock aspect ratio'), icon: env.locked ? 'check' : 'lock', run: () => env.toggleLock() },
    '-',
    ...keepItems(video, env),
    '-',
    !pip && goToItem(video, env),
    { label: tr('Copy link'), icon: 'link', run: () => env.copyLink(watchAddress(video.videoId)) },
    t > 0 && { label: tr('Copy link at {0}', clockText(t)), icon: 'clock', run: () => env.copyLink(watchAddress(video.videoId, t)) },
    { label: tr('Open on YouTube'), icon: 'external', run: () => env.openAtMoment() },
    '-',
    !pip && env.deleteDownload && { label: tr('Delete download…'), icon: 'trash', danger: true, run: () => env.deleteDownload() },
  ];
}
