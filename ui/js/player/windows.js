// The rules of the player's other forms that need no page: the miniplayer's size, place
// and resizing, the back-to-top arrow beside it, the pop-out's place and size, the
// snapshot handed to the pop-out, the menu sent to the menu window with its numbered
// items, and the press that only closes a menu in another window.

export const MINI_WIDTH = { s: 400, m: 560, l: 720 };
export const MINI_EDGE = 8;
export const MINI_POS_DEFAULT = 18;
export const DRAG_START_PX = 5;
export const PIP_DRAG_START_PX = 4;
export const GROW = 1.5;
export const GROW_ROOM = 0.7;
export const CORNER_GAP = 24;
export const CLOSE_PRESS_MS = 300;
export const CLOSE_PRESS_QUIET_MS = 400;

const finiteOr = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// The size of a shape ar (= width / height) from a width, kept within the largest and
// smallest width and height, in the order that lets the largest bounds win over the shape.
export function aspectSize(width, ar, maxW, maxH, minW, minH) {
  let w = width;
  let h = width / ar;
  if (h > maxH) { h = maxH; w = h * ar; }
  if (w > maxW) { w = maxW; h = w / ar; }
  if (w < minW) { w = minW; h = w / ar; }
  if (h < minH) { h = minH; w = h * ar; }
  return { w, h };
}

// The stored `mini-pos`: distances that are not finite numbers count as the default.
export function readMiniPos(v) {
  const o = v && typeof v === 'object' ? v : {};
  return { right: finiteOr(o.right, MINI_POS_DEFAULT), bottom: finiteOr(o.bottom, MINI_POS_DEFAULT) };
}

// `setMiniPos`: each distance between 8 pixels and the window less the miniplayer less 8, rounded.
export function clampMiniPos(right, bottom, winW, winH, w, h) {
  const keep = (v, room) => Math.round(Math.max(MINI_EDGE, Math.min(finiteOr(v, MINI_POS_DEFAULT), room - MINI_EDGE)));
  return { right: keep(right, winW - w), bottom: keep(bottom, winH - h) };
}

// Where the back-to-top arrow (size × size, at home 28 from the right and 24 from the
// bottom) goes beside a miniplayer (its distances and size): null at home; above it when
// there is room, else to its left, level with its bottom.
export function arrowSpot(mini, winW, winH, size = 44) {
  const HOME_R = 28;
  const HOME_B = 24;
  const mLeft = winW - mini.right - mini.w;
  const mTop = winH - mini.bottom - mini.h;
  const mRight = winW - mini.right;
  const mBottom = winH - mini.bottom;
  const aLeft = winW - HOME_R - size;
  const aTop = winH - HOME_B - size;
  const overlaps = aLeft < mRight + 8 && aLeft + size > mLeft - 8 && aTop < mBottom + 8 && aTop + size > mTop - 8;
  if (!overlaps) return null;
  if (mTop - 12 - size >= 8) return { right: HOME_R, bottom: winH - (mTop - 12) };
  return { right: winW - mLeft + 12, bottom: Math.max(8, mini.bottom) };
}

// One move of a miniplayer grip. sx, sy: +1 right or bottom, -1 left or top, 0 for the
// other sides. With the lock, the start's shape is kept.
export function miniResize({ sx, sy, startW, startH, startRight, startBottom, dx, dy, short, lock, winW, winH }) {
  const minW = short ? 150 : 260;
  const minH = short ? 200 : 146;
  const maxW = winW - 16;
  const maxH = winH - 16;
  let w = startW + sx * dx;
  let h = startH + sy * dy;
  if (lock && startH > 0) {
    const ar = startW / startH;
    let big;
    if (sy === 0) big = w;
    else if (sx === 0) big = h * ar;
    else big = Math.max(w, h * ar);
    ({ w, h } = aspectSize(big, ar, maxW, maxH, minW, minH));
  } else {
    w = Math.max(minW, Math.min(w, maxW));
    h = Math.max(minH, Math.min(h, maxH));
  }
  w = Math.round(w);
  h = Math.round(h);
  return {
    w, h,
    right: sx > 0 ? startRight - (w - startW) : startRight,
    bottom: sy > 0 ? startBottom - (h - startH) : startBottom,
  };
}

// `grownPop`: 1.5 times, no more than fits in 70% of the screen's room, never below 1; the
// held point (fractions of the size) stays where it was.
export function grownPop({ x, y, w, h }, { fx = 0, fy = 0 } = {}, avail = {}) {
  const aw = finiteOr(avail.width, 0);
  const ah = finiteOr(avail.height, 0);
  let f = GROW;
  if (w > 0 && aw > 0) f = Math.min(f, (GROW_ROOM * aw) / w);
  if (h > 0 && ah > 0) f = Math.min(f, (GROW_ROOM * ah) / h);
  f = Math.max(1, f);
  return { x: x + fx * w * (1 - f), y: y + fy * h * (1 - f), w: w * f, h: h * f };
}

// `cornerPop`: the miniplayer's size (or the preset width at the video's shape), grown with
// the top left held, 24 pixels in from the lower right of the screen's room.
export function cornerPop({ miniSize, miniW, short }, avail) {
  const base = finiteOr(miniW, 560) || 560;
  let size;
  if (miniSize && miniSize.w > 0 && miniSize.h > 0) size = { w: miniSize.w, h: miniSize.h };
  else if (short) size = { w: 0.98 * base * 9 / 16, h: 0.98 * base };
  else size = { w: base, h: base * 9 / 16 };
  const g = grownPop({ x: 0, y: 0, ...size }, { fx: 0, fy: 0 }, avail);
  const left = finiteOr(avail.left, 0);
  const top = finiteOr(avail.top, 0);
  return { x: left + finiteOr(avail.width, 0) - CORNER_GAP - g.w, y: top + finiteOr(avail.height, 0) - CORNER_GAP - g.h, w: g.w, h: g.h };
}

// The `open_pip` arguments: whole pixels.
export function pipPlace(p) {
  return { x: Math.round(p.x), y: Math.round(p.y), width: Math.round(p.w), height: Math.round(p.h) };
}

// The snapshot read back from `pip-state`: null without a video; a start that is not
// finite counts as 0, a rate that is not a positive finite number as 1.
export function readPipState(v) {
  if (!v || typeof v !== 'object' || !v.video || typeof v.video !== 'object' || !v.video.videoId) return null;
  const start = finiteOr(v.start, 0);
  const rate = finiteOr(v.rate, 1);
  return {
    video: v.video,
    sourceId: typeof v.sourceId === 'string' ? v.sourceId : null,
    start: Math.max(0, start),
    paused: v.paused === true,
    rate: rate > 0 ? rate : 1,
    quality: typeof v.quality === 'string' ? v.quality : undefined,
    loop: v.loop === true,
    queue: v.queue && typeof v.queue === 'object' ? v.queue : null,
    mini: v.mini === true,
    expand: v.expand === true,
  };
}

// Player options of a snapshot (Part of opening a video there).
export function snapshotOptions(s) {
  const o = { start: s.start, paused: s.paused, rate: s.rate, loop: s.loop, queue: s.queue };
  if (s.quality) o.quality = s.quality;
  return o;
}

// ---- the menu sent to the menu window ----

function tidy(items) {
  const out = [];
  for (const item of items || []) {
    if (!item) continue;
    if (item === '-') {
      if (out.length && out[out.length - 1] !== '-') out.push('-');
    } else if (typeof item === 'object') {
      out.push(item);
    }
  }
  while (out.length && out[out.length - 1] === '-') out.pop();
  return out;
}

const iconName = (item) => (item.checked ? 'check' : (typeof item.icon === 'string' ? item.icon : ''));
const text = (v) => (v === undefined || v === null ? '' : String(v));

// The payload's entries and the runnable items in the order of their numbers: a row's id
// is its place in that list; a submenu row carries its note and its numbered sub-items;
// icons travel by name.
export function numberMenu(items) {
  const runnable = [];
  const walk = (list) => tidy(list).map((item) => {
    if (item === '-') return { sep: true };
    if (Array.isArray(item.sub)) {
      return { label: text(item.label), icon: iconName(item), note: text(item.note), sub: walk(item.sub) };
    }
    runnable.push(item);
    return { id: runnable.length - 1, label: text(item.label), danger: !!item.danger, icon: iconName(item) };
  });
  const entries = walk(items);
  return { entries, runnable };
}

// The item of a picked number: the text must be a whole number inside the list.
export function pickedItem(picked, runnable) {
  if (typeof picked !== 'string' || !/^\d{1,9}$/.test(picked)) return null;
  const n = Number(picked);
  return n < runnable.length ? runnable[n] : null;
}

// The press that only closes: armed after a menu closed without a pick (unless a press
// closed one less than 400 ms ago), for the next 300 ms.
export function pressGate(now = () => Date.now()) {
  let armedUntil = 0;
  let lastClose = -Infinity;
  return {
    arm() {
      if (now() - lastClose < CLOSE_PRESS_QUIET_MS) return;
      armedUntil = now() + CLOSE_PRESS_MS;
    },
    armed() {
      return now() < armedUntil;
    },
    // A press: true when it only closes (a menu is open, or the gate is armed).
    press(menuOpen) {
      if (!menuOpen && !(now() < armedUntil)) return false;
      armedUntil = 0;
      lastClose = now();
      return true;
    },
  };
}
