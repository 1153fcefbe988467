import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge, settle } from './foundation_env.mjs';

const { window } = makeWindow({ languages: ['en'] });
useWindow(window);
const S = await import('../../ui/js/store.js');
const { el } = await import('../../ui/js/dom.js');

beforeEach(() => {
  window.localStorage.clear();
  S.setOnStored(() => {});
  delete globalThis.__QM_PIP__;
});

test('store.shared answers one copy while the stored text stands, and the fallback for what a reader cannot use', async (t) => {
  const cases = [
    ['absent', undefined, {}],
    ['JSON null', 'null', {}],
    ['not JSON', '{oops', {}],
    ['a list where entries are kept', '[1,2]', {}],
    ['a number', '7', {}],
    ['entries', '{"a":{"path":"/v/a.mp4"}}', { a: { path: '/v/a.mp4' } }],
  ];
  for (const [name, stored, want] of cases) {
    await t.test(name, () => {
      if (stored !== undefined) window.localStorage.setItem('k', stored);
      assert.deepEqual(S.store.shared('k', {}), want);
      window.localStorage.clear();
    });
  }
  await t.test('kept, then read again after a write here or in another window', () => {
    S.store.set('k', { a: 1 });
    const first = S.store.shared('k', {});
    assert.equal(S.store.shared('k', {}), first, 'the same copy while the text stands');
    S.store.set('k', { a: 2 });
    const second = S.store.shared('k', {});
    assert.deepEqual(second, { a: 2 });
    window.localStorage.setItem('k', '{"a":3}');
    assert.deepEqual(S.store.shared('k', {}), { a: 3 }, 'another window changed the text');
    window.localStorage.removeItem('k');
    assert.deepEqual(S.store.shared('k', {}), {});
  });
});

test('store.get answers the fallback for absent, null and unparsable values only', async (t) => {
  const cases = [
    ['absent', undefined, 5],
    ['JSON null', 'null', 5],
    ['not JSON', '{oops', 5],
    ['false', 'false', false],
    ['zero', '0', 0],
    ['empty text', '""', ''],
    ['object', '{"a":[1]}', { a: [1] }],
  ];
  for (const [name, stored, want] of cases) {
    await t.test(name, () => {
      if (stored !== undefined) window.localStorage.setItem('k', stored);
      assert.deepEqual(S.store.get('k', 5), want);
      window.localStorage.clear();
    });
  }
});

test('store.set writes JSON then calls onStored; a failing write throws and skips the hook', () => {
  const seen = [];
  S.setOnStored((key) => seen.push(key));
  S.store.set('view', { type: 'all' });
  assert.equal(window.localStorage.getItem('view'), '{"type":"all"}');
  assert.deepEqual(seen, ['view']);

  const original = window.localStorage.setItem;
  const proto = Object.getPrototypeOf(window.localStorage);
  const real = proto.setItem;
  proto.setItem = () => { throw new Error('QuotaExceededError'); };
  try {
    assert.throws(() => S.store.set('view', 1), /QuotaExceeded/);
    assert.deepEqual(seen, ['view']);
    // storeSafely reports instead of throwing.
    assert.equal(S.storeSafely('view', 2), false);
    assert.match(window.document.getElementById('toast').textContent, /^Couldn't save your changes: QuotaExceededError$/);
  } finally {
    proto.setItem = real;
  }
  assert.equal(window.localStorage.setItem, original);
});

test('bookmark and auto-download tidies', async (t) => {
  await t.test('bookmarks', () => {
    const got = S.tidyBookmarks({ a: [12, 40], b: [], c: 5, d: [7], e: null });
    assert.deepEqual(got, { a: [40], d: [7] });
    assert.deepEqual(S.tidyBookmarks('junk'), {});
  });
  await t.test('auto-download', () => {
    const got = S.tidyAutoDownload({
      old: { since: 1000, tried: [] },
      bare: { tried: ['x'] },
      fine: { tried: [], kinds: { live: 3 } },
    }, 9999);
    assert.deepEqual(got.old.kinds, { videos: 1000, shorts: 1000 });
    assert.deepEqual(got.bare.kinds, { videos: 9999, shorts: 9999 });
    assert.deepEqual(got.fine.kinds, { live: 3 });
  });
});

test('startStore: click log gone, state built, lastVisit moved on in the main window only', async (t) => {
  const seed = () => {
    window.localStorage.setItem('qm-click-log', '[1,2]');
    window.localStorage.setItem('settings', JSON.stringify({ theme: 'light', extra: 1 }));
    window.localStorage.setItem('lastVisit', '1234');
    window.localStorage.setItem('bookmarks', JSON.stringify({ v: [1, 2] }));
    window.localStorage.setItem('auto-download', JSON.stringify({ UC1: { since: 5 } }));
  };
  await t.test('main window', () => {
    seed();
    S.startStore({ defaults: { theme: 'dark', tray: true }, now: 50000 });
    assert.equal(window.localStorage.getItem('qm-click-log'), null);
    assert.deepEqual(S.state.settings, { theme: 'light', tray: true, extra: 1 });
    assert.equal(S.state.lastVisit, 1234);
    assert.equal(window.localStorage.getItem('lastVisit'), '50000');
    assert.deepEqual(S.state.view, { type: 'home' });
    assert.deepEqual(S.marks, { v: [2] });
    assert.equal(S.PIP, false);
    assert.equal(S.autoOn({ channelId: 'UC1' }), true);
    assert.equal(S.autoKindOn({ channelId: 'UC1' }, 'shorts'), true);
    assert.equal(S.autoKindOn({ channelId: 'UC1' }, 'live'), false);
    assert.equal(S.autoOn(null), false);
    assert.equal(S.autoOn({ channelId: 'UC2' }), false);
  });
  await t.test('pop-out window', () => {
    window.localStorage.clear();
    seed();
    globalThis.__QM_PIP__ = true;
    S.startStore({ defaults: {}, now: 50000 });
    assert.equal(S.PIP, true);
    assert.equal(window.localStorage.getItem('lastVisit'), '1234');
  });
  await t.test('first start has no last visit', () => {
    window.localStorage.clear();
    S.startStore({ now: 7 });
    assert.equal(S.state.lastVisit, 0);
  });
  await t.test('a full store does not stop the start', () => {
    window.localStorage.clear();
    const proto = Object.getPrototypeOf(window.localStorage);
    const real = proto.setItem;
    proto.setItem = () => { throw new Error('full'); };
    try {
      assert.doesNotThrow(() => S.startStore({ now: 7 }));
    } finally {
      proto.setItem = real;
    }
    assert.match(window.document.getElementById('toast').textContent, /full/);
  });
});

test('call: results and the error shapes the pages see', async (t) => {
  const bridge = fakeBridge({
    ok: (args) => ({ echo: args }),
    plain: () => { throw 'invalid args `{}` for command `app_ready`: missing field `light`'; },
    dup: () => { throw { existing: { id: 'yt:UC1', name: 'Chan' }, message: 'You already follow this channel.' }; },
    blank: () => { throw { existing: null, message: '' }; },
    nothing: () => { throw null; },
  });
  globalThis.__QM__ = bridge;
  await t.test('answer', async () => assert.deepEqual(await S.call('ok', { a: 1 }), { echo: { a: 1 } }));
  const cases = [
    ['plain text failure', 'plain', 'invalid args `{}` for command `app_ready`: missing field `light`', undefined],
    ['CommandError with existing', 'dup', 'You already follow this channel.', { id: 'yt:UC1', name: 'Chan' }],
    ['empty message', 'blank', 'Something went wrong', null],
    ['no failure value', 'nothing', 'Something went wrong', undefined],
    ['unknown command', 'nope', 'Command nope not found', undefined],
  ];
  for (const [name, cmd, message, existing] of cases) {
    await t.test(name, async () => {
      const err = await S.call(cmd, {}).then(() => null, (e) => e);
      assert.ok(err instanceof Error);
      assert.equal(err.message, message);
      assert.deepEqual(err.existing, existing);
    });
  }
});

test('web links open in the system browser; other links behave as usual', async (t) => {
  const bridge = fakeBridge({});
  globalThis.__QM__ = bridge;
  const d = window.document;
  S.installLinkRule(d);
  const cases = [
    ['image inside an https link', '<a href="https://example.com/x"><img id="hit"></a>', true, 'https://example.com/x'],
    ['upper-case HTTP scheme', '<a href="HTTP://example.com/"><span id="hit">x</span></a>', true, 'http://example.com/'],
    ['mailto link', '<a href="mailto:a@b.c"><span id="hit">x</span></a>', false],
    ['javascript link', '<a href="javascript:void(0)"><span id="hit">x</span></a>', false],
  ];
  for (const [name, html, opens, url] of cases) {
    await t.test(name, () => {
      bridge.opened.length = 0;
      const box = d.createElement('div');
      box.innerHTML = html;
      d.body.append(box);
      try {
        const ev = new window.MouseEvent('click', { bubbles: true, cancelable: true });
        d.getElementById('hit').dispatchEvent(ev);
        assert.equal(ev.defaultPrevented, opens);
        assert.deepEqual(bridge.opened, opens ? [url] : []);
      } finally {
        box.remove();
      }
    });
  }
  await t.test('a failing opener is ignored', async () => {
    bridge.opener.openUrl = () => Promise.reject(new Error('no browser'));
    S.openExternal('https://example.com/');
    bridge.opener.openUrl = () => { throw new Error('no browser'); };
    S.openExternal('https://example.com/');
    await settle();
  });
});

test('el builds elements; outside text stays text', () => {
  const clicks = [];
  const node = el('span', {
    class: 'a b', dataset: { videoId: 'x1' }, onclick: () => clicks.push(1),
    title: 'T', draggable: true, hidden: false, 'aria-label': null, tabindex: undefined, 'data-n': 0,
  }, 'Hi ', ['<b>bold</b>', [el('i', {}, 'deep')]], null, undefined, 3);
  assert.equal(node.className, 'a b');
  assert.equal(node.dataset.videoId, 'x1');
  assert.equal(node.getAttribute('title'), 'T');
  assert.equal(node.getAttribute('draggable'), '');
  assert.equal(node.hasAttribute('hidden'), false);
  assert.equal(node.hasAttribute('aria-label'), false);
  assert.equal(node.hasAttribute('tabindex'), false);
  assert.equal(node.getAttribute('data-n'), '0');
  assert.equal(node.querySelector('b'), null);
  assert.equal(node.childNodes[1].nodeType, 3);
  assert.equal(node.childNodes[1].nodeValue, '<b>bold</b>');
  // Flattened one level only: the array inside the array is appended as text.
  assert.equal(node.querySelector('i'), null);
  assert.equal(node.textContent.endsWith('3'), true);
  node.click();
  assert.deepEqual(clicks, [1]);
});
