// The playlist queue: Next at the end of a channel's loaded list fetches its next page.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.document = { getElementById: () => null, querySelector: () => null, querySelectorAll: () => [] };
const { state } = await import('../../../ui/js/store.js');
const { P } = await import('../../../ui/js/player/core.js');
const { feeds, nextInQueue, channelQueue, setRandom } = await import('../../../ui/js/player/queue.js');

const video = (n) => ({ videoId: 'vid' + String(n).padStart(8, '0'), title: 'Video ' + n });

function channel(pages) {
  const source = { id: 'yt:UC1', channelId: 'UC1', name: 'Channel' };
  const page = { videos: [video(0), video(1)], continuation: 'tok1', title: 'A list' };
  const asked = [];
  Object.assign(feeds, {
    sourceForChannel: (cid) => (cid === 'UC1' ? source : null),
    sourceById: (id) => (id === source.id ? source : null),
    pagesFor: () => ({ UC1: page }),
    nextPage: async (src, key, token) => {
      asked.push(token);
      const next = pages.shift();
      if (next instanceof Error) throw next;
      return next;
    },
  });
  return { source, page, asked };
}

test('Next at the last loaded video loads the next page, adds only new videos and moves on', async () => {
  state.settings = { playlistLoop: false, playlistShuffle: false };
  const { source, page, asked } = channel([{ videos: [video(1), video(2), video(3)], continuation: null }]);
  const q = channelQueue(source, 'list:PL1', video(1));
  assert.equal(q.name, 'A list');
  assert.equal(q.index, 1);
  P.playing = video(1);
  P.queue = q;
  assert.equal(await nextInQueue(q), 2);
  assert.deepEqual(asked, ['tok1']);
  assert.deepEqual(q.items.map((i) => i.video.videoId), [0, 1, 2, 3].map((n) => video(n).videoId));
  assert.deepEqual(page.videos.map((v) => v.videoId), [0, 1, 2, 3].map((n) => video(n).videoId));
  assert.equal(page.continuation, null);
  // at the real end: nothing more to load and no Loop
  P.playing = video(3);
  assert.equal(await nextInQueue(q), -1);
  assert.equal(asked.length, 1);
  // with Loop on it wraps to the first
  state.settings.playlistLoop = true;
  assert.equal(await nextInQueue(q), 0);
});

test('a failed page leaves the queue at its end; the token stays for the next try', async () => {
  state.settings = { playlistLoop: false, playlistShuffle: false };
  const { source, page } = channel([new Error('offline')]);
  const q = channelQueue(source, 'list:PL1', video(1));
  P.playing = video(1);
  assert.equal(await nextInQueue(q), -1);
  assert.equal(page.continuation, 'tok1');
  assert.equal(q.items.length, 2);
});

test('with Shuffle and Loop the wrap-around never starts with the video that just ended', async () => {
  state.settings = { playlistLoop: true, playlistShuffle: true };
  const { source } = channel([]);
  for (const r of [() => 0, () => 0.999, () => 0.5]) {
    setRandom(r);
    const q = channelQueue(source, 'videos', video(1));
    q.items = q.items.slice(0, 2);
    q.page = null;
    P.playing = video(1);
    feeds.pagesFor = () => ({ UC1: { videos: [video(0), video(1)], continuation: null } });
    const first = await nextInQueue(q);
    assert.ok(first >= 0);
    // from the last of the order, the wrap comes next
    P.playing = q.items[q.order[q.order.length - 1]].video;
    const wrapped = await nextInQueue(q);
    assert.notEqual(q.items[wrapped].video.videoId, P.playing.videoId);
  }
  setRandom(Math.random);
});
