// "All videos" over many channels: the merged, sorted list is made once per change of
// the channels' lists and kept; each video's date is read once, not on every comparison.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, source, video, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const lists = await import('../../ui/js/lists.js');
const vl = await import('../../ui/js/videolist.js');
const { provide: provideDownloads, withdraw } = await import('../../ui/js/ports/downloads.js');
const { state } = store;

const day = (n) => new Date(Date.UTC(2024, 0, 1) + n * 3600 * 1000).toISOString();
const sources = Array.from({ length: 12 }, (_, i) => source(i + 1));

function fill() {
  for (const [c, s] of sources.entries()) {
    const videos = [];
    for (let i = 0; i < 20; i++) {
      const n = c * 20 + i;
      // Interleaved dates across channels, a Short and a members-only video now and then, one with no date.
      videos.push(video('c' + c + 'v' + i, {
        channelId: s.channelId, published: n % 37 === 0 ? '' : day((n * 7919) % 1000),
        isShort: n % 11 === 0, membersOnly: n % 13 === 0,
      }));
    }
    state.feeds[s.channelId] = { videos, continuation: c % 3 ? 'more' : null };
  }
}

// What the list must be: every channel's videos, Shorts and members-only ones out, newest first.
function reference() {
  const all = [];
  for (const s of sources) for (const v of state.feeds[s.channelId].videos) all.push({ video: v, source: s });
  const t = (v) => (Number.isFinite(Date.parse(v.published || '')) ? Date.parse(v.published) : -Infinity);
  return all.filter((x) => !x.video.isShort && !x.video.membersOnly)
    .sort((a, b) => t(b.video) - t(a.video) || 0).map((x) => x.video.videoId);
}

let goneBy = new Map();

beforeEach(() => {
  freshStore(store);
  state.sources = sources;
  state.feeds = {};
  goneBy = new Map();
  provideDownloads({ goneForSource: (s) => goneBy.get(s.id) || [] });
  fill();
});

test('the merged list is kept until a channel\'s list or its gone videos change', () => {
  const first = vl.collectVideos(sources);
  assert.deepEqual(first.items.map((x) => x.video.videoId), reference());
  assert.ok(first.hidden > 0);
  assert.equal(vl.collectVideos(sources).items, first.items, 'nothing changed: the kept list');
  // One channel's list and a group's drawn in between keep it too.
  vl.collectVideos([sources[3]]);
  const group = vl.collectVideos(sources.slice(0, 3));
  assert.equal(vl.collectVideos(sources).items, first.items, 'a look at one channel or a group keeps it');
  assert.equal(vl.collectVideos(sources.slice(0, 3)).items, group.items);
  // The Shorts of all channels are another list, kept apart.
  assert.notEqual(vl.collectVideos(sources, { kind: 'shorts', key: 'shorts' }).items, first.items);
  assert.equal(vl.collectVideos(sources).items, first.items);

  // A further page appended in place.
  const s = sources[4];
  lists.appendPage(state.feeds[s.channelId], { videos: [video('late', { channelId: s.channelId, published: day(5000) })], continuation: null });
  const grown = vl.collectVideos(sources);
  assert.notEqual(grown.items, first.items);
  assert.equal(grown.items[0].video.videoId, video('late').videoId, 'the newest comes first');
  assert.deepEqual(grown.items.map((x) => x.video.videoId), reference());

  // A channel's list loaded anew.
  state.feeds[sources[0].channelId] = { videos: [video('fresh', { channelId: sources[0].channelId, published: day(-50) })], continuation: null };
  const fresh = vl.collectVideos(sources);
  assert.deepEqual(fresh.items.map((x) => x.video.videoId), reference());
  assert.equal(vl.collectVideos(sources).items, fresh.items);

  // A gone video joins its channel's videos.
  const gv = video('gone1', { channelId: sources[2].channelId, published: day(4000) });
  goneBy.set(sources[2].id, [gv]);
  const withGone = vl.collectVideos(sources);
  assert.ok(withGone.items.some((x) => x.video === gv));
  assert.equal(withGone.items[1].video, gv);
  goneBy.delete(sources[2].id);
  assert.ok(!vl.collectVideos(sources).items.some((x) => x.video === gv));
  withdraw('goneForSource');
});

test('each date is read once however many comparisons the sort makes', () => {
  const real = Date.parse;
  let parses = 0;
  Date.parse = (t) => {
    parses += 1;
    return real(t);
  };
  try {
    // Lists as they come in: their dates are read on the way in.
    for (const s of sources) {
      const page = state.feeds[s.channelId];
      state.feeds[s.channelId] = { videos: [], continuation: 'x' };
      lists.appendPage(state.feeds[s.channelId], page);
    }
    const entered = parses;
    const videos = sources.reduce((n, s) => n + state.feeds[s.channelId].videos.length, 0);
    assert.ok(entered <= videos, entered + ' parses for ' + videos + ' videos');
    const got = vl.collectVideos(sources);
    assert.ok(got.items.length > 100);
    assert.equal(parses, entered, 'the sort read no date again');
  } finally {
    Date.parse = real;
  }
});
