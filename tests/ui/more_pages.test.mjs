// Further pages that fail: the pauses before each new try, the six requests at most, the
// list's end that then offers a Retry, one toast per run of failures, and the end of a
// list whose next page leads back to one already asked for.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, source, video, flush, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const lists = await import('../../ui/js/lists.js');
const nav = await import('../../ui/js/nav.js');
const views = await import('../../ui/js/views.js');
const channel = await import('../../ui/js/channel.js');
const library = await import('../../ui/js/library.js');
const q = await import('../../ui/js/downloads/queue.js');
const batch = await import('../../ui/js/downloads/batch.js');
const { setDownloaderStatus } = await import('../../ui/js/downloads/folder.js');
const { state } = store;
const $ = (s) => document.querySelector(s);
const asked = (cmd) => calls.filter((c) => c.cmd === cmd).length;

// Every text the toast box is given, in order.
const toasts = [];
new window.MutationObserver(() => toasts.push($('#toast').textContent))
  .observe($('#toast'), { childList: true, characterData: true, subtree: true });

beforeEach(() => {
  freshStore(store);
  library.loadLibrary();
  state.view = { type: 'home' };
  toasts.length = 0;
  mock.timers.enable({ apis: ['setTimeout'] });
});

afterEach(() => {
  mock.timers.reset();
  lists.setRetryScale(1);
});

describe('the pauses', () => {
  test('are 2, 4, 8, 16 and 32 seconds, and a scale shortens every one of them', () => {
    assert.deepEqual(lists.MORE_RETRY_MS, [2000, 4000, 8000, 16000, 32000]);
    for (const [scale, first] of [[1, 2000], [0.5, 1000]]) {
      lists.setRetryScale(scale);
      const record = { videos: [], continuation: 't' };
      let due = 0;
      lists.moreFailed(record, () => { due++; });
      mock.timers.tick(first - 1);
      assert.equal(due, 0);
      assert.equal(lists.moreState(record), 'waiting');
      mock.timers.tick(1);
      assert.equal(due, 1);
      assert.equal(lists.moreState(record), 'idle');
    }
    lists.setRetryScale(0);
    const record = { videos: [], continuation: 't' };
    lists.moreFailed(record, () => {});
    mock.timers.tick(1999);
    assert.equal(lists.moreState(record), 'waiting', 'a scale that is no positive number leaves the pauses whole');
  });
});

describe('a next page that keeps failing', () => {
  test('is asked for again only after each pause and only when the list asks; six requests, then only Retry asks', async () => {
    const s = source(1);
    const map = lists.pagesFor('live');
    map[s.channelId] = { videos: [video('a')], continuation: 'tok' };
    const record = map[s.channelId];
    let fail = true;
    answer('get_more_videos', () => {
      if (fail) throw 'HTTP 404';
      return { videos: [video('b')], continuation: null };
    });
    const drawn = [];
    const off = nav.on('feeds-changed', (d) => drawn.push(d));
    try {
      await lists.loadMore([s], 'live');
      assert.equal(asked('get_more_videos'), 1);
      for (const [i, pause] of lists.MORE_RETRY_MS.entries()) {
        // Every drawing of the list's end meanwhile asks nothing.
        await lists.loadMore([s], 'live');
        mock.timers.tick(pause - 1);
        await lists.loadMore([s], 'live');
        assert.equal(asked('get_more_videos'), i + 1, `before pause ${i + 1} is over`);
        assert.equal(lists.moreState(record), 'waiting');
        const before = drawn.length;
        mock.timers.tick(1);
        assert.equal(drawn.length, before + 1, 'the end of the pause draws the list again');
        // While the user is away from the list's end, nothing asks.
        mock.timers.tick(100000);
        assert.equal(asked('get_more_videos'), i + 1);
        await lists.loadMore([s], 'live');
        assert.equal(asked('get_more_videos'), i + 2);
      }
      assert.equal(lists.moreState(record), 'stuck');
      mock.timers.tick(1000000);
      await lists.loadMore([s], 'live');
      assert.equal(asked('get_more_videos'), 6);
      assert.deepEqual([...new Set(calls.map((c) => c.args.continuation))], ['tok']);
      assert.equal(record.moreError, 'HTTP 404');
      assert.equal(record.continuation, 'tok');

      fail = false;
      lists.retryMore(record);
      await lists.loadMore([s], 'live');
      assert.equal(asked('get_more_videos'), 7);
      assert.equal(lists.moreState(record), 'idle');
      assert.deepEqual(record.videos.map((v) => v.title), ['Video a', 'Video b']);
      assert.equal(record.moreError, undefined);
    } finally {
      off();
    }
  });

  test('a failure after a success starts a new run with the first pause', async () => {
    const s = source(2);
    const map = lists.pagesFor('members');
    map[s.channelId] = { videos: [], continuation: 'm1' };
    const record = map[s.channelId];
    const replies = ['fail', { videos: [video('x')], continuation: 'm2' }, 'fail'];
    answer('get_more_videos', () => {
      const r = replies.shift();
      if (r === 'fail') throw 'Rate limited';
      return r;
    });
    await lists.loadMore([s], 'members');
    mock.timers.tick(2000);
    await lists.loadMore([s], 'members');
    assert.equal(record.continuation, 'm2');
    await lists.loadMore([s], 'members');
    assert.equal(asked('get_more_videos'), 3);
    mock.timers.tick(1999);
    assert.equal(lists.moreState(record), 'waiting');
    mock.timers.tick(1);
    assert.equal(lists.moreState(record), 'idle');
  });
});

describe('the end of a channel list', () => {
  test('busy while a page waits, then "Couldn\'t load more videos." and a Retry that asks once; no toast', async () => {
    const s = source(3);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [video('v1')], continuation: 'next', partial: false };
    answer('get_live', { videos: [], continuation: null });
    answer('get_members_videos', { videos: [], continuation: null });
    let fail = true;
    answer('get_more_videos', () => {
      if (fail) throw { existing: null, message: 'Couldn\'t reach YouTube. Are you online? (HTTP 404)' };
      return { videos: [video('v2')], continuation: null };
    });
    views.setView({ type: 'source', id: s.id, tab: 'videos' });
    await flush();
    for (let i = 0; i < 6; i++) {
      const more = $('#content .load-more');
      assert.ok(more && !more.disabled, `the Load more button before try ${i + 1}`);
      more.click();
      await flush();
      assert.equal(asked('get_more_videos'), i + 1);
      if (i < 5) {
        assert.equal($('#content .load-more').disabled, true, 'busy while the pause runs');
        assert.equal($('#content .load-more').textContent, 'Loading more…');
        mock.timers.tick(lists.MORE_RETRY_MS[i]);
      }
    }
    assert.equal($('#content .load-more'), null);
    const end = $('#content .more-failed');
    assert.equal(end.querySelector('p').textContent, 'Couldn\'t load more videos.');
    assert.match($('#content .notice.error').textContent, /Channel 3 \(older\): Couldn't reach YouTube/);
    fail = false;
    const retry = end.querySelector('button');
    assert.equal(retry.textContent, 'Retry');
    retry.click();
    retry.click();
    await flush();
    assert.equal(asked('get_more_videos'), 7);
    assert.equal($('#content .more-failed'), null);
    assert.deepEqual([...document.querySelectorAll('#content .card .card-title')].map((b) => b.textContent), ['Video v1', 'Video v2']);
    assert.deepEqual(toasts, []);
  });
});

describe('the Playlists tab', () => {
  const pl = (id) => ({ id, title: 'List ' + id, thumbnail: '', count: '3 videos' });

  test('one toast per run of failures; after the last pause the grid ends in the failure and a Retry', async () => {
    const s = source(4);
    state.sources = [s];
    state.feeds[s.channelId] = { videos: [], continuation: null, partial: false };
    lists.pagesFor('playlists')[s.channelId] = { playlists: [pl('PLa')], continuation: 'pt' };
    const page = lists.pagesFor('playlists')[s.channelId];
    answer('get_live', { videos: [], continuation: null });
    answer('get_members_videos', { videos: [], continuation: null });
    let fail = true;
    answer('get_more_playlists', () => {
      if (fail) throw 'HTTP 404';
      return { playlists: [pl('PLb')], continuation: null };
    });
    views.setView({ type: 'source', id: s.id, tab: 'playlists' });
    await flush();
    await channel.loadMorePlaylists(s);
    for (const pause of lists.MORE_RETRY_MS) {
      await channel.loadMorePlaylists(s);
      assert.equal($('#content .load-more').disabled, true);
      mock.timers.tick(pause);
      assert.equal($('#content .load-more').disabled, false);
      await channel.loadMorePlaylists(s);
    }
    await flush();
    assert.equal(asked('get_more_playlists'), 6);
    assert.deepEqual(toasts, ['Couldn\'t load more playlists: HTTP 404']);
    assert.equal(lists.moreState(page), 'stuck');
    assert.equal($('#content .load-more'), null);
    assert.equal($('#content .more-failed p').textContent, 'Couldn\'t load more videos.');
    // A Retry that fails again starts a new run: one more toast, no more.
    $('#content .more-failed button').click();
    await flush();
    assert.equal(asked('get_more_playlists'), 7);
    assert.equal(toasts.length, 2);
    mock.timers.tick(2000);
    fail = false;
    await channel.loadMorePlaylists(s);
    assert.equal(asked('get_more_playlists'), 8);
    assert.deepEqual(page.playlists.map((p) => p.id), ['PLa', 'PLb']);
    assert.equal(toasts.length, 2);
  });
});

describe('where a list ends', () => {
  test('a token that comes back unchanged, or one asked for before, ends the list', () => {
    const same = { videos: [video('a')], continuation: 't1' };
    lists.appendPage(same, { videos: [], continuation: 't1' });
    assert.equal(same.continuation, null);
    const loop = { videos: [], continuation: 't1' };
    lists.appendPage(loop, { videos: [video('b')], continuation: 't2' });
    lists.appendPage(loop, { videos: [video('c')], continuation: 't1' });
    assert.equal(loop.continuation, null);
    assert.deepEqual(loop.videos.map((v) => v.title), ['Video b', 'Video c']);
    // A page with nothing on it but a new token goes on.
    const empty = { videos: [], continuation: 't1' };
    lists.appendPage(empty, { videos: [], continuation: 't2' });
    assert.equal(empty.continuation, 't2');
  });
});

describe('"Download all" gathering', () => {
  const S = source(5, { name: 'Beta' });

  beforeEach(() => {
    q.resetQueue();
    batch.resetBatch();
    state.settings = { downloadFolder: '/home/u/Videos' };
    state.sources = [S];
    setDownloaderStatus({ ready: true, defaultFolder: '/home/u/Videos' });
    answer('relay', () => false);
    answer('disk_free', 10e9);
    answer('get_formats', () => { throw 'offline'; });
    document.getElementById('batch-modal').removeAttribute('open');
  });

  const settle = async () => { for (let i = 0; i < 20; i++) await flush(); };
  // Download all for the channel, every pause of its walk waited out.
  const gatherUntilItGivesUp = async () => {
    const done = batch.downloadChannelList(S, 'videos', 'Beta · Videos');
    for (const pause of lists.MORE_RETRY_MS) {
      await settle();
      mock.timers.tick(pause);
    }
    return done;
  };

  test('a failing page is asked for again after each pause; a page with only a token goes on; a repeated token ends', async () => {
    answer('get_videos', { videos: [video('p0')], continuation: 't1' });
    const replies = { t1: ['fail', 'fail', 'fail', { videos: [], continuation: 't2' }], t2: [{ videos: [video('p2')], continuation: 't1' }] };
    answer('get_more_videos', (a) => {
      const r = replies[a.continuation].shift();
      if (r === 'fail') throw 'HTTP 429';
      return r;
    });
    const done = batch.downloadChannelList(S, 'videos', 'Beta · Videos');
    await settle();
    assert.equal(asked('get_more_videos'), 1);
    for (const [i, pause] of lists.MORE_RETRY_MS.slice(0, 3).entries()) {
      mock.timers.tick(pause - 1);
      await settle();
      assert.equal(asked('get_more_videos'), i + 1);
      mock.timers.tick(1);
      await settle();
    }
    const list = await done;
    // t1 four times (the last one answered), t2 once; t2 led back to t1.
    assert.deepEqual(calls.filter((c) => c.cmd === 'get_more_videos').map((c) => c.args.continuation), ['t1', 't1', 't1', 't1', 't2']);
    assert.equal(list.error, undefined);
    assert.deepEqual(list.videos.map((e) => e.video.title), ['Video p0', 'Video p2']);
  });

  test('it gives up after the last pause, keeping what was found', async () => {
    answer('get_videos', { videos: [video('p0')], continuation: 't1' });
    answer('get_more_videos', () => { throw 'HTTP 404'; });
    const list = await gatherUntilItGivesUp();
    assert.equal(asked('get_more_videos'), 6);
    assert.equal(list.error, 'HTTP 404');
    assert.equal(list.videos.length, 1);
    assert.equal(lists.loadingMore, false);
  });

  test("the pop-up's Retry after it gave up takes the walk up where it stopped, pauses from the start", async () => {
    answer('get_videos', { videos: [video('p0')], continuation: 't1' });
    let up = false;
    answer('get_more_videos', (a) => {
      if (!up) throw 'HTTP 404';
      return a.continuation === 't1' ? { videos: [video('p1')], continuation: 't2' } : { videos: [video('p2')] };
    });
    const list = await gatherUntilItGivesUp();
    await settle();
    assert.equal(asked('get_more_videos'), 6);
    const body = document.getElementById('batch-body');
    assert.match(body.textContent, /Couldn't load all of them \(HTTP 404\); these are the ones found\./);
    const retry = body.querySelector('button.retry-more');
    assert.ok(retry, 'a Retry beside the sentence');
    assert.equal(retry.textContent, 'Retry');
    up = true;
    retry.click();
    assert.equal(retry.disabled, true);
    await settle();
    assert.deepEqual(calls.filter((c) => c.cmd === 'get_more_videos').slice(6).map((c) => c.args.continuation), ['t1', 't2']);
    assert.equal(list.error, undefined);
    assert.deepEqual(list.videos.map((e) => e.video.title), ['Video p0', 'Video p1', 'Video p2']);
    assert.equal(body.querySelector('button.retry-more'), null, 'no Retry once every page came');
    assert.doesNotMatch(body.textContent, /Couldn't load all/);
  });

  test("when not even the first page came, the pop-up says so and its Retry asks for the list again", async () => {
    let up = false;
    answer('get_videos', () => {
      if (!up) throw 'HTTP 503';
      return { videos: [video('p0'), video('p1')] };
    });
    const list = await gatherUntilItGivesUp();
    await settle();
    const body = document.getElementById('batch-body');
    assert.match(body.textContent, /Couldn't load the videos: HTTP 503/);
    assert.equal(list.videos.length, 0);
    const retry = body.querySelector('button.retry-more');
    assert.ok(retry, 'a Retry beside the sentence');
    const before = asked('get_videos');
    up = true;
    retry.click();
    for (let i = 0; i < 3; i++) {
      await settle();
      mock.timers.tick(60000);
    }
    await settle();
    assert.ok(asked('get_videos') > before, 'the list asked for again');
    assert.deepEqual(list.videos.map((e) => e.video.title), ['Video p0', 'Video p1']);
    assert.equal(body.querySelector('button.retry-more'), null);
    assert.doesNotMatch(body.textContent, /Couldn't load the videos/);
  });

  test('closing the pop-up during a pause ends the walk without another request', async () => {
    answer('get_videos', { videos: [video('p0')], continuation: 't1' });
    answer('get_more_videos', () => { throw 'HTTP 404'; });
    const done = batch.downloadChannelList(S, 'videos', 'Beta · Videos');
    await settle();
    document.getElementById('batch-modal').removeAttribute('open');
    mock.timers.tick(2000);
    await done;
    assert.equal(asked('get_more_videos'), 1);
  });
});
