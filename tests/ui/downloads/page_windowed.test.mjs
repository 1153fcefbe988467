// The Downloads page at 5,000 downloads over 200 channels: only the rows near the visible
// part are in the page, and a row or heading scrolled to far down works as one near the
// top (menus, Delete, folding); progress and news leave the rows on screen in place.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, freshStore, flush, fakeListLayout } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const page = await import('../../../ui/js/downloads/page.js');
const manage = await import('../../../ui/js/downloads/manage.js');
const { provide: providePlayer, withdraw: withdrawPlayer } = await import('../../../ui/js/ports/player.js');
const { state, KEYS } = store;
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const F = '/home/u/Videos/quillmoor';

// jsdom lays nothing out: a heading is 40 px tall and a row 100 px, the main area shows
// 900 px, and the finished list's box moves up as the main area scrolls.
const PITCH = 100;
const HEAD = 40;
const LIST_TOP = 200;
const { main, frame, scrollTo } = fakeListLayout({
  view: 900,
  listTop: LIST_TOP,
  heightOf: (el) => (el.classList.contains('dl-row') ? PITCH : el.classList.contains('dl-group') ? HEAD : undefined),
});

const CHANNELS = 200;
const PER = 25;
const N = CHANNELS * PER;
const vid = (i) => 'W' + String(i).padStart(10, '0');
const chName = (c) => 'Channel ' + String(c).padStart(3, '0');
// Download i is of channel i % 200; within a channel the newest download comes first.
function fill() {
  for (let i = 0; i < N; i++) {
    const c = i % CHANNELS;
    const title = 'Video ' + i;
    q.downloads.set('h' + i, {
      id: 'h' + i, status: 'done', part: 1, parts: 1, percent: 100, videoId: vid(i), title, qualityLabel: '1080p', height: 1080,
      path: `${F}/${chName(c)}/Videos/${title}/${title} [${vid(i)}].mp4`, at: 1000 + i, size: 1000, seconds: 60,
      channel: { channelId: 'UC' + String(c).padStart(22, '0'), name: chName(c) },
    });
  }
}
// Where a channel's heading and its rows sit in the list: each section is its heading
// and 25 rows, channels in name order.
const headAt = (c) => c * (PER + 1);
const rowOf = (c, n) => $(`#content .dl-row[data-video="${vid((PER - 1 - n) * CHANNELS + c)}"]`);
const SECTION = HEAD + PER * PITCH;
const topOf = (i) => Math.floor(i / (PER + 1)) * SECTION + (i % (PER + 1) ? HEAD + ((i % (PER + 1)) - 1) * PITCH : 0);
const scrollToItem = (i) => scrollTo(LIST_TOP + topOf(i) - 300);
// The list's whole height: spacers and the items drawn.
function listHeight() {
  const list = $('#content .dl-list');
  let h = 0;
  for (const n of list.children) {
    if (n.classList.contains('win-spacer')) h += n.hidden ? 0 : parseFloat(n.style.height);
    else h += n.classList.contains('dl-row') ? PITCH : HEAD;
  }
  return h;
}
const drawnRows = () => $$('#content .dl-row');

beforeEach(async () => {
  freshStore(store);
  q.resetQueue();
  page.resetPage();
  manage.resetManage();
  withdrawPlayer();
  state.settings = { downloadFolder: F };
  state.view = { type: 'downloads' };
  state.sources = [];
  answer('relay', () => false);
  answer('media_info', []);
  let id = 1;
  answer('start_download', () => id++);
  $('#content').replaceChildren();
  await scrollTo(0);
});

test('5,000 downloads: at most a screenful and its margins is built, spacers hold the rest of the height', async () => {
  fill();
  page.renderDownloads();
  await frame();
  const rows = drawnRows();
  assert.ok(rows.length > 0 && rows.length < 60, `${rows.length} rows drawn`);
  assert.equal($('#content .dl-group-name').textContent, chName(0));
  assert.equal(rows[0].dataset.video, vid((PER - 1) * CHANNELS), 'the newest download of the first channel first');
  assert.equal(listHeight(), CHANNELS * SECTION, 'the scroll height is that of the whole list');
  // Headings and rows differ in height: the list keeps its height wherever the window is,
  // and the item at a place is the one that belongs there.
  for (const i of [13, 26, 1000, 2610, 5199]) {
    await scrollToItem(i);
    assert.equal(listHeight(), CHANNELS * SECTION, 'at item ' + i);
    const list = $('#content .dl-list');
    const firstDrawn = list.querySelector(':scope > .dl-row, :scope > .dl-group');
    const top = list.querySelector(':scope > .win-spacer');
    const at = top.hidden ? 0 : parseFloat(top.style.height);
    const c = Math.floor(at / SECTION);
    const inSection = at - c * SECTION;
    if (inSection === 0) assert.equal(firstDrawn.dataset.key, 'UC' + String(c).padStart(22, '0'), 'a heading at ' + at);
    else assert.equal(firstDrawn.dataset.video, vid((PER - 1 - (inSection - HEAD) / PITCH) * CHANNELS + c), 'a row at ' + at);
  }
});

test('far down by scrolling: the row is drawn with its menu, its heading menu and Delete working there', async () => {
  fill();
  const menus = [];
  providePlayer({ videoMenu: (v) => { menus.push(v.videoId); return [{ label: 'Play ' + v.videoId, run: () => {} }]; } });
  page.renderDownloads();
  await frame();
  const c = 150;
  await scrollToItem(headAt(c) + 3);
  const row = rowOf(c, 2);
  assert.ok(row, 'a row of channel 150 is drawn');
  assert.equal(rowOf(0, 0), null, 'the first rows have left the page');
  assert.ok(drawnRows().length < 60);
  assert.equal(row.dataset.group, 'UC' + String(c).padStart(22, '0'));

  // Its right-click menu is the video's own.
  row.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  assert.deepEqual(menus, [row.dataset.video]);
  assert.equal($('.ctx-menu .ctx-label').textContent, 'Play ' + row.dataset.video);
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  // The heading's menu offers to delete that section's 25 downloads.
  const head = $(`#content .dl-group[data-key="UC${String(c).padStart(22, '0')}"] .dl-group-head`);
  assert.ok(head, 'its heading is drawn');
  head.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  const labels = $$('.ctx-menu .ctx-label').map((e) => e.textContent);
  assert.deepEqual(labels, ['Expand', 'Collapse', 'Expand all', 'Collapse all', 'Delete all…'].filter((l) => l !== 'Expand'));
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  // Delete on the row far down deletes that very file, and its row leaves the page.
  const d = [...q.downloads.values()].find((x) => x.videoId === row.dataset.video);
  answer('can_recycle', true);
  answer('delete_download', null);
  row.querySelector('.dl-act.delete').click();
  for (let i = 0; i < 50 && !$('#confirm-modal').open; i++) await flush();
  assert.ok($('#confirm-modal').open, 'the question shows');
  assert.equal($('#confirm-text').textContent, '“' + d.title + '” will be moved to the Trash.');
  $('#confirm-ok').click();
  for (let i = 0; i < 50 && !calls.some((x) => x.cmd === 'delete_download'); i++) await flush();
  for (let i = 0; i < 10; i++) await flush();
  assert.deepEqual(calls.filter((x) => x.cmd === 'delete_download').map((x) => x.args.path), [d.path]);
  assert.equal(q.downloads.has(d.id), false);
  page.refreshDownloads();
  await frame();
  assert.equal($(`#content .dl-row[data-video="${d.videoId}"]`), null, 'the deleted row is gone');
  assert.ok(rowOf(c, 3), 'its neighbours are still drawn');
});

test('folding far down: a heading scrolled to folds its section; Collapse all leaves 200 headings in a window', async () => {
  fill();
  page.renderDownloads();
  await frame();
  const c = 120;
  const key = 'UC' + String(c).padStart(22, '0');
  await scrollToItem(headAt(c));
  $(`#content .dl-group[data-key="${key}"] .dl-group-head`).click();
  await frame();
  assert.deepEqual(JSON.parse(localStorage.getItem(KEYS.downloadsFolded)), [key]);
  assert.equal($$(`#content .dl-row[data-group="${key}"]`).length, 0, 'its rows are gone');
  assert.ok($(`#content .dl-group.folded[data-key="${key}"]`), 'its heading stays, folded');
  assert.ok($$(`#content .dl-row[data-group="UC${String(c + 1).padStart(22, '0')}"]`).length > 0, 'the next section follows it');

  $(`#content .dl-group[data-key="${key}"] .dl-group-head`).dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  $$('.ctx-menu .ctx-item').find((b) => b.textContent === 'Collapse all').click();
  await scrollTo(0);
  assert.equal(drawnRows().length, 0);
  const heads = $$('#content .dl-list > .dl-group');
  assert.ok(heads.length > 0 && heads.length < 60, `${heads.length} headings drawn`);
  assert.equal(JSON.parse(localStorage.getItem(KEYS.downloadsFolded)).length, CHANNELS);
});

test('search, order and the view over 5,000: the matches are drawn, the window starts at the top', async () => {
  fill();
  page.renderDownloads();
  await frame();
  await scrollToItem(3000);
  const input = $('#content .dl-tools input');
  input.value = 'video 4321';
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  input.form.dispatchEvent(new window.Event('submit', { bubbles: true, cancelable: true }));
  await scrollTo(0);
  assert.deepEqual(drawnRows().map((r) => r.dataset.video), [vid(4321)]);
  const again = $('#content .dl-tools input');
  again.value = '';
  again.form.dispatchEvent(new window.Event('submit', { bubbles: true, cancelable: true }));

  store.store.set(KEYS.downloadsView, 'all');
  store.store.set(KEYS.downloadsSort, 'az');
  page.renderDownloads();
  await scrollTo(0);
  const titles = drawnRows().slice(0, 3).map((r) => r.querySelector('.dl-title').textContent);
  assert.deepEqual(titles, ['Video 0', 'Video 1', 'Video 2']);
  // One heading, then rows in title order: "Video 3999" is the 4,000th row.
  await scrollTo(LIST_TOP + HEAD + 3999 * PITCH - 300);
  const far = drawnRows().map((r) => r.querySelector('.dl-title').textContent);
  assert.ok(far.includes('Video 3999'), far.slice(0, 3).join(', '));
  assert.ok(drawnRows().length < 60);
});

test('progress and a finished download leave the rows on screen in place', async () => {
  fill();
  await q.startDownload(video('run1'), 720, '720p', null);
  await q.startDownload(video('run2'), 720, '720p', null);
  page.renderDownloads();
  await frame();
  await scrollToItem(2000);
  const before = [...$$('#content .dl-row'), ...$$('#content .dl-act')];
  const focused = drawnRows().find((r) => r.classList.contains('done')).querySelector('.dl-title');
  focused.focus();
  q.onDownloadProgress({ id: 1, part: 1, parts: 1, percent: 40, done: 40e6, total: 100e6, speed: '', eta: '' });
  page.refreshDownloads();
  const after = [...$$('#content .dl-row'), ...$$('#content .dl-act')];
  assert.deepEqual(after, before, 'a progress event changed elements');
  assert.equal($('#content .dl-row.downloading .dl-pct').textContent, '40%');

  // run2 finishes: the layout changes; only its own row is built, in the finished list.
  q.onDownloadFinished({ id: 2, path: `${F}/${chName(0)}/Videos/r2/r2.mp4`, error: null });
  page.refreshDownloads();
  await frame();
  const now = $$('#content .dl-row');
  const built = now.filter((r) => !before.includes(r));
  assert.ok(built.length <= 1, `${built.length} rows built again`);
  assert.ok(before.filter((r) => r.classList.contains('done')).every((r) => r.isConnected), 'the finished rows on screen stay');
  assert.equal(document.activeElement, focused, 'and the focus stays');
  assert.equal($$('#content .dl-group.active .dl-row').length, 1);
});

test('progress moves the bars without resizing anything and rewrites nothing that reads the same', async () => {
  await q.startDownload(video('run1'), 720, '720p', null);
  await q.startDownload(video('run2'), 720, '720p', null);
  page.renderDownloads();
  await frame();
  q.onDownloadProgress({ id: 1, part: 1, parts: 1, percent: 40, done: 40e6, total: 100e6, speed: '', eta: '' });
  q.onDownloadProgress({ id: 2, part: 1, parts: 1, percent: 10, done: 10e6, total: 100e6, speed: '', eta: '' });
  page.refreshDownloads();
  const fills = $$('#content .dl-row.downloading .dl-bar > span');
  assert.equal(fills.length, 2);
  assert.deepEqual(fills.map((f) => [f.style.transform, f.style.width]), [['scaleX(0.4000)', ''], ['scaleX(0.1000)', '']]);
  assert.equal($('#content .dl-run .dl-bar > span').style.transform, 'scaleX(0.2500)');

  const seen = [];
  const watch = new window.MutationObserver((records) => seen.push(...records));
  watch.observe($('#content'), { subtree: true, childList: true, characterData: true, attributes: true });
  page.refreshDownloads();
  await flush();
  assert.deepEqual(seen, [], 'a redraw with nothing new changed the page');

  q.onDownloadProgress({ id: 1, part: 1, parts: 1, percent: 41, done: 41e6, total: 100e6, speed: '', eta: '' });
  page.refreshDownloads();
  await flush();
  watch.disconnect();
  const touched = new Set(seen.map((r) => (r.type === 'characterData' ? r.target.parentNode : r.target).className));
  assert.ok(seen.length > 0);
  assert.ok([...touched].every((c) => /^(dl-fill|dl-pct|dl-sub|dl-run-text)$/.test(c)), [...touched].join(', '));
  assert.equal($$('#content .dl-row.downloading .dl-bar > span')[0].style.transform, 'scaleX(0.4100)');
});
