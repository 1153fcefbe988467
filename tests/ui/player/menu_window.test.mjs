// The menu window's page: the menu built from a payload (labels and notes as text, icons
// by name), its size at the mouse, submenus on the far side, keys, picks and closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge } from '../foundation_env.mjs';

const { window } = makeWindow({ html: '<!DOCTYPE html><html><body class="menu-page"><div id="menu-root"></div></body></html>', loadTable: false });
useWindow(window);
let sized = null;
let onLeftAnswer = false;
const bridge = fakeBridge({
  menu_ready: () => null,
  menu_size: (a) => { sized = a; return onLeftAnswer; },
  menu_show: () => null,
  menu_pick: () => null,
  menu_close: () => null,
});
globalThis.__QM__ = bridge;
const menu = await import('../../../ui/menu.js');

const PAYLOAD = {
  light: true, original: true, accent: '#123456', round: 0,
  items: [
    { id: 0, label: '<img src=x onerror=alert(1)> Play & go', icon: 'play', danger: false },
    { sep: true },
    { label: 'Scaling', icon: 'nosuchicon', note: '<i>SSIM</i>', sub: [{ id: 1, label: 'SSIM', icon: 'check' }, { id: 2, label: 'Lanczos', icon: '' }] },
    { id: 3, label: 'Delete', icon: 'trash', danger: true },
  ],
};

test('sizes and submenu places: the widest and tallest submenu, one pixel over, kept inside', () => {
  assert.deepEqual(menu.windowSize({ menuW: 200.2, menuH: 150, subWs: [120, 180.5], subHs: [90, 300], room: 20 }),
    { width: Math.ceil(200.2 + 180.5 - 1) + 40, height: 300 + 40 });
  assert.deepEqual(menu.windowSize({ menuW: 200, menuH: 150.1, subWs: [], subHs: [], room: 0 }), { width: 200, height: 151 });
  const base = { rowTop: 100, subW: 150, subH: 200, menuLeft: 20, menuRight: 220, winH: 400, room: 20 };
  assert.deepEqual(menu.subPlace({ ...base, onLeft: false }), { left: 219, top: 95 });
  assert.deepEqual(menu.subPlace({ ...base, onLeft: true, menuLeft: 170 }), { left: 21, top: 95 });
  assert.deepEqual(menu.subPlace({ ...base, rowTop: 300, onLeft: false }), { left: 219, top: 180 });
  assert.deepEqual(menu.subPlace({ ...base, rowTop: 0, onLeft: false }), { left: 219, top: 20 });
});

test('a payload becomes rows of text: nothing of it is read as markup; icons by name', () => {
  const box = menu.build(PAYLOAD);
  const rows = [...box.querySelectorAll(':scope > .ctx-item')];
  assert.equal(rows.length, 3);
  assert.equal(box.querySelectorAll('img').length, 0);
  assert.equal(rows[0].querySelector('.ctx-label').textContent, '<img src=x onerror=alert(1)> Play & go');
  assert.equal(rows[1].querySelector('.ctx-note').textContent, '<i>SSIM</i>');
  assert.equal(document.querySelectorAll('i').length, 0);
  assert.ok(rows[0].querySelector('.ctx-icon svg'), 'a known icon is drawn');
  assert.ok(rows[2].classList.contains('danger'));
  assert.equal(box.querySelectorAll('.ctx-sep').length, 1);
  assert.ok(document.body.classList.contains('light'));
  assert.ok(document.body.classList.contains('opaque'), 'no compositor: an opaque menu');
  assert.ok(document.documentElement.classList.contains('menus-original'));
  assert.equal(document.documentElement.style.getPropertyValue('--accent'), '#123456');
  assert.equal(document.documentElement.style.getPropertyValue('--round'), '0');
  const subs = document.querySelectorAll('.mw-sub');
  assert.equal(subs.length, 1);
  assert.ok(subs[0].hidden);
});

test('shown: sized with the room round it, then a pick answers the row number once', async () => {
  globalThis.__QM_SEE_THROUGH__ = true;
  onLeftAnswer = true;
  bridge.calls.length = 0;
  await menu.show(PAYLOAD);
  assert.equal(sized.pad, 20);
  assert.equal(sized.height, 40, 'no layout here: the room alone');
  assert.equal(menu.menuState().onLeft, true);
  assert.deepEqual(bridge.calls.map((c) => c.cmd), ['menu_size', 'menu_show']);
  // Keys: Down moves and wraps, the arrow away from the mouse side (Left here) opens the submenu.
  const rows = [...document.querySelectorAll('#menu-root > .ctx-menu:not(.mw-sub) > .ctx-item')];
  const key = (k) => menu.onKey(new window.KeyboardEvent('keydown', { key: k }));
  key('ArrowDown');
  assert.equal(document.activeElement, rows[0]);
  key('ArrowUp');
  assert.equal(document.activeElement, rows[2], 'wraps round');
  key('ArrowUp');
  key('ArrowLeft');
  const sub = document.querySelector('.mw-sub');
  assert.equal(sub.hidden, false);
  assert.equal(document.activeElement.querySelector('.ctx-label').textContent, 'SSIM');
  key('ArrowRight');
  assert.equal(sub.hidden, true, 'the other arrow closes it');
  assert.equal(document.activeElement, rows[1]);
  // The submenu's second row is number 2.
  rows[1].click();
  sub.querySelectorAll('.ctx-item')[1].click();
  sub.querySelectorAll('.ctx-item')[1].click();
  const picks = bridge.calls.filter((c) => c.cmd === 'menu_pick');
  assert.deepEqual(picks.map((c) => c.args), [{ index: 2 }]);
});

test('Escape, a press outside, and a late loss of focus close it; an early one does not', async () => {
  menu.init();
  let t = 10000;
  menu.menuState().now = () => t;
  const closes = () => bridge.calls.filter((c) => c.cmd === 'menu_close').length;
  await menu.show(PAYLOAD);
  menu.onKey(new window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(closes(), 1);
  await menu.show(PAYLOAD);
  document.body.dispatchEvent(new window.Event('pointerdown', { bubbles: true }));
  assert.equal(closes(), 2);
  await menu.show(PAYLOAD);
  t += 150;
  window.dispatchEvent(new window.Event('blur'));
  assert.equal(closes(), 2, 'a focus change right after showing is the show itself');
  t += 100;
  window.dispatchEvent(new window.Event('blur'));
  assert.equal(closes(), 3);
  // A press inside the menu keeps it.
  await menu.show(PAYLOAD);
  document.querySelector('.ctx-item').dispatchEvent(new window.Event('pointerdown', { bubbles: true }));
  assert.equal(closes(), 3);
  assert.ok(bridge.calls.some((c) => c.cmd === 'menu_ready'));
});
