// Channel pictures: the channel's own picture where it has an https one, else a letter
// on a coloured disc; pictures of channels not followed are looked up once a run.
import { el } from './dom.js';
import { store, call, KEYS } from './store.js';
import { isHttps } from './format.js';

export const AVATARS_KEY = KEYS.channelAvatars;

function letterOf(text) {
  const t = String(text || '').replace(/^@/, '');
  const ch = [...t][0];
  return ch ? ch.toUpperCase() : '?';
}

function letterAvatar(text, size, platform = 'youtube') {
  return el('span', { class: `avatar letter ${size} p-${platform}`, 'aria-hidden': 'true' }, letterOf(text));
}

function pictureAvatar(url, size) {
  return el('img', { class: `avatar ${size}`, src: url, alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' });
}

export function avatarFor(source, size = 'sm') {
  if (isHttps(source.avatar)) return pictureAvatar(source.avatar, size);
  return letterAvatar(source.handle || source.name, size, source.platform || 'youtube');
}

const lookups = new Map();

export function lookUpAvatar(channelId) {
  if (lookups.has(channelId)) return lookups.get(channelId);
  const p = call('get_channel_avatar', { channelId }).then((url) => {
    const text = typeof url === 'string' ? url : '';
    if (text) {
      const known = store.get(AVATARS_KEY, {});
      known[channelId] = text;
      try { store.set(AVATARS_KEY, known); } catch { /* known for this run only */ }
    }
    return text;
  }, () => '');
  lookups.set(channelId, p);
  return p;
}

export function otherAvatar(channelId, name, size = 'xs') {
  const known = store.get(AVATARS_KEY, {});
  if (known && isHttps(known[channelId])) return pictureAvatar(known[channelId], size);
  const letter = letterAvatar(name, size);
  if (/^UC[A-Za-z0-9_-]{22}$/.test(channelId || '')) {
    lookUpAvatar(channelId).then((url) => {
      if (isHttps(url) && letter.isConnected) letter.replaceWith(pictureAvatar(url, size));
    });
  }
  return letter;
}
