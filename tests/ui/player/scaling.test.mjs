// The scaler's decisions and the passes' arithmetic (Lanczos taps, area weights, step).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
const S = await import('../../../ui/js/store.js');
const sc = await import('../../../ui/js/player/scaling.js');

const video = (over = {}) => ({ videoWidth: 3840, videoHeight: 2160, clientWidth: 640, clientHeight: 360, offsetLeft: 0, offsetTop: 0, crossorigin: true, failed: false, ...over });
const base = { file: true, mode: 'ssim', hdr: false, screenHdr: false, dpr: 1.5, have: true };

test('updateScaler decisions: 4K in a small player is scaled, not when shown near full size; every reason to stop', () => {
  const run = sc.scalerDecision({ ...base, video: video() });
  assert.deepEqual(run, { act: 'run', left: 0, top: 0, w: 640, h: 360, hdr: false });      // 3840 / 960 = 4
  assert.equal(sc.scalerDecision({ ...base, video: video({ clientWidth: 2560, clientHeight: 1440 }) }).act, 'stop');  // 3840 / 3840 = 1
  const letterbox = sc.scalerDecision({ ...base, dpr: 1, video: video({ clientWidth: 800, clientHeight: 600, offsetLeft: 10, offsetTop: 20 }) });
  assert.deepEqual(letterbox, { act: 'run', left: 10, top: 20 + 75, w: 800, h: 450, hdr: false });
  const stops = [
    ['no video', { video: null }],
    ['a stream', { file: false }],
    ['Standard', { mode: 'standard' }],
    ['HDR while the screen is not', { hdr: true }],
    ['no crossorigin', { video: video({ crossorigin: false }) }],
    ['size not known', { video: video({ videoWidth: 0 }) }],
    ['failed before', { video: video({ failed: true }) }],
    ['no scaler script', { have: false }],
    ['nothing shown', { video: video({ clientWidth: 0 }) }],
  ];
  for (const [why, over] of stops) assert.equal(sc.scalerDecision({ ...base, video: video(), ...over }).act, 'stop', why);
  assert.equal(sc.scalerDecision({ ...base, video: video(), hdr: true, screenHdr: true }).hdr, true);
});

test('the mode of the player\'s present form; anything else counts as SSIM', () => {
  S.state.settings = { playerScaling: 'lanczos', miniScaling: 'bicubic' };
  assert.equal(sc.scalingKey(), 'playerScaling');
  assert.equal(sc.scalingMode('playerScaling'), 'lanczos');
  window.document.getElementById('player').classList.add('mini');
  assert.equal(sc.scalingKey(), 'miniScaling');
  assert.equal(sc.scalingMode('miniScaling'), 'ssim');
  window.document.getElementById('player').classList.remove('mini');
  S.state.settings = {};
  assert.equal(sc.scalingMode('playerScaling'), 'ssim');
});

test('Lanczos 3: the kernel, the taps of a 2:1 reduction and of an equal size', () => {
  assert.equal(sc.lanczos(0), 1);
  assert.equal(sc.lanczos(3), 0);
  assert.equal(sc.lanczos(-3.5), 0);
  assert.ok(Math.abs(sc.lanczos(1)) < 1e-6 && Math.abs(sc.lanczos(2)) < 1e-6);
  assert.ok(Math.abs(sc.lanczos(0.5) - 0.6079) < 1e-3);
  const half = sc.lanczosTaps(0, 640, 320);
  assert.equal(half.f, 2);
  assert.equal(half.c, 0.5);
  assert.deepEqual(half.taps.map((t) => t.i), [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6]);
  assert.deepEqual(half.taps.slice(0, 6).map((t) => t.at), [0, 0, 0, 0, 0, 0], 'taps clamp to the picture');
  assert.deepEqual(half.taps.filter((t) => t.near).map((t) => t.i), [-1, 0, 1, 2]);
  const same = sc.lanczosTaps(10, 100, 100);
  assert.equal(same.f, 1);
  assert.deepEqual(same.taps.map((t) => t.i), [8, 9, 10, 11, 12, 13]);
  assert.ok(Math.abs(same.taps[2].w - 1) < 1e-9 && same.taps.filter((t) => t !== same.taps[2]).every((t) => Math.abs(t.w) < 1e-6));
  const up = sc.lanczosTaps(0, 50, 100);
  assert.equal(up.f, 1, 'an enlargement reads one source pixel per output pixel');
});

test('the area average: overlap weights, and a step that caps a big reduction at about 16 reads', () => {
  const third = sc.areaSpan(1, 10, 3);           // ratio 3.333: [3.333, 6.667)
  assert.equal(third.step, 1);
  assert.deepEqual(third.reads.map((r) => r.x), [3, 4, 5, 6]);
  const w = third.reads.map((r) => Math.round(r.w * 1000) / 1000);
  assert.deepEqual(w, [0.667, 1, 1, 0.667]);
  const big = sc.areaSpan(0, 3840, 60);          // 64 pixels per output pixel
  assert.equal(big.step, 4);
  assert.equal(big.reads.length, 16);
  assert.ok(big.reads.every((r) => r.w === 1));
  assert.equal(sc.areaSpan(0, 3840, 240).step, 1);   // 16 pixels: every one read
  assert.equal(sc.areaSpan(0, 3840, 120).step, 2);   // 32 pixels: every second
  assert.deepEqual(sc.passPlan(3840, 2160, 640, 360), { w2: 1280, h2: 720, area: true });
  assert.deepEqual(sc.passPlan(1000, 500, 640, 360), { w2: 1000, h2: 500, area: false });
  assert.deepEqual(sc.passPlan(1300, 500, 640, 360), { w2: 1280, h2: 500, area: true });
});

test('the reference keeps a flat picture flat and a checker\'s mean in both modes', () => {
  const w = 64;
  const h = 32;
  const flat = new Uint8Array(w * h * 4).fill(128);
  for (const mode of ['ssim', 'lanczos']) {
    const out = sc.scaleReference(flat, w, h, 16, 8, mode);
    assert.ok(out.every((v) => Math.abs(v - 128) <= 1), mode);
  }
  const checker = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) checker.fill((x + y) % 2 ? 255 : 0, (y * w + x) * 4, (y * w + x) * 4 + 4);
  // Averaged in linear light, black and white make 0.5 linear, which is 188 in sRGB.
  const lz = sc.scaleReference(checker, w, h, 16, 8, 'lanczos');
  assert.ok(lz.every((v) => Math.abs(v - 188) <= 2), String(lz.slice(0, 12)));
});
