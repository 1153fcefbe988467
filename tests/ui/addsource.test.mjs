import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, source, video, flush, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const add = await import('../../ui/js/addsource.js');
const groups = await import('../../ui/js/groups.js');
const library = await import('../../ui/js/library.js');
const { state } = store;
const $ = (s) => document.querySelector(s);

beforeEach(() => {
  freshStore(store);
  groups.init();
  library.loadLibrary();
  state.view = { type: 'home' };
});

describe('videoFromLink', () => {
  const cases = [
    ['youtu.be/dQw4w9WgXcQ', { id: 'dQw4w9WgXcQ', isShort: false }],
    ['HTTPS://youtu.be/dQw4w9WgXcQ/extra?t=3', { id: 'dQw4w9WgXcQ', isShort: false }],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=x', { id: 'dQw4w9WgXcQ', isShort: false }],
    ['https://m.youtube.com/watch?v=dQw4w9WgXcQ', { id: 'dQw4w9WgXcQ', isShort: false }],
    ['music.youtube.com/watch?v=dQw4w9WgXcQ', { id: 'dQw4w9WgXcQ', isShort: false }],
    ['https://youtube.com/shorts/abcdefghijk', { id: 'abcdefghijk', isShort: true }],
    ['https://www.youtube.com/live/abcdefghijk?feature=share', { id: 'abcdefghijk', isShort: false }],
    ['https://www.youtube-nocookie.com/embed/abcdefghijk', { id: 'abcdefghijk', isShort: false }],
    ['https://www.youtube.com/watch?v=short', null],
    ['https://www.youtube.com/@handle', null],
    ['https://vimeo.com/watch?v=dQw4w9WgXcQ', null],
    ['https://www.youtube.com/shorts/abc$efghijk', null],
    ['https://www.youtube.com/watchx?v=dQw4w9WgXcQ', null],
    ['not a link at all', null],
  ];
  for (const [text, want] of cases) test(text, () => assert.deepEqual(add.videoFromLink(text), want));
});

describe('the link box', () => {
  const s = source(7);

  test('an added channel is loaded and opened; the box empties', async () => {
    add.init({ sweeps: false });
    answer('add_source', s);
    answer('list_sources', [s]);
    answer('get_videos', { title: '', videos: [video('a', { channelId: s.channelId })], continuation: null });
    $('#add-input').value = '  https://www.youtube.com/@ch7  ';
    await add.submitLink($('#add-input').value);
    assert.deepEqual(calls.slice(0, 3).map((c) => [c.cmd, c.args]), [
      ['add_source', { url: 'https://www.youtube.com/@ch7' }],
      ['list_sources', {}],
      ['get_videos', { channelId: s.channelId, refresh: false }],
    ]);
    assert.deepEqual(state.view, { type: 'source', id: s.id, tab: 'videos' });
    assert.equal($('#add-input').value, '');
    assert.equal($('#add-form').getAttribute('aria-busy'), 'false');
    assert.equal($('#add-btn').disabled, false);
  });

  test('a channel already followed opens with no notice and no error look', async () => {
    state.sources = [s];
    answer('add_source', () => { throw { existing: { ...s }, message: 'You already follow this channel.' }; });
    $('#add-input').value = 'x';
    $('#toast').textContent = '';
    await add.submitLink('x');
    assert.deepEqual(state.view, { type: 'source', id: s.id, tab: 'videos' });
    assert.equal($('#toast').textContent, '');
    assert.equal($('#add-form').classList.contains('error'), false);
    assert.equal($('#add-input').value, '');
  });

  test('a failure shows the sentence, marks the box and keeps the text; typing clears the mark', async () => {
    answer('add_source', () => { throw { existing: null, message: "That doesn't look like a YouTube channel link." }; });
    $('#add-input').value = 'nonsense';
    await add.submitLink('nonsense');
    assert.equal($('#toast').textContent, "That doesn't look like a YouTube channel link.");
    assert.ok($('#add-form').classList.contains('error'));
    assert.equal($('#add-input').value, 'nonsense');
    $('#add-input').dispatchEvent(new window.Event('input'));
    assert.equal($('#add-form').classList.contains('error'), false);
  });

  test('blank text and a second submission while busy send nothing', async () => {
    await add.submitLink('   ');
    let release;
    answer('add_source', () => new Promise((_, no) => { release = () => no('stop'); }));
    const p = add.submitLink('a');
    await add.submitLink('b');
    release();
    await p;
    assert.deepEqual(calls.map((c) => c.args.url), ['a']);
  });

  test('with video links on, a Shorts link opens the video as a Short instead of following', async () => {
    state.settings.videoLinks = true;
    let opened = null;
    const { provide } = await import('../../ui/js/ports/player.js');
    provide({ openPlayer: (v, src) => { opened = { v, src }; } });
    answer('get_video', { ...video('abcdefghijk'), isShort: false, access: { kind: 'ok' } });
    await add.submitLink('youtube.com/shorts/abcdefghijk');
    assert.equal(calls[0].cmd, 'get_video');
    assert.equal(opened.v.isShort, true);
    assert.equal('access' in opened.v, false);
    provide({ openPlayer: null });
  });
});

describe('removeSource', () => {
  test('the channel on show goes home, and the group it was the last of goes too', async () => {
    const a = source(1);
    const b = source(2);
    state.sources = [a, b];
    groups.groups.push({ id: 'g1', name: 'G', ids: [a.id], shut: false }, { id: 'g2', name: 'H', ids: [a.id, b.id], shut: false });
    state.view = { type: 'source', id: a.id, tab: 'videos' };
    answer('remove_source', null);
    await add.removeSource(a);
    assert.deepEqual(state.sources, [b]);
    assert.deepEqual(groups.groups.map((g) => [g.id, g.ids]), [['g2', [b.id]]]);
    assert.deepEqual(store.store.get('view'), { type: 'source', id: b.id, tab: 'videos' });
  });

  test('a failed removal changes nothing', async () => {
    const a = source(1);
    state.sources = [a];
    answer('remove_source', () => { throw 'no'; });
    assert.equal(await add.removeSource(a), false);
    assert.deepEqual(state.sources, [a]);
  });
});

describe('the channel-details sweep', () => {
  const DAY = 86400000;

  test('due channels: more than 3 days old, longest unchecked first, at most three', () => {
    const now = 100 * DAY;
    const list = [1, 2, 3, 4, 5].map((n) => source(n));
    list.push(source(9, { platform: 'other' }));
    const checked = { [list[0].id]: now - 71 * 3600000, [list[1].id]: now - 4 * DAY, [list[2].id]: now - 10 * DAY, [list[3].id]: now - 5 * DAY };
    assert.deepEqual(add.dueChannels(list, checked, now).map((s) => s.name), ['Channel 5', 'Channel 3', 'Channel 4']);
  });

  test('answers are laid over entries, failures are not noted, removed channels lose their entry', async () => {
    const a = source(1, { name: 'Old', xHandle: 'keep' });
    const b = source(2);
    state.sources = [a, b];
    add.metaChecked['yt:gone'] = 5;
    answer('refresh_source', (args) => {
      if (args.id === b.id) throw { existing: null, message: 'offline' };
      return { ...a, name: 'New', xHandle: undefined, avatar: 'https://x/a.jpg' };
    });
    await add.sweepChannelMeta();
    assert.equal(state.sources[0].name, 'New');
    assert.equal(state.sources[0].avatar, 'https://x/a.jpg');
    const stored = store.store.get('channel-meta-checked');
    assert.deepEqual(Object.keys(stored), [a.id]);
  });

  test('the first sweep runs 45 s after start, then every 30 minutes from the start', async () => {
    mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 10 * DAY });
    for (const k of Object.keys(add.metaChecked)) delete add.metaChecked[k];
    try {
      state.sources = [source(1), source(2), source(3), source(4)];
      answer('refresh_source', null);
      add.startSweeps();
      const count = () => calls.filter((c) => c.cmd === 'refresh_source').length;
      mock.timers.tick(44999);
      await flush();
      assert.equal(count(), 0);
      mock.timers.tick(1);
      for (let i = 0; i < 5; i++) await flush();
      assert.equal(count(), 3);
      // 30 minutes after the start, not after the first sweep; the fourth is due then.
      mock.timers.tick(30 * 60000 - 45000 - 1);
      await flush();
      assert.equal(count(), 3);
      mock.timers.tick(1);
      for (let i = 0; i < 5; i++) await flush();
      assert.equal(count(), 4);
    } finally {
      mock.timers.reset();
    }
  });
});
