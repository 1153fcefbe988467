// The controller script that runs in every frame: where it acts, the start quality it
// writes, and the page messages it takes. It runs here in a made-up frame window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const SOURCE = fs.readFileSync(path.join(ROOT, 'ui', 'frame', 'controller.js'), 'utf8')
  .replace('/*QM_DOMAINS*/[]', JSON.stringify(['youtube.com', 'youtube-nocookie.com']));

function storage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return {
    get length() { return m.size; },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    map: m,
  };
}

// Runs the script in a frame at url; answers what it did.
function run(url, { top = false, stored = {}, player = null } = {}) {
  const u = new URL(url);
  const intervals = [];
  const listeners = {};
  const posted = [];
  const parent = { postMessage: (m) => posted.push(m) };
  const win = {
    location: { hostname: u.hostname, pathname: u.pathname, search: u.search },
    localStorage: storage(stored),
    setInterval: (fn, ms) => { intervals.push({ fn, ms }); return intervals.length; },
    setTimeout: () => 0,
    addEventListener: (t, fn) => { (listeners[t] ||= []).push(fn); },
    parent,
    document: {
      readyState: 'complete', adoptedStyleSheets: [], addEventListener: () => {},
      getElementById: (id) => (id === 'movie_player' ? player : null), querySelector: () => null,
    },
    CSSStyleSheet: class { replaceSync(t) { this.text = t; } },
    URLSearchParams, JSON, Date, Promise, Number, String, Array, Object, Math,
  };
  win.window = win;
  win.top = top ? win : {};
  vm.runInNewContext(SOURCE, win);
  return { win, intervals, listeners, posted, parent };
}

test('acts only in a frame of the two domains (exact or a subdomain) under /embed/', () => {
  const cases = [
    ['https://www.youtube-nocookie.com/embed/abc?qmq=720', false, true],
    ['https://youtube.com/embed/abc', false, true],
    ['https://m.youtube.com/embed/abc', false, true],
    ['https://www.youtube-nocookie.com/embed/abc', true, false],    // the top window
    ['https://www.youtube.com/watch?v=abc', false, false],          // another path
    ['https://notyoutube.com/embed/abc', false, false],             // a bare ending match
    ['https://youtube.com.evil.example/embed/abc', false, false],
    ['https://evil.example/embed/abc', false, false],
  ];
  for (const [url, top, acts] of cases) {
    const r = run(url, { top, stored: { 'yt-player-quality': 'x', other: 'y' } });
    assert.equal(r.intervals.length > 0, acts, url);
    assert.equal(!!r.listeners.message, acts, url);
    // where it does nothing, it touches nothing
    if (!acts) assert.equal(r.win.localStorage.getItem('yt-player-quality'), 'x', url);
  }
});

test('start quality: "best" is 4320, a height is written, auto / 0 / missing write none', () => {
  const cases = [['?qmq=best', 4320], ['?qmq=720', 720], ['?qmq=auto', null], ['?qmq=0', null], ['', null], ['?qmq=-5', null]];
  for (const [query, height] of cases) {
    const r = run('https://www.youtube-nocookie.com/embed/abc' + query, { stored: { 'yt-player-quality': 'old', 'my-quality-x': '1', keep: '1' } });
    const ls = r.win.localStorage;
    assert.equal(ls.getItem('my-quality-x'), null, query);
    assert.equal(ls.getItem('keep'), '1', query);
    const got = ls.getItem('yt-player-quality');
    if (height === null) {
      assert.equal(got, null, query);
    } else {
      const rec = JSON.parse(got);
      assert.deepEqual(JSON.parse(rec.data), { quality: height, previousQuality: height });
      assert.ok(rec.expiration - rec.creation === 360 * 24 * 3600 * 1000, query);
    }
  }
});

test('page messages count only from the parent window, and a caption lift only when finite and not negative', () => {
  const calls = [];
  const player = {
    setPlaybackQualityRange: (a, b) => calls.push(['range', a, b]),
    setPlaybackQuality: (q) => calls.push(['quality', q]),
    getAvailableQualityLevels: () => [],
  };
  const r = run('https://www.youtube-nocookie.com/embed/abc', { player });
  const send = (data, source = r.parent) => r.listeners.message.forEach((fn) => fn({ source, data }));
  send({ qmSetQuality: 'hd720' }, {});              // not from the parent
  send('{"qmSetQuality":"hd720"}');                 // a text, not an object
  send({ qmSetQuality: '' });                       // not truthy
  assert.deepEqual(calls, []);
  send({ qmSetQuality: 'hd720' });
  assert.deepEqual(calls, [['range', 'hd720', 'hd720'], ['quality', 'hd720']]);
  // the captions sheet follows the lift; bad lifts leave it as it was
  send({ qmSetCaptions: { code: 'en', auto: false } });
  const sheets = r.win.document.adoptedStyleSheets;
  const captions = sheets[sheets.length - 1];
  send({ qmCaptionLift: 40 });
  assert.match(captions.text, /translateY\(-40px\)/);
  for (const bad of [-1, NaN, Infinity, '50', null]) {
    send({ qmCaptionLift: bad });
    assert.match(captions.text, /translateY\(-40px\)/, String(bad));
  }
  send({ qmSetCaptions: null });
  assert.match(captions.text, /display: none/);
});

// A YouTube player that keeps its captions the way the real one does: the track list
// is empty until the captions module is in, loading the module shows the first track,
// and the toggle turns captions that show off.
function captionsPlayer({ throws = [] } = {}) {
  const log = [];
  const tracks = [{ languageCode: 'en', kind: 'asr' }, { languageCode: 'de', kind: '' }];
  const p = { on: false, loaded: false, track: null, videoId: 'abc' };
  const methods = {
    getPlayerResponse: () => ({ playabilityStatus: { status: 'OK' }, videoDetails: { videoId: p.videoId } }),
    loadModule: (m) => { log.push(['loadModule', m]); if (m === 'captions') { p.loaded = true; p.on = true; p.track = tracks[0]; } },
    isSubtitlesOn: () => p.on,
    toggleSubtitlesOn: () => { log.push(['toggle', !p.on]); p.on = !p.on; if (p.on) p.loaded = true; },
    getOption: (m, o) => (o === 'tracklist' ? (p.loaded ? tracks : []) : undefined),
    setOption: (m, o, v) => {
      log.push(['track', v && v.languageCode ? v.languageCode : 'none']);
      if (v && v.languageCode) { p.track = v; p.on = true; } else { p.track = null; p.on = false; }
    },
    setPlaybackQualityRange: () => log.push(['range']),
    setPlaybackQuality: () => log.push(['quality']),
  };
  for (const name of throws) methods[name] = () => { throw new Error(name + ' broke'); };
  return { player: Object.assign(p, methods), log };
}

test('captions: the module is loaded once a video is ready, switched off unless asked, and a switch while on keeps them on', () => {
  const { player, log } = captionsPlayer();
  const r = run('https://www.youtube-nocookie.com/embed/abc', { player });
  const every = (ms) => () => r.intervals.filter((i) => i.ms === ms).forEach((i) => i.fn());
  const reports = every(700);
  const guard = every(500);
  const send = (data) => r.listeners.message.forEach((fn) => fn({ source: r.parent, data }));
  reports();
  reports();
  assert.deepEqual(log.filter((e) => e[0] === 'loadModule'), [['loadModule', 'captions']], 'once for the video');
  guard();
  assert.equal(player.on, false, 'the captions the module showed are switched off');
  reports();
  const tracks = r.posted.filter((m) => 'qmCaptions' in m).pop().qmCaptions.tracks;
  assert.deepEqual(tracks.map((t) => [t.code, t.auto]), [['en', true], ['de', false]], 'the list stays loaded');
  // the page asks for one track, then the other: one toggle on, never off
  log.length = 0;
  send({ qmSetCaptions: { code: 'en', auto: true } });
  send({ qmSetCaptions: { code: 'de', auto: false } });
  guard();
  assert.deepEqual(log.filter((e) => e[0] === 'toggle'), [['toggle', true]]);
  assert.equal(player.on, true);
  assert.equal(player.track.languageCode, 'de');
  assert.ok(!log.some((e) => e[0] === 'track' && e[1] === 'none'), 'never off between the two');
  // another video in the same frame loads the module again
  player.videoId = 'xyz';
  reports();
  assert.equal(log.filter((e) => e[0] === 'loadModule').length, 1);
});

test('a throw in the player answers the request as failed and the handler stays', () => {
  const { player, log } = captionsPlayer({ throws: ['toggleSubtitlesOn'] });
  const r = run('https://www.youtube-nocookie.com/embed/abc', { player });
  const send = (data) => r.listeners.message.forEach((fn) => fn({ source: r.parent, data }));
  send({ qmSetCaptions: { code: 'de', auto: false } });
  assert.deepEqual(r.posted.filter((m) => 'qmFailed' in m).map((m) => m.qmFailed), ['qmSetCaptions']);
  send({ qmSetQuality: 'hd720' });
  assert.deepEqual(log.filter((e) => e[0] === 'range' || e[0] === 'quality'), [['range'], ['quality']], 'the next request is carried out');
  const broken = captionsPlayer({ throws: ['setPlaybackQualityRange', 'isSubtitlesOn', 'getPlayerResponse'] });
  const r2 = run('https://www.youtube-nocookie.com/embed/abc', { player: broken.player });
  r2.listeners.message.forEach((fn) => fn({ source: r2.parent, data: { qmSetQuality: 'hd720' } }));
  assert.deepEqual(r2.posted.filter((m) => 'qmFailed' in m).map((m) => m.qmFailed), ['qmSetQuality']);
  // the timers' calls throw too and nothing escapes them
  for (const i of r2.intervals) assert.doesNotThrow(() => i.fn());
});
