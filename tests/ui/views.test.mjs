import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, source, video, flush, calls, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const lists = await import('../../ui/js/lists.js');
const views = await import('../../ui/js/views.js');
const cards = await import('../../ui/js/cards.js');
const channel = await import('../../ui/js/channel.js');
const library = await import('../../ui/js/library.js');
const nav = await import('../../ui/js/nav.js');
const { state } = store;
const $ = (s) => document.querySelector(s);

beforeEach(() => {
  freshStore(store);
  library.loadLibrary();
  state.view = { type: 'home' };
});

describe('the empty-state table', () => {
  const base = { channels: 1, notLoaded: false, more: false, hidden: 0, unmatched: 0, kind: 'videos', key: 'videos', filter: null, query: '', single: true };
  const cases = [
    [{ channels: 0 }, 'No channels yet'],
    [{ notLoaded: true, kind: 'shorts' }, 'loading:Loading Shorts…'],
    [{ notLoaded: true, kind: 'search' }, 'loading:Searching…'],
    [{ notLoaded: true }, 'loading:Loading videos…'],
    [{ more: true, hidden: 3 }, 'load more'],
    [{ hidden: 2 }, 'Only members-only videos so far|They\'re on the Members tab.'],
    [{ unmatched: 1, kind: 'search', filter: 'shorts' }, 'No matches|None of the results are Shorts.'],
    [{ unmatched: 1, kind: 'search', filter: 'videos' }, 'No matches|All of the results are Shorts.'],
    [{ unmatched: 1, kind: 'search', filter: 'members' }, 'No matches|None of the results are members-only.'],
    [{ kind: 'search', key: 'search:cats', query: 'cats' }, 'No results|Nothing on this channel matches “cats”.'],
    [{ key: 'live:oldest' }, 'No live streams|This channel hasn\'t streamed, and has none coming up.'],
    [{ key: 'members' }, 'No members-only videos|This channel hasn\'t posted any videos just for members.'],
    [{ key: 'list:PL1' }, 'No videos|This playlist is empty, or its videos are private.'],
    [{ kind: 'shorts', key: 'shorts' }, 'Nothing to show|This channel hasn\'t posted any Shorts.'],
    [{ kind: 'shorts', key: 'shorts', single: false, channels: 2 }, 'Nothing to show|None of your channels have posted any Shorts.'],
    [{}, 'Nothing to show|This channel hasn\'t posted any videos.'],
    [{ single: false, channels: 3 }, 'Nothing to show|None of your channels have posted any videos.'],
  ];
  for (const [over, want] of cases) {
    test(want, () => {
      const e = views.emptyFor({ ...base, ...over });
      const got = e.loading ? 'loading:' + e.loading : e.loadMore ? 'load more' : e.title === 'No channels yet' ? e.title : e.title + '|' + e.text;
      assert.equal(got, want);
    });
  }
});

describe('renderVideos', () => {
  test('a channel with only members-only videos shows the note and the Members tab', async () => {
    const s = source(1);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [video('m1', { membersOnly: true })], continuation: null, partial: false };
    answer('get_live', { videos: [], continuation: null });
    answer('get_members_videos', { videos: [], continuation: null });
    views.setView({ type: 'source', id: s.id, tab: 'videos' });
    await flush();
    assert.match($('#content .empty').textContent, /Only members-only videos so far/);
    assert.ok([...document.querySelectorAll('.tab')].some((t) => t.textContent === 'Members'));
  });

  test('"All videos" lists the others and names the failed channel', () => {
    const a = source(1);
    const b = source(2);
    state.sources = [a, b];
    state.settings.showAll = true;
    state.feeds[a.channelId] = { videos: [], error: 'Boom.' };
    state.feeds[b.channelId] = { videos: [video('b1', { published: '2026-01-01T00:00:00+00:00' }), video('b2', { published: '2026-02-01T00:00:00+00:00' }), video('bs', { isShort: true })], continuation: null };
    views.setView({ type: 'all' });
    assert.equal($('#content .notice.error').textContent, "Couldn't load: Channel 1: Boom.");
    assert.deepEqual([...document.querySelectorAll('#content .card')].map((c) => c.dataset.video), ['b2_________', 'b1_________']);
  });

  test('footnotes by list, with hidden members-only videos named', () => {
    const s = source(1);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [video('a'), video('b', { membersOnly: true })], continuation: null };
    lists.pagesFor('live')[s.channelId] = { videos: [], continuation: null };
    lists.pagesFor('members')[s.channelId] = { videos: [], continuation: null };
    views.setView({ type: 'source', id: s.id, tab: 'videos' });
    assert.equal($('#content .footnote').textContent, "That's every video (1). Members-only ones are on the Members tab.");
    state.feeds[s.channelId].partial = true;
    views.render();
    assert.match($('#content .footnote').textContent, /only the channel's newest videos/);
    state.feeds[s.channelId].continuation = 'more';
    views.render();
    assert.equal($('#content .footnote'), null);
    assert.equal($('#content .load-more').textContent, 'Load more videos');
  });

  test('a search with the filter set to videos and only Shorts found shows No matches', () => {
    const s = source(1);
    state.sources = [s];
    lists.pagesFor('search:cats')[s.channelId] = { videos: [video('s1', { isShort: true })], continuation: null };
    lists.pagesFor('live')[s.channelId] = { videos: [], continuation: null };
    lists.pagesFor('members')[s.channelId] = { videos: [], continuation: null };
    views.setView({ type: 'source', id: s.id, tab: 'videos', q: 'cats', only: 'videos' });
    assert.equal($('#content .empty h3').textContent, 'No matches');
    assert.equal($('#content .empty p').textContent, 'All of the results are Shorts.');
  });

  test('a channel view whose channel is gone goes to the first channel by name, or home', () => {
    state.sources = [source(2, { name: 'beta' }), source(3, { name: 'Alpha' })];
    views.setView({ type: 'source', id: 'yt:gone', tab: 'videos' });
    assert.deepEqual(state.view, { type: 'source', id: state.sources[1].id, tab: 'videos' });
    state.sources = [];
    views.setView({ type: 'source', id: 'yt:gone' });
    assert.deepEqual(state.view, { type: 'home' });
    assert.equal($('#content .empty h3').textContent, 'Nothing to see yet');
  });
});

describe('mergedShorts', () => {
  test('undated Shorts take the date above them; equal dates keep each channel\'s order', () => {
    const a = source(1);
    const b = source(2);
    state.feeds[a.channelId] = { videos: [video('a2', { published: '2026-05-01T00:00:00+00:00', isShort: true })] };
    state.feeds[b.channelId] = { videos: [video('b1', { published: '2026-05-01T00:00:00+00:00', isShort: true })] };
    state.shorts[a.channelId] = { videos: [video('a1', { published: '' }), video('a2', { published: '' }), video('a3', { published: '' })] };
    state.shorts[b.channelId] = { videos: [video('b1', { published: '' }), video('b2', { published: '' })] };
    const out = views.mergedShorts([a, b]);
    const ids = out.map((x) => x.video.title.slice(6));
    // a1 takes the first known date (a2's), then a2 sets it: sort times t, t-1, t-2 for a; t, t-1 for b.
    assert.deepEqual(ids, ['a1', 'b1', 'a2', 'b2', 'a3']);
    assert.equal(out.find((x) => x.video.title === 'Video a2').video.published, '2026-05-01T00:00:00+00:00');
  });
});

describe('channel search', () => {
  test('submitting trims, cuts to 150, keeps the tab and filter; spaces only clear both', () => {
    const s = source(1);
    const view = { type: 'source', id: s.id, tab: 'shorts', sort: 'oldest', q: 'old', only: 'shorts' };
    assert.deepEqual(channel.submitChannelSearch(s, '  x'.padEnd(200, 'y') + ' ', view),
      { type: 'source', id: s.id, tab: 'shorts', sort: 'oldest', q: ('x'.padEnd(150, 'y')), only: 'shorts' });
    assert.deepEqual(channel.submitChannelSearch(s, '   ', view), { type: 'source', id: s.id, tab: 'shorts', sort: 'oldest' });
    assert.equal(channel.submitChannelSearch(s, ' old ', view), null);
  });

  test('a redraw while typing keeps the focus and the caret', async () => {
    const s = source(1);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [video('a')], continuation: null };
    lists.pagesFor('live')[s.channelId] = { videos: [], continuation: null };
    lists.pagesFor('members')[s.channelId] = { videos: [], continuation: null };
    views.setView({ type: 'source', id: s.id, tab: 'videos' });
    const f = $('.search-input');
    f.focus();
    f.value = 'hello';
    f.dispatchEvent(new window.Event('input'));
    f.setSelectionRange(2, 2);
    views.render();
    await flush();
    const g = $('.search-input');
    assert.notEqual(g, f);
    assert.equal(document.activeElement, g);
    assert.equal(g.value, 'hello');
    assert.equal(g.selectionStart, 2);
  });
});

describe('an open channel playlist', () => {
  test('its count: the Playlists tab\'s word, else what is loaded, "+" while more is to come', () => {
    const page = (n, more) => ({ videos: Array.from({ length: n }, (_, i) => video('p' + i)), continuation: more ? 'c' : null });
    assert.equal(channel.playlistCount('12 videos', page(3, false)), '12 videos');
    assert.equal(channel.playlistCount('', undefined), '');
    assert.equal(channel.playlistCount('', page(1, false)), '1 video');
    assert.equal(channel.playlistCount('', page(100, true)), '100 videos+');
  });

  test('the page shows its header, its numbered rows and the back link', () => {
    const s = source(1);
    state.sources = [s];
    lists.pagesFor('list:PLx')[s.channelId] = { videos: [video('a'), video('b')], continuation: null, title: 'Best of' };
    lists.pagesFor('live')[s.channelId] = { videos: [], continuation: null };
    lists.pagesFor('members')[s.channelId] = { videos: [], continuation: null };
    views.setView({ type: 'source', id: s.id, tab: 'playlists', list: 'PLx', listTitle: 'Old name' });
    assert.equal($('#content .hero-title').textContent, 'Best of');
    assert.equal($('#content .hero-meta').textContent, '2 videos · Channel 1');
    assert.deepEqual([...document.querySelectorAll('#content .v-row .v-num .n')].map((n) => n.textContent), ['1', '2']);
    assert.equal($('#content .link-btn.back').textContent, '← All playlists');
    assert.equal($('#content .footnote').textContent, "That's every video (2).");
  });
});

describe('stream line and pills', () => {
  const cases = [
    [{ live: 'now', liveText: '1,234 watching' }, 'Live now · 1.2K watching'],
    [{ live: 'now', liveText: '2.5K watching now' }, 'Live now · 2.5K watching'],
    [{ live: 'now', liveText: '' }, 'Live now'],
    [{ live: 'now', liveText: '0 watching' }, 'Live now'],
    [{ live: 'upcoming', liveText: '' }, 'Coming up'],
    [{ live: 'upcoming', liveText: '12/30/26, 8:00 PM' }, 'Scheduled for 12/30/26, 8:00 PM'],
  ];
  for (const [v, want] of cases) test(want, () => assert.equal(cards.streamText(v), want));

  test('a Short without a date has no pill on its card but "Short" on its row', () => {
    const v = video('s', { isShort: true, published: '' });
    assert.equal(cards.videoCard(v, null, false).querySelector('.pill.len'), null);
    assert.equal(cards.videoRow(v, null, {}).querySelector('.pill.len').textContent, 'Short');
  });

  test('outside text stays text and only https pictures are used', () => {
    const v = video('x', { title: '<img src=x onerror=alert(1)>', thumbnail: 'http://evil/vi/abcdefghijk/a.jpg' });
    const card = cards.videoCard(v, null, true, { channelName: '<b>n</b>' });
    assert.equal(card.querySelector('.card-title').textContent, v.title);
    assert.equal(card.querySelectorAll('.card-title *').length, 0);
    assert.ok([...card.querySelectorAll('img')].every((i) => i.src.startsWith('https://')));
  });
});

describe('rows of a channel playlist', () => {
  test('name the uploader the listing gives when it is another channel', () => {
    const s = source(1);
    const other = cards.videoRow(video('o', { channelName: 'Audio Lounge Music' }), s, { index: 0, uploader: true });
    assert.equal(other.querySelector('.v-channel').localName, 'span');
    assert.equal(other.querySelector('.v-channel').textContent, 'Audio Lounge Music');
    // Elsewhere (the user's own playlists) the followed channel stays named, as a link to it.
    const own = cards.videoRow(video('o', { channelName: 'Audio Lounge Music' }), s, { index: 0 });
    assert.equal(own.querySelector('.v-channel').textContent, 'Channel 1');
    for (const v of [video('a'), video('b', { channelName: 'Channel 1' })]) {
      const own = cards.videoRow(v, s, { index: 0, uploader: true });
      assert.equal(own.querySelector('.v-channel').localName, 'button');
      assert.equal(own.querySelector('.v-channel').textContent, 'Channel 1');
    }
  });
});

describe('the Load more button', () => {
  test('reads by kind and is disabled while a load runs', async () => {
    const s = source(1);
    assert.equal(cards.loadMoreButton([s], 'shorts').textContent, 'Load more Shorts');
    lists.pagesFor('videos')[s.channelId] = { videos: [], continuation: 'c' };
    state.feeds[s.channelId] = lists.pagesFor('videos')[s.channelId];
    let release;
    answer('get_more_videos', () => new Promise((r) => { release = r; }));
    const p = lists.loadMore([s], 'videos');
    const b = cards.loadMoreButton([s], 'videos');
    assert.equal(b.textContent, 'Loading more…');
    assert.equal(b.disabled, true);
    release({ videos: [], continuation: null });
    await p;
    assert.equal(calls.filter((c) => c.cmd === 'get_more_videos').length, 1);
  });
});

describe('reorderable', () => {
  function box(n) {
    const b = document.createElement('div');
    for (let i = 0; i < n; i++) {
      const row = cards.videoRow(video('r' + i), null, { index: i, drag: true });
      row.getBoundingClientRect = () => ({ top: i * 50, bottom: i * 50 + 50, height: 50, left: 0, right: 100, width: 100 });
      b.append(row);
    }
    document.getElementById('content').replaceChildren(b);
    const moves = [];
    cards.reorderable(b, (from, to) => {
      moves.push([from, to]);
      const rows = [...b.children];
      const [r] = rows.splice(from, 1);
      rows.splice(to, 0, r);
      b.replaceChildren(...rows);
    });
    return { b, moves };
  }
  const pointer = (type, target, y) => target.dispatchEvent(new window.MouseEvent(type, { button: 0, clientY: y, bubbles: true }));

  test('arrow keys on a grip move its row one place, never past either end, and keep the focus', () => {
    const { b, moves } = box(3);
    const grip = (i) => b.children[i].querySelector('.v-grip');
    grip(0).dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    assert.deepEqual(moves, []);
    grip(0).dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    assert.deepEqual(moves, [[0, 1]]);
    assert.equal(document.activeElement, b.children[1].querySelector('.v-grip'));
    assert.equal(b.children[1].dataset.video, 'r0_________');
    grip(2).dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    assert.deepEqual(moves, [[0, 1]]);
  });

  test('a drag moves by centres; a release at the start calls nothing; the click after a drag is swallowed', () => {
    const { b, moves } = box(4);
    const first = b.children[0];
    pointer('pointerdown', first, 25);
    pointer('pointermove', window, 28);
    pointer('pointerup', window, 28);
    assert.deepEqual(moves, []);
    pointer('pointerdown', first, 25);
    pointer('pointermove', window, 60);
    pointer('pointermove', window, 140);
    pointer('pointerup', window, 140);
    assert.deepEqual(moves, [[0, 2]]);
    let played = false;
    b.addEventListener('click', () => { played = true; });
    b.children[2].querySelector('.v-title').click();
    assert.equal(played, false);
  });

  test('one row cannot be dragged', () => {
    const { b, moves } = box(1);
    pointer('pointerdown', b.children[0], 10);
    pointer('pointermove', window, 200);
    pointer('pointerup', window, 200);
    assert.deepEqual(moves, []);
  });

  test('the main area scrolls near its edges, at most 18 px a frame', () => {
    assert.equal(cards.edgeScroll(100, 80, 700), 0);
    assert.equal(cards.edgeScroll(71, 80, 700), -3);
    assert.equal(cards.edgeScroll(0, 80, 700), -18);
    assert.equal(cards.edgeScroll(730, 80, 700), 10);
    assert.equal(cards.edgeScroll(2000, 80, 700), 18);
  });
});

describe('news of the feeds', () => {
  // Settings and Downloads hold nothing of the feeds: a list that loads while one of them is
  // up leaves its page as it is (a button about to be clicked, a focused field), and the
  // sidebar is drawn again; a view of videos is drawn again.
  const cases = [
    [{ type: 'settings' }, false],
    [{ type: 'downloads' }, false],
    [{ type: 'source', tab: 'videos' }, true],
    [{ type: 'all' }, true],
  ];
  for (const [view, redrawn] of cases) {
    test(`on ${view.type}: the page ${redrawn ? 'is drawn again' : 'stays'}, the sidebar is drawn again`, async () => {
      const s = source(1);
      state.sources = [s];
      state.settings.showAll = true;
      state.feeds[s.channelId] = { videos: [video('a1')], continuation: null };
      views.setView(view.type === 'source' ? { ...view, id: s.id } : view);
      await flush();
      if (view.type === 'settings') assert.ok($('#content .settings .set-group'), 'Settings is drawn');
      // What only a drawing of the page anew takes away.
      $('#content').append(Object.assign(document.createElement('i'), { id: 'mark' }));
      // News of one channel's list counts only where that channel is shown.
      const news = [undefined, { key: 'videos' }, ...(view.type === 'source' ? [{ sourceId: s.id, key: 'videos' }] : [])];
      for (const [n, detail] of news.entries()) {
        state.sources = [{ ...s, name: `Renamed ${n}` }];
        nav.emit('feeds-changed', detail);
        await flush();
        assert.equal(!$('#mark'), redrawn, `after news ${n}`);
        assert.equal($('.sidebar .src-btn .src-name').textContent, `Renamed ${n}`, `the sidebar after news ${n}`);
        if (redrawn) $('#content').append(Object.assign(document.createElement('i'), { id: 'mark' }));
      }
    });
  }
});
