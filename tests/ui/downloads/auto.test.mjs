// Auto-download: what counts as new for each kind, live streams, members-only videos,
// audio against video, the tried list's bound, playlists, and waiting ones at quit.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, calls, video, source, freshStore, flush } from '../feeds_env.mjs';

makePage();
const store = await import('../../../ui/js/store.js');
const q = await import('../../../ui/js/downloads/queue.js');
const auto = await import('../../../ui/js/downloads/auto.js');
const { setDownloaderStatus } = await import('../../../ui/js/downloads/folder.js');
const { library } = await import('../../../ui/js/library.js');
const { state, KEYS } = store;

const F = '/home/u/Videos/quillmoor';
const MON = Date.parse('2026-12-07T09:00:00Z');
const S = source(1, { name: 'Beta' });
const toastText = () => document.getElementById('toast').textContent;
const queued = () => [...q.downloads.values()].filter((d) => d.status === 'queued' || d.status === 'downloading' || d.status === 'starting');

function on(kinds, tried = []) {
  for (const k of Object.keys(store.autoDl)) delete store.autoDl[k];
  store.autoDl[S.channelId] = { kinds, tried };
}

beforeEach(() => {
  freshStore(store);
  q.resetQueue();
  auto.resetAuto();
  state.settings = { downloadFolder: F };
  state.sources = [S];
  state.feeds = {};
  state.shorts = {};
  library.lists = [];
  setDownloaderStatus({ ready: true, defaultFolder: F });
  answer('relay', () => false);
  answer('start_download', () => new Promise(() => {}));
  answer('get_live', { videos: [] });
  auto.autoHooks.member = () => false;
  document.getElementById('toast').textContent = '';
});

describe('channels', () => {
  test('only what was published after the kind was switched on; live ones once over; members-only once confirmed', async () => {
    on({ shorts: MON, videos: MON });
    state.shorts[S.channelId] = { videos: [
      video('tueshort', { isShort: true, published: '2026-12-08T10:00:00Z', channelId: S.channelId }),
      video('sunshort', { isShort: true, published: '2026-12-06T10:00:00Z', channelId: S.channelId }),
    ] };
    state.feeds[S.channelId] = { videos: [
      video('livenow', { live: 'now', published: '2026-12-08T11:00:00Z', channelId: S.channelId }),
      video('members', { membersOnly: true, published: '2026-12-08T12:00:00Z', channelId: S.channelId }),
      video('newvid', { published: '2026-12-08T09:00:00Z', channelId: S.channelId }),
      video('nodate', { published: '', channelId: S.channelId }),
    ] };
    await auto.autoDownloadNew();
    const ids = queued().map((d) => d.videoId);
    assert.deepEqual(ids.sort(), ['newvid_____', 'tueshort___']);
    const d = queued()[0];
    assert.deepEqual([d.qualityLabel, d.height, d.auto, d.parts, d.sourceId, d.batch.name, d.batch.total], ['Up to 1080p', 1080, true, 2, S.id, 'Beta', 2]);
    assert.equal(toastText(), 'Downloading 2 videos from “Beta”');
    const tried = store.autoDl[S.channelId].tried;
    assert.ok(!tried.includes('livenow____') && !tried.includes('members____'));
    assert.ok(tried.includes('newvid_____'));
    // Once over, and with the membership confirmed, they come.
    state.feeds[S.channelId].videos[0].live = undefined;
    auto.autoHooks.member = (cid) => cid === S.channelId;
    await auto.autoDownloadNew();
    assert.ok(queued().some((x) => x.videoId === 'livenow____'));
    assert.ok(queued().some((x) => x.videoId === 'members____'));
    // Nothing comes twice.
    const n = queued().length;
    await auto.autoDownloadNew();
    assert.equal(queued().length, n);
  });

  test('audio quality: a video kept as a video file still comes as audio; one kept as audio does not', async () => {
    state.settings.downloadQuality = 'audio';
    on({ videos: MON });
    state.feeds[S.channelId] = { videos: [video('asvideo', { published: '2026-12-08T09:00:00Z' }), video('asaudio', { published: '2026-12-08T09:00:00Z' })] };
    q.downloads.set('h0', { id: 'h0', status: 'done', videoId: 'asvideo____', path: F + '/B/Videos/a/a.mp4', height: 720, qualityLabel: '720p' });
    q.downloads.set('h1', { id: 'h1', status: 'done', videoId: 'asaudio____', path: F + '/B/Videos/b/b.mp3', height: 0, qualityLabel: 'Audio only' });
    await auto.autoDownloadNew();
    assert.deepEqual(queued().map((d) => [d.videoId, d.height, d.parts, d.qualityLabel]), [['asvideo____', 0, 1, 'Audio only']]);
  });

  test('the tools not ready: nothing is tried; 600 considered keep the last 500', async () => {
    on({ videos: MON });
    state.feeds[S.channelId] = { videos: Array.from({ length: 600 }, (_, i) => video('v' + i, { published: new Date(MON + (600 - i) * 1000).toISOString() })) };
    setDownloaderStatus({ ready: false });
    await auto.autoDownloadNew();
    assert.deepEqual(store.autoDl[S.channelId].tried, []);
    setDownloaderStatus({ ready: true, defaultFolder: F });
    await auto.autoDownloadNew();
    assert.equal(store.autoDl[S.channelId].tried.length, 500);
    assert.equal(store.autoDl[S.channelId].tried.at(-1), 'v599_______');
    // Queued oldest first.
    assert.equal(queued()[0].videoId, 'v599_______');
  });

  test('quality labels and kinds switched on and off', () => {
    const cases = [[undefined, 1080, 'Up to 1080p'], ['audio', 0, 'Audio only'], ['best', 4320, 'Best available'], ['2160', 2160, 'Up to 4K'], ['4320', 4320, 'Up to 8K'], ['720', 720, 'Up to 720p'], ['junk', 1080, 'Up to 1080p']];
    for (const [setting, height, label] of cases) {
      state.settings.downloadQuality = setting;
      assert.deepEqual(auto.autoQuality(), { height, label });
    }
    for (const k of Object.keys(store.autoDl)) delete store.autoDl[k];
    answer('get_videos', { videos: [] });
    answer('get_shorts', { videos: [] });
    auto.setAutoKind(S, 'shorts', true);
    assert.equal(toastText(), "From now on, Beta's new Shorts download by themselves.");
    assert.ok(store.autoDl[S.channelId].kinds.shorts > 0);
    assert.ok(JSON.parse(localStorage.getItem(KEYS.autoDownload))[S.channelId]);
    auto.setAutoKind(S, 'shorts', false);
    assert.equal(store.autoDl[S.channelId], undefined);
    assert.equal(toastText(), "Beta's new Shorts won't download by themselves any more.");
    auto.setAutoKind(S, 'live', true);
    auto.setAuto(S, false);
    assert.equal(store.autoDl[S.channelId], undefined);
    assert.equal(toastText(), "Beta's new uploads won't download by themselves any more.");
  });
});

describe('playlists', () => {
  test('switching on leaves its videos alone; an added one comes; a check while one runs runs again after', async () => {
    const list = { id: 'l1', name: 'Mix', videos: [{ video: video('old') }] };
    library.lists = [list];
    auto.setListAuto(list, true);
    assert.deepEqual(list.autoTried, ['old________']);
    assert.equal(toastText(), 'From now on, videos you add to “Mix” download by themselves.');
    await flush();
    list.videos.push({ video: video('added', { channelName: '' }), channelName: 'Someone' });
    const one = auto.autoDownloadLists();
    list.videos.push({ video: video('second') });
    const two = auto.autoDownloadLists();
    await one;
    await two;
    await flush();
    await flush();
    assert.deepEqual(queued().map((d) => d.videoId).sort(), ['added______', 'second_____']);
    auto.setListAuto(list, false);
    assert.equal(list.autoDownload, undefined);
    assert.equal(list.autoTried, undefined);
  });

  test('auto-downloads still waiting at quit leave the tried lists, so they come at the next start', async () => {
    on({ videos: MON });
    state.feeds[S.channelId] = { videos: [video('waiting', { published: '2026-12-08T09:00:00Z' })] };
    const list = { id: 'l1', name: 'Mix', autoDownload: true, autoTried: ['waiting____', 'other______'], videos: [] };
    library.lists = [list];
    await auto.autoDownloadNew();
    assert.ok(store.autoDl[S.channelId].tried.includes('waiting____'));
    q.downloads.set('q99', { id: 'q99', status: 'queued', videoId: 'waiting____', auto: true });
    auto.untryQueued();
    assert.deepEqual(store.autoDl[S.channelId].tried, []);
    assert.deepEqual(list.autoTried, ['other______']);
    assert.deepEqual(JSON.parse(localStorage.getItem(KEYS.autoDownload))[S.channelId].tried, []);
  });
});
