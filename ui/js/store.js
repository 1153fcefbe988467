// The page's lasting data (local storage, one JSON value per key), the shared page
// state, and the one way to reach the native side. Globals (__QM__, tr, storage) are
// read when used, never at import, so node tests can import this module.
import { toast } from './toast.js';

// Every local-storage key of the main page. Features read and write their own keys
// through `store`; the names live here so no two features pick the same one.
export const KEYS = Object.freeze({
  settings: 'settings',
  view: 'view',
  lastVisit: 'lastVisit',
  bookmarks: 'bookmarks',
  autoDownload: 'auto-download',
  channelGroups: 'channel-groups',
  channelGroupsSort: 'channel-groups-sort',
  channelSort: 'channel-sort',
  channelOrder: 'channel-order',
  ungroupedShut: 'ungrouped-shut',
  folded: 'folded',
  playlistsSort: 'playlists-sort',
  channelAvatars: 'channel-avatars',
  channelMetaChecked: 'channel-meta-checked',
  library: 'library',
  downloadHistory: 'download-history',
  downloaded: 'downloaded',
  pausedDownloads: 'paused-downloads',
  gone: 'gone',
  goneChecked: 'gone-checked',
  downloadsFolded: 'downloads-folded',
  downloadsKind: 'downloads-kind',
  downloadsSort: 'downloads-sort',
  downloadsView: 'downloads-view',
  shortSideLabels: 'shortSideLabels',
  mediaErrors: 'media-errors',
  miniPos: 'mini-pos',
  pipState: 'pip-state',
  pipPinned: 'pip-pinned',
  systemLight: 'systemLight',
  hdrDisplay: 'hdr-display',
  displayInfo: 'display-info',
  trayTold: 'tray-told',
  savedAt: 'qm-saved-at',
});

// Session storage: one run of one window.
export const SESSION_KEYS = Object.freeze({
  recovered: 'qm-recovered',
  restored: 'qm-restored',
  dataFolder: 'qm-data-folder',
  restoreChecked: 'qm-restore-checked',
});

// Left behind by an earlier version; removed at every start.
export const OLD_CLICK_LOG = 'qm-click-log';

export const COMMENTS_ON = false;

// True in the pop-out window; set by startStore from the window flag.
export let PIP = false;

function storage() {
  return globalThis.localStorage;
}

// After-write hook; the data-folder mirror replaces it once it is set up.
export let onStored = () => {};
export function setOnStored(fn) {
  onStored = typeof fn === 'function' ? fn : () => {};
}

// Values read often and never changed by their readers, each parsed once per stored
// text (by this window or another) and shared: see store.shared.
const sharedValues = new Map();

// A key's stored text: null when there is none, undefined when the store can't be read.
function storedText(key) {
  try {
    return storage().getItem(key) ?? null;
  } catch {
    return undefined;
  }
}

// A stored text's value; null for one that is not JSON.
function parsed(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Whether a value has the shape of the fallback its reader gave: a list, a plain object,
// or anything for any other fallback.
function shaped(value, fallback) {
  if (Array.isArray(fallback)) return Array.isArray(value);
  if (fallback && typeof fallback === 'object') return !!value && typeof value === 'object' && !Array.isArray(value);
  return true;
}

export const store = {
  get(key, fallback) {
    const text = storedText(key);
    if (text === null || text === undefined) return fallback;
    const value = parsed(text);
    return value === null ? fallback : value;
  },
  // The value as store.get gives it, but one copy shared by every reader until the
  // stored text changes: for a large value read often, which its readers must not
  // change (a writer takes its own copy with store.get and stores it with store.set).
  // A value of another shape than the fallback's answers the fallback.
  shared(key, fallback) {
    const text = storedText(key);
    if (text === undefined) return fallback;
    if (text === null) {
      sharedValues.delete(key);
      return fallback;
    }
    let had = sharedValues.get(key);
    if (!had || had.text !== text) {
      had = { text, value: parsed(text) };
      sharedValues.set(key, had);
    }
    return had.value !== null && shaped(had.value, fallback) ? had.value : fallback;
  },
  // Does not catch: a full store is the caller's to report.
  set(key, value) {
    sharedValues.delete(key);
    storage().setItem(key, JSON.stringify(value));
    onStored(key);
  },
};

// store.set for the places that must go on whatever the storage does: the failure
// is shown as a notice and the answer says whether the value was kept.
export function storeSafely(key, value) {
  try {
    store.set(key, value);
    return true;
  } catch (err) {
    toast(tr("Couldn't save your changes: {0}", (err && err.message) || String(err)));
    return false;
  }
}

export const state = {
  sources: [],
  feeds: {},
  shorts: {},
  view: { type: 'home' },
  settings: {},
  lastVisit: 0,
  descriptions: {},
};

export function sourceById(id) {
  return state.sources.find((s) => s.id === id) || null;
}

export function sourceForChannel(channelId) {
  return state.sources.find((s) => s.channelId === channelId) || null;
}

// The tidied "bookmarks" and "auto-download" objects, loaded at start.
export let marks = {};
export let autoDl = {};

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A bookmark is [seconds]; older forms kept several positions (the last counts) or
// something else entirely (dropped).
// A time that is not a finite number of 0 or more counts as no time.
export function tidyBookmarks(raw) {
  const out = isPlainObject(raw) ? raw : {};
  const time = (t) => typeof t === 'number' && Number.isFinite(t) && t >= 0;
  for (const id of Object.keys(out)) {
    const v = out[id];
    const last = Array.isArray(v) && v.length ? v[v.length - 1] : undefined;
    if (time(last)) out[id] = [last];
    else delete out[id];
  }
  return out;
}

// Records from before the three kinds were separate had one `since` for everything.
export function tidyAutoDownload(raw, now) {
  const out = isPlainObject(raw) ? raw : {};
  for (const rec of Object.values(out)) {
    if (!isPlainObject(rec) || rec.kinds !== undefined) continue;
    const since = rec.since !== undefined && rec.since !== null ? rec.since : now;
    rec.kinds = { videos: since, shorts: since };
  }
  return out;
}

export function autoOn(source) {
  if (!source) return false;
  const rec = autoDl[source.channelId];
  return !!(rec && isPlainObject(rec.kinds) && Object.keys(rec.kinds).length > 0);
}

export function autoKindOn(source, kind) {
  if (!source) return false;
  const rec = autoDl[source.channelId];
  return !!(rec && isPlainObject(rec.kinds) && rec.kinds[kind]);
}

// The store's part of the page start: the first thing after translating the page.
// `defaults` are the Settings defaults; a stored key wins over its default.
export function startStore({ defaults = {}, now = Date.now() } = {}) {
  PIP = globalThis.__QM_PIP__ === true;
  onStored = () => {};
  try {
    storage().removeItem(OLD_CLICK_LOG);
  } catch {
    // not worth reporting: the key is only clutter
  }
  marks = tidyBookmarks(store.get(KEYS.bookmarks, {}));

  const stored = store.get(KEYS.settings, {});
  state.sources = [];
  state.feeds = {};
  state.shorts = {};
  state.descriptions = {};
  state.settings = Object.assign({}, defaults, isPlainObject(stored) ? stored : {});
  const view = store.get(KEYS.view, null);
  state.view = isPlainObject(view) && typeof view.type === 'string' ? view : { type: 'home' };
  const last = store.get(KEYS.lastVisit, 0);
  state.lastVisit = typeof last === 'number' && Number.isFinite(last) ? last : 0;
  if (!PIP) storeSafely(KEYS.lastVisit, now);

  autoDl = tidyAutoDownload(store.get(KEYS.autoDownload, {}), now);
  return state;
}

// A failure as the pages see it: an Error whose message is fit to show as it stands
// and which carries the CommandError's `existing` channel.
export function commandError(failure) {
  let message;
  if (typeof failure === 'string' && failure) message = failure;
  else if (failure && typeof failure === 'object' && typeof failure.message === 'string' && failure.message) message = failure.message;
  else message = tr('Something went wrong');
  const err = new Error(message);
  err.existing = failure && typeof failure === 'object' ? failure.existing : undefined;
  return err;
}

// options: { body, headers } for a command that takes raw bytes (a PNG, say).
export async function call(command, args = {}, options = undefined) {
  try {
    if (options !== undefined) return await globalThis.__QM__.invoke(command, args, options);
    return await globalThis.__QM__.invoke(command, args);
  } catch (failure) {
    throw commandError(failure);
  }
}

export function openExternal(url) {
  try {
    const p = globalThis.__QM__.opener.openUrl(url);
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    // the system could not open it; nothing to do
  }
}

export function isWebAddress(url) {
  return /^https?:$/i.test(url.protocol);
}

// Web links go to the system browser: no web page ever opens inside an app window.
export function installLinkRule(doc = globalThis.document) {
  doc.addEventListener('click', (e) => {
    if (e.defaultPrevented) return;
    const start = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    const link = start && start.closest('a[href]');
    if (!link) return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), doc.baseURI);
    } catch {
      return;
    }
    if (!isWebAddress(url)) return;
    e.preventDefault();
    openExternal(url.href);
  });
}
