// A page to run the feed modules in: the real index.html in jsdom, a fake native side
// whose answers each test sets, and English texts.
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));

function tr(text, ...args) {
  return String(text).replace(/\{(\d+)\}/g, (_, n) => (args[Number(n)] ?? ''));
}

export const calls = [];
export const answers = new Map();

// answers: name -> value, or function(args) -> value / Promise; a thrown value is the failure.
export function answer(name, value) {
  answers.set(name, value);
}

export function makePage() {
  const html = readFileSync(root + 'ui/index.html', 'utf8').replace(/<script[^>]*>[\s\S]*?<\/script>/g, '');
  const dom = new JSDOM(html, { url: 'https://app.local/', pretendToBeVisual: true });
  const w = dom.window;
  for (const name of ['window', 'document', 'localStorage', 'sessionStorage', 'HTMLElement', 'Node', 'CSS', 'getComputedStyle', 'requestAnimationFrame', 'cancelAnimationFrame', 'innerWidth', 'innerHeight', 'matchMedia']) {
    Object.defineProperty(globalThis, name, { value: w[name], configurable: true, writable: true });
  }
  globalThis.addEventListener = w.addEventListener.bind(w);
  globalThis.removeEventListener = w.removeEventListener.bind(w);
  globalThis.dispatchEvent = w.dispatchEvent.bind(w);
  globalThis.tr = tr;
  globalThis.APP_LANG = 'en';
  globalThis.__QM__ = {
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!answers.has(cmd)) throw `Command ${cmd} not found`;
      const a = answers.get(cmd);
      return typeof a === 'function' ? a(args) : structuredClone(a);
    },
    listen() { return () => {}; },
    opener: { openUrl: async () => {} },
  };
  return dom;
}

export function resetCalls() {
  calls.length = 0;
  answers.clear();
}

export function video(id, extra = {}) {
  return {
    videoId: id.padEnd(11, '_').slice(0, 11), title: 'Video ' + id, published: '2026-12-01T10:00:00+00:00',
    link: 'https://www.youtube.com/watch?v=' + id, isShort: false, thumbnail: 'https://i.ytimg.com/vi/x/hq.jpg',
    views: 10, duration: '3:00', channelId: 'UCaaaaaaaaaaaaaaaaaaaaaa', membersOnly: false, ...extra,
  };
}

export function source(n, extra = {}) {
  const channelId = 'UC' + String(n).padStart(22, '0');
  return { id: 'yt:' + channelId, platform: 'youtube', name: 'Channel ' + n, handle: '@ch' + n, avatar: '', url: 'https://www.youtube.com/channel/' + channelId, channelId, addedAt: 1000 + n, ...extra };
}

export const flush = () => new Promise((r) => setImmediate(r));

// Each test starts from an empty store and no recorded calls.
export function freshStore(store) {
  resetCalls();
  localStorage.clear();
  store.startStore({});
}

// jsdom lays nothing out. For the windowed lists' tests: the main area shows `view` px,
// `heightOf(element)` gives an element's height (undefined: jsdom's own), and a list's
// box stands `listTop` px below the main area's top, moving up as the main area scrolls.
export function fakeListLayout({ view, listTop, heightOf }) {
  const main = document.querySelector('.main');
  Object.defineProperty(main, 'clientHeight', { configurable: true, value: view });
  const realHeight = Object.getOwnPropertyDescriptor(window.HTMLElement.prototype, 'offsetHeight');
  Object.defineProperty(window.HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get() {
      const h = heightOf(this);
      return h === undefined ? realHeight.get.call(this) : h;
    },
  });
  const realRect = window.Element.prototype.getBoundingClientRect;
  window.Element.prototype.getBoundingClientRect = function rect() {
    if (this.classList.contains('windowed')) return { top: listTop - main.scrollTop, left: 0, right: 800, bottom: 0, width: 800, height: 0 };
    return realRect.call(this);
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Scrolls the main area and waits for the lists to follow.
  async function scrollTo(y) {
    main.scrollTop = y;
    main.dispatchEvent(new window.Event('scroll'));
    await frame();
    await frame();
  }
  return { main, frame, scrollTo };
}
