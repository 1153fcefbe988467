// Downloaded files in the player: the quality menu's list of a video's files, playing one
// of them, caption files saved later, and the switch to a file whose download finished.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until, settle } from '../foundation_env.mjs';
import { playerPage, video } from './player_env.mjs';

const served = new Map();
const captions = new Map();
const page = await playerPage({
  allow_local_video: ({ path }) => served.get(path) ?? null,
  local_captions: ({ path }) => captions.get(path) || [],
  read_caption: () => 'WEBVTT\n',
});
after(() => page.done());
const { window, core, state } = page;
const { P, openPlayer } = core;
const { fileNote, videoFileList } = await import('../../../ui/js/player/logic.js');
const { downloads } = await import('../../../ui/js/downloads/history.js');
const { downloadDone, playFile, captionsSaved } = await import('../../../ui/js/player/files.js');
const { store, KEYS } = await import('../../../ui/js/store.js');

const $ = (id) => window.document.getElementById(id);
const V = video(1).videoId;

test('the note of a file: height, frame rate and HDR from the label; other labels as they are', () => {
  for (const [label, note] of [
    ['1080p60 HDR', '1080p60 HDR'], ['2160p60 hdr 3840x2160', '2160p60 HDR'], ['720p', '720p'],
    ['Up to 1080p', 'Up to 1080p'], ['', ''], [undefined, ''],
  ]) assert.equal(fileNote(label), note, String(label));
});

test("a video's files: finished pictures in the folder, one per path, the remembered one too, best first", () => {
  const rec = (path, label, more = {}) => ({ videoId: V, status: 'done', height: parseInt(label, 10) || 0, path, qualityLabel: label, ...more });
  const records = [
    rec('/d/a.mp4', '720p'),
    rec('/d/b.mp4', '1080p'),
    rec('/d/c.mp4', '1080p HDR'),
    rec('/d/x.mp4', '2160p', { offline: true }),
    rec('/elsewhere/e.mp4', '2160p'),
    rec('/d/f.mp4', '2160p', { status: 'downloading' }),
    rec('/d/g.mp3', 'Audio only'),
    { ...rec('/d/h.mp4', '4320p'), videoId: 'otherVideo1' },
    rec('/d/a.mp4', '720p'),
  ];
  const keep = (p) => p.startsWith('/d/');
  const paths = (remembered) => videoFileList(records, remembered, V, keep).map((f) => f.path);
  assert.deepEqual(paths(null), ['/d/c.mp4', '/d/b.mp4', '/d/a.mp4']);
  assert.deepEqual(paths({ path: '/d/b.mp4', label: '1080p' }), ['/d/c.mp4', '/d/b.mp4', '/d/a.mp4']);
  assert.deepEqual(paths({ path: '/old/r.mp4', label: '480p' }), ['/d/c.mp4', '/d/b.mp4', '/d/a.mp4', '/old/r.mp4']);
  assert.deepEqual(videoFileList(records, null, V, keep).map((f) => f.note), ['1080p HDR', '1080p', '720p']);
});

test('a finished download of the streaming video takes over at the same moment, paused as it was', async () => {
  state.settings = { downloadFolder: '/d' };
  await openPlayer(video(1));
  await until(() => P.yt && P.playState === 1, 'streaming');
  const yt = page.made.at(-1);
  yt.time = 7;
  yt.state = 2;
  yt.rate = 1.5;
  served.set('/d/v1.mp4', '1.mp4');
  captions.set('/d/v1.mp4', [{ code: 'en', file: '/d/v1.en.vtt' }]);
  assert.equal(downloadDone({ videoId: video(2).videoId, path: '/d/v2.mp4', qualityLabel: '1080p' }), false, 'another video');
  assert.equal(downloadDone({ videoId: V, path: '/d/v1.mp4', qualityLabel: '1080p' }), true);
  await until(() => P.playingLocal, 'the file playing');
  const v = $('yt-player');
  assert.equal(v.tagName, 'VIDEO');
  assert.equal(v.getAttribute('src'), 'http://127.0.0.1:9/1.mp4');
  assert.equal(v.crossOrigin, 'anonymous');
  assert.equal(v.autoplay, false, 'it was paused');
  assert.ok(yt.destroyed, 'the stream is gone');
  v.dispatchEvent(new window.Event('loadedmetadata'));
  assert.equal(v.playbackRate, 1.5);
  assert.equal($('vc-quality').textContent, '1080p');
  assert.ok($('vc-quality').classList.contains('local'));
  assert.equal(downloadDone({ videoId: V, path: '/d/v1.mp4', qualityLabel: '1080p' }), false, 'already the file');
  // its captions, and those saved beside it later
  await until(() => P.captionTracks.length === 1, 'the caption track');
  captions.set('/d/v1.mp4', [{ code: 'de-orig', file: '/d/v1.de-orig.vtt' }, { code: 'en', file: '/d/v1.en.vtt' }]);
  captionsSaved('/d/other.mp4');
  await settle();
  assert.equal(P.captionTracks.length, 1, 'another file changes nothing');
  captionsSaved('/d/v1.mp4');
  await until(() => P.captionTracks.length === 2, 'the new track');
  assert.deepEqual(P.captionTracks.map((t) => [t.code, t.auto, t.file]), [['de', true, '/d/v1.de-orig.vtt'], ['en', false, '/d/v1.en.vtt']]);
});

test("a file's caption track reads its text from a blob address that goes once read, or with the track", async () => {
  const made = [];
  const gone = [];
  const { createObjectURL, revokeObjectURL } = URL;
  URL.createObjectURL = (b) => { const u = createObjectURL(b); made.push(u); return u; };
  URL.revokeObjectURL = (u) => { gone.push(u); revokeObjectURL(u); };
  // jsdom's track elements have no text track of their own
  Object.defineProperty(window.HTMLTrackElement.prototype, 'track', {
    configurable: true,
    get() { this.qmTrack ||= { mode: 'disabled', activeCues: [], addEventListener() {} }; return this.qmTrack; },
  });
  try {
    const track = () => $('yt-player').querySelector('track');
    core.pickTrack(P.captionTracks[1]);
    await until(() => track(), 'the text track');
    assert.equal(made.length, 1);
    assert.equal(track().getAttribute('src'), made[0]);
    assert.deepEqual(gone, [], 'kept until the track has read it');
    track().dispatchEvent(new window.Event('load'));
    assert.deepEqual(gone, [made[0]]);
    // another track before the first is read, then Off: each address goes with its track
    core.pickTrack(P.captionTracks[0]);
    await until(() => made.length === 2 && track(), 'the second track');
    core.pickTrack(null);
    assert.equal(track(), null);
    assert.deepEqual(gone, made);
    // a track the player drops before it was read
    core.pickTrack(P.captionTracks[1]);
    await until(() => made.length === 3 && track(), 'the third track');
    core.dropPlayer();
    assert.deepEqual(gone, made);
  } finally {
    URL.createObjectURL = createObjectURL;
    URL.revokeObjectURL = revokeObjectURL;
  }
  const rec = { videoId: V, path: '/d/v1.mp4', label: '1080p', qualityLabel: '1080p' };
  await core.playLocal(rec, 0);
  await until(() => P.playingLocal && P.captionTracks.length === 2, 'the file again');
});

test('the quality menu lists the files; picking another plays it, Stream from YouTube goes back', async () => {
  state.settings = { downloadFolder: '/d' };
  downloads.clear();
  downloads.set('h0', { videoId: V, status: 'done', height: 720, path: '/d/v1-720.mp4', qualityLabel: '720p' });
  store.set(KEYS.downloaded, { [V]: { videoId: V, path: '/d/v1.mp4', label: '1080p' } });
  served.set('/d/v1-720.mp4', '2.mp4');
  assert.equal(P.playingLocal.path, '/d/v1.mp4');
  $('vc-quality').click();
  const items = () => [...window.document.querySelectorAll('#vc-menu-quality .vc-item')].map((b) => [b.textContent, b.classList.contains('active')]);
  assert.deepEqual(items(), [['Downloaded file1080p', true], ['Downloaded file720p', false], ['Stream from YouTube', false]]);
  window.document.querySelectorAll('#vc-menu-quality .vc-item')[1].click();
  await until(() => P.playingLocal && P.playingLocal.path === '/d/v1-720.mp4', 'the other file');
  assert.equal($('yt-player').getAttribute('src'), 'http://127.0.0.1:9/2.mp4');
  assert.equal($('vc-quality').textContent, '720p');
  $('vc-quality').click();
  window.document.querySelectorAll('#vc-menu-quality .vc-item')[2].click();
  await until(() => !P.playingLocal && $('yt-player') && $('yt-player').tagName === 'IFRAME', 'the stream again');
});

test('playFile carries the moment over; a file that is not served streams and says so', async () => {
  const v = $('yt-player');
  assert.equal(v.tagName, 'IFRAME');
  page.made.at(-1).time = 4;
  playFile({ path: '/d/gone.mp4', rec: { videoId: V, path: '/d/gone.mp4', qualityLabel: '480p' } });
  await until(() => $('toast').textContent === "The downloaded file has gone, so it's streaming from YouTube instead.", 'the message');
  await until(() => $('yt-player') && $('yt-player').tagName === 'IFRAME' && P.yt, 'streaming');
  assert.equal(page.made.at(-1).getCurrentTime(), 4, 'on from the same moment');
  assert.equal(P.playingLocal, null);
});
