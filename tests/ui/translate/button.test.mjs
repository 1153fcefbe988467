// The Translate button's click flow in the real page markup, with a fake worker: the
// translation shown and taken back, the cached second click, Google Translate for
// "NO_MODEL", a video switched mid-way, and failures with a fresh worker next time.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  makePage, resetNative, answer, answerModels, calls, engine, opened, FakeWorker, deferred, until,
} from './engine_env.mjs';

makePage('en');
const { state } = await import('../../../ui/js/store.js');
const engineMod = await import('../../../ui/js/translate/engine.js');
const ui = await import('../../../ui/js/translate/button.js');
const port = await import('../../../ui/js/ports/translation.js');
const { initTranslation } = await import('../../../ui/js/translate/main.js');

const VIDEO_A = { videoId: 'aaaaaaaaaaa', title: 'Ein Titel' };
const VIDEO_B = { videoId: 'bbbbbbbbbbb', title: 'Another title' };
let playing = VIDEO_A;
const shown = { description: null, title: null };

initTranslation();
const [button, note] = port.translation.translateControls({
  playing: () => playing,
  showDescription: (t) => { shown.description = t; },
  showTitle: (t) => { shown.title = t; },
  textLanguage: (text) => (/[äöüß]|Ein|Hallo/.test(text) ? 'de' : 'en'),
});
document.body.append(button, note);
const toastText = () => document.getElementById('toast').textContent;

async function click() {
  await ui.onTranslateClick();
}

beforeEach(() => {
  resetNative();
  engine.reset();
  engineMod.forgetEngine();
  playing = VIDEO_A;
  shown.description = shown.title = null;
  state.descriptions = { [VIDEO_A.videoId]: 'Hallo Welt\nhttps://a.example', [VIDEO_B.videoId]: 'Plain English here' };
  document.getElementById('toast').textContent = '';
  port.translation.resetTranslation();
  port.translation.showTranslate();
});

test('reset: hidden, enabled, "Translate", no tooltip, no note; the port shows it', () => {
  button.disabled = true;
  button.textContent = 'x';
  button.title = 'tip';
  note.hidden = false;
  port.translation.resetTranslation();
  assert.deepEqual([button.hidden, button.disabled, button.textContent, button.hasAttribute('title'), note.hidden],
    [true, false, 'Translate', false, true]);
  assert.equal(button.id, 'info-translate');
  assert.equal(note.id, 'info-translated');
  port.translation.showTranslate();
  assert.equal(button.hidden, false);
});

test('a click translates title and description, a second puts the original back, a third uses the cache', async () => {
  answerModels();
  const gate = deferred();
  engine.behaviour.translate = async (args) => { await gate.promise; return args.texts.map(({ text }) => ({ target: { text: 'EN:' + text } })); };
  const clicking = click();
  await until(() => button.textContent.startsWith('Translating…'), 'the busy label');
  assert.equal(button.disabled, true);
  gate.resolve();
  await clicking;
  assert.equal(shown.description, 'EN:Hallo Welt\nhttps://a.example');
  assert.equal(shown.title, 'EN:Ein Titel');
  assert.deepEqual([note.hidden, note.textContent, button.textContent, button.disabled], [false, 'Translated from German', 'Show original', false]);
  assert.deepEqual(engineMod.translations[VIDEO_A.videoId], { title: 'EN:Ein Titel', text: 'EN:Hallo Welt\nhttps://a.example', source: 'de' });

  await click();
  assert.equal(shown.description, 'Hallo Welt\nhttps://a.example');
  assert.equal(shown.title, 'Ein Titel');
  assert.deepEqual([note.hidden, button.textContent], [true, 'Translate']);

  const before = engine.requests.length;
  calls.length = 0;
  await click();
  assert.equal(engine.requests.length, before, 'the cached result needs no engine');
  assert.deepEqual(calls, []);
  assert.equal(button.textContent, 'Show original');
});

test('a text already in the app language: "Already in English", left disabled', async () => {
  playing = VIDEO_B;
  await click();
  assert.deepEqual([button.textContent, button.disabled], ['Already in English', true]);
  assert.equal(shown.description, null);
});

test('"NO_MODEL": Google Translate opens with the description, the toast says so, the button is back', async () => {
  answerModels({ deen: 'NO_MODEL' });
  await click();
  await until(() => opened.length === 1, 'the opener');
  const url = new URL(opened[0]);
  assert.equal(url.searchParams.get('text'), 'Hallo Welt\nhttps://a.example');
  assert.equal(url.searchParams.get('tl'), 'en');
  assert.equal(toastText(), "Couldn't translate it here, so it's open in Google Translate in your browser.");
  assert.deepEqual([button.textContent, button.disabled], ['Translate', false]);
});

test('a switch of video during the download: the result is cached, no label or toast reaches the new video', async () => {
  answerModels();
  const gate = deferred();
  answer('translation_model', async ({ from, to }) => {
    await gate.promise;
    return { pair: from + to, kind: 'tiny', model: 'm.bin', lex: 'l.bin', vocabs: ['v.spm'] };
  });
  const clicking = click();
  await until(() => calls.some((c) => c.cmd === 'translation_model'), 'the model request');
  playing = VIDEO_B;
  port.translation.resetTranslation();
  gate.resolve();
  await clicking;
  assert.ok(engineMod.translations[VIDEO_A.videoId], 'cached under the old video');
  assert.deepEqual([button.hidden, button.textContent, button.disabled, note.hidden], [true, 'Translate', false, true]);
  assert.equal(toastText(), '');
  assert.equal(shown.description, null);
  assert.equal(opened.length, 0);
  // Back on the old video, the click shows the cached result at once.
  playing = VIDEO_A;
  await click();
  assert.equal(shown.title, '[de>en]Ein Titel');
});

test('a worker error and a failed load: the message as a toast, the button back, a fresh worker next click', async () => {
  answerModels();
  engine.behaviour.initialize = (opts, worker) => new Promise((_, reject) => {
    setImmediate(() => { worker.fail("Couldn't load the worker script"); reject(new Error('never seen')); });
  });
  await click();
  assert.equal(toastText(), "Couldn't load the worker script");
  assert.deepEqual([button.textContent, button.disabled], ['Translate', false]);

  engine.behaviour.initialize = () => undefined;
  engine.behaviour.loadTranslationModel = () => { throw new Error('Aborted(). Build with -s ASSERTIONS=1 for more info.'); };
  await click();
  assert.equal(FakeWorker.made.length, 2);
  assert.equal(toastText(), 'Aborted(). Build with -s ASSERTIONS=1 for more info.');
  assert.deepEqual([button.textContent, button.disabled], ['Translate', false]);

  engine.behaviour.loadTranslationModel = () => undefined;
  await click();
  assert.equal(FakeWorker.made.length, 3);
  assert.equal(button.textContent, 'Show original');
});

test('no description in the cache, or none playing: the click does nothing', async () => {
  state.descriptions = {};
  await click();
  playing = null;
  await click();
  assert.deepEqual(calls, []);
  assert.equal(FakeWorker.made.length, 0);
  assert.equal(button.textContent, 'Translate');
});
