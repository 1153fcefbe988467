// The Downloads page: status texts, sections and bundles, search, and progress that
// moves in place without replacing the buttons.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, video, source, freshStore, flush } from '../feeds_env.mjs';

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
  const beta = content().querySelectorAll('.dl-group')[1].dataset.key;
  assert.equal(beta, state.sources[0].channelId);
  assert.deepEqual([...content().querySelectorAll(`.dl-row[data-group="${beta}"] .dl-file b`)].map((e) => e.textContent), ['1080p', '720p']);
  // Rows follow their heading: alpha's MP3 first.
  assert.equal(content().querySelector('.dl-group + .dl-row .dl-file b').textContent, 'MP3');
  assert.equal(content().querySelectorAll('.dl-row').length, 3);
});

test('a heading shows the channel\'s picture, and its letter when the picture fails, as the sidebar does', () => {
  state.sources[0].avatar = 'https://yt3.example/beta.jpg';
  q.downloads.set('h0', { id: 'h0', videoId: 'aaaaaaaaaaa', sourceId: state.sources[0].id, title: 'A', qualityLabel: '720p', height: 720, path: F + '/Beta/Videos/a.mp4', at: 1, status: 'done' });
  q.downloads.set('h1', { id: 'h1', videoId: 'bbbbbbbbbbb', sourceId: state.sources[1].id, title: 'B', qualityLabel: '720p', height: 720, path: F + '/alpha/Videos/b.mp4', at: 2, status: 'done' });
  q.downloads.set('h2', { id: 'h2', videoId: 'ccccccccccc', title: 'C', qualityLabel: '720p', height: 720, path: F + '/x/Videos/c.mp4', at: 3, status: 'done', channel: { name: 'Saved chan', avatar: 'javascript:alert(1)' } });
  q.downloads.set(5, { id: 5, videoId: 'ddddddddddd', title: 'D', qualityLabel: 'Up to 720p', height: 720, status: 'downloading', part: 1, parts: 2, percent: 1 });
  page.renderDownloads();
  const pic = (name) => [...content().querySelectorAll('.dl-group-head')].find((h) => h.querySelector('.dl-group-name').textContent === name).querySelector('.dl-group-pic');
  const img = pic('Beta').querySelector('img');
  assert.equal(img.getAttribute('src'), 'https://yt3.example/beta.jpg');
  assert.equal(pic('Beta').querySelector('.avatar.letter').firstChild.textContent, 'C', 'the letter under the picture');
  img.dispatchEvent(new window.Event('error'));
  assert.equal(pic('Beta').querySelector('img'), null, 'never the broken picture');
  assert.equal(pic('Beta').querySelector('.avatar.letter').textContent, 'C');  // the handle's first letter
  assert.equal(pic('alpha').querySelector('.avatar.letter').textContent, 'C');
  assert.equal(pic('Saved chan').querySelector('img'), null, 'only https pictures load');
  assert.equal(pic('Saved chan').querySelector('.avatar.letter').textContent, 'S');
  assert.ok(pic('Downloading').querySelector('svg'), 'the unfinished section has the download icon');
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
  // A finished one changes the layout: the page is drawn again, its row among the finished
  // ones, while the row still downloading keeps its element and buttons.
  q.onDownloadFinished({ id: 2, path: F + '/C/Videos/r2.mp4', error: null });
  page.refreshDownloads();
  assert.equal(content().querySelectorAll('.dl-group.active .dl-row').length, 1);
  assert.equal(content().querySelector('.dl-row.done').dataset.id, '2');
  assert.equal(content().querySelector('.dl-row .dl-act'), before, 'the running row was drawn again');
});

test('no downloads: the empty state', () => {
  page.renderDownloads();
  assert.equal(content().querySelector('.empty h3').textContent, 'No downloads yet');
});

test('orders: by title with numbers as numbers, by publishing date, by size with unknown sizes last', () => {
  const rec = (id, title, at, published, size) => ({ id, videoId: id.padEnd(11, '_'), title, at, status: 'done', height: 720, qualityLabel: '720p', path: F + '/C/Videos/' + id + '/' + id + '.mp4', video: published ? { published } : null, size });
  const b = (d) => [d];
  const rows = [rec('a', 'Part 10', 1, '2026-01-03', undefined), rec('b', 'part 9', 2, null, 5e6), rec('c', 'Part 2', 3, '2026-01-01', 9e6), rec('d', 'Zed', 4, '2026-01-02', undefined)].map(b);
  const ids = (sort) => page.downloadOrder(rows, sort).map((x) => x[0].videoId[0]);
  assert.deepEqual(ids('downloaded'), ['d', 'c', 'b', 'a']);
  assert.deepEqual(ids('az'), ['c', 'b', 'a', 'd']);
  assert.deepEqual(ids('latest'), ['a', 'd', 'c', 'b']);
  assert.deepEqual(ids('oldest'), ['c', 'd', 'a', 'b']);
  assert.deepEqual(ids('size'), ['c', 'b', 'd', 'a']);
});

test('search in any order over title and channel; a type filter for finished ones; the kind from the folder', () => {
  const d = { title: 'My cat', status: 'done', sourceId: null, channel: { name: 'Video Land' }, path: F + '/Video Land/Shorts/My cat/My cat.mp4' };
  assert.equal(page.dlMatches(d, 'cat video'), true);
  assert.equal(page.dlMatches(d, 'video cat'), true);
  assert.equal(page.dlMatches(d, 'dog video'), false);
  assert.equal(page.downloadKind(d), 'shorts');
  assert.equal(page.downloadKind({ path: F + '/C/x/y.mp4', video: { live: 'now' } }), 'live');
  assert.equal(page.downloadKind({ path: F + '/C/x/y.mp4', video: null }), 'videos');
  assert.equal(page.dlMatches(d, '', 'videos'), false);
  assert.equal(page.dlMatches({ ...d, status: 'downloading' }, '', 'videos'), true);
});

test('copies tagged 2160p, 1080p and MP3 on one row; lengths, short paths and the total', () => {
  const add = (id, label, height, ext, size) => q.downloads.set(id, { id, videoId: 'vvvvvvvvvvv', title: 'V', qualityLabel: label, height, path: `${F}/Beta/Videos/V/V ${id}.${ext}`, at: 1, status: 'done', size, seconds: 3723 });
  add('h0', '1080p', 1080, 'mp4', 2 ** 20);
  add('h1', 'Audio only', 0, 'mp3', 2 ** 20);
  add('h2', '2160p', 2160, 'mp4', 2 ** 21);
  answer('media_info', []);
  page.renderDownloads();
  assert.deepEqual([...content().querySelectorAll('.dl-file b')].map((e) => e.textContent), ['2160p', '1080p', 'MP3']);
  assert.equal(content().querySelector('.dl-length').textContent, '1:02:03');
  assert.equal(page.mediaLength([{ seconds: 123 }]), '2:03');
  assert.equal(page.mediaLength([{ video: { duration: '4:05' } }]), '4:05');
  assert.equal(content().querySelector('.dl-total').textContent, '4.0 MB in total');
  assert.equal(page.shortPath('/home/someone/Videos/quillmoor/Channel/Videos/Title/file.mp4'), '/home/someone/…r/Channel/Videos/Title/file.mp4');
  // The Delete button of a row with three copies opens the menu of each copy.
  content().querySelector('.dl-act.delete').click();
  assert.deepEqual([...document.querySelectorAll('.ctx-menu .ctx-label')].map((e) => e.textContent), ['Delete 2160p…', 'Delete 1080p…', 'Delete MP3…', 'Delete all…']);
});

test('sizes are asked once, 40 paths at a time, and shown in place', async () => {
  for (let i = 0; i < 45; i++) q.downloads.set('h' + i, { id: 'h' + i, videoId: ('v' + i).padEnd(11, '_'), title: 'T' + i, qualityLabel: '720p', height: 720, path: `${F}/C/Videos/${i}/${i}.mp4`, at: i, status: 'done' });
  const asked = [];
  answer('media_info', (a) => { asked.push(a.paths.length); return a.paths.map((p) => ({ path: p, size: 1048576, seconds: 0 })); });
  page.renderDownloads();
  for (let i = 0; i < 10; i++) await flush();
  assert.deepEqual(asked, [40, 5]);
  assert.equal(q.downloads.get('h3').size, 1048576);
  assert.equal(q.downloads.get('h3').seconds, undefined);
  page.renderDownloads();
  for (let i = 0; i < 5; i++) await flush();
  assert.deepEqual(asked, [40, 5]);
  assert.equal(content().querySelector('.dl-total').textContent, '45 MB in total');
});

test('notices: moving, a missing folder, drives not plugged in; folded sections stay folded', async () => {
  q.downloads.set('h0', { id: 'h0', videoId: 'aaaaaaaaaaa', title: 'A', qualityLabel: '720p', height: 720, path: F + '/Beta/Videos/A/a.mp4', at: 1, status: 'done', sourceId: state.sources[0].id });
  q.downloads.set('h1', { id: 'h1', videoId: 'bbbbbbbbbbb', title: 'B', qualityLabel: '720p', height: 720, path: '/media/stick/b.mp4', at: 1, status: 'done', offline: true });
  q.downloads.set('h2', { id: 'h2', videoId: 'ccccccccccc', title: 'C', qualityLabel: '720p', height: 720, path: '/media/stick/c.mp4', at: 1, status: 'done', offline: true });
  answer('media_info', []);
  page.renderDownloads();
  assert.equal(content().querySelector('.dl-notice').textContent, "2 downloads are on a drive that isn't plugged in. They show again when it's back.");
  content().querySelector('.dl-group-head').click();
  assert.deepEqual(JSON.parse(localStorage.getItem('downloads-folded')), [state.sources[0].channelId]);
  assert.equal(content().querySelectorAll('.dl-row').length, 0);
  content().querySelector('.dl-group-head').click();
  assert.equal(content().querySelectorAll('.dl-row').length, 1);
});
