// Channel pictures: the channel's own picture where it has an https one, else a letter
// on a coloured disc; pictures of channels not followed are looked up once a run.
import { el, pictureLetGo } from './dom.js';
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

// Addresses whose picture did not load this run: a redraw draws their letter alone.
const failed = new Set();

export function pictureFailed(url) {
  return failed.has(url);
}

// The letter is drawn under the picture, which covers it once it has loaded: a picture
// that is slow or never comes shows the letter from the first frame. One that fails is
// taken out (never the engine's broken icon) and not asked for again.
function pictureAvatar(url, size, text, platform = 'youtube') {
  const disc = letterAvatar(text, size, platform);
  if (failed.has(url)) return disc;
  const img = el('img', { class: 'avatar-pic', src: url, alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' });
  img.addEventListener('load', () => disc.classList.add('pic-loaded'), { once: true });
  img.addEventListener('error', () => {
    if (pictureLetGo(img)) return;
    failed.add(url);
    img.remove();
  }, { once: true });
  disc.classList.add('pic');
  disc.append(img);
  return disc;
}

export function avatarFor(source, size = 'sm') {
  const text = source.handle || source.name;
  const platform = source.platform || 'youtube';
  if (isHttps(source.avatar)) return pictureAvatar(source.avatar, size, text, platform);
  return letterAvatar(text, size, platform);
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
  if (known && isHttps(known[channelId])) return pictureAvatar(known[channelId], size, name);
  const letter = letterAvatar(name, size);
  if (/^UC[A-Za-z0-9_-]{22}$/.test(channelId || '')) {
    lookUpAvatar(channelId).then((url) => {
      if (isHttps(url) && letter.isConnected && !failed.has(url)) letter.replaceWith(pictureAvatar(url, size, name));
    });
  }
  return letter;
}
