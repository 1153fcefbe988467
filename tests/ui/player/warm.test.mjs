// The warm-up's clip is let go only after it ended or failed: tearing a pipeline down while
// it prerolls can hang WebKit's web process (its main thread and GStreamer's streaming
// threads waiting on each other).
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
const calls = [];
const Media = window.HTMLMediaElement.prototype;
Media.play = function play() { calls.push('play'); return Promise.resolve(); };
Media.pause = function pause() { calls.push('pause'); };
Media.load = function load() { calls.push(this.hasAttribute('src') ? 'load with src' : 'load'); };
globalThis.fetch = async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(8) });
const revoked = [];
URL.createObjectURL = () => 'blob:warm';
URL.revokeObjectURL = (u) => revoked.push(u);

const { warmMedia, WARM_FRAME_MS, mediaSettled, SETTLE_MAX_MS } = await import('../../../ui/js/player/warm.js');
const ports = await import('../../../ui/js/ports/player.js');

function clip() {
  return window.document.querySelector('video[aria-hidden]');
}

async function started() {
  for (let i = 0; i < 100 && !clip(); i++) await new Promise((r) => setImmediate(r));
  assert.ok(clip(), 'the clip is in the page');
}

// Whether a promise has settled by the time the jobs queued so far have run.
async function settledYet(p) {
  let done = false;
  p.then(() => { done = true; });
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  return done;
}

test('the clip is let go after it ended or failed, not at its first frame', async () => {
  for (const last of ['ended', 'error']) {
    calls.length = 0;
    revoked.length = 0;
    const run = warmMedia(window.document);
    await started();
    const v = clip();
    assert.equal(v.muted, true);
    v.dispatchEvent(new window.Event('loadeddata'));
    v.dispatchEvent(new window.Event('playing'));
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(calls, ['play'], `nothing torn down before ${last}`);
    assert.ok(v.isConnected);
    v.dispatchEvent(new window.Event(last));
    await run;
    assert.deepEqual(calls, ['play', 'load'], `${last}: the source taken away, then loaded empty`);
    assert.equal(v.isConnected, false);
    assert.deepEqual(revoked, ['blob:warm']);
    v.dispatchEvent(new window.Event('error'));
    assert.deepEqual(calls, ['play', 'load'], 'let go once');
  }
});

test('a wait that gives up on a slow machine leaves the clip to end by itself, and holds a reload back a bounded time only', async () => {
  calls.length = 0;
  revoked.length = 0;
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const run = warmMedia(window.document);
    await started();
    const v = clip();
    mock.timers.tick(WARM_FRAME_MS);
    await run;
    assert.deepEqual(calls, ['play'], 'no teardown while it may still preroll');
    assert.ok(v.isConnected);
    const waiting = mediaSettled();
    mock.timers.tick(SETTLE_MAX_MS - 1);
    assert.equal(await settledYet(waiting), false, 'a reload waits while the clip may still start');
    mock.timers.tick(1);
    assert.equal(await settledYet(waiting), true, 'a clip that never ends keeps no reload back for good');
    v.dispatchEvent(new window.Event('ended'));
    assert.deepEqual(calls, ['play', 'load']);
    assert.equal(v.isConnected, false);
    assert.deepEqual(revoked, ['blob:warm']);
  } finally {
    mock.timers.reset();
  }
});

test("the page's own reloads wait while the clip starts, and go once it ended, failed or was refused", async () => {
  assert.equal(await settledYet(mediaSettled()), true, 'no clip: at once');
  for (const [how, finish] of [
    ['ended', (v) => v.dispatchEvent(new window.Event('ended'))],
    ['failed', (v) => v.dispatchEvent(new window.Event('error'))],
  ]) {
    calls.length = 0;
    const run = warmMedia(window.document);
    await started();
    const v = clip();
    const waiting = mediaSettled();
    v.dispatchEvent(new window.Event('loadeddata'));
    v.dispatchEvent(new window.Event('playing'));
    assert.equal(await settledYet(waiting), false, `${how}: still starting`);
    finish(v);
    await run;
    assert.equal(await settledYet(waiting), true, `${how}: settled`);
    assert.equal(await settledYet(mediaSettled()), true, `${how}: a later ask answers at once`);
  }
  // A play refused: the clip stops at its first frame, settled once that is in.
  const play = Media.play;
  Media.play = function refused() { calls.push('play'); return Promise.reject(new Error('NotAllowedError')); };
  try {
    const run = warmMedia(window.document);
    await started();
    const v = clip();
    await run;
    const waiting = mediaSettled();
    assert.equal(await settledYet(waiting), false, 'refused: its first frame still to come');
    v.dispatchEvent(new window.Event('loadeddata'));
    assert.equal(await settledYet(waiting), true, 'refused: settled at its first frame');
    v.dispatchEvent(new window.Event('ended'));
  } finally {
    Media.play = play;
  }
});

test('reloadPage reloads only once the player says its clips settled', async () => {
  let reloads = 0;
  const location = window.location;
  Object.defineProperty(globalThis, 'location', { value: { reload: () => { reloads += 1; } }, configurable: true });
  let release;
  ports.provide({ mediaSettled: () => new Promise((r) => { release = r; }) });
  try {
    const done = ports.reloadPage();
    assert.equal(await settledYet(done), false);
    assert.equal(reloads, 0, 'no reload while a clip starts');
    release();
    await done;
    assert.equal(reloads, 1);
    // A player whose answer fails does not keep the page from reloading.
    ports.provide({ mediaSettled: () => Promise.reject(new Error('gone')) });
    await ports.reloadPage();
    assert.equal(reloads, 2);
  } finally {
    ports.provide({ mediaSettled: null });
    Object.defineProperty(globalThis, 'location', { value: location, configurable: true });
  }
});

test('with two clips starting, a reload waits for both', async () => {
  const first = warmMedia(window.document);
  await started();
  const a = clip();
  a.removeAttribute('aria-hidden');
  const second = warmMedia(window.document);
  await started();
  const b = clip();
  const waiting = mediaSettled();
  b.dispatchEvent(new window.Event('ended'));
  await second;
  assert.equal(await settledYet(waiting), false, 'the first is still starting');
  a.dispatchEvent(new window.Event('ended'));
  await first;
  assert.equal(await settledYet(waiting), true);
});
