// The miniplayer's and the pop-out's rules, the menu sent to the menu window and the press
// that only closes, as tables of cases (a fake clock where time matters).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aspectSize, readMiniPos, clampMiniPos, arrowSpot, miniResize, grownPop, cornerPop, pipPlace, readPipState,
  snapshotOptions, numberMenu, pickedItem, pressGate,
} from '../../../ui/js/player/windows.js';

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

test('aspectSize: the shape from a width, the largest bounds first, then the smallest', () => {
  const cases = [
    // [width, ar, maxW, maxH, minW, minH, w, h]
    [560, 16 / 9, 1000, 1000, 260, 146, 560, 315],
    [1600, 16 / 9, 1000, 1000, 260, 146, 1000, 562.5],     // too wide: the largest width
    [800, 9 / 16, 2000, 900, 150, 200, 506.25, 900],      // too tall: the largest height and its width
    [100, 16 / 9, 1000, 1000, 260, 146, 260, 146.25],      // too narrow: the smallest width
    [300, 4, 1000, 1000, 260, 146, 584, 146],              // too low after that: the smallest height
  ];
  for (const [w0, ar, maxW, maxH, minW, minH, w, h] of cases) {
    const s = aspectSize(w0, ar, maxW, maxH, minW, minH);
    near(s.w, w, `${w0} ${ar} w`);
    near(s.h, h, `${w0} ${ar} h`);
  }
});

test('mini-pos: distances that are not finite numbers count as 18; placing keeps 8 px inside, rounded', () => {
  const reads = [[null, 18, 18], [{ right: 40, bottom: 60 }, 40, 60], [{ right: NaN, bottom: '12' }, 18, 18],
    [{ right: Infinity, bottom: null }, 18, 18], ['x', 18, 18], [{ right: -5, bottom: 1e9 }, -5, 1e9]];
  for (const [v, r, b] of reads) assert.deepEqual(readMiniPos(v), { right: r, bottom: b }, JSON.stringify(v));
  const places = [
    // [right, bottom, winW, winH, w, h, want]
    [18, 18, 1280, 800, 560, 315, { right: 18, bottom: 18 }],
    [-30, 2, 1280, 800, 560, 315, { right: 8, bottom: 8 }],        // against the right and bottom edges
    [5000, 5000, 1280, 800, 560, 315, { right: 712, bottom: 477 }],  // against the left and top edges
    [20.6, 30.4, 1280, 800, 560, 315, { right: 21, bottom: 30 }],
    [NaN, 18, 1280, 800, 560, 315, { right: 18, bottom: 18 }],
  ];
  for (const [r, b, ww, wh, w, h, want] of places) assert.deepEqual(clampMiniPos(r, b, ww, wh, w, h), want, `${r},${b}`);
});

test('the back-to-top arrow: home unless the miniplayer is there; above it with room, else to its left', () => {
  // Default corner: 18/18, 560×315 in 1280×800: overlaps the arrow's home; room above.
  assert.deepEqual(arrowSpot({ right: 18, bottom: 18, w: 560, h: 315 }, 1280, 800), { right: 28, bottom: 18 + 315 + 12 });
  // Far from the corner: home.
  assert.equal(arrowSpot({ right: 600, bottom: 400, w: 300, h: 170 }, 1280, 800), null);
  // Nearly as tall as the window: to its left, level with its bottom.
  assert.deepEqual(arrowSpot({ right: 18, bottom: 18, w: 600, h: 740 }, 1280, 800), { right: 18 + 600 + 12, bottom: 18 });
  // ... and never below 8 px from the bottom.
  assert.deepEqual(arrowSpot({ right: 10, bottom: 3, w: 600, h: 790 }, 1280, 800), { right: 622, bottom: 8 });
});

test('miniplayer grips: signs, bounds, the lock keeps the start shape, the opposite edges stay', () => {
  const base = { startW: 560, startH: 315, startRight: 18, startBottom: 18, short: false, lock: false, winW: 1280, winH: 800 };
  const cases = [
    // the right side grows 100: the right distance shrinks by the growth
    [{ sx: 1, sy: 0, dx: 100, dy: 40 }, { w: 660, h: 315, right: -82, bottom: 18 }],
    // the left side: the right edge stays
    [{ sx: -1, sy: 0, dx: -100, dy: 0 }, { w: 660, h: 315, right: 18, bottom: 18 }],
    // bottom-left corner, free shape
    [{ sx: -1, sy: 1, dx: -40, dy: 50 }, { w: 600, h: 365, right: 18, bottom: -32 }],
    // the least sizes of an ordinary video
    [{ sx: 1, sy: 1, dx: -900, dy: -900 }, { w: 260, h: 146, right: 318, bottom: 187 }],
    // the largest: the window less 16
    [{ sx: -1, sy: -1, dx: -5000, dy: -5000 }, { w: 1264, h: 784, right: 18, bottom: 18 }],
    // locked, left side: the width sets the size, the shape stays
    [{ sx: -1, sy: 0, dx: -160, dy: 0, lock: true }, { w: 720, h: 405, right: 18, bottom: 18 }],
    // locked, top side: the height times the shape
    [{ sx: 0, sy: -1, dx: 0, dy: -45, lock: true }, { w: 640, h: 360, right: 18, bottom: 18 }],
    // locked corner: the larger of the two
    [{ sx: 1, sy: 1, dx: 10, dy: 100, lock: true }, { w: 738, h: 415, right: -160, bottom: -82 }],
    // a Short has its own least sizes
    [{ sx: 1, sy: 1, dx: -900, dy: -900, short: true, startW: 300, startH: 533 }, { w: 150, h: 200, right: 168, bottom: 351 }],
  ];
  for (const [move, want] of cases) assert.deepEqual(miniResize({ ...base, ...move }), want, JSON.stringify(move));
});

test('grownPop and cornerPop: 1.5 times within 70% of the screen, the held point kept', () => {
  const g = grownPop({ x: 100, y: 200, w: 400, h: 225 }, { fx: 0.5, fy: 0.1 }, { width: 1600, height: 1000 });
  assert.deepEqual(g, { x: 0, y: 188.75, w: 600, h: 337.5 });
  // Held at the top left, capped by the screen's room, never below 1.
  const c = grownPop({ x: 0, y: 0, w: 1000, h: 562.5 }, {}, { width: 1600, height: 1000 });
  near(c.w, 1120, 'capped width');
  assert.deepEqual(grownPop({ x: 5, y: 5, w: 1500, h: 900 }, { fx: 1, fy: 1 }, { width: 1600, height: 1000 }), { x: 5, y: 5, w: 1500, h: 900 });
  // The menu's Pop out: 560 at 16:9, grown, 24 px in from the lower right of the room.
  const p = cornerPop({ miniSize: null, miniW: 560, short: false }, { left: 0, top: 0, width: 1600, height: 1000 });
  assert.deepEqual(p, { x: 1600 - 24 - 840, y: 1000 - 24 - 472.5, w: 840, h: 472.5 });
  const s = cornerPop({ miniSize: null, miniW: 560, short: true }, { left: 0, top: 0, width: 1600, height: 1000 });
  near(s.w, 700 * 9 / 16, 'short width');   // 70% of the height limits the growth
  near(s.h, 700, 'short height');
  const m = cornerPop({ miniSize: { w: 300, h: 200 }, miniW: 560 }, { left: 10, top: 20, width: 1600, height: 1000 });
  assert.deepEqual(m, { x: 10 + 1600 - 24 - 450, y: 20 + 1000 - 24 - 300, w: 450, h: 300 });
  assert.deepEqual(pipPlace({ x: 10.5, y: -0.4, w: 840.2, h: 472.5 }), { x: 11, y: -0, width: 840, height: 473 });
});

test('pip-state: no video is nothing; a start that is not finite is 0, a rate that is not positive finite is 1', () => {
  const video = { videoId: 'abcdefghijk', title: 'T' };
  assert.equal(readPipState(null), null);
  assert.equal(readPipState({ start: 5 }), null);
  assert.equal(readPipState({ video: {} }), null);
  const cases = [[{ start: 12.5, rate: 1.5 }, 12.5, 1.5], [{ start: NaN, rate: 0 }, 0, 1], [{ start: '30', rate: -2 }, 0, 1],
    [{ start: Infinity, rate: Infinity }, 0, 1], [{ start: -4, rate: NaN }, 0, 1], [{}, 0, 1]];
  for (const [v, start, rate] of cases) {
    const s = readPipState({ video, ...v });
    assert.equal(s.start, start, JSON.stringify(v));
    assert.equal(s.rate, rate, JSON.stringify(v));
  }
  const s = readPipState({ video, sourceId: 'yt:UC1', paused: true, quality: '720', loop: true, queue: { listId: 'L' }, mini: true });
  assert.deepEqual(snapshotOptions(s), { start: 0, paused: true, rate: 1, loop: true, queue: { listId: 'L' }, quality: '720' });
  assert.equal(s.mini, true);
  assert.equal(s.expand, false);
});

test('the menu for the menu window: rows numbered in order across submenus, icons by name, text as given', () => {
  const runs = [];
  const item = (label, extra = {}) => ({ label, run: () => runs.push(label), ...extra });
  const items = [
    item('Play', { icon: 'play' }), '-', '-',
    { label: 'Scaling', icon: 'tune', note: 'SSIM', sub: [item('SSIM', { checked: true }), null, '-', item('Lanczos'), '-'] },
    item('<b>Delete</b> & go', { danger: true, icon: 'trash' }), '-',
  ];
  const { entries, runnable } = numberMenu(items);
  assert.deepEqual(entries, [
    { id: 0, label: 'Play', danger: false, icon: 'play' },
    { sep: true },
    { label: 'Scaling', icon: 'tune', note: 'SSIM', sub: [{ id: 1, label: 'SSIM', danger: false, icon: 'check' }, { sep: true }, { id: 2, label: 'Lanczos', danger: false, icon: '' }] },
    { id: 3, label: '<b>Delete</b> & go', danger: true, icon: 'trash' },
  ]);
  assert.equal(runnable.length, 4);
  // A pick of row 3 runs the fourth runnable item; other texts run nothing.
  pickedItem('3', runnable).run();
  assert.deepEqual(runs, ['<b>Delete</b> & go']);
  for (const bad of ['4', '-1', '1.0', ' 1', '1e0', '', 'x', '0x1', null, 3, '99999999999']) {
    assert.equal(pickedItem(bad, runnable), null, String(bad));
  }
  assert.equal(pickedItem('0', runnable), runnable[0]);
  assert.deepEqual(numberMenu(['-', null, false]).entries, []);
});

test('the press that only closes: while a menu is open, or within 300 ms of a close without a pick', () => {
  let t = 1000;
  const gate = pressGate(() => t);
  assert.equal(gate.press(false), false, 'nothing open: the press goes on');
  assert.equal(gate.press(true), true, 'a menu open: the press only closes it');
  assert.equal(gate.press(false), false, 'the next press works');
  // A close by focus loss arms the next press, for 300 ms...
  t = 3000;
  gate.arm();
  t = 3299;
  assert.equal(gate.press(false), true);
  assert.equal(gate.press(false), false, 'disarmed by the press');
  // ...but not when a press closed a menu less than 400 ms before.
  t = 3500;
  gate.arm();
  assert.equal(gate.armed(), false);
  t = 4000;
  gate.arm();
  t = 4301;
  assert.equal(gate.press(false), false, 'armed too long ago');
});
