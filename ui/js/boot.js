// The page's start, in its fixed order. Features of the other parts of the page are
// reached through their modules; a module that is missing or fails to load leaves its
// steps out and the start goes on (the window must show whatever happens).
import { $, el } from './dom.js';
import { call, state, startStore, installLinkRule, PIP, KEYS, SESSION_KEYS } from './store.js';
import { toast } from './toast.js';
import {
  syncTray, initDragging, initWindowKeys, initSizingCover, initRefresh, initToolbarFit,
  initBackToTop, initTooltips, initScrollbars, initNavButtons, initWentToTray,
} from './shell.js';
import { player, reloadPage } from './ports/player.js';
import { downloads } from './ports/downloads.js';
import { provideRecordLogic } from './downloads/records.js';

// The concern modules boot reaches, by the name it uses for each.
export const MODULE_PATHS = {
  settings: './settings.js',
  theme: './theme.js',
  lists: './lists.js',
  views: './views.js',
  sidebar: './sidebar.js',
  groups: './groups.js',
  library: './library.js',
  playlist: './playlist.js',
  addsource: './addsource.js',
  dialogs: './dialogs.js',
  player: './player/index.js',
  // Settings groups that live beside their features; loading them registers them.
  adblock: './adblock/settings.js',
  downloads: './downloads/settings.js',
  downloadsPage: './downloads/main.js',
  datafolder: './datafolder/settings.js',
  account: './account/settings.js',
  notify: './notify/settings.js',
  notifyCards: './notify/cards.js',
  translate: './translate/main.js',
};

export async function loadModules(paths = MODULE_PATHS) {
  const entries = await Promise.all(Object.entries(paths).map(async ([name, path]) => {
    try {
      return [name, await import(path)];
    } catch (err) {
      console.error(`Quillmoor: ${path} did not load`, err);
      return [name, {}];
    }
  }));
  return Object.fromEntries(entries);
}

function fn(mod, name) {
  return mod && typeof mod[name] === 'function' ? mod[name] : null;
}

// A feature whose start-up throws must not take the rest of the page with it.
function step(what, run) {
  try {
    const r = run();
    if (r && typeof r.catch === 'function') r.catch((err) => console.error(`Quillmoor: ${what}`, err));
    return r;
  } catch (err) {
    console.error(`Quillmoor: ${what}`, err);
    return undefined;
  }
}

// ---- quitting ------------------------------------------------------------------------

// Work that must reach the disk before the app quits; the data mirror adds its save here.
const flushers = [];
export function onFlush(run) {
  if (typeof run === 'function') flushers.push(run);
}

export const SAVE_ACK_COMMAND = 'saved_now';

export async function flushNow() {
  await Promise.all(flushers.map(async (run) => {
    try {
      await run();
    } catch (err) {
      console.error('Quillmoor: flush', err);
    }
  }));
}

function listenForSaveNow() {
  const api = globalThis.__QM__;
  if (!api || typeof api.listen !== 'function') return;
  try {
    api.listen('save-now', async () => {
      await flushNow();
      // The quit waits for this answer before it goes on.
      call(SAVE_ACK_COMMAND, {}).catch(() => {});
    });
  } catch {
    // no events: nothing to flush on quit
  }
}

// ---- recovery after loss -----------------------------------------------------------------

function stampOf(text) {
  if (text === null || text === undefined) return 0;
  let t = String(text);
  try {
    const v = JSON.parse(t);
    if (v !== null && v !== undefined) t = String(v);
  } catch {
    // a bare number text
  }
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
}

// Once a run: asks for the saved copy of the store and, when it is newer than what this
// page holds, puts it in place and reloads. Answers whether the page is reloading.
export async function recoverData({ reload = reloadPage } = {}) {
  const session = globalThis.sessionStorage;
  try {
    if (session.getItem(SESSION_KEYS.recovered)) return false;
    session.setItem(SESSION_KEYS.recovered, '1');
  } catch {
    // without session storage the run cannot be marked; ask anyway
  }
  let answer;
  try {
    answer = await call('recover_data', {});
  } catch {
    return false;
  }
  const saved = answer && typeof answer.storage === 'object' && answer.storage ? answer.storage : null;
  if (!saved) return false;
  const ls = globalThis.localStorage;
  if (stampOf(saved[KEYS.savedAt]) <= stampOf(ls.getItem(KEYS.savedAt))) return false;
  const keep = new Set(Array.isArray(answer.keep) ? answer.keep : []);
  // Keep what is here until the copy is wholly in place: a write that fails puts it back.
  // A Map, so that a key such as "__proto__" is an entry like any other.
  const before = new Map();
  for (let i = 0; i < ls.length; i++) {
    const k = ls.key(i);
    before.set(k, ls.getItem(k));
  }
  try {
    for (const k of before.keys()) if (!keep.has(k)) ls.removeItem(k);
    for (const [k, v] of Object.entries(saved)) {
      if (!keep.has(k) && typeof v === 'string') ls.setItem(k, v);
    }
  } catch (err) {
    try {
      for (let i = ls.length - 1; i >= 0; i--) {
        const k = ls.key(i);
        if (!before.has(k)) ls.removeItem(k);
      }
      for (const [k, v] of before) ls.setItem(k, v);
    } catch {
      // nothing more can be done here
    }
    toast(tr("Couldn't save your changes: {0}", (err && err.message) || String(err)));
    return false;
  }
  reload();
  return true;
}

// ---- Refresh ---------------------------------------------------------------------------

function youtubeSources(list) {
  return (list || []).filter((s) => s && (s.platform === undefined || s.platform === 'youtube'));
}

// `m.downloads` stands in for the downloads' port where given.
export function makeRefreshView(m) {
  return async (view) => {
    const lists = m.lists || {};
    // The modules' "downloads" entry is the Settings group of downloads; the Downloads
    // page's own work (the folder sync, the auto lists) comes through its port.
    const dl = m.downloads && typeof m.downloads.sync === 'function' ? m.downloads : downloads;
    const type = view && view.type;
    const shortsTab = view && view.tab === 'shorts';
    if (type === 'downloads') {
      await dl.sync();
    } else if (type === 'all') {
      if (shortsTab && fn(lists, 'loadShorts')) {
        await Promise.all(youtubeSources(state.sources).map((s) => lists.loadShorts(s, true)));
      } else if (fn(lists, 'loadAllFeeds')) {
        await lists.loadAllFeeds(true);
      }
    } else if (type === 'group') {
      const members = fn(m.groups, 'groupSources') ? m.groups.groupSources(view) : [];
      const load = shortsTab ? fn(lists, 'loadShorts') : fn(lists, 'loadFeed');
      if (load) await Promise.all(youtubeSources(members).map((s) => load(s, true)));
    } else if (type === 'source') {
      const source = state.sources.find((s) => s.id === view.id);
      if (source && fn(lists, 'loadPage') && fn(lists, 'pageKeyFor')) {
        await lists.loadPage(source, lists.pageKeyFor(view).key, true);
      }
    }
    step('auto lists', () => dl.loadAutoLists());
  };
}

export const AD_BLOCK_DELAY_MS = 3000;
export const AUTO_LISTS_DELAY_MS = 4000;
export const GONE_SWEEP_FIRST_MS = 30 * 1000;
export const GONE_SWEEP_EVERY_MS = 20 * 60 * 1000;
export const AUTO_LISTS_EVERY_MS = 30 * 60 * 1000;

// Runs fn after `first` ms, then every `every` ms.
function repeat(first, every, fn) {
  setTimeout(function run() {
    fn();
    setTimeout(run, every);
  }, first);
}

// ---- the boot ----------------------------------------------------------------------------

function showListError(message) {
  const content = $('#content');
  if (!content) return;
  content.replaceChildren(el('p', { class: 'notice error' }, tr("Couldn't load your list: {0}", message)));
}

function hasSaveStamp() {
  try {
    return globalThis.localStorage.getItem(KEYS.savedAt) !== null;
  } catch {
    return false;
  }
}

function asList(value) {
  return Array.isArray(value) ? value : [];
}

async function appReady() {
  try {
    await call('app_ready', { light: globalThis.document.body.classList.contains('light') });
  } catch {
    // the native side shows the window by itself a little later
  }
}

// Runs the whole start. `modules` are the concern modules by name (see MODULE_PATHS);
// `reload` is how recovery reloads the page. Answers when the first feeds are in.
export async function boot({ modules, reload } = {}) {
  // The page's own reloads wait for the player's clips to settle, unless a test lends its own.
  reload = typeof reload === 'function' ? reload : reloadPage;
  // 1. The fixed words, before anything else is built.
  step('translate', () => globalThis.translatePage());
  const m = modules || await loadModules();
  const render = () => step('render', () => fn(m.views, 'render') && m.views.render());
  // Once the feeds are in, only a view that shows them is drawn again.
  const renderFeeds = () => step('render', () => fn(m.views, 'renderFeeds') && m.views.renderFeeds());

  // What the downloads' records say, until their own page code provides more.
  step('download records', provideRecordLogic);

  // 2. The store, state and the start-up tidy.
  startStore({ defaults: (m.settings && m.settings.DEFAULT_SETTINGS) || {} });
  installLinkRule();
  listenForSaveNow();
  // Auto-downloads still waiting at a quit are forgotten as tried before the store is saved.
  onFlush(() => downloads.untryQueued());
  // The store's mirror: its save after every change, and before a quit or the tray.
  if (fn(m.datafolder, 'initDataFolder')) step('data mirror', () => m.datafolder.initDataFolder({ onFlush, reload }));

  // 3. The features' listeners and start-up reads.
  if (fn(m.downloadsPage, 'initDownloads')) step('downloads', () => m.downloadsPage.initDownloads());
  if (fn(m.translate, 'initTranslation')) step('translation', () => m.translate.initTranslation());
  for (const name of ['sidebar', 'groups', 'library', 'playlist']) {
    const init = fn(m[name], 'init');
    if (init) step(name, init);
  }

  // The player, before anything can open a video.
  if (fn(m.player, 'initPlayer')) step('player', () => m.player.initPlayer());

  // 4. The tray: the page's first command.
  if (!PIP) step('tray', syncTray);
  const cards = m.notifyCards || {};
  step('went to tray', () => initWentToTray({
    closePlayer: () => player.closePlayer(),
    save: flushNow,
    showCards: fn(cards, 'showCards') ? (items, opts) => cards.showCards(items, !!(opts && opts.sound)) : undefined,
    newVideoCards: () => (fn(cards, 'notifyOn') ? cards.notifyOn() : false),
  }));
  // The notification cards' listeners and the first check for new uploads.
  if (fn(cards, 'init')) step('notifications', () => cards.init());

  // 5. The link box and the sidebar's navigation.
  if (fn(m.addsource, 'init')) step('add source', () => m.addsource.init());
  step('navigation', () => initNavButtons({ setView: fn(m.views, 'setView') }));

  // 6. Theme and look.
  if (fn(m.theme, 'initTheme')) step('theme', () => m.theme.initTheme());
  if (fn(m.theme, 'applySettings')) step('settings', () => m.theme.applySettings());

  // 8. The screen record after 5 s, and whether this start is see-through.
  if (fn(m.theme, 'scheduleDisplayInfo')) step('display info', () => m.theme.scheduleDisplayInfo(5000));
  if (fn(m.theme, 'askAcrylic')) step('acrylic', () => m.theme.askAcrylic());

  // 9. The shell.
  step('refresh', () => initRefresh({ refreshView: makeRefreshView(m), render }));
  step('toolbar', () => initToolbarFit());
  step('back to top', () => initBackToTop());
  step('window keys', () => initWindowKeys({
    openContextMenu: (m.dialogs && fn(m.dialogs, 'openContextMenu')) || undefined,
  }));
  step('dragging', () => initDragging());
  step('tooltips', () => initTooltips());
  step('sizing', () => initSizingCover());
  step('scrollbars', () => initScrollbars());

  // 10. The account (the main page's alone).
  if (!PIP && fn(m.account, 'updateAccount')) step('account', () => m.account.updateAccount());

  // 11. Work started on timers. Ad blocking is the main page's: the pop-out's copy of
  // the settings may be older than a switch the user has just made there.
  if (!PIP && fn(m.adblock, 'syncAdBlocking')) {
    setTimeout(() => step('ad blocking', () => m.adblock.syncAdBlocking()), AD_BLOCK_DELAY_MS);
  }
  setTimeout(() => step('playlist auto-downloads', () => downloads.autoDownloadLists()), AUTO_LISTS_DELAY_MS);

  // 12. The pop-out runs its own start instead of the main page's.
  if (PIP) {
    if (fn(m.player, 'pipInit')) await step('pop-out', () => m.player.pipInit());
    return;
  }
  repeat(GONE_SWEEP_FIRST_MS, GONE_SWEEP_EVERY_MS, () => step('gone videos', () => downloads.sweepGone()));
  repeat(AUTO_LISTS_EVERY_MS, AUTO_LISTS_EVERY_MS, () => step('auto lists', () => downloads.loadAutoLists(undefined, { redraw: true })));

  // 13. The main page's start.
  try {
    state.sources = asList(await call('list_sources', {}));
    if (!state.sources.length || !hasSaveStamp()) {
      if (await recoverData({ reload })) return;
      state.sources = asList(await call('list_sources', {}));
    }
  } catch (err) {
    showListError(err.message);
    await appReady();
    return;
  }
  render();
  await appReady();
  // What only the first video would pay for is readied while the page is idle.
  if (fn(m.player, 'warmPlayer')) step('player warm-up', () => m.player.warmPlayer());
  syncTray();
  if (fn(m.datafolder, 'loadDataFolder')) step('data folder', () => m.datafolder.loadDataFolder());
  step('download labels', () => downloads.fixVagueLabels());
  if (fn(m.lists, 'loadAllFeeds')) {
    try {
      await m.lists.loadAllFeeds(false);
    } catch (err) {
      console.error('Quillmoor: feeds', err);
    }
  }
  renderFeeds();
  step('auto lists', () => downloads.loadAutoLists());
}

