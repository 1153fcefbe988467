import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  translateTo, stepsFor, keepLine, splitTexts, rebuild, batches, donePercent, cutForGoogle, googleTranslateUrl,
  cutAtCodePoint, wellFormed,
} from '../../../ui/js/translate/text.js';

test('the target language and the steps through English', () => {
  const cases = [['de', 'de'], ['pt-BR', 'pt'], ['zh-CN', 'zh-CN'], ['en', 'en']];
  for (const [lang, want] of cases) assert.equal(translateTo(lang), want, lang);
  assert.deepEqual(stepsFor('de', 'en'), [{ from: 'de', to: 'en' }]);
  assert.deepEqual(stepsFor('en', 'ja'), [{ from: 'en', to: 'ja' }]);
  assert.deepEqual(stepsFor('ja', 'de'), [{ from: 'ja', to: 'en' }, { from: 'en', to: 'de' }]);
});

test('kept lines: blank or links only', () => {
  const cases = [
    ['', true], ['   \t', true], ['https://a.example/x', true], [' http://a.b  https://c.d/e?f=1 ', true],
    ['see https://a.example', false], ['ftp://a.example', false], ['Hallo', false], ['https://', false],
  ];
  for (const [line, want] of cases) assert.equal(keepLine(line), want, JSON.stringify(line));
});

test('13 lines with 2 blank and 1 link: 11 texts in batches of 6 and 5, lines back in place', () => {
  const lines = ['l1', 'l2', '', 'l3', 'https://x.example/v', 'l4', 'l5', '  ', 'l6', 'l7', 'l8', 'l9', 'l10'];
  const { texts, lines: kept } = splitTexts('Titel', lines.join('\n'));
  assert.equal(texts.length, 11);
  assert.deepEqual(batches(texts).map((b) => b.length), [6, 5]);
  assert.deepEqual([0, 6, 11].map((d) => donePercent(d, texts.length)), [0, 55, 100]);
  const out = rebuild(kept, texts.map((t) => t.toUpperCase()));
  assert.equal(out.title, 'TITEL');
  assert.deepEqual(out.description.split('\n'),
    ['L1', 'L2', '', 'L3', 'https://x.example/v', 'L4', 'L5', '  ', 'L6', 'L7', 'L8', 'L9', 'L10']);
});

test("Google Translate's address: zh-CN whole, long texts cut to 80 % until they fit", () => {
  const u = new URL(googleTranslateUrl('Hallo & Welt', 'zh-CN'));
  assert.equal(u.searchParams.get('tl'), 'zh-CN');
  assert.equal(u.searchParams.get('sl'), 'auto');
  assert.equal(u.searchParams.get('op'), 'translate');
  assert.equal(u.searchParams.get('text'), 'Hallo & Welt');
  const long = 'x'.repeat(30000);
  const cut = cutForGoogle(long);
  // 30000 -> 24000 -> 19200 -> 15360 -> 12288 -> 9830
  assert.equal(cut.length, 9830);
  assert.equal(cutForGoogle('short'), 'short');
  assert.ok(encodeURIComponent(cutForGoogle('é'.repeat(5000))).length <= 12000);
});

// Whether encodeURIComponent takes the text: it throws on a lone surrogate.
const encodes = (t) => {
  try {
    encodeURIComponent(t);
    return true;
  } catch {
    return false;
  }
};

test('a cut at every position of a text with surrogate pairs keeps whole code points', () => {
  const text = 'a😀b𝄞𝄞c説明🇯🇵x';
  const points = [...text];
  for (let n = 0; n <= text.length + 1; n++) {
    const cut = cutAtCodePoint(text, n);
    assert.ok(text.startsWith(cut), `${n}: a prefix`);
    assert.ok(encodes(cut), `${n}: no half of a pair`);
    // One unit fewer only where the n-th unit would have split a pair.
    const splits = n > 0 && n < text.length && /[\ud800-\udbff]/.test(text[n - 1]);
    assert.equal(cut.length, Math.min(n, text.length) - (splits ? 1 : 0), `${n}`);
    assert.deepEqual([...cut], points.slice(0, [...cut].length), `${n}: whole code points`);
  }
});

test("Google Translate's cut of long texts with emoji at every length lands on a code point", () => {
  // 3,800 units and more, each emoji two units, the pairs at both parities.
  for (let extra = 0; extra < 40; extra++) {
    const text = 'x'.repeat(extra) + '説明😀'.repeat(1300);
    const cut = cutForGoogle(text);
    assert.ok(encodes(cut), `${extra}`);
    assert.ok(encodeURIComponent(cut).length <= 12000, `${extra}`);
    assert.ok(text.startsWith(cut), `${extra}`);
    assert.doesNotThrow(() => googleTranslateUrl(text, 'de'), `${extra}`);
  }
});

test('lone surrogates in a text become U+FFFD, so the address is always made', () => {
  const cases = [
    ['ok😀', 'ok😀'], ['\ud83d', '\ufffd'], ['a\ude00b', 'a\ufffdb'], ['\ude00\ud83d', '\ufffd\ufffd'],
    ['x\ud83d\ud83d\ude00', 'x\ufffd😀'], ['', ''],
  ];
  for (const [given, want] of cases) assert.equal(wellFormed(given), want, JSON.stringify(given));
  const u = new URL(googleTranslateUrl('Hi \ud83d there', 'en'));
  assert.equal(u.searchParams.get('text'), 'Hi \ufffd there');
});
