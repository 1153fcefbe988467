import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from './foundation_env.mjs';

const { window } = makeWindow({ languages: ['en'] });
useWindow(window);
const F = await import('../../ui/js/format.js');
const { state } = await import('../../ui/js/store.js');

const NOW = Date.parse('2025-06-15T12:00:00Z');
const ago = (s) => new Date(NOW - s * 1000).toISOString();

test('timeAgo', async (t) => {
  const cases = [
    ['59 s', ago(59), 'just now'],
    ['60 s', ago(60), '1 minute ago'],
    ['2 h', ago(7200), '2 hours ago'],
    ['1 day, never "yesterday"', ago(86400), '1 day ago'],
    ['13 days', ago(86400 * 13), '1 week ago'],
    ['31 days', ago(86400 * 31), '1 month ago'],
    ['366 days', ago(86400 * 366), '1 year ago'],
    ['in the future', ago(-3600), 'just now'],
    ['empty', '', ''],
    ['absent', undefined, ''],
    ['not a time', 'yesterday-ish', ''],
  ];
  for (const [name, value, want] of cases) {
    await t.test(name, () => assert.equal(F.timeAgo(value, NOW), want));
  }
});

test("a date and time reads as the date's own toLocaleString", async (t) => {
  const cases = [
    ['a time stamp', NOW],
    ['before 1970', Date.parse('1969-07-20T20:17:40Z')],
    ['a date text', '2025-01-02T03:04:05Z'],
    ['midnight', Date.parse('2025-06-15T00:00:00')],
  ];
  for (const [name, value] of cases) {
    await t.test(name, () => assert.equal(F.dateTimeText(value), new Date(value).toLocaleString()));
  }
  await t.test('not a time', () => assert.equal(F.dateTimeText('soon'), ''));
});

test('formatViews', async (t) => {
  const cases = [
    ['one', 1, true, '1 view'],
    ['zero', 0, true, ''],
    ['absent', undefined, true, ''],
    ['small', 12, true, '12 views'],
    ['compact thousands', 1234, true, '1.2K views'],
    ['compact tens of thousands', 56789, true, '57K views'],
    ['compact millions', 1234567, true, '1.2M views'],
    ['view counts off', 1234, false, ''],
  ];
  for (const [name, count, show, want] of cases) {
    await t.test(name, () => {
      state.settings = show ? { showViews: true } : { showViews: false };
      assert.equal(F.formatViews(count), want);
    });
  }
  state.settings = {};
});

test('isNew', async (t) => {
  const cases = [
    ['published after the last visit', 1000, { published: new Date(2000).toISOString() }, true],
    ['published before', 5000, { published: new Date(2000).toISOString() }, false],
    ['first start', 0, { published: new Date(2000).toISOString() }, false],
    ['live now', 1000, { published: new Date(2000).toISOString(), live: 'now' }, false],
    ['upcoming', 1000, { published: new Date(2000).toISOString(), live: 'upcoming' }, false],
    ['no date', 1000, { published: '' }, false],
  ];
  for (const [name, last, video, want] of cases) {
    await t.test(name, () => {
      state.lastVisit = last;
      assert.equal(F.isNew(video), want);
    });
  }
  state.lastVisit = 0;
});

test('bigThumb', async (t) => {
  const id = 'abcDEF_12-x';
  const host = `https://${F.IMAGE_HOST}/vi/${id}`;
  const cases = [
    ['a video', { videoId: id, isShort: false, thumbnail: 'https://i.ytimg.com/vi/abcDEF_12-x/hqdefault.jpg' }, `${host}/hq720.jpg`],
    ['a Short with a webp crop', { videoId: id, isShort: true, thumbnail: 'https://i.ytimg.com/vi_webp/abcDEF_12-x/oar2.webp' }, `${host}/oar2.jpg`],
    ['a Short on a numbered host with a query', { videoId: id, isShort: true, thumbnail: 'https://i9.ytimg.com/vi/abcDEF_12-x/frame0.jpg?sqp=xyz' }, `${host}/frame0.jpg`],
    ['a Short on another host', { videoId: id, isShort: true, thumbnail: 'https://example.com/vi/abcDEF_12-x/oar2.jpg' }, `${host}/oardefault.jpg`],
    ['a Short on a two-digit host', { videoId: id, isShort: true, thumbnail: 'https://i12.ytimg.com/vi/abcDEF_12-x/oar2.jpg' }, `${host}/oardefault.jpg`],
    ['a Short over plain http', { videoId: id, isShort: true, thumbnail: 'http://i.ytimg.com/vi/abcDEF_12-x/oar2.jpg' }, `${host}/oardefault.jpg`],
    ['a Short with a short id', { videoId: id, isShort: true, thumbnail: 'https://i.ytimg.com/vi/abc/oar2.jpg' }, `${host}/oardefault.jpg`],
    ['a Short without a thumbnail', { videoId: id, isShort: true }, `${host}/oardefault.jpg`],
  ];
  for (const [name, video, want] of cases) {
    await t.test(name, () => assert.equal(F.bigThumb(video), want));
  }
});

test('thumbImg falls back once', async (t) => {
  const id = 'abcDEF_12-x';
  const fire = (img, type, width) => {
    Object.defineProperty(img, 'naturalWidth', { value: width, configurable: true });
    img.dispatchEvent(new window.Event(type));
  };
  await t.test('grey placeholder switches to the listing picture', () => {
    const img = F.thumbImg({ videoId: id, thumbnail: 'https://i.ytimg.com/vi/abcDEF_12-x/mqdefault.jpg' });
    assert.equal(img.getAttribute('src'), `https://${F.IMAGE_HOST}/vi/${id}/hq720.jpg`);
    assert.equal(img.getAttribute('alt'), '');
    assert.equal(img.getAttribute('loading'), 'lazy');
    assert.equal(img.getAttribute('decoding'), 'async');
    fire(img, 'load', 120);
    assert.equal(img.getAttribute('src'), 'https://i.ytimg.com/vi/abcDEF_12-x/mqdefault.jpg');
    assert.equal(img.dataset.small, '1');
    fire(img, 'error', 0);
    assert.equal(img.getAttribute('src'), 'https://i.ytimg.com/vi/abcDEF_12-x/mqdefault.jpg');
  });
  await t.test('a sharp picture stays', () => {
    const img = F.thumbImg({ videoId: id, thumbnail: 'https://i.ytimg.com/x.jpg' });
    fire(img, 'load', 1280);
    assert.equal(img.dataset.small, undefined);
  });
  await t.test('same fallback as the big one uses hqdefault, switching once', () => {
    const big = `https://${F.IMAGE_HOST}/vi/${id}/hq720.jpg`;
    const img = F.thumbImg({ videoId: id, thumbnail: big });
    fire(img, 'error', 0);
    assert.equal(img.getAttribute('src'), `https://${F.IMAGE_HOST}/vi/${id}/hqdefault.jpg`);
    fire(img, 'load', 100);
    assert.equal(img.getAttribute('src'), `https://${F.IMAGE_HOST}/vi/${id}/hqdefault.jpg`);
  });
  await t.test('a listing picture that is not a web address is never used', () => {
    const img = F.thumbImg({ videoId: id, thumbnail: 'javascript:alert(1)' });
    fire(img, 'error', 0);
    assert.equal(img.getAttribute('src'), `https://${F.IMAGE_HOST}/vi/${id}/hqdefault.jpg`);
  });
});

test("a picture is given its src last, once what chooses what it loads is there", async (t) => {
  const proto = window.Element.prototype;
  const real = proto.setAttribute;
  let order = [];
  proto.setAttribute = function (name, value) {
    if (this.localName === 'img') order.push(name);
    return real.call(this, name, value);
  };
  t.after(() => { proto.setAttribute = real; });
  const { el } = await import('../../ui/js/dom.js');
  const cases = [
    ['a card picture at 300 px', () => F.thumbImg({ videoId: 'abcDEF_12-x', thumbnail: '' }, 300), ['srcset', 'sizes', 'loading', 'decoding']],
    ['a Short, with no sizes to choose from', () => F.thumbImg({ videoId: 'abcDEF_12-x', isShort: true, thumbnail: '' }, 300), ['loading', 'decoding']],
    ['src named first among the props', () => el('img', { src: 'https://i.ytimg.com/a.jpg', loading: 'lazy', referrerpolicy: 'no-referrer', crossorigin: 'anonymous' }),
      ['loading', 'referrerpolicy', 'crossorigin']],
  ];
  for (const [name, make, before] of cases) {
    await t.test(name, () => {
      order = [];
      const img = make();
      assert.equal(order.at(-1), 'src', order.join(', '));
      assert.equal(order.filter((a) => a === 'src').length, 1);
      for (const a of before) assert.ok(order.indexOf(a) >= 0 && order.indexOf(a) < order.indexOf('src'), `${a} before src: ${order.join(', ')}`);
      assert.ok(img.getAttribute('src'));
    });
  }
});

test('labels shown for stored English words', async (t) => {
  const cases = [
    [F.qualityText, '', ''],
    [F.qualityText, 'Audio only', 'Audio only'],
    [F.qualityText, 'Up to 1080p', 'Up to 1080p'],
    [F.qualityText, '720p', '720p'],
    [F.badgeText, 'Waiting', 'Waiting'],
    [F.badgeText, 'Odd', 'Odd'],
    [F.listName, { default: true, name: 'Saved' }, 'Saved'],
    [F.listName, { default: true, name: 'Mine' }, 'Mine'],
  ];
  // Through a table, so each label is seen to go through tr.
  Object.assign(window.STRINGS, { 'Audio only': 'Nur Audio', 'Up to {0}': 'Bis {0}', Waiting: 'Wartet', Saved: 'Gespeichert' });
  const translated = { 'Audio only': 'Nur Audio', 'Up to 1080p': 'Bis 1080p', Waiting: 'Wartet', Saved: 'Gespeichert' };
  for (const [f, input, english] of cases) {
    const want = translated[typeof input === 'object' ? (input.name === 'Saved' ? 'Saved' : '') : input] || english;
    await t.test(`${f.name}(${JSON.stringify(input)})`, () => assert.equal(f(input), want));
  }
  await t.test('a playlist that is not the default keeps the name Saved as it is', () => {
    assert.equal(F.listName({ name: 'Saved' }), 'Saved');
  });
  for (const k of ['Audio only', 'Up to {0}', 'Waiting', 'Saved']) delete window.STRINGS[k];
});

test("a video's date is read once, kept where no copy or stored form of the record sees it, and read again when it changes", async (t) => {
  const realParse = Date.parse;
  let parses = 0;
  Date.parse = (s) => { parses += 1; return realParse(s); };
  t.after(() => { Date.parse = realParse; });
  const at = '2025-06-01T10:00:00Z';
  const cases = [
    ['a plain record', () => ({ videoId: 'a', published: at, title: 'A' })],
    ['a frozen record', () => Object.freeze({ videoId: 'b', published: at, title: 'B' })],
  ];
  for (const [name, make] of cases) {
    await t.test(name, () => {
      const v = make();
      const before = JSON.stringify(v);
      const keys = Object.keys(v);
      parses = 0;
      for (let i = 0; i < 5; i++) assert.equal(F.publishedAt(v), realParse(at));
      assert.equal(parses, 1, 'parsed once for five reads');
      assert.equal(JSON.stringify(v), before, 'the stored form is unchanged');
      assert.deepEqual(Object.keys(v), keys);
      assert.deepEqual(Object.getOwnPropertySymbols({ ...v }), [], 'a spread copy carries nothing of it');
      const copy = { ...v };
      parses = 0;
      assert.equal(F.publishedAt(copy), realParse(at));
      assert.equal(parses, 1, 'a copy reads its own');
    });
  }
  await t.test('a changed date is read again; none that reads is NaN', () => {
    const v = { videoId: 'c', published: at };
    F.publishedAt(v);
    v.published = '2025-06-02T10:00:00Z';
    assert.equal(F.publishedAt(v), realParse('2025-06-02T10:00:00Z'));
    v.published = '';
    assert.ok(Number.isNaN(F.publishedAt(v)));
    v.published = 'not a date';
    assert.ok(Number.isNaN(F.publishedAt(v)));
    assert.ok(Number.isNaN(F.publishedAt(null)));
  });
});
