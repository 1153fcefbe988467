// Right-click menus: placement at the edges, submenus, keys, the press that only closes,
// and the three tables' contents.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
globalThis.getSelection = () => window.getSelection();
const {
  openContextMenu, closeContextMenu, contextMenuOpen, placeMenu, placeSubmenu, tidyItems, menuClock, pageMenuFor,
} = await import('../../../ui/js/dialogs.js');
const { videoMenuItems, playingMenuItems, downloadMenuItems, watchAddress } = await import('../../../ui/js/player/menus.js');

const labels = (items) => tidyItems(items).map((i) => (i === '-' ? '-' : i.label));

test('menu placement: inside 8 px of every edge, below the pointer, else above, else as low as fits', () => {
  const vw = 1000;
  const vh = 600;
  const cases = [
    [{ x: 100, y: 100, w: 200, h: 300 }, { left: 100, top: 100, height: 300, scrolls: false }],
    [{ x: 950, y: 100, w: 200, h: 300 }, { left: 792, top: 100, height: 300, scrolls: false }],   // right edge
    [{ x: 2, y: 100, w: 200, h: 300 }, { left: 8, top: 100, height: 300, scrolls: false }],
    [{ x: 100, y: 500, w: 200, h: 300 }, { left: 100, top: 200, height: 300, scrolls: false }],   // above the pointer
    [{ x: 100, y: 250, w: 200, h: 400 }, { left: 100, top: 192, height: 400, scrolls: false }],   // neither: as low as fits
    [{ x: 100, y: 50, w: 200, h: 900 }, { left: 100, top: 8, height: 584, scrolls: true }],       // taller than the window
  ];
  for (const [args, want] of cases) assert.deepEqual(placeMenu({ ...args, vw, vh }), want, JSON.stringify(args));
});

test('submenu placement: right of its row 4 px away, else left; first row level; kept inside top and bottom', () => {
  const vw = 1000;
  const vh = 600;
  const row = (left, top) => ({ left, right: left + 200, top, bottom: top + 30 });
  assert.deepEqual(placeSubmenu({ row: row(100, 100), w: 180, h: 200, vw, vh }), { left: 304, top: 95 });
  assert.deepEqual(placeSubmenu({ row: row(700, 100), w: 180, h: 200, vw, vh }), { left: 516, top: 95 });
  assert.deepEqual(placeSubmenu({ row: row(50, 100), w: 900, h: 200, vw, vh }), { left: 8, top: 95 });
  assert.deepEqual(placeSubmenu({ row: row(100, 550), w: 180, h: 200, vw, vh }), { left: 304, top: 392 });
  assert.deepEqual(placeSubmenu({ row: row(100, 2), w: 180, h: 200, vw, vh }), { left: 304, top: 8 });
});

test('dividers: none first, last or doubled', () => {
  assert.deepEqual(labels(['-', { label: 'A' }, false, '-', null, '-', { label: 'B' }, '-']), ['A', '-', 'B']);
});

function key(k, target = window.document.activeElement) {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
}

const items = (ran) => [
  { label: 'One', run: () => ran.push('one') },
  { label: 'Scaling', sub: [{ label: 'SSIM', run: () => ran.push('ssim') }, { label: 'Lanczos', run: () => ran.push('lanczos') }] },
  '-',
  { label: 'Three', run: (rect) => ran.push(['three', typeof rect.top]) },
];

test('keys: Down and Up wrap, Right opens a submenu on its first row, Left goes back, Esc closes and goes no further', () => {
  const ran = [];
  const card = window.document.createElement('button');
  window.document.body.append(card);
  const fromKeys = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 0 });
  Object.defineProperty(fromKeys, 'target', { value: card });
  const box = openContextMenu(fromKeys, items(ran));
  assert.ok(window.document.documentElement.classList.contains('ctx-open'));
  const rows = [...box.querySelectorAll(':scope > .ctx-item')];
  assert.equal(window.document.activeElement, rows[0], 'from the keyboard the first row has the keyboard');
  key('ArrowUp');
  assert.equal(window.document.activeElement, rows[2], 'Up from the first wraps to the last');
  key('ArrowDown');
  assert.equal(window.document.activeElement, rows[0]);
  key('ArrowDown');
  key('ArrowRight');
  const sub = window.document.querySelector('.ctx-menu.ctx-sub');
  assert.ok(sub, 'Right opened the submenu');
  assert.equal(window.document.activeElement.textContent.includes('SSIM'), true);
  key('ArrowDown');
  key('ArrowDown');
  assert.equal(window.document.activeElement.textContent.includes('SSIM'), true, 'Down wraps inside the submenu');
  key('ArrowLeft');
  assert.equal(window.document.querySelector('.ctx-sub'), null);
  assert.equal(window.document.activeElement, rows[1]);
  let behind = 0;
  const count = () => { behind++; };
  window.document.addEventListener('keydown', count);
  const esc = key('Escape');
  window.document.removeEventListener('keydown', count);
  assert.equal(behind, 0, 'Esc goes no further than the menu');
  assert.ok(esc.defaultPrevented);
  assert.equal(contextMenuOpen(), false);
  assert.ok(!window.document.documentElement.classList.contains('ctx-open'));
  assert.deepEqual(ran, []);
});

test('a row runs with the menu rectangle after the menu closed; a submenu row opens its submenu', () => {
  const ran = [];
  const e = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: 50, clientY: 60 });
  const box = openContextMenu(e, items(ran));
  assert.ok(e.defaultPrevented);
  const rows = [...box.querySelectorAll(':scope > .ctx-item')];
  assert.equal(window.document.activeElement, rows[0], 'a right-click lights the first item as the keys do');
  rows[1].click();
  assert.ok(window.document.querySelector('.ctx-sub'));
  assert.equal(contextMenuOpen(), true);
  rows[2].click();
  assert.deepEqual(ran, [['three', 'number']]);
  assert.equal(contextMenuOpen(), false);
  assert.equal(window.document.querySelector('.ctx-menu'), null);
});

function press(target, button) {
  const init = { bubbles: true, cancelable: true, button };
  const seen = [];
  for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click']) {
    const Ev = type === 'pointerdown' && window.PointerEvent ? window.PointerEvent : window.MouseEvent;
    const ev = new Ev(type, init);
    const before = seen.length;
    const note = () => seen.push(type);
    target.addEventListener(type, note);
    target.dispatchEvent(ev);
    target.removeEventListener(type, note);
    void before;
  }
  return seen;
}

test('a press outside only closes: nothing under it sees it; after a right press the next menu event within 1 s is swallowed', () => {
  let now = 1000;
  menuClock.now = () => now;
  const under = window.document.createElement('div');
  window.document.body.append(under);
  openContextMenu(new window.MouseEvent('contextmenu', { button: 2, clientX: 5, clientY: 5 }), [{ label: 'A', run: () => {} }]);
  assert.deepEqual(press(under, 0), [], 'the left press, its mouse events and its click are stopped');
  assert.equal(contextMenuOpen(), false);
  assert.deepEqual(press(under, 0), ['pointerdown', 'mousedown', 'mouseup', 'click'], 'the next press goes through');

  openContextMenu(new window.MouseEvent('contextmenu', { button: 2, clientX: 5, clientY: 5 }), [{ label: 'A', run: () => {} }]);
  press(under, 2);
  let menus = 0;
  under.addEventListener('contextmenu', () => { menus++; });
  now += 300;
  under.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
  assert.equal(menus, 0, 'the right-click that closed the menu opens none');
  now += 100;
  under.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
  assert.equal(menus, 1, 'the next right-click does');
  // A right press whose menu event comes after the second is over is not swallowed.
  openContextMenu(new window.MouseEvent('contextmenu', { button: 2, clientX: 5, clientY: 5 }), [{ label: 'A', run: () => {} }]);
  press(under, 2);
  now += 1001;
  under.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
  assert.equal(menus, 2);
  menuClock.now = () => Date.now();
});

test('scrolling outside, resizing and losing the focus close the menu', () => {
  for (const fire of [
    () => window.document.body.dispatchEvent(new window.Event('scroll')),
    () => window.dispatchEvent(new window.Event('resize')),
    () => window.dispatchEvent(new window.Event('blur')),
  ]) {
    openContextMenu(new window.MouseEvent('contextmenu', { button: 2, clientX: 5, clientY: 5 }), [{ label: 'A', run: () => {} }]);
    fire();
    assert.equal(contextMenuOpen(), false);
  }
  closeContextMenu();
});

test('page menus: links get Copy link and Open in browser, text keeps the system menu, elsewhere none', () => {
  const d = window.document;
  const wrap = d.createElement('div');
  wrap.innerHTML = '<a id="w" href="https://x.example/a">x</a><a id="j" href="javascript:void 0">j</a><input id="i"><div contenteditable="true" id="c">e</div><p id="p">p</p>';
  d.body.append(wrap);
  assert.deepEqual(pageMenuFor(d.getElementById('w')), { kind: 'link', url: 'https://x.example/a' });
  assert.deepEqual(pageMenuFor(d.getElementById('w').firstChild), { kind: 'link', url: 'https://x.example/a' });
  assert.deepEqual(pageMenuFor(d.getElementById('j')), { kind: 'none' });
  assert.deepEqual(pageMenuFor(d.getElementById('i')), { kind: 'system' });
  assert.deepEqual(pageMenuFor(d.getElementById('c')), { kind: 'system' });
  assert.deepEqual(pageMenuFor(d.getElementById('p'), 'some words'), { kind: 'system' });
  assert.deepEqual(pageMenuFor(d.getElementById('p'), ''), { kind: 'none' });
});

// ---- the tables ----

const video = { videoId: 'abcdefghijk', title: 'T', link: '' };
const noop = () => {};
const card = (over = {}) => ({
  pip: false, popOutOn: true, playlistsOn: true, play: noop, playIn: noop, quickDownload: noop, download: noop, save: noop,
  fileOf: () => '/v/a.mp4', reveal: noop, goToChannel: noop, copyLink: noop, openExternal: noop, list: null, ...over,
});

test('a video card: full menu in the main window, no Miniplayer or Pop out in the pop-out, list items on a playlist', () => {
  assert.deepEqual(labels(videoMenuItems(video, card())), [
    'Play', 'Miniplayer', 'Pop out', '-', 'Quick download', 'Download…', 'Save to playlist…', 'Show in folder', '-',
    'Go to channel', 'Copy link', 'Open on YouTube']);
  assert.deepEqual(labels(videoMenuItems(video, card({ pip: true, fileOf: () => null, goToChannel: null, playlistsOn: false }))), [
    'Play', '-', 'Quick download', 'Download…', '-', 'Copy link', 'Open on YouTube']);
  assert.deepEqual(labels(videoMenuItems(video, card({ popOutOn: false, quickDownload: null, download: null }))).slice(0, 4),
    ['Play', 'Miniplayer', '-', 'Save to playlist…']);
  assert.deepEqual(labels(videoMenuItems(video, card({ canMini: false, popOutOn: false }))).slice(0, 2), ['Play', '-'],
    'without the miniplayer part there is no Miniplayer item');
  const list = { name: 'Mine', ownOrder: true, first: true, last: false, moveTop: noop, moveBottom: noop, useAsCover: noop, remove: noop };
  assert.deepEqual(labels(videoMenuItems(video, card({ list }))).slice(-5), ['Open on YouTube', '-', 'Move to bottom', 'Use as cover', 'Remove from Mine']);
  assert.deepEqual(labels(videoMenuItems(video, card({ list: { ...list, ownOrder: false } }))).slice(-2), ['Use as cover', 'Remove from Mine']);
  const copied = [];
  const items = tidyItems(videoMenuItems(video, card({ copyLink: (u) => copied.push(u) })));
  items.find((i) => i.label === 'Copy link').run();
  assert.deepEqual(copied, ['https://www.youtube.com/watch?v=abcdefghijk']);
});

const playing = (over = {}) => ({
  ...card(), where: 'main', hasStates: true, playing: true, togglePlay: noop, looping: false, toggleLoop: noop, hasTime: true, time: 75.8,
  screenshot: noop, toggleBoost: noop, boostOn: false, bookmark: null, setBookmark: noop, playBookmark: noop, deleteBookmark: noop,
  toggleMini: noop, pipToMini: noop, popOut: noop, backToApp: noop, togglePin: noop, pinned: true, scalingShown: false, scaling: 'ssim',
  setScaling: noop, fitAspect: noop, toggleLock: noop, locked: false, openAtMoment: noop, deleteDownload: null, ...over,
});

test('the playing video: main window, miniplayer and pop-out', () => {
  assert.deepEqual(labels(playingMenuItems(video, playing())), [
    'Pause', 'Loop', 'Save screenshot', 'Volume boost', 'Set bookmark', 'Miniplayer', 'Pop out', '-',
    'Quick download', 'Download…', 'Save to playlist…', 'Show in folder', '-', 'Go to channel', 'Copy link', 'Copy link at 1:15',
    'Open on YouTube']);
  const mini = tidyItems(playingMenuItems(video, playing({ where: 'mini', bookmark: 62, looping: true, playing: false, scalingShown: true, scaling: 'bicubic', deleteDownload: noop })));
  assert.deepEqual(mini.map((i) => (i === '-' ? '-' : i.label)), [
    'Play', 'Stop looping', 'Save screenshot', 'Volume boost', 'Set bookmark', 'Play from bookmark (1:02)', 'Delete bookmark (1:02)',
    'Back to full size', 'Pop out', '-', 'Scaling', 'Fit aspect ratio', 'Lock aspect ratio', '-', 'Quick download', 'Download…',
    'Save to playlist…', 'Show in folder', '-', 'Go to channel', 'Copy link', 'Copy link at 1:15', 'Open on YouTube', '-', 'Delete download…']);
  const scaling = mini.find((i) => i.label === 'Scaling');
  assert.deepEqual(scaling.sub.map((i) => [i.label, i.icon]), [['SSIM', 'check'], ['Lanczos', null], ['Standard', null]], 'an unknown mode ticks SSIM');
  assert.equal(mini.find((i) => i.label === 'Delete download…').danger, true);
  const pip = tidyItems(playingMenuItems(video, playing({ where: 'pip', time: 0, hasStates: false, deleteDownload: noop })));
  assert.deepEqual(pip.map((i) => (i === '-' ? '-' : i.label)), [
    'Loop', 'Save screenshot', 'Volume boost', 'Set bookmark', 'Miniplayer', 'Back to the app', 'Pin on top', '-', 'Fit aspect ratio',
    'Lock aspect ratio', '-', 'Quick download', 'Download…', 'Save to playlist…', 'Show in folder', '-', 'Copy link', 'Open on YouTube']);
  assert.equal(pip.find((i) => i.label === 'Pin on top').icon, 'check');
  assert.equal(watchAddress('abcdefghijk', 75.8), 'https://www.youtube.com/watch?v=abcdefghijk&t=75s');
});

test('a download: per-file Play items, the states\' actions, and delete for one finished file', () => {
  const base = { videoId: 'abcdefghijk', title: 'T', path: '/v/a.mp4' };
  const env = card({ playFile: noop, pause: noop, resume: noop, cancel: noop, cancelPaused: noop, dismiss: noop, deleteDownload: noop,
    fileDeleteItems: () => [{ label: 'Delete 1080p…', danger: true, run: noop }] });
  const done = labels(downloadMenuItems({ ...base, status: 'done' }, env));
  assert.deepEqual(done, ['Play', 'Miniplayer', 'Pop out', '-', 'Download…', 'Save to playlist…', 'Show in folder', '-', 'Go to channel',
    'Copy link', 'Open on YouTube', '-', 'Delete download…']);
  const files = [{ path: '/v/a.mp4', height: 1080 }, { path: '/v/b.mp4', label: '720p' }, { path: '/v/c.m4a', label: 'Audio only' }];
  assert.deepEqual(labels(downloadMenuItems({ ...base, status: 'done', files }, env)).slice(0, 2), ['Play 1080p', 'Play 720p']);
  assert.equal(labels(downloadMenuItems({ ...base, status: 'done', files }, env)).at(-1), 'Delete 1080p…');
  for (const [status, want] of [['downloading', ['Pause download', 'Cancel download']], ['paused', ['Resume download', 'Cancel download']],
    ['waiting', ['Cancel download']], ['failed', ['Dismiss']]]) {
    const got = labels(downloadMenuItems({ ...base, status }, env));
    assert.deepEqual(got.slice(got.indexOf('Open on YouTube') + 2), want, status);
    assert.ok(!got.includes('Show in folder') && !got.includes('Download…'), status);
  }
});
