// The setup page under jsdom with a fake bridge and a fake clock: the
// checklist's pacing, the bar, the views and leads, the RUNNING offer and keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const HTML = fs.readFileSync(path.join(ROOT, 'setup', 'page', 'index.html'), 'utf8');
const SCRIPT = fs.readFileSync(path.join(ROOT, 'setup', 'page', 'setup.js'), 'utf8');

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

// Timers and the clock of the page's window, moved only by advance().
function fakeClock(window) {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    timers.set(id, { at: now + Math.max(0, ms || 0), fn, every });
    return id;
  };
  window.setTimeout = (fn, ms) => add(fn, ms, null);
  window.setInterval = (fn, ms) => add(fn, ms, Math.max(1, ms || 0));
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  window.requestAnimationFrame = (fn) => add(() => fn(now), 16, null);
  Object.defineProperty(window.performance, 'now', { value: () => now, configurable: true });
  return {
    get now() { return now; },
    async advance(ms, each) {
      const end = now + ms;
      for (;;) {
        // Work that promises started may set new timers before the next one is picked.
        await flush();
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at || (t.at === next[1].at && id < next[0]))) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        t.fn();
        await flush();
        if (each) each(now);
      }
      now = end;
      await flush();
    },
  };
}

// A bridge that answers by handlers (a function or a value) and records calls.
function fakeBridge(handlers) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    invoke(cmd, args) {
      // Copied out of the page's realm, so they compare as plain objects.
      calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      const h = handlers[cmd];
      if (h === undefined) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(typeof h === 'function' ? h(args) : h);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return () => listeners.get(name).delete(cb);
    },
    emit(name, payload) {
      for (const cb of listeners.get(name) || []) cb({ event: name, payload });
    },
  };
}

const INFO = { mode: 'install', version: '1.0.0', installed: null, defaultDir: '/home/ann/.local/opt/Quillmoor', sizeMb: 12.3 };

async function openPage(handlers = {}, info = {}) {
  const dom = new JSDOM(HTML, { url: 'https://setup.quillmoor.test/index.html', runScripts: 'outside-only', pretendToBeVisual: true });
  const { window } = dom;
  const clock = fakeClock(window);
  const bridge = fakeBridge({ info: { ...INFO, ...info }, ready: null, quit: null, ...handlers });
  window.__QM__ = bridge;
  window.eval(SCRIPT);
  await flush();
  await clock.advance(100);
  const $ = (id) => window.document.getElementById(id);
  const visible = () => [...window.document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id);
  const key = (k) => window.document.activeElement.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  return { window, clock, bridge, $, visible, key, called: (c) => bridge.calls.filter((x) => x.cmd === c) };
}

const classes = (p) => [...p.$('steps').children].map((li) => li.className);

test('an instant install ticks its steps at about 450, 900 and 1,350 ms and shows done 380 ms later', async () => {
  const p = await openPage({ install: null });
  assert.deepEqual(p.called('ready').length, 1);
  p.$('btn-go').click();
  const start = p.clock.now;
  const ticked = [];
  let doneAt = null;
  await p.clock.advance(2500, (t) => {
    const n = classes(p).filter((c) => c === 'step done').length;
    while (ticked.length < n) ticked.push(t - start);
    if (doneAt === null && p.visible()[0] === 'view-done') doneAt = t - start;
  });
  assert.deepEqual(ticked, [450, 900, 1350]);
  assert.equal(doneAt, 1350 + 380);
  assert.equal(p.$('done-title').textContent, 'Quillmoor is installed');
  assert.deepEqual(p.called('install')[0].args, { dir: INFO.defaultDir, desktop: true, startMenu: true });
});

test('a later step reported ticks off an earlier one that never reached 1', async () => {
  let finish;
  const p = await openPage({ install: () => new Promise((r) => { finish = r; }) });
  p.$('btn-go').click();
  await p.clock.advance(400);
  p.bridge.emit('progress', { step: 'copy', done: 0.4 });
  await p.clock.advance(1000);
  assert.deepEqual(classes(p), ['step now', 'step', 'step']);
  p.bridge.emit('progress', { step: 'shortcuts', done: 0 });
  await p.clock.advance(100);
  assert.deepEqual(classes(p), ['step done', 'step now', 'step']);
  finish(null);
  await p.clock.advance(3000);
  assert.equal(p.visible()[0], 'view-done');
});

test('the bar stays at or below 30 % during a long copy', async () => {
  const p = await openPage({ install: () => new Promise(() => {}) });
  p.$('btn-go').click();
  let max = 0;
  for (const done of [0, 0.2, 0.5, 0.95, 0.999]) {
    p.bridge.emit('progress', { step: 'copy', done });
    await p.clock.advance(2000, () => { max = Math.max(max, parseFloat(p.$('bar-fill').style.width)); });
  }
  assert.ok(max > 29 && max <= 30, `bar reached ${max}%`);
  assert.deepEqual(classes(p), ['step now', 'step', 'step']);
  // A null or non-finite done counts as nothing reached.
  p.bridge.emit('progress', { step: 'copy', done: null });
  await p.clock.advance(100);
  assert.ok(parseFloat(p.$('bar-fill').style.width) <= 30);
});

test('the uninstall checklist has four items with the data switch on and three with it off', async () => {
  for (const [data, items, lead] of [
    [true, ['Removing the shortcuts', 'Removing the app', 'Taking it off the list of installed apps', 'Deleting your channels, playlists and settings'], "It's gone, along with everything it kept. Thanks for using it."],
    [false, ['Removing the shortcuts', 'Removing the app', 'Taking it off the list of installed apps'], 'Your channels, playlists and settings are kept, in case you install it again. Thanks for using it.'],
  ]) {
    const p = await openPage({ uninstall: null }, { mode: 'uninstall' });
    assert.equal(p.visible()[0], 'view-uninstall');
    assert.equal(p.$('btn-go').className, 'danger');
    assert.notEqual(p.window.document.activeElement, p.$('btn-go'));
    p.$('opt-data').checked = data;
    p.$('btn-go').click();
    await p.clock.advance(100);
    assert.deepEqual([...p.$('steps').children].map((li) => li.textContent), items);
    assert.deepEqual(p.called('uninstall')[0].args, { removeData: data });
    await p.clock.advance(3000);
    assert.equal(p.$('done-title').textContent, 'Quillmoor is uninstalled');
    assert.equal(p.$('done-lead').textContent, lead);
    assert.equal(p.$('btn-cancel').hidden, true);
    assert.equal(p.$('btn-go').textContent, 'Close');
  }
});

test('the done lead names the places that were ticked, or the folder', async () => {
  for (const [desktop, start, lead] of [
    [false, false, `It's in ${INFO.defaultDir}.`],
    [true, false, "You'll find it on your desktop."],
    [false, true, "You'll find it in your app menu."],
    [true, true, "You'll find it in your app menu and on your desktop."],
  ]) {
    const p = await openPage({ install: null });
    p.$('opt-desktop').checked = desktop;
    p.$('opt-start').checked = start;
    p.$('btn-go').click();
    await p.clock.advance(3000);
    assert.equal(p.$('done-lead').textContent, lead);
    assert.equal(p.$('btn-go').textContent, 'Open Quillmoor');
    assert.equal(p.window.document.activeElement, p.$('btn-go'));
  }
});

test('the install view words a first install, a reinstall and an update', async () => {
  for (const [info, title, lead, button] of [
    [{ sizeMb: 12.3 }, 'Install Quillmoor', "Installs for you only, so it won't ask for an administrator's password. It takes about 12 MB.", 'Install'],
    [{ sizeMb: 12.5 }, 'Install Quillmoor', "Installs for you only, so it won't ask for an administrator's password. It takes about 13 MB.", 'Install'],
    [{ sizeMb: 0.2 }, 'Install Quillmoor', "Installs for you only, so it won't ask for an administrator's password. It takes about 1 MB.", 'Install'],
    [{ installed: { dir: '/opt/Q', version: '1.0.0' } }, 'Reinstall Quillmoor', 'Version 1.0.0 is already installed. Reinstalling puts a fresh copy in its place; your channels, playlists and settings stay as they are.', 'Reinstall'],
    [{ installed: { dir: '/opt/Q', version: '0.9.0' } }, 'Update Quillmoor', 'Version 0.9.0 is installed. This brings it up to 1.0.0; your channels, playlists and settings stay as they are.', 'Update'],
    [{ installed: { dir: '/opt/Q', version: '' } }, 'Update Quillmoor', 'An older version is installed. This brings it up to 1.0.0; your channels, playlists and settings stay as they are.', 'Update'],
  ]) {
    const p = await openPage({}, info);
    assert.equal(p.$('install-title').textContent, title);
    assert.equal(p.$('install-lead').textContent, lead);
    assert.equal(p.$('btn-go').textContent, button);
    assert.equal(p.$('app-version').textContent, 'Version 1.0.0');
    const locked = !!info.installed;
    assert.equal(p.$('dir-change').hidden, locked);
    assert.equal(p.$('dir-path').classList.contains('locked'), locked);
    assert.equal(p.$('dir-text').textContent, locked ? '/opt/Q' : INFO.defaultDir);
    assert.equal(p.$('dir-path').title, locked ? '/opt/Q' : INFO.defaultDir);
  }
});

test('Change… takes the picked folder and ignores a cancelled pick', async () => {
  const answers = ['/srv/Quillmoor', null];
  const p = await openPage({ pick_folder: () => answers.shift() });
  p.$('dir-change').click();
  await p.clock.advance(10);
  assert.equal(p.$('dir-text').textContent, '/srv/Quillmoor');
  assert.deepEqual(p.called('pick_folder')[0].args, { current: INFO.defaultDir });
  p.$('dir-change').click();
  await p.clock.advance(10);
  assert.equal(p.$('dir-text').textContent, '/srv/Quillmoor');
});

test('Escape does nothing while busy and quits afterwards; Enter off a button presses the main button', async () => {
  let finish;
  const p = await openPage({ install: () => new Promise((r) => { finish = r; }) });
  p.$('dir-path').focus();
  p.key('Enter');
  await p.clock.advance(100);
  assert.equal(p.called('install').length, 1);
  p.key('Escape');
  p.key('Enter');
  assert.equal(p.called('quit').length, 0);
  assert.equal(p.called('install').length, 1);
  finish(null);
  await p.clock.advance(3000);
  p.key('Escape');
  await p.clock.advance(10);
  assert.equal(p.called('quit').length, 1);
});

test('RUNNING becomes the offer; Close it for me closes and tries again, and the offer comes back', async () => {
  const p = await openPage({ install: () => Promise.reject('RUNNING'), close_app: null });
  p.$('btn-go').click();
  await p.clock.advance(200);
  assert.equal(p.visible()[0], 'view-install');
  const box = p.$('install-notice');
  assert.equal(box.hidden, false);
  assert.equal(box.classList.contains('error'), false);
  assert.match(box.textContent, /^Quillmoor is open\. Close it to carry on\./);
  const btn = box.querySelector('button');
  assert.equal(btn.textContent, 'Close it for me');
  btn.click();
  assert.equal(box.textContent, 'Closing Quillmoor…');
  await p.clock.advance(200);
  assert.deepEqual(p.called('close_app')[0].args, { dir: INFO.defaultDir });
  assert.equal(p.called('install').length, 2);
  assert.equal(box.querySelector('button').textContent, 'Close it for me');
});

test('other errors show as they stand; a failure without a value says Something went wrong', async () => {
  for (const [err, text] of [["Couldn't make the folder /x: Permission denied (os error 13)", "Couldn't make the folder /x: Permission denied (os error 13)"], [undefined, 'Something went wrong'], [null, 'Something went wrong']]) {
    const p = await openPage({ install: () => Promise.reject(err) });
    p.$('opt-desktop').checked = false;
    p.$('btn-go').click();
    await p.clock.advance(200);
    const box = p.$('install-notice');
    assert.equal(box.textContent, text);
    assert.equal(box.classList.contains('error'), true);
    assert.equal(p.$('opt-desktop').checked, false);
    assert.equal(p.$('btn-go').textContent, 'Install');
  }
});

test('Open Quillmoor calls launch and shows its failure on the done view', async () => {
  const p = await openPage({ install: null, launch: () => Promise.reject("Couldn't open Quillmoor: No such file or directory (os error 2)") });
  p.$('btn-go').click();
  await p.clock.advance(3000);
  p.$('btn-go').click();
  await p.clock.advance(10);
  assert.deepEqual(p.called('launch')[0].args, { dir: INFO.defaultDir });
  assert.equal(p.visible()[0], 'view-done');
  const box = p.$('done-notice');
  assert.equal(box.hidden, false);
  assert.equal(box.textContent, "Couldn't open Quillmoor: No such file or directory (os error 2)");
});

test('the browser menu is suppressed', async () => {
  const p = await openPage();
  const ev = new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  p.$('install-title').dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, true);
});
