// The Downloads page: status texts, sections and bundles, search, and progress that
// moves in place without replacing the buttons.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, video, source, freshStore } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const page = await import('../../../ui/js/downloads/page.js');
const { state } = store;
const content = () => document.getElementById('content');
const F = '/home/u/Videos/quillmoor';

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  page.resetPage();
  state.settings = { downloadFolder: F };
  state.view = { type: 'downloads' };
  state.sources = [source(1, { name: 'Beta' }), source(2, { name: 'alpha' })];
  answer('relay', () => false);
  let id = 1;
  answer('start_download', () => id++);
});

test('status texts', () => {
  const cases = [
    [{ status: 'queued' }, 'Waiting to download'],
    [{ status: 'starting' }, 'Starting…'],
    [{ status: 'done' }, 'Downloaded'],
    [{ status: 'failed', error: 'Cancelled' }, 'Cancelled'],
    [{ status: 'failed', error: 'HTTP 403' }, 'Failed: HTTP 403'],
    [{ status: 'paused', part: 1, parts: 2, percent: 50, height: 720 }, 'Paused · 25%'],
    [{ status: 'paused', part: 2, parts: 2, percent: 100, height: 720, frozen: true, stagePercent: 40.7 }, 'Paused · Joining video and audio… · 40%'],
    [{ status: 'downloading', part: 1, parts: 1, percent: 100, height: 0, stagePercent: 12 }, 'Converting to MP3… · 12%'],
    [{ status: 'downloading', part: 1, parts: 2, percent: 20, height: 720, speed: '1.00MiB/s', eta: '00:09' }, 'Downloading 10% · 1.00MiB/s · 00:09 left'],
  ];
  for (const [d, want] of cases) assert.equal(page.downloadStatusText(d), want);
});

test('finished copies of a video share a row, channels sorted by name, others last; outside the folder is not shown', () => {
  const add = (id, videoId, sourceId, label, height, path, at) => q.downloads.set(id, {
    id, videoId, sourceId, title: 'T ' + videoId, qualityLabel: label, height, path, at, status: 'done', size: 2 ** 20,
  });
  add('h0', 'aaaaaaaaaaa', state.sources[0].id, '720p', 720, F + '/Beta/Videos/a 720p.mp4', 1);
  add('h1', 'aaaaaaaaaaa', state.sources[0].id, '1080p', 1080, F + '/Beta/Videos/a 1080p.mp4', 2);
  add('h2', 'bbbbbbbbbbb', state.sources[1].id, 'Audio only', 0, F + '/alpha/Videos/b.mp3', 3);
  add('h3', 'ccccccccccc', null, '480p', 480, F + '/x/Videos/c.mp4', 4);
  add('h4', 'ddddddddddd', null, '480p', 480, '/elsewhere/d.mp4', 5);
  page.renderDownloads();
  const heads = [...content().querySelectorAll('.dl-group-name')].map((e) => e.textContent);
  assert.deepEqual(heads, ['alpha', 'Beta', 'Other videos']);
  const beta = content().querySelectorAll('.dl-group')[1];
  assert.deepEqual([...beta.querySelectorAll('.dl-file b')].map((e) => e.textContent), ['1080p', '720p']);
  assert.equal(content().querySelector('.dl-group .dl-file b').textContent, 'MP3');
  assert.equal(content().querySelectorAll('.dl-row').length, 3);
});

test('search keeps rows whose title and channel hold every word', () => {
  for (const [i, title] of ['Cats in space', 'Dogs at home'].entries()) {
    q.downloads.set('h' + i, { id: 'h' + i, videoId: 'v' + i + 'xxxxxxxx', title, status: 'done', height: 720, qualityLabel: '720p', path: F + `/C/Videos/${i}.mp4`, sourceId: state.sources[0].id });
  }
  assert.equal(page.dlMatches(q.downloads.get('h0'), 'cats BETA'), true);
  assert.equal(page.dlMatches(q.downloads.get('h0'), 'cats home'), false);
  page.renderDownloads();
  const input = content().querySelector('input');
  input.value = 'zebra';
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  input.form.dispatchEvent(new window.Event('submit', { bubbles: true, cancelable: true }));
  assert.equal(content().querySelector('.empty h3').textContent, 'No matches');
  assert.equal(content().querySelector('.empty p').textContent, 'None of your downloads match “zebra”.');
});

test('a progress event moves the percent in place and leaves the buttons where they are', async () => {
  await q.startDownload(video('run1'), 720, '720p', null);
  await q.startDownload(video('run2'), 720, '720p', null);
  page.renderDownloads();
  const before = content().querySelector('.dl-row .dl-act');
  assert.equal(before.textContent, 'Pause');
  q.onDownloadProgress({ id: 1, part: 1, parts: 2, percent: 50, done: 50e6, total: 100e6, speed: '', eta: '' });
  page.refreshDownloads();
  assert.equal(content().querySelector('.dl-row .dl-act'), before, 'the button was replaced');
  assert.match(content().querySelector('.dl-row .dl-pct').textContent, /^\d+%$/);
  assert.notEqual(content().querySelector('.dl-row .dl-pct').textContent, '0%');
  assert.match(content().querySelector('.dl-run-text').textContent, /^0 of 2 done · \d+%$/);
  // A finished one changes the layout: the page is drawn again.
  q.onDownloadFinished({ id: 2, path: F + '/C/Videos/r2.mp4', error: null });
  page.refreshDownloads();
  assert.notEqual(content().querySelector('.dl-row .dl-act'), before);
});

test('no downloads: the empty state', () => {
  page.renderDownloads();
  assert.equal(content().querySelector('.empty h3').textContent, 'No downloads yet');
});
