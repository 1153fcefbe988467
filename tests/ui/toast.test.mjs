// The notification window's page: the stack, the cards, their life, the look and the window calls.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, makeWindow, useWindow, fakeBridge, settle } from './foundation_env.mjs';

// Imported before any document exists, so the page does not start itself.
const page = await import('../../ui/toast.js');
const TOAST_HTML = fs.readFileSync(path.join(ROOT, 'ui', 'toast.html'), 'utf8');

let window;
let doc;
let frames;
let bridge;

function setup({ settings, systemLight, flags, take = () => [] } = {}) {
  ({ window } = makeWindow({ html: TOAST_HTML, languages: ['en'], settings }));
  if (systemLight !== undefined) window.localStorage.setItem('systemLight', JSON.stringify(systemLight));
  useWindow(window);
  doc = window.document;
  frames = [];
  globalThis.requestAnimationFrame = (fn) => frames.push(fn);
  globalThis.cancelAnimationFrame = (id) => { frames[id - 1] = null; };
  if (flags) globalThis.__QM_TOAST__ = flags;
  else delete globalThis.__QM_TOAST__;
  bridge = fakeBridge({ toast_take: take, toast_size: () => null, toast_close: () => null, toast_open: () => null });
  globalThis.__QM__ = bridge;
  page.resetForTests();
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
}

function runFrames() {
  const now = frames;
  frames = [];
  for (const fn of now) if (fn) fn();
}

const cards = () => [...doc.querySelectorAll('#stack > .card')];
const calls = (cmd) => bridge.calls.filter((c) => c.cmd === cmd);
const note = (text) => ({ info: true, text });
const video = (videoId, extra = {}) => ({
  video: { videoId, title: `Video ${videoId}`, channelName: 'Chan', thumbnail: '', ...extra },
  sourceId: 'yt:UCx',
  avatar: '',
});

async function startWith(items) {
  let queue = items;
  bridge = fakeBridge({
    toast_take: () => { const q = queue; queue = []; return q; },
    toast_size: () => null,
    toast_close: () => null,
    toast_open: () => null,
  });
  globalThis.__QM__ = bridge;
  await page.start();
  await settle();
  return { push: (more) => { queue = queue.concat(more); } };
}

test('five cards in one take leave the newest four, and the window is sized to the stack', async () => {
  setup();
  await startWith([1, 2, 3, 4, 5].map((n) => note(`note ${n}`)));
  assert.equal(page.MOST, 4);
  assert.deepEqual(cards().map((c) => c.querySelector('.note').textContent), ['note 2', 'note 3', 'note 4', 'note 5']);
  assert.equal(calls('toast_size').length, 0, 'sized before the next frame');
  runFrames();
  await settle();
  assert.equal(calls('toast_size').length, 1);
  assert.equal(typeof calls('toast_size')[0].args.height, 'number');
});

test('a card lives 8 s; the pointer over it stops the clock and leaving it goes on from there', async () => {
  setup();
  await startWith([note('hello')]);
  const [c] = cards();
  assert.equal(page.LIFE, 8000);
  mock.timers.tick(5000);
  c.dispatchEvent(new window.MouseEvent('mouseenter'));
  assert.equal(c.querySelector('.life').style.animationPlayState, 'paused');
  mock.timers.tick(20000);
  assert.ok(!c.classList.contains('leaving'), 'a card under the pointer left');
  c.dispatchEvent(new window.MouseEvent('mouseleave'));
  assert.equal(c.querySelector('.life').style.animationPlayState, 'running');
  mock.timers.tick(2999);
  assert.ok(!c.classList.contains('leaving'), 'the clock started over instead of going on');
  mock.timers.tick(1);
  assert.ok(c.classList.contains('leaving'));
  // Gone after its leaving animation; the empty stack closes the window.
  mock.timers.tick(page.LEAVE_MS);
  assert.equal(cards().length, 0);
  runFrames();
  await settle();
  assert.equal(calls('toast_close').length, 1);
  assert.equal(calls('toast_open').length, 0);
});

test('clicks: a note only goes away, a video opens once, the close button never opens', async () => {
  setup();
  const v = video('abcdefghijk');
  await startWith([note('n'), v, video('zyxwvutsrqp')]);
  const [n, a, b] = cards();
  n.click();
  assert.ok(n.classList.contains('leaving'));
  a.click();
  a.click();
  b.querySelector('.close').click();
  assert.ok(a.classList.contains('leaving') && b.classList.contains('leaving'));
  await settle();
  assert.deepEqual(calls('toast_open').map((c) => c.args), [{ item: v }]);
  // The last one gone closes the window once.
  mock.timers.tick(page.LEAVE_MS);
  runFrames();
  await settle();
  assert.equal(cards().length, 0);
  assert.equal(calls('toast_close').length, 1);
});

test('a video picture comes from the image host by id, falls back once to an https listing picture', async () => {
  setup({ flags: { opaque: false, imageBase: 'http://127.0.0.1:8123' } });
  await startWith([
    video('a/b?c', { thumbnail: 'https://i.ytimg.com/vi/abc/hqdefault.jpg' }),
    video('plainid1234', { thumbnail: 'http://evil.example/x.jpg' }),
    video('', { title: 'A new video from a channel you follow', channelName: 'Quillmoor' }),
  ]);
  const [first, insecure, empty] = cards().map((c) => c.querySelector('.pic img'));
  assert.equal(first.getAttribute('src'), 'http://127.0.0.1:8123/vi/a%2Fb%3Fc/mqdefault.jpg');
  first.dispatchEvent(new window.Event('error'));
  assert.equal(first.getAttribute('src'), 'https://i.ytimg.com/vi/abc/hqdefault.jpg');
  first.dispatchEvent(new window.Event('error'));
  assert.equal(first.getAttribute('src'), 'https://i.ytimg.com/vi/abc/hqdefault.jpg', 'fell back twice');
  assert.ok(first.classList.contains('gone'));
  insecure.dispatchEvent(new window.Event('error'));
  assert.equal(insecure.getAttribute('src'), 'http://127.0.0.1:8123/vi/plainid1234/mqdefault.jpg');
  assert.equal(empty.getAttribute('src'), 'http://127.0.0.1:8123/vi//mqdefault.jpg');
  empty.dispatchEvent(new window.Event('error'));
  assert.ok(empty.classList.contains('gone'));
  // Without a usable base from the window flag, YouTube's own host.
  setup({ flags: { imageBase: 'javascript:alert(1)' } });
  await startWith([video('plainid1234')]);
  assert.equal(cards()[0].querySelector('.pic img').getAttribute('src'), 'https://i.ytimg.com/vi/plainid1234/mqdefault.jpg');
});

test('an avatar loads only from https, without a referrer, and goes when it fails', async () => {
  setup();
  await startWith([
    { ...video('abcdefghijk'), avatar: 'https://yt3.ggpht.com/a.jpg' },
    { ...video('abcdefghijl'), avatar: 'http://yt3.ggpht.com/a.jpg' },
    { ...video('abcdefghijm'), avatar: 'javascript:alert(1)' },
  ]);
  const [ok, plain, script] = cards();
  const img = ok.querySelector('.avatar');
  assert.equal(img.getAttribute('src'), 'https://yt3.ggpht.com/a.jpg');
  assert.equal(img.getAttribute('referrerpolicy'), 'no-referrer');
  img.dispatchEvent(new window.Event('error'));
  assert.equal(ok.querySelector('.avatar'), null);
  assert.equal(plain.querySelector('.avatar'), null);
  assert.equal(script.querySelector('.avatar'), null);
});

test('card texts are text: markup in titles, names and notes stays as it was written', async () => {
  setup();
  const evil = '<img src=x onerror="window.hit=1"><b>bold</b>';
  await startWith([note(evil), { ...video('abcdefghijk', { title: evil, channelName: evil }) }]);
  const [n, v] = cards();
  assert.equal(n.querySelector('.note').textContent, evil);
  assert.equal(v.querySelector('.title').textContent, evil);
  assert.equal(v.querySelector('.name').textContent, evil);
  assert.equal(doc.querySelectorAll('b').length, 0);
  assert.equal(doc.querySelectorAll('img').length, 1, 'only the video picture is an image');
});

test('tags and titles of each kind; items of no known kind are skipped', async () => {
  setup();
  await startWith([
    note('n'),
    { summary: true, count: 2, channels: ['Alpha'], sourceId: 'yt:UCa' },
    { summary: true, count: 5, channels: ['Alpha', 'Beta', 'Gamma'], sourceId: null },
    { summary: true },
    video('abcdefghijk', { isShort: true }),
    'junk',
    null,
    { nothing: true },
  ]);
  const all = cards();
  assert.equal(all.length, 4, 'the oldest of five went');
  const line = (c) => [c.querySelector('.tag').textContent, (c.querySelector('.title') || c.querySelector('.note')).textContent];
  assert.deepEqual(all.map(line), [
    ['New videos', '2 new videos from Alpha'],
    ['New videos', '5 new videos from 3 channels'],
    ['New videos', '0 new videos from 0 channels'],
    ['New Short', 'Video abcdefghijk'],
  ]);
  setup();
  await startWith([note('n')]);
  assert.equal(cards()[0].querySelector('.tag').textContent, 'Quillmoor');
  assert.equal(cards()[0].querySelector('.close').getAttribute('title'), 'Close');
});

test('look: light for "light" or "system" with a light system, square corners, a six-digit accent', () => {
  const rows = [
    { settings: { theme: 'light' }, light: true },
    { settings: { theme: 'system' }, systemLight: true, light: true },
    { settings: { theme: 'system' }, systemLight: false, light: false },
    { settings: { theme: 'dark' }, systemLight: true, light: false },
    { settings: '{not json', light: false },
  ];
  for (const r of rows) {
    setup({ settings: r.settings, systemLight: r.systemLight });
    page.applyLook();
    assert.equal(doc.documentElement.classList.contains('light'), r.light, JSON.stringify(r));
  }
  const accents = [['#12AB3c', '#12AB3c'], ['#abc', '#f0b95c'], ['red', '#f0b95c'], ['#1234567', '#f0b95c'], [7, '#f0b95c']];
  for (const [accent, want] of accents) {
    setup({ settings: { accent, roundCorners: false } });
    page.applyLook();
    assert.equal(doc.documentElement.style.getPropertyValue('--accent'), want, String(accent));
    assert.ok(doc.documentElement.classList.contains('square'));
  }
  setup({ settings: { roundCorners: 'no' }, flags: { opaque: true } });
  page.applyLook();
  assert.ok(!doc.documentElement.classList.contains('square'));
  assert.ok(doc.documentElement.classList.contains('opaque'), 'the window flag for no compositor');
});

test('place: the five values as they are, anything else the lower right', () => {
  const rows = [
    ['top-left', ['top', 'left']], ['top-center', ['top', 'center']], ['top-right', ['top']],
    ['bottom-left', ['left']], ['bottom-right', []],
    // Unknown values would put the stack at the top of a window placed at the lower right.
    ['top-middle', []], ['topx', []], ['left', []], [undefined, []], [42, []],
  ];
  for (const [toastPlace, want] of rows) {
    setup({ settings: toastPlace === undefined ? {} : { toastPlace } });
    page.place();
    const got = ['top', 'left', 'center'].filter((c) => doc.documentElement.classList.contains(c));
    assert.deepEqual(got, want, String(toastPlace));
  }
});

test('a take still under way when the stack empties keeps the window for the cards it brings', async () => {
  setup();
  const q = await startWith([note('first')]);
  cards()[0].click();
  mock.timers.tick(page.LEAVE_MS);
  // The emptied stack has its fit pending when toast-new arrives and a take starts.
  let answer;
  bridge = fakeBridge({
    toast_take: () => new Promise((r) => { answer = r; }),
    toast_size: () => null,
    toast_close: () => null,
  });
  globalThis.__QM__ = bridge;
  const taking = page.takeNew();
  runFrames();
  await settle();
  assert.equal(calls('toast_close').length, 0, 'closed while a take was under way');
  answer([note('second')]);
  await taking;
  await settle();
  assert.equal(cards().length, 1);
  runFrames();
  await settle();
  assert.equal(calls('toast_size').length, 1);
  assert.equal(calls('toast_close').length, 0);
  void q;
});

test('a first take with nothing, or one that fails, closes the empty window; toast-new takes again', async () => {
  setup();
  await startWith([]);
  runFrames();
  await settle();
  assert.equal(calls('toast_close').length, 1);
  setup();
  bridge = fakeBridge({ toast_size: () => null, toast_close: () => null });
  globalThis.__QM__ = bridge;
  await page.start();
  runFrames();
  await settle();
  assert.equal(calls('toast_close').length, 1, 'a failed take counts as no cards');
  // toast-new: the next take.
  setup();
  const q = await startWith([note('a')]);
  q.push([note('b')]);
  bridge.emit('toast-new');
  await settle();
  assert.deepEqual(cards().map((c) => c.querySelector('.note').textContent), ['a', 'b']);
});

test('the page is titled Quillmoor and its stack is a polite live region', () => {
  setup();
  assert.equal(doc.title, 'Quillmoor');
  assert.equal(doc.getElementById('stack').getAttribute('aria-live'), 'polite');
});
