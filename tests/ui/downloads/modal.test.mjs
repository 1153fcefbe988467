// The Download pop-up and Quick download in the real page markup.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, flush, freshStore } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const modal = await import('../../../ui/js/downloads/modal.js');
const folder = await import('../../../ui/js/downloads/folder.js');
const { state } = store;

const toastText = () => document.getElementById('toast').textContent;
const dialog = () => document.getElementById('dl-modal');
const settle = async () => { for (let i = 0; i < 5; i++) await flush(); };

const FORMATS = {
  title: 'T',
  qualities: [{ height: 1080, fps: 30, label: '1080p · 100 MB', size: 100 * 2 ** 20, codec: 'H.264', hdr: false }],
  variants: {
    'vp9-aac': [
      { height: 2160, fps: 60, label: '2160p60 HDR · 2 GB', size: 2 * 2 ** 30, codec: 'VP9', hdr: true },
      { height: 1080, fps: 30, label: '1080p · 90 MB', size: 90 * 2 ** 20, codec: 'H.264', hdr: false },
    ],
  },
  audioSize: 4320000,
};

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  modal.formatsCache.clear();
  folder.setDownloaderStatus(null);
  state.settings = { downloadFolder: '/home/u/Videos/quillmoor' };
  dialog().removeAttribute('open');
  document.getElementById('toast').textContent = '';
  answer('relay', () => false);
  let id = 1;
  answer('start_download', () => id++);
});

test('quick download labels and heights', () => {
  const cases = [
    ['1440', 1440, 'Up to 1440p'], ['best', 4320, 'Best available'], ['2160', 2160, 'Up to 4K'],
    ['4320', 4320, 'Up to 8K'], ['audio', 0, 'Audio only'], ['junk', 1080, 'Up to 1080p'], [undefined, 1080, 'Up to 1080p'],
  ];
  for (const [setting, height, label] of cases) assert.deepEqual(modal.quickChoice(setting), { height, label }, String(setting));
});

test('quality tags: frame rate above 30, HDR, and a codec other than the one shown', () => {
  const cases = [
    [{ fps: 30, codec: 'H.264' }, 'VP9', 'H.264'],
    [{ fps: 30, codec: 'VP9' }, 'VP9', ''],
    [{ fps: 60, hdr: true, codec: 'VP9' }, 'VP9', '60 fps · HDR'],
    [{ fps: 25, codec: '' }, 'H.264', ''],
  ];
  for (const [qual, shown, want] of cases) assert.equal(modal.qualityTag(qual, shown), want);
});

describe('the pop-up', () => {
  test('without the tools it offers the setup; the setup runs, shows its progress and then lists the qualities', async () => {
    let ready = false;
    answer('downloader_status', () => ({ ready, defaultFolder: '/home/u/Videos/quillmoor' }));
    answer('get_formats', () => FORMATS);
    let finishSetup;
    answer('setup_downloader', () => new Promise((r) => { finishSetup = r; }));
    modal.openDownloadModal(video('m'), null);
    await settle();
    assert.ok(dialog().open);
    assert.equal(document.getElementById('dl-foot').hidden, true);
    document.getElementById('dl-setup-btn').click();
    modal.onSetupProgress({ label: 'yt-dlp', received: 2 ** 20, total: 4 * 2 ** 20 });
    await settle();
    assert.match(document.getElementById('dl-body').textContent, /Setting up: yt-dlp \(1\.0 MB of 4\.0 MB\)/);
    ready = true;
    finishSetup(null);
    await settle();
    assert.equal(document.querySelectorAll('.q-row').length, 2);
    assert.equal(document.querySelector('.dl-folder').textContent, '/home/u/Videos/quillmoor');
  });

  test('the chosen pair picks its variant; a row starts that height with the label cut', async () => {
    folder.setDownloaderStatus({ ready: true, defaultFolder: '/x' });
    state.settings.videoCodec = 'vp9';
    answer('get_formats', () => FORMATS);
    modal.openDownloadModal(video('m'), null);
    await settle();
    const rows = [...document.querySelectorAll('.q-row')];
    assert.deepEqual(rows.map((r) => r.querySelector('.q-tag').textContent), ['60 fps · HDR', 'H.264', 'MP3']);
    assert.equal(rows[2].querySelector('.q-size').textContent, '4.1 MB');
    rows[0].click();
    await settle();
    assert.equal(dialog().open, false);
    const start = calls.find((c) => c.cmd === 'start_download');
    assert.equal(start.args.height, 2160);
    assert.equal(q.downloads.get(1).qualityLabel, '2160p60 HDR');
  });

  test('switching the picture kind asks again; a failure shows its message and is not kept', async () => {
    folder.setDownloaderStatus({ ready: true, defaultFolder: '/x' });
    answer('get_formats', () => { throw 'Video unavailable'; });
    modal.openDownloadModal(video('m'), null);
    await settle();
    assert.equal(document.querySelector('#dl-body .error').textContent, "Couldn't get the qualities: Video unavailable");
    assert.equal(modal.formatsCache.size, 0);
    answer('get_formats', () => ({ title: '', qualities: [], variants: {}, audioSize: 0 }));
    modal.openDownloadModal(video('m'), null);
    await settle();
    assert.ok(document.querySelector('.dl-cols.one'));
    assert.deepEqual([...document.querySelectorAll('.q-row .q-res')].map((e) => e.textContent), ['Audio only']);
  });

  test('a live stream on now gets the notice and no pop-up', async () => {
    modal.openDownloadModal(video('live', { live: 'now' }), null);
    assert.equal(dialog().open, false);
    assert.equal(toastText(), "A live stream can be downloaded once it's over.");
  });

  test('the card shows the latest download of the video and its progress', async () => {
    folder.setDownloaderStatus({ ready: true, defaultFolder: '/x' });
    answer('get_formats', () => FORMATS);
    await q.startDownload(video('m'), 1080, '1080p', null);
    modal.openDownloadModal(video('m'), null);
    await settle();
    q.onDownloadProgress({ id: 1, part: 1, parts: 2, percent: 45.9, done: null, total: null, speed: '', eta: '' });
    modal.updateDownloadCard();
    assert.equal(document.querySelector('.dl-now .dl-now-line').textContent, 'Downloading 1080p · 22%');
    assert.deepEqual([...document.querySelectorAll('.dl-now .dl-act')].map((b) => b.textContent), ['Pause', 'Cancel']);
    q.onDownloadFinished({ id: 1, path: '/home/u/Videos/quillmoor/C/m [1080p].mp4', error: null });
    modal.updateDownloadCard();
    assert.equal(document.querySelector('.dl-now .dl-now-sub').textContent, 'm [1080p].mp4');
  });
});

describe('quick download', () => {
  test('starts at the setting with the quick mark; a video already on its way only says so', async () => {
    folder.setDownloaderStatus({ ready: true, defaultFolder: '/x' });
    state.settings.downloadQuality = '2160';
    await modal.quickDownload(video('w'), null);
    const starts = calls.filter((c) => c.cmd === 'start_download');
    assert.equal(starts.length, 1);
    assert.equal(starts[0].args.height, 2160);
    assert.equal(q.downloads.get(1).qualityLabel, 'Up to 4K');
    assert.equal(q.downloads.get(1).quick, true);
    await modal.quickDownload(video('w'), null);
    assert.equal(calls.filter((c) => c.cmd === 'start_download').length, 1);
    assert.equal(toastText(), '“Video w” is already downloading.');
    q.queueDownload(video('v2'), 720, 'Up to 720p', null);
    await modal.quickDownload(video('v2'), null);
    assert.equal(toastText(), '“Video v2” is already downloading.');
  });

  test('without the tools it opens the pop-up, which offers the setup', async () => {
    answer('downloader_status', () => { throw 'no'; });
    await modal.quickDownload(video('n'), null);
    await settle();
    assert.ok(dialog().open);
    assert.ok(document.getElementById('dl-setup-btn'));
  });
});
