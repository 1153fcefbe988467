// Changing the download folder (moving the downloads along or leaving them) and deleting
// downloads: the questions, the messages, partial failures, and the playing file let go.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, freshStore, flush } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const history = await import('../../../ui/js/downloads/history.js');
const sync = await import('../../../ui/js/downloads/sync.js');
const manage = await import('../../../ui/js/downloads/manage.js');
const { fillPlayingHooks } = await import('../../../ui/js/downloads/playing.js');
const { state } = store;

const OLD = '/home/u/Videos/quillmoor';
const NEW = '/media/u/big/quillmoor';
const ID = (n) => n.padEnd(11, '_').slice(0, 11);
const $ = (s) => document.querySelector(s);
const toastText = () => document.getElementById('toast').textContent;
const scans = () => calls.filter((c) => c.cmd === 'scan_downloads');
let picked;
let order;

function keep(n, extra = {}) {
  const d = { id: 'h' + n, status: 'done', videoId: ID(n), title: 'Video ' + n, path: OLD + '/C/Videos/' + n + '/' + n + '.mp4', height: 720, qualityLabel: '720p', at: 1, ...extra };
  q.downloads.set(d.id, d);
  return d;
}

// Answers the open question once it shows.
async function reply(yes) {
  for (let i = 0; i < 50 && !$('#confirm-modal').open; i++) await flush();
  assert.ok($('#confirm-modal').open, 'the question shows');
  const asked = { title: $('#confirm-heading').textContent, text: $('#confirm-text').textContent, ok: $('#confirm-ok').textContent, no: $('#confirm-cancel').textContent, safe: $('#confirm-ok').classList.contains('safe') };
  $(yes ? '#confirm-ok' : '#confirm-cancel').click();
  return asked;
}

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  sync.resetSync();
  manage.resetManage();
  state.settings = { downloadFolder: OLD };
  state.view = { type: 'downloads' };
  state.sources = [];
  picked = NEW;
  order = [];
  globalThis.__QM__.dialog = { open: async () => picked };
  answer('relay', () => false);
  answer('downloader_status', { ready: true, defaultFolder: OLD });
  answer('organize_downloads', []);
  answer('scan_downloads', { files: [], missing: [], offline: [], folderFound: true, index: null });
  answer('write_download_index', null);
  answer('save_missing_thumbnails', 0);
  answer('files_size', 2254857830);
  answer('can_recycle', true);
  answer('delete_download', (a) => { order.push('delete ' + a.path); return null; });
  answer('move_download', (a) => { order.push('move ' + a.path); return a.path.replace(a.oldFolder, a.folder); });
  fillPlayingHooks({ path: () => '', leave: async () => {} });
  document.getElementById('toast').textContent = '';
});

describe('changing the folder', () => {
  test('the same folder, written with a trailing slash, does nothing; an old folder without downloads switches at once', async () => {
    picked = OLD + '/';
    await manage.changeDownloadFolder();
    assert.equal(state.settings.downloadFolder, OLD);
    assert.equal(scans().length, 0);
    picked = NEW;
    await manage.changeDownloadFolder();
    assert.equal(state.settings.downloadFolder, NEW);
    assert.equal(calls.filter((c) => c.cmd === 'files_size').length, 0);
    assert.equal(scans().at(-1).args.folder, NEW);
  });

  test('"Move them": asked with the size, each moved one after the other, the playing one let go first', async () => {
    const a = keep('a');
    const b = keep('b');
    history.rememberDownloaded(a.videoId, a.path, '720p');
    fillPlayingHooks({ path: () => b.path, leave: async (p) => { order.push('leave ' + p); } });
    const done = manage.changeDownloadFolder();
    const asked = await reply(true);
    await done;
    assert.deepEqual(asked, {
      title: 'Move your 2 downloads to the new folder?',
      text: `2 downloads (2.1 GB) from ${OLD} to ${NEW}, with their thumbnails. If you don't, they stay where they are, and show here again if you switch back to that folder.`,
      ok: 'Move them', no: "Don't move", safe: true,
    });
    assert.deepEqual(order, ['move ' + OLD + '/C/Videos/a/a.mp4', 'leave ' + OLD + '/C/Videos/b/b.mp4', 'move ' + OLD + '/C/Videos/b/b.mp4']);
    assert.equal(a.path, NEW + '/C/Videos/a/a.mp4');
    assert.equal(history.downloadedFile(a.videoId).path, NEW + '/C/Videos/a/a.mp4');
    assert.equal(toastText(), 'Moved all 2 downloads to ' + NEW);
    assert.equal(manage.moveState(), null);
    // The move ended with one sync, of the new folder.
    assert.equal(scans().length, 1);
    assert.equal(scans()[0].args.folder, NEW);
  });

  test('"Don\'t move": the old folder\'s downloads leave the list and its downloaded entries', async () => {
    const a = keep('a');
    history.rememberDownloaded(a.videoId, a.path, '720p');
    const done = manage.changeDownloadFolder();
    const asked = await reply(false);
    await done;
    assert.equal(asked.title, 'Move your download to the new folder?');
    assert.ok(asked.text.startsWith(`1 download (2.1 GB) from ${OLD} to ${NEW}, with its thumbnail. If you don't`));
    assert.equal(q.downloads.size, 0);
    assert.equal(history.downloadedFile(a.videoId), null);
    assert.equal(state.settings.downloadFolder, NEW);
  });

  test('after a change the page\'s "Open folder" names the new folder', async () => {
    const open = document.getElementById('open-folder-btn');
    open.hidden = false;
    open.title = 'Downloads are saved to ' + OLD;
    await manage.changeDownloadFolder();
    assert.equal(open.title, 'Downloads are saved to ' + NEW);
    open.hidden = true;
  });

  test('two of five moves fail: the first error and how many more', async () => {
    const recs = ['a', 'b', 'c', 'd', 'e'].map((n) => keep(n));
    answer('move_download', (a) => {
      if (a.path.includes('/b/')) throw 'A file with that name is already in the new folder.';
      if (a.path.includes('/d/')) throw 'No room left on the drive.';
      return a.path.replace(a.oldFolder, a.folder);
    });
    answer('files_size', () => { throw 'no'; });
    const done = manage.changeDownloadFolder();
    const asked = await reply(true);
    await done;
    assert.ok(asked.text.startsWith(`5 downloads from ${OLD}`));
    assert.equal(toastText(), 'Moved 3 of 5. A file with that name is already in the new folder. (and 1 more)');
    assert.deepEqual([...q.downloads.values()].map((d) => d.videoId), [recs[0], recs[2], recs[4]].map((d) => d.videoId));
  });

  test('no sync starts while the move runs', async () => {
    keep('a');
    let release;
    answer('move_download', (a) => new Promise((r) => { release = () => r(a.path.replace(a.oldFolder, a.folder)); }));
    const done = manage.changeDownloadFolder();
    await reply(true);
    for (let i = 0; i < 20 && !release; i++) await flush();
    assert.deepEqual(manage.moveState(), { folder: NEW, done: 0, total: 1 });
    await sync.syncDownloads();
    assert.equal(scans().length, 0);
    await manage.changeDownloadFolder();
    release();
    await done;
    assert.equal(scans().length, 1);
  });
});

describe('deleting', () => {
  test('one copy: the question names the trash or says for good; the playing file is let go before it goes', async () => {
    const a = keep('a');
    history.rememberDownloaded(a.videoId, a.path, '720p');
    fillPlayingHooks({ path: () => a.path, leave: async (p) => { order.push('leave ' + p); } });
    let done = manage.askDeleteDownload(a);
    let asked = await reply(true);
    assert.equal(await done, true);
    assert.deepEqual([asked.title, asked.text, asked.ok], ['Delete this download?', '“Video a” will be moved to the Trash.', 'Delete']);
    assert.deepEqual(order, ['leave ' + a.path, 'delete ' + a.path]);
    assert.deepEqual(calls.find((c) => c.cmd === 'delete_download').args, { path: a.path, folder: OLD, forGood: false });
    assert.equal(history.downloadedFile(a.videoId), null);
    assert.equal(q.downloads.size, 0);
    assert.equal(toastText(), 'Moved to the Trash');

    const b = keep('b');
    answer('can_recycle', false);
    done = manage.askDeleteDownload(b, 'Video b (720p)');
    asked = await reply(true);
    await done;
    assert.equal(asked.text, '“Video b (720p)” will be deleted for good: this drive has no Trash.');
    // The Yes to that question is what lets the native side delete for good.
    assert.deepEqual(calls.filter((c) => c.cmd === 'delete_download').pop().args, { path: b.path, folder: OLD, forGood: true });
    assert.equal(toastText(), 'Deleted');
  });

  test('a failed single delete says the command\'s sentence and syncs the folder', async () => {
    const a = keep('a');
    answer('delete_download', () => { throw "Couldn't move “a.mp4” to the Trash: Permission denied"; });
    const done = manage.askDeleteDownload(a);
    await reply(true);
    assert.equal(await done, false);
    assert.equal(toastText(), "Couldn't move “a.mp4” to the Trash: Permission denied");
    assert.ok(q.downloads.has('ha'));
    await flush();
    assert.equal(scans().length, 1);
  });

  test('the questions and messages of many at once', async () => {
    const cases = [
      // [records, name, recycle, title, text, button]
      [1, 'Beta', true, 'Delete 1 download from Beta?', "It'll be moved to the Trash.", 'Delete'],
      [1, '', false, 'Delete 1 download?', "This drive has no Trash, so it'll be deleted for good. Videos still downloading aren't affected.", 'Delete'],
      [3, 'Beta', false, 'Delete all 3 downloads from Beta?', "This drive has no Trash, so they'll be deleted for good.", 'Delete 3'],
      [3, '', true, 'Delete all 3 downloads?', "They'll be moved to the Trash. Videos still downloading aren't affected.", 'Delete 3'],
    ];
    for (const [n, name, bin, title, text, button] of cases) {
      q.downloads.clear();
      answer('can_recycle', bin);
      const recs = ['a', 'b', 'c'].slice(0, n).map((x) => keep(x));
      const done = manage.deleteDownloads(recs, name);
      const asked = await reply(false);
      await done;
      assert.deepEqual([asked.title, asked.text, asked.ok], [title, text, button]);
      assert.equal(q.downloads.size, n);
    }
  });

  test('"Everything" while two still download: only finished ones go; one of five locked is reported and synced', async () => {
    q.downloads.set(1, { id: 1, status: 'downloading', videoId: ID('run1'), part: 1, parts: 2, percent: 5 });
    q.downloads.set(2, { id: 2, status: 'downloading', videoId: ID('run2'), part: 1, parts: 2, percent: 5 });
    const recs = ['a', 'b', 'c', 'd', 'e'].map((n) => keep(n));
    keep('off', { offline: true });
    answer('delete_download', (a) => { if (a.path.includes('/c/')) throw 'locked'; return null; });
    const done = manage.deleteDownloads([...q.downloads.values()]);
    const asked = await reply(true);
    await done;
    assert.equal(asked.title, 'Delete all 5 downloads?');
    assert.equal(toastText(), "Deleted 4 of 5. 1 couldn't be (open in another app?).");
    assert.deepEqual([...q.downloads.keys()], [1, 2, recs[2].id, 'hoff']);
    await flush();
    assert.equal(scans().length, 1);
    q.downloads.clear();
    const one = [keep('x'), keep('y')];
    const again = manage.deleteDownloads(one, 'Beta');
    assert.equal(await manage.deleteDownloads(one, 'Beta'), false);
    await reply(true);
    await again;
    assert.equal(toastText(), 'Moved 2 videos to the Trash');
  });

  test('the Delete menu of a video with three copies', () => {
    const copies = [keep('k', { qualityLabel: '2160p' }), keep('l', { qualityLabel: '1080p' }), keep('m', { qualityLabel: 'Audio only', height: 0, path: OLD + '/x.mp3' })];
    const tag = (c) => (c.height ? c.qualityLabel : 'MP3');
    assert.deepEqual(manage.deleteFileItems(copies, tag).map((i) => i.label), ['Delete 2160p…', 'Delete 1080p…', 'Delete MP3…', 'Delete all…']);
  });
});
