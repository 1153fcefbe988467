// Wording of times, counts and labels, and the thumbnail addresses of a video.
import { el, pictureLetGo } from './dom.js';
import { state } from './store.js';

// YouTube's image host; the listing's own thumbnails may come from a numbered twin (i1…i9).
export const IMAGE_HOST = 'i.ytimg.com';

function lang() {
  return globalThis.APP_LANG || 'en';
}

let rtf = null;
let rtfLang = null;
let cnf = null;
let cnfLang = null;

// Formatters for the page's language, made on first use (APP_LANG is set by i18n.js).
export const relativeTime = {
  format(value, unit) {
    if (!rtf || rtfLang !== lang()) {
      rtfLang = lang();
      rtf = new Intl.RelativeTimeFormat(rtfLang, { numeric: 'always' });
    }
    return rtf.format(value, unit);
  },
};

export const compactNumber = {
  format(value) {
    if (!cnf || cnfLang !== lang()) {
      cnfLang = lang();
      cnf = new Intl.NumberFormat(cnfLang, { notation: 'compact' });
    }
    return cnf.format(value);
  },
};

// The date and time a date's own toLocaleString() gives (the system's language and
// fields), from one kept formatter: toLocaleString() makes a new one on every call, a
// fifth of a millisecond each, on every Downloads row that comes into view.
let dtf = null;
export function dateTimeText(ms) {
  const when = new Date(ms);
  if (Number.isNaN(when.getTime())) return '';
  if (!dtf) {
    dtf = new Intl.DateTimeFormat(undefined, {
      year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
  }
  return dtf.format(when);
}

const UNITS = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

function timeOf(value) {
  if (value === null || value === undefined || value === '') return NaN;
  return typeof value === 'number' ? value : Date.parse(value);
}

// A video's publication time in ms (NaN when it has none that reads), parsed once per
// video record: sorting thousands of videos compares numbers, not texts. The time and the
// text it was read from ride on the record itself under symbols nothing else sees (JSON,
// spreads and key walks skip them): a side table cost an entry and an object per video.
const PUBLISHED_TEXT = Symbol('published text');
const PUBLISHED_AT = Symbol('published at');
// A record that takes no new properties keeps its time here instead.
const sealed = new WeakMap();

function keep(video, text, t) {
  if (!Object.isExtensible(video)) {
    sealed.set(video, { text, t });
    return;
  }
  Object.defineProperty(video, PUBLISHED_TEXT, { value: text, writable: true, configurable: true });
  Object.defineProperty(video, PUBLISHED_AT, { value: t, writable: true, configurable: true });
}

export function publishedAt(video) {
  if (!video || typeof video !== 'object') return NaN;
  const text = video.published;
  if (Object.prototype.hasOwnProperty.call(video, PUBLISHED_AT)) {
    if (video[PUBLISHED_TEXT] === text) return video[PUBLISHED_AT];
  } else {
    const got = sealed.get(video);
    if (got && got.text === text) return got.t;
  }
  const t = timeOf(text);
  keep(video, text, t);
  return t;
}

export function timeAgo(value, now = Date.now()) {
  const t = timeOf(value);
  if (Number.isNaN(t)) return '';
  const age = (now - t) / 1000;
  for (const [unit, size] of UNITS) {
    const count = Math.floor(age / size);
    if (count >= 1) return relativeTime.format(-count, unit);
  }
  return tr('just now');
}

export function formatViews(count) {
  const n = Number(count);
  if (!n || state.settings.showViews === false) return '';
  if (n === 1) return tr('1 view');
  return tr('{0} views', compactNumber.format(n));
}

// A video's statistics line: its views (when they are shown) and its age.
export function statsLine(video) {
  return [formatViews(video.views), timeAgo(video.published)].filter(Boolean).join(' · ');
}

export function isNew(video) {
  if (!video || video.live) return false;
  if (!state.lastVisit || !video.published) return false;
  const t = timeOf(video.published);
  return !Number.isNaN(t) && t > state.lastVisit;
}

export function qualityText(label) {
  if (!label) return '';
  if (label === 'Audio only') return tr('Audio only');
  if (label === 'Best available') return tr('Best available');
  const m = /^Up to (.+)$/.exec(label);
  if (m) return tr('Up to {0}', m[1]);
  return label;
}

export function badgeText(word) {
  if (word === 'Downloaded') return tr('Downloaded');
  if (word === 'Audio') return tr('Audio');
  if (word === 'Waiting') return tr('Waiting');
  return word;
}

export function listName(list) {
  if (list && list.default && list.name === 'Saved') return tr('Saved');
  return list ? list.name : '';
}

function isImageHost(host) {
  const h = host.toLowerCase();
  if (h === IMAGE_HOST) return true;
  return h.length === IMAGE_HOST.length + 1 && h[0] === IMAGE_HOST[0] && /[0-9]/.test(h[1]) && h.slice(2) === IMAGE_HOST.slice(1);
}

const LISTING_THUMB = /^https:\/\/([^/?#]+)\/vi(?:_webp)?\/[A-Za-z0-9_-]{11}\/([A-Za-z0-9_]+)\.(?:jpg|webp)/;

// The picture host the native side names (a loopback one under test), else YouTube's.
function imageBase() {
  const given = globalThis.__QM_HOSTS__ && globalThis.__QM_HOSTS__.image;
  return typeof given === 'string' && /^https?:\/\/[^/]+$/.test(given) ? given : `https://${IMAGE_HOST}`;
}

function imageUrl(videoId, name) {
  return `${imageBase()}/vi/${encodeURIComponent(videoId || '')}/${name}.jpg`;
}

// The sharpest picture: 1280x720 for a video; for a Short the listing's own crop at full size.
export function bigThumb(video) {
  if (!video.isShort) return imageUrl(video.videoId, 'hq720');
  const m = LISTING_THUMB.exec(video.thumbnail || '');
  const name = m && isImageHost(m[1]) ? m[2] : 'oardefault';
  return imageUrl(video.videoId, name);
}

function isWebUrl(text) {
  return typeof text === 'string' && /^https?:\/\//i.test(text);
}

export function thumbPlaceholder() {
  return el('span', { class: 'no-thumb', 'aria-hidden': 'true' });
}

// Falls back once to the listing's picture when the big one is missing (the host answers
// a 120-px grey placeholder for sizes it does not have).
// `shown`, the width in CSS pixels the picture is drawn at, lets the page take YouTube's
// 320-px picture where that is sharp enough for the screen: a smaller bitmap to decode,
// keep and scale down on every frame of a scroll.
export function thumbImg(video, shown = 0) {
  const big = bigThumb(video);
  const own = isWebUrl(video.thumbnail) ? video.thumbnail : '';
  const fallback = own && own !== big ? own : imageUrl(video.videoId, 'hqdefault');
  // The srcset is there before the src, or the 1280-px picture is fetched as well.
  const small = shown > 0 && !video.isShort;
  const img = el('img', {
    alt: '', loading: 'lazy', decoding: 'async',
    srcset: small ? `${imageUrl(video.videoId, 'mqdefault')} 320w, ${big} 1280w` : null,
    sizes: small ? Math.round(shown) + 'px' : null,
    src: big,
  });
  const switchOnce = () => {
    if (img.dataset.small === '1') return;
    img.dataset.small = '1';
    img.removeAttribute('srcset');
    img.src = fallback;
  };
  // When the listing's picture fails too, a plain placeholder takes the picture's place.
  img.addEventListener('error', () => {
    if (pictureLetGo(img)) return;
    if (img.dataset.small === '1') img.replaceWith(thumbPlaceholder());
    else switchOnce();
  });
  img.addEventListener('load', () => {
    if (!pictureLetGo(img) && img.naturalWidth <= 120) switchOnce();
  });
  return img;
}

// Names in the page's language order, case and accents aside. One collator per language:
// making one per comparison costs more than the sort it serves.
let collator = null;
let collatorLang = null;
export function compareNames(a, b) {
  const lang = globalThis.APP_LANG || undefined;
  if (!collator || collatorLang !== lang) {
    collator = new Intl.Collator(lang, { sensitivity: 'base' });
    collatorLang = lang;
  }
  return collator.compare(a || '', b || '');
}

export const YT_WEB = 'https://www.youtube.com';

export function isHttps(url) {
  return typeof url === 'string' && /^https:\/\/[^\s]/i.test(url);
}

export function httpsOnly(url) {
  return isHttps(url) ? url : '';
}
