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

const { warmMedia, WARM_FRAME_MS } = await import('../../../ui/js/player/warm.js');

function clip() {
  return window.document.querySelector('video[aria-hidden]');
}

async function started() {
  for (let i = 0; i < 100 && !clip(); i++) await new Promise((r) => setImmediate(r));
  assert.ok(clip(), 'the clip is in the page');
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

test('a wait that gives up on a slow machine leaves the clip to end by itself', async () => {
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
    v.dispatchEvent(new window.Event('ended'));
    assert.deepEqual(calls, ['play', 'load']);
    assert.equal(v.isConnected, false);
    assert.deepEqual(revoked, ['blob:warm']);
  } finally {
    mock.timers.reset();
  }
});
