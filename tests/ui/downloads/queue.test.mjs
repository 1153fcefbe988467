// The download list: single downloads beside the queue, each outcome, pause and resume
// across a restart, batches, early outcomes and the stored records read back.
import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, flush, freshStore } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const history = await import('../../../ui/js/downloads/history.js');
const { inFolder, samePath, fileName } = await import('../../../ui/js/downloads/paths.js');
const { state, KEYS } = store;

const toastText = () => document.getElementById('toast').textContent;
let nextId;

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  state.settings = { downloadFolder: '/home/u/Videos/quillmoor' };
  nextId = 1;
  answer('start_download', () => nextId++);
  answer('relay', () => false);
  answer('media_label', () => null);
  document.getElementById('toast').textContent = '';
});

const started = () => calls.filter((c) => c.cmd === 'start_download');

describe('starting and the queue', () => {
  test('three queued downloads beside one single download: one starts until one of the two ends', async () => {
    await q.startDownload(video('single'), 1080, '1080p', null);
    for (const n of ['a', 'b', 'c']) q.queueDownload(video(n), 720, 'Up to 720p', null);
    await q.pumpQueue();
    assert.equal(started().length, 2);
    assert.deepEqual([...q.downloads.values()].map((d) => d.status).sort(), ['downloading', 'downloading', 'queued', 'queued']);
    assert.deepEqual([...q.downloads.values()].filter((d) => d.status === 'queued').map((d) => d.videoId), ['b__________', 'c__________']);
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/single.mp4', error: null, partial: null });
    await flush();
    assert.equal(started().length, 3);
    assert.equal([...q.downloads.values()].filter((d) => d.status === 'queued').length, 1);
  });

  test('the arguments name the folder, the channel, the kind and the codecs', async () => {
    state.settings.videoCodec = 'vp9';
    state.settings.downloadHdr = true;
    await q.startDownload(video('s1', { isShort: true, channelName: 'Other' }), 0, 'Audio only', null);
    assert.deepEqual(started()[0].args, {
      videoId: 's1_________', height: 0, folder: '/home/u/Videos/quillmoor', channel: 'Other', short: true,
      videoCodec: 'vp9', audioCodec: 'aac', hdr: true,
    });
    const d = q.downloads.get(1);
    assert.equal(d.parts, 1);
    assert.equal(toastText(), 'Downloading Audio only…');
  });

  test('a start that fails says so; a queued one is marked failed', async () => {
    answer('start_download', () => { throw 'No room'; });
    assert.equal(await q.startDownload(video('x'), 1080, '1080p', null), null);
    assert.equal(toastText(), "Couldn't start the download: No room");
    q.queueDownload(video('y'), 720, 'Up to 720p', null);
    await q.pumpQueue();
    assert.equal(q.downloads.get('q1').status, 'failed');
    assert.equal(q.downloads.get('q1').error, 'No room');
  });

  test('the same height already kept is not downloaded again; HDR asks for an HDR copy', async () => {
    q.downloads.set('h0', { id: 'h0', videoId: 'v__________', status: 'done', height: 1080, qualityLabel: '1080p60', path: '/home/u/Videos/quillmoor/C/v.mp4', title: 'Video v' });
    await q.startDownload(video('v'), 1080, '1080p', null);
    assert.equal(started().length, 0);
    assert.equal(toastText(), 'You already have “Video v” (1080p60).');
    await q.startDownload(video('v'), 1080, '1080p HDR', null);
    assert.equal(started().length, 1);
    await q.startDownload(video('v'), 1080, 'Up to 1080p', null, { quick: true });
    assert.equal(started().length, 2);
  });

  test('an outcome that beats the start answer is applied once its id is answered', async () => {
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/e.mp4', error: null });
    const rec = await q.startDownload(video('e'), 720, '720p', null);
    assert.equal(rec.status, 'done');
    assert.equal(q.pendingList().length, 0);
    q.onDownloadFinished({ id: 77, path: null, error: 'x' });
    assert.equal(q.downloads.has(77), false);
  });
});

describe('events and outcomes', () => {
  test('progress of unknown or finished records is dropped; a percent-only event keeps the part sizes', async () => {
    await q.startDownload(video('p'), 1080, '1080p', null);
    q.onDownloadProgress({ id: 1, part: 1, parts: 2, percent: 10, done: 10, total: 100, speed: '1MiB/s', eta: '00:05' });
    q.onDownloadProgress({ id: 1, part: 1, parts: 2, percent: 20, done: null, total: null, speed: '', eta: '' });
    const d = q.downloads.get(1);
    assert.equal(d.sizes[0], 100);
    assert.equal(d.percent, 20);
    q.onDownloadProgress({ id: 9, part: 1, parts: 2, percent: 50 });
    q.onDownloadStage({ id: 1, percent: 40 });
    assert.equal(d.stagePercent, 40);
  });

  const outcomes = [
    ['done', { path: '/home/u/Videos/quillmoor/C/o.mp4', error: null }, 'done', 'Downloaded “Video o” (1080p)'],
    ['failed', { path: null, error: 'HTTP Error 403: Forbidden' }, 'failed', 'Download failed: HTTP Error 403: Forbidden'],
    ['cancelled', { path: null, error: 'Cancelled' }, 'failed', ''],
  ];
  for (const [name, payload, status, message] of outcomes) {
    test(`outcome: ${name}`, async () => {
      await q.startDownload(video('o'), 1080, '1080p', null);
      document.getElementById('toast').textContent = '';
      q.onDownloadFinished({ id: 1, partial: null, ...payload });
      assert.equal(q.downloads.get(1).status, status);
      assert.equal(toastText(), message);
      const kept = store.store.get(KEYS.downloadHistory, []);
      assert.equal(kept.length, status === 'done' ? 1 : 0);
      if (status === 'done') {
        assert.equal(kept[0].path, payload.path);
        assert.deepEqual(store.store.get(KEYS.downloaded, {})['o__________'], { videoId: 'o__________', path: payload.path, label: '1080p' });
      }
    });
  }

  test('a finished file that another record already has is dropped and reported', async () => {
    q.downloads.set('h0', { id: 'h0', videoId: 'd__________', status: 'done', height: 720, qualityLabel: '720p', path: '/home/u/Videos/quillmoor/C/d.mp4' });
    await q.startDownload(video('d'), 1080, 'Up to 1080p', null, { quick: true });
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/d.mp4', error: null });
    assert.equal(q.downloads.has(1), false);
    assert.equal(toastText(), 'You already have “Video d” (720p).');
    assert.equal(store.store.get(KEYS.downloaded, {})['d__________'].path, '/home/u/Videos/quillmoor/C/d.mp4');
  });

  test('a batch reports once: counts done and failed, a cancel lowers the total', async () => {
    const batch = { name: 'Mix', total: 3, done: 0, failed: 0, reported: false };
    for (const n of ['b1', 'b2', 'b3']) q.queueDownload(video(n), 720, 'Up to 720p', null, { batch });
    await q.pumpQueue();
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/b1.mp4', error: null });
    await flush();
    q.onDownloadFinished({ id: 2, path: null, error: 'gone' });
    assert.equal(toastText(), '');
    await flush();
    q.onDownloadFinished({ id: 3, path: null, error: 'Cancelled' });
    assert.equal(toastText(), 'Downloaded 1 of 2 from “Mix”. 1 failed; see Downloads.');
    assert.equal(batch.reported, true);
  });

  test('a quick download of a video takes the real label from the file and then says so', async () => {
    answer('media_label', () => '1080p60');
    await q.startDownload(video('k'), 1080, 'Up to 1080p', null, { quick: true });
    document.getElementById('toast').textContent = '';
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/k.mp4', error: null });
    assert.equal(toastText(), '');
    await flush();
    await flush();
    assert.equal(q.downloads.get(1).qualityLabel, '1080p60');
    assert.equal(q.downloads.get(1).height, 1080);
    assert.equal(toastText(), 'Downloaded “Video k” (1080p60)');
  });

  test('a quick download keeps the height of the file it made, not the one asked for', async () => {
    answer('media_label', () => '360p');
    await q.startDownload(video('m'), 1080, 'Up to 1080p', null, { quick: true });
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/m.mp4', error: null });
    await flush();
    await flush();
    const d = q.downloads.get(1);
    assert.deepEqual([d.qualityLabel, d.height], ['360p', 360]);
    // The saved list (and so the folder's index) says so too.
    const saved = store.store.get(KEYS.downloadHistory, []).find((e) => e.videoId === d.videoId);
    assert.equal(saved.height, 360);
  });
});

describe('pause, resume and the restart', () => {
  test('a stopped pause is kept, comes back after a restart, and resumes with its old arguments', async () => {
    const batch = { name: 'L', total: 1, done: 0, failed: 0, reported: false };
    q.queueDownload(video('r'), 1080, 'Up to 1080p', null, { batch });
    await q.pumpQueue();
    const args = started()[0].args;
    answer('pause_download', () => 'stopped');
    const d = q.downloads.get(1);
    q.onDownloadProgress({ id: 1, part: 1, parts: 2, percent: 10, done: 10, total: 100 });
    await q.pauseDownload(d);
    assert.equal(d.status, 'downloading');
    const partial = { root: '/home/u/Videos/quillmoor', folder: 'C', stems: ['r'], keep: [] };
    q.onDownloadFinished({ id: 1, path: null, error: 'Paused', partial });
    assert.equal(d.status, 'paused');
    const kept = store.store.get(KEYS.pausedDownloads, []);
    assert.equal(kept.length, 1);
    assert.equal(kept[0].batch, undefined);
    assert.deepEqual(kept[0].partial, partial);

    // The restart: the record is read back paused, not frozen, with no old speed samples.
    q.resetQueue();
    history.loadRecords();
    const back = q.downloads.get('p0');
    assert.equal(back.status, 'paused');
    assert.equal(back.frozen, false);
    assert.equal(back.lastAt, undefined);
    calls.length = 0;
    await q.resumeDownload(back);
    await flush();
    assert.deepEqual(started().map((c) => c.args), [args]);
    assert.equal(back.status, 'downloading');
    assert.equal(back.partial, undefined);
  });

  test('a frozen pause resumes in place; when unfreezing fails it is queued again', async () => {
    await q.startDownload(video('f'), 720, '720p', null);
    const d = q.downloads.get(1);
    answer('pause_download', () => 'frozen');
    await q.pauseDownload(d);
    assert.equal(d.status, 'paused');
    assert.equal(d.frozen, true);
    answer('unfreeze_download', () => true);
    await q.resumeDownload(d);
    assert.equal(d.status, 'downloading');
    await q.pauseDownload(d);
    answer('unfreeze_download', () => { throw 'gone'; });
    await q.resumeDownload(d);
    await flush();
    assert.equal(started().length, 2);
  });

  test('cancelling a stopped pause cleans its part files; a queued one just leaves', async () => {
    const root = '/home/u/Videos/quillmoor';
    q.downloads.set('p0', { id: 'p0', videoId: 'c__________', status: 'paused', frozen: false, partial: { root, folder: root + '/C/Videos/T', stems: ['s'], keep: [] } });
    answer('clean_partial', () => null);
    await q.cancelPaused(q.downloads.get('p0'));
    assert.deepEqual(calls.find((c) => c.cmd === 'clean_partial').args.partial.stems, ['s']);
    assert.equal(q.downloads.get('p0').error, 'Cancelled');
    const rec = q.queueDownload(video('z'), 720, 'Up to 720p', null);
    q.cancelQueued(rec);
    assert.equal(q.downloads.has(rec.id), false);
  });

  test('a stopped pause whose notes name a place outside the download folder: Cancel drops the row, cleans nothing', async () => {
    const root = '/home/u/Videos/quillmoor';
    const refused = [
      ['the whole disk as root', { root: '/', folder: '/home/u/Documents', stems: ['a'], keep: [] }],
      ['another computer\'s folder', { root: '/media/them/Videos', folder: '/media/them/Videos/C', stems: ['s'], keep: [] }],
      ['a folder outside the root', { root, folder: '/home/u/Documents', stems: ['s'], keep: [] }],
      ['a folder climbing out', { root, folder: root + '/C/../../Documents', stems: ['s'], keep: [] }],
      ['a relative folder', { root, folder: 'C/Videos', stems: ['s'], keep: [] }],
      ['a root with a trailing slash', { root: root + '/', folder: root + '/C', stems: ['s'], keep: [] }],
      ['a stem with a slash', { root, folder: root + '/C', stems: ['../x'], keep: [] }],
      ['a kept file elsewhere', { root, folder: root + '/C', stems: ['s'], keep: ['/home/u/Documents/s.mp4'] }],
      ['not an object', 'partial'],
    ];
    let n = 0;
    for (const [name, partial] of refused) {
      const id = 'px' + n++;
      q.downloads.set(id, { id, videoId: 'c__________', status: 'paused', frozen: false, partial });
      await q.cancelPaused(q.downloads.get(id));
      assert.equal(q.downloads.has(id), false, name);
    }
    assert.equal(calls.filter((c) => c.cmd === 'clean_partial').length, 0);
  });

  test('the run: how many of the downloads going are done, and their mean percent', async () => {
    await q.startDownload(video('u1'), 720, '720p', null);
    await q.startDownload(video('u2'), 720, '720p', null);
    q.downloads.get(1).pct = 50;
    assert.equal(q.runText(q.downloadRun()), '0 of 2 done · 25%');
    q.onDownloadFinished({ id: 2, path: '/home/u/Videos/quillmoor/C/u2.mp4', error: null });
    assert.equal(q.runText(q.downloadRun()), '1 of 2 done · 75%');
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/u1.mp4', error: null });
    assert.equal(q.downloadRun(), null);
  });
});

test('stored records: entries that are not objects, lack a text path or a valid id are dropped', () => {
  store.store.set(KEYS.downloadHistory, [
    null, 'x', [1], { videoId: 'ok_ok_ok', path: '/v/a.mp4' }, { videoId: 'bad id!', path: '/v/b.mp4' },
    { videoId: 'nopath_1' }, { videoId: 'numpath1', path: 5 },
  ]);
  const good = { root: '/d/dl', folder: '/d/dl/C/Videos/T', stems: ['T [paused_2aa] 720p'], keep: ['/d/dl/C/Videos/T/T [paused_2aa] 720p.mp4'] };
  store.store.set(KEYS.pausedDownloads, [
    { videoId: 'paused_1', rate: 5, lastAt: 3, batch: {} }, 7,
    { videoId: 'paused_2', partial: good },
    { videoId: 'paused_3', partial: { root: '/', folder: '/home/u/Documents', stems: ['a'], keep: [] } },
    { videoId: 'paused_4', partial: { root: '/d/dl', folder: '/d/dl/../../etc', stems: ['a'], keep: [] } },
  ]);
  history.loadRecords();
  assert.deepEqual([...q.downloads.keys()], ['h3', 'p0', 'p2', 'p3', 'p4']);
  const p = q.downloads.get('p0');
  assert.equal(p.rate, undefined);
  assert.equal(p.batch, undefined);
  // Notes of what a pause left are kept only when they hold together; the record stays either way.
  assert.deepEqual(q.downloads.get('p2').partial, good);
  assert.equal(q.downloads.get('p3').partial, undefined);
  assert.equal(q.downloads.get('p4').partial, undefined);
});

test('paths compare at "/" only and whole components; relative and dotted paths are never inside', () => {
  const cases = [
    ['/d/dl/C/a.mp4', '/d/dl', true],
    ['/d/dl/a.mp4', '/d/dl/', true],
    ['/d/dl/1/2/3/a.mp4', '/d/dl', true],
    ['/d/dl/1/2/3/4/a.mp4', '/d/dl', false],
    ['/d/dlx/a.mp4', '/d/dl', false],
    ['/D/DL/a.mp4', '/d/dl', false],
    ['/d/dl/../etc/a.mp4', '/d/dl', false],
    ['/d/dl/./a.mp4', '/d/dl', false],
    ['d/dl/a.mp4', 'd/dl', false],
    ['/d/dl', '/d/dl', false],
  ];
  for (const [path, folder, want] of cases) assert.equal(inFolder(path, folder), want, `${path} in ${folder}`);
  assert.equal(samePath('/a/b/', '/a/b'), true);
  assert.equal(samePath('/a/B', '/a/b'), false);
  assert.equal(fileName('/a/b/c.mp4'), 'c.mp4');
});

describe('the list the pop-out is sent', () => {
  const relays = () => calls.filter((c) => c.cmd === 'relay' && c.args.event === 'pip-downloads');
  let rafs;
  beforeEach(() => {
    // Animation frames never come, as in a minimized window: only timers run.
    rafs = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = () => 1;
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1000000 });
  });
  const done = () => {
    mock.timers.reset();
    globalThis.requestAnimationFrame = rafs;
  };

  test('asked for by a new pop-out, the pending list goes at once, without a frame', async () => {
    try {
      answer('relay', () => true);
      await q.startDownload(video('a'), 1080, '1080p', null);
      q.queueDownload(video('b'), 720, 'Up to 720p', null);
      mock.timers.tick(300);
      await flush();
      calls.length = 0;
      q.pipWantsDownloads();
      mock.timers.tick(0);
      await flush();
      assert.equal(relays().length, 1);
      const sent = relays()[0].args;
      assert.equal(sent.to, 'pip');
      assert.deepEqual(sent.payload.map((d) => [d.videoId, d.status, d.qualityLabel]),
        [['a__________', 'downloading', '1080p'], ['b__________', 'queued', 'Up to 720p']]);
      for (const d of sent.payload) for (const k of ['id', 'part', 'parts', 'percent']) assert.ok(k in d, k);
    } finally {
      done();
    }
  });

  test('changes go within 250 ms on one timer; with no pop-out, every 2 s until one asks', async () => {
    try {
      answer('relay', () => true);
      await q.startDownload(video('a'), 1080, '1080p', null);
      mock.timers.tick(0);
      await flush();
      const first = relays().length;
      assert.equal(first, 1);
      // Three changes soon after: one relay, 250 ms after the last one.
      for (let i = 0; i < 3; i++) q.updateDownloadsUI();
      mock.timers.tick(249);
      await flush();
      assert.equal(relays().length, first);
      mock.timers.tick(1);
      await flush();
      assert.equal(relays().length, first + 1);
      // No pop-out answers: the next relays wait 2 s.
      answer('relay', () => false);
      mock.timers.tick(300);
      q.updateDownloadsUI();
      mock.timers.tick(0);
      await flush();
      const away = relays().length;
      mock.timers.tick(300);
      q.updateDownloadsUI();
      mock.timers.tick(300);
      await flush();
      assert.equal(relays().length, away);
      mock.timers.tick(1500);
      q.updateDownloadsUI();
      mock.timers.tick(250);
      await flush();
      assert.equal(relays().length, away + 1);
      // A pop-out that opens meanwhile asks, and gets the list at once.
      answer('relay', () => true);
      mock.timers.tick(10);
      q.updateDownloadsUI();
      mock.timers.tick(0);
      await flush();
      assert.equal(relays().length, away + 1);
      q.pipWantsDownloads();
      mock.timers.tick(0);
      await flush();
      assert.equal(relays().length, away + 2);
    } finally {
      done();
    }
  });
});

describe('drawing', () => {
  let rafs;
  let frames;
  let draws = 0;
  q.onRedraw(() => { draws += 1; });
  beforeEach(() => {
    rafs = globalThis.requestAnimationFrame;
    frames = [];
    globalThis.requestAnimationFrame = (fn) => frames.push(fn);
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 2000000 });
  });
  const done = () => {
    mock.timers.reset();
    globalThis.requestAnimationFrame = rafs;
  };
  const runFrames = () => { for (const fn of frames.splice(0)) fn(); };
  const progress = (percent) => q.onDownloadProgress({ id: 1, part: 1, parts: 1, percent, done: percent * 1e6, total: 100e6, speed: '', eta: '' });

  test('progress alone is drawn from a timer, at most every 250 ms; other news in the next frame', async () => {
    try {
      await q.startDownload(video('a'), 1080, '1080p', null);
      runFrames();
      draws = 0;
      // Events in a burst: no frame is asked for, one drawing when 250 ms have passed since the last.
      for (const [at, pct] of [[0, 1], [10, 2], [20, 3]]) {
        mock.timers.tick(at ? 10 : 0);
        progress(pct);
      }
      assert.equal(frames.length, 0);
      mock.timers.tick(229);
      assert.equal(draws, 0);
      mock.timers.tick(1);
      assert.equal(draws, 1);
      // After a quiet spell the next one is drawn at once, still without a frame.
      mock.timers.tick(1000);
      progress(4);
      mock.timers.tick(0);
      assert.equal(draws, 2);
      assert.equal(frames.length, 0);
      // With a frame already asked for, progress waits for it: one drawing, not two.
      q.updateDownloadsUI();
      progress(5);
      mock.timers.tick(1000);
      assert.equal(draws, 2);
      runFrames();
      assert.equal(draws, 3);
    } finally {
      done();
    }
  });
});
