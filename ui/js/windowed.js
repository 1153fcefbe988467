// Long lists drawn in windows: of a list of thousands of cards or rows, only those
// near the visible part of the main area are in the page; two spacers keep the
// scroll height and position. A redraw of the window adds and drops only the items
// that came into or left it, so an item on screen keeps its element (and its focus,
// open menu state and badges) while the list scrolls.
import { el } from './dom.js';

// Lists up to this long are drawn whole.
export const WINDOW_FROM = 150;
// How far beyond the visible part, above and below, items are kept drawn.
export const MARGIN_PX = 1200;
// Items drawn before the first measure, enough to fill a tall window.
const FIRST_DRAW = 48;

const live = new Set();
let hooked = false;
let frame = 0;

function scroller() {
  return globalThis.document.querySelector('.main');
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

// Fills `box` with the items, drawn by build(item, index), whole when the list is short
// and in a window when it is long. `grid` says the box lays its items out in columns.
// Answers { update, nodeAt(index), scrollTo(index) }.
export function windowed(box, items, build, { grid = false, from = WINDOW_FROM } = {}) {
  if (items.length <= from) {
    box.append(...items.map((item, i) => build(item, i)));
    return { update() {}, nodeAt: (i) => box.children[i] || null, scrollTo(i) { const n = box.children[i]; if (n) n.scrollIntoView({ block: 'center' }); } };
  }
  box.classList.add('windowed');
  const top = el('div', { class: 'win-spacer', 'aria-hidden': 'true' });
  const bottom = el('div', { class: 'win-spacer', 'aria-hidden': 'true' });
  const nodes = new Map();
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

  // The row pitch: the distance between the first and the last drawn rows over the rows
  // between, so rows of differing heights average out; one row gives its own height.
  function measure(cols = columnsOf(box, grid)) {
    const sample = nodes.get(first);
    if (!sample) return pitch;
    const lastRowStart = first + Math.floor((last - 1 - first) / cols) * cols;
    const end = nodes.get(lastRowStart);
    const span = end && end !== sample ? end.getBoundingClientRect().top - sample.getBoundingClientRect().top : 0;
    const rows = Math.round((lastRowStart - first) / cols);
    if (span > 0 && rows > 0) pitch = span / rows;
    else if (sample.offsetHeight > 0) pitch = sample.offsetHeight + gapOf(box);
    return pitch;
  }

  function setSpacer(spacer, rows, gap) {
    const h = rows > 0 ? rows * pitch - gap : 0;
    spacer.hidden = h <= 0;
    spacer.style.height = Math.max(0, h) + 'px';
  }

  function update() {
    const main = scroller();
    const cols = columnsOf(box, grid);
    if (!main || !box.isConnected || !measure(cols)) return;
    const gap = gapOf(box);
    const boxTop = box.getBoundingClientRect().top - main.getBoundingClientRect().top;
    const viewTop = -boxTop - MARGIN_PX;
    const viewBottom = -boxTop + (main.clientHeight || 0) + MARGIN_PX;
    const rows = Math.ceil(items.length / cols);
    let firstRow = Math.max(0, Math.floor(viewTop / pitch));
    let lastRow = Math.min(rows, Math.max(firstRow + 1, Math.ceil(viewBottom / pitch)));
    // The item holding the focus stays drawn, with all between it and the window.
    const active = globalThis.document.activeElement;
    for (const [i, n] of nodes) {
      if (active && n.contains(active)) {
        const r = Math.floor(i / cols);
        firstRow = Math.min(firstRow, r);
        lastRow = Math.max(lastRow, r + 1);
      }
    }
    const nextFirst = firstRow * cols;
    const nextLast = Math.min(items.length, lastRow * cols);
    if (nextFirst !== first || nextLast !== last) {
      for (const [i, n] of nodes) {
        if (i < nextFirst || i >= nextLast) {
          n.remove();
          nodes.delete(i);
        }
      }
      // New items above the ones kept go in before them, the rest after.
      const keptFirst = nodes.size ? Math.min(...nodes.keys()) : nextLast;
      const above = [];
      for (let i = nextFirst; i < Math.min(keptFirst, nextLast); i++) above.push(node(i));
      top.after(...above);
      const below = [];
      const keptLast = nodes.size ? Math.max(...nodes.keys()) + 1 : nextFirst;
      for (let i = Math.max(keptLast, nextFirst); i < nextLast; i++) if (!above.includes(nodes.get(i))) below.push(node(i));
      bottom.before(...below);
      first = nextFirst;
      last = nextLast;
    }
    setSpacer(top, firstRow, gap);
    setSpacer(bottom, rows - lastRow, gap);
  }

  const w = { box, update };
  live.add(w);
  hook();
  return {
    update,
    nodeAt: (i) => nodes.get(i) || null,
    // Scrolls the main area to the item's row and draws it.
    scrollTo(i) {
      const main = scroller();
      if (!main || !measure()) return;
      const cols = columnsOf(box, grid);
      const boxTop = box.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
      main.scrollTop = Math.max(0, boxTop + Math.floor(i / cols) * pitch - (main.clientHeight || 0) / 2);
      update();
    },
  };
}
