import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, source, video, flush, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const lists = await import('../../ui/js/lists.js');
const cards = await import('../../ui/js/cards.js');
const { provide: provideDownloads } = await import('../../ui/js/ports/downloads.js');
const { provideRecordLogic } = await import('../../ui/js/downloads/records.js');
provideRecordLogic();
const { state } = store;

beforeEach(() => {
  freshStore(store);
  state.view = { type: 'home' };
});

describe('pageKeyFor', () => {
  const cases = [
    ['a query names the search list whatever the tab', { tab: 'shorts', q: 'a:b' }, false, { tab: 'search', sort: null, key: 'search:a:b' }],
    ['an open channel playlist', { tab: 'playlists', list: 'PL1' }, false, { tab: 'playlists', sort: null, key: 'list:PL1', list: 'PL1' }],
    ['the playlists grid', { tab: 'playlists' }, false, { tab: 'playlists', sort: null, key: 'playlists' }],
    ['an unknown tab is Videos', { tab: 'nope' }, false, { tab: 'videos', sort: 'latest', key: 'videos' }],
    ['oldest Shorts', { tab: 'shorts', sort: 'oldest' }, false, { tab: 'shorts', sort: 'oldest', key: 'shorts:oldest' }],
    ['popular without Show Popular falls back', { tab: 'videos', sort: 'popular' }, false, { tab: 'videos', sort: 'latest', key: 'videos' }],
    ['popular with Show Popular', { tab: 'live', sort: 'popular' }, true, { tab: 'live', sort: 'popular', key: 'live:popular' }],
    ['members ignores any order', { tab: 'members', sort: 'oldest' }, true, { tab: 'members', sort: 'latest', key: 'members' }],
  ];
  for (const [name, view, popular, want] of cases) {
    test(name, () => {
      state.settings.showPopular = popular;
      assert.deepEqual(lists.pageKeyFor(view), want);
    });
  }
});

describe('loadPage', () => {
  test('each key calls its command with the arguments the key holds', async () => {
    const s = source(1);
    for (const c of ['search_channel', 'get_members_videos', 'get_live', 'get_playlist_videos', 'get_sorted_videos']) {
      answer(c, { title: 'T', videos: [video('x')], continuation: null });
    }
    for (const key of ['search:a:b c', 'members', 'live', 'list:PLx', 'shorts:popular']) await lists.loadPage(s, key);
    assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [
      ['search_channel', { channelId: s.channelId, query: 'a:b c' }],
      ['get_members_videos', { channelId: s.channelId }],
      ['get_live', { channelId: s.channelId, refresh: false }],
      ['get_playlist_videos', { channelId: s.channelId, playlistId: 'PLx' }],
      ['get_sorted_videos', { channelId: s.channelId, tab: 'shorts', order: 'popular' }],
    ]);
    assert.equal(lists.pagesFor('list:PLx')[s.channelId].title, 'T');
  });

  test('a failed first page keeps the message and no token', async () => {
    const s = source(1);
    answer('get_live', () => { throw { existing: null, message: 'Couldn\'t reach YouTube.' }; });
    await lists.loadPage(s, 'live');
    assert.deepEqual(lists.pagesFor('live')[s.channelId], { videos: [], error: 'Couldn\'t reach YouTube.' });
  });
});

describe('loadFeed and the partial Videos list', () => {
  test('a partial list is asked for again once, 4 s later, and only its own page is redrawn', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const s = source(1);
      state.sources = [s];
      state.view = { type: 'source', id: s.id, tab: 'videos' };
      let n = 0;
      answer('get_videos', (args) => { n++; return { title: '', videos: [video('v' + n)], continuation: null, partial: !args.refresh || n < 3 }; });
      await lists.loadFeed(s);
      assert.equal(state.feeds[s.channelId].partial, true);
      assert.equal(n, 1);
      mock.timers.tick(3999);
      await flush();
      assert.equal(n, 1);
      mock.timers.tick(1);
      await flush();
      assert.equal(n, 2);
      assert.equal(calls[1].args.refresh, true);
      // A second non-refresh load of the same channel is not retried again.
      await lists.loadFeed(s);
      mock.timers.tick(10000);
      await flush();
      assert.equal(n, 3);
    } finally {
      mock.timers.reset();
    }
  });

  test('a full list is not retried and stores partial false', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const s = source(2);
      answer('get_videos', { title: '', videos: [], continuation: 'c' });
      await lists.loadFeed(s);
      mock.timers.tick(5000);
      await flush();
      assert.equal(calls.length, 1);
      assert.deepEqual(state.feeds[s.channelId], { videos: [], continuation: 'c', partial: false });
    } finally {
      mock.timers.reset();
    }
  });
});

describe('loadMore', () => {
  test('one load at a time; channels without a token are left out; known videos are not added twice', async () => {
    const a = source(1);
    const b = source(2);
    const map = lists.pagesFor('videos:oldest');
    map[a.channelId] = { videos: [video('a1'), video('a2')], continuation: 'ta' };
    map[b.channelId] = { videos: [video('b1')], continuation: null };
    let release;
    const gate = new Promise((r) => { release = r; });
    answer('get_more_videos', async (args) => {
      await gate;
      return { title: '', videos: [video('a2'), video('a3'), video('a3')], continuation: args.continuation === 'ta' ? 'tb' : null };
    });
    const first = lists.loadMore([a, b], 'videos:oldest');
    assert.equal(lists.loadingMore, true);
    await lists.loadMore([a, b], 'videos:oldest');
    release();
    await first;
    assert.equal(lists.loadingMore, false);
    assert.deepEqual(calls.map((c) => c.args), [{ channelId: a.channelId, continuation: 'ta' }]);
    // The duplicate check uses the videos held before this page, so a3 twice in one page stays twice.
    assert.deepEqual(map[a.channelId].videos.map((v) => v.title), ['Video a1', 'Video a2', 'Video a3', 'Video a3']);
    assert.equal(map[a.channelId].continuation, 'tb');
  });

  test('a failed further page keeps its token and can be tried again for the same page', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const a = source(1);
      const map = lists.pagesFor('shorts:popular');
      map[a.channelId] = { videos: [video('a1')], continuation: 'tok' };
      let fail = true;
      answer('get_more_videos', () => { if (fail) throw 'Command get_more_videos failed'; return { videos: [video('a9')], continuation: null }; });
      await lists.loadMore([a], 'shorts:popular');
      assert.equal(map[a.channelId].continuation, 'tok');
      assert.equal(map[a.channelId].moreError, 'Command get_more_videos failed');
      fail = false;
      // The next try comes after its pause.
      mock.timers.tick(lists.MORE_RETRY_MS[0]);
      await lists.loadMore([a], 'shorts:popular');
      assert.deepEqual(calls.map((c) => c.args.continuation), ['tok', 'tok']);
      assert.equal(map[a.channelId].moreError, undefined);
      assert.equal(map[a.channelId].continuation, null);
    } finally {
      mock.timers.reset();
    }
  });

  test('search pages go through search_channel with an empty query', async () => {
    const a = source(1);
    lists.pagesFor('search:x')[a.channelId] = { videos: [], continuation: 'st' };
    answer('search_channel', { videos: [], continuation: null });
    await lists.loadMore([a], 'search:x');
    assert.deepEqual(calls[0], { cmd: 'search_channel', args: { channelId: a.channelId, query: '', continuation: 'st' } });
  });
});

describe('getDescription', () => {
  test('kept after the first answer; a failure is passed on and not kept', async () => {
    let fail = true;
    answer('get_description', () => { if (fail) throw { existing: null, message: 'No' }; return 'Text'; });
    await assert.rejects(lists.getDescription('vid'), { message: 'No' });
    fail = false;
    assert.equal(await lists.getDescription('vid'), 'Text');
    assert.equal(await lists.getDescription('vid'), 'Text');
    assert.equal(calls.length, 2);
  });
});

describe('download badges', () => {
  const withDownloads = (records) => { provideDownloads({ records: () => new Map(Object.entries(records)) }); };

  test('the best finished copy wins; a download on the way shows instead', () => {
    withDownloads({
      1: { videoId: 'v1', status: 'done', qualityLabel: '720p', height: 720, path: '/d/a.mp4' },
      2: { videoId: 'v1', status: 'done', qualityLabel: '1080p60 HDR (vp9)', height: 1080, path: '/d/b.mp4' },
      3: { videoId: 'v1', status: 'done', qualityLabel: '1080p', height: 1080, path: '/d/c.mp4' },
      4: { videoId: 'v2', status: 'done', qualityLabel: '1080p', height: 1080, path: '/d/d.mp4' },
      5: { videoId: 'v2', status: 'downloading', part: 2, parts: 2, percent: 50.7 },
      6: { videoId: 'v3', status: 'queued' },
      7: { videoId: 'v4', status: 'done', height: 0, path: '/d/e.mp3', qualityLabel: 'Audio only' },
      8: { videoId: 'v5', status: 'downloading', pct: 12.9 },
      9: { videoId: 'v5', status: 'starting' },
    });
    const s = lists.downloadStates();
    assert.deepEqual(Object.fromEntries(s), {
      v1: { kind: 'done', text: '1080p60 HDR' },
      v2: { kind: 'busy', text: '75%' },
      v3: { kind: 'busy', text: 'Waiting' },
      v4: { kind: 'done', text: 'Audio' },
      v5: { kind: 'busy', text: '12%' },
    });
  });

  test('a remembered copy on a drive that is not plugged in shows no badge; paths compare exactly', () => {
    withDownloads({ 1: { videoId: 'x', status: 'done', offline: true, path: '/media/u/V/A.mp4' } });
    store.store.set('downloaded', { x: { path: '/media/u/V/A.mp4', label: '480p' }, y: { path: '/d/y.mp4', label: '' }, z: { path: '/media/u/v/a.mp4', label: '720p' } });
    assert.deepEqual(Object.fromEntries(lists.downloadStates()), { y: { kind: 'done', text: 'Downloaded' }, z: { kind: 'done', text: '720p' } });
  });

  test('label ranks: higher resolution first, HDR breaks a tie', () => {
    const texts = ['720p', '1080p', '1080p HDR', 'Audio', 'Downloaded', '2160p'];
    assert.deepEqual(texts.slice().sort((a, b) => lists.labelRank(b) - lists.labelRank(a)), ['2160p', '1080p HDR', '1080p', '720p', 'Audio', 'Downloaded']);
    assert.equal(lists.shortLabel('1080p60 HDR extra'), '1080p60 HDR');
    assert.equal(lists.shortLabel('Best available'), 'Best available');
  });

  test('painting replaces only the badges that changed', () => {
    withDownloads({ 1: { videoId: 'aaaaaaaaaaa', status: 'queued' } });
    const content = document.getElementById('content');
    content.innerHTML = '<article class="card" data-video="aaaaaaaaaaa"><div class="thumb-badges bottom"></div></article>'
      + '<div class="v-row" data-video="bbbbbbbbbbb"><div class="v-dl"><span class="pill dl-badge done" data-key="done:720p">old</span></div></div>'
      + '<article class="card" data-video="ccccccccccc"></article>';
    provideDownloads({ records: () => new Map(Object.entries({ 1: { videoId: 'aaaaaaaaaaa', status: 'queued' }, 2: { videoId: 'bbbbbbbbbbb', status: 'done', height: 720, qualityLabel: '720p' } })) });
    const kept = content.querySelector('.v-dl .dl-badge');
    cards.paintDownloadBadges();
    assert.equal(content.querySelector('.thumb-badges .dl-badge').dataset.key, 'busy:Waiting');
    assert.equal(content.querySelector('.v-dl .dl-badge'), kept);
    provideDownloads({ records: () => new Map() });
    cards.paintDownloadBadges();
    assert.equal(content.querySelectorAll('.dl-badge').length, 0);
  });
});
