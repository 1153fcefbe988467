import { test, mock, beforeEach, afterEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge, settle } from './foundation_env.mjs';

let window;
const windows = [];
const fresh = () => {
  ({ window } = makeWindow({ languages: ['en'] }));
  windows.push(window);
  useWindow(window);
  delete globalThis.__QM_PIP__;
};
fresh();
const { boot, onFlush } = await import('../../ui/js/boot.js');
const { forgetTray } = await import('../../ui/js/shell.js');
const { state } = await import('../../ui/js/store.js');

const SOURCE = { id: 'yt:UC1', platform: 'youtube', name: 'One', channelId: 'UC1' };

// Fake feature modules that note what boot asks of them in the same log as the bridge.
function modules(bridge, log) {
  return {
    settings: { DEFAULT_SETTINGS: { tray: true, showViews: true } },
    account: { updateAccount: () => bridge.invoke('youtube_account', {}).catch(() => {}) },
    adblock: { syncAdBlocking: () => bridge.invoke('ad_blocking', { on: true }).catch(() => {}) },
    datafolder: { loadDataFolder: () => bridge.invoke('data_folder_status', {}).catch(() => {}) },
    theme: {
      initTheme: () => log.push('initTheme'),
      applySettings: () => bridge.invoke('set_theme', { light: false }).catch(() => {}),
      askAcrylic: () => bridge.invoke('acrylic_now', {}).catch(() => {}),
    },
    views: {
      render: () => log.push(`render:${state.sources.length}`),
      renderFeeds: () => log.push(`renderFeeds:${state.sources.length}`),
      setView: (v) => log.push(`setView:${v.type}`),
    },
    lists: { loadAllFeeds: async () => { log.push('loadAllFeeds'); await bridge.invoke('get_videos', { channelId: 'UC1' }).catch(() => {}); } },
    sidebar: { init: () => log.push('sidebar.init') },
  };
}

// One ordered log of commands (by name) and module steps.
function start({ handlers = {}, reload } = {}) {
  const log = [];
  const bridge = fakeBridge(handlers);
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (cmd, args) => { log.push(cmd); return invoke(cmd, args); };
  globalThis.__QM__ = bridge;
  const done = boot({ modules: modules(bridge, log), reload });
  return { log, bridge, done };
}

beforeEach(() => {
  fresh();
  forgetTray();
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout'] });
});
afterEach(() => mock.timers.reset());
// The pages' own timers run on their windows; closing them lets the run end.
after(() => { for (const w of windows) w.close(); });

test('a normal start: set_tray first, draw, app_ready, then the feeds and a second draw of a view that shows them', async () => {
  window.localStorage.setItem('qm-saved-at', '"1700000000000"');
  const { log, bridge, done } = start({ handlers: { list_sources: () => [SOURCE], app_ready: () => null, set_tray: () => null } });
  await done;
  assert.equal(log.filter((e) => !/^[a-z]+\.|^render|^initTheme|^loadAllFeeds/.test(e))[0], 'set_tray');
  assert.ok(log.indexOf('sidebar.init') < log.indexOf('set_tray'));
  assert.deepEqual(log.filter((e) => ['list_sources', 'recover_data', 'render:1', 'renderFeeds:1', 'app_ready', 'data_folder_status', 'loadAllFeeds', 'get_videos'].includes(e)),
    ['list_sources', 'render:1', 'app_ready', 'data_folder_status', 'loadAllFeeds', 'get_videos', 'renderFeeds:1']);
  for (const cmd of ['set_theme', 'acrylic_now', 'youtube_account']) assert.ok(log.indexOf(cmd) < log.indexOf('list_sources'), cmd);
  assert.deepEqual(bridge.calls.find((c) => c.cmd === 'app_ready').args, { light: false });
  assert.equal(bridge.calls.filter((c) => c.cmd === 'set_tray').length, 1, 'the tray choice is sent once');
  assert.deepEqual(bridge.calls.find((c) => c.cmd === 'set_tray').args,
    { on: true, words: { open: 'Open Quillmoor', quit: 'Quit Quillmoor', tip: 'Quillmoor' } });
  assert.deepEqual(state.sources, [SOURCE]);
  assert.ok(!log.includes('ad_blocking'));
  mock.timers.tick(3000);
  assert.ok(log.includes('ad_blocking'), 'ad blocking after 3 s');
});

test('the store mirror: hooked in after the store starts, read after the first drawing, and a quit waits for its copy', async () => {
  const mirror = await import('../../ui/js/datafolder/mirror.js');
  mirror.resetDataFolder();
  window.localStorage.setItem('qm-saved-at', '1700000000000');
  let answer;
  const handlers = {
    list_sources: () => [SOURCE], app_ready: () => null, set_tray: () => null, saved_now: () => null,
    data_folder_status: () => ({ folder: null, found: false }),
    save_app_data: () => new Promise((r) => { answer = r; }),
  };
  const log = [];
  const bridge = fakeBridge(handlers);
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (cmd, args) => { log.push(cmd); return invoke(cmd, args); };
  globalThis.__QM__ = bridge;
  const m = { ...modules(bridge, log), datafolder: mirror };
  await boot({ modules: m });
  assert.ok(log.indexOf('app_ready') < log.indexOf('data_folder_status'));
  const { store } = await import('../../ui/js/store.js');
  store.set('settings', { changed: true });
  mock.timers.tick(1000);
  await settle();
  assert.equal(log.filter((e) => e === 'save_app_data').length, 1, 'the change is copied out a second later');
  answer(true);
  await settle();
  store.set('settings', { changed: 2 });
  bridge.emit('save-now');
  await settle();
  assert.equal(log.filter((e) => e === 'save_app_data').length, 2, 'the quit copies at once');
  assert.ok(!log.includes('saved_now'), 'the quit waits for the copy');
  answer(true);
  await settle();
  assert.ok(log.includes('saved_now'));
});

test('an empty list asks for recovery once a run, then reads the list again', async () => {
  const handlers = { list_sources: () => [], recover_data: () => ({ storage: {}, keep: [] }), app_ready: () => null };
  const first = start({ handlers });
  await first.done;
  assert.deepEqual(first.log.filter((e) => ['list_sources', 'recover_data', 'app_ready'].includes(e)),
    ['list_sources', 'recover_data', 'list_sources', 'app_ready']);
  assert.equal(window.sessionStorage.getItem('qm-recovered'), '1');
  // The same run started again (a reload keeps session storage): no second recovery.
  forgetTray();
  const second = start({ handlers });
  await second.done;
  assert.deepEqual(second.log.filter((e) => ['list_sources', 'recover_data'].includes(e)), ['list_sources', 'list_sources']);
});

test('recovery with a newer copy puts it in place and reloads before the window shows', async () => {
  window.localStorage.setItem('qm-saved-at', '"100"');
  window.localStorage.setItem('library', '"old"');
  window.localStorage.setItem('mini-pos', '"here"');
  const reloads = [];
  const { log, done } = start({
    reload: () => reloads.push(1),
    handlers: {
      list_sources: () => [],
      recover_data: () => ({ storage: { 'qm-saved-at': '"200"', settings: '{"theme":"light"}', 'mini-pos': '"there"' }, keep: ['mini-pos'] }),
      app_ready: () => null,
    },
  });
  await done;
  assert.deepEqual(reloads, [1]);
  assert.ok(!log.includes('app_ready'));
  assert.equal(window.localStorage.getItem('library'), null);
  assert.equal(window.localStorage.getItem('settings'), '{"theme":"light"}');
  assert.equal(window.localStorage.getItem('mini-pos'), '"here"');
  assert.equal(window.localStorage.getItem('qm-saved-at'), '"200"');
});

test('an older saved copy changes nothing', async () => {
  window.localStorage.setItem('qm-saved-at', '"300"');
  window.localStorage.setItem('library', '"mine"');
  const reloads = [];
  const { done } = start({
    reload: () => reloads.push(1),
    handlers: { list_sources: () => [], recover_data: () => ({ storage: { 'qm-saved-at': '"200"', library: '"theirs"' }, keep: [] }) },
  });
  await done;
  assert.deepEqual(reloads, []);
  assert.equal(window.localStorage.getItem('library'), '"mine"');
});

test('a failing list_sources shows its notice and still shows the window, without feeds', async (t) => {
  const cases = [
    ['the first read fails', { list_sources: () => { throw { existing: null, message: 'Disk on fire.' }; } }, 'Disk on fire.'],
    ['nothing is built yet', {}, 'Command list_sources not found'],
  ];
  for (const [name, handlers, message] of cases) {
    await t.test(name, async () => {
      fresh();
      forgetTray();
      const { log, done } = start({ handlers });
      await done;
      const notice = window.document.querySelector('#content .notice.error');
      assert.equal(notice.textContent, `Couldn't load your list: ${message}`);
      assert.ok(log.includes('app_ready'));
      assert.ok(!log.includes('loadAllFeeds') && !log.includes('data_folder_status') && !log.some((e) => e.startsWith('render')));
    });
  }
  await t.test('the second read fails', async () => {
    fresh();
    forgetTray();
    let n = 0;
    const { log, done } = start({ handlers: { list_sources: () => { if (n++) throw 'gone'; return []; }, recover_data: () => ({ storage: {} }) } });
    await done;
    assert.equal(window.document.querySelector('#content .notice.error').textContent, "Couldn't load your list: gone");
    assert.ok(log.includes('app_ready'));
  });
});

test('outside text in a failure reaches the page as text only', async () => {
  const { done } = start({ handlers: { list_sources: () => { throw '<img src=x onerror=alert(1)>'; } } });
  await done;
  const notice = window.document.querySelector('#content .notice.error');
  assert.equal(notice.querySelector('img'), null);
  assert.match(notice.textContent, /<img src=x/);
});

test('a full local storage does not stop the start', async () => {
  window.localStorage.setItem('qm-saved-at', '"1"');
  const proto = Object.getPrototypeOf(window.localStorage);
  const real = proto.setItem;
  proto.setItem = () => { throw new Error('The quota has been exceeded.'); };
  try {
    const { log, done } = start({ handlers: { list_sources: () => [SOURCE] } });
    await done;
    assert.ok(log.includes('app_ready') && log.includes('loadAllFeeds'));
    assert.match(window.document.getElementById('toast').textContent, /quota/);
  } finally {
    proto.setItem = real;
  }
});

test('save-now flushes what is pending and then answers saved_now', async () => {
  window.localStorage.setItem('qm-saved-at', '"1"');
  const order = [];
  let release;
  onFlush(() => new Promise((r) => { order.push('flush started'); release = r; }));
  const { bridge, done } = start({ handlers: { list_sources: () => [SOURCE], saved_now: () => { order.push('saved_now'); return null; } } });
  await done;
  bridge.emit('save-now', null);
  await settle();
  assert.deepEqual(order, ['flush started']);
  release();
  await settle();
  assert.deepEqual(order, ['flush started', 'saved_now']);
});

test('the pop-out runs no main-page start', async () => {
  globalThis.__QM_PIP__ = true;
  const { log, done } = start({ handlers: { list_sources: () => [SOURCE] } });
  await done;
  assert.ok(!log.includes('list_sources') && !log.includes('set_tray') && !log.includes('app_ready'));
  assert.equal(window.document.getElementById('win-keys'), null);
  // Ad blocking and the account are the main page's: the pop-out only reads what they made.
  mock.timers.tick(10000);
  await settle();
  assert.ok(!log.includes('ad_blocking'), log.join(' '));
  assert.ok(!log.includes('youtube_account'), log.join(' '));
});

test('with the real feature modules: set_tray first, the window shown before the feeds are asked for', async () => {
  // The features' repeating sweeps must not keep the test alive: their timers stay mocked.
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  fresh();
  forgetTray();
  const bridge = fakeBridge({ list_sources: () => [SOURCE], set_tray: () => null, app_ready: () => null });
  globalThis.__QM__ = bridge;
  const errors = [];
  const realError = console.error;
  console.error = (...a) => errors.push(a.map(String).join(' '));
  try {
    await boot({ reload: () => {} });
    await settle(10);
  } finally {
    console.error = realError;
  }
  const cmds = bridge.calls.map((c) => c.cmd);
  assert.equal(cmds[0], 'set_tray');
  assert.ok(cmds.indexOf('list_sources') < cmds.indexOf('app_ready'));
  assert.ok(cmds.indexOf('app_ready') < cmds.indexOf('get_videos'), cmds.join(' '));
  assert.deepEqual(errors, [], 'no feature failed its start');
});
