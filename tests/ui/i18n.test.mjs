import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow } from './foundation_env.mjs';

test('the page language: stored choice, preferred languages, fallback', async (t) => {
  const cases = [
    { name: 'stored choice wins', settings: { language: 'de' }, languages: ['ja-JP'], want: 'de' },
    { name: 'empty choice follows the system', settings: { language: '' }, languages: ['fr-FR'], want: 'fr' },
    { name: 'a code not offered follows the system', settings: { language: 'xx' }, languages: ['es'], want: 'es' },
    { name: 'stored code compared exactly', settings: { language: 'PT-br' }, languages: ['it'], want: 'it' },
    { name: 'unreadable settings count as no choice', settings: '{not json', languages: ['nl-NL'], want: 'nl' },
    { name: 'exact code, any case', languages: ['EN-us'], want: 'en' },
    { name: 'exact regional code', languages: ['pt-br'], want: 'pt-BR' },
    { name: 'traditional Chinese skipped', languages: ['zh-TW', 'ja'], want: 'ja' },
    { name: 'traditional Chinese alone gives English', languages: ['zh-TW'], want: 'en' },
    { name: 'zh-Hant skipped too', languages: ['zh-Hant-HK'], want: 'en' },
    { name: 'base code zh', languages: ['zh'], want: 'zh-CN' },
    { name: 'base code pt-PT', languages: ['pt-PT'], want: 'pt-BR' },
    { name: 'zh-Hans-CN by base', languages: ['zh-Hans-CN'], want: 'zh-CN' },
    { name: 'unknown then German', languages: ['nb-NO', 'de-DE'], want: 'de' },
    { name: 'en-GB gives English', languages: ['en-GB', 'de'], want: 'en' },
    { name: 'nothing offered gives English', languages: ['sv-SE', 'fi'], want: 'en' },
    { name: 'empty list uses the one preferred language', languages: [], language: 'ko-KR', want: 'ko' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { window, written } = makeWindow({ settings: c.settings, languages: c.languages, language: c.language, loadTable: false });
      assert.equal(window.APP_LANG, c.want);
      assert.equal(window.document.documentElement.lang, c.want);
      if (c.want === 'en') assert.deepEqual(written, []);
      else assert.deepEqual(written, [`<script src="lang/${c.want}.js"></script>`]);
    });
  }
});

test('tr: lookup and placeholders', async (t) => {
  const { window } = makeWindow({ languages: ['en'] });
  Object.assign(window.STRINGS, { 'Hello {0}': 'Hallo {0}', 'Swap {0} {1}': '{1} dann {0}', 'Blank': '' });
  const cases = [
    ['no table entry, no args', ['Plain {0}'], 'Plain {0}'],
    ['no table entry, filled', ['Plain {0} and {1}', 'a', 'b'], 'Plain a and b'],
    ['translated and filled', ['Hello {0}', 'Ann'], 'Hallo Ann'],
    ['order changed in translation', ['Swap {0} {1}', 'x', 'y'], 'y dann x'],
    ['missing argument gives nothing', ['{0} and {1}', 'one'], 'one and '],
    ['null and undefined give nothing', ['[{0}][{1}]', null, undefined], '[][]'],
    ['same placeholder twice', ['{0}-{0}', 7], '7-7'],
    ['numbers become text', ['{0} videos', 12], '12 videos'],
    ['without args placeholders stay', ['Hello {0}'], 'Hallo {0}'],
    ['an empty entry counts as none', ['Blank'], 'Blank'],
    ['no inherited entries', ['constructor'], 'constructor'],
    ['multi-digit placeholder', ['{10}', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 'ten'], 'ten'],
  ];
  for (const [name, args, want] of cases) {
    await t.test(name, () => assert.equal(window.tr(...args), want));
  }
});

test('translatePage keeps white space, skips svg, translates the five attributes only', () => {
  const html = `<!DOCTYPE html><html><head><title>Quillmoor</title></head><body>
    <button id="c">
      Cancel
    </button>
    <p id="multi">Add
      channel</p>
    <svg><text id="s">Cancel</text></svg>
    <input id="i" title="Cancel" placeholder="Cancel" aria-label="Close" data-tip="Minimize" alt="Refresh" value="Cancel">
    <span id="part" title=" Cancel">Nope</span>
  </body></html>`;
  const { window } = makeWindow({ html, settings: { language: 'de' } });
  const d = window.document;
  assert.equal(window.APP_LANG, 'de');
  window.translatePage();
  assert.equal(d.getElementById('c').textContent, '\n      Abbrechen\n    ');
  assert.equal(d.getElementById('multi').textContent, 'Kanal hinzufügen');
  assert.equal(d.getElementById('s').textContent, 'Cancel');
  const i = d.getElementById('i');
  assert.deepEqual(['title', 'placeholder', 'aria-label', 'data-tip', 'alt', 'value'].map((a) => i.getAttribute(a)),
    ['Abbrechen', 'Abbrechen', 'Schließen', 'Minimieren', 'Aktualisieren', 'Cancel']);
  assert.equal(d.getElementById('part').getAttribute('title'), ' Cancel');
  assert.equal(d.title, 'Quillmoor');
});

test('translatePage does nothing in English', () => {
  const { window, written } = makeWindow({ languages: ['en-US'] });
  const before = window.document.body.innerHTML;
  window.STRINGS.Cancel = 'should not be used';
  window.translatePage();
  assert.equal(window.document.body.innerHTML, before);
  assert.deepEqual(written, []);
  assert.equal(window.document.documentElement.lang, 'en');
});

test("the real page's fixed words and attributes come out in German", () => {
  const { window } = makeWindow({ settings: { language: 'de' } });
  window.translatePage();
  const d = window.document;
  assert.equal(d.getElementById('add-btn').textContent, 'Kanal hinzufügen');
  assert.equal(d.getElementById('add-input').getAttribute('placeholder'), 'Kanal-Link einfügen');
  assert.equal(d.getElementById('tb-close').getAttribute('title'), 'Schließen');
  assert.equal(d.querySelector('.brand').textContent, 'Quillmoor');
});
