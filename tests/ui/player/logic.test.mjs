// The player's rules that need no page, as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  timeText, holdTime, parseStoryboard, storyboardFrame, sheetUrl, fileFrame, previewBox, levelForChoice,
  levelNames, qualityButtonText, fileButtonText, comboOf, keyLabel, keyFor, reassign, storedKeys, shortcutForKey,
  isKeyText, filePreviewsOf,
  ensureOrder, stepFrom, wrapAround, prevPosition, countText, squeeze, cueLines, fileTrack, trackForKey,
  frameMessage, storedVolume, SEEK_HOLD_MS, SEEK_HOLD_MAX_MS,
} from '../../../ui/js/player/logic.js';

test('time text: rounds down, never negative, hours from an hour on', () => {
  const cases = [[0, '00:00'], [59.99, '00:59'], [61, '01:01'], [3599, '59:59'], [3600, '1:00:00'], [36061, '10:01:01'],
    [-5, '00:00'], [NaN, '00:00'], [Infinity, '00:00'], ['12', '00:12']];
  for (const [s, want] of cases) assert.equal(timeText(s), want, String(s));
});

test('stored volume: 0..100, 100 when not a number', () => {
  for (const [v, want] of [[50, 50], [-3, 0], [250, 100], ['40', 100], [NaN, 100], [null, 100], [undefined, 100], [12.6, 13]]) {
    assert.equal(storedVolume(v), want, String(v));
  }
});

test('the hold after a seek: target until a near report, ends 2.5 s after reached, 8 s at most, or on another player', () => {
  const p = {};
  const mk = () => ({ target: 100, player: p, at: 0, reached: false });
  const cases = [
    // [reported, player, now, time shown, hold kept]
    [10, p, 100, 100, true],          // old place: the target shows
    [99.6, p, 200, 99.6, true],       // near (target - 0.5 .. target + since + 1)
    [101.1, p, 50, 100, true],        // beyond target + 0.05 + 1: not near
    [101.1, p, 200, 101.1, true],     // target + 0.2 + 1 covers it
    [10, p, SEEK_HOLD_MAX_MS + 1, 10, false],
    [10, {}, 100, 10, false],         // the player changed
  ];
  for (const [reported, player, now, want, kept] of cases) {
    const r = holdTime(mk(), reported, player, now);
    assert.equal(r.time, want, `${reported}@${now}`);
    assert.equal(!!r.hold, kept, `${reported}@${now} kept`);
  }
  // reached, then the old time flicks back: the target shows until 2.5 s after the seek
  const h = mk();
  assert.equal(holdTime(h, 100.2, p, 300).time, 100.2);
  assert.equal(h.reached, true);
  assert.equal(holdTime(h, 10, p, 1000).time, 100);
  const end = holdTime(h, 10, p, SEEK_HOLD_MS + 1);
  assert.equal(end.hold, null);
  assert.equal(end.time, 10);
  assert.deepEqual(holdTime(null, 'x', p, 0), { time: 0, hold: null });
});

const IMG = 'https://i.ytimg.com';
const SPEC = 'https://i.ytimg.com/sb/abc/storyboard3_L$L/$N.jpg?sqp=x|48#27#100#10#10#0#default#rs$A|80#45#100#10#10#2000#M$M#rs$B|160#90#100#5#5#2000#M$M#sig3|320#180#50#3#3#4000#M$M#';

test('storyboard: the last level no wider than 180, fields checked, pattern on the image host only', () => {
  const sb = parseStoryboard(SPEC, 'abc', IMG);
  assert.equal(sb.level, 2);
  assert.deepEqual([sb.w, sb.h, sb.count, sb.cols, sb.rows, sb.interval, sb.name, sb.sigh], [160, 90, 100, 5, 5, 2000, 'M$M', 'sig3']);
  const none = [
    'http://i.ytimg.com/sb/abc/x_L$L/$N.jpg|48#27#100#10#10#0#default#s',  // not secure
    'https://evil.example/sb/$L/$N.jpg|48#27#100#10#10#0#default#s',         // another host
    'https://i.ytimg.com.evil.example/$L/$N.jpg|48#27#100#10#10#0#default#s',
    'https://i.ytimg.com/$L/$N.jpg|0#27#100#10#10#0#default#s|48#27#1e2#10#10#0#x#s|48#27#100#10#10#0##s|48#-1#100#10#10#0#x#s',
    'https://i.ytimg.com/$L/$N.jpg',
    '',
  ];
  for (const s of none) assert.equal(parseStoryboard(s, 'abc', IMG), null, s);
  assert.ok(parseStoryboard('https://i9.ytimg.com/sb/$L/$N.jpg|48#27#100#10#10#0#default#', 'abc', IMG), 'a numbered image host');
  assert.equal(parseStoryboard(SPEC.replace(/\|160[^|]*\|/, '|').replace(/\|80[^|]*\|/, '|').replace(/\|48[^|]*\|/, '|'), 'a', IMG).w, 320, 'none narrow: the first');
});

test('storyboard frame and sheet address', () => {
  const sb = parseStoryboard(SPEC, 'abc', IMG);
  const cases = [
    // [t, duration, sheet, col, row]
    [0, 200, 0, 0, 0],
    [2, 200, 0, 1, 0],
    [11.9, 200, 0, 0, 1],
    [50, 200, 1, 0, 0],
    [999, 200, 3, 4, 4],    // clamped to the last frame
    [-3, 200, 0, 0, 0],
  ];
  for (const [t, d, sheet, col, row] of cases) assert.deepEqual(storyboardFrame(sb, t, d), { sheet, col, row }, String(t));
  assert.equal(sheetUrl(sb, 3), 'https://i.ytimg.com/sb/abc/storyboard3_L2/M3.jpg?sqp=x&sigh=sig3');
  const noQuery = { ...sb, base: 'https://i.ytimg.com/sb/$L/$N.jpg', sigh: 'a b' };
  assert.equal(sheetUrl(noQuery, 0), 'https://i.ytimg.com/sb/2/M0.jpg?sigh=a%20b');
  // no interval: the duration over the count; a zero duration gives no frame
  const even = { ...sb, interval: 0 };
  assert.deepEqual(storyboardFrame(even, 50, 100), { sheet: 2, col: 0, row: 0 });
  assert.equal(storyboardFrame(even, 50, 0), null);
});

test('file previews: the last key frame at or before t + 0.05 s', () => {
  const fp = { times: [0, 1.5, 3, 4.5, 6], cols: 2, rows: 2 };
  for (const [t, sheet, col, row] of [[0, 0, 0, 0], [1.46, 0, 1, 0], [1.4, 0, 0, 0], [4.6, 0, 1, 1], [100, 1, 0, 0]]) {
    assert.deepEqual(fileFrame(fp, t), { sheet, col, row }, String(t));
  }
  assert.equal(fileFrame({ times: [], cols: 10, rows: 10 }, 3), null);
});

test('file previews from the answer of file_previews: every sheet an address, else none', () => {
  const url = (k) => (k === 'bad' ? null : 'qm://' + k);
  const got = filePreviewsOf('/v/a.mp4', { sheets: ['k1', 'k2'], times: [0, 2.5, 'x'], width: 192, height: 108 }, url);
  assert.deepEqual(got, { path: '/v/a.mp4', local: true, times: [0, 2.5, 0], urls: ['qm://k1', 'qm://k2'], w: 192, h: 108, cols: 10, rows: 10 });
  assert.deepEqual([got.w, got.h], [192, 108]);
  assert.deepEqual(filePreviewsOf('/v', { sheets: ['k'], times: [0], width: 0 }, url).w, 192, 'a size that is not one reads as the default');
  for (const answer of [null, 'x', {}, { sheets: [], times: [0] }, { sheets: ['k'], times: [] }, { sheets: ['bad'], times: [0] }, { sheets: [3], times: [0] }]) {
    assert.equal(filePreviewsOf('/v', answer, url), null, JSON.stringify(answer));
  }
});

test('preview box: scale to 176x132, smaller on a narrow bar, kept inside the bar', () => {
  assert.deepEqual(previewBox(160, 90, 800, 400), { scale: 1.1, w: 176, h: 99, centre: 400 });
  assert.equal(previewBox(160, 90, 500, 0).w, 132);
  assert.equal(previewBox(160, 90, 800, 5).centre, 88);
  assert.equal(previewBox(160, 90, 800, 799).centre, 712);
  assert.equal(previewBox(160, 90, 100, 50).centre, 66, 'never less than half the box');
});

test('the level for a choice', () => {
  const cases = [
    [['hd720', 'large', 'medium'], '1080', 'hd720'],
    [['hd2160', 'hd1440'], 1080, 'hd1440'],
    [['highres', 'hd2160', 'hd1080'], 'best', 'highres'],
    [['hd1080', 'hd720'], 'auto', null],
    [['hd1080', 'hd720', 'large'], '720', 'hd720'],
    [['weird', 'hd720'], 'best', 'hd720'],
    [[], '1080', null],
  ];
  for (const [levels, choice, want] of cases) assert.equal(levelForChoice(levels, choice), want, `${levels} ${choice}`);
});

test('level names from YouTube labels, HDR and the button text', () => {
  const labels = { hd2160: '2160p60 HDR', hd1080: '1080p', hd720: '720p60', large: '360p', hd1440: 'Premium 1440p' };
  const cases = [
    ['hd2160', { res: '2160p60', hdr: true }],
    ['hd1080', { res: '1080p', hdr: false }],
    ['hd720', { res: '720p60', hdr: false }],
    ['large', { res: '480p', hdr: false }],      // a label of another height is not used
    ['hd1440', { res: '1440p', hdr: false }],
    ['medium', { res: '360p', hdr: false }],
  ];
  for (const [l, want] of cases) assert.deepEqual(levelNames(l, labels), want, l);
  const tr = (s, ...v) => v.reduce((t, x, i) => t.replace(`{${i}}`, x), s);
  assert.equal(qualityButtonText({ current: 'hd2160', labels }, 'auto', tr), 'Auto · 2160p HDR');
  assert.equal(qualityButtonText({ current: '', labels }, 'auto', tr), 'Auto');
  assert.equal(qualityButtonText({ current: 'hd720', labels }, 1080, tr), '720p');
  assert.equal(qualityButtonText(null, '1080', tr), 'Quality');
  for (const [label, want] of [['1080p60 HDR 1920x1080', '1080p HDR'], ['720p', '720p'], ['', 'File'], ['Best available', 'Best available']]) {
    assert.equal(fileButtonText(label), want);
  }
});

test('key texts and their labels', () => {
  const k = (key, mods = {}) => comboOf({ key, ...mods });
  const cases = [
    [k('k'), 'k'], [k('K', { shiftKey: true }), 'Shift+k'], [k('N', { shiftKey: true }), 'Shift+n'],
    [k('<', { shiftKey: true }), '<'], [k(' '), 'Space'], [k('ArrowLeft', { shiftKey: true }), 'Shift+ArrowLeft'],
    [k('j', { ctrlKey: true }), 'Ctrl+j'], [k(',', { ctrlKey: true }), 'Ctrl+,'], [k('F5'), 'F5'],
    [k('x', { ctrlKey: true, altKey: true, shiftKey: true }), 'Ctrl+Alt+Shift+x'],
    [k('Shift', { shiftKey: true }), ''], [k('Control', { ctrlKey: true }), ''], [k('Dead'), ''], [k('Unidentified'), ''], [k('Process'), ''],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  const labels = [['', 'none'], ['ArrowLeft', '←'], ['Shift+n', 'Shift + N'], ['Ctrl+,', 'Ctrl + ,'], ['Escape', 'Esc'],
    ['Delete', 'Del'], ['Space', 'Space'], ['<', '<'], ['F5', 'F5'], ['Ctrl+ArrowUp', 'Ctrl + ↑']];
  for (const [text, want] of labels) assert.equal(keyLabel(text), want, text);
});

test('stored keys: only an object of texts counts; a stored "" means no key', () => {
  assert.deepEqual(storedKeys(['k']), {});
  assert.deepEqual(storedKeys('k'), {});
  assert.deepEqual(storedKeys({ loop: 5, mute: 'x' }), { mute: 'x' });
  assert.deepEqual(storedKeys({ loop: 'Dead', mute: '' }), { mute: '' });
  assert.equal(keyFor({ loop: 5 }, 'loop'), 'r');
  assert.equal(keyFor({ loop: '' }, 'loop'), '');
  assert.equal(shortcutForKey({ loop: '' }, 'r'), null);
  assert.equal(shortcutForKey(null, 'Ctrl+,').id, 'settings');
});

test('stored keys the picker could not give read as the default', () => {
  const picked = ['k', '<', 'Shift+n', 'Ctrl+,', 'Ctrl+j', 'F5', 'ArrowLeft', 'Space', 'Ctrl+Shift+ArrowLeft', '+', 'Ctrl++', 'Alt+Shift+k', 'é'];
  for (const t of picked) assert.equal(isKeyText(t), true, t);
  const never = ['Unidentified', 'Dead', 'Process', 'Ctrl+Unidentified', 'Ctrl+', 'Shift+', 'K', 'Shift+<', 'Shift+Ctrl+k',
    'Escape', 'Backspace', 'Delete', 'Control', ' ', 'Arrow Left', null, 7, {}, ['m']];
  for (const t of never) assert.equal(isKeyText(t), false, JSON.stringify(t));
  for (const t of never) assert.equal(keyFor({ mute: t }, 'mute'), 'm', JSON.stringify(t));
  assert.equal(keyFor({ mute: '' }, 'mute'), '', 'a stored "" is still no key');
  assert.equal(shortcutForKey({ mute: 'Unidentified' }, 'm').id, 'mute');
  assert.equal(shortcutForKey({ mute: 'Unidentified' }, 'Unidentified'), null);
});

test('reassigning: the loser keeps a stored "" so its default does not come back as a duplicate', () => {
  const r = reassign({}, 'loop', 'k');
  assert.equal(r.loser.id, 'playPause');
  assert.deepEqual(r.keys, { playPause: '', loop: 'k' });
  assert.equal(shortcutForKey(r.keys, 'k').id, 'loop');
  assert.equal(shortcutForKey(r.keys, 'r'), null);
  // removing a key takes nobody else's
  const gone = reassign(r.keys, 'loop', '');
  assert.equal(gone.loser, null);
  assert.equal(gone.keys.loop, '');
  // a fresh key hurts nobody
  assert.equal(reassign({}, 'mute', 'Shift+m').loser, null);
});

const seq = (...xs) => { let i = 0; return () => xs[i++ % xs.length]; };
const q = (n, extra = {}) => ({ items: [...Array(n).keys()].map((i) => ({ video: { videoId: 'v' + i } })), index: 0, order: null, ...extra });

test('queue steps: in list order, or in the shuffled order; none at the ends', () => {
  const a = q(4);
  assert.equal(stepFrom(a, 0, 1, false), 1);
  assert.equal(stepFrom(a, 3, 1, false), -1);
  assert.equal(stepFrom(a, 0, -1, false), -1);
  const b = q(4);
  // the playing position first, then the others shuffled (random 0: [0, 1, 3] -> [1, 3, 0])
  assert.deepEqual(ensureOrder(b, 2, () => 0), [2, 1, 3, 0]);
  assert.equal(stepFrom(b, 2, 1, true), 1);
  assert.equal(stepFrom(b, 0, 1, true), -1, 'the end of the order');
  assert.equal(stepFrom(b, 2, -1, true), -1, 'Previous from the first of the order gives none');
  assert.deepEqual(ensureOrder(q(3), 9, () => 0)[0], 2, 'a playing position past the end is clamped');
  // more items loaded later: shuffled and appended, the order so far kept
  b.items.push({ video: { videoId: 'v4' } }, { video: { videoId: 'v5' } });
  assert.deepEqual(ensureOrder(b, 2, () => 0.99).slice(0, 4), [2, 1, 3, 0]);
  assert.deepEqual(ensureOrder(b, 2, () => 0.99).slice(4).sort(), [4, 5]);
});

test('previous with Loop wraps to the last; wrap-around never repeats the video that just ended', () => {
  const opts = { loop: false, shuffle: false };
  assert.equal(prevPosition(q(3), 'v0', opts), -1);
  assert.equal(prevPosition(q(3), 'v0', { loop: true, shuffle: false }), 2);
  assert.equal(prevPosition(q(1), 'v0', { loop: true, shuffle: false }), -1);
  assert.equal(prevPosition(q(3, { index: 7 }), 'gone', opts), 2, 'not in the list: the item at index, clamped');
  assert.equal(prevPosition(q(0), 'gone', opts), -1);
  assert.equal(prevPosition(null, 'v0', opts), -1);
  const s = q(3);
  ensureOrder(s, 1, seq(0.5, 0.1));
  assert.equal(prevPosition(s, 'v1', { loop: false, shuffle: true }), -1);
  assert.equal(prevPosition(s, 'v1', { loop: true, shuffle: true }), s.order[2]);
  assert.equal(wrapAround(q(3), 2, { loop: false, shuffle: false }), -1);
  assert.equal(wrapAround(q(3), 2, { loop: true, shuffle: false }), 0);
  assert.equal(wrapAround(q(0), 0, { loop: true, shuffle: false }), -1);
  for (const r of [() => 0, () => 0.5, () => 0.99, seq(0.1, 0.7)]) {
    for (const last of [0, 1, 2, 3]) {
      const w = q(4);
      const first = wrapAround(w, last, { loop: true, shuffle: true }, r);
      assert.notEqual(first, last);
      assert.equal(w.order[0], first);
      assert.deepEqual([...w.order].sort(), [0, 1, 2, 3]);
    }
  }
});

test('the count text', () => {
  const tr = (s, ...v) => v.reduce((t, x, i) => t.replace(`{${i}}`, x), s);
  assert.equal(countText(q(12), 'v2', false, tr), '3 / 12');
  assert.equal(countText(q(12), 'v11', true, tr), '12 / 12+');
  assert.equal(countText(q(1), 'x', false, tr), '1 video');
  assert.equal(countText(q(5), 'x', true, tr), '5 videos');
});

test('squeeze: as few as it takes, in the order given', () => {
  const widths = { speed: 40, loop: 30, save: 30, download: 30, quality: 60, time: 90, prev: 30 };
  const order = Object.keys(widths);
  const total = 400 + Object.values(widths).reduce((a, b) => a + b, 0);
  const fitsIn = (room) => (hidden) => total - hidden.reduce((a, k) => a + widths[k], 0) <= room;
  assert.deepEqual(squeeze(order, fitsIn(total)), []);
  assert.deepEqual(squeeze(order, fitsIn(total - 1)), ['speed']);
  assert.deepEqual(squeeze(order, fitsIn(total - 41)), ['speed', 'loop']);
  assert.deepEqual(squeeze(order, fitsIn(0)), order);
});

test('caption lines: split, trimmed, repeats and empty ones dropped, the last two', () => {
  assert.deepEqual(cueLines(['hello there', 'hello there\ngeneral']), ['hello there', 'general']);
  assert.deepEqual(cueLines(['  a  \n\n b', 'c', 'b']), ['b', 'c']);
  assert.deepEqual(cueLines(['', '  ']), []);
});

test('file caption tracks: "-orig" is the automatic track of the plain code', () => {
  const names = { en: 'English', de: 'German' };
  const tr = (s, ...v) => v.reduce((t, x, i) => t.replace(`{${i}}`, x), s);
  assert.deepEqual(fileTrack({ code: 'en-orig', file: '/a.en-orig.vtt' }, (c) => names[c], tr),
    { code: 'en', name: 'English (auto-generated)', auto: true, file: '/a.en-orig.vtt' });
  assert.deepEqual(fileTrack({ code: 'de', file: 'f' }, (c) => names[c], tr), { code: 'de', name: 'German', auto: false, file: 'f' });
  assert.equal(fileTrack({ code: 'xx', file: 'f' }, () => '', tr).name, 'xx');
});

test('the captions key picks the last language, else the first manual track, else the first', () => {
  const tracks = [{ code: 'en', auto: true }, { code: 'de', auto: false }, { code: 'en', auto: false }];
  assert.equal(trackForKey(tracks, { code: 'en', auto: true }), tracks[0]);
  assert.equal(trackForKey(tracks, { code: 'en', auto: false }), tracks[2]);
  assert.equal(trackForKey([tracks[0]], { code: 'en', auto: false }), tracks[0]);
  assert.equal(trackForKey(tracks, { code: 'fr' }), tracks[1]);
  assert.equal(trackForKey([tracks[0]], null), tracks[0]);
  assert.equal(trackForKey([], null), null);
});

test('frame messages: only from the current frame and the player origin, one key of a known shape', () => {
  const frame = {};
  const origin = 'https://www.youtube-nocookie.com';
  const ok = (data) => ({ source: frame, origin, data });
  const good = [
    [{ qmQuality: { levels: ['hd720'], current: 'hd720', labels: { hd720: '720p' }, currentLabel: '720p' } }, 'qmQuality'],
    [{ qmCaptions: { tracks: [{ code: 'en', name: 'English', auto: false }] } }, 'qmCaptions'],
    [{ qmCaptions: {} }, 'qmCaptions'],
    [{ qmPlayability: { videoId: 'a', status: 'OK', starts: '', storyboard: '' } }, 'qmPlayability'],
    [{ qmSize: { w: 1280, h: 720 } }, 'qmSize'],
    [{ qmBoost: false }, 'qmBoost'],
    [{ qmShotDone: { id: 's1', buf: new ArrayBuffer(4) } }, 'qmShotDone'],
    [{ qmShotDone: { id: 's1', error: true } }, 'qmShotDone'],
    [{ qmFailed: 'qmSetCaptions' }, 'qmFailed'],
  ];
  for (const [data, key] of good) assert.equal(frameMessage(ok(data), frame, origin)[0], key, JSON.stringify(data));
  const bad = [
    { ...ok({ qmBoost: true }), source: {} },                         // a decoy frame
    { ...ok({ qmBoost: true }), origin: 'https://evil.example' },
    ok('{"qmBoost":true}'),                                            // a text
    ok({ qmBoost: true, qmSize: { w: 1, h: 1 } }),                     // two keys
    ok({ qmOther: 1 }),
    ok({ qmQuality: { levels: 'hd720', current: '', labels: {}, currentLabel: '' } }),
    ok({ qmQuality: { levels: [1], current: '', labels: {}, currentLabel: '' } }),
    ok({ qmCaptions: { tracks: [{ code: 'en', name: { a: 1 }, auto: false }] } }),
    ok({ qmPlayability: { videoId: 'a', status: 'OK', starts: 5, storyboard: '' } }),
    ok({ qmSize: { w: 0, h: 720 } }),
    ok({ qmSize: { w: Infinity, h: 720 } }),
    ok({ qmBoost: 'yes' }),
    ok({ qmShotDone: { id: 's1', buf: 'png' } }),
    ok({ qmFailed: 'qmShot' }),
    ok(null),
    ok([{ qmBoost: true }]),
  ];
  for (const e of bad) assert.equal(frameMessage(e, frame, origin), null, JSON.stringify(e.data));
  assert.equal(frameMessage(ok({ qmBoost: true }), null, origin), null, 'no frame now: nothing counts');
  // a getter that throws drops the message without throwing
  const evil = { get qmSize() { throw new Error('x'); } };
  assert.equal(frameMessage(ok(evil), frame, origin), null);
});
