// The store's mirror: the main page copies its local storage out through save_app_data
// a second after every change (at once when it is hidden, closed, sent to the tray or
// told to save before a quit), stamps each copy, notices a data folder that went away,
// and lets Settings choose or leave that folder. The pop-out copies nothing out: its
// changes reach the main page through `storage` events.
import { $ } from '../dom.js';
import { call, KEYS, SESSION_KEYS, PIP, setOnStored } from '../store.js';
import { toast } from '../toast.js';
import { downloads } from '../ports/downloads.js';
import { reloadPage } from '../ports/player.js';

// Keys that stay with each computer; the store's stamp.
export const PER_PC = new Set([KEYS.pipState, KEYS.miniPos, KEYS.systemLight]);
export const STAMP = KEYS.savedAt;
export const SAVE_DELAY_MS = 1000;

// The last FolderStatus; the digest of the last snapshot's text handed to save_app_data
// (empty: the next copy goes out even unchanged), not the text itself, so the page holds
// no second copy of the whole store; the pending save.
export let dataFolder = { folder: null, found: false };
let dataSaved = '';

// A 53-bit digest of texts in turn, each one's length taken in before it, so no two lists
// of texts read alike; two different snapshots that give the same one are out of reach in
// practice. A snapshot's keys and values are digested where they lie, without joining them
// into one text (a copy of the whole store made every second after a change).
export function textsDigest(texts) {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  let length = 0;
  for (const text of texts) {
    h1 = Math.imul(h1 ^ text.length, 2654435761);
    h2 = Math.imul(h2 ^ text.length, 1597334677);
    length += text.length;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      h1 = Math.imul(h1 ^ c, 2654435761);
      h2 = Math.imul(h2 ^ c, 1597334677);
    }
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return length + ':' + (4294967296 * (2097151 & h2) + (h1 >>> 0));
}

// A snapshot's digest: its keys and values in their order.
export function snapshotDigest(snapshot) {
  const texts = [];
  for (const k of Object.keys(snapshot)) texts.push(k, String(snapshot[k]));
  return textsDigest(texts);
}
let dataTimer = null;
// The failure the last copy-out was told with, so a lasting one is said once.
let lastFailure = '';
// save_app_data's words for a data folder whose drive went away.
const GONE = "Your data folder isn't there any more.";
// Nothing is copied out before loadDataFolder: until then the copies may be about to
// be put back into this store, and loadDataFolder's own save covers earlier changes.
let loaded = false;

// What the page's other parts lend: the question dialog, whether a download is still
// to finish, the pop-out's closer and the page's reload.
const anyDownloadPending = () => [...downloads.records().values()].some((rec) => downloads.isPending(rec));
const lent = {
  confirm: async () => false,
  pendingDownloads: anyDownloadPending,
  reload: reloadPage,
  pickFolder: (title, defaultPath) => pickFolder(title, defaultPath),
};

// Settings lends the question dialog; tests lend the others.
export function lendDataFolder({ confirm, pendingDownloads, reload, pickFolder: picker } = {}) {
  if (typeof picker === 'function') lent.pickFolder = picker;
  if (typeof confirm === 'function') lent.confirm = confirm;
  if (typeof pendingDownloads === 'function') lent.pendingDownloads = pendingDownloads;
  if (typeof reload === 'function') lent.reload = reload;
}

function ls() {
  return globalThis.localStorage;
}

function stampNumber(text) {
  if (text === null || text === undefined) return 0;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function hasStamp() {
  try {
    return ls().getItem(STAMP) !== null;
  } catch {
    return false;
  }
}

// Every entry of the store in its own order, but the per-computer keys and the stamp.
export function storageSnapshot() {
  const store = ls();
  const out = {};
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k === null || PER_PC.has(k) || k === STAMP) continue;
    // Defined, not assigned: a key such as "__proto__" stays an entry of its own.
    Object.defineProperty(out, k, { value: store.getItem(k), enumerable: true, writable: true, configurable: true });
  }
  return out;
}

// What the native side had to do to read a copy, in words for the start's message.
function noticeText(list) {
  if (!Array.isArray(list)) return '';
  const said = [];
  for (const n of list) {
    if (!n || typeof n.file !== 'string') continue;
    if (n.kind === 'mended') {
      said.push(tr('Some text in {0} couldn\'t be read and shows as “�” now; everything else in it came back.', n.file));
    } else if (n.kind === 'setAside' && typeof n.aside === 'string') {
      said.push(tr('{0} couldn\'t be read, so it was kept aside as {1}; a fresh copy is saved from now on.', n.file, n.aside));
    }
  }
  return said.join(' ');
}

function statusOf(answer) {
  return {
    folder: answer && typeof answer.folder === 'string' && answer.folder ? answer.folder : null,
    found: !!(answer && answer.found),
  };
}

export function saveDataSoon(now = false) {
  if (PIP || !loaded) return undefined;
  clearTimeout(dataTimer);
  dataTimer = null;
  if (now) return saveDataNow();
  dataTimer = setTimeout(() => {
    dataTimer = null;
    saveDataNow();
  }, SAVE_DELAY_MS);
  return undefined;
}

export async function saveDataNow() {
  if (PIP) return;
  const snapshot = storageSnapshot();
  const digest = snapshotDigest(snapshot);
  if (digest === dataSaved) return;
  dataSaved = digest;
  let base = 0;
  try {
    base = stampNumber(ls().getItem(STAMP));
  } catch {
    base = 0;
  }
  // Stamps only grow, even when this computer's clock is behind another's.
  const stamp = String(Math.max(Date.now(), base + 1));
  try {
    ls().setItem(STAMP, stamp);
  } catch {
    // the copy still carries it
  }
  snapshot[STAMP] = stamp;
  let answer;
  try {
    answer = await call('save_app_data', { storage: snapshot, base });
  } catch (err) {
    if (dataFolder.folder) {
      dataSaved = '';
      const message = (err && err.message) || String(err);
      if (message === GONE) {
        dataFolder = { folder: dataFolder.folder, found: false };
        paintDataFolder();
        toast(tr("Your data folder isn't connected any more ({0}). Changes you make now are kept on this computer, not in the folder.", dataFolder.folder));
      } else if (message !== lastFailure) {
        // The folder is there but the copy couldn't be written (a full drive, say): the
        // next change tries again; the same trouble is said once.
        toast(message);
      }
      lastFailure = message;
    }
    return;
  }
  lastFailure = '';
  // A first copy that the guard refused: the copy kept is stamped and this store is
  // not, so it must stay unstamped for the copy to be put back at the next start.
  if (answer === false && base === 0) {
    try {
      if (ls().getItem(STAMP) === stamp) ls().removeItem(STAMP);
    } catch {
      // nothing more to undo
    }
    dataSaved = '';
  }
}

export async function loadDataFolder() {
  if (PIP) return;
  let notices = '';
  try {
    const answer = await call('data_folder_status', {});
    dataFolder = statusOf(answer);
    notices = noticeText(answer && answer.notices);
  } catch {
    // stays as it was
  }
  if (dataFolder.folder && !dataFolder.found) {
    const away = tr("Your data folder isn't connected ({0}), so this is the copy kept on this computer. Changes you make before it's back won't be in the folder.", dataFolder.folder);
    toast(notices ? away + ' ' + notices : away);
  } else {
    dataSaved = snapshotDigest(storageSnapshot());
    if (notices) toast(notices);
  }
  let restored = false;
  try {
    restored = !!globalThis.sessionStorage.getItem(SESSION_KEYS.restored);
  } catch {
    restored = false;
  }
  if (!hasStamp() || restored) dataSaved = '';
  loaded = true;
  paintDataFolder();
  saveDataSoon();
}

// The page's way of comparing folders: trailing "/" removed, then the exact text.
export function sameFolder(a, b) {
  const norm = (p) => String(p || '').replace(/\/+$/, '') || '/';
  return norm(a) === norm(b);
}

async function pickFolder(title, defaultPath) {
  const picked = await globalThis.__QM__.dialog.open({ directory: true, title, defaultPath: defaultPath || undefined });
  return typeof picked === 'string' && picked ? picked : null;
}

function savedText(ms) {
  try {
    return new Date(ms).toLocaleString(globalThis.APP_LANG || 'en', { dateStyle: 'medium', timeStyle: 'short' });
  } catch {
    return new Date(ms).toLocaleString();
  }
}

export function takeQuestion(peek) {
  let text = tr('It has Quillmoor data: {0} channels and {1} playlists.', peek.channels || 0, peek.playlists || 0);
  if (peek.saved) text += ' ' + tr('Last saved {0}.', savedText(peek.saved));
  return text + ' ' + tr('Your channels, playlists, settings and download list here will be replaced by it.');
}

export async function chooseDataFolder() {
  let folder;
  try {
    folder = await lent.pickFolder(tr('Keep your data in'), dataFolder.folder);
  } catch {
    return;
  }
  if (!folder) return;
  let peek;
  try {
    peek = await call('peek_data_folder', { folder });
  } catch (err) {
    toast(err.message);
    return;
  }
  folder = peek && typeof peek.folder === 'string' ? peek.folder : folder;
  if (dataFolder.folder && dataFolder.found && (sameFolder(dataFolder.folder, folder) || (peek && peek.inUse === true))) {
    toast(tr('Your data is already kept there.'));
    return;
  }
  if (peek && peek.hasData) {
    if (lent.pendingDownloads()) {
      toast(tr('Wait for your downloads to finish, then choose it again.'));
      return;
    }
    const yes = await lent.confirm({
      title: tr('Use the data in this folder?'),
      text: takeQuestion(peek),
      confirm: tr('Use it'),
    });
    if (!yes) return;
    try {
      await call('set_data_folder', { folder, take: true, storage: null });
    } catch (err) {
      toast(err.message);
      return;
    }
    const saved = peek.storage && typeof peek.storage === 'object' ? peek.storage : null;
    if (saved) {
      try {
        const store = ls();
        for (let i = store.length - 1; i >= 0; i--) {
          const k = store.key(i);
          if (k === null || PER_PC.has(k) || k === STAMP || Object.prototype.hasOwnProperty.call(saved, k)) continue;
          store.removeItem(k);
        }
        for (const [k, v] of Object.entries(saved)) store.setItem(k, v);
      } catch (err) {
        toast(tr("Couldn't save your changes: {0}", (err && err.message) || String(err)));
      }
    }
    try {
      await call('pip_close', {});
    } catch {
      // no pop-out open
    }
    lent.reload();
    return;
  }
  const snapshot = storageSnapshot();
  const storage = { ...snapshot };
  try {
    const stamp = ls().getItem(STAMP);
    if (stamp !== null) storage[STAMP] = stamp;
  } catch {
    // sent without it
  }
  try {
    await call('set_data_folder', { folder, take: false, storage });
  } catch (err) {
    toast(err.message);
    return;
  }
  dataFolder = { folder, found: true };
  dataSaved = snapshotDigest(snapshot);
  paintDataFolder();
  toast(tr('Your data is now kept in {0}', folder));
}

export async function stopDataFolder() {
  if (dataFolder.found) {
    // No stamp and no base: the guard writes only a copy that has none yet.
    try {
      await call('save_app_data', { storage: storageSnapshot() });
    } catch {
      // the folder keeps what it holds
    }
  }
  try {
    await call('clear_data_folder', {});
  } catch (err) {
    toast(err.message);
    return;
  }
  dataFolder = { folder: null, found: false };
  paintDataFolder();
  toast(tr('Your data is kept on this computer only now.'));
}

export function openDataFolder() {
  return call('open_folder', { folder: dataFolder.folder }).catch((err) => toast(err.message));
}

function show(node, on) {
  if (node) node.hidden = !on;
}

// The Settings row, when Settings is open.
export function paintDataFolder() {
  const desc = $('#data-desc');
  if (desc) {
    const { folder, found } = dataFolder;
    if (!folder) {
      desc.textContent = tr('Your channels, playlists, settings and download list are kept on this computer. Choose a folder (on an external drive, say) to keep them there instead: on another computer with Quillmoor, choose the same folder and everything comes up.');
    } else if (found) {
      desc.textContent = tr('Your channels, playlists, settings and download list are kept in {0}. On another computer with Quillmoor, choose this folder here and everything comes up.', folder);
    } else {
      desc.textContent = tr("Kept in {0}, which isn't connected right now: this is the copy kept on this computer. Changes you make before it's back won't be in the folder.", folder);
    }
    desc.title = folder || '';
  }
  show($('#data-local'), !!dataFolder.folder);
  show($('#data-open'), !!dataFolder.folder && dataFolder.found);
}

// The hooks of the mirror, once per page after the store is up. `onFlush` is the
// boot's list of work a quit (and going to the tray) waits for.
export function initDataFolder({ onFlush, confirm, pendingDownloads, reload } = {}) {
  lendDataFolder({ confirm, pendingDownloads, reload });
  setOnStored((key) => {
    if (!PER_PC.has(key)) saveDataSoon();
  });
  if (PIP) return;
  const win = globalThis.window || globalThis;
  win.addEventListener('storage', (e) => {
    if (e.key && !PER_PC.has(e.key)) saveDataSoon();
  });
  win.addEventListener('pagehide', () => saveDataSoon(true));
  globalThis.document.addEventListener('visibilitychange', () => {
    if (globalThis.document.visibilityState === 'hidden') saveDataSoon(true);
  });
  if (typeof onFlush === 'function') onFlush(() => saveDataSoon(true));
}

// For tests: a fresh page.
export function resetDataFolder() {
  clearTimeout(dataTimer);
  dataTimer = null;
  dataFolder = { folder: null, found: false };
  dataSaved = '';
  lastFailure = '';
  loaded = false;
}
