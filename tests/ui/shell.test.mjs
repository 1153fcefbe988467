import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge, settle } from './foundation_env.mjs';

let window;
let doc;
const fresh = () => {
  ({ window } = makeWindow({ languages: ['en'] }));
  useWindow(window);
  doc = window.document;
  // jsdom has no popover support: stand in for it with a mark.
  window.HTMLElement.prototype.showPopover = function () { this.dataset.popped = '1'; };
  window.HTMLElement.prototype.hidePopover = function () { delete this.dataset.popped; };
  delete globalThis.__QM_PIP__;
};
fresh();
const shell = await import('../../ui/js/shell.js');
const { makeRefreshView } = await import('../../ui/js/boot.js');
const { state, startStore } = await import('../../ui/js/store.js');

// Each test starts on a fresh page with mocked timers (hooks would also run per subtest).
function setup() {
  fresh();
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
}

const over = (node, pointerType = 'mouse') => node.dispatchEvent(Object.assign(new window.MouseEvent('pointerover', { bubbles: true }), { pointerType }));
const out = (node, to) => node.dispatchEvent(new window.MouseEvent('pointerout', { bubbles: true, relatedTarget: to }));
const press = (node, init) => {
  const ev = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, ...init });
  node.dispatchEvent(ev);
  return ev;
};

test('tooltips: delays, moving between targets, hiding', () => {
  setup();
  shell.initTooltips(doc);
  const tip = doc.getElementById('tip');
  const a = doc.getElementById('refresh-btn');
  const b = doc.getElementById('tb-min');
  const content = doc.getElementById('content');

  over(a);
  assert.equal(a.hasAttribute('title'), false, 'the title moves into data-tip');
  assert.equal(a.dataset.tip, 'Refresh');
  mock.timers.tick(499);
  assert.equal(tip.dataset.popped, undefined);
  mock.timers.tick(1);
  assert.equal(tip.dataset.popped, '1');
  assert.equal(tip.textContent, 'Refresh');

  over(b);
  assert.equal(tip.textContent, 'Minimize', 'straight to another target: at once');
  assert.equal(b.getAttribute('aria-label'), 'Minimize');

  out(b, content);
  assert.equal(tip.dataset.popped, undefined);
  mock.timers.tick(300);
  over(a);
  assert.equal(tip.dataset.popped, '1', 'within 400 ms of hiding: at once');

  out(a, content);
  mock.timers.tick(401);
  over(b);
  assert.equal(tip.dataset.popped, undefined);
  mock.timers.tick(500);
  assert.equal(tip.dataset.popped, '1', 'after a pause: 500 ms again');

  doc.dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true }));
  assert.equal(tip.dataset.popped, undefined, 'a key hides it');
});

test('tooltips: own delay, touch, empty tips and icon-only names', () => {
  setup();
  shell.initTooltips(doc);
  const tip = doc.getElementById('tip');
  const box = doc.getElementById('content');
  box.innerHTML = '<button id="slow" data-tip="Slow" data-tip-delay="900">x</button><button id="touch" title="Touch">y</button><span id="empty" title=""></span><button id="icon" title="Icon"><svg></svg></button>';
  over(doc.getElementById('slow'));
  mock.timers.tick(899);
  assert.equal(tip.dataset.popped, undefined);
  mock.timers.tick(1);
  assert.equal(tip.textContent, 'Slow');
  out(doc.getElementById('slow'), box);
  mock.timers.tick(1000);

  over(doc.getElementById('touch'), 'touch');
  mock.timers.tick(1000);
  assert.equal(tip.dataset.popped, undefined, 'a touch pointer shows none');
  over(doc.getElementById('empty'));
  mock.timers.tick(1000);
  assert.equal(tip.dataset.popped, undefined, 'an empty tip shows none');
  over(doc.getElementById('icon'));
  assert.equal(doc.getElementById('icon').getAttribute('aria-label'), 'Icon');
  assert.equal(doc.getElementById('touch').hasAttribute('aria-label'), false, 'a button with words keeps its own name');
});

test('tooltips: none while a row is dragged, over whatever it passes', () => {
  setup();
  shell.initTooltips(doc);
  const tip = doc.getElementById('tip');
  const a = doc.getElementById('refresh-btn');
  const b = doc.getElementById('tb-min');
  const cases = [
    ['a button held', () => doc.dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true })),
      () => window.dispatchEvent(new window.MouseEvent('pointerup', { bubbles: true }))],
    ['a channel dragged', () => doc.body.classList.add('dragging-channel'), () => doc.body.classList.remove('dragging-channel')],
    ['a playlist row dragged', () => doc.body.classList.add('dragging-row'), () => doc.body.classList.remove('dragging-row')],
  ];
  for (const [what, start, end] of cases) {
    start();
    over(a);
    mock.timers.tick(2000);
    assert.equal(tip.dataset.popped, undefined, what);
    over(b);
    mock.timers.tick(2000);
    assert.equal(tip.dataset.popped, undefined, what);
    end();
    out(b, doc.getElementById('content'));
    over(a);
    mock.timers.tick(500);
    assert.equal(tip.dataset.popped, '1', `${what}: after it, tooltips again`);
    out(a, doc.getElementById('content'));
    mock.timers.tick(1000);
  }
  // A tooltip already on its way when the drag starts does not show either.
  over(b);
  doc.body.classList.add('dragging-channel');
  mock.timers.tick(1000);
  assert.equal(tip.dataset.popped, undefined);
  doc.body.classList.remove('dragging-channel');
});

test('tooltips: placed under the target, above it near the bottom, kept inside the window', async (t) => {
  setup();
  const cases = [
    ['below', { left: 100, top: 100, width: 40, height: 20 }, { left: '70px', top: '128px' }],
    ['above near the bottom', { left: 100, top: 740, width: 40, height: 20 }, { left: '70px', top: '702px' }],
    ['kept from the left edge', { left: 0, top: 100, width: 10, height: 20 }, { left: '6px', top: '128px' }],
    ['kept from the right edge', { left: 1020, top: 100, width: 4, height: 20 }, { left: '918px', top: '128px' }],
  ];
  for (const [name, rect, want] of cases) {
    await t.test(name, () => {
      fresh();
      shell.initTooltips(doc);
      const tip = doc.getElementById('tip');
      Object.defineProperty(tip, 'offsetWidth', { value: 100, configurable: true });
      Object.defineProperty(tip, 'offsetHeight', { value: 30, configurable: true });
      const target = doc.getElementById('refresh-btn');
      target.getBoundingClientRect = () => ({ ...rect, right: rect.left + rect.width, bottom: rect.top + rect.height });
      over(target);
      mock.timers.tick(500);
      assert.deepEqual({ left: tip.style.left, top: tip.style.top }, want);
    });
  }
});

test('double clicks on drag areas never reach the framework; buttons still get them', async (t) => {
  setup();
  const bridge = fakeBridge({});
  globalThis.__QM__ = bridge;
  shell.initDragging(doc);
  const seen = [];
  doc.addEventListener('mousedown', (e) => seen.push(e.detail));
  const cases = [
    ['first press on the top strip drags', '.win-bar', 1, true, ['startDragging'], [1]],
    ['second press on the top strip is swallowed', '.win-bar', 2, true, [], []],
    ['third press too', '.brand', 3, true, [], []],
    ['a plain region drags only at its surface', '.fill-drag', 1, true, ['startDragging'], [1]],
    ['a button inside the toolbar is left alone', '#refresh-btn', 2, false, [], [2]],
    ['a button inside the toolbar never drags', '#refresh-btn', 1, false, [], [1]],
    ['the content area is no drag region', '#content', 2, false, [], [2]],
  ];
  for (const [name, sel, detail, prevented, ops, reached] of cases) {
    await t.test(name, () => {
      bridge.window.ops.length = 0;
      seen.length = 0;
      const ev = press(doc.querySelector(sel), { detail });
      assert.equal(ev.defaultPrevented, prevented);
      assert.deepEqual(bridge.window.ops, ops);
      assert.deepEqual(seen, reached);
    });
  }
  await t.test('a region marked off does not drag', () => {
    bridge.window.ops.length = 0;
    const off = doc.createElement('div');
    off.setAttribute('data-qm-drag-region', 'false');
    doc.body.append(off);
    press(off, { detail: 1 });
    assert.deepEqual(bridge.window.ops, []);
  });
});

test('dragging the window from behind a modal pop-up', async (t) => {
  setup();
  const cases = [
    ['40 px from the top, outside the box', 40, false, true],
    ['60 px from the top', 60, false, false],
    ['maximized', 40, true, false],
  ];
  for (const [name, y, maximized, drags] of cases) {
    await t.test(name, () => {
      fresh();
      const bridge = fakeBridge({});
      globalThis.__QM__ = bridge;
      shell.initDragging(doc);
      doc.body.classList.toggle('window-max', maximized);
      const dialog = doc.getElementById('dl-modal');
      dialog.setAttribute('open', '');
      dialog.getBoundingClientRect = () => ({ left: 300, top: 200, right: 700, bottom: 500, width: 400, height: 300 });
      const closes = [];
      dialog.addEventListener('click', () => closes.push('outside click'));
      press(dialog, { detail: 1, clientX: 100, clientY: y });
      dialog.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, clientX: 100, clientY: y }));
      assert.deepEqual(bridge.window.ops, drags ? ['startDragging'] : []);
      assert.deepEqual(closes, drags ? [] : ['outside click'], 'the click after a drag is swallowed');
      assert.equal(dialog.dataset.dragged, undefined);
      // The next click is the pop-up's again.
      dialog.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
      assert.equal(closes.length, drags ? 1 : 2);
    });
  }
  await t.test('the mark goes after 1.5 s when no click follows', () => {
    fresh();
    globalThis.__QM__ = fakeBridge({});
    shell.initDragging(doc);
    const dialog = doc.getElementById('dl-modal');
    dialog.setAttribute('open', '');
    dialog.getBoundingClientRect = () => ({ left: 300, top: 200, right: 700, bottom: 500 });
    press(dialog, { detail: 1, clientX: 10, clientY: 10 });
    assert.equal(dialog.dataset.dragged, '1');
    mock.timers.tick(1500);
    assert.equal(dialog.dataset.dragged, undefined);
  });
});

test('window keys: actions, labels that follow the state, failures ignored', async () => {
  setup();
  const bridge = fakeBridge({}, { windowApi: { isMaximized: () => Promise.resolve(true), close() { throw new Error('no'); } } });
  globalThis.__QM__ = bridge;
  shell.initWindowKeys({ doc });
  await settle();
  const max = doc.getElementById('tb-max');
  assert.equal(max.getAttribute('aria-label'), 'Restore');
  assert.ok(doc.body.classList.contains('window-max'));
  bridge.window.resized({ width: 800, height: 600, maximized: false });
  assert.equal(max.getAttribute('aria-label'), 'Maximize');
  assert.equal(max.dataset.tip, 'Maximize');
  assert.ok(!doc.body.classList.contains('window-max'));
  doc.getElementById('tb-min').click();
  max.click();
  assert.doesNotThrow(() => doc.getElementById('tb-close').click());
  assert.deepEqual(bridge.window.ops, ['minimize', 'toggleMaximize']);
});

test('window keys: a failing isMaximized shows Maximize; the window menu offers the three actions', async () => {
  setup();
  const bridge = fakeBridge({}, { windowApi: { isMaximized: () => Promise.reject(new Error('x')) } });
  globalThis.__QM__ = bridge;
  const menus = [];
  shell.initWindowKeys({ doc, openContextMenu: (e, items) => menus.push(items) });
  await settle();
  assert.equal(doc.getElementById('tb-max').getAttribute('aria-label'), 'Maximize');
  doc.querySelector('.win-bar').dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  assert.equal(menus.length, 1);
  assert.deepEqual(menus[0].map((i) => (i === '-' ? '-' : i.label)), ['Minimize', 'Maximize', '-', 'Close']);
  menus[0][3].run();
  assert.deepEqual(bridge.window.ops, ['close']);
});

test('without a current window, or in the pop-out, the frame is removed', async (t) => {
  setup();
  for (const [name, setup] of [['no window', () => { globalThis.__QM__ = { invoke: () => Promise.resolve() }; }],
    ['pop-out', () => { globalThis.__QM__ = fakeBridge({}); globalThis.__QM_PIP__ = true; startStore({ now: 1 }); }]]) {
    await t.test(name, () => {
      fresh();
      doc.body.classList.add('titlebar-on');
      setup();
      shell.initWindowKeys({ doc });
      for (const sel of ['#titlebar', '#win-keys', '.win-bar', '.fill-drag']) assert.equal(doc.querySelector(sel), null, sel);
      assert.ok(!doc.body.classList.contains('titlebar-on'));
      delete globalThis.__QM_PIP__;
      startStore({ now: 1 });
    });
  }
});

test('the resize cover follows the sizing event', () => {
  setup();
  const bridge = fakeBridge({});
  globalThis.__QM__ = bridge;
  shell.initSizingCover(doc);
  bridge.emit('sizing', 'nwse-resize');
  assert.equal(doc.getElementById('sizing-cover').style.cursor, 'nwse-resize');
  bridge.emit('sizing', 'ew-resize');
  assert.equal(doc.querySelectorAll('#sizing-cover').length, 1);
  assert.equal(doc.getElementById('sizing-cover').style.cursor, 'ew-resize');
  bridge.emit('sizing', '');
  assert.equal(doc.getElementById('sizing-cover'), null);
});

test('Back to top shows past one and a half screens', () => {
  setup();
  shell.initBackToTop(doc);
  const main = doc.querySelector('.main');
  const btn = doc.getElementById('back-top');
  Object.defineProperty(main, 'clientHeight', { value: 600, configurable: true });
  const scrollTo = (y) => { main.scrollTop = y; main.dispatchEvent(new window.Event('scroll')); };
  scrollTo(900);
  assert.ok(!btn.classList.contains('shown'));
  scrollTo(901);
  assert.ok(btn.classList.contains('shown'));
  assert.equal(btn.tabIndex, 0);
  scrollTo(100);
  assert.ok(!btn.classList.contains('shown'));
  assert.equal(btn.tabIndex, -1);
});

test('fitting the toolbar', async (t) => {
  setup();
  const cases = [
    ['everything fits', 200, 200, 80, 80, false],
    ['a title cut by more than a pixel', 202, 200, 80, 80, true],
    ['one pixel is tolerated', 201, 200, 80, 80, false],
    ['a cut button', 200, 200, 90, 80, true],
  ];
  for (const [name, titleContent, titleBox, btnContent, btnBox, compact] of cases) {
    await t.test(name, () => {
      const title = doc.getElementById('view-title');
      const btn = doc.getElementById('refresh-btn');
      Object.defineProperty(title, 'scrollWidth', { value: titleContent, configurable: true });
      Object.defineProperty(title, 'clientWidth', { value: titleBox, configurable: true });
      Object.defineProperty(btn, 'scrollWidth', { value: btnContent, configurable: true });
      Object.defineProperty(btn, 'clientWidth', { value: btnBox, configurable: true });
      Object.defineProperty(btn, 'offsetParent', { value: doc.body, configurable: true });
      doc.querySelector('.toolbar').classList.add('compact');
      shell.fitToolbar(doc);
      assert.equal(doc.querySelector('.toolbar').classList.contains('compact'), compact);
    });
  }
});

test('scrollbars show while their box scrolls and fade a second after', () => {
  setup();
  shell.initScrollbars(doc);
  const box = doc.querySelector('.main');
  box.dispatchEvent(new window.Event('scroll'));
  assert.ok(box.classList.contains('scrolling'));
  mock.timers.tick(900);
  box.dispatchEvent(new window.Event('scroll'));
  mock.timers.tick(900);
  assert.ok(box.classList.contains('scrolling'), 'each scroll restarts the second');
  mock.timers.tick(100);
  assert.ok(!box.classList.contains('scrolling'));
});

test('the tray choice is sent only when it changes', () => {
  setup();
  const bridge = fakeBridge({ set_tray: () => null });
  globalThis.__QM__ = bridge;
  shell.forgetTray();
  state.settings = { tray: true };
  shell.syncTray();
  shell.syncTray();
  state.settings = { tray: false };
  shell.syncTray();
  state.settings = {};
  shell.syncTray();
  assert.deepEqual(bridge.calls.map((c) => c.args.on), [true, false, true]);
});

test('Refresh: busy while loading, by the view shown, then drawn again', async (t) => {
  setup();
  const log = [];
  const one = { id: 'yt:UC1', channelId: 'UC1', platform: 'youtube' };
  const two = { id: 'yt:UC2', channelId: 'UC2', platform: 'youtube' };
  const m = {
    lists: {
      loadAllFeeds: async (r) => log.push(`all:${r}`),
      loadShorts: async (s, r) => log.push(`shorts:${s.channelId}:${r}`),
      loadFeed: async (s, r) => log.push(`feed:${s.channelId}:${r}`),
      loadPage: async (s, key, r) => log.push(`page:${s.channelId}:${key}:${r}`),
      pageKeyFor: (v) => ({ key: v.tab || 'videos' }),
    },
    downloads: { sync: async () => log.push('sync'), loadAutoLists: () => log.push('auto') },
    groups: { groupSources: () => [two] },
  };
  const refresh = makeRefreshView(m);
  const cases = [
    ['downloads', { type: 'downloads' }, ['sync', 'auto']],
    ['all videos', { type: 'all' }, ['all:true', 'auto']],
    ['all Shorts', { type: 'all', tab: 'shorts' }, ['shorts:UC1:true', 'shorts:UC2:true', 'auto']],
    ['a group', { type: 'group', id: 'g' }, ['feed:UC2:true', 'auto']],
    ['a group\'s Shorts', { type: 'group', id: 'g', tab: 'shorts' }, ['shorts:UC2:true', 'auto']],
    ['a channel', { type: 'source', id: 'yt:UC1', tab: 'live' }, ['page:UC1:live:true', 'auto']],
    ['a channel no longer followed', { type: 'source', id: 'yt:UC9' }, ['auto']],
    ['settings', { type: 'settings' }, ['auto']],
  ];
  state.sources = [one, two];
  for (const [name, view, want] of cases) {
    await t.test(name, async () => {
      log.length = 0;
      await refresh(view);
      assert.deepEqual(log, want);
    });
  }
  await t.test('with the real module map, Refresh on Downloads reaches the page through its port', async () => {
    const port = await import('../../ui/js/ports/downloads.js');
    log.length = 0;
    port.provide({ sync: async () => log.push('port sync'), loadAutoLists: () => log.push('port auto') });
    try {
      await makeRefreshView({ ...m, downloads: { downloadsGroup: () => null } })({ type: 'downloads' });
    } finally {
      port.provide({ sync: null, loadAutoLists: null });
    }
    assert.deepEqual(log, ['port sync', 'port auto']);
  });
  await t.test('the button', async () => {
    let finish;
    const draws = [];
    shell.initRefresh({ doc, refreshView: () => new Promise((r) => { finish = r; }), render: () => draws.push(1) });
    const btn = doc.getElementById('refresh-btn');
    btn.click();
    assert.ok(btn.disabled && btn.classList.contains('busy'));
    assert.equal(btn.getAttribute('aria-busy'), 'true');
    btn.click();
    finish();
    await settle();
    assert.ok(!btn.disabled && !btn.classList.contains('busy'));
    assert.deepEqual(draws, [1], 'one refresh at a time, drawn once after');
  });
});

test('going to the tray stops the video, saves, and tells once where the app went', async (t) => {
  setup();
  const run = (told, showCards) => {
    fresh();
    if (told) window.localStorage.setItem('tray-told', 'true');
    const bridge = fakeBridge({});
    globalThis.__QM__ = bridge;
    const log = [];
    shell.initWentToTray({ closePlayer: () => log.push('close'), save: () => log.push('save'), showCards });
    bridge.emit('went-to-tray', null);
    return log;
  };
  await t.test('first time with the notification window', async () => {
    const cards = [];
    const log = run(false, (items, opts) => cards.push({ items, opts }));
    await settle();
    assert.deepEqual(log, ['close', 'save']);
    assert.equal(cards.length, 1);
    assert.equal(cards[0].items[0].info, true);
    assert.match(cards[0].items[0].text, /^Quillmoor is still running in the tray\. Its icon's menu → Open Quillmoor brings it back/);
    assert.deepEqual(cards[0].opts, { sound: false });
    assert.equal(window.localStorage.getItem('tray-told'), 'true');
  });
  await t.test('already told', async () => {
    const cards = [];
    run(true, (items) => cards.push(items));
    await settle();
    assert.equal(cards.length, 0);
  });
  await t.test('no notification window yet: not marked as told', async () => {
    const log = run(false, undefined);
    await settle();
    assert.deepEqual(log, ['close', 'save']);
    assert.equal(window.localStorage.getItem('tray-told'), null);
  });
});
