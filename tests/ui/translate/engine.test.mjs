// The engine in its worker, driven through loadModel and translateHere with a fake worker
// that speaks the same messages: the steps through English, the batches and progress,
// the models loaded once per worker, and a broken worker replaced.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  makePage, resetNative, answer, answerModels, calls, engine, emit, listening, opened, FakeWorker, deferred, until,
} from './engine_env.mjs';

makePage('en');
const en = await import('../../../ui/js/translate/engine.js');

// An engine module as a page in another interface language has it.
async function engineFor(lang) {
  const before = globalThis.APP_LANG;
  globalThis.APP_LANG = lang;
  try {
    return await import(`../../../ui/js/translate/engine.js?lang=${lang}`);
  } finally {
    globalThis.APP_LANG = before;
  }
}

const requests = (name) => engine.requests.filter((r) => r.name === name);

beforeEach(() => {
  resetNative();
  engine.reset();
  en.forgetEngine();
  en.setLanguageGuess(() => 'de');
});

test('one step, German to English: the model fetched, its files asked for at once, loaded with its settings', async () => {
  answerModels();
  const r = await en.translateHere('Titel', 'Hallo Welt', () => {});
  assert.deepEqual(r, { title: '[de>en]Titel', text: '[de>en]Hallo Welt', source: 'de' });
  assert.deepEqual(calls.map((c) => c.cmd), ['translation_model', 'translation_model_file', 'translation_model_file', 'translation_model_file']);
  assert.deepEqual(calls[0].args, { from: 'de', to: 'en' });
  assert.deepEqual(calls.slice(1).map((c) => c.args), [
    { pair: 'deen', name: 'model.deen.intgemm8.bin' }, { pair: 'deen', name: 'lex.deen.s2t.bin' }, { pair: 'deen', name: 'vocab.deen.spm' }]);
  const [worker] = FakeWorker.made;
  assert.equal(worker.url, 'https://app.local/bergamot/translator-worker.js');
  assert.deepEqual(engine.requests.map((q) => q.name), ['initialize', 'loadTranslationModel', 'translate']);
  assert.deepEqual(engine.requests[0].args, [{ cacheSize: 0 }]);
  const [pair, buffers] = requests('loadTranslationModel')[0].args;
  assert.deepEqual(pair, { from: 'de', to: 'en' });
  assert.ok(buffers.model instanceof ArrayBuffer && buffers.shortlist instanceof ArrayBuffer);
  assert.deepEqual(new TextDecoder().decode(buffers.model), 'deen/model.deen.intgemm8.bin');
  assert.deepEqual(buffers.vocabs.map((v) => new TextDecoder().decode(v)), ['deen/vocab.deen.spm']);
  assert.deepEqual(buffers.config, { 'gemm-precision': 'int8shiftAll' });
  assert.deepEqual(requests('translate')[0].args[0].texts[0], { text: 'Titel', html: false, qualityScores: false });

  // The pair stays loaded in this worker: a second translation fetches nothing.
  calls.length = 0;
  await en.translateHere('Noch ein Titel', 'Text');
  assert.deepEqual(calls, []);
  assert.equal(FakeWorker.made.length, 1);
  assert.equal(requests('loadTranslationModel').length, 1);
});

test('a model file without intgemm8 in its name is loaded without settings', async () => {
  answer('translation_model', () => ({ pair: 'deen', kind: 'tiny', model: 'model.deen.bin', lex: 'lex.bin', vocabs: ['src.spm', 'trg.spm'] }));
  answer('translation_model_file', ({ name }) => new TextEncoder().encode(name).buffer);
  await en.loadModel('de', 'en');
  const [, buffers] = requests('loadTranslationModel')[0].args;
  assert.deepEqual(buffers.config, {});
  assert.deepEqual(buffers.vocabs.map((v) => new TextDecoder().decode(v)), ['src.spm', 'trg.spm']);
});

test('two steps, Japanese to German through English: both pairs loaded, both steps in every call', async () => {
  const de = await engineFor('de');
  de.forgetEngine();
  de.setLanguageGuess(() => 'ja');
  answerModels();
  const lines = Array.from({ length: 8 }, (_, i) => `行${i}`);
  const r = await de.translateHere('題名', lines.join('\n'));
  assert.deepEqual(calls.filter((c) => c.cmd === 'translation_model').map((c) => c.args), [{ from: 'ja', to: 'en' }, { from: 'en', to: 'de' }]);
  assert.deepEqual(requests('loadTranslationModel').map((q) => q.args[0]), [{ from: 'ja', to: 'en' }, { from: 'en', to: 'de' }]);
  const translates = requests('translate');
  assert.equal(translates.length, 2);
  for (const q of translates) assert.deepEqual(q.args[0].models, [{ from: 'ja', to: 'en' }, { from: 'en', to: 'de' }]);
  assert.equal(r.title, '[ja>en,en>de]題名');
  assert.equal(r.source, 'ja');
  de.forgetEngine();
});

test('13 lines, 2 blank and 1 link: 11 texts in batches of 6 and 5, progress 0, 55, 100 %, lines back in place', async () => {
  answerModels();
  const lines = ['a1', 'a2', '', 'a3', 'https://x.example/v', 'a4', 'a5', '  ', 'a6', 'a7', 'a8', 'a9', 'a10'];
  const shown = [];
  const r = await en.translateHere('T', lines.join('\n'), (text) => shown.push(text));
  assert.deepEqual(requests('translate').map((q) => q.args[0].texts.length), [6, 5]);
  assert.deepEqual(shown, ['Translating… 0%', 'Translating… 55%', 'Translating… 100%']);
  const want = lines.map((l) => (l.trim() === '' || l.startsWith('https://') ? l : `[de>en]${l}`));
  assert.equal(r.text, want.join('\n'));
  assert.equal(r.title, '[de>en]T');
});

test('the guess decides: none or "other" gives no result, the app language comes back unchanged', async () => {
  answerModels();
  for (const guess of ['', 'other']) {
    en.setLanguageGuess(() => guess);
    assert.equal(await en.translateHere('t', 'd'), null, guess);
  }
  en.setLanguageGuess(() => 'en');
  assert.deepEqual(await en.translateHere('t', 'd'), { title: 't', text: 'd', source: 'en' });
  assert.deepEqual(calls, []);
  const saved = globalThis.Worker;
  globalThis.Worker = undefined;
  try {
    en.setLanguageGuess(() => 'de');
    assert.equal(await en.translateHere('t', 'd'), null, 'no workers: nothing here');
  } finally {
    globalThis.Worker = saved;
  }
});

test('"NO_MODEL" for a step gives none; any other failure is passed on', async () => {
  answerModels({ deen: 'NO_MODEL' });
  assert.equal(await en.translateHere('t', 'd'), null);
  answerModels({ deen: "Couldn't reach Mozilla's translators." });
  await assert.rejects(en.translateHere('t', 'd'), { message: "Couldn't reach Mozilla's translators." });
  answerModels();
  answer('translation_model_file', () => { throw { message: "Couldn't read the translator: No such file or directory", existing: null }; });
  await assert.rejects(en.loadModel('de', 'en'), { message: "Couldn't read the translator: No such file or directory" });
});

test('zh-CN: the models are asked for "zh", Google Translate gets zh-CN', async () => {
  const zh = await engineFor('zh-CN');
  zh.forgetEngine();
  zh.setLanguageGuess(() => 'de');
  answerModels({ enzh: 'NO_MODEL' });
  assert.equal(zh.TRANSLATE_TO, 'zh-CN');
  assert.equal(await zh.translateHere('Titel', 'Text'), null);
  assert.deepEqual(calls.filter((c) => c.cmd === 'translation_model').map((c) => c.args), [{ from: 'de', to: 'en' }, { from: 'en', to: 'zh' }]);
  globalThis.APP_LANG = 'zh-CN';
  try {
    zh.openInGoogleTranslate('Hallo & Tschüss');
  } finally {
    globalThis.APP_LANG = 'en';
  }
  await until(() => opened.length === 1, 'the opener');
  const url = new URL(opened[0]);
  assert.deepEqual(Object.fromEntries(url.searchParams), { sl: 'auto', tl: 'zh-CN', op: 'translate', text: 'Hallo & Tschüss' });
  zh.forgetEngine();
});

test('a description whose encoding is 30,000 characters reaches Google cut to fit', async () => {
  en.openInGoogleTranslate('ä'.repeat(5000));
  await until(() => opened.length === 1, 'the opener');
  const text = new URL(opened[0]).searchParams.get('text');
  assert.ok(encodeURIComponent(text).length <= 12000);
  // 5000 letters of six encoded characters: 4000, 3200, 2560, 2048, then 1638 fit.
  assert.equal(text.length, 1638);
});

test('download progress shows for the pair with a total; other pairs and unknown totals do not', async () => {
  const gate = deferred();
  answerModels();
  answer('translation_model', async () => { await gate.promise; return { ...MODEL_DE }; });
  const shown = [];
  const loading = en.loadModel('de', 'en', (t) => shown.push(t));
  await until(() => listening('translation-progress') === 1, 'the progress listener');
  emit('translation-progress', { pair: 'deen', received: 0, total: 0 });
  emit('translation-progress', { pair: 'jaen', received: 5, total: 10 });
  emit('translation-progress', { pair: 'deen', received: 419, total: 1000 });
  emit('translation-progress', { pair: 'deen', received: 1000, total: 1000 });
  gate.resolve();
  await loading;
  assert.deepEqual(shown, ['Getting the translator for German… 41%', 'Getting the translator for German… 100%']);
  assert.equal(listening('translation-progress'), 0, 'stops listening once answered');
});
const MODEL_DE = { pair: 'deen', kind: 'tiny', model: 'm.bin', lex: 'l.bin', vocabs: ['v.spm'] };

test('two requests for one pair load it once', async () => {
  answerModels();
  await Promise.all([en.loadModel('de', 'en'), en.loadModel('de', 'en'), en.translateHere('t', 'd')]);
  assert.equal(calls.filter((c) => c.cmd === 'translation_model').length, 1);
  assert.equal(requests('loadTranslationModel').length, 1);
  assert.ok(en.loadedModels.has('deen'));
});

test('a failed load ends the worker: everything waiting is rejected, the next use starts afresh', async () => {
  answerModels();
  engine.behaviour.loadTranslationModel = () => { throw new Error('Aborted(). Build with -s ASSERTIONS=1 for more info.'); };
  await assert.rejects(en.translateHere('t', 'd'), { message: 'Aborted(). Build with -s ASSERTIONS=1 for more info.' });
  assert.equal(FakeWorker.made[0].terminated, true);
  assert.equal(en.loadedModels.size, 0);
  engine.behaviour.loadTranslationModel = () => undefined;
  const r = await en.translateHere('t', 'd');
  assert.equal(r.text, '[de>en]d');
  assert.equal(FakeWorker.made.length, 2);
  assert.deepEqual(requests('initialize').map((q) => q.worker), FakeWorker.made);
});

test('a worker error rejects everything waiting with its message; a failed initialize gives its own', async () => {
  answerModels();
  const hold = deferred();
  engine.behaviour.translate = () => hold.promise;
  const running = en.translateHere('t', 'd');
  await until(() => requests('translate').length === 1, 'the translate request');
  FakeWorker.made[0].fail('Uncaught RuntimeError: memory access out of bounds');
  await assert.rejects(running, { message: 'Uncaught RuntimeError: memory access out of bounds' });
  assert.equal(FakeWorker.made[0].terminated, true);
  assert.equal(en.loadedModels.size, 0);

  engine.behaviour.initialize = () => { throw new Error('WebAssembly.instantiateStreaming(): Incorrect response MIME type'); };
  await assert.rejects(en.loadModel('de', 'en'), { message: 'WebAssembly.instantiateStreaming(): Incorrect response MIME type' });
  assert.equal(FakeWorker.made[1].terminated, true);
  // An error event without a message.
  engine.behaviour.initialize = () => new Promise(() => {});
  const waiting = en.loadModel('de', 'en');
  await until(() => FakeWorker.made.length === 3, 'a third worker');
  FakeWorker.made[2].fail('');
  await assert.rejects(waiting, { message: 'Something went wrong' });
});

test('replies in any order reach their own requests; a reply for nothing is ignored', async () => {
  answerModels();
  await en.loadModel('de', 'en');
  const order = [];
  engine.behaviour.translate = ({ texts }) => new Promise((r) => setTimeout(() => { order.push(texts[0].text); r(texts.map(({ text }) => ({ target: { text: text + '!' } }))); }, texts[0].text === 'slow' ? 30 : 0));
  const w = FakeWorker.made[0];
  w.onmessage({ data: { id: 9999, result: 'stray' } });
  const h = en.translatorWorker();
  const [a, b] = await Promise.all([
    h.send('translate', { models: [], texts: [{ text: 'slow' }] }),
    h.send('translate', { models: [], texts: [{ text: 'fast' }] }),
  ]);
  assert.deepEqual(order, ['fast', 'slow']);
  assert.equal(a[0].target.text, 'slow!');
  assert.equal(b[0].target.text, 'fast!');
});
