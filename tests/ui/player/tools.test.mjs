// The boost with a fake audio context, bookmarks' tidy rule and marks, and the screenshot
// that gives up after 8 s.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
const toasts = [];
const S = await import('../../../ui/js/store.js');
S.state.settings = {};
const { P } = await import('../../../ui/js/player/core.js');
const T = await import('../../../ui/js/player/tools.js');
const toastBox = window.document.getElementById('toast');
new window.MutationObserver(() => toasts.push(toastBox.textContent)).observe(toastBox, { childList: true, characterData: true, subtree: true });

class FakeContext {
  static made = [];
  static startRunning = true;
  static resumes = true;
  constructor() {
    this.state = FakeContext.startRunning ? 'running' : 'suspended';
    this.closed = false;
    this.links = [];
    this.destination = { name: 'out' };
    FakeContext.made.push(this);
  }
  async resume() { if (FakeContext.resumes) this.state = 'running'; }
  async close() { this.closed = true; this.state = 'closed'; }
  node(name, params) {
    const n = { name, connect: (to) => this.links.push([name, to.name]) };
    for (const p of params) n[p] = { value: null };
    (this.nodes ||= {})[name] = n;
    return n;
  }
  createMediaElementSource() { return this.node('source', []); }
  createGain() { return this.node('gain', ['gain']); }
  createDynamicsCompressor() { return this.node('limiter', ['threshold', 'ratio', 'knee', 'attack', 'release']); }
}
T.audio.Context = () => FakeContext;

function element(cors = true) {
  const v = window.document.createElement('video');
  if (cors) v.setAttribute('crossorigin', 'anonymous');
  return v;
}

test('the boost routes a file through a gain and a limiter; off needs nothing; no sound permission fails', async () => {
  const v = element();
  assert.equal(await T.boostElement(v, false), true, 'off without a state needs no context');
  assert.equal(FakeContext.made.length, 0);
  assert.equal(await T.boostElement(v, true), true);
  const ctx = FakeContext.made[0];
  assert.deepEqual(ctx.links, [['source', 'gain'], ['gain', 'limiter'], ['limiter', 'out']]);
  assert.equal(await T.boostElement(v, false), true);
  assert.equal(FakeContext.made.length, 1, 'the same element keeps its context');
  const other = element();
  assert.equal(await T.boostElement(other, true), true);
  assert.equal(ctx.closed, true, 'another element closes the old context');
  assert.equal(await T.boostElement(element(false), true), false, 'no crossorigin: no boost');
  assert.equal(await T.boostElement(element(false), false), true, 'switching off always succeeds');
  FakeContext.startRunning = false;
  FakeContext.resumes = false;
  assert.equal(await T.boostElement(element(), true), false, 'a context that will not run fails and is closed');
  assert.equal(FakeContext.made.at(-1).closed, true);
  FakeContext.startRunning = true;
  FakeContext.resumes = true;
});

test('the boost\'s values: gain 2 with a -2 dB limiter on, all neutral off', async () => {
  const v = element();
  await T.boostElement(v, true);
  const ctx = FakeContext.made.at(-1);
  const read = () => ({ gain: ctx.nodes.gain.gain.value, ...Object.fromEntries(['threshold', 'ratio', 'knee', 'attack', 'release'].map((k) => [k, ctx.nodes.limiter[k].value])) });
  assert.deepEqual(read(), { gain: 2, threshold: -2, ratio: 20, knee: 0, attack: 0.003, release: 0.25 });
  await T.boostElement(v, false);
  assert.deepEqual(read(), { gain: 1, threshold: 0, ratio: 1, knee: 0, attack: 0.003, release: 0.25 });
});

test('a file without sound permission says it could not once per video, and plays on', async () => {
  toasts.length = 0;
  S.state.settings.volumeBoost = true;
  P.playing = { videoId: 'vid00000001' };
  P.yt = { isLocal: true, element: element(false) };
  await T.applyBoost();
  await T.applyBoost();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(toasts.filter((t) => t === "Couldn't make this video louder."), ["Couldn't make this video louder."]);
  P.yt = null;
  S.state.settings.volumeBoost = false;
});

test('bookmarks: stored lists tidied to one valid time; marks at their share, none without a duration', () => {
  const got = S.tidyBookmarks({ a: [12, 40, 7], b: [], c: [-1], d: [NaN], e: ['3'], f: [5, Infinity], g: [0] });
  assert.deepEqual(got, { a: [7], g: [0] });
  assert.deepEqual(T.markShares([30, 120, 300], 120), [0.25, 1, 1]);
  assert.deepEqual(T.markShares([30], 0), []);
});

test('a frame that never answers a screenshot gives up after 8 s and says so', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    toasts.length = 0;
    const frame = window.document.createElement('iframe');
    frame.id = 'yt-player';
    window.document.getElementById('player').append(frame);
    const posted = [];
    Object.defineProperty(frame, 'contentWindow', { value: { postMessage: (m) => posted.push(m) } });
    P.playing = { videoId: 'vid00000002', title: 'T' };
    P.playingLocal = null;
    P.yt = { getCurrentTime: () => 12 };
    const done = T.takeScreenshot();
    await Promise.resolve();
    assert.ok(posted.some((m) => 'qmShot' in m), 'the frame was asked');
    mock.timers.tick(7999);
    await Promise.resolve();
    assert.equal(toasts.length, 0);
    mock.timers.tick(1);
    await done;
    assert.deepEqual(toasts, ["Couldn't take a screenshot of this video."]);
    frame.remove();
  } finally {
    mock.timers.reset();
  }
});
