// Shared set-up for the page tests: a jsdom window with i18n.js run in it, its globals
// handed to node so the page modules find them, and a fake native bridge.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const INDEX_HTML = fs.readFileSync(path.join(ROOT, 'ui', 'index.html'), 'utf8');
const I18N = fs.readFileSync(path.join(ROOT, 'ui', 'i18n.js'), 'utf8');

// A window like the app's: the page's HTML (without running its scripts), stored
// settings and preferred languages as given, then i18n.js and the language's table.
export function makeWindow({ html = INDEX_HTML, settings, languages, language, loadTable = true } = {}) {
  const dom = new JSDOM(html, { url: 'https://app.quillmoor.test/index.html', runScripts: 'outside-only', pretendToBeVisual: true });
  const { window } = dom;
  if (settings !== undefined) window.localStorage.setItem('settings', typeof settings === 'string' ? settings : JSON.stringify(settings));
  if (languages !== undefined) Object.defineProperty(window.navigator, 'languages', { value: languages, configurable: true });
  if (language !== undefined) Object.defineProperty(window.navigator, 'language', { value: language, configurable: true });
  const written = [];
  window.document.write = (text) => written.push(text);
  window.eval(I18N);
  const m = written.length ? /lang\/([^"]+)\.js/.exec(written[0]) : null;
  if (m && loadTable) {
    const file = path.join(ROOT, 'ui', 'lang', `${m[1]}.js`);
    if (fs.existsSync(file)) window.eval(fs.readFileSync(file, 'utf8'));
  }
  return { dom, window, written };
}

const GLOBALS = ['document', 'localStorage', 'sessionStorage', 'tr', 'translatePage', 'APP_LANG', 'STRINGS', 'LANGUAGES',
  'Node', 'NodeFilter', 'HTMLElement', 'Event', 'MouseEvent', 'location'];

// Makes the window's globals node's globals, as the page modules expect them.
export function useWindow(window) {
  for (const name of GLOBALS) {
    Object.defineProperty(globalThis, name, { value: window[name], configurable: true, writable: true });
  }
  globalThis.window = window;
  // Page code reaches window-level listeners, frames and media queries as globals.
  for (const name of ['addEventListener', 'removeEventListener', 'requestAnimationFrame', 'cancelAnimationFrame', 'matchMedia']) {
    const f = window[name];
    Object.defineProperty(globalThis, name, { value: typeof f === 'function' ? f.bind(window) : f, configurable: true, writable: true });
  }
  return window;
}

// A bridge that answers by a table of handlers and records every call in order.
// A command without a handler fails as the dispatcher does for unknown commands.
export function fakeBridge(handlers = {}, { windowApi = {} } = {}) {
  const calls = [];
  const listeners = new Map();
  const opened = [];
  const bridge = {
    calls,
    opened,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return () => listeners.get(name).delete(cb);
    },
    emit(name, payload) {
      for (const cb of listeners.get(name) || []) cb({ event: name, payload });
    },
    opener: { openUrl: (url) => { opened.push(url); return Promise.resolve(); } },
    window: {
      label: 'main',
      ops: [],
      minimize() { this.ops.push('minimize'); return Promise.resolve(); },
      toggleMaximize() { this.ops.push('toggleMaximize'); return Promise.resolve(); },
      close() { this.ops.push('close'); return Promise.resolve(); },
      startDragging() { this.ops.push('startDragging'); return Promise.resolve(); },
      isMaximized() { return Promise.resolve(false); },
      onResized(cb) { this.resized = cb; return () => {}; },
      ...windowApi,
    },
  };
  return bridge;
}

// Lets pending promise callbacks run.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

// Waits for a condition, checking often, failing after a generous bound.
export async function until(check, what = 'condition', ms = 30000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}
