import { test, mock, beforeEach, afterEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge, settle } from '../foundation_env.mjs';

let window;
const windows = [];
function fresh() {
  ({ window } = makeWindow({ languages: ['en'] }));
  windows.push(window);
  useWindow(window);
  delete globalThis.__QM_PIP__;
}
fresh();
const store = await import('../../../ui/js/store.js');
const mirror = await import('../../../ui/js/datafolder/mirror.js');

const NOW = 1_800_000_000_000;
let bridge;
let flushers;
let reloads;
let asked;

function saves() {
  return bridge.calls.filter((c) => c.cmd === 'save_app_data');
}

// A main page with the mirror's hooks in place; `answers` are the commands' answers.
function page({ answers = {}, pip = false, pending = false, confirm = true } = {}) {
  fresh();
  if (pip) globalThis.__QM_PIP__ = true;
  mirror.resetDataFolder();
  store.startStore({ defaults: {}, now: NOW });
  globalThis.localStorage.clear();
  const handlers = {
    save_app_data: () => true,
    data_folder_status: () => ({ folder: null, found: false }),
    ...answers,
  };
  bridge = fakeBridge(handlers);
  bridge.dialog = { open: async () => answers.__dialog ?? null };
  globalThis.__QM__ = bridge;
  flushers = [];
  reloads = 0;
  asked = [];
  mirror.initDataFolder({
    onFlush: (run) => flushers.push(run),
    confirm: async (q) => { asked.push(q); return confirm; },
    pendingDownloads: () => pending,
    reload: () => { reloads++; },
  });
}

async function loaded() {
  await mirror.loadDataFolder();
  await settle();
}

beforeEach(() => {
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
});
afterEach(() => mock.timers.reset());
after(() => { for (const w of windows) w.close(); });

test('two writes 500 ms apart give one save 1 s after the second; a per-computer key gives none', async () => {
  page();
  globalThis.localStorage.setItem('qm-saved-at', String(NOW - 5000));
  await loaded();
  mock.timers.tick(1000);
  await settle();
  assert.equal(saves().length, 0, 'nothing changed since the copies');
  store.store.set('settings', { a: 1 });
  mock.timers.tick(500);
  store.store.set('library', { lists: [] });
  mock.timers.tick(999);
  await settle();
  assert.equal(saves().length, 0);
  mock.timers.tick(1);
  await settle();
  assert.equal(saves().length, 1);
  const { storage, base } = saves()[0].args;
  assert.equal(base, NOW - 5000);
  assert.equal(storage['qm-saved-at'], String(NOW + 2500));
  assert.equal(storage.settings, '{"a":1}');
  store.store.set('pip-state', { x: 1 });
  store.store.set('mini-pos', [1, 2]);
  store.store.set('systemLight', true);
  mock.timers.tick(5000);
  await settle();
  assert.equal(saves().length, 1, 'per-computer keys stay here');
  assert.ok(!('pip-state' in storage) && !('systemLight' in storage));
});

test('a hidden page, a closed page, a quit and another window\'s change', async () => {
  page();
  globalThis.localStorage.setItem('qm-saved-at', '5');
  await loaded();
  store.store.set('settings', { a: 1 });
  Object.defineProperty(globalThis.document, 'visibilityState', { value: 'hidden', configurable: true });
  globalThis.document.dispatchEvent(new window.Event('visibilitychange'));
  await settle();
  assert.equal(saves().length, 1, 'saved at once');
  mock.timers.tick(2000);
  await settle();
  assert.equal(saves().length, 1, 'the pending save was cancelled');

  store.store.set('settings', { a: 2 });
  window.dispatchEvent(new window.Event('pagehide'));
  await settle();
  assert.equal(saves().length, 2);

  // The quit waits for the copy.
  store.store.set('settings', { a: 3 });
  let answered;
  bridge.invoke = ((orig) => (cmd, args) => {
    bridge.calls.push({ cmd, args });
    if (cmd === 'save_app_data') return new Promise((r) => { answered = r; });
    return orig(cmd, args);
  })(bridge.invoke.bind(bridge));
  assert.equal(flushers.length, 1);
  let flushed = false;
  flushers[0]().then(() => { flushed = true; });
  await settle();
  assert.equal(saves().length, 3);
  assert.equal(flushed, false);
  answered(true);
  await settle();
  assert.equal(flushed, true);

  const ev = new window.Event('storage');
  Object.defineProperty(ev, 'key', { value: 'library' });
  globalThis.localStorage.setItem('library', '{"lists":[1]}');
  window.dispatchEvent(ev);
  const perPc = new window.Event('storage');
  Object.defineProperty(perPc, 'key', { value: 'pip-state' });
  window.dispatchEvent(perPc);
  mock.timers.tick(1000);
  await settle();
  assert.equal(saves().length, 4);
});

test('a clock behind another computer\'s stamp: the new stamp is that stamp + 1', async () => {
  page();
  const foreign = NOW + 3_600_000;
  globalThis.localStorage.setItem('qm-saved-at', String(foreign));
  await loaded();
  store.store.set('settings', { a: 1 });
  mock.timers.tick(1000);
  await settle();
  assert.equal(saves()[0].args.base, foreign);
  assert.equal(saves()[0].args.storage['qm-saved-at'], String(foreign + 1));
  assert.equal(globalThis.localStorage.getItem('qm-saved-at'), String(foreign + 1));
});

test('a first copy the guard refuses leaves the store unstamped, and the next save goes out with base 0', async () => {
  page({ answers: { save_app_data: () => false } });
  globalThis.localStorage.setItem('settings', '{}');
  await loaded();
  mock.timers.tick(1000);
  await settle();
  assert.equal(saves().length, 1);
  assert.equal(saves()[0].args.base, 0);
  assert.equal(globalThis.localStorage.getItem('qm-saved-at'), null, 'unstamped again');
  // Unchanged, yet copied again: the emptied snapshot forces it.
  mirror.saveDataSoon(true);
  await settle();
  assert.equal(saves().length, 2);
  assert.equal(saves()[1].args.base, 0);
  // A refusal of a save with a base is not a blank store: the stamp stays.
  globalThis.localStorage.setItem('qm-saved-at', '7');
  store.store.set('settings', { b: 1 });
  mirror.saveDataSoon(true);
  await settle();
  assert.equal(saves()[2].args.base, 7);
  assert.equal(globalThis.localStorage.getItem('qm-saved-at'), String(NOW + 1000));
});

test('nothing is copied out before loadDataFolder; a restored or unstamped store is copied after it', async () => {
  page();
  store.store.set('settings', { early: true });
  mirror.saveDataSoon(true);
  window.dispatchEvent(new window.Event('pagehide'));
  mock.timers.tick(5000);
  await settle();
  assert.equal(saves().length, 0);
  await loaded();
  mock.timers.tick(1000);
  await settle();
  assert.equal(saves().length, 1, 'a store without a stamp goes out even unchanged');
  assert.equal(saves()[0].args.storage.settings, '{"early":true}');

  page();
  globalThis.localStorage.setItem('qm-saved-at', '9');
  globalThis.sessionStorage.setItem('qm-restored', '1');
  await loaded();
  mock.timers.tick(1000);
  await settle();
  assert.equal(saves().length, 1, 'the local copy was put back: copied out again');
});

test('the pop-out copies nothing out', async () => {
  page({ pip: true });
  await mirror.loadDataFolder();
  store.store.set('settings', { a: 1 });
  mirror.saveDataSoon(true);
  await mirror.saveDataNow();
  mock.timers.tick(5000);
  await settle();
  assert.equal(bridge.calls.length, 0);
});

test('a folder not connected at start, and a save that fails', async () => {
  const answers = { data_folder_status: () => ({ folder: '/media/me/USB/Q', found: false }) };
  page({ answers });
  globalThis.document.body.insertAdjacentHTML('beforeend', '<p id="data-desc"></p><button id="data-local" hidden></button><button id="data-open" hidden></button>');
  await loaded();
  assert.match(globalThis.document.getElementById('toast').textContent, /isn't connected \(\/media\/me\/USB\/Q\), so this is the copy kept on this computer/);
  assert.equal(globalThis.document.getElementById('data-local').hidden, false);
  assert.equal(globalThis.document.getElementById('data-open').hidden, true);

  page({ answers: { data_folder_status: () => ({ folder: '/media/me/USB/Q', found: true }), save_app_data: () => { throw { message: "Your data folder isn't there any more.", existing: null }; } } });
  globalThis.document.body.insertAdjacentHTML('beforeend', '<p id="data-desc"></p><button id="data-local" hidden></button><button id="data-open" hidden></button>');
  globalThis.localStorage.setItem('qm-saved-at', '9');
  await loaded();
  store.store.set('settings', { a: 1 });
  mirror.saveDataSoon(true);
  await settle();
  assert.equal(mirror.dataFolder.found, false);
  assert.equal(globalThis.document.getElementById('toast').textContent,
    "Your data folder isn't connected any more (/media/me/USB/Q). Changes you make now are kept on this computer, not in the folder.");
  assert.match(globalThis.document.getElementById('data-desc').textContent, /^Kept in \/media\/me\/USB\/Q, which isn't connected/);
  assert.equal(globalThis.document.getElementById('data-open').hidden, true);
});

test('a drive that is full says so, once, and the folder is still there', async () => {
  const full = "Couldn't save your data in /media/me/USB/Q: the drive is full";
  let fail = true;
  page({ answers: { data_folder_status: () => ({ folder: '/media/me/USB/Q', found: true }), save_app_data: () => { if (fail) throw { message: full, existing: null }; return true; } } });
  globalThis.localStorage.setItem('qm-saved-at', '9');
  await loaded();
  const toast = () => globalThis.document.getElementById('toast').textContent;
  store.store.set('settings', { a: 1 });
  mirror.saveDataSoon(true);
  await settle();
  assert.equal(toast(), full);
  assert.equal(mirror.dataFolder.found, true);
  globalThis.document.getElementById('toast').textContent = '';
  store.store.set('settings', { a: 2 });
  mirror.saveDataSoon(true);
  await settle();
  assert.equal(toast(), '', 'the same trouble is said once');
  assert.equal(saves().length, 2, 'each change is tried again');
  fail = false;
  store.store.set('settings', { a: 3 });
  mirror.saveDataSoon(true);
  await settle();
  assert.equal(saves().pop().args.storage.settings, '{"a":3}');
});

test('what had to be mended or set aside to read a copy is told at the start', async () => {
  const notices = [
    { kind: 'mended', file: '/home/u/.config/com.quillmoor.app/app-data.json' },
    { kind: 'setAside', file: '/media/me/D/app-data.json', aside: '/media/me/D/app-data.json.bad-17' },
  ];
  page({ answers: { data_folder_status: () => ({ folder: null, found: false, notices }) } });
  await loaded();
  assert.equal(globalThis.document.getElementById('toast').textContent,
    'Some text in /home/u/.config/com.quillmoor.app/app-data.json couldn\'t be read and shows as “\uFFFD” now; everything else in it came back. ' +
    '/media/me/D/app-data.json couldn\'t be read, so it was kept aside as /media/me/D/app-data.json.bad-17; a fresh copy is saved from now on.');
});

test('a key named __proto__ is copied out like any other', async () => {
  page();
  globalThis.localStorage.setItem('__proto__', 'kept');
  globalThis.localStorage.setItem('constructor', 'too');
  await loaded();
  mirror.saveDataSoon(true);
  await settle();
  const sent = saves().pop().args.storage;
  assert.ok(Object.prototype.hasOwnProperty.call(sent, '__proto__'));
  assert.equal(sent.__proto__, 'kept');
  assert.equal(sent.constructor, 'too');
  assert.equal(Object.getPrototypeOf(mirror.storageSnapshot()), Object.prototype);
});

test('choosing a folder: the refusals and the question', async () => {
  const peekOf = (extra) => () => ({ folder: '/media/me/New', hasData: true, channels: 4, playlists: 2, saved: 0, storage: null, ...extra });
  const toast = () => globalThis.document.getElementById('toast').textContent;

  // The folder in use, written with a trailing slash.
  page({ answers: { __dialog: '/media/me/Data/', data_folder_status: () => ({ folder: '/media/me/Data', found: true }), peek_data_folder: (a) => ({ folder: a.folder, hasData: true, channels: 1, playlists: 0, saved: 0, storage: {} }) } });
  await loaded();
  await mirror.chooseDataFolder();
  assert.equal(toast(), 'Your data is already kept there.');
  assert.ok(!bridge.calls.some((c) => c.cmd === 'set_data_folder'));

  // The folder in use through a link to it: the native side knows it for the same folder.
  page({ answers: { __dialog: '/home/me/link-to-data', data_folder_status: () => ({ folder: '/media/me/Data', found: true }), peek_data_folder: (a) => ({ folder: a.folder, hasData: true, channels: 1, playlists: 0, saved: 0, storage: {}, inUse: true }) } });
  await loaded();
  await mirror.chooseDataFolder();
  assert.equal(toast(), 'Your data is already kept there.');
  assert.equal(asked.length, 0);
  assert.ok(!bridge.calls.some((c) => c.cmd === 'set_data_folder'));

  // A download still to finish.
  page({ pending: true, answers: { __dialog: '/media/me/New', peek_data_folder: peekOf({}) } });
  await loaded();
  await mirror.chooseDataFolder();
  assert.equal(toast(), 'Wait for your downloads to finish, then choose it again.');
  assert.equal(asked.length, 0);
  assert.ok(!bridge.calls.some((c) => c.cmd === 'set_data_folder'));

  // The question without and with its "Last saved" sentence; "no" changes nothing.
  page({ confirm: false, answers: { __dialog: '/media/me/New', peek_data_folder: peekOf({}) } });
  await loaded();
  await mirror.chooseDataFolder();
  assert.equal(asked[0].title, 'Use the data in this folder?');
  assert.equal(asked[0].confirm, 'Use it');
  assert.equal(asked[0].text, 'It has Quillmoor data: 4 channels and 2 playlists. Your channels, playlists, settings and download list here will be replaced by it.');
  assert.ok(!bridge.calls.some((c) => c.cmd === 'set_data_folder'));
  const saved = Date.UTC(2026, 0, 2, 15, 4);
  const text = mirror.takeQuestion({ channels: 1, playlists: 0, saved });
  const when = new Date(saved).toLocaleString('en', { dateStyle: 'medium', timeStyle: 'short' });
  assert.equal(text, `It has Quillmoor data: 1 channels and 0 playlists. Last saved ${when}. Your channels, playlists, settings and download list here will be replaced by it.`);

  // A failed look into the folder shows its message.
  page({ answers: { __dialog: '/x', peek_data_folder: () => { throw { message: 'no look', existing: null }; } } });
  await loaded();
  await mirror.chooseDataFolder();
  assert.equal(toast(), 'no look');
});

test('taking a folder\'s data replaces the store and reloads; moving the data in sends the store with its stamp', async () => {
  const theirs = { settings: '{"theirs":true}', library: '{"lists":[]}', 'qm-saved-at': '42' };
  page({ answers: {
    __dialog: '/media/me/Theirs',
    peek_data_folder: () => ({ folder: '/media/me/Theirs', hasData: true, channels: 1, playlists: 0, saved: 5, storage: theirs }),
    set_data_folder: () => null,
    pip_close: () => null,
  } });
  const ls = globalThis.localStorage;
  ls.setItem('settings', '{"mine":true}');
  ls.setItem('only-mine', '1');
  ls.setItem('pip-state', '{"p":1}');
  ls.setItem('qm-saved-at', '30');
  await loaded();
  await mirror.chooseDataFolder();
  const set = bridge.calls.find((c) => c.cmd === 'set_data_folder');
  assert.deepEqual(set.args, { folder: '/media/me/Theirs', take: true, storage: null });
  assert.equal(ls.getItem('only-mine'), null);
  assert.equal(ls.getItem('settings'), '{"theirs":true}');
  assert.equal(ls.getItem('pip-state'), '{"p":1}');
  assert.equal(ls.getItem('qm-saved-at'), '42');
  assert.ok(bridge.calls.some((c) => c.cmd === 'pip_close'));
  assert.equal(reloads, 1);

  page({ answers: {
    __dialog: '/media/me/Empty',
    peek_data_folder: () => ({ folder: '/media/me/Empty', hasData: false, channels: 0, playlists: 0, saved: 0, storage: null }),
    set_data_folder: () => null,
  } });
  globalThis.document.body.insertAdjacentHTML('beforeend', '<p id="data-desc"></p><button id="data-local" hidden></button><button id="data-open" hidden></button>');
  globalThis.localStorage.setItem('settings', '{"mine":true}');
  globalThis.localStorage.setItem('mini-pos', '[1,1]');
  globalThis.localStorage.setItem('qm-saved-at', '30');
  await loaded();
  await mirror.chooseDataFolder();
  const moved = bridge.calls.find((c) => c.cmd === 'set_data_folder');
  assert.deepEqual(moved.args, { folder: '/media/me/Empty', take: false, storage: { settings: '{"mine":true}', 'qm-saved-at': '30' } });
  assert.deepEqual(mirror.dataFolder, { folder: '/media/me/Empty', found: true });
  assert.equal(globalThis.document.getElementById('toast').textContent, 'Your data is now kept in /media/me/Empty');
  assert.equal(globalThis.document.getElementById('data-open').hidden, false);
  assert.equal(reloads, 0);
  mock.timers.tick(2000);
  await settle();
  assert.equal(saves().length, 0, 'the folder already holds this store');
});

test('back to this computer: a last unstamped save, then the folder is forgotten', async () => {
  page({ answers: { data_folder_status: () => ({ folder: '/media/me/Data', found: true }), clear_data_folder: () => null } });
  globalThis.localStorage.setItem('settings', '{}');
  globalThis.localStorage.setItem('qm-saved-at', '30');
  await loaded();
  await mirror.stopDataFolder();
  const last = saves().at(-1);
  assert.deepEqual(last.args, { storage: { settings: '{}' } });
  assert.ok(bridge.calls.some((c) => c.cmd === 'clear_data_folder'));
  assert.deepEqual(mirror.dataFolder, { folder: null, found: false });
  assert.equal(globalThis.document.getElementById('toast').textContent, 'Your data is kept on this computer only now.');

  page({ answers: { data_folder_status: () => ({ folder: '/media/me/Data', found: false }), clear_data_folder: () => { throw { message: "Couldn't forget the folder: busy", existing: null }; } } });
  await loaded();
  await mirror.stopDataFolder();
  assert.equal(saves().length, 0, 'a folder not found gets no save');
  assert.equal(globalThis.document.getElementById('toast').textContent, "Couldn't forget the folder: busy");
  assert.deepEqual(mirror.dataFolder, { folder: '/media/me/Data', found: false });
});
