// The real Bergamot engine (the pinned npm package's worker, run by node's worker
// threads as its own node mode allows) behind loadModel and translateHere: initialize
// resolves, made-up model bytes are refused with the engine's own message and the
// aborted engine is replaced by a fresh worker, and the tiny model of the fixtures
// (tests/fixtures/translate, a real Marian model that answers "hello") translates a
// description, its link line kept, in batches, and through English in two steps.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker as ThreadWorker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import { makePage, answer, engine } from './engine_env.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const PACKAGE = path.join(ROOT, 'node_modules', '@browsermt', 'bergamot-translator', 'worker');
const FIXTURES = path.join(ROOT, 'tests', 'fixtures', 'translate');
const bytesOf = (file) => {
  const b = fs.readFileSync(file);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
};

// The package is marked as ES modules, its worker is a classic script: run a copy
// from a folder of its own.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-bergamot-'));
for (const f of ['translator-worker.js', 'bergamot-translator-worker.js', 'bergamot-translator-worker.wasm']) {
  fs.copyFileSync(path.join(PACKAGE, f), path.join(dir, f));
}
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A browser-shaped handle on a worker thread.
class RealWorker {
  static started = [];

  constructor(url) {
    RealWorker.started.push(String(url));
    this.thread = new ThreadWorker(path.join(dir, 'translator-worker.js'), { stdout: true, stderr: true });
    this.thread.on('message', (data) => this.onmessage && this.onmessage({ data }));
    this.thread.on('error', (err) => this.onerror && this.onerror({ message: err.message, preventDefault() {} }));
  }

  postMessage(m) {
    this.thread.postMessage(m);
  }

  terminate() {
    this.thread.terminate();
  }
}

makePage('en');
engine.reset();
const en = await import('../../../ui/js/translate/engine.js');
en.setWorkerFactory((url) => new RealWorker(url));
after(() => en.forgetEngine());

test('the real engine: initialize resolves, made-up model bytes are refused, the next load starts a fresh worker', async () => {
  const first = en.translatorWorker();
  assert.equal(await first.ready, undefined);

  answer('translation_model', () => ({ pair: 'deen', kind: 'tiny', model: 'model.deen.intgemm8.bin', lex: 'lex.deen.s2t.bin', vocabs: ['vocab.deen.spm'] }));
  answer('translation_model_file', ({ name }) => {
    const bytes = new Uint8Array(4096);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + name.length) & 0xff;
    return bytes.buffer;
  });
  await assert.rejects(en.loadModel('de', 'en'), (err) => {
    assert.match(err.message, /^Aborted\(\)/);
    return true;
  });
  assert.equal(en.loadedModels.size, 0);
  const second = en.translatorWorker();
  assert.notEqual(second, first, 'the aborted worker is gone');
  assert.equal(await second.ready, undefined, 'a fresh engine initializes');
  assert.deepEqual(RealWorker.started, ['https://app.local/bergamot/translator-worker.js', 'https://app.local/bergamot/translator-worker.js']);
});

test('the real engine with the tiny model: loaded once, every line translated, links and blanks kept', async () => {
  en.forgetEngine();
  en.setLanguageGuess(() => 'de');
  const served = [];
  answer('translation_model', () => ({ pair: 'deen', kind: 'tiny', model: 'model.deen.intgemm8.bin', lex: 'lex.deen.s2t.bin', vocabs: ['vocab.deen.spm'] }));
  answer('translation_model_file', ({ name }) => {
    served.push(name);
    // The model has no shortlist: an empty file.
    return name.startsWith('lex.') ? new ArrayBuffer(0) : bytesOf(path.join(FIXTURES, name));
  });
  const lines = ['Hallo Welt, das ist ein Test.', '', 'https://example.com/x', 'Guten Morgen', 'Guten Abend', 'wie geht es dir',
    'heute', 'das ist ein Test.', 'Hallo'];
  const progress = [];
  const r = await en.translateHere('Ein Titel', lines.join('\n'), (t) => progress.push(t));
  assert.deepEqual(r, {
    title: 'hello',
    text: ['hello', '', 'https://example.com/x', 'hello', 'hello', 'hello', 'hello', 'hello', 'hello'].join('\n'),
    source: 'de',
  });
  assert.deepEqual(progress, ['Translating… 0%', 'Translating… 75%', 'Translating… 100%']);
  assert.deepEqual(served.sort(), ['lex.deen.s2t.bin', 'model.deen.intgemm8.bin', 'vocab.deen.spm']);
  assert.ok(en.loadedModels.has('deen'));
  served.length = 0;
  assert.equal((await en.translateHere('Noch ein Titel', 'Hallo')).text, 'hello');
  assert.deepEqual(served, [], 'loaded once per worker');
});

test('the real engine through English: two pairs loaded, both steps in one call', async () => {
  const before = globalThis.APP_LANG;
  globalThis.APP_LANG = 'de';
  const de = await import('../../../ui/js/translate/engine.js?lang=de');
  globalThis.APP_LANG = before;
  de.setWorkerFactory((url) => new RealWorker(url));
  de.setLanguageGuess(() => 'ja');
  const asked = [];
  // The tiny model stands in for both steps.
  answer('translation_model', ({ from, to }) => {
    asked.push(from + to);
    return { pair: from + to, kind: 'tiny', model: 'model.deen.intgemm8.bin', lex: 'lex.s2t.bin', vocabs: ['vocab.deen.spm'] };
  });
  answer('translation_model_file', ({ name }) => (name.startsWith('lex.') ? new ArrayBuffer(0) : bytesOf(path.join(FIXTURES, name))));
  try {
    const r = await de.translateHere('題名', 'こんにちは\n\nhttps://example.com/y');
    assert.deepEqual(asked, ['jaen', 'ende']);
    assert.deepEqual([...de.loadedModels].sort(), ['ende', 'jaen']);
    assert.deepEqual(r, { title: 'hello', text: 'hello\n\nhttps://example.com/y', source: 'ja' });
  } finally {
    de.forgetEngine();
  }
});
