// The download progress reckoning: one percent over the parts that never goes back,
// the smoothed speed and time left, and the byte format.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

globalThis.tr = (text, ...args) => String(text).replace(/\{(\d+)\}/g, (_, n) => (args[Number(n)] ?? ''));
const { trackProgress, speedAndTimeLeft, formatBytes, clockText, clearSamples, durationSeconds } = await import('../../../ui/js/downloads/progress.js');

const MB = 1e6;

describe('trackProgress', () => {
  test('part 1 of a 10-minute video counts the sound still to come, and never goes back', () => {
    const d = { video: { duration: '10:00' }, parts: 2 };
    trackProgress(d, { part: 1, parts: 2, percent: 50, done: 50 * MB, total: 100 * MB }, 0);
    assert.equal(d.pct.toFixed(1), (50 * MB / (100 * MB + 600 * 16000) * 100).toFixed(1));
    assert.equal(Math.round(d.pct * 10) / 10, 45.6);
    // Part 2 brings its own small total: the percent stays where it was or goes up.
    trackProgress(d, { part: 2, parts: 2, percent: 1, done: 10000, total: 1 * MB }, 1000);
    assert.ok(d.pct >= 45.6, `went back to ${d.pct}`);
    trackProgress(d, { part: 2, parts: 2, percent: 100, done: 1 * MB, total: 1 * MB }, 2000);
    assert.equal(d.pct, 100);
  });

  const wholes = [
    ['unknown later part without a duration counts 8 % of the first', {}, 100 * MB, 108 * MB],
    ['unknown later part with a duration counts 16,000 bytes a second', { duration: '1:00' }, 100 * MB, 100 * MB + 60 * 16000],
    ['hours, minutes and seconds', { duration: '1:00:00' }, 100 * MB, 100 * MB + 3600 * 16000],
  ];
  for (const [name, video, first, whole] of wholes) {
    test(name, () => {
      const d = { video, parts: 2 };
      trackProgress(d, { part: 1, parts: 2, percent: 10, done: first / 10, total: first }, 0);
      assert.ok(Math.abs(d.pct - (first / 10 / whole) * 100) < 1e-9, `${d.pct}`);
    });
  }

  test('a percent-only event works from the known size; with no size there is no percent yet', () => {
    const d = { parts: 2, video: { duration: '3:00' } };
    trackProgress(d, { part: 1, parts: 2, percent: 30, done: null, total: null }, 0);
    assert.equal(d.pct, undefined, 'the sound estimate alone makes no percent');
    trackProgress(d, { part: 1, parts: 2, percent: 40, done: null, total: 10 * MB }, 1000);
    assert.equal(d.pct, (4 * MB / (10 * MB + 180 * 16000)) * 100);
  });
});

describe('speed and time left', () => {
  // One event a second at 1 MB/s of a 100 MB single-part download.
  function feed(seconds, d = { parts: 1 }) {
    for (let s = 0; s <= seconds; s++) trackProgress(d, { part: 1, parts: 1, percent: s, done: s * MB, total: 100 * MB }, s * 1000);
    return d;
  }

  test('nothing shown during the first 3 s, the speed from 3 s, the time left from 6 s', () => {
    assert.deepEqual(speedAndTimeLeft(feed(2)), []);
    const at3 = speedAndTimeLeft(feed(3));
    assert.deepEqual(at3, ['1.0 MB/s']);
    const at6 = speedAndTimeLeft(feed(6));
    assert.equal(at6.length, 2);
    assert.equal(at6[1], '1:35 left');
  });

  test('samples closer than half a second count nothing', () => {
    const d = { parts: 1 };
    trackProgress(d, { part: 1, parts: 1, done: 0, total: 100 * MB }, 0);
    trackProgress(d, { part: 1, parts: 1, done: 1 * MB, total: 100 * MB }, 400);
    assert.equal(d.rate, undefined);
    trackProgress(d, { part: 1, parts: 1, done: 2 * MB, total: 100 * MB }, 1000);
    assert.equal(d.rate, 2 * MB);
  });

  test('a received total that goes down starts the samples again', () => {
    const d = feed(4);
    trackProgress(d, { part: 1, parts: 1, done: 1 * MB, total: 100 * MB }, 5000);
    assert.equal(d.firstAt, 5000);
    assert.equal(d.lastGot, 1 * MB);
  });

  test('after a resume the pause does not count in the speed', () => {
    const d = feed(8);
    clearSamples(d);
    // Sixty seconds later it carries on at the same speed.
    for (let s = 68; s <= 78; s++) trackProgress(d, { part: 1, parts: 1, done: (s - 60) * MB, total: 100 * MB }, s * 1000);
    assert.ok(Math.abs(d.rate - MB) < 1, `rate ${d.rate}`);
    assert.ok(d.pct >= 8);
  });

  test('before any size is known yt-dlp\'s own texts show, without its unknowns', () => {
    assert.deepEqual(speedAndTimeLeft({ speed: '2.00MiB/s', eta: '00:10' }), ['2.00MiB/s', '00:10 left']);
    assert.deepEqual(speedAndTimeLeft({ speed: 'Unknown B/s', eta: 'Unknown' }), []);
    assert.deepEqual(speedAndTimeLeft({ speed: '2.00MiB/s', eta: '00:10', sizes: [100] }), []);
  });
});

test('clock texts', () => {
  const cases = [[75, '1:15'], [3700, '1:01:40'], [0.2, '0:01'], [59.4, '0:59'], [62, '1:00'], [3599, '1:00:00']];
  for (const [secs, want] of cases) assert.equal(clockText(secs), want, `${secs}`);
});

test('formatBytes', () => {
  const cases = [
    [0, '0.1 MB'], [50000, '0.1 MB'], [5 * 2 ** 20, '5.0 MB'], [9.96 * 2 ** 20, '10.0 MB'], [10 * 2 ** 20, '10 MB'],
    [512.4 * 2 ** 20, '512 MB'], [2 ** 30, '1.0 GB'], [1.25 * 2 ** 30, '1.3 GB'], [2 ** 40, '1.0 TB'],
  ];
  for (const [n, want] of cases) assert.equal(formatBytes(n), want, `${n}`);
});

test('durationSeconds reads only colon times', () => {
  assert.deepEqual(['10:00', '1:02:03', '45', '', 'LIVE', null, '1:xx'].map(durationSeconds), [600, 3723, 45, 0, 0, 0, 0]);
});
