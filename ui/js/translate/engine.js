// The Bergamot translation engine in a web worker: the worker and its request and
// reply messages, the models loaded into it, translateHere (through English where
// needed) and Google Translate in the browser when the engine cannot do a language.
import { call, openExternal } from '../store.js';
import {
  translateTo, baseCode, stepsFor, splitTexts, rebuild, batches, donePercent, googleTranslateUrl, keepLine,
} from './text.js';

export { keepLine };

const APP = () => globalThis.APP_LANG || 'en';
export const TRANSLATE_TO = translateTo(APP());

// Per videoId the translated title, text and detected source, for the page's life.
export const translations = Object.create(null);

// The pairs (source code followed by target code) loaded into the current worker.
export const loadedModels = new Set();

export function canTranslateHere() {
  return typeof globalThis.Worker === 'function' && typeof globalThis.WebAssembly === 'object';
}

// The details' language guess; until the details give theirs, nothing can be told.
let guess = () => '';
export function setLanguageGuess(fn) {
  guess = typeof fn === 'function' ? fn : () => '';
}

const WORKER_SCRIPT = 'bergamot/translator-worker.js';
let makeWorker = (url) => new globalThis.Worker(url);
// Tests start a worker that speaks the same messages.
export function setWorkerFactory(fn) {
  makeWorker = fn || ((url) => new globalThis.Worker(url));
}

function workerUrl() {
  const base = globalThis.document && globalThis.document.baseURI;
  return base ? new URL(WORKER_SCRIPT, base).href : WORKER_SCRIPT;
}

const somethingWrong = () => globalThis.tr('Something went wrong');

// The current worker: { send, ready, fail }, or null.
let bergamot = null;
// Per pair, the load under way in the current worker (a second request waits for it).
const loading = new Map();

// The engine has no exception handling: an abort leaves it unusable.
function isAbort(err) {
  const m = err && err.message ? String(err.message) : '';
  return (err && err.name === 'RuntimeError') || m.startsWith('Aborted(') || /\$\$/.test(m);
}

export function translatorWorker() {
  if (bergamot) return bergamot;
  const worker = makeWorker(workerUrl());
  const waiting = new Map();
  let nextId = 1;
  const handle = {};
  // Ends this worker: everything waiting is rejected, the next use starts a fresh one.
  handle.fail = (message) => {
    const text = message || somethingWrong();
    for (const w of waiting.values()) w.reject(new Error(text));
    waiting.clear();
    try { worker.terminate(); } catch { /* already gone */ }
    if (bergamot === handle) {
      bergamot = null;
      loadedModels.clear();
      loading.clear();
    }
  };
  handle.send = (name, ...args) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, name });
    try {
      worker.postMessage({ id, name, args });
    } catch (err) {
      waiting.delete(id);
      reject(err);
    }
  });
  worker.onmessage = (e) => {
    const m = e && e.data;
    if (!m || !waiting.has(m.id)) return;
    const w = waiting.get(m.id);
    waiting.delete(m.id);
    if (m.error) {
      const err = new Error(typeof m.error.message === 'string' && m.error.message ? m.error.message : somethingWrong());
      if (m.error.name) err.name = String(m.error.name);
      w.reject(err);
    } else {
      w.resolve(m.result);
    }
  };
  worker.onerror = (e) => {
    if (e && typeof e.preventDefault === 'function') e.preventDefault();
    handle.fail(e && e.message ? String(e.message) : '');
  };
  bergamot = handle;
  handle.ready = handle.send('initialize', { cacheSize: 0 });
  handle.ready.catch(() => handle.fail(somethingWrong()));
  return handle;
}

// One engine call on the current worker; an abort ends the worker.
async function engine(name, ...args) {
  const handle = translatorWorker();
  await handle.ready;
  try {
    return await handle.send(name, ...args);
  } catch (err) {
    if (isAbort(err)) handle.fail(err.message);
    throw err;
  }
}

export function languageName(code) {
  try {
    const name = new Intl.DisplayNames([APP()], { type: 'language' }).of(code);
    return name || code;
  } catch {
    return code;
  }
}

function listen(name, fn) {
  const api = globalThis.__QM__;
  if (!api || typeof api.listen !== 'function') return () => {};
  try {
    const stop = api.listen(name, (ev) => fn(ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev));
    return typeof stop === 'function' ? stop : () => {};
  } catch {
    return () => {};
  }
}

// Gets a pair's files from the native side (downloading them first when needed) and
// loads them into the worker; a pair already loaded, or being loaded, is not loaded twice.
export async function loadModel(from, to, progress = () => {}) {
  const handle = translatorWorker();
  await handle.ready;
  const pair = from + to;
  if (loadedModels.has(pair) && bergamot === handle) return;
  const under = loading.get(pair);
  if (under && under.handle === handle) return under.promise;
  const promise = (async () => {
    const name = languageName(from === 'en' ? to : from);
    const stop = listen('translation-progress', (ev) => {
      if (!ev || ev.pair !== pair || !ev.total) return;
      const pct = Math.min(100, Math.floor((Number(ev.received) * 100) / Number(ev.total)));
      progress(globalThis.tr('Getting the translator for {0}… {1}%', name, pct));
    });
    let model;
    try {
      model = await call('translation_model', { from, to });
    } finally {
      stop();
    }
    const names = [model.model, model.lex, ...(model.vocabs || [])];
    const [modelBytes, shortlist, ...vocabs] = await Promise.all(
      names.map((n) => call('translation_model_file', { pair, name: n })));
    const config = String(model.model).includes('intgemm8') ? { 'gemm-precision': 'int8shiftAll' } : {};
    if (bergamot !== handle) throw new Error(somethingWrong());
    try {
      await handle.send('loadTranslationModel', { from, to }, { model: modelBytes, shortlist, vocabs, config });
    } catch (err) {
      // A failed load leaves the engine aborted: start afresh next time.
      handle.fail(err.message);
      throw err;
    }
    if (bergamot === handle) loadedModels.add(pair);
  })();
  loading.set(pair, { handle, promise });
  try {
    await promise;
  } finally {
    if (loading.get(pair) && loading.get(pair).promise === promise) loading.delete(pair);
  }
}

// The title and description translated on this computer, or null when the engine
// cannot do the language here (the caller then opens Google Translate).
export async function translateHere(title, description, progress = () => {}) {
  if (!canTranslateHere()) return null;
  const source = guess(`${title}\n${description}`);
  const target = baseCode(TRANSLATE_TO);
  if (!source || source === 'other') return null;
  if (source === target) return { title, text: description, source };
  const steps = stepsFor(source, target);
  const loadAll = async () => {
    for (const step of steps) {
      try {
        await loadModel(step.from, step.to, progress);
      } catch (err) {
        if (err && err.message === 'NO_MODEL') return false;
        throw err;
      }
    }
    return true;
  };
  if (!(await loadAll())) return null;
  const { texts, lines } = splitTexts(title, description);
  progress(globalThis.tr('Translating… {0}%', 0));
  const done = [];
  for (const batch of batches(texts)) {
    // A worker that broke since is replaced, and the models loaded into it again.
    if (!steps.every((s) => loadedModels.has(s.from + s.to)) && !(await loadAll())) return null;
    const answer = await engine('translate', {
      models: steps,
      texts: batch.map((text) => ({ text, html: false, qualityScores: false })),
    });
    for (const r of answer) done.push(r && r.target ? String(r.target.text) : '');
    progress(globalThis.tr('Translating… {0}%', donePercent(done.length, texts.length)));
  }
  const rebuilt = rebuild(lines, done);
  return { title: rebuilt.title, text: rebuilt.description, source };
}

export function openInGoogleTranslate(text) {
  openExternal(googleTranslateUrl(text, APP()));
}

// A fresh page's state (tests).
export function forgetEngine() {
  if (bergamot) bergamot.fail(somethingWrong());
  bergamot = null;
  loadedModels.clear();
  loading.clear();
  for (const k of Object.keys(translations)) delete translations[k];
}
