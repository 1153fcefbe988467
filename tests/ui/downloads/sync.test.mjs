// The finished downloads against the folder: which copy plays, the folder sync (one
// record per file, offline and missing files, found files and their index notes, a
// volume back under another mount point), the index file written only once read, and
// vague labels replaced by the file's own.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, source, freshStore, flush } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const history = await import('../../../ui/js/downloads/history.js');
const sync = await import('../../../ui/js/downloads/sync.js');
const { fillPlayingHooks } = await import('../../../ui/js/downloads/playing.js');
const { state, KEYS } = store;

const F = '/media/u/Videos/quillmoor';
const ID = (n) => n.padEnd(11, '_').slice(0, 11);
const done = (id, extra = {}) => ({ id, status: 'done', part: 1, parts: 1, percent: 100, ...extra });
const toastText = () => document.getElementById('toast').textContent;
const indexWrites = () => calls.filter((c) => c.cmd === 'write_download_index');
const scanOf = (extra = {}) => ({ files: [], missing: [], offline: [], folderFound: true, index: null, ...extra });

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  sync.resetSync();
  state.settings = { downloadFolder: F };
  state.sources = [source(1, { name: 'Beta' })];
  state.feeds = {};
  state.shorts = {};
  answer('relay', () => false);
  answer('downloader_status', { ready: true, defaultFolder: '/home/u/Videos/quillmoor' });
  answer('organize_downloads', []);
  answer('scan_downloads', scanOf());
  answer('write_download_index', null);
  answer('save_missing_thumbnails', 0);
  answer('media_label', () => '');
  fillPlayingHooks({ path: () => '' });
  document.getElementById('toast').textContent = '';
});

describe('the copy that plays', () => {
  test('bestCopy: the downloaded entry unless a finished copy in the folder has more pixels', () => {
    const v = ID('v');
    history.rememberDownloaded(v, F + '/C/Videos/T/t [' + v + '].mp4', '1080p');
    assert.equal(history.bestCopy(v).path, F + '/C/Videos/T/t [' + v + '].mp4');
    const cases = [
      // [record, wins]
      [{ qualityLabel: '720p', height: 720 }, false],
      [{ qualityLabel: '1080p', height: 1080 }, false],
      [{ qualityLabel: '1080p HDR', height: 1080 }, true],
      [{ qualityLabel: '2160p', height: 2160, offline: true }, false],
      [{ qualityLabel: '2160p', height: 2160, path: '/elsewhere/C/x.mp4' }, false],
      [{ qualityLabel: 'Audio only', height: 0, path: F + '/C/Videos/T/t.mp3' }, false],
      [{ qualityLabel: '2160p', height: 2160 }, true],
    ];
    for (const [rec, wins] of cases) {
      q.downloads.clear();
      const d = done('h1', { videoId: v, path: F + '/C/Videos/T/t2.mp4', ...rec });
      q.downloads.set('h1', d);
      assert.equal(history.bestCopy(v) === d, wins, JSON.stringify(rec));
    }
    q.downloads.clear();
    assert.equal(history.bestCopy('not an id'), null);
    assert.equal(history.bestCopy(ID('none')), null);
    // The player asks with its video record.
    assert.equal(history.bestCopy({ videoId: v }).label, '1080p');
  });

  test('the old "downloaded" form becomes the list when no history was ever kept', () => {
    const v = ID('old');
    store.store.set(KEYS.downloaded, {
      [v]: { videoId: v, path: F + '/C/Title/Title [' + v + '].mp4', label: '720p60' },
      bad: { videoId: '../x', path: '/x' },
    });
    history.loadRecords();
    assert.deepEqual([...q.downloads.values()].map((d) => [d.id, d.title, d.height, d.qualityLabel, d.thumbnail]), [
      ['h0', 'Title', 720, '720p60', 'https://i.ytimg.com/vi/' + v + '/hqdefault.jpg'],
    ]);
  });
});

describe('the folder sync', () => {
  test('two records of one file become the earlier one; a missing file leaves with its downloaded entry; an offline one hides', async () => {
    const a = ID('a');
    const b = ID('b');
    const c = ID('c');
    q.downloads.set('h0', done('h0', { videoId: a, path: F + '/C/Videos/A/a.mp4', at: 20, qualityLabel: '1080p', height: 1080 }));
    q.downloads.set('h1', done('h1', { videoId: a, path: F + '/C/Videos/A/a.mp4', at: 10, qualityLabel: '1080p', height: 1080 }));
    q.downloads.set('h2', done('h2', { videoId: b, path: F + '/C/Videos/B/b.mp4', at: 5, height: 720, qualityLabel: '720p' }));
    q.downloads.set('h3', done('h3', { videoId: c, path: '/media/stick/c.mp4', at: 6, height: 720, qualityLabel: '720p' }));
    history.rememberDownloaded(b, F + '/C/Videos/B/b.mp4', '720p');
    answer('scan_downloads', (args) => {
      assert.deepEqual(args.known.sort(), ['/media/stick/c.mp4', F + '/C/Videos/A/a.mp4', F + '/C/Videos/B/b.mp4']);
      return scanOf({ files: [{ path: F + '/C/Videos/A/a.mp4', title: 'a', videoId: a, modified: 1, height: 1080, label: '1080p' }],
        missing: [F + '/C/Videos/B/b.mp4'], offline: ['/media/stick/c.mp4'] });
    });
    await sync.syncDownloads();
    assert.deepEqual([...q.downloads.keys()], ['h1', 'h3']);
    assert.equal(q.downloads.get('h3').offline, true);
    assert.equal(history.downloadedFile(b), null);
    assert.equal(history.downloadedFile(a).path, F + '/C/Videos/A/a.mp4');
    assert.ok(sync.lastSync() > 0);
  });

  test('each change a record can make to the index writes it, with what the record holds now; a save that changes none writes nothing', async () => {
    const path = (n) => F + '/C/Videos/' + n + '/' + n + '.mp4';
    const ids = ['a', 'b', 'c'];
    for (const [i, n] of ids.entries()) {
      q.downloads.set('h' + n, done('h' + n, { videoId: ID(n), path: path(n), at: i + 1, height: 720, qualityLabel: '720p', title: n,
        video: { videoId: ID(n), title: n }, channel: { channelId: 'UC1', name: 'Beta' } }));
    }
    answer('scan_downloads', scanOf({ files: ids.map((n) => ({ path: path(n), title: n, videoId: ID(n), modified: 1, height: 720, label: '720p' })) }));
    await sync.syncDownloads();
    await sync.flushIndexWrite();
    const written = () => indexWrites().length;
    const last = () => indexWrites().at(-1).args.files;
    const rec = (n) => q.downloads.get('h' + n);
    const changes = [
      ['a title', () => { rec('a').title = 'a, renamed'; }, (f) => f['a.mp4'].title === 'a, renamed'],
      ['a field emptied', () => { rec('b').qualityLabel = ''; }, (f) => !('qualityLabel' in f['b.mp4'])],
      ['a field taken away', () => { delete rec('b').height; }, (f) => !('height' in f['b.mp4'])],
      ['the video replaced', () => { rec('c').video = { videoId: ID('c'), title: 'c again' }; }, (f) => f['c.mp4'].video.title === 'c again'],
      ['a number', () => { rec('a').size = 1234; }, (f) => f['a.mp4'].size === 1234],
      ['moved to another name', () => { rec('a').path = F + '/C/Videos/a/a2.mp4'; }, (f) => !('a.mp4' in f) && f['a2.mp4'].title === 'a, renamed'],
      ['gone offline', () => { rec('b').offline = true; }, (f) => !('b.mp4' in f) && 'c.mp4' in f],
      ['removed', () => { q.downloads.delete('hc'); }, (f) => !('c.mp4' in f)],
      ['added', () => { q.downloads.set('hd', done('hd', { videoId: ID('d'), path: path('d'), at: 9, title: 'd' })); }, (f) => f['d.mp4'].title === 'd'],
    ];
    for (const [what, change, holds] of changes) {
      const before = written();
      history.saveDownloadHistory();
      await sync.flushIndexWrite();
      assert.equal(written(), before, `nothing changed before "${what}"`);
      change();
      history.saveDownloadHistory();
      await sync.flushIndexWrite();
      assert.equal(written(), before + 1, what);
      assert.ok(holds(last()), `${what}: ${JSON.stringify(last())}`);
      for (const [name, entry] of Object.entries(last())) {
        const d = [...q.downloads.values()].find((r) => r.path && r.path.endsWith('/' + name));
        assert.deepEqual(entry, history.downloadInfo(d), `${what}: ${name} as the record makes it`);
      }
    }
  });

  test('a file the list lacks comes in with its index notes; one whose video is downloading keeps its notes in the index', async () => {
    const n = ID('new');
    const run = ID('run');
    const note = { title: 'Real title', qualityLabel: '1080p60', height: 1080, at: 1234, thumbnail: 'https://i.ytimg.com/vi/n/maxres.jpg',
      channel: { channelId: 'UCx', name: 'Indexed channel' }, video: { videoId: n, title: 'Real title', published: '2026-01-01' } };
    const runNote = { title: 'Running', qualityLabel: '720p', height: 720, at: 99 };
    q.downloads.set(7, { id: 7, status: 'downloading', videoId: run, title: 'Running', part: 1, parts: 2, percent: 5 });
    answer('scan_downloads', scanOf({
      files: [
        { path: F + '/Indexed channel/Videos/T/file [' + n + '].mp4', title: 'file', videoId: n, modified: 50, height: 1080, label: '1080p' },
        { path: F + '/C/Videos/R/r [' + run + '].mp4', title: 'r', videoId: run, modified: 60, height: 720, label: '720p' },
      ],
      index: { ['file [' + n + '].mp4']: note, ['r [' + run + '].mp4']: runNote },
    }));
    await sync.syncDownloads();
    const found = [...q.downloads.values()].find((d) => d.videoId === n);
    assert.equal(found.id, 'f1');
    assert.deepEqual([found.title, found.qualityLabel, found.height, found.at, found.thumbnail, found.channel.name],
      ['Real title', '1080p60', 1080, 1234, note.thumbnail, 'Indexed channel']);
    assert.equal(history.downloadedFile(n).label, '1080p60');
    assert.ok(![...q.downloads.values()].some((d) => d.status === 'done' && d.videoId === run));
    // Organizing waits while a download runs.
    assert.equal(calls.filter((c) => c.cmd === 'organize_downloads').length, 0);
    await sync.flushIndexWrite();
    const files = indexWrites().at(-1).args.files;
    assert.deepEqual(Object.keys(files).sort(), ['file [' + n + '].mp4', 'r [' + run + '].mp4']);
    assert.deepEqual(files['r [' + run + '].mp4'], runNote);
    assert.ok(calls.some((c) => c.cmd === 'save_missing_thumbnails' && c.args.folder === F));
  });

  test('the index is never written before the folder was scanned in this run, and not twice for the same list', async () => {
    q.downloads.set('h0', done('h0', { videoId: ID('a'), path: F + '/C/Videos/A/a.mp4', at: 1, height: 720, qualityLabel: '720p' }));
    history.saveDownloadHistory();
    history.saveDownloadHistory();
    await sync.flushIndexWrite();
    assert.equal(indexWrites().length, 0);
    answer('scan_downloads', scanOf({ files: [{ path: F + '/C/Videos/A/a.mp4', title: 'a', videoId: ID('a'), modified: 1, height: 720, label: '720p' }] }));
    await sync.syncDownloads();
    await sync.flushIndexWrite();
    assert.equal(indexWrites().length, 1);
    history.saveDownloadHistory();
    await sync.flushIndexWrite();
    assert.equal(indexWrites().length, 1);
    // A failing write is tried again on the next change.
    answer('write_download_index', () => { throw 'Disk full'; });
    q.downloads.get('h0').title = 'changed';
    history.saveDownloadHistory();
    await sync.flushIndexWrite();
    answer('write_download_index', null);
    history.saveDownloadHistory();
    await sync.flushIndexWrite();
    assert.equal(indexWrites().length, 3);
  });

  test('a folder that moved to another mount point is found, the setting follows, and offline records take the new paths', async () => {
    const v = ID('stick');
    const NEW = '/media/u/NEWSTICK/quillmoor';
    q.downloads.set('h0', done('h0', { videoId: v, path: F + '/C/Videos/T/t [' + v + '].mp4', at: 1, height: 720, qualityLabel: '720p' }));
    answer('scan_downloads', (args) => (args.folder === F
      ? scanOf({ folderFound: false, offline: [F + '/C/Videos/T/t [' + v + '].mp4'] })
      : scanOf({ offline: [F + '/C/Videos/T/t [' + v + '].mp4'], files: [{ path: NEW + '/C/Videos/T/t [' + v + '].mp4', title: 't', videoId: v, modified: 3, height: 720, label: '720p' }] })));
    answer('find_moved_folder', NEW);
    await sync.syncDownloads();
    assert.equal(state.settings.downloadFolder, NEW);
    assert.equal(JSON.parse(localStorage.getItem('settings')).downloadFolder, NEW);
    assert.equal(toastText(), 'Found your download folder at ' + NEW);
    const d = q.downloads.get('h0');
    assert.equal(d.path, NEW + '/C/Videos/T/t [' + v + '].mp4');
    assert.equal(d.offline, undefined);
    assert.equal(sync.missingFolder(), '');
  });

  test('a missing folder is noted; a failing scan says so; organizing moves are followed and skip the playing file', async () => {
    answer('scan_downloads', scanOf({ folderFound: false }));
    answer('find_moved_folder', null);
    await sync.syncDownloads();
    assert.equal(sync.missingFolder(), F);
    answer('scan_downloads', () => { throw 'Permission denied'; });
    await sync.syncDownloads();
    assert.equal(toastText(), "Couldn't read the download folder: Permission denied");

    const v = ID('org');
    q.downloads.set('h0', done('h0', { videoId: v, path: F + '/t [' + v + '].mp4', at: 1, height: 720, qualityLabel: '720p', sourceId: state.sources[0].id }));
    history.rememberDownloaded(v, F + '/t [' + v + '].mp4', '720p');
    fillPlayingHooks({ path: () => F + '/playing.mp4' });
    answer('organize_downloads', (args) => {
      assert.deepEqual(args.skip, [F + '/playing.mp4']);
      assert.deepEqual(args.channels, { [v]: 'Beta' });
      return [[F + '/t [' + v + '].mp4', F + '/Beta/T/t [' + v + '].mp4'], ['bad']];
    });
    answer('scan_downloads', scanOf());
    await sync.syncDownloads();
    assert.equal(q.downloads.get('h0').path, F + '/Beta/T/t [' + v + '].mp4');
    assert.equal(history.downloadedFile(v).path, F + '/Beta/T/t [' + v + '].mp4');
  });

  test('one sync at a time, and none while downloads are being moved', async () => {
    let release;
    answer('scan_downloads', () => new Promise((r) => { release = () => r(scanOf()); }));
    const one = sync.syncDownloads();
    const two = sync.syncDownloads();
    assert.equal(one, two);
    await flush();
    await flush();
    release();
    await one;
    assert.equal(calls.filter((c) => c.cmd === 'scan_downloads').length, 1);
    sync.setMoving(true);
    await sync.syncDownloads();
    assert.equal(calls.filter((c) => c.cmd === 'scan_downloads').length, 1);
    sync.setMoving(false);
    answer('scan_downloads', scanOf());
    await sync.syncDownloads();
    assert.equal(calls.filter((c) => c.cmd === 'scan_downloads').length, 2);
  });
});

describe('labels', () => {
  test('vague and odd labels become the file\'s own; odd ones are redone only once', async () => {
    const v = ID('lab');
    q.downloads.set('h0', done('h0', { videoId: v, path: F + '/a.mp4', height: 1080, qualityLabel: 'Up to 1080p' }));
    q.downloads.set('h1', done('h1', { videoId: v, path: F + '/b.mp4', height: 1072, qualityLabel: '1072p' }));
    q.downloads.set('h2', done('h2', { videoId: v, path: F + '/c.mp3', height: 0, qualityLabel: 'Best available' }));
    history.rememberDownloaded(v, F + '/a.mp4', 'up to 1080p');
    const labels = { [F + '/a.mp4']: '1080p60', [F + '/b.mp4']: '1080p' };
    answer('media_label', (a) => labels[a.path] || '');
    await sync.fixVagueLabels();
    assert.deepEqual(calls.filter((c) => c.cmd === 'media_label').map((c) => c.args.path), [F + '/a.mp4', F + '/b.mp4']);
    assert.equal(q.downloads.get('h0').qualityLabel, '1080p60');
    assert.equal(q.downloads.get('h1').qualityLabel, '1080p');
    assert.equal(q.downloads.get('h2').qualityLabel, 'Best available');
    assert.equal(history.downloadedFile(v).label, '1080p60');
    assert.equal(store.store.get(KEYS.shortSideLabels, false), true);
    assert.ok(calls.some((c) => c.cmd === 'relay' && c.args.event === 'pip-relabel' && c.args.payload.label === '1080p60'));
    q.downloads.get('h1').qualityLabel = '1072p';
    await sync.fixVagueLabels();
    assert.equal(q.downloads.get('h1').qualityLabel, '1072p');
  });
});

describe('many files', () => {
  // Store writes by key while `body` runs.
  async function writesDuring(body) {
    const proto = Object.getPrototypeOf(localStorage);
    const real = proto.setItem;
    const writes = {};
    proto.setItem = function setItem(k, v) {
      writes[k] = (writes[k] || 0) + 1;
      return real.call(this, k, v);
    };
    try {
      await body();
    } finally {
      proto.setItem = real;
    }
    return writes;
  }
  const N = 2000;
  const vid = (i) => 'M' + String(i).padStart(10, '0');
  const pathOf = (i, dir = 'C') => `${F}/${dir}/Videos/T${i}/T${i} [${vid(i)}].mp4`;

  test('2,000 files found through the index: one scan, one write of the copies that play, one index write', async () => {
    const files = [];
    const index = {};
    for (let i = 0; i < N; i++) {
      files.push({ path: pathOf(i), title: 'T' + i, videoId: vid(i), modified: 1000 + i, height: 1080, label: '1080p' });
      index[`T${i} [${vid(i)}].mp4`] = { videoId: vid(i), title: 'Title ' + i, qualityLabel: '1080p', height: 1080, at: 5000 + i };
    }
    // A known file that went missing takes its `downloaded` entry with it.
    const gone = ID('gone');
    q.downloads.set('h0', done('h0', { videoId: gone, path: F + '/C/g.mp4', height: 720, qualityLabel: '720p' }));
    history.rememberDownloaded(gone, F + '/C/g.mp4', '720p');
    answer('scan_downloads', scanOf({ files, index, missing: [F + '/C/g.mp4'] }));
    const writes = await writesDuring(async () => {
      await sync.syncDownloads();
      await sync.flushIndexWrite();
    });
    assert.equal(q.downloads.size, N);
    assert.equal(q.downloads.get('f1234') && q.downloads.get('f1234').title, 'Title 1233');
    const copies = store.store.get(KEYS.downloaded, {});
    assert.equal(Object.keys(copies).length, N);
    assert.equal(copies[vid(7)].path, pathOf(7));
    assert.equal(copies[gone], undefined);
    assert.equal(writes[KEYS.downloaded], 1, JSON.stringify(writes));
    assert.equal(writes[KEYS.downloadHistory], 1, JSON.stringify(writes));
    assert.equal(indexWrites().length, 1);
    assert.equal(Object.keys(indexWrites()[0].args.files).length, N);
  });

  test('2,000 files moved by organizing: every record and entry follows in one write; a file moved twice ends at the last place', async () => {
    for (let i = 0; i < N; i++) {
      q.downloads.set('h' + i, done('h' + i, { videoId: vid(i), path: pathOf(i, 'Old'), height: 1080, qualityLabel: '1080p', at: i }));
      if (i % 2 === 0) history.rememberDownloaded(vid(i), pathOf(i, 'Old'), '1080p');
    }
    const moves = [];
    for (let i = 0; i < N; i++) moves.push([pathOf(i, 'Old'), pathOf(i, 'New')]);
    moves.push([pathOf(0, 'New'), pathOf(0, 'Last')]);
    answer('organize_downloads', moves);
    const writes = await writesDuring(() => sync.syncDownloads());
    assert.equal(q.downloads.get('h5').path, pathOf(5, 'New'));
    assert.equal(q.downloads.get('h0').path, pathOf(0, 'Last'));
    assert.equal(history.downloadedFile(vid(4)).path, pathOf(4, 'New'));
    assert.equal(history.downloadedFile(vid(0)).path, pathOf(0, 'Last'));
    assert.equal(writes[KEYS.downloaded], 1, JSON.stringify(writes));
  });

  test('2,000 vague labels read back: the list and the copies follow with a store write per 40 files, not per file', async () => {
    for (let i = 0; i < N; i++) {
      q.downloads.set('h' + i, done('h' + i, { videoId: vid(i), path: pathOf(i), height: 1080, qualityLabel: 'Up to 1080p' }));
      history.rememberDownloaded(vid(i), pathOf(i), 'Up to 1080p');
    }
    answer('media_label', () => '1080p');
    const writes = await writesDuring(() => sync.fixVagueLabels());
    assert.equal(calls.filter((c) => c.cmd === 'media_label').length, N);
    assert.ok([...q.downloads.values()].every((d) => d.qualityLabel === '1080p'));
    assert.equal(history.downloadedFile(vid(1999)).label, '1080p');
    assert.ok(writes[KEYS.downloaded] <= N / 40, JSON.stringify(writes));
  });
});

describe('a change of folder while a sync waits', () => {
  test('the old folder\'s scan adds nothing, and the new folder\'s sync follows it', async () => {
    const G = '/media/u/Elsewhere';
    let release;
    const held = new Promise((r) => { release = r; });
    answer('scan_downloads', async (args) => {
      if (args.folder === F) {
        await held;
        return scanOf({ files: [{ path: F + '/C/Videos/A/a [' + ID('a') + '].mp4', title: 'a', videoId: ID('a'), modified: 1, height: 720, label: '720p' }] });
      }
      return scanOf({ files: [{ path: G + '/C/Videos/B/b [' + ID('b') + '].mp4', title: 'b', videoId: ID('b'), modified: 1, height: 720, label: '720p' }] });
    });
    const first = sync.syncDownloads();
    await flush();
    state.settings.downloadFolder = G;
    const second = sync.syncDownloads();
    release();
    await first;
    await second;
    const paths = [...q.downloads.values()].map((d) => d.path);
    assert.deepEqual(paths, [G + '/C/Videos/B/b [' + ID('b') + '].mp4']);
    assert.deepEqual(calls.filter((c) => c.cmd === 'scan_downloads').map((c) => c.args.folder), [F, G]);
  });

  test('a move that begins while a sync waits keeps that sync from applying its scan', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    answer('scan_downloads', async () => {
      await held;
      return scanOf({ files: [{ path: F + '/C/Videos/A/a [' + ID('a') + '].mp4', title: 'a', videoId: ID('a'), modified: 1, height: 720, label: '720p' }] });
    });
    const first = sync.syncDownloads();
    await flush();
    sync.setMoving(true);
    release();
    await first;
    sync.setMoving(false);
    assert.equal(q.downloads.size, 0);
  });
});
