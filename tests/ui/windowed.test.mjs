// Long lists drawn in windows: 3,000 cards of "All videos" with only those near the
// visible part in the page, reached far down by scrolling, with their menu, the Save
// pop-up and the badges working there.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, source, video, flush, freshStore, answer, fakeListLayout } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const views = await import('../../ui/js/views.js');
const library = await import('../../ui/js/library.js');
const cards = await import('../../ui/js/cards.js');
const lists = await import('../../ui/js/lists.js');
const windowed = await import('../../ui/js/windowed.js');
const { BLANK_PICTURE } = await import('../../ui/js/dom.js');
const nav = await import('../../ui/js/nav.js');
const channel = await import('../../ui/js/channel.js');
const { provide: provideDownloads, withdraw } = await import('../../ui/js/ports/downloads.js');
const { provideRecordLogic } = await import('../../ui/js/downloads/records.js');
const { state } = store;
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];

// jsdom lays nothing out: a card is 300 px tall, the main area shows 900 px, and a
// list's box moves up as the main area scrolls.
const PITCH = 300;
// A heading among rows, in the list of two kinds below.
const HEAD = 50;
const { main, frame, scrollTo } = fakeListLayout({
  view: 900,
  listTop: 120,
  heightOf: (el) => (el.classList.contains('card') || el.classList.contains('v-row') ? PITCH : el.classList.contains('w-head') ? HEAD : undefined),
});

const CHANNELS = 100;
const PER = 30;
function fill() {
  state.sources = [];
  for (let c = 0; c < CHANNELS; c++) {
    const s = source(c + 1);
    state.sources.push(s);
    // Newest first across channels: video n of channel c was published n*100+c minutes ago.
    state.feeds[s.channelId] = {
      continuation: null,
      videos: Array.from({ length: PER }, (_, n) => video(`c${c}v${n}`, {
        channelId: s.channelId, published: new Date(Date.UTC(2026, 0, 1) - (n * CHANNELS + c) * 60000).toISOString(),
      })),
    };
  }
  state.settings.showAll = true;
}
const idAt = (i) => `c${i % CHANNELS}v${Math.floor(i / CHANNELS)}`.padEnd(11, '_').slice(0, 11);

beforeEach(async () => {
  freshStore(store);
  library.loadLibrary();
  withdraw();
  await scrollTo(0);
});

test('3,000 cards: a window of them is drawn, each at its place in a box as tall as the whole list', async () => {
  fill();
  views.setView({ type: 'all' });
  await frame();
  const grid = $('#content .grid');
  const drawn = $$('#content .grid .card');
  assert.ok(drawn.length > 0 && drawn.length < 100, `${drawn.length} cards drawn`);
  assert.equal(drawn[0].dataset.video, idAt(0), 'newest first');
  assert.equal(parseFloat(grid.style.height), 3000 * PITCH, 'the scroll height stays that of the whole list');
  assert.deepEqual(drawn.slice(0, 3).map((c) => parseFloat(c.style.top)), [0, PITCH, 2 * PITCH], 'each card at its row');
});

test('a new grid draws its first screenful at once and the cards beyond it after that frame', async () => {
  fill();
  // Another view first, so "All videos" comes as a new grid.
  views.setView({ type: 'settings' });
  await frame();
  views.setView({ type: 'all' });
  const first = $$('#content .grid .card').length;
  // 900 px of 300-px cards below a 120-px offset show three rows, not the 1,200 px margin below.
  assert.equal(first, 3, `${first} cards drawn at once`);
  for (let i = 0; i < 3; i++) {
    await frame();
    await new Promise((r) => setTimeout(r, 0));
  }
  await frame();
  const later = $$('#content .grid .card').length;
  assert.equal(later, 7, `${later} cards once widened to the margin`);
});

test('far down by scrolling: the card is drawn, its menu opens, it is saved to a playlist and shows its badges', async () => {
  fill();
  provideRecordLogic();
  views.setView({ type: 'all' });
  await frame();
  const far = 2600;
  await scrollTo(120 + far * PITCH - 300);
  const card = $(`#content .card[data-video="${idAt(far)}"]`);
  assert.ok(card, 'the card far down is drawn');
  assert.equal($(`#content .card[data-video="${idAt(0)}"]`), null, 'the first cards have left the page');
  assert.ok($$('#content .grid .card').length < 100);
  assert.equal(parseFloat(card.style.top), far * PITCH, 'placed at its row in the whole list');

  card.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  const items = $$('.ctx-menu .ctx-item').map((b) => b.textContent);
  assert.ok(items.includes('Copy link') && items.includes('Open on YouTube'), items.join(', '));
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal($('.ctx-menu'), null);

  card.querySelector('.save-btn').click();
  const saved = $$('.save-menu .save-row').find((r) => r.textContent.includes('Saved'));
  saved.click();
  assert.ok(library.inList(library.library.lists[0], idAt(far)));
  assert.ok($(`#content .card[data-video="${idAt(far)}"] .save-btn`).classList.contains('on'), 'its bookmark is lit');
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  provideDownloads({ records: () => new Map([[1, { videoId: idAt(far), status: 'queued' }]]) });
  cards.paintDownloadBadges();
  const badge = $(`#content .card[data-video="${idAt(far)}"] .dl-badge`);
  assert.ok(badge, 'the download badge shows on the card scrolled to');
  assert.equal(badge.dataset.key, 'busy:Waiting');
});

test('a card on screen keeps its element while the window moves; the focused one stays drawn', async () => {
  fill();
  views.setView({ type: 'all' });
  await frame();
  await scrollTo(120 + 1000 * PITCH);
  const kept = $(`#content .card[data-video="${idAt(1002)}"]`);
  kept.querySelector('.card-title').focus();
  await scrollTo(120 + 1010 * PITCH);
  assert.equal($(`#content .card[data-video="${idAt(1002)}"]`), kept, 'the same element, not a new one');
  await scrollTo(120 + 2900 * PITCH);
  assert.ok(kept.isConnected, 'the focused card is not taken away');
  assert.equal(document.activeElement, kept.querySelector('.card-title'));
});

test('a card that leaves the window lets its picture go, choosing no other picture to load on the way', async () => {
  fill();
  views.setView({ type: 'all' });
  await frame();
  const card = $(`#content .card[data-video="${idAt(0)}"]`);
  const img = card.querySelector('.thumb img');
  assert.match(img.getAttribute('srcset') || '', /mqdefault/, 'drawn with its choice of sizes');
  const steps = [];
  new window.MutationObserver((records) => steps.push(...records.map((r) => r.attributeName)))
    .observe(img, { attributes: true, attributeFilter: ['src', 'srcset', 'sizes'] });
  await scrollTo(120 + 1000 * PITCH);
  await flush();
  assert.equal(card.isConnected, false);
  assert.equal(img.getAttribute('srcset'), BLANK_PICTURE);
  assert.equal(img.hasAttribute('src'), false);
  // Taking the srcset or the src away first would leave the other to be loaded again.
  assert.deepEqual(steps, ['srcset', 'src']);
  // The blank picture loads (1 px wide) or fails: the picture's own handlers ask for nothing
  // in its place, as they would for a small or a missing one.
  Object.defineProperty(img, 'naturalWidth', { value: 1, configurable: true });
  img.dispatchEvent(new window.Event('load'));
  img.dispatchEvent(new window.Event('error'));
  await flush();
  assert.deepEqual(steps, ['srcset', 'src']);
  assert.equal(img.getAttribute('srcset'), BLANK_PICTURE);
});

test('Load more at the end of a long list: the button stays after the whole list', async () => {
  fill();
  for (const s of state.sources.slice(0, 3)) state.feeds[s.channelId].continuation = 'next';
  views.setView({ type: 'all' });
  await frame();
  const grid = $('#content .grid');
  assert.equal(grid.nextElementSibling.classList.contains('load-more'), true);
  assert.equal(grid.lastElementChild.classList.contains('card'), true);
  assert.equal(parseFloat(grid.style.height), 3000 * PITCH);
});

test('a short list is drawn whole, with no spacers', () => {
  state.sources = [source(1)];
  state.feeds[state.sources[0].channelId] = { videos: Array.from({ length: 40 }, (_, i) => video('s' + i)), continuation: null };
  state.settings.showAll = true;
  views.setView({ type: 'all' });
  assert.equal($$('#content .grid .card').length, 40);
  assert.equal($('#content .win-spacer'), null);
  assert.ok(windowed.WINDOW_FROM >= 40);
});

test('a long playlist: rows in a window, dragged by the keyboard at their place in the whole list', async () => {
  library.loadLibrary();
  const list = library.library.lists[0];
  for (let i = 0; i < 600; i++) list.videos.push({ video: video('p' + i), channelName: '', added: i });
  library.saveLibrary();
  views.setView({ type: 'playlist', id: list.id });
  await frame();
  await scrollTo(120 + 400 * PITCH);
  const row = $(`#content .v-row[data-video="${'p401'.padEnd(11, '_')}"]`);
  assert.ok(row, 'row 401 is drawn');
  assert.ok($$('#content .v-row').length < 100);
  const grip = row.querySelector('.v-grip');
  grip.focus();
  grip.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
  assert.deepEqual(list.videos.slice(399, 402).map((e) => e.video.videoId.replace(/_+$/, '')), ['p399', 'p401', 'p400']);
});

test("news for the list on show: cards that stay keep their elements, only new and changed ones are built", async () => {
  fill();
  views.setView({ type: 'all' });
  await frame();
  await scrollTo(120 + 1000 * PITCH);
  const kept = $(`#content .card[data-video="${idAt(1002)}"]`);
  const title = kept.querySelector('.card-title');
  title.focus();
  const grid = $('#content .grid');
  // A loader's news: channel 0 has a new newest video, and one video far down was renamed.
  const s0 = state.sources[0];
  state.feeds[s0.channelId].videos.unshift(video('brandnew', { channelId: s0.channelId, published: '2026-06-01T00:00:00Z' }));
  const renamed = idAt(1005);
  for (const s of state.sources) {
    const feed = state.feeds[s.channelId];
    feed.videos = feed.videos.map((v) => (v.videoId === renamed ? { ...v, title: 'Renamed' } : v));
  }
  const before = $$('#content .grid .card');
  nav.emit('feeds-changed', { key: 'videos' });
  await frame();
  assert.equal($('#content .grid'), grid, 'the grid itself stays');
  assert.ok(kept.isConnected, 'the card on screen is the same element');
  assert.equal(document.activeElement, title, 'and keeps the focus');
  const after = $$('#content .grid .card');
  const built = after.filter((c) => !before.includes(c));
  assert.ok(built.length <= 2, `${built.length} cards built again`);
  const changed = $(`#content .card[data-video="${renamed}"]`);
  assert.equal(changed.querySelector('.card-title').textContent, 'Renamed');
  assert.ok(built.includes(changed), 'the renamed card is drawn anew');
  assert.equal(parseFloat(grid.style.height), 3001 * PITCH, 'the height is that of the longer list');
  assert.equal(parseFloat(kept.style.top), 1003 * PITCH, 'the card kept moved to its new place');
  // Cards follow the list's order: the one that moved down one place sits after its new neighbour above.
  const at = after.indexOf(kept);
  assert.equal(after[at - 1].dataset.video, idAt(1001));
  await scrollTo(0);
  assert.equal($('#content .grid .card').dataset.video, 'brandnew___', 'the new video heads the list');
});

test('news for a short list: the cards kept are the same elements, in the new order', () => {
  state.sources = [source(1)];
  const s = state.sources[0];
  state.feeds[s.channelId] = { videos: Array.from({ length: 40 }, (_, i) => video('s' + i, { published: new Date(Date.UTC(2026, 0, 1) - i * 60000).toISOString() })), continuation: null };
  state.settings.showAll = true;
  views.setView({ type: 'all' });
  const before = $$('#content .grid .card');
  state.feeds[s.channelId].videos = [video('top', { published: '2026-06-01T00:00:00Z' }), ...state.feeds[s.channelId].videos.slice(0, 39)];
  nav.emit('feeds-changed', { key: 'videos' });
  const after = $$('#content .grid .card');
  assert.equal(after.length, 40);
  assert.equal(after[0].dataset.video, 'top________');
  assert.ok(after.slice(1).every((c, i) => c === before[i]), 'the others are the elements drawn before');
  assert.equal(before[39].isConnected, false, 'the one that left is gone');
});

test("a channel's playlists grid: drawn in a window, reached far down, more added in place", async () => {
  const s = source(1);
  state.sources = [s];
  const playlists = (from, n) => Array.from({ length: n }, (_, i) => ({
    id: 'PL' + (from + i), title: 'List ' + (from + i), count: '3 videos', thumbnail: '',
  }));
  lists.pagesFor('playlists')[s.channelId] = { playlists: playlists(0, 600), continuation: 'next' };
  views.setView({ type: 'source', id: s.id, tab: 'playlists' });
  await frame();
  const grid = $('#content .grid');
  assert.ok($$('#content .playlist-card').length < 100, `${$$('#content .playlist-card').length} cards drawn`);
  assert.ok(grid.nextElementSibling.classList.contains('load-more'), 'Load more stays after the whole grid');
  await scrollTo(120 + 500 * PITCH);
  const far = $$('#content .playlist-card').find((c) => c.textContent.includes('List 500'));
  assert.ok(far, 'a playlist far down is drawn');
  assert.ok(!$$('#content .playlist-card').some((c) => c.textContent.includes('List 0')));
  far.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  assert.ok($$('.ctx-menu .ctx-item').map((b) => b.textContent).includes('Open'));
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  answer('get_more_playlists', { playlists: playlists(600, 50), continuation: null });
  await channel.loadMorePlaylists(s);
  assert.equal($('#content .grid'), grid, 'the same grid');
  assert.ok(far.isConnected, 'the card on screen stays');
  assert.equal(parseFloat(grid.style.height), 650 * PITCH);
  assert.equal($('#content .load-more'), null, 'no more to load');
  await scrollTo(120 + 649 * PITCH);
  assert.ok($$('#content .playlist-card').some((c) => c.textContent.includes('List 649')), 'the last one added is reached');
});

test('headings among rows: each kind keeps its own height, so the list keeps one height wherever the window is', async () => {
  const SECTIONS = 100;
  const ROWS = 20;
  const items = [];
  for (let sct = 0; sct < SECTIONS; sct++) {
    items.push({ head: true, key: 'h' + sct });
    for (let r = 0; r < ROWS; r++) items.push({ key: sct + ':' + r });
  }
  const topOf = (i) => Math.floor(i / (ROWS + 1)) * (HEAD + ROWS * PITCH) + (i % (ROWS + 1) ? HEAD + ((i % (ROWS + 1)) - 1) * PITCH : 0);
  const box = document.createElement('div');
  $('#content').replaceChildren(box);
  const w = windowed.windowed(box, items, (x) => {
    const n = document.createElement('div');
    n.className = x.head ? 'w-head' : 'card';
    n.dataset.key = x.key;
    return n;
  }, { kind: (x) => (x.head ? 'head' : 'row'), id: (x) => x.key });
  w.update();
  const total = SECTIONS * (HEAD + ROWS * PITCH);
  const spacers = () => [...box.querySelectorAll(':scope > .win-spacer')].map((n) => (n.hidden ? 0 : parseFloat(n.style.height)));
  const drawn = () => [...box.children].filter((n) => !n.classList.contains('win-spacer'));
  for (const y of [0, 40000, 123456, 400000, total - 900]) {
    await scrollTo(y);
    const [above, below] = spacers();
    const items = drawn();
    const height = items.reduce((h, n) => h + (n.classList.contains('w-head') ? HEAD : PITCH), 0);
    assert.equal(above + height + below, total, 'the whole height at ' + y);
    // The first drawn item sits where its place in the whole list says.
    const index = [...items[0].dataset.key.matchAll(/\d+/g)].map(Number);
    const i = items[0].classList.contains('w-head') ? index[0] * (ROWS + 1) : index[0] * (ROWS + 1) + 1 + index[1];
    assert.equal(above, topOf(i), 'the first drawn item at ' + y);
    assert.ok(items.length < 40, items.length + ' drawn');
  }
  // A far item brought into view by its index.
  w.scrollTo(1500);
  await frame();
  assert.ok(box.querySelector('[data-key="71:8"]'), 'item 1500 is drawn');
});

test('columns of a long grid: each card at its column and row, placed anew when the grid gets narrower', async () => {
  // The grid's own tracks, as the page lays them out: three columns, then two.
  let tracks = '300px 300px 300px';
  let width = 940;
  const realStyle = globalThis.getComputedStyle;
  globalThis.getComputedStyle = (n) => {
    const s = realStyle(n);
    if (!n.classList || !n.classList.contains('grid')) return s;
    return { gridTemplateColumns: tracks, columnGap: '20px', rowGap: '10px', fontSize: s.fontSize, fontFamily: s.fontFamily };
  };
  const realWidth = Object.getOwnPropertyDescriptor(window.Element.prototype, 'clientWidth');
  Object.defineProperty(window.HTMLElement.prototype, 'clientWidth', {
    configurable: true,
    get() { return this.classList.contains('grid') ? width : realWidth.get.call(this); },
  });
  try {
    fill();
    views.setView({ type: 'all' });
    await frame();
    const grid = $('#content .grid');
    const place = (i) => {
      const c = $(`#content .card[data-video="${idAt(i)}"]`);
      return c && [c.style.left, c.style.top, c.style.width];
    };
    assert.deepEqual(place(4), ['320px', `${PITCH + 10}px`, '300px'], 'card 4: second column, second row');
    assert.equal(parseFloat(grid.style.height), 1000 * (PITCH + 10) - 10, 'a thousand rows');
    await scrollTo(120 + 500 * (PITCH + 10));
    assert.deepEqual(place(1502), ['640px', `${500 * (PITCH + 10)}px`, '300px'], 'far down, third column');

    tracks = '450px 450px';
    width = 920;
    window.dispatchEvent(new window.Event('resize'));
    await frame();
    assert.equal(parseFloat(grid.style.height), 1500 * (PITCH + 10) - 10, 'fifteen hundred rows of two');
    await scrollTo(120 + 751 * (PITCH + 10));
    assert.deepEqual(place(1502), ['0px', `${751 * (PITCH + 10)}px`, '450px'], 'now in the first column of row 751');
  } finally {
    globalThis.getComputedStyle = realStyle;
    delete window.HTMLElement.prototype.clientWidth;
  }
});
