// The main page's cards: where they go, the check for new uploads, the test card and a clicked card.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, source, freshStore, flush } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const cards = await import('../../../ui/js/notify/cards.js');
const players = await import('../../../ui/js/ports/player.js');
const nav = await import('../../../ui/js/nav.js');
const { notifyParts } = await import('../../../ui/js/notify/settings.js');
const shell = await import('../../../ui/js/shell.js');
const { state } = store;

const DAY = 24 * 3600 * 1000;
const NOW = Date.parse('2026-12-20T12:00:00Z');
const ago = (ms) => new Date(NOW - ms).toISOString();

function fresh({ on = true, settings = {} } = {}) {
  freshStore(store);
  cards.resetForTests();
  cards.setNotificationsForTests(on);
  players.withdraw();
  Object.assign(state.settings, { notifyNew: true, ...settings });
  state.sources = [];
  state.feeds = {};
  state.view = { type: 'home' };
  answer('notify_new', () => null);
  answer('set_tray', () => null);
  answer('get_videos', () => ({ videos: [], continuation: null }));
}

const shown = () => calls.filter((c) => c.cmd === 'notify_new').map((c) => c.args);

// latest_uploads answers per channel id from a table; a channel id missing fails.
function uploads(table) {
  answer('latest_uploads', ({ channelId }) => {
    if (!(channelId in table)) throw { message: "Couldn't reach YouTube." };
    return table[channelId];
  });
}

test('cardPlace: the five places as they are, anything else the lower right; showCards sends it', async () => {
  fresh();
  const rows = [['top-left', 'top-left'], ['top-center', 'top-center'], ['top-right', 'top-right'],
    ['bottom-left', 'bottom-left'], ['bottom-right', 'bottom-right'], ['top-middle', 'bottom-right'],
    ['', 'bottom-right'], [undefined, 'bottom-right'], [3, 'bottom-right']];
  for (const [value, want] of rows) {
    state.settings.toastPlace = value;
    assert.equal(cards.cardPlace(), want, String(value));
  }
  state.settings.toastPlace = 'top-center';
  await cards.showCards([{ info: true, text: 'x' }], false);
  assert.deepEqual(shown(), [{ items: [{ info: true, text: 'x' }], sound: false, place: 'top-center' }]);
});

test('the check: the first look records, then fresh videos become cards, oldest first', async () => {
  fresh();
  const a = source(1, { avatar: 'https://yt3.example/a.jpg' });
  state.sources = [a];
  const old = [video('old1', { channelId: a.channelId, published: ago(2 * DAY) })];
  uploads({ [a.channelId]: old });
  await cards.checkNewUploads(NOW);
  assert.deepEqual(shown(), [], 'the first look only records');
  const three = [
    video('new2', { channelId: a.channelId, published: ago(2 * 3600e3) }),
    video('new1', { channelId: a.channelId, published: ago(5 * 3600e3) }),
    video('new3', { channelId: a.channelId, published: ago(1 * 3600e3) }),
  ];
  uploads({ [a.channelId]: [...three, ...old] });
  await cards.checkNewUploads(NOW);
  const [args] = shown();
  assert.equal(args.sound, true);
  assert.deepEqual(args.items.map((c) => c.video.videoId), ['new1_______', 'new2_______', 'new3_______']);
  assert.deepEqual(args.items[0], {
    video: { ...three[1], channelName: 'Channel 1' }, sourceId: a.id, avatar: 'https://yt3.example/a.jpg',
  });
  // Nothing new: nothing shown; the fresh channel's feed was loaded again.
  assert.ok(calls.some((c) => c.cmd === 'get_videos' && c.args.channelId === a.channelId && c.args.refresh === true));
  calls.length = 0;
  await cards.checkNewUploads(NOW);
  assert.deepEqual(shown(), []);
});

test('the check: four fresh fold the oldest two into a summary; old, failed and unreadable dates', async () => {
  fresh({ settings: { notifySound: false } });
  const a = source(1);
  const b = source(2, { avatar: '' });
  const c = source(3);
  const d = source(4);
  state.sources = [a, b, c, d];
  store.store.set(store.KEYS.channelAvatars, { [b.channelId]: 'https://yt3.example/b.jpg' });
  uploads({ [a.channelId]: [], [b.channelId]: [], [c.channelId]: [] });
  await cards.checkNewUploads(NOW);
  uploads({
    [a.channelId]: [
      video('a1', { channelId: a.channelId, published: ago(3 * 3600e3) }),
      video('a2', { channelId: a.channelId, published: ago(8 * DAY) }),  // too old
      video('a3', { channelId: a.channelId, published: 'not a date' }),   // fresh, and earliest
    ],
    [b.channelId]: [video('b1', { channelId: b.channelId, published: ago(1 * 3600e3), channelName: 'Own name' })],
    [c.channelId]: [video('c1', { channelId: c.channelId, published: ago(2 * 3600e3) })],
    // d fails: skipped, the others still come.
  });
  await cards.checkNewUploads(NOW);
  const [args] = shown();
  assert.equal(args.sound, false);
  assert.deepEqual(args.items[0], { summary: true, count: 2, channels: ['Channel 1'], sourceId: a.id });
  assert.deepEqual(args.items.slice(1).map((x) => [x.video.videoId, x.video.channelName, x.sourceId, x.avatar]), [
    ['c1_________', 'Channel 3', c.id, ''],
    ['b1_________', 'Own name', b.id, 'https://yt3.example/b.jpg'],
  ]);
  // Five from three channels: the summary names each channel once and no single channel.
  const folded = cards.notifyCards([1, 2, 3, 4, 5].map((n) => ({
    video: video('v' + n, { published: ago((10 - n) * 3600e3), channelName: n % 2 ? 'Odd' : 'Even' }),
    source: n === 5 ? c : n % 2 ? a : b,
  })));
  assert.deepEqual(folded[0], { summary: true, count: 3, channels: ['Odd', 'Even'], sourceId: null });
  assert.equal(folded.length, 3);
});

test('the check runs three channels at a time, once at a time, and not at all while off', async () => {
  fresh();
  state.sources = [1, 2, 3, 4, 5, 6, 7].map((n) => source(n));
  let open = 0;
  let most = 0;
  const gates = [];
  answer('latest_uploads', () => {
    open += 1;
    most = Math.max(most, open);
    return new Promise((r) => gates.push(() => { open -= 1; r([]); }));
  });
  const run = cards.checkNewUploads(NOW);
  const again = cards.checkNewUploads(NOW);
  while (calls.filter((c) => c.cmd === 'latest_uploads').length < 7 || gates.length) {
    await flush();
    gates.splice(0).forEach((g) => g());
  }
  await Promise.all([run, again]);
  assert.equal(most, 3);
  assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 7, 'a second check ran beside the first');
  calls.length = 0;
  fresh({ on: false });
  state.sources = [source(1)];
  await cards.checkNewUploads(NOW);
  assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 0, 'the constant is off');
  fresh({ settings: { notifyNew: false } });
  state.sources = [source(1)];
  await cards.checkNewUploads(NOW);
  assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 0, 'the setting is off');
});

test('scheduleNotify: the tray first, the check 20 s later, once; the tick checks too', async () => {
  fresh();
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    state.sources = [source(1)];
    uploads({ [source(1).channelId]: [] });
    shell.forgetTray();
    cards.scheduleNotify();
    cards.scheduleNotify();
    assert.equal(calls.filter((c) => c.cmd === 'set_tray').length, 1, 'the tray is brought in line');
    mock.timers.tick(19999);
    await flush();
    assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 0);
    mock.timers.tick(1);
    await flush();
    assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 1, 'a second schedule did not replace the first');
    cards.setNotificationsForTests(false);
    cards.scheduleNotify();
    mock.timers.tick(30000);
    await flush();
    assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 1);
  } finally {
    mock.timers.reset();
  }
});

test('notifyTest: the newest video of the first channel with one, else an empty card; a failure is told', async () => {
  fresh();
  const a = source(1);
  const b = source(2, { avatar: 'https://yt3.example/b.jpg' });
  state.sources = [a, b];
  state.feeds = { [a.channelId]: { videos: [] }, [b.channelId]: { videos: [video('b1'), video('b2')] } };
  await cards.notifyTest(true);
  assert.deepEqual(shown()[0], {
    items: [{ video: { ...video('b1'), channelName: 'Channel 2' }, sourceId: b.id, avatar: 'https://yt3.example/b.jpg' }],
    sound: true,
    place: 'bottom-right',
  });
  fresh();
  await cards.notifyTest();
  assert.deepEqual(shown()[0].items, [{
    video: { videoId: '', title: 'A new video from a channel you follow', channelName: 'Quillmoor' },
    sourceId: null,
    avatar: '',
  }]);
  assert.equal(shown()[0].sound, true, 'the chime unless the setting is exactly false');
  fresh();
  answer('notify_new', () => { throw 'The window could not be made.'; });
  await cards.notifyTest(false);
  assert.equal(document.getElementById('toast').textContent, 'The window could not be made.');
});

test('toast-open: a summary opens its channel or All videos; a video opens the player only for a good id', () => {
  fresh();
  const a = source(1);
  state.sources = [a];
  const opened = [];
  players.provide({ openPlayer: (v, s) => opened.push([v.videoId, s && s.id]) });
  const views = [];
  nav.setRenderer(() => views.push(state.view));
  cards.openCard({ summary: true, count: 2, channels: ['Channel 1'], sourceId: a.id });
  cards.openCard({ summary: true, count: 2, channels: ['x', 'y'], sourceId: null });
  state.settings.showAll = true;
  cards.openCard({ summary: true, count: 2, channels: ['x', 'y'], sourceId: null });
  assert.deepEqual(views, [{ type: 'source', id: a.id, tab: 'videos' }, { type: 'all' }]);
  cards.openCard({ video: video('good', { channelId: a.channelId }), sourceId: null, avatar: '' });
  cards.openCard({ video: video('other', { channelId: 'UCnobody' }), sourceId: 'yt:gone', avatar: '' });
  for (const bad of ['', 'abc', 'a/b/c/d/e/f', '../../etc', 'x'.repeat(21), 42, null]) {
    cards.openCard({ video: { videoId: bad, title: 't' }, sourceId: a.id });
  }
  cards.openCard(null);
  cards.openCard('junk');
  assert.deepEqual(opened, [['good_______', a.id], ['other______', null]]);
  nav.setRenderer(() => {});
});

test('in the main window, notify-tick checks and toast-open opens', async () => {
  fresh();
  const heard = new Map();
  const api = globalThis.__QM__;
  const listen = api.listen;
  api.listen = (name, cb) => { heard.set(name, cb); return () => {}; };
  try {
    const a = source(1);
    state.sources = [a];
    uploads({ [a.channelId]: [] });
    const opened = [];
    players.provide({ openPlayer: (v) => opened.push(v.videoId) });
    cards.init();
    assert.deepEqual([...heard.keys()].sort(), ['notify-tick', 'toast-open']);
    heard.get('notify-tick')({ event: 'notify-tick', payload: null });
    await flush();
    assert.equal(calls.filter((c) => c.cmd === 'latest_uploads').length, 1);
    heard.get('toast-open')({ event: 'toast-open', payload: { video: video('clicked'), sourceId: a.id, avatar: '' } });
    assert.deepEqual(opened, ['clicked____']);
  } finally {
    api.listen = listen;
  }
});

test('the Settings parts: the place chooser stores the place and shows a test card there, silently', async () => {
  fresh();
  cards.init();
  assert.equal(typeof notifyParts.placePicker, 'function');
  const picker = notifyParts.placePicker();
  assert.equal(picker.getAttribute('role'), 'radiogroup');
  const buttons = [...picker.children];
  assert.deepEqual(buttons.map((b) => b.getAttribute('aria-label')),
    ['Top left', 'Top middle', 'Top right', 'Lower left', 'Lower right']);
  assert.deepEqual(buttons.map((b) => b.getAttribute('aria-checked')), ['false', 'false', 'false', 'false', 'true']);
  buttons[1].click();
  await flush();
  assert.equal(state.settings.toastPlace, 'top-center');
  assert.equal(JSON.parse(localStorage.getItem('settings')).toastPlace, 'top-center');
  assert.deepEqual(buttons.map((b) => b.getAttribute('aria-checked')), ['false', 'true', 'false', 'false', 'false']);
  const [args] = shown();
  assert.equal(args.place, 'top-center');
  assert.equal(args.sound, false);
  // The switch's change forgets what was seen.
  cards.notifySeen.set('UCx', new Set(['a']));
  notifyParts.forgetNotifySeen();
  assert.equal(cards.notifySeen.size, 0);
});
