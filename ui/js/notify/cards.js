// The main page's notification cards: what goes to the notification window (the tray
// note, new-video cards, the test card), where it shows, the periodic check for new
// uploads that makes the new-video cards (off while NOTIFICATIONS is false), and a
// clicked card coming back as `toast-open`.
import { el } from '../dom.js';
import { call, state, store, KEYS, PIP } from '../store.js';
import { toast } from '../toast.js';
import { loadFeed } from '../lists.js';
import { setView, emit } from '../nav.js';
import { player } from '../ports/player.js';
import { syncTray } from '../shell.js';
import { applySettings } from '../theme.js';
import { NOTIFICATIONS, notifyParts } from './settings.js';

export const CARD_PLACES = Object.freeze([
  ['top-left', /* i18n */ 'Top left'],
  ['top-center', /* i18n */ 'Top middle'],
  ['top-right', /* i18n */ 'Top right'],
  ['bottom-left', /* i18n */ 'Lower left'],
  ['bottom-right', /* i18n */ 'Lower right'],
]);

export const NOTIFY_RECENT = 7 * 24 * 3600 * 1000;
export const FIRST_CHECK_MS = 20000;
const AT_ONCE = 3;
const VIDEO_ID = /^[\w-]{6,20}$/;

// Per channel id, the video ids seen so far this run.
export const notifySeen = new Map();
let notifyTimer = null;
let notifyRunning = false;
// Tests may turn the constant on.
let enabled = NOTIFICATIONS;
export function setNotificationsForTests(on) {
  enabled = on === true;
}

export function notifyOn() {
  return enabled === true && state.settings.notifyNew === true;
}

export function cardPlace() {
  const p = state.settings.toastPlace;
  return CARD_PLACES.some(([value]) => value === p) ? p : 'bottom-right';
}

export function showCards(items, sound) {
  return call('notify_new', { items, sound: sound === true, place: cardPlace() });
}

function sourceOf(id) {
  return state.sources.find((s) => s.id === id) || null;
}

function sourceForChannel(channelId) {
  return (channelId && state.sources.find((s) => s.channelId === channelId)) || null;
}

function timeOf(video) {
  const t = Date.parse(video && video.published);
  return Number.isNaN(t) ? null : t;
}

function keptAvatar(channelId) {
  const kept = store.get(KEYS.channelAvatars, {});
  const url = kept && typeof kept === 'object' ? kept[channelId] : '';
  return typeof url === 'string' ? url : '';
}

function videoCard(video, source) {
  return {
    video,
    sourceId: source ? source.id : null,
    avatar: (source && source.avatar) || keptAvatar(video.channelId) || '',
  };
}

// The cards for fresh videos ({ video, source }): up to 3 as they are, oldest first;
// more, and all but the newest 2 fold into one summary card before them.
export function notifyCards(fresh) {
  const sorted = fresh.slice().sort((a, b) => (timeOf(a.video) ?? -Infinity) - (timeOf(b.video) ?? -Infinity));
  const cards = sorted.map((f) => videoCard(f.video, f.source));
  if (cards.length <= AT_ONCE) return cards;
  const folded = sorted.slice(0, sorted.length - 2);
  const names = [];
  const ids = new Set();
  for (const f of folded) {
    const name = f.video.channelName;
    if (!names.includes(name)) names.push(name);
    ids.add(f.source ? f.source.id : null);
  }
  const one = ids.size === 1 ? [...ids][0] : null;
  return [{ summary: true, count: folded.length, channels: names, sourceId: one }, ...cards.slice(-2)];
}

export async function notifyAbout(fresh) {
  if (!fresh.length || !notifyOn()) return;
  try {
    await showCards(notifyCards(fresh), state.settings.notifySound !== false);
  } catch {
    // a card that cannot be shown is not worth a message
  }
}

function textFieldFocused() {
  const a = globalThis.document && globalThis.document.activeElement;
  if (!a) return false;
  return a.isContentEditable || a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range'].includes(a.type));
}

async function lookAt(source, now, fresh) {
  let videos;
  try {
    const got = await call('latest_uploads', { channelId: source.channelId });
    videos = Array.isArray(got) ? got : [];
  } catch {
    return;
  }
  const id = source.channelId;
  const seen = notifySeen.get(id);
  if (seen) {
    let found = false;
    for (const v of videos) {
      if (!v || typeof v.videoId !== 'string' || seen.has(v.videoId)) continue;
      const t = timeOf(v);
      if (t !== null && now - t > NOTIFY_RECENT) continue;
      fresh.push({ video: { ...v, channelName: v.channelName || source.name }, source });
      found = true;
    }
    if (found) {
      await loadFeed(source, true);
      const view = state.view || {};
      const showing = (view.type === 'source' && view.id === source.id) || view.type === 'all';
      if (showing && !textFieldFocused()) emit('feeds-changed');
    }
  }
  const set = seen || new Set();
  for (const v of videos) if (v && typeof v.videoId === 'string') set.add(v.videoId);
  notifySeen.set(id, set);
}

export async function checkNewUploads(now = Date.now()) {
  if (notifyRunning || !notifyOn()) return;
  notifyRunning = true;
  const fresh = [];
  try {
    const sources = state.sources.filter((s) => s && typeof s.channelId === 'string' && s.channelId);
    for (let i = 0; i < sources.length && notifyOn(); i += AT_ONCE) {
      await Promise.all(sources.slice(i, i + AT_ONCE).map((s) => lookAt(s, now, fresh)));
    }
  } finally {
    notifyRunning = false;
  }
  if (fresh.length && notifyOn()) await notifyAbout(fresh);
}

export function scheduleNotify() {
  clearTimeout(notifyTimer);
  notifyTimer = null;
  syncTray();
  if (notifyOn()) {
    notifyTimer = setTimeout(() => {
      notifyTimer = null;
      checkNewUploads();
    }, FIRST_CHECK_MS);
  }
}

export function forgetNotifySeen() {
  notifySeen.clear();
}

// One video card for the newest video of a followed channel, to try the cards out.
export async function notifyTest(sound = state.settings.notifySound !== false) {
  const sources = state.sources;
  const withVideos = sources.find((s) => {
    const feed = state.feeds[s.channelId];
    return feed && Array.isArray(feed.videos) && feed.videos.length > 0;
  });
  const source = withVideos || sources[0] || null;
  const feed = source && state.feeds[source.channelId];
  const first = feed && Array.isArray(feed.videos) ? feed.videos[0] : null;
  const video = first
    ? { ...first, channelName: first.channelName || source.name }
    : { videoId: '', title: tr('A new video from a channel you follow'), channelName: 'Quillmoor' };
  try {
    await showCards([{ video, sourceId: source ? source.id : null, avatar: (source && source.avatar) || '' }], sound);
  } catch (err) {
    toast((err && err.message) || String(err));
  }
}

function placeName(value) {
  const row = CARD_PLACES.find(([v]) => v === value);
  return tr(row ? row[1] : 'Lower right');
}

function paintPlaceDesc() {
  const desc = globalThis.document && globalThis.document.getElementById('place-desc');
  if (desc) desc.textContent = placeName(cardPlace());
}

export function placePicker() {
  const group = el('div', { class: 'place-picker', role: 'radiogroup', 'aria-label': tr('Where they appear') });
  const paint = () => {
    const now = cardPlace();
    for (const b of group.children) {
      const on = b.dataset.place === now;
      b.setAttribute('aria-checked', String(on));
      b.classList.toggle('checked', on);
    }
    paintPlaceDesc();
  };
  for (const [value, name] of CARD_PLACES) {
    group.append(el('button', {
      type: 'button',
      role: 'radio',
      class: `place-${value}`,
      title: tr(name),
      'aria-label': tr(name),
      dataset: { place: value },
      onclick: () => {
        state.settings.toastPlace = value;
        applySettings();
        paint();
        notifyTest(false);
      },
    }));
  }
  paint();
  // The description row is built after the picker.
  queueMicrotask(paintPlaceDesc);
  return group;
}

// A card clicked in the notification window.
export function openCard(item) {
  if (!item || typeof item !== 'object') return;
  const source = sourceOf(item.sourceId);
  if (item.summary === true) {
    if (source) setView({ type: 'source', id: source.id, tab: 'videos' });
    else if (state.settings.showAll === true) setView({ type: 'all' });
    return;
  }
  const video = item.video;
  if (!video || typeof video !== 'object' || typeof video.videoId !== 'string' || !VIDEO_ID.test(video.videoId)) return;
  player.openPlayer(video, source || sourceForChannel(video.channelId));
}

// The main window's listeners and the first check; nothing in the pop-out.
export function init() {
  Object.assign(notifyParts, { placePicker, notifyTest, forgetNotifySeen, scheduleNotify });
  if (PIP) return;
  const api = globalThis.__QM__;
  if (api && typeof api.listen === 'function') {
    try {
      api.listen('notify-tick', () => { checkNewUploads(); });
      api.listen('toast-open', (e) => openCard(e && e.payload));
    } catch {
      // no events in this window
    }
  }
  scheduleNotify();
}

// A fresh page, for tests.
export function resetForTests() {
  clearTimeout(notifyTimer);
  notifyTimer = null;
  notifyRunning = false;
  notifySeen.clear();
  enabled = NOTIFICATIONS;
}
