// The first video after start should open as fast as the later ones. What only the first
// open pays for is readied once the main page is idle after start: YouTube's IFrame API
// script, the media pipeline of the web process (a muted play of a tiny clip carried in the
// app, 64x36 and 0.3 s of black and silence), the player's first styling and layout, and the
// embed host's connection and a frame on it (a document that runs nothing: the host's
// robots.txt).
import { hosts } from './hosts.js';
import { loadApi, isOpen } from './core.js';

export const WARM_AFTER_MS = 1500;
export const WARM_IDLE_WAIT_MS = 4000;
export const WARM_FRAME_MS = 10000;
const CLIP = './media/warm.mp4';

function mark(name) {
  try {
    globalThis.performance.mark(name);
  } catch {
    // no timeline
  }
}

function whenIdle(run) {
  const idle = globalThis.requestIdleCallback;
  setTimeout(() => {
    if (typeof idle === 'function') idle(run, { timeout: WARM_IDLE_WAIT_MS });
    else run();
  }, WARM_AFTER_MS);
}

// A page that reloads or leaves while a clip of its own is still starting tears the clip's
// pipeline down mid-start, and WebKit's media thread and GStreamer's streaming thread can
// then wait on each other for good: the page hangs. The page's own reloads wait for this.
export const SETTLE_MAX_MS = 30000;
const starting = new Set();

// Resolves once no clip this page started itself is still starting (at once when none is),
// or after SETTLE_MAX_MS: a clip that never ends must not keep the page from reloading.
export function mediaSettled() {
  if (!starting.size) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, SETTLE_MAX_MS);
    Promise.all([...starting]).then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// The clip is let go only once it has ended or failed. Tearing a pipeline down while it
// prerolls (right after its first frame, or when the wait gives up on a slow machine) can
// leave WebKit's media thread and GStreamer's streaming threads waiting on each other, and
// the whole page hangs with them; a clip that never ends just stays, 1 px and silent.
export async function warmMedia(doc = globalThis.document) {
  const res = await fetch(CLIP);
  if (!res.ok) return;
  const url = URL.createObjectURL(new Blob([await res.arrayBuffer()], { type: 'video/mp4' }));
  const v = doc.createElement('video');
  v.muted = true;
  v.playsInline = true;
  v.setAttribute('aria-hidden', 'true');
  v.style.cssText = 'position:fixed;left:-10px;top:-10px;width:1px;height:1px;opacity:0;pointer-events:none';
  let gone = false;
  const letGo = () => {
    if (gone) return;
    gone = true;
    v.removeAttribute('src');
    v.load();
    v.remove();
    URL.revokeObjectURL(url);
  };
  doc.body.append(v);
  let settled;
  const settling = new Promise((resolve) => {
    settled = resolve;
  });
  starting.add(settling);
  const calm = () => {
    starting.delete(settling);
    settled();
  };
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, WARM_FRAME_MS);
    const over = () => {
      clearTimeout(timer);
      letGo();
      calm();
      resolve();
    };
    v.addEventListener('ended', over, { once: true });
    v.addEventListener('error', over, { once: true });
    v.src = url;
    const p = v.play();
    if (p && p.catch) {
      p.catch(() => {
        // Not let to play: it stops at its first frame, its start over once that is in.
        if (v.readyState >= 2) calm();
        else v.addEventListener('loadeddata', calm, { once: true });
        resolve();
      });
    }
  });
}

function warmEmbedHost() {
  const doc = globalThis.document;
  const base = hosts().embed;
  const link = doc.createElement('link');
  link.rel = 'preconnect';
  link.href = base;
  doc.head.append(link);
  return new Promise((resolve) => {
    const f = doc.createElement('iframe');
    f.setAttribute('referrerpolicy', 'no-referrer');
    f.setAttribute('aria-hidden', 'true');
    f.tabIndex = -1;
    f.style.cssText = 'position:fixed;left:-10px;top:-10px;width:1px;height:1px;border:0;opacity:0;pointer-events:none';
    let timer = null;
    const done = () => {
      clearTimeout(timer);
      f.remove();
      resolve();
    };
    f.addEventListener('load', done, { once: true });
    timer = setTimeout(done, WARM_FRAME_MS);
    f.src = base + '/robots.txt';
    doc.body.append(f);
  });
}

// The player's own first styling and layout, done once while it stays out of sight.
function warmLayout() {
  const d = globalThis.document.getElementById('player');
  if (!d || d.open) return;
  d.classList.add('warming');
  try {
    void d.offsetHeight;
    const bar = d.querySelector('.vc-bar');
    if (bar) void bar.getBoundingClientRect();
  } finally {
    d.classList.remove('warming');
  }
}

let started = false;

// Once per page; a video opened meanwhile needs none of it (its own open readies the same).
export function warmPlayer() {
  if (started) return;
  started = true;
  whenIdle(async () => {
    if (isOpen()) return;
    mark('qm-warm-start');
    warmLayout();
    // A script that fails is forgotten by loadApi, so the first click tries again.
    await Promise.all([
      loadApi().catch(() => {}),
      warmMedia().catch(() => {}),
      warmEmbedHost().catch(() => {}),
    ]);
    mark('qm-warm');
  });
}
