// The download list's records filed by video id and by channel: a record added,
// removed, set again under its key, moved to another id, given its video or channel
// later, and the list cleared, each leaves the lookups answering what a walk over every
// record would, in the list's order.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, video, source, freshStore } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const history = await import('../../../ui/js/downloads/history.js');
const sync = await import('../../../ui/js/downloads/sync.js');
const gone = await import('../../../ui/js/downloads/gone.js');
const { state, KEYS } = store;
const list = history.downloads;

const F = '/home/u/Videos/quillmoor';
const A = source(1);
const B = source(2);

// What the lookups must answer: every record, walked in the list's order.
const walkVideo = (id) => [...list.values()].filter((d) => d.videoId === id);
const walkChannel = (s) => [...list.values()].filter((d) => d.sourceId === s.id
  || (d.video && d.video.channelId === s.channelId) || (d.channel && d.channel.channelId === s.channelId));

function agree(label) {
  const ids = new Set([...list.values()].map((d) => d.videoId));
  for (const id of [...ids, 'nobody-here']) assert.deepEqual(list.ofVideo(id), walkVideo(id), label + ': video ' + id);
  for (const s of [A, B, source(3)]) {
    assert.deepEqual(list.ofChannel(s), walkChannel(s), label + ': channel ' + s.id);
    // Read in place, the same records: any of them, and each one in turn.
    assert.equal(list.someOfChannel(s, () => true), walkChannel(s).length > 0, label + ': any of channel ' + s.id);
    for (const d of walkChannel(s)) assert.ok(list.someOfChannel(s, (r) => r === d), label + ': ' + d.id + ' of channel ' + s.id);
  }
}

function rec(id, n, extra = {}) {
  const v = video(n, { channelId: A.channelId });
  return { id, status: 'done', videoId: v.videoId, path: F + '/' + n + '.mp4', height: 720, qualityLabel: '720p', video: v, sourceId: A.id, ...extra };
}

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  gone.resetGone();
  state.settings = { downloadFolder: F };
  state.sources = [A, B];
});

test('the lookups follow records added, removed, set again, moved to another id and cleared', () => {
  assert.ok(list instanceof history.DownloadList);
  const cases = [
    ['added', () => {
      list.set('h1', rec('h1', 'a1'));
      list.set('h2', rec('h2', 'a2'));
      list.set('h3', rec('h3', 'a1', { qualityLabel: '1080p', height: 1080 }));
      list.set('h4', rec('h4', 'b1', { sourceId: B.id, video: video('b1', { channelId: B.channelId }) }));
    }],
    ['a record without a followed channel, filed by its saved channel', () => {
      list.set('f1', rec('f1', 'b2', { sourceId: null, video: null, channel: { channelId: B.channelId, name: 'B' } }));
    }],
    ['removed', () => list.delete('h2')],
    ['removed twice', () => list.delete('h2')],
    ['set again under its key: the new record in the old one\'s place', () => list.set('h1', rec('h1', 'a9'))],
    ['moved to another id (a queued download that started)', () => {
      const r = list.get('h3');
      list.delete('h3');
      r.id = 77;
      list.set(77, r);
    }],
    ['a third and a fourth copy of one video, then two of them removed', () => {
      list.set('h7', rec('h7', 'a1', { path: F + '/a1 again.mp4' }));
      list.set('h8', rec('h8', 'a1', { path: F + '/a1 once more.mp4' }));
      list.delete(77);
      list.delete('h7');
    }],
    ['a record given another video id, then told', () => {
      const r = list.get('h8');
      r.videoId = video('a5').videoId;
      list.touch(r);
    }],
    ['the same record set again under its own key', () => list.set('h8', list.get('h8'))],
    ['a key that held no record given one keeps its place in the order', () => {
      list.set('x1', null);
      list.set('h9', rec('h9', 'a5', { path: F + '/a5 later.mp4' }));
      list.set('x1', rec('x1', 'a5', { path: F + '/a5 first.mp4' }));
      assert.deepEqual(list.ofVideo(video('a5').videoId).map((d) => d.id), ['h8', 'x1', 'h9']);
    }],
    ['cleared', () => list.clear()],
    ['added after the clear', () => list.set('h6', rec('h6', 'a6'))],
  ];
  for (const [label, change] of cases) {
    change();
    agree(label);
  }
});

test('a record whose video or channel is learnt later is filed again, and a sync fills one in place', () => {
  const bare = rec('f1', 'x1', { sourceId: null, video: null });
  list.set('f1', bare);
  assert.deepEqual(list.ofChannel(A), [], 'nothing says whose it is yet');
  // The Videos list has it: its details are looked up and kept.
  state.feeds[A.channelId] = { videos: [video('x1', { channelId: A.channelId })], continuation: null };
  history.downloadDetails(bare);
  assert.deepEqual(list.ofChannel(A), [bare]);
  agree('details learnt');
  // An index entry gives another record its video, moving it to channel B.
  const other = rec('f2', 'x2', { sourceId: null, video: null });
  list.set('f2', other);
  sync.fillFromIndex(other, { video: video('x2', { channelId: B.channelId }) });
  assert.deepEqual(list.ofChannel(B), [other]);
  agree('filled from the index');
  // The followed channel changed by hand, then told.
  bare.sourceId = B.id;
  list.touch(bare);
  agree('followed channel changed');
  assert.ok(list.ofChannel(B).includes(bare));
});

test('a channel page finds its gone videos among its own records only, as the whole walk did', () => {
  const ids = [];
  for (let i = 0; i < 40; i++) {
    const s = i % 2 ? B : A;
    const v = video('g' + i, { channelId: s.channelId, published: new Date(Date.UTC(2024, 0, 1 + i)).toISOString() });
    list.set('h' + i, rec('h' + i, 'g' + i, { video: v, sourceId: s.id }));
    ids.push(v.videoId);
  }
  store.store.set(KEYS.gone, Object.fromEntries(ids.map((id) => [id, { reason: '', at: 1 }])));
  store.store.set(KEYS.goneChecked, Object.fromEntries(ids.map((id) => [id, Date.now()])));
  gone.resetGone();
  const page = { videos: [video('listed', { channelId: A.channelId, published: '2024-01-10T00:00:00Z' })], continuation: 'more' };
  const got = gone.goneForSource(A, page).map((v) => v.videoId);
  // Channel A's even ones, published on or after the list's oldest date (10 January).
  const want = ids.filter((_, i) => i % 2 === 0 && i >= 9);
  assert.deepEqual(got, want);
  // A removed record leaves the answer; one moved to B leaves A's and joins B's.
  list.delete('h10');
  const moved = list.get('h12');
  moved.sourceId = B.id;
  moved.video = { ...moved.video, channelId: B.channelId };
  list.touch(moved);
  const after = gone.goneForSource(A, page).map((v) => v.videoId);
  assert.deepEqual(after, want.filter((id) => id !== ids[10] && id !== ids[12]));
  assert.ok(gone.goneForSource(B, { videos: page.videos, continuation: null }).map((v) => v.videoId).includes(ids[12]));
});

test('the best copy and the copies of a video come from its own records', () => {
  list.set('h1', rec('h1', 'c1', { qualityLabel: '720p', height: 720 }));
  list.set('h2', rec('h2', 'c1', { qualityLabel: '2160p', height: 2160, path: F + '/c1-4k.mp4' }));
  list.set('h3', rec('h3', 'c2', { qualityLabel: '1080p', height: 1080 }));
  assert.equal(history.bestCopy(video('c1').videoId).qualityLabel, '2160p');
  list.delete('h2');
  assert.equal(history.bestCopy(video('c1').videoId).qualityLabel, '720p');
  assert.equal(history.haveDownload(video('c2').videoId), true);
  list.delete('h3');
  assert.equal(history.haveDownload(video('c2').videoId), false);
});
