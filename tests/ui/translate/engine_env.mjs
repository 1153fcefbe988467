// A page for the translation modules: the real index.html in jsdom, a fake native side
// (commands answered by the test, events it emits, the opener recorded) and a fake
// worker that speaks the engine's request and reply messages.
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../../', import.meta.url));

export const calls = [];
export const answers = new Map();
export const opened = [];
const listeners = new Map();

export function answer(name, value) {
  answers.set(name, value);
}

export function emit(name, payload) {
  for (const cb of listeners.get(name) || []) cb({ event: name, payload });
}

export const listening = (name) => (listeners.get(name) || new Set()).size;

export function makePage(lang = 'en') {
  const html = readFileSync(root + 'ui/index.html', 'utf8').replace(/<script[^>]*>[\s\S]*?<\/script>/g, '');
  const dom = new JSDOM(html, { url: 'https://app.local/index.html', pretendToBeVisual: true });
  const w = dom.window;
  for (const name of ['window', 'document', 'localStorage', 'sessionStorage', 'HTMLElement', 'Node']) {
    Object.defineProperty(globalThis, name, { value: w[name], configurable: true, writable: true });
  }
  globalThis.tr = (text, ...args) => String(text).replace(/\{(\d+)\}/g, (_, n) => (args[Number(n)] ?? ''));
  globalThis.APP_LANG = lang;
  globalThis.Worker = FakeWorker;
  globalThis.__QM__ = {
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!answers.has(cmd)) throw `Command ${cmd} not found`;
      const a = answers.get(cmd);
      return typeof a === 'function' ? a(args) : structuredClone(a);
    },
    listen(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (ev) => cb(ev);
      listeners.get(name).add(entry);
      return () => listeners.get(name).delete(entry);
    },
    opener: { openUrl: async (url) => { opened.push(url); } },
  };
  return dom;
}

export function resetNative() {
  calls.length = 0;
  answers.clear();
  opened.length = 0;
}

// The fake engine: every worker's requests in order, and what each call does.
export const engine = {
  requests: [],   // { worker, name, args }
  // name -> (args, worker) => result | Promise; a thrown Error is the reply's error.
  behaviour: {},
  reset() {
    this.requests.length = 0;
    this.behaviour = {
      initialize: () => undefined,
      loadTranslationModel: () => undefined,
      // Each text comes back marked with the steps it went through.
      translate: ({ models, texts }) => texts.map(({ text }) => ({
        target: { text: `[${models.map((m) => m.from + '>' + m.to).join(',')}]${text}` },
      })),
    };
    FakeWorker.made.length = 0;
  },
};

export class FakeWorker {
  static made = [];

  constructor(url) {
    this.url = String(url);
    this.terminated = false;
    this.onmessage = null;
    this.onerror = null;
    FakeWorker.made.push(this);
  }

  postMessage(m) {
    // The structured copy the real worker gets.
    const { id, name, args } = structuredClone(m);
    engine.requests.push({ worker: this, name, args });
    const reply = (data) => setImmediate(() => {
      if (!this.terminated && this.onmessage) this.onmessage({ data });
    });
    const run = engine.behaviour[name];
    Promise.resolve()
      .then(() => (run ? run(...args, this) : Promise.reject(new TypeError(`worker[${name}] is not a function`))))
      .then((result) => reply({ id, result }), (err) => reply({ id, error: { name: err.name, message: err.message } }));
  }

  // The script failed or the engine died: an error event, as a browser sends it.
  fail(message) {
    const ev = { message, prevented: false, preventDefault() { this.prevented = true; } };
    if (this.onerror) this.onerror(ev);
  }

  terminate() {
    this.terminated = true;
  }
}

export const MODEL = { pair: 'deen', kind: 'base-memory', model: 'model.deen.intgemm8.bin', lex: 'lex.50.50.deen.s2t.bin', vocabs: ['vocab.deen.spm'] };

// translation_model answering a Model per pair, and translation_model_file answering
// a distinct ArrayBuffer per file.
export function answerModels(overrides = {}) {
  answer('translation_model', ({ from, to }) => {
    const pair = from + to;
    if (overrides[pair] instanceof Error) throw overrides[pair];
    if (typeof overrides[pair] === 'string') throw { message: overrides[pair], existing: null };
    return { ...MODEL, pair, model: `model.${pair}.intgemm8.bin`, lex: `lex.${pair}.s2t.bin`, vocabs: [`vocab.${pair}.spm`] };
  });
  answer('translation_model_file', ({ pair, name }) => new TextEncoder().encode(`${pair}/${name}`).buffer);
}

export const flush = () => new Promise((r) => setImmediate(r));

export async function until(check, what = 'condition', ms = 30000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}
