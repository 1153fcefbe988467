// Long lists drawn in windows: of a list of thousands of cards or rows, only those
// near the visible part of the main area are in the page; two spacers keep the
// scroll height and position. A redraw of the window adds and drops only the items
// that came into or left it, so an item on screen keeps its element (and its focus,
// open menu state and badges) while the list scrolls. A list given anew (`refill`)
// keeps the elements of the items it still holds unchanged and builds only the rest.
import { el, letPictureGo } from './dom.js';

// Lists up to this long are drawn whole.
export const WINDOW_FROM = 150;
// How far beyond the visible part, above and below, items are kept drawn.
export const MARGIN_PX = 1200;
// Items drawn before the first measure, enough to fill a tall window.
const FIRST_DRAW = 48;
// Cards of a new grid drawn before its first measure: a screenful of them.
const FIRST_GRID = 16;

const live = new Set();
let hooked = false;
let frame = 0;

function scroller() {
  return globalThis.document.querySelector('.main');
}

// Scrolls the main area so that the point `offset` px into the box sits mid-view.
function centreIn(main, box, offset) {
  const boxTop = box.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
  main.scrollTop = Math.max(0, boxTop + offset - (main.clientHeight || 0) / 2);
}

function updateAll() {
  frame = 0;
  for (const w of [...live]) {
    if (!w.box.isConnected) live.delete(w);
    else w.update();
  }
}

function soon() {
  if (frame) return;
  const raf = globalThis.requestAnimationFrame;
  frame = raf ? raf(updateAll) : setTimeout(updateAll, 16);
}

function hook() {
  if (hooked) return;
  const main = scroller();
  if (!main) return;
  hooked = true;
  main.addEventListener('scroll', soon, { passive: true });
  globalThis.addEventListener('resize', soon);
  // Fonts that come in late change the cards' height: placed grids measure again.
  const fonts = globalThis.document.fonts;
  if (fonts && fonts.addEventListener) {
    fonts.addEventListener('loadingdone', () => {
      for (const w of live) if (w.stale) w.stale();
      soon();
    });
  }
}

function gapOf(box) {
  const style = globalThis.getComputedStyle ? globalThis.getComputedStyle(box) : null;
  const gap = style ? parseFloat(style.rowGap) : NaN;
  return Number.isFinite(gap) ? gap : 0;
}

function columnsOf(box, grid) {
  if (!grid) return 1;
  const style = globalThis.getComputedStyle ? globalThis.getComputedStyle(box) : null;
  const cols = style && style.gridTemplateColumns ? style.gridTemplateColumns.split(' ').filter((c) => c && c !== 'none').length : 0;
  return cols > 0 ? cols : 1;
}

// Puts `want` (elements in order) between `before` (or the box's start) and `after`
// (or its end), moving only those out of place, so elements that keep their order
// stay where they are (and keep the focus).
function arrange(box, want, before, after) {
  let cursor = before ? before.nextSibling : box.firstChild;
  for (const n of want) {
    if (n === cursor) cursor = cursor.nextSibling;
    else box.insertBefore(n, cursor || after);
  }
}

// Which old elements a new list can keep: by the item's identity (`id`), when the
// item drawn then is the same as now (`same`).
function reusable(oldItems, oldNodes, items, id, same) {
  const byId = new Map();
  for (const [i, n] of oldNodes) {
    const k = id(oldItems[i], i);
    if (!byId.has(k)) byId.set(k, { item: oldItems[i], node: n });
  }
  const kept = new Map();
  if (!byId.size) return kept;
  items.forEach((item, i) => {
    const k = id(item, i);
    const old = byId.get(k);
    if (old && same(old.item, item)) {
      kept.set(i, old.node);
      byId.delete(k);
    }
  });
  return kept;
}

const identical = (a, b) => a === b;

// An element leaving the list for good: its pictures let go of their decoded bitmaps
// now, not when the element is collected (a scroll through thousands of cards would
// otherwise keep every picture it passed).
function drop(n) {
  n.remove();
  if (n.querySelectorAll) for (const img of n.querySelectorAll('img')) letPictureGo(img);
}

// The elements of `nodes` kept for the new list (by reusable), every other one taken out.
function keepFor(oldItems, nodes, next, id, same) {
  const kept = reusable(oldItems, nodes, next, id, same);
  const keep = new Set(kept.values());
  for (const n of nodes.values()) if (!keep.has(n)) drop(n);
  return kept;
}

// Takes out the drawn items outside [from, to).
function dropOutside(nodes, from, to) {
  for (const [i, n] of nodes) {
    if (i < from || i >= to) {
      drop(n);
      nodes.delete(i);
    }
  }
}

// The range [first, last) of units (items, or rows of `per` items) widened to hold the
// drawn item that has the focus, so the focus is never taken out with its element.
function withFocus(box, nodes, first, last, per = 1) {
  const active = globalThis.document.activeElement;
  if (active && box.contains(active)) {
    for (const [i, n] of nodes) {
      if (n.contains(active)) {
        const u = Math.floor(i / per);
        first = Math.min(first, u);
        last = Math.max(last, u + 1);
      }
    }
  }
  return [first, last];
}

// Where the box's top and the scroller's height are now.
function placeIn(main, box) {
  return { boxTop: box.getBoundingClientRect().top - main.getBoundingClientRect().top, height: main.clientHeight || 0 };
}

// The scroller's view with its margins, in the box's own coordinates (`at`: the box's
// place as read before, when nothing has moved it since).
function viewIn(main, box, margin = MARGIN_PX, at = null) {
  const { boxTop, height } = at || placeIn(main, box);
  return { viewTop: -boxTop - margin, viewBottom: -boxTop + height + margin };
}

// The rows [firstRow, lastRow) of `cols` items, `pitch` apart, to draw for the view; the
// item holding the focus stays drawn, with all between it and the window.
function rowsToDraw(main, box, nodes, count, cols, pitch, margin = MARGIN_PX, at = null) {
  const { viewTop, viewBottom } = viewIn(main, box, margin, at);
  const rows = Math.ceil(count / cols);
  const shownRow = Math.max(0, Math.min(rows - 1, Math.floor(viewTop / pitch)));
  const [firstRow, lastRow] = withFocus(box, nodes, shownRow,
    Math.min(rows, Math.max(shownRow + 1, Math.ceil(viewBottom / pitch))), cols);
  return { rows, firstRow, lastRow };
}

// Draws items [from, to) between `before` and `after` (null: in the list's order alone),
// taking out the drawn items outside it.
function drawRange(box, nodes, node, from, to, before, after) {
  dropOutside(nodes, from, to);
  const want = [];
  for (let i = from; i < to; i++) want.push(node(i));
  arrange(box, want, before, after);
}

function setSpacer(spacer, h) {
  const hidden = h <= 0;
  const height = Math.max(0, h) + 'px';
  if (spacer.hidden !== hidden) spacer.hidden = hidden;
  if (spacer.style.height !== height) spacer.style.height = height;
}

// Fills `box` with the items, drawn by build(item, index), whole when the list is short
// and in a window when it is long. `grid` says the box lays its items out in columns.
// `id(item, index)` names what an element shows, so `refill` can keep it; `same(a, b)`
// says whether an item drawn before still draws the same (default: the same object).
// Answers { update, nodeAt(index), scrollTo(index), refill(items) }; refill answers
// false when the box must be drawn anew instead (no `id`, or the list crossed the
// length from which it is windowed). A one-column list whose items come in kinds of
// differing heights (headings among rows) names each item's kind with `kind(item)`.
export function windowed(box, items, build, { grid = false, from = WINDOW_FROM, id = null, same = identical, kind = null } = {}) {
  if (items.length <= from) {
    let nodes = new Map(items.map((item, i) => [i, build(item, i)]));
    box.append(...nodes.values());
    return {
      box,
      update() {},
      nodeAt: (i) => nodes.get(i) || null,
      scrollTo(i) { const n = nodes.get(i); if (n) n.scrollIntoView({ block: 'center' }); },
      refill(next) {
        if (!id || next.length > from) return false;
        const kept = reusable(items, nodes, next, id, same);
        const fresh = new Map(next.map((item, i) => [i, kept.get(i) || build(item, i)]));
        const keep = new Set(fresh.values());
        for (const n of nodes.values()) if (!keep.has(n)) drop(n);
        arrange(box, [...fresh.values()], null, null);
        items = next;
        nodes = fresh;
        return true;
      },
    };
  }
  if (grid) return windowedGrid(box, items, build, { from, id, same });
  if (kind) return windowedKinds(box, items, build, { from, id, same, kind });
  box.classList.add('windowed');
  const top = el('div', { class: 'win-spacer', 'aria-hidden': 'true' });
  const bottom = el('div', { class: 'win-spacer', 'aria-hidden': 'true' });
  let nodes = new Map();
  let first = 0;
  let last = Math.min(items.length, FIRST_DRAW);
  let pitch = 0;
  for (let i = first; i < last; i++) nodes.set(i, build(items[i], i));
  box.append(top, ...[...nodes.values()], bottom);

  const node = (i) => {
    let n = nodes.get(i);
    if (!n) {
      n = build(items[i], i);
      nodes.set(i, n);
    }
    return n;
  };

  function layoutOf() {
    return { cols: columnsOf(box, grid), gap: gapOf(box) };
  }

  // The row pitch: the distance between the first and the last drawn rows over the rows
  // between, so rows of differing heights average out; one row gives its own height.
  function measure(cols = layoutOf().cols) {
    const sample = nodes.get(first);
    if (!sample) return pitch;
    const lastRowStart = first + Math.floor((last - 1 - first) / cols) * cols;
    const end = nodes.get(lastRowStart);
    const span = end && end !== sample ? end.getBoundingClientRect().top - sample.getBoundingClientRect().top : 0;
    const rows = Math.round((lastRowStart - first) / cols);
    if (span > 0 && rows > 0) pitch = span / rows;
    else if (sample.offsetHeight > 0) pitch = sample.offsetHeight + layoutOf().gap;
    return pitch;
  }

  const rowsHeight = (rows, gap) => (rows > 0 ? rows * pitch - gap : 0);

  function update(force = false) {
    const main = scroller();
    if (!main || !box.isConnected) return;
    const { cols, gap } = layoutOf();
    // A list given anew keeps the pitch of the rows drawn before it.
    if (!(force && pitch) && !measure(cols)) return;
    const { rows, firstRow, lastRow } = rowsToDraw(main, box, nodes, items.length, cols, pitch);
    const nextFirst = firstRow * cols;
    const nextLast = Math.min(items.length, lastRow * cols);
    if (force || nextFirst !== first || nextLast !== last) {
      drawRange(box, nodes, node, nextFirst, nextLast, top, bottom);
      first = nextFirst;
      last = nextLast;
    }
    setSpacer(top, rowsHeight(firstRow, gap));
    setSpacer(bottom, rowsHeight(rows - lastRow, gap));
  }

  const w = { box, update: () => update() };
  live.add(w);
  hook();
  return {
    box,
    update: () => update(),
    nodeAt: (i) => nodes.get(i) || null,
    // Scrolls the main area to the item's row and draws it.
    scrollTo(i) {
      const main = scroller();
      if (!main || !measure()) return;
      const { cols } = layoutOf();
      centreIn(main, box, Math.floor(i / cols) * pitch);
      update();
    },
    refill(next) {
      if (!id || next.length <= from || !pitch || !box.isConnected) return false;
      const kept = keepFor(items, nodes, next, id, same);
      items = next;
      nodes = kept;
      update(true);
      return true;
    },
  };
}

// A one-column list of items of a few kinds: each kind's height is measured on a drawn
// item of that kind, and every item's place follows from the kinds before it, so the
// list keeps one height however many of each kind the window holds (an average pitch
// would change the height, and move what is on screen, as the window moved).
function windowedKinds(box, items, build, { from, id, same, kind }) {
  box.classList.add('windowed');
  const top = el('div', { class: 'win-spacer', 'aria-hidden': 'true' });
  const bottom = el('div', { class: 'win-spacer', 'aria-hidden': 'true' });
  let nodes = new Map();
  let kinds = items.map((item) => String(kind(item)));
  let first = 0;
  let last = Math.min(items.length, FIRST_DRAW);
  const heights = new Map();
  let tops = null;
  for (let i = first; i < last; i++) nodes.set(i, build(items[i], i));
  box.append(top, ...[...nodes.values()], bottom);

  const node = (i) => {
    let n = nodes.get(i);
    if (!n) {
      n = build(items[i], i);
      nodes.set(i, n);
    }
    return n;
  };
  const heightOf = (n) => {
    const h = n.getBoundingClientRect().height;
    return h > 0 ? h : n.offsetHeight;
  };

  // The height of each kind drawn; a kind not drawn yet counts as the first one known.
  function measure() {
    const seen = new Set();
    for (const [i, n] of nodes) {
      const k = kinds[i];
      if (seen.has(k)) continue;
      seen.add(k);
      const h = heightOf(n);
      if (h > 0 && !(Math.abs((heights.get(k) || 0) - h) < 0.5)) {
        heights.set(k, h);
        tops = null;
      }
    }
    return heights.size > 0;
  }

  // Where each item starts, from the top of the first; tops[n] is the whole height.
  function placeAll(gap) {
    if (tops) return tops;
    const fallback = heights.values().next().value;
    tops = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) tops[i + 1] = tops[i] + (heights.get(kinds[i]) || fallback) + gap;
    return tops;
  }

  // The first item whose end is below `y`.
  function indexAt(y) {
    let lo = 0;
    let hi = items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  let gapNow = 0;
  function update(force = false) {
    const main = scroller();
    if (!main || !box.isConnected || !items.length) return;
    const gap = gapOf(box);
    if (gap !== gapNow) {
      gapNow = gap;
      tops = null;
    }
    if (!measure()) return;
    placeAll(gap);
    const { viewTop, viewBottom } = viewIn(main, box);
    const shownFirst = indexAt(Math.max(0, viewTop));
    // The item holding the focus stays drawn, with all between it and the window.
    const [nextFirst, nextLast] = withFocus(box, nodes, shownFirst,
      Math.min(items.length, Math.max(shownFirst + 1, indexAt(Math.max(0, viewBottom)) + 1)));
    if (force || nextFirst !== first || nextLast !== last) {
      drawRange(box, nodes, node, nextFirst, nextLast, top, bottom);
      first = nextFirst;
      last = nextLast;
      // Items just drawn may be of a kind not measured before.
      let unmeasured = false;
      for (let i = first; i < last && !unmeasured; i++) unmeasured = !heights.has(kinds[i]);
      if (unmeasured && measure()) placeAll(gap);
    }
    setSpacer(top, first > 0 ? tops[first] - gap : 0);
    setSpacer(bottom, last < items.length ? tops[items.length] - tops[last] - gap : 0);
  }

  const w = { box, update: () => update() };
  live.add(w);
  hook();
  return {
    box,
    update: () => update(),
    nodeAt: (i) => nodes.get(i) || null,
    scrollTo(i) {
      const main = scroller();
      if (!main || !measure()) return;
      placeAll(gapOf(box));
      centreIn(main, box, tops[Math.max(0, Math.min(items.length, i))]);
      update();
    },
    refill(next) {
      if (!id || next.length <= from || !heights.size || !box.isConnected) return false;
      const kept = keepFor(items, nodes, next, id, same);
      items = next;
      kinds = items.map((item) => String(kind(item)));
      nodes = kept;
      tops = null;
      update(true);
      return true;
    },
  };
}

// A long grid: the drawn cards are placed at their row and column in one box as tall as
// all the rows, so a window move lays out only the cards that came in, never the grid.
// The columns and the row pitch are read from the grid itself, laid out for a moment
// with the drawn cards in it, only when the layout changes (width, zoom, card size,
// fonts), so places and height stay put while the list scrolls.
function windowedGrid(box, items, build, { from, id, same }) {
  box.classList.add('windowed');
  let nodes = new Map();
  let first = 0;
  // A new grid shows its first screenful at once and draws the cards beyond the visible
  // part a frame later, so the view opens at the cost of what it shows.
  let last = Math.min(items.length, FIRST_GRID);
  let opened = false;
  // { key, cols, xs, ws, gap, pitch }: the layout the cards are placed in; `gen` counts them.
  let layout = null;
  let gen = 0;
  const placed = new WeakMap();
  for (let i = first; i < last; i++) nodes.set(i, build(items[i], i));
  box.append(...nodes.values());

  function place(n, i) {
    const at = gen + ':' + i;
    if (placed.get(n) === at) return;
    placed.set(n, at);
    const c = i % layout.cols;
    const s = n.style;
    s.left = layout.xs[c] + 'px';
    s.top = Math.floor(i / layout.cols) * layout.pitch + 'px';
    s.width = layout.ws[c] ? layout.ws[c] + 'px' : '';
  }

  const node = (i) => {
    let n = nodes.get(i);
    if (!n) {
      n = build(items[i], i);
      nodes.set(i, n);
    }
    place(n, i);
    return n;
  };

  function styleOf() {
    return globalThis.getComputedStyle ? globalThis.getComputedStyle(box) : null;
  }

  function keyOf(style, width = box.clientWidth) {
    const body = globalThis.document.body;
    return style
      ? [width, style.gridTemplateColumns, style.columnGap, style.rowGap, style.fontSize, style.fontFamily,
        body ? body.className : '', globalThis.devicePixelRatio || 1].join('|')
      : '';
  }

  // Lays the drawn cards out in the grid's own flow to read its tracks and the tallest
  // card, then places them by those.
  function relayout(main) {
    if (box.classList.contains('win-placed')) {
      box.classList.remove('win-placed');
      for (const n of nodes.values()) n.style.width = '';
    }
    const style = styleOf();
    const tracks = style && style.gridTemplateColumns
      ? style.gridTemplateColumns.split(' ').filter((t) => t && t !== 'none').map((t) => parseFloat(t))
      : [];
    const cols = tracks.length || 1;
    const colGap = style ? parseFloat(style.columnGap) || 0 : 0;
    const gap = gapOf(box);
    const xs = [];
    const ws = [];
    let x = 0;
    for (let c = 0; c < cols; c++) {
      const w = Number.isFinite(tracks[c]) ? tracks[c] : 0;
      xs.push(x);
      ws.push(w);
      x += w + colGap;
    }
    let tallest = 0;
    for (const n of nodes.values()) {
      const r = n.getBoundingClientRect();
      tallest = Math.max(tallest, r.height > 0 ? r.height : n.offsetHeight);
    }
    // Nothing laid out (the list not on show): left in the flow until it is.
    if (!(tallest > 0)) {
      layout = null;
      return false;
    }
    // Read while the grid is laid out in its flow: placing the cards moves neither the
    // box nor its width, so the window is worked out from these without laying the
    // placed cards out again (the frame does that once, for the cards that stay).
    const width = box.clientWidth;
    const at = placeIn(main, box);
    box.classList.add('win-placed');
    gen += 1;
    // The key as it reads while placed (the box's style alone once it is no grid), so
    // the next frame finds the layout unchanged.
    layout = { key: keyOf(styleOf(), width), cols, xs, ws, gap, pitch: tallest + gap };
    nodes.forEach((n, i) => place(n, i));
    return at;
  }

  function update(force = false) {
    const main = scroller();
    if (!main || !box.isConnected) return;
    const key = keyOf(styleOf());
    let at = null;
    if (!layout || layout.key !== key) {
      at = relayout(main);
      if (!at) return;
    }
    const { cols, pitch, gap } = layout;
    const { rows, firstRow, lastRow } = rowsToDraw(main, box, nodes, items.length, cols, pitch, opened ? MARGIN_PX : 0, at);
    if (!opened) {
      opened = true;
      // After the frame that shows the first screenful, not inside it.
      const raf = globalThis.requestAnimationFrame;
      if (raf) raf(() => setTimeout(soon, 0));
      else setTimeout(soon, 16);
    }
    const nextFirst = firstRow * cols;
    const nextLast = Math.min(items.length, lastRow * cols);
    if (force || nextFirst !== first || nextLast !== last) {
      // In the list's order, so the keyboard moves through the cards as they are seen.
      drawRange(box, nodes, node, nextFirst, nextLast, null, null);
      first = nextFirst;
      last = nextLast;
    }
    const height = Math.max(0, rows * pitch - gap) + 'px';
    if (box.style.height !== height) box.style.height = height;
  }

  const w = { box, update: () => update(), stale: () => { if (layout) layout.key = ''; } };
  live.add(w);
  hook();
  // The placed cards do not follow the box's width by themselves (a panel beside it
  // opened or closed without the window's size changing).
  if (globalThis.ResizeObserver) {
    let seen = -1;
    new globalThis.ResizeObserver(() => {
      if (box.clientWidth !== seen) {
        seen = box.clientWidth;
        soon();
      }
    }).observe(box);
  }
  return {
    box,
    update: () => update(),
    nodeAt: (i) => nodes.get(i) || null,
    // Scrolls the main area to the item's row and draws it.
    scrollTo(i) {
      const main = scroller();
      if (!main) return;
      if (!layout) update();
      if (!layout) return;
      centreIn(main, box, Math.floor(i / layout.cols) * layout.pitch);
      update();
    },
    refill(next) {
      if (!id || next.length <= from || !layout || !box.isConnected) return false;
      const kept = keepFor(items, nodes, next, id, same);
      items = next;
      nodes = kept;
      update(true);
      return true;
    },
  };
}
