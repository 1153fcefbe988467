// The player's rules that need no page: times, seek previews, the hold after a
// seek, quality levels and their names, keys, the playlist order, the narrow bar,
// caption lines and frame messages. Everything here takes data and answers data.

// ---- numbers and times ----

export function finite(n, fallback = 0) {
  const v = Number(n);
  return Number.isFinite(v) ? v : fallback;
}

// The stored volume as the player takes it: 0..100, 100 when not a number.
export function storedVolume(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return 100;
  return Math.min(100, Math.max(0, Math.round(v)));
}

const two = (n) => String(n).padStart(2, '0');

// Whole seconds rounded down, never below 0: "h:mm:ss" from an hour on, else "mm:ss".
export function timeText(seconds) {
  const s = Math.max(0, Math.floor(finite(seconds)));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

// ---- the hold after a seek ----

export const SEEK_HOLD_MS = 2500;
export const SEEK_HOLD_MAX_MS = 8000;

// hold: {target, player, at, reached} or null. Answers {time, hold}: the time to show
// and the hold that remains (null once it ended). Marks the hold reached in place.
export function holdTime(hold, reported, player, now) {
  const t = finite(reported);
  if (!hold) return { time: t, hold: null };
  const since = now - hold.at;
  if (hold.player !== player) return { time: t, hold: null };
  const near = t >= hold.target - 0.5 && t <= hold.target + since / 1000 + 1;
  if (near) hold.reached = true;
  if ((hold.reached && since > SEEK_HOLD_MS) || since > SEEK_HOLD_MAX_MS) return { time: t, hold: null };
  return { time: near ? t : hold.target, hold };
}

// ---- seek previews ----

// A positive whole number, else 0.
function positive(text) {
  const s = String(text === undefined || text === null ? '' : text).trim();
  if (!/^\d+$/.test(s)) return 0;
  const n = Number(s);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

function imageHostOk(pattern, imageBase) {
  let u;
  let base;
  try {
    u = new URL(pattern.replace(/\$/g, '%24'));
    base = new URL(imageBase);
  } catch {
    return false;
  }
  if (u.protocol !== base.protocol || u.port !== base.port) return false;
  if (u.hostname === base.hostname) return true;
  // "i.ytimg.com" also serves as "i9.ytimg.com": a number after the first label
  const [first, ...rest] = base.hostname.split('.');
  const [ufirst, ...urest] = u.hostname.split('.');
  return rest.length > 0 && rest.join('.') === urest.join('.') && new RegExp('^' + first + '\\d+$').test(ufirst);
}

// YouTube's storyboard spec -> the sheets to use, or null. imageBase: the image host's base
// address; in production a secure one, so a pattern elsewhere (or on http) gives none.
export function parseStoryboard(spec, videoId, imageBase) {
  if (typeof spec !== 'string' || !spec) return null;
  const parts = spec.split('|');
  const base = parts[0];
  if (!imageHostOk(base, imageBase)) return null;
  const levels = [];
  parts.slice(1).forEach((piece, number) => {
    const f = piece.split('#');
    if (f.length < 8) return;
    const lv = {
      level: number, w: positive(f[0]), h: positive(f[1]), count: positive(f[2]), cols: positive(f[3]),
      rows: positive(f[4]), interval: positive(f[5]), name: f[6], sigh: f[7] || '',
    };
    if (lv.w && lv.h && lv.count && lv.cols && lv.rows && lv.name) levels.push(lv);
  });
  if (!levels.length) return null;
  const narrow = levels.filter((l) => l.w <= 180);
  const use = narrow.length ? narrow[narrow.length - 1] : levels[0];
  return { videoId, base, ...use };
}

// Where the frame of time t sits: {sheet, col, row}, or null without a usable step.
export function storyboardFrame(sb, t, duration) {
  const per = sb.cols * sb.rows;
  const step = sb.interval > 0 ? sb.interval / 1000 : finite(duration) / sb.count;
  if (!(step > 0) || !Number.isFinite(step)) return null;
  const index = Math.min(sb.count - 1, Math.max(0, Math.floor(finite(t) / step)));
  return placeOf(index, per, sb.cols);
}

function placeOf(index, per, cols) {
  const k = index % per;
  return { sheet: Math.floor(index / per), col: k % cols, row: Math.floor(k / cols) };
}

export function sheetUrl(sb, sheet) {
  const name = sb.name.replace(/\$M/g, String(sheet));
  let url = sb.base.replace(/\$L/g, String(sb.level)).replace(/\$N/g, name);
  if (sb.sigh) url += (url.includes('?') ? '&' : '?') + 'sigh=' + encodeURIComponent(sb.sigh);
  return url;
}

// A file's sheets: the last key frame at or before t + 0.05 s.
export function fileFrame(previews, t) {
  const times = previews.times || [];
  if (!times.length) return null;
  const at = finite(t) + 0.05;
  let lo = 0;
  let hi = times.length - 1;
  if (times[0] > at) return placeOf(0, previews.cols * previews.rows, previews.cols);
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return placeOf(lo, previews.cols * previews.rows, previews.cols);
}

// A downloaded file's preview sheets from the answer of `file_previews`: the key frames'
// times, each sheet's address (toUrl of its serving key), the frame size, 10 by 10 a
// sheet. Null for an answer without sheets or times, or with a key that has no address.
export function filePreviewsOf(path, answer, toUrl) {
  if (!answer || typeof answer !== 'object') return null;
  const { sheets, times, width, height } = answer;
  if (!Array.isArray(sheets) || !sheets.length || !Array.isArray(times) || !times.length) return null;
  const urls = sheets.map((k) => (typeof k === 'string' && k ? toUrl(k) : null));
  if (urls.some((u) => !u)) return null;
  const w = Number(width);
  const h = Number(height);
  return {
    path, local: true, times: times.map((t) => finite(t)), urls,
    w: w > 0 ? w : 192, h: h > 0 ? h : 108, cols: 10, rows: 10,
  };
}

// The preview box's size and centre over a bar.
export function previewBox(w, h, barWidth, pointerX) {
  const scale = Math.min(176 / w, 132 / h) * (barWidth < 520 ? 0.75 : 1);
  const bw = Math.round(w * scale);
  const bh = Math.round(h * scale);
  const half = bw / 2;
  const centre = Math.max(half, Math.min(Math.max(half, barWidth - half), pointerX));
  return { scale, w: bw, h: bh, centre };
}

// ---- quality ----

export const QUALITY_HEIGHT = Object.freeze({
  highres: 4320, hd2880: 2880, hd2160: 2160, hd1440: 1440, hd1080: 1080,
  hd720: 720, large: 480, medium: 360, small: 240, tiny: 144,
});

export function knownLevels(levels) {
  return (Array.isArray(levels) ? levels : []).filter((l) => typeof l === 'string' && QUALITY_HEIGHT[l]);
}

// choice: "auto", "best" or a height (number or text). Levels best first.
export function levelForChoice(levels, choice) {
  const known = knownLevels(levels);
  if (!known.length || choice === 'auto' || choice === undefined || choice === null) return null;
  if (choice === 'best') return known[0];
  const h = Number(choice);
  if (!Number.isFinite(h)) return null;
  return known.find((l) => QUALITY_HEIGHT[l] <= h) || known[known.length - 1];
}

export function plainName(level) {
  return QUALITY_HEIGHT[level] ? QUALITY_HEIGHT[level] + 'p' : String(level || '');
}

// {res, hdr}: YouTube's label when it names this level's height, else the plain name.
export function levelNames(level, labels) {
  const label = labels && typeof labels[level] === 'string' ? labels[level] : '';
  const m = /^(\d+)p(\d*)/.exec(label);
  if (m && Number(m[1]) === QUALITY_HEIGHT[level]) {
    return { res: m[1] + 'p' + m[2], hdr: /\bhdr\b/i.test(label.slice(m[0].length)) };
  }
  return { res: plainName(level), hdr: false };
}

// A downloaded file's label shortened for the quality button.
export function fileButtonText(label) {
  if (!label) return 'File';
  const m = /^(\d+)p/.exec(label);
  if (!m) return label;
  return m[1] + 'p' + (/\bHDR\b/i.test(label) ? ' HDR' : '');
}

// A downloaded file's note in the quality menu: the label's beginning (height, "p",
// frame-rate digits) and " HDR" when the label has it; a label of another form as it is.
export function fileNote(label) {
  const text = typeof label === 'string' ? label : '';
  const m = /^\d+p\d*/.exec(text);
  if (!m) return text;
  return m[0] + (/\bHDR\b/i.test(text) ? ' HDR' : '');
}

// Better files first: twice the label's leading number, plus one for HDR.
export function fileScore(label) {
  const text = typeof label === 'string' ? label : '';
  const m = /^(\d+)/.exec(text);
  return (m ? 2 * Number(m[1]) : 0) + (/\bHDR\b/i.test(text) ? 1 : 0);
}

// The downloaded files of a video for the quality menu, best first: its finished records
// with a height and a path, not offline and in the folder (`keep`), one per path, then the
// remembered copy when none of those is it. Each as {path, label, note, rec}.
export function videoFileList(records, remembered, videoId, keep, same = (a, b) => a === b) {
  const out = [];
  const add = (rec, label) => {
    if (out.some((f) => same(f.path, rec.path))) return;
    out.push({ path: rec.path, label, note: fileNote(label), rec });
  };
  for (const d of records) {
    if (!d || d.videoId !== videoId || d.status !== 'done' || !(Number(d.height) > 0)) continue;
    if (typeof d.path !== 'string' || !d.path || d.offline || !keep(d.path)) continue;
    add(d, d.qualityLabel || d.label || '');
  }
  if (remembered && typeof remembered.path === 'string' && remembered.path) {
    const label = remembered.label || '';
    add({ videoId, path: remembered.path, label, qualityLabel: label }, label);
  }
  return out
    .map((f, i) => ({ f, i }))
    .sort((a, b) => fileScore(b.f.label) - fileScore(a.f.label) || a.i - b.i)
    .map((x) => x.f);
}

// The quality button's text while streaming (tr: the translation function).
export function qualityButtonText(info, choice, tr = (s, ...v) => v.reduce((t, x, i) => t.replace(`{${i}}`, x), s)) {
  const current = info && info.current && QUALITY_HEIGHT[info.current] ? info.current : '';
  let name = '';
  if (current) {
    const n = levelNames(current, info.labels);
    name = plainName(current) + (n.hdr ? ' HDR' : '');
  }
  if (choice === 'auto') return name ? tr('Auto · {0}', name) : tr('Auto');
  return name || tr('Quality');
}

// ---- keys ----

export const SHORTCUTS = Object.freeze([
  { id: 'playPause', label: /* i18n */ 'Play / pause', key: 'k', scope: 'player' },
  { id: 'back5', label: /* i18n */ 'Back 5 seconds', key: 'ArrowLeft', scope: 'player' },
  { id: 'forward5', label: /* i18n */ 'Forward 5 seconds', key: 'ArrowRight', scope: 'player' },
  { id: 'back10', label: /* i18n */ 'Back 10 seconds', key: 'j', scope: 'player' },
  { id: 'forward10', label: /* i18n */ 'Forward 10 seconds', key: 'l', scope: 'player' },
  { id: 'volumeUp', label: /* i18n */ 'Volume up', key: 'ArrowUp', scope: 'player' },
  { id: 'volumeDown', label: /* i18n */ 'Volume down', key: 'ArrowDown', scope: 'player' },
  { id: 'mute', label: /* i18n */ 'Mute', key: 'm', scope: 'player' },
  { id: 'slower', label: /* i18n */ 'Slower', key: '<', scope: 'player' },
  { id: 'faster', label: /* i18n */ 'Faster', key: '>', scope: 'player' },
  { id: 'captions', label: /* i18n */ 'Captions on / off', key: 'c', scope: 'player' },
  { id: 'loop', label: /* i18n */ 'Loop on / off', key: 'r', scope: 'player' },
  { id: 'nextVideo', label: /* i18n */ 'Next video in the playlist', key: 'Shift+n', scope: 'player' },
  { id: 'prevVideo', label: /* i18n */ 'Previous video in the playlist', key: 'Shift+p', scope: 'player' },
  { id: 'fullscreen', label: /* i18n */ 'Full screen', key: 'f', scope: 'player' },
  { id: 'expand', label: /* i18n */ 'Expand / shrink', key: 't', scope: 'player' },
  { id: 'miniplayer', label: /* i18n */ 'Miniplayer on / off', key: 'i', scope: 'player' },
  { id: 'download', label: /* i18n */ 'Download', key: 'd', scope: 'player' },
  { id: 'save', label: /* i18n */ 'Save to playlist', key: 's', scope: 'player' },
  { id: 'linkBox', label: /* i18n */ 'Go to the link box', key: '/', scope: 'app' },
  { id: 'refresh', label: /* i18n */ 'Refresh', key: 'F5', scope: 'app' },
  { id: 'downloads', label: /* i18n */ 'Downloads', key: 'Ctrl+j', scope: 'app' },
  { id: 'settings', label: /* i18n */ 'Settings', key: 'Ctrl+,', scope: 'app' },
]);

const MODIFIERS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS', 'Super', 'Hyper']);
const NO_KEY = new Set(['Dead', 'Unidentified', 'Process', '']);

export function isModifierKey(key) {
  return MODIFIERS.has(key);
}

// A key press as a key text ("Ctrl+Shift+ArrowLeft", "<", "Shift+n"), or "" for none.
export function comboOf(e) {
  const raw = typeof e.key === 'string' ? e.key : '';
  if (MODIFIERS.has(raw) || NO_KEY.has(raw)) return '';
  let key;
  if (raw === ' ' || raw === 'Spacebar') key = 'Space';
  else if ([...raw].length === 1) key = raw.toLowerCase();
  else key = raw;
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  const letter = [...key].length === 1 && key.toLowerCase() !== key.toUpperCase();
  if (e.shiftKey && ([...key].length > 1 || letter)) parts.push('Shift');
  parts.push(key);
  return parts.join('+');
}

const KEY_WORDS = { ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓', Space: 'Space', Escape: 'Esc', Delete: 'Del' };

export function keyLabel(text) {
  if (!text) return 'none';
  const parts = text === '+' ? ['+'] : text.endsWith('++') ? [...text.slice(0, -2).split('+'), '+'] : text.split('+');
  return parts.map((p) => KEY_WORDS[p] || ([...p].length === 1 ? p.toUpperCase() : p)).join(' + ');
}

// Keys the picker never stores: Esc keeps the old key, Backspace and Delete remove it.
const NOT_PICKED = new Set(['Escape', 'Backspace', 'Delete']);

// Whether a text is one the picker could have stored (as comboOf writes it): "Ctrl",
// "Alt", "Shift" in that order, Shift only before a letter or a named key, then "Space",
// one character in lower case, or a key's own name.
export function isKeyText(text) {
  if (typeof text !== 'string') return false;
  let rest = text;
  const mods = [];
  for (const m of ['Ctrl', 'Alt', 'Shift']) {
    if (rest.startsWith(m + '+') && rest.length > m.length + 1) {
      mods.push(m);
      rest = rest.slice(m.length + 1);
    }
  }
  if (rest === 'Space') return true;
  const chars = [...rest];
  if (chars.length === 1) {
    const c = chars[0];
    if (c !== c.toLowerCase() || /\s/u.test(c)) return false;
    return !mods.includes('Shift') || c.toLowerCase() !== c.toUpperCase();
  }
  return /^[A-Z][A-Za-z0-9]+$/.test(rest) && !NOT_PICKED.has(rest) && !NO_KEY.has(rest) && !MODIFIERS.has(rest);
}

// The user's keys: an object of key texts the picker could give, or "" for no key; any
// other value (a key name a keyboard layout reported as "Unidentified", not a text...)
// counts as not stored, so the shortcut keeps its default.
export function storedKeys(keys) {
  if (!keys || typeof keys !== 'object' || Array.isArray(keys)) return {};
  const out = {};
  for (const [id, v] of Object.entries(keys)) if (v === '' || isKeyText(v)) out[id] = v;
  return out;
}

export function keyFor(keys, id) {
  const k = storedKeys(keys);
  if (Object.prototype.hasOwnProperty.call(k, id)) return k[id];
  const s = SHORTCUTS.find((x) => x.id === id);
  return s ? s.key : '';
}

export function shortcutForKey(keys, combo) {
  if (!combo) return null;
  return SHORTCUTS.find((s) => keyFor(keys, s.id) === combo) || null;
}

// Gives id the key; a shortcut that had it keeps a stored "" (removing it would bring
// back its default, perhaps the same key). Answers {keys, loser}.
export function reassign(keys, id, combo) {
  const next = { ...storedKeys(keys) };
  let loser = null;
  if (combo) {
    for (const s of SHORTCUTS) {
      if (s.id !== id && keyFor(next, s.id) === combo) {
        next[s.id] = '';
        loser = s;
      }
    }
  }
  next[id] = combo;
  return { keys: next, loser };
}

// ---- the playlist order ----

export function shuffled(list, random = Math.random) {
  const a = list.slice();
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}

// The queue's play order with Shuffle on: the playing position first, then the rest at
// random; positions loaded later are shuffled and appended.
export function ensureOrder(queue, pos, random = Math.random) {
  const n = queue.items.length;
  if (!queue.order) {
    const first = Math.min(Math.max(0, pos), Math.max(0, n - 1));
    const rest = [];
    for (let i = 0; i < n; i++) if (i !== first) rest.push(i);
    queue.order = n ? [first, ...shuffled(rest, random)] : [];
  } else if (queue.order.length < n) {
    const have = new Set(queue.order);
    const added = [];
    for (let i = 0; i < n; i++) if (!have.has(i)) added.push(i);
    queue.order = queue.order.concat(shuffled(added, random));
  }
  return queue.order;
}

// The playing position: by video id, -1 when it left the list.
export function positionOf(queue, videoId) {
  return queue.items.findIndex((it) => it.video && it.video.videoId === videoId);
}

// One step from pos (dir +1/-1): a position, or -1 at either end.
export function stepFrom(queue, pos, dir, shuffle, random = Math.random) {
  if (shuffle) {
    const order = ensureOrder(queue, pos, random);
    const at = order.indexOf(pos);
    const next = at < 0 ? -1 : at + dir;
    return next >= 0 && next < order.length ? order[next] : -1;
  }
  const next = pos + dir;
  return next >= 0 && next < queue.items.length ? next : -1;
}

// The wrap-around at the end: -1 unless Loop is on; with Shuffle a fresh order whose first
// is not the video that just ended.
export function wrapAround(queue, justPlayed, { loop, shuffle }, random = Math.random) {
  const n = queue.items.length;
  if (!loop || !n) return -1;
  if (!shuffle) return 0;
  const order = shuffled([...Array(n).keys()], random);
  if (n >= 2 && order[0] === justPlayed) [order[0], order[1]] = [order[1], order[0]];
  queue.order = order;
  return order[0];
}

// The previous item's position, or -1.
export function prevPosition(queue, videoId, { loop, shuffle }, random = Math.random) {
  if (!queue) return -1;
  const n = queue.items.length;
  const pos = positionOf(queue, videoId);
  if (pos < 0) return n ? Math.min(Math.max(0, queue.index), n - 1) : -1;
  const back = stepFrom(queue, pos, -1, shuffle, random);
  if (back >= 0) return back;
  if (loop && n >= 2) {
    if (shuffle) {
      const order = ensureOrder(queue, pos, random);
      return order[order.length - 1];
    }
    return n - 1;
  }
  return -1;
}

// "3 / 12", "3 / 12+" while more can be loaded, "1 video" / "{0} videos" when the
// playing video is not in the list.
export function countText(queue, videoId, more, tr = (s, ...v) => v.reduce((t, x, i) => t.replace(`{${i}}`, x), s)) {
  const n = queue.items.length;
  const pos = positionOf(queue, videoId);
  if (pos < 0) return n === 1 ? tr('1 video') : tr('{0} videos', n);
  return `${pos + 1} / ${n}${more ? '+' : ''}`;
}

// ---- the narrow bar ----

// Which of the order's elements step out: as few as it takes, in order. fits(hidden)
// answers whether the bar fits with that set hidden.
export function squeeze(order, fits) {
  const hidden = [];
  for (const item of order) {
    if (fits(hidden)) break;
    hidden.push(item);
  }
  return hidden;
}

// ---- captions ----

// The lines to show from the active cues' texts: split, trimmed, empty ones and repeats
// dropped (automatic captions repeat the line before), the last two.
export function cueLines(texts) {
  const out = [];
  for (const t of texts) {
    for (const line of String(t || '').split(/\r?\n/)) {
      const s = line.trim();
      if (s && !out.includes(s)) out.push(s);
    }
  }
  return out.slice(-2);
}

// A file's caption entry as a track: "xx-orig" is the automatic track of "xx".
export function fileTrack(entry, languageName, tr = (s, ...v) => v.reduce((t, x, i) => t.replace(`{${i}}`, x), s)) {
  const raw = String(entry.code || '');
  const auto = raw.endsWith('-orig');
  const code = auto ? raw.slice(0, -5) : raw;
  const named = languageName(code) || code;
  return { code, name: auto ? tr('{0} (auto-generated)', named) : named, auto, file: entry.file };
}

// The track the captions key shows: the last picked (same code and kind, else same code),
// else the first that is not automatic, else the first.
export function trackForKey(tracks, last) {
  if (!tracks.length) return null;
  if (last && typeof last.code === 'string') {
    const exact = tracks.find((t) => t.code === last.code && !!t.auto === !!last.auto);
    if (exact) return exact;
    const code = tracks.find((t) => t.code === last.code);
    if (code) return code;
  }
  return tracks.find((t) => !t.auto) || tracks[0];
}

// ---- frame messages ----

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';

const SHAPES = {
  qmQuality: (v) => isObj(v) && Array.isArray(v.levels) && v.levels.every(isText) && isText(v.current) &&
    isObj(v.labels) && Object.values(v.labels).every(isText) && isText(v.currentLabel),
  qmCaptions: (v) => isObj(v) && (v.tracks === undefined || (Array.isArray(v.tracks) &&
    v.tracks.every((t) => isObj(t) && isText(t.code) && isText(t.name) && typeof t.auto === 'boolean'))),
  qmPlayability: (v) => isObj(v) && ['videoId', 'status', 'starts', 'storyboard'].every((k) => isText(v[k])),
  qmSize: (v) => isObj(v) && Number.isFinite(v.w) && Number.isFinite(v.h) && v.w > 0 && v.h > 0,
  qmBoost: (v) => typeof v === 'boolean',
  qmShotDone: (v) => isObj(v) && isText(v.id) && (v.error === true || v.buf instanceof ArrayBuffer),
  qmFailed: (v) => v === 'qmSetCaptions' || v === 'qmSetQuality',
};

// A message event from the player frame as [key, value], or null: it must come from the
// current frame's window and the player host's origin, hold exactly one known key, and
// its value must have that key's shape.
export function frameMessage(e, frameWindow, playerOrigin) {
  if (!e || !frameWindow || e.source !== frameWindow) return null;
  if (!playerOrigin || e.origin !== playerOrigin) return null;
  const d = e.data;
  if (!isObj(d)) return null;
  const keys = Object.keys(d);
  if (keys.length !== 1 || !Object.prototype.hasOwnProperty.call(SHAPES, keys[0])) return null;
  const key = keys[0];
  let ok = false;
  try {
    ok = SHAPES[key](d[key]);
  } catch {
    ok = false;
  }
  return ok ? [key, d[key]] : null;
}
