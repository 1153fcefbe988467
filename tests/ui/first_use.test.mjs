// What a new user meets first: a channel whose lists cannot be read, menus from the
// keyboard in the sidebar, pictures that fail to load, an empty playlist's header,
// and words that are true on this system.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { makePage, answer, source, video, flush, calls, freshStore } from './feeds_env.mjs';
import { textsFromScript, LANG_CODES } from './check_translations.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const views = await import('../../ui/js/views.js');
const sidebar = await import('../../ui/js/sidebar.js');
const groups = await import('../../ui/js/groups.js');
const library = await import('../../ui/js/library.js');
const cards = await import('../../ui/js/cards.js');
const avatars = await import('../../ui/js/avatars.js');
const format = await import('../../ui/js/format.js');
const videolist = await import('../../ui/js/videolist.js');
const { state } = store;
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];

beforeEach(() => {
  freshStore(store);
  groups.init();
  groups.groups.splice(0);
  library.loadLibrary();
  state.view = { type: 'home' };
  for (const m of $$('.ctx-menu')) m.remove();
});

describe('a list that could not be read', () => {
  const cases = [
    ['a channel\'s videos', { type: 'source', id: source(1).id, tab: 'videos' }, 'feeds'],
    ['a channel\'s Shorts', { type: 'source', id: source(1).id, tab: 'shorts' }, 'shorts'],
    ['"All videos" with every channel failed', { type: 'all' }, 'feeds'],
  ];
  for (const [name, view, map] of cases) {
    test(name + ': the failure and Try again, never that nothing was posted', async () => {
      const s = source(1);
      state.sources = [s];
      state.settings.showAll = true;
      state[map][s.channelId] = { videos: [], error: "Couldn't reach YouTube. Check your connection." };
      answer('get_live', () => { throw new Error('offline'); });
      answer('get_members_videos', () => { throw new Error('offline'); });
      views.setView(view);
      const text = $('#content').textContent;
      assert.match($('#content .notice.error').textContent, /Couldn't reach YouTube\. Check your connection\./);
      assert.doesNotMatch(text, /hasn't posted|None of your channels|Nothing to show/);
      assert.equal($('#content .empty'), null);
      assert.equal($('#content button.retry').textContent, 'Try again');
      await flush();
    });
  }

  test('Try again reads the list again, fresh, and draws what it holds', async () => {
    const s = source(1);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [], error: 'Offline.' };
    answer('get_live', { videos: [], continuation: null });
    answer('get_members_videos', { videos: [], continuation: null });
    answer('get_videos', { videos: [video('back')], continuation: null });
    views.setView({ type: 'source', id: s.id, tab: 'videos' });
    const retry = $('#content button.retry');
    retry.click();
    assert.ok(retry.disabled, 'one read at a time');
    for (let i = 0; i < 20 && !$('#content .card'); i++) await flush();
    assert.deepEqual(calls.filter((c) => c.cmd === 'get_videos').map((c) => c.args), [{ channelId: s.channelId, refresh: true }]);
    assert.deepEqual($$('#content .card').map((c) => c.dataset.video), ['back_______']);
    assert.equal($('#content .notice.error'), null);
  });

  test('offline, a view of several channels says it once, not once a channel, and offers Try again', () => {
    const offline = "Couldn't reach YouTube. Are you online? (Couldn't connect to server)";
    state.sources = [source(1), source(2), source(3)];
    state.settings.showAll = true;
    state.settings.channelGroupsOn = true;
    for (const s of state.sources) state.feeds[s.channelId] = { videos: [], error: offline };
    const g = groups.addGroup('Music');
    for (const s of state.sources) groups.moveToGroup(s, g);
    for (const view of [{ type: 'all' }, { type: 'group', id: g.id }]) {
      views.setView(view);
      assert.deepEqual($$('#content .notice.error').map((n) => n.textContent), [`Couldn't load: ${offline}`], view.type);
      assert.equal($$('#content button.retry').length, 1, view.type);
      assert.equal(state.view.type, view.type);
    }
    state.settings.channelGroupsOn = false;
  });

  test('a view whose other channels loaded still offers Try again for the one that failed', async () => {
    const [a, b] = [source(1), source(2)];
    state.sources = [a, b];
    state.settings.showAll = true;
    state.feeds[a.channelId] = { videos: [], error: 'Boom.' };
    state.feeds[b.channelId] = { videos: [video('b1')], continuation: null };
    views.setView({ type: 'all' });
    assert.equal($('#content .notice.error').textContent, "Couldn't load: Channel 1: Boom.");
    assert.deepEqual($$('#content .card').map((c) => c.dataset.video), ['b1_________']);
    answer('get_videos', { videos: [video('a1', { published: '2027-01-01T00:00:00+00:00' })], continuation: null });
    $('#content button.retry').click();
    for (let i = 0; i < 20 && $$('#content .card').length < 2; i++) await flush();
    assert.deepEqual(calls.filter((c) => c.cmd === 'get_videos').map((c) => c.args.channelId), [a.channelId]);
    assert.deepEqual($$('#content .card').map((c) => c.dataset.video), ['a1_________', 'b1_________']);
    assert.equal($('#content button.retry'), null);
  });

  test('the Playlists tab that could not load offers Try again too', async () => {
    const s = source(1);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [], continuation: null };
    answer('get_live', { videos: [], continuation: null });
    answer('get_members_videos', { videos: [], continuation: null });
    answer('get_channel_playlists', () => { throw "Couldn't reach YouTube. Are you online?"; });
    views.setView({ type: 'source', id: s.id, tab: 'playlists' });
    for (let i = 0; i < 20 && !$('#content .notice.error'); i++) await flush();
    assert.equal($('#content .notice.error').textContent, "Couldn't load the playlists: Couldn't reach YouTube. Are you online?");
    answer('get_channel_playlists', { playlists: [{ id: 'PL1', title: 'Mix', thumbnail: '', count: '3 videos' }], continuation: null });
    $('#content button.retry').click();
    for (let i = 0; i < 20 && !$('#content .playlist-card'); i++) await flush();
    assert.ok($('#content .playlist-card'));
    assert.equal($('#content .notice.error'), null);
  });

  test('failures put together: alike ones named once, many names counted, older pages apart', () => {
    const chans = [1, 2, 3, 4, 5].map((n) => source(n));
    const page = (error, moreError) => ({ videos: [], error, moreError });
    const cases = [
      ['one channel names it', chans.slice(0, 1), [page('Gone.')], ['Channel 1: Gone.']],
      ['every channel alike: the failure alone', chans.slice(0, 3), [page('Off.'), page('Off.'), page('Off.')], ['Off.']],
      ['two alike, one other', chans.slice(0, 3), [page('Off.'), page('Off.'), page('Hidden.')], ['Channel 1, Channel 2: Off.', 'Channel 3: Hidden.']],
      ['more than three alike of more', chans, [page('Off.'), page('Off.'), page('Off.'), page('Off.'), page()], ['Channel 1, Channel 2, Channel 3 and 1 more: Off.']],
      ['older pages', chans.slice(0, 2), [page(undefined, 'Late.'), page(undefined, 'Late.')], ['Channel 1, Channel 2 (older): Late.']],
      ['alike but for the numbers curl put in', chans.slice(0, 3),
        [1, 12, 345].map((ms) => page(`Couldn't reach YouTube. Are you online? (Failed to connect to 127.0.0.1 port 9 after ${ms} ms: Couldn't connect to server)`)),
        ["Couldn't reach YouTube. Are you online? (Failed to connect to 127.0.0.1 port 9 after 1 ms: Couldn't connect to server)"]],
    ];
    for (const [name, sources, pages, want] of cases) {
      const map = Object.fromEntries(sources.map((s, i) => [s.channelId, pages[i]]));
      assert.deepEqual(videolist.failureParts(sources, map), want, name);
    }
  });

  test('a list that loaded empty still says so', () => {
    const s = source(1);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [], continuation: null };
    answer('get_live', { videos: [], continuation: null });
    answer('get_members_videos', { videos: [], continuation: null });
    views.setView({ type: 'source', id: s.id, tab: 'videos' });
    assert.match($('#content .empty').textContent, /This channel hasn't posted any videos\./);
    assert.equal($('#content button.retry'), null);
  });
});

describe('the sidebar\'s menus from the keyboard', () => {
  const key = (target, init) => target.dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const setups = {
    channel: () => '#source-list .src-btn',
    group: () => {
      const g = groups.addGroup('Music');
      groups.moveToGroup(state.sources[0], g);
      return '#source-list .group-btn';
    },
    playlist: () => '#list-list .pl-btn',
  };
  const firstItems = { channel: 'Open', group: 'Open', playlist: 'Open' };
  const keys = [['Shift+F10', { key: 'F10', shiftKey: true }], ['the Menu key', { key: 'ContextMenu' }]];
  for (const [what, setup] of Object.entries(setups)) {
    for (const [keyName, init] of keys) {
      test(`${keyName} on a ${what} opens its menu there, focus on the first item; Escape gives the focus back`, () => {
        state.sources = [source(1)];
        state.settings.channelGroupsOn = true;
        const selector = setup();
        sidebar.init();
        sidebar.renderSidebar();
        const button = $(selector);
        button.focus();
        const prevented = !key(button, init);
        assert.ok(prevented, 'the engine does not get the key as well');
        const menu = $('.ctx-menu');
        assert.ok(menu, 'the menu opened');
        assert.equal(document.activeElement, menu.querySelector('.ctx-item'));
        assert.equal(document.activeElement.textContent, firstItems[what]);
        key(document.activeElement, { key: 'Escape' });
        assert.equal($('.ctx-menu'), null);
        assert.equal(document.activeElement, button);
      });
    }
  }

  test('F10 alone, Ctrl+Shift+F10 and other keys open nothing', () => {
    state.sources = [source(1)];
    sidebar.init();
    sidebar.renderSidebar();
    const button = $('#source-list .src-btn');
    button.focus();
    for (const init of [{ key: 'F10' }, { key: 'F10', shiftKey: true, ctrlKey: true }, { key: 'Enter', shiftKey: true }]) {
      key(button, init);
      assert.equal($('.ctx-menu'), null, JSON.stringify(init));
    }
  });

  test('a channel reaches a group from its menu alone', () => {
    state.sources = [source(1), source(2)];
    state.settings.channelGroupsOn = true;
    const g = groups.addGroup('Music');
    groups.moveToGroup(state.sources[1], g);
    sidebar.init();
    sidebar.renderSidebar();
    const button = $(`#source-list li[data-source="${state.sources[0].id}"] .src-btn`);
    button.focus();
    key(button, { key: 'ContextMenu' });
    const move = $$('.ctx-menu .ctx-item').find((b) => b.textContent.includes('Move to'));
    move.click();
    const target = $$('.ctx-menu .ctx-menu .ctx-item').find((b) => b.textContent === 'Music');
    assert.equal(document.activeElement, target, 'the submenu takes the focus');
    target.click();
    assert.deepEqual(g.ids, [state.sources[1].id, state.sources[0].id]);
  });
});

describe('pictures that fail to load', () => {
  const fail = (img) => img.dispatchEvent(new window.Event('error'));

  test('a channel picture lies over its letter from the start; one that fails is not asked for again', () => {
    const chan = source(1, { avatar: 'https://127.0.0.1:9/a.jpg', name: 'zebra', handle: '@zebra' });
    const pic = avatars.avatarFor(chan, 'sm');
    // Before the picture has answered at all, its letter is drawn.
    assert.equal(pic.tagName, 'SPAN');
    assert.ok(pic.classList.contains('letter'));
    assert.equal(pic.textContent, 'Z');
    const img = pic.querySelector('img.avatar-pic');
    assert.equal(img.getAttribute('src'), 'https://127.0.0.1:9/a.jpg');
    assert.ok(!avatars.pictureFailed('https://127.0.0.1:9/a.jpg'));
    fail(img);
    assert.equal(pic.querySelector('img'), null, 'no broken picture stays');
    assert.equal(pic.textContent, 'Z');
    assert.ok(avatars.pictureFailed('https://127.0.0.1:9/a.jpg'));
    // A redraw draws the letter alone: the address is not tried again this run.
    const again = avatars.avatarFor(chan, 'sm');
    assert.equal(again.querySelector('img'), null);
    assert.equal(again.textContent, 'Z');
    // Another channel's picture is still tried.
    const other = avatars.avatarFor(source(2, { avatar: 'https://127.0.0.1:9/b.jpg', name: 'yak' }), 'xs');
    assert.ok(other.querySelector('img.avatar-pic'));
  });

  test('a picture that loads covers its letter', () => {
    const pic = avatars.avatarFor(source(3, { avatar: 'https://127.0.0.1:9/c.jpg', name: 'cat' }), 'md');
    assert.ok(!pic.classList.contains('pic-loaded'));
    pic.querySelector('img').dispatchEvent(new window.Event('load'));
    assert.ok(pic.classList.contains('pic-loaded'));
    assert.ok(pic.querySelector('img.avatar-pic'));
  });

  test('a thumbnail tries the listing\'s picture once, then shows the placeholder', () => {
    const img = format.thumbImg(video('t1', { thumbnail: 'https://127.0.0.1:9/small.jpg' }));
    const box = document.createElement('div');
    box.append(img);
    const first = img.getAttribute('src');
    fail(img);
    assert.equal(img.getAttribute('src'), 'https://127.0.0.1:9/small.jpg');
    assert.notEqual(first, img.getAttribute('src'));
    fail(img);
    assert.equal(box.querySelector('img'), null);
    assert.ok(box.querySelector('.no-thumb'));
  });

  test('a card whose pictures fail keeps its box and shows no broken picture', () => {
    const card = cards.videoCard(video('t2'), null, false);
    document.body.append(card);
    for (let i = 0; i < 2; i++) fail(card.querySelector('.thumb img'));
    assert.equal(card.querySelector('.thumb img'), null);
    assert.ok(card.querySelector('.thumb .no-thumb'));
    card.remove();
  });
});

test('an empty playlist\'s cover has a class of its own, not the empty state\'s', () => {
  const hero = cards.listHero({ title: 'Saved', meta: '0 videos' });
  const cover = hero.querySelector('.hero-cover');
  assert.ok(cover.classList.contains('no-cover'));
  assert.ok(!cover.classList.contains('empty'));
  assert.equal(hero.querySelector('.empty'), null);
  const css = fs.readFileSync(new URL('../../ui/css/cards.css', import.meta.url), 'utf8');
  assert.doesNotMatch(css, /\.hero-cover\.empty/);
});

test('no word of the pages or their tables names Windows or a PC', () => {
  const root = new URL('../../ui/', import.meta.url);
  const texts = new Map();
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = new URL(e.name + (e.isDirectory() ? '/' : ''), dir);
      if (e.isDirectory()) {
        if (e.name !== 'lang') walk(full);
      } else if (e.name.endsWith('.js')) {
        textsFromScript(fs.readFileSync(full, 'utf8'), e.name, texts);
      }
    }
  };
  walk(root);
  const WRONG = /\bWindows\b|\bPC\b|\bpc\b|ПК/;
  const english = [...texts.keys()].filter((t) => WRONG.test(t));
  assert.deepEqual(english, []);
  for (const code of LANG_CODES) {
    const sandbox = { STRINGS: {} };
    vm.runInNewContext(fs.readFileSync(new URL(`lang/${code}.js`, root), 'utf8'), sandbox);
    const wrong = Object.entries(sandbox.STRINGS).filter(([k, v]) => WRONG.test(k) || WRONG.test(v)).map(([k]) => k);
    assert.deepEqual(wrong, [], code);
  }
});
