import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textsFromScript, textsFromHtml, checkTable, unreadable } from './check_translations.mjs';

test('texts are found where the pages translate them', () => {
  const src = [
    "el('p', {}, tr('Plain'));",
    'tr("Double {0}", n);',
    'tr(`Back ticks`)',
    "const LABELS = [['a', /* i18n */ 'Marked label'], ['b', /*i18n*/\"Also marked\"]];",
    "tr(label); x.tr('not ours'); str('nor this');",
    "tr('It\\'s escaped')",
    "tr('joined ' + name)",
  ].join('\n');
  const before = unreadable.length;
  const got = [...textsFromScript(src, 'x.js').keys()];
  assert.deepEqual(got, ['Plain', 'Double {0}', 'Back ticks', "It's escaped", 'Marked label', 'Also marked']);
  assert.deepEqual(unreadable.slice(before), ['x.js:7']);
  unreadable.length = before;
});

test('the fixed words and the five attributes of a page, white space collapsed', () => {
  const html = `<!DOCTYPE html><html><head><title>Head only</title></head><body>
    <button title="Tip" aria-label="Name" value="Not this">
      Two
      words
    </button><svg><text>Drawing</text></svg><script>tr('in a script')</script>
    <img alt="Picture" data-tip="Data tip"><input placeholder="Type here"></body></html>`;
  assert.deepEqual([...textsFromHtml(html, 'p.html').keys()].sort(),
    ['Data tip', 'Name', 'Picture', 'Tip', 'Two words', 'Type here']);
});

test('a table is checked for missing texts and placeholders', () => {
  const texts = new Map([['One {0}', 'a'], ['Two', 'b'], ['Three {0} {1}', 'c'], ['Four', 'd']]);
  const table = Object.assign(Object.create(null), { 'One {0}': 'Eins {0}', Two: '', 'Three {0} {1}': '{1} drei {0}', Four: 'Vier {0}' });
  assert.deepEqual(checkTable(texts, table), [
    'missing: "Two" (b)',
    'placeholders differ: "Four" -> "Vier {0}"',
  ]);
});
