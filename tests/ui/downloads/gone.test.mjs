// Kept videos YouTube no longer has: the slow sweep, unanswered checks, a channel page's
// own questions, the tag and the saved picture.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, source, freshStore, flush } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const gone = await import('../../../ui/js/downloads/gone.js');
const { state, KEYS } = store;

const F = '/home/u/Videos/quillmoor';
const S = source(1);
const asked = () => calls.filter((c) => c.cmd === 'video_access').map((c) => c.args.videoId);

function keep(n, extra = {}) {
  const v = video(n, { channelId: S.channelId, ...extra.video });
  q.downloads.set('h' + n, { id: 'h' + n, status: 'done', videoId: v.videoId, path: F + '/C/Videos/' + n + '/' + n + '.mp4', height: 720, qualityLabel: '720p', video: v, sourceId: S.id, ...extra.rec });
  return v;
}

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  gone.resetGone();
  state.settings = { downloadFolder: F };
  state.sources = [S];
  answer('video_access', { kind: 'ok', gone: false });
  answer('local_thumbnail', 'abc123.jpg');
});

test('the sweep asks about 6 due videos, oldest-asked first; unanswered ones stay due', async () => {
  for (let i = 0; i < 20; i++) keep('v' + i);
  const now = Date.now();
  await gone.sweepGone(now);
  assert.equal(asked().length, 6);
  const first = asked();
  await gone.sweepGone(now);
  assert.equal(asked().length, 12);
  assert.equal(new Set(asked()).size, 12);
  // Never asked counts as asked at time 0: the remaining 8 come before any asked one.
  await gone.sweepGone(now);
  await gone.sweepGone(now);
  assert.equal(new Set(asked()).size, 20);
  // Three days on, the first six are due again.
  await gone.sweepGone(now + 3 * 24 * 3600 * 1000 + 60000);
  assert.deepEqual(asked().slice(-6).sort(), first.slice().sort());

  gone.resetGone();
  freshStore(store);
  answer('video_access', { kind: 'unknown', gone: false });
  await gone.sweepGone(now);
  await gone.sweepGone(now);
  assert.deepEqual(asked().slice(0, 6), asked().slice(6, 12));
  assert.deepEqual(store.store.get(KEYS.gone, {}), {});
});

test('an answer saying gone tags the video with its reason; an answer saying otherwise clears it', async () => {
  const v = keep('g');
  answer('video_access', { kind: 'gone', gone: true, reason: 'This video has been removed by the uploader' });
  await gone.checkGone([v.videoId]);
  const tag = gone.goneTag(v.videoId);
  assert.equal(tag.className, 'pill gone');
  assert.equal(tag.textContent, 'Removed from YouTube');
  assert.equal(tag.title, 'YouTube no longer has this video. You have it downloaded.\nThis video has been removed by the uploader');
  const at = store.store.get(KEYS.gone, {})[v.videoId].at;
  assert.ok(at > 0);
  answer('video_access', { kind: 'gone', gone: true, reason: '' });
  await gone.checkGone([v.videoId]);
  assert.equal(store.store.get(KEYS.gone, {})[v.videoId].at, at);
  assert.equal(gone.goneTag(v.videoId).title, 'YouTube no longer has this video. You have it downloaded.');
  answer('video_access', { kind: 'ok', gone: false });
  await gone.checkGone([v.videoId]);
  assert.equal(gone.goneTag(v.videoId), null);
  // Ids no longer kept leave the last-asked times.
  q.downloads.clear();
  await gone.checkGone([]);
  assert.deepEqual(store.store.get(KEYS.goneChecked, {}), {});
});

test('a channel page: kept videos it no longer lists are asked about, gone ones are added; Shorts and older ones are not', async () => {
  const listed = video('listed', { channelId: S.channelId, published: '2026-11-01T00:00:00Z' });
  const missing = keep('missing', { video: { published: '2026-11-10T00:00:00Z' } });
  keep('short', { video: { isShort: true, published: '2026-11-10T00:00:00Z' } });
  const older = keep('older', { video: { published: '2026-01-01T00:00:00Z' } });
  keep('listed');
  const page = { videos: [listed], continuation: 'more' };
  assert.deepEqual(gone.goneForSource(S, page), []);
  await flush();
  assert.deepEqual(asked(), [missing.videoId]);
  // Asked lately: not asked again.
  gone.goneForSource(S, page);
  await flush();
  assert.equal(asked().length, 1);
  answer('video_access', { kind: 'gone', gone: true, reason: '' });
  await gone.checkGone([missing.videoId, older.videoId]);
  assert.deepEqual(gone.goneForSource(S, page).map((v) => v.videoId), [missing.videoId]);
  // With every page loaded, the older one shows too.
  assert.deepEqual(gone.goneForSource(S, { videos: [listed], continuation: null }).map((v) => v.videoId).sort(), [missing.videoId, older.videoId].sort());
  assert.deepEqual(gone.goneForSource(S, { videos: [] }), []);
});

test('a channel page whose kept videos were all asked lately and none is gone reads them once and asks nothing; a change in place is seen', async () => {
  const listed = video('listed', { channelId: S.channelId, published: '2026-11-01T00:00:00Z' });
  const kept = ['a', 'b', 'c'].map((n) => keep(n, { video: { published: '2026-11-10T00:00:00Z' } }));
  const page = { videos: [listed], continuation: null };
  gone.goneForSource(S, page);
  await flush();
  assert.deepEqual(asked().sort(), kept.map((v) => v.videoId).sort());
  assert.deepEqual(gone.goneForSource(S, page), []);
  await flush();
  assert.equal(asked().length, 3);
  // A download that finishes in place (its record changed, not set again) is asked about.
  const later = keep('d', { rec: { status: 'downloading', path: null } });
  assert.deepEqual(gone.goneForSource(S, page), []);
  await flush();
  assert.equal(asked().length, 3);
  const rec = q.downloads.get('hd');
  rec.status = 'done';
  rec.path = F + '/C/Videos/d/d.mp4';
  gone.goneForSource(S, page);
  await flush();
  assert.deepEqual(asked().slice(3), [later.videoId]);
  // One found gone meanwhile is answered, though every one was asked lately.
  answer('video_access', { kind: 'gone', gone: true, reason: '' });
  await gone.checkGone([kept[1].videoId]);
  assert.deepEqual(gone.goneForSource(S, page).map((v) => v.videoId), [kept[1].videoId]);
  await flush();
  assert.equal(asked().length, 5);
});

test('the saved picture replaces a gone video\'s own, through the local media scheme', async () => {
  const v = keep('pic');
  globalThis.__QM__.convertFileSrc = (key) => 'qmfile://localhost/' + encodeURIComponent(key);
  const img = document.createElement('img');
  img.src = 'https://i.ytimg.com/vi/x/maxres.jpg';
  assert.equal(gone.savedThumb(img, v.videoId), img);
  assert.equal(calls.filter((c) => c.cmd === 'local_thumbnail').length, 0);
  answer('video_access', { kind: 'gone', gone: true });
  await gone.checkGone([v.videoId]);
  gone.savedThumb(img, v.videoId);
  await flush();
  assert.equal(calls.find((c) => c.cmd === 'local_thumbnail').args.path, F + '/C/Videos/pic/pic.mp4');
  assert.equal(img.src, 'qmfile://localhost/abc123.jpg');
  // A CORS request, which names the page's origin: the only kind the scheme answers.
  assert.equal(img.crossOrigin, 'anonymous');
  assert.equal(img.dataset.small, '1');
  answer('local_thumbnail', null);
  const other = document.createElement('img');
  other.src = 'https://i.ytimg.com/vi/y/maxres.jpg';
  gone.savedThumb(other, v.videoId);
  await flush();
  assert.equal(other.src, 'https://i.ytimg.com/vi/y/maxres.jpg');
});
