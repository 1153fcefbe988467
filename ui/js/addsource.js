// Following and unfollowing from the page: the link box, opening a pasted video link,
// removing a channel, and the slow sweep that keeps channel names and pictures current.
import { store, state, call, PIP, KEYS, sourceForChannel } from './store.js';
import { toast } from './toast.js';
import { player } from './ports/player.js';
import { account } from './ports/account.js';
import { setView, render, emit } from './nav.js';
import { addSource, removeSource } from './sources.js';

const doc = () => globalThis.document;

export { removeSource };

export const META_KEY = (KEYS && KEYS.channelMetaChecked) || 'channel-meta-checked';
export const META_DUE_MS = 259200000;
export const SWEEP_FIRST_MS = 45000;
export const SWEEP_EVERY_MS = 30 * 60 * 1000;

export let metaChecked = {};

function form() {
  return doc().getElementById('add-form');
}

export function addBusy(on) {
  const f = form();
  if (!f) return;
  f.classList.toggle('busy', !!on);
  f.setAttribute('aria-busy', on ? 'true' : 'false');
  const b = doc().getElementById('add-btn');
  if (b) b.disabled = !!on;
}

export function addFailed(message) {
  const f = form();
  if (f) f.classList.add('error');
  toast(message);
}

const SHORT_HOST = 'youtu.be';
const WEB_HOST = 'youtube.com';
const EMBED_HOST = 'youtube-nocookie.com';
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

export function videoFromLink(text) {
  let t = String(text || '').trim();
  if (!/^https?:\/\//i.test(t)) t = 'https://' + t;
  let url;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase().replace(/^(www|m|music)\./, '');
  let id = null;
  let isShort = false;
  if (host === SHORT_HOST) {
    id = url.pathname.slice(1).split('/')[0];
  } else if (host === WEB_HOST || host === EMBED_HOST) {
    if (url.pathname === '/watch') id = url.searchParams.get('v');
    const m = /^\/(shorts|live|embed|v)\/([A-Za-z0-9_-]{11})/.exec(url.pathname);
    if (m) {
      id = m[2];
      isShort = m[1] === 'shorts';
    }
  }
  return id && VIDEO_ID.test(id) ? { id, isShort } : null;
}

export async function openVideoLink({ id, isShort }) {
  addBusy(true);
  try {
    const answer = await call('get_video', { videoId: id });
    const { access, ...video } = answer || {};
    video.isShort = isShort;
    if (access !== undefined) account.rememberAccess(id, access);
    const input = doc().getElementById('add-input');
    if (input) input.value = '';
    player.openPlayer(video, sourceForChannel(video.channelId), undefined);
  } catch (err) {
    addFailed(err.message);
  } finally {
    addBusy(false);
  }
}

export async function submitLink(text) {
  const f = form();
  const url = String(text || '').trim();
  if (!url || (f && f.classList.contains('busy'))) return;
  if (f) f.classList.remove('error');
  if (state.settings.videoLinks === true) {
    const video = videoFromLink(url);
    if (video) {
      await openVideoLink(video);
      return;
    }
  }
  addBusy(true);
  const input = doc().getElementById('add-input');
  try {
    const added = await addSource(url);
    if (input) input.value = '';
    setView({ type: 'source', id: added.id, tab: 'videos' });
  } catch (err) {
    if (err && err.existing) {
      if (input) input.value = '';
      setView({ type: 'source', id: err.existing.id, tab: 'videos' });
    } else {
      addFailed(err.message);
    }
  } finally {
    addBusy(false);
  }
}

// The channels whose details are due for a look, the longest unchecked first.
export function dueChannels(sources, checked, now, most = 3) {
  return sources
    .filter((s) => s.platform === 'youtube' && now - (checked[s.id] || 0) > META_DUE_MS)
    .sort((a, b) => (checked[a.id] || 0) - (checked[b.id] || 0))
    .slice(0, most);
}

export async function sweepChannelMeta(most = 3) {
  const due = dueChannels(state.sources, metaChecked, Date.now(), most);
  for (const s of due) {
    let answer;
    try {
      answer = await call('refresh_source', { id: s.id });
    } catch {
      continue;
    }
    metaChecked[s.id] = Date.now();
    if (!answer || typeof answer !== 'object') continue;
    const at = state.sources.findIndex((x) => x.id === s.id);
    if (at < 0) continue;
    state.sources[at] = { ...state.sources[at], ...answer };
    emit('sidebar-changed');
    const v = state.view || {};
    if (v.type === 'source' && v.id === s.id) render();
  }
  const ids = new Set(state.sources.map((s) => s.id));
  for (const id of Object.keys(metaChecked)) if (!ids.has(id)) delete metaChecked[id];
  try { store.set(META_KEY, metaChecked); } catch { /* looked at again next time */ }
}

// First sweep 45 s after start, then on a timer of its own every 30 minutes from the start.
export function startSweeps({ setTimer = setTimeout, setRepeat = setInterval } = {}) {
  const run = () => { sweepChannelMeta().catch(() => {}); };
  setTimer(run, SWEEP_FIRST_MS);
  setRepeat(run, SWEEP_EVERY_MS);
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// The button shows a plus sign, or a spinner while busy; its words stay as its name.
function dressAddButton() {
  const b = doc().getElementById('add-btn');
  if (!b || b.querySelector('svg')) return;
  const words = b.textContent.trim() || tr('Add channel');
  const plus = doc().createElementNS(SVG_NS, 'svg');
  plus.setAttribute('viewBox', '0 0 24 24');
  plus.setAttribute('aria-hidden', 'true');
  plus.setAttribute('class', 'plus');
  const p = doc().createElementNS(SVG_NS, 'path');
  p.setAttribute('d', 'M12 5v14M5 12h14');
  plus.append(p);
  const spin = doc().createElement('span');
  spin.className = 'spinner';
  spin.setAttribute('aria-hidden', 'true');
  b.replaceChildren(plus, spin);
  b.setAttribute('aria-label', words);
  if (!b.title) b.title = words;
}

export function init({ sweeps = true } = {}) {
  dressAddButton();
  const stored = store.get(META_KEY, {});
  metaChecked = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  const f = form();
  const input = doc().getElementById('add-input');
  if (f) {
    f.addEventListener('submit', (e) => {
      e.preventDefault();
      submitLink(input ? input.value : '');
    });
  }
  if (input) input.addEventListener('input', () => { if (f) f.classList.remove('error'); });
  if (sweeps && !PIP) startSweeps();
}
