// The scaler's glue in a page: attaching over the playing file, the mode switch that
// keeps the handle, Standard that removes the canvas, a failed attach never retried for
// the element, and the rest while the player is resized (the picture back 200 ms after).
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
const S = await import('../../../ui/js/store.js');
const { P } = await import('../../../ui/js/player/core.js');
const sc = await import('../../../ui/js/player/scaling.js');

const made = [];
let answerNull = false;
globalThis.VideoScaler = {
  attach(video, canvas, onFail) {
    if (answerNull) return null;
    const h = { video, canvas, sets: [], detached: false, onFail, set(m, w, hh) { h.sets.push([m, w, hh]); }, detach() { h.detached = true; } };
    made.push(h);
    return h;
  },
  attachHdr: () => null,
};

function playFile(w = 3840, h = 2160) {
  const frame = window.document.createElement('div');
  frame.className = 'player-frame';
  window.document.getElementById('player').replaceChildren(frame);
  const v = window.document.createElement('video');
  v.id = 'yt-player';
  v.setAttribute('crossorigin', 'anonymous');
  for (const [k, val] of Object.entries({ videoWidth: w, videoHeight: h, clientWidth: 640, clientHeight: 360, offsetLeft: 0, offsetTop: 0 })) {
    Object.defineProperty(v, k, { value: val, configurable: true });
  }
  frame.append(v);
  P.playingLocal = { path: '/v/a.mp4', label: '2160p' };
  P.yt = { isLocal: true, element: v };
  return v;
}

test('attach, switch mode on the same handle, Standard removes it', () => {
  S.state.settings = { playerScaling: 'ssim' };
  const v = playFile();
  sc.updateScaler();
  const h = sc.currentScaler();
  assert.ok(h);
  assert.equal(v.nextElementSibling, h.canvas);
  assert.equal(h.canvas.className, 'scaled-video');
  assert.equal(h.canvas.getAttribute('aria-hidden'), 'true');
  assert.deepEqual(h.sets.at(-1), ['ssim', 640, 360]);
  S.state.settings.playerScaling = 'lanczos';
  sc.updateScaler();
  assert.equal(sc.currentScaler(), h, 'the same handle');
  assert.deepEqual(h.sets.at(-1), ['lanczos', 640, 360]);
  S.state.settings.playerScaling = 'standard';
  sc.updateScaler();
  assert.equal(sc.currentScaler(), null);
  assert.equal(h.detached, true);
  assert.equal(window.document.querySelectorAll('canvas.scaled-video').length, 0);
});

test('an attach that answers null is not tried again for that element; a failure later neither', () => {
  S.state.settings = {};
  const v = playFile();
  answerNull = true;
  sc.updateScaler();
  assert.equal(sc.currentScaler(), null);
  answerNull = false;
  const before = made.length;
  sc.updateScaler();
  assert.equal(made.length, before, 'never tried again for that element');
  playFile();
  sc.updateScaler();
  const h = sc.currentScaler();
  assert.ok(h, 'another element is tried');
  h.onFail();
  assert.equal(window.document.querySelectorAll('canvas.scaled-video').length, 0);
  sc.updateScaler();
  assert.equal(sc.currentScaler(), null);
  void v;
});

test('while resizing the canvas hides and the scaler holds; the picture is back 200 ms after the last change', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    S.state.settings = {};
    playFile();
    sc.updateScaler();
    const h = sc.currentScaler();
    sc.scalerRestWhileResizing();
    assert.equal(h.canvas.style.visibility, 'hidden');
    const sets = h.sets.length;
    sc.updateScaler();
    assert.equal(h.sets.length, sets, 'held while resizing');
    mock.timers.tick(150);
    sc.scalerRestWhileResizing();
    mock.timers.tick(199);
    assert.equal(h.canvas.style.visibility, 'hidden');
    mock.timers.tick(1);
    assert.equal(h.canvas.style.visibility, '');
  } finally {
    mock.timers.reset();
  }
});
