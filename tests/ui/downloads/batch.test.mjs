// Whole lists: the six picks, the estimate at each height, the room note, what is queued,
// and the walk over a channel's pages (also one that repeats a token).
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, source, freshStore, flush } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const batch = await import('../../../ui/js/downloads/batch.js');
const lists = await import('../../../ui/js/lists.js');
const { setDownloaderStatus } = await import('../../../ui/js/downloads/folder.js');
const { formatsCache } = await import('../../../ui/js/downloads/modal.js');
const { state } = store;

const F = '/home/u/Videos/quillmoor';
const S = source(1, { name: 'Beta' });
const toastText = () => document.getElementById('toast').textContent;
const listOf = (videos, name = 'Mix') => ({ id: 'l1', name, videos: videos.map((v) => ({ video: v })) });
const formats = (sizes, audioSize = 0) => ({ qualities: Object.entries(sizes).map(([h, size]) => ({ height: Number(h), size, label: h + 'p' })), audioSize });
const until = async (ok) => { for (let i = 0; i < 200 && !ok(); i++) await flush(); };

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  batch.resetBatch();
  formatsCache.clear();
  state.settings = { downloadFolder: F };
  state.sources = [S];
  state.feeds = {};
  state.shorts = {};
  setDownloaderStatus({ ready: true, defaultFolder: F });
  answer('relay', () => false);
  answer('start_download', () => new Promise(() => {}));
  answer('disk_free', 10e9);
  answer('get_formats', () => formats({ 1080: 100e6, 720: 50e6 }, 4.8e6));
  const d = document.getElementById('batch-modal');
  d.removeAttribute('open');
});

describe('the estimate', () => {
  test('40 videos of which 30 have a length: the six picks are spread along the timed ones', async () => {
    const vids = Array.from({ length: 40 }, (_, i) => video('v' + i, { duration: i % 4 === 3 ? '' : '10:00' }));
    const list = listOf(vids);
    batch.openBatchModal(list);
    await until(() => batch.batchState().sizing && batch.batchState().sizing.done);
    const timed = vids.filter((v) => v.duration);
    assert.deepEqual(batch.batchState().sizing.picks.map((v) => v.videoId), [2, 7, 12, 17, 22, 27].map((i) => timed[i].videoId));
    assert.equal(calls.filter((c) => c.cmd === 'get_formats').length, 6);
  });

  test('three videos all looked at: exact sizes; a 720p best counts under 1080; the lowest under 480', async () => {
    answer('get_formats', () => formats({ 720: 50e6, 540: 30e6 }, 4.8e6));
    const list = listOf([video('a'), video('b'), video('c')]);
    batch.openBatchModal(list);
    await until(() => batch.batchState().sizing && batch.batchState().sizing.done);
    const est = batch.batchState().sizing;
    assert.deepEqual(batch.batchEstimate(est, 1080), { bytes: 150e6, exact: true, count: 3 });
    assert.deepEqual(batch.batchEstimate(est, 480), { bytes: 90e6, exact: true, count: 3 });
    // Audio: the lengths (3:00 each) at 24,000 bytes a second, never exact.
    assert.deepEqual(batch.batchEstimate(est, 0), { bytes: 3 * 180 * 24000, exact: false, count: 3 });
    await flush();
    const cell = document.querySelector('#batch-body .q-size[data-height="1080"]');
    assert.equal(cell.textContent, '143 MB');
    assert.equal(document.querySelector('#batch-body .q-size[data-height="0"]').textContent, 'about 12 MB');
    assert.equal(document.getElementById('batch-size-note').textContent, 'Sizes are worked out from 3 of the videos. The drive has 9.3 GB free.');
  });

  test('nothing looked at: rough guesses from the typical rate; too big is red', async () => {
    answer('get_formats', () => { throw 'offline'; });
    answer('disk_free', 100e6);
    const list = listOf([video('a', { duration: '10:00' }), video('b', { duration: '' })]);
    batch.openBatchModal(list);
    await until(() => batch.batchState().sizing && batch.batchState().sizing.done);
    const est = batch.batchState().sizing;
    // The unknown length stands in as the known ones' average.
    assert.equal(batch.batchEstimate(est, 4320).bytes, 1200 * 340000);
    assert.equal(batch.batchEstimate(est, 720).bytes, 1200 * 190000);
    state.settings.videoCodec = 'av1';
    assert.equal(batch.batchEstimate(est, 1080).bytes, 1200 * 240000);
    batch.renderBatchSizes();
    const cell = document.querySelector('#batch-body .q-size[data-height="1080"]');
    assert.ok(cell.classList.contains('danger'));
    assert.equal(cell.title, 'More than the free space on the drive');
    assert.equal(document.getElementById('batch-size-note').textContent, "Sizes are rough guesses. The drive has 95 MB free. The ones in red won't fit.");
  });
});

describe('downloading the list', () => {
  test('kept and pending videos are skipped; everything kept says so, yet audio downloads all', () => {
    const vids = [video('a'), video('b'), video('c')];
    q.downloads.set('h0', { id: 'h0', status: 'done', videoId: vids[0].videoId, path: F + '/B/Videos/a/a.mp4', height: 720 });
    q.queueDownload(vids[1], 720, 'Up to 720p', null);
    const recs = batch.downloadList(listOf(vids), 1080, 'Up to 1080p');
    assert.deepEqual(recs.map((d) => [d.videoId, d.height, d.qualityLabel, d.batch.total]), [[vids[2].videoId, 1080, 'Up to 1080p', 1]]);
    assert.equal(toastText(), 'Downloading 1 video from “Mix”');
    q.resetQueue();
    q.downloads.set('h0', { id: 'h0', status: 'done', videoId: vids[0].videoId, path: F + '/B/Videos/a/a.mp4', height: 720 });
    assert.deepEqual(batch.downloadList(listOf([vids[0]]), 1080, 'Up to 1080p'), []);
    assert.equal(toastText(), 'Everything in “Mix” is already downloaded.');
    assert.equal(batch.downloadList(listOf([vids[0]]), 0, 'Audio only').length, 1);
  });

  test('a channel list: every page gathered, a repeated token ends the walk, the page\'s own loading is released', async () => {
    let n = 0;
    answer('get_videos', { videos: [video('p0', { channelId: S.channelId }), video('s0', { isShort: true }), video('live0', { live: 'now' })], continuation: 't1' });
    const pages = { t1: { videos: [video('p1')], continuation: 't2' }, t2: { videos: [video('p2')], continuation: 't1' } };
    answer('get_more_videos', (a) => { n += 1; return pages[a.continuation]; });
    const list = await batch.downloadChannelList(S, 'videos', 'Beta · Videos');
    assert.equal(lists.loadingMore, false);
    assert.deepEqual(list.videos.map((e) => e.video.videoId), ['p0_________', 'p1_________', 'p2_________']);
    assert.equal(list.loading, false);
    assert.equal(document.getElementById('batch-heading').textContent, 'Download all');
    assert.equal(document.getElementById('batch-title').textContent, 'Beta · Videos');
    // t1, t2, then t1 again: the walk stops there.
    assert.equal(n, 2);
    // A page that fails: its message is kept with what was found, and the loading is released.
    state.feeds = {};
    lists.setRetryScale(0.001);
    try {
      answer('get_more_videos', () => { throw 'HTTP 500'; });
      const failed = await batch.downloadChannelList(S, 'videos', 'Beta · Videos');
      assert.equal(failed.error, 'HTTP 500');
      assert.equal(failed.videos.length, 1);
      assert.equal(lists.loadingMore, false);
    } finally {
      lists.setRetryScale(1);
    }
  });
});
