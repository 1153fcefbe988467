// Changing the download folder (with or without the downloads kept there) and deleting
// downloads to the trash. A file that plays is let go first, and playback carries on
// from YouTube's stream. The page and Settings are reached through `syncHooks`.
import { call, state, store, KEYS } from '../store.js';
import { toast } from '../toast.js';
import { confirmDialog } from '../dialogs.js';
import { pickFolder } from '../settings/rows.js';
import { samePath, inFolder } from './paths.js';
import { downloadFolder } from './folder.js';
import { downloads, saveDownloadHistory, downloadedFile, forgetDownloadedPath, rememberDownloaded } from './history.js';
import { updateDownloadsUI } from './queue.js';
import { formatBytes } from './progress.js';
import { syncDownloads, syncHooks, setMoving, clearMissingFolder } from './sync.js';
import { playingHooks } from './playing.js';

// Redraws of open pop-ups after a change of folder (the Download pop-up, whole lists).
const folderHooks = [];
export function onFolderChange(fn) {
  if (typeof fn === 'function') folderHooks.push(fn);
}

let move = null;
let deleting = false;

// The move in progress: { folder, done, total }, or null.
export const moveState = () => move;

const finishedHere = (folder) => [...downloads.values()].filter((d) => d.status === 'done' && d.path && !d.offline && folder && inFolder(d.path, folder));

async function leaveFile(path) {
  if (path && samePath(playingHooks.path(), path)) await playingHooks.leave(path);
}

export function folderChanged() {
  syncHooks.paintFolder();
  // The Downloads page's "Open folder" names the folder in use.
  const open = globalThis.document && globalThis.document.getElementById('open-folder-btn');
  if (open && !open.hidden) open.title = tr('Downloads are saved to {0}', downloadFolder());
  clearMissingFolder();
  syncHooks.redrawPage();
  return syncDownloads();
}

export async function changeDownloadFolder() {
  if (move) return;
  let picked;
  const old = downloadFolder();
  try {
    picked = await pickFolder(tr('Save downloads to'), old);
  } catch (err) {
    toast((err && err.message) || String(err));
    return;
  }
  if (!picked || samePath(picked, old) || move) return;
  const recs = old ? finishedHere(old) : [];
  let moveThem = false;
  if (recs.length) {
    const size = await call('files_size', { paths: recs.map((d) => d.path) }).catch(() => 0);
    const sized = Number(size) > 0 ? ' (' + formatBytes(Number(size)) + ')' : '';
    const rest = ' ' + tr("If you don't, they stay where they are, and show here again if you switch back to that folder.");
    moveThem = await confirmDialog({
      ...(recs.length === 1
        ? { title: tr('Move your download to the new folder?'), text: tr('1 download{0} from {1} to {2}, with its thumbnail.', sized, old, picked) + rest }
        : { title: tr('Move your {0} downloads to the new folder?', recs.length), text: tr('{0} downloads{1} from {2} to {3}, with their thumbnails.', recs.length, sized, old, picked) + rest }),
      confirm: tr('Move them'), cancel: tr("Don't move"), safe: true,
    });
  }
  state.settings.downloadFolder = picked;
  store.set(KEYS.settings, state.settings);
  for (const fn of folderHooks) fn();
  if (moveThem) {
    await moveDownloads(recs, picked, old);
  } else if (recs.length) {
    for (const d of recs) {
      forgetDownloadedPath(d.videoId, d.path);
      downloads.delete(d.id);
    }
    saveDownloadHistory();
    updateDownloadsUI();
  }
  await folderChanged();
}

export async function moveDownloads(recs, folder, oldFolder) {
  move = { folder, done: 0, total: recs.length };
  setMoving(true);
  syncHooks.redrawPage();
  const errors = [];
  try {
    for (const d of recs) {
      await leaveFile(d.path);
      try {
        const to = await call('move_download', { path: d.path, folder, oldFolder });
        if (typeof to !== 'string' || !to) throw new Error(tr('Something went wrong'));
        const entry = downloadedFile(d.videoId);
        if (entry && samePath(entry.path, d.path)) rememberDownloaded(d.videoId, to, entry.label);
        d.path = to;
      } catch (err) {
        errors.push((err && err.message) || String(err));
        downloads.delete(d.id);
      }
      move.done += 1;
      syncHooks.redrawPage();
    }
  } finally {
    move = null;
    setMoving(false);
  }
  saveDownloadHistory();
  updateDownloadsUI();
  const moved = recs.length - errors.length;
  if (!errors.length) {
    toast(recs.length === 1 ? tr('Moved your download to {0}', folder) : tr('Moved all {0} downloads to {1}', recs.length, folder));
  } else {
    let text = tr('Moved {0} of {1}.', moved, recs.length) + ' ' + errors[0];
    if (errors.length > 1) text += ' ' + tr('(and {0} more)', errors.length - 1);
    toast(text);
  }
}

// ---- deleting ------------------------------------------------------------------------------

export function removeFromDownloads(d) {
  downloads.delete(d.id);
  saveDownloadHistory();
  updateDownloadsUI();
  syncHooks.redrawPage();
}

const recycles = (path) => call('can_recycle', { path }).then((yes) => yes !== false, () => true);

// One copy, after asking. `name` is its title, or the title and its tag for a copy of several.
export async function askDeleteDownload(d, name = d.title || '', button = null) {
  if (!d || d.status !== 'done' || !d.path || d.offline) return false;
  const bin = await recycles(d.path);
  const ok = await confirmDialog({
    title: tr('Delete this download?'),
    text: bin ? tr('“{0}” will be moved to the Trash.', name) : tr('“{0}” will be deleted for good: this drive has no Trash.', name),
    confirm: tr('Delete'),
  });
  if (!ok) return false;
  if (button) button.disabled = true;
  await leaveFile(d.path);
  try {
    // Where the drive has no trash the user has just agreed to losing the file for good.
    await call('delete_download', { path: d.path, folder: downloadFolder(), forGood: !bin });
  } catch (err) {
    if (button) button.disabled = false;
    toast((err && err.message) || String(err));
    syncDownloads();
    return false;
  }
  forgetDownloadedPath(d.videoId, d.path);
  removeFromDownloads(d);
  toast(bin ? tr('Moved to the Trash') : tr('Deleted'));
  return true;
}

// Many at once, after asking once; `name` is what they are from (none for everything).
export async function deleteDownloads(list, name = '') {
  const recs = (list || []).filter((d) => d && d.status === 'done' && d.path && !d.offline);
  if (!recs.length || deleting) return false;
  deleting = true;
  try {
    const bin = await recycles(recs[0].path);
    const still = ' ' + tr("Videos still downloading aren't affected.");
    let title;
    let text;
    if (recs.length === 1) {
      title = name ? tr('Delete 1 download from {0}?', name) : tr('Delete 1 download?');
      text = bin ? tr("It'll be moved to the Trash.") : tr("This drive has no Trash, so it'll be deleted for good.");
    } else {
      title = name ? tr('Delete all {0} downloads from {1}?', recs.length, name) : tr('Delete all {0} downloads?', recs.length);
      text = bin ? tr("They'll be moved to the Trash.") : tr("This drive has no Trash, so they'll be deleted for good.");
    }
    if (!name) text += still;
    const ok = await confirmDialog({ title, text, confirm: recs.length === 1 ? tr('Delete') : tr('Delete {0}', recs.length) });
    if (!ok) return false;
    let failed = 0;
    const folder = downloadFolder();
    for (const d of recs) {
      await leaveFile(d.path);
      try {
        await call('delete_download', { path: d.path, folder, forGood: !bin });
        forgetDownloadedPath(d.videoId, d.path);
        downloads.delete(d.id);
      } catch {
        failed += 1;
      }
    }
    saveDownloadHistory();
    updateDownloadsUI();
    syncHooks.redrawPage();
    const gone = recs.length - failed;
    const count = gone === 1 ? tr('1 video') : tr('{0} videos', gone);
    if (failed) toast(tr("Deleted {0} of {1}. {2} couldn't be (open in another app?).", gone, recs.length, failed));
    else toast(bin ? tr('Moved {0} to the Trash', count) : tr('Deleted {0}', count));
    if (failed) syncDownloads();
    return true;
  } finally {
    deleting = false;
  }
}

// The Delete menu of a row with several copies: one item per copy, then all of them.
export function deleteFileItems(copies, tagOf) {
  const title = (copies[0] && copies[0].title) || '';
  return [
    ...copies.map((c) => ({
      label: tr('Delete {0}…', tagOf(c)), danger: true,
      run: () => askDeleteDownload(c, title + ' (' + tagOf(c) + ')'),
    })),
    { label: tr('Delete all…'), danger: true, run: () => deleteDownloads(copies, title) },
  ];
}

// For tests: a fresh page.
export function resetManage() {
  move = null;
  deleting = false;
}
