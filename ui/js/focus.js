// Where the keyboard comes back to. A menu, a dialog or a pop-up hands the focus back to
// the element that opened it when it closes, however it closed; a redraw that made that
// element anew hands it to the new one, and one that took it away hands it to the row
// that now stands nearest in its place. Rows of the page's lists carry `data-row`, a key
// that survives their redraws.

const doc = () => globalThis.document;

const ROW = '[data-row]';
// Focus inside these is never a place to come back to: they are what closes.
const POPUPS = '.ctx-menu, dialog, .save-menu, .tip';
const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function esc(s) {
  const css = globalThis.CSS;
  return css && css.escape ? css.escape(s) : String(s).replace(/["\\]/g, '\\$&');
}

// Drawn and not hidden: a page without layout (a test's) only has the hidden attributes.
function shown(node) {
  if (!node || !node.isConnected || node.closest('[hidden]')) return false;
  const laidOut = doc().documentElement.getClientRects().length > 0;
  return !laidOut || node.getClientRects().length > 0;
}

export function inPopup(node) {
  return !!(node && node.closest && node.closest(POPUPS));
}

// The focus has nowhere to be: on the page itself, or on an element no longer in it.
export function focusLost(inside = null) {
  const a = doc().activeElement;
  if (!a || a === doc().body || a === doc().documentElement || !a.isConnected) return true;
  return !!(inside && inside.contains(a));
}

// What a place is: the element, and when it stands in a keyed row, the row's key, which
// part of the row it is, the list it is in and the keys of the rows after and before it
// (nearest first).
export function placeOf(node) {
  if (!node || node.nodeType !== 1 || node === doc().body || node === doc().documentElement) return null;
  const row = node.closest(ROW);
  if (!row) return { node, key: null };
  const list = row.parentElement;
  const rows = list ? [...list.children].filter((r) => r.matches(ROW)) : [row];
  const at = rows.indexOf(row);
  // The part is the element's one class that no other element of the row has.
  const part = [...node.classList].find((c) => row.querySelectorAll('.' + esc(c)).length === 1) || '';
  return {
    node, key: row.dataset.row, part, list: list && list.id ? list.id : '',
    after: rows.slice(at + 1).map((r) => r.dataset.row),
    before: rows.slice(0, Math.max(0, at)).reverse().map((r) => r.dataset.row),
  };
}

// A place for a row that may not be drawn yet (a group just made, a playlist just made).
export function rowPlace(list, key) {
  return { node: null, key, part: '', list, after: [], before: [] };
}

// The opener itself is where it was, so the page stays still; a row found again may have
// moved and is brought into view.
function put(node, still = false) {
  if (!shown(node)) return false;
  node.focus({ preventScroll: still });
  return doc().activeElement === node;
}

export function focusPlace(place) {
  if (!place) return false;
  if (place.node && put(place.node, true)) return true;
  if (!place.key) return false;
  const d = doc();
  const scope = (place.list && d.getElementById(place.list)) || d;
  for (const key of [place.key, ...(place.after || []), ...(place.before || [])]) {
    const row = scope.querySelector('[data-row="' + esc(key) + '"]');
    if (!shown(row)) continue;
    // The same part of the row when it has one (the next row's × for a row removed by its ×).
    const part = place.part ? row.querySelector('.' + esc(place.part)) : null;
    if (put(part) || put(row.querySelector(FOCUSABLE))) return true;
  }
  // The list is empty now: its heading, which stands just before it.
  const list = place.list && d.getElementById(place.list);
  const head = list && list.previousElementSibling;
  return !!head && put(head.querySelector(FOCUSABLE) || head);
}

// The place focused last outside every pop-up.
let last = null;
// A place asked for by the code that is about to redraw (see comeBackTo).
let asked = null;

export function lastPlace() {
  return last;
}

// Where a pop-up opened from: the focused element, or, when the focus is nowhere (a menu
// item that opened it has just gone), the place focused last.
export function openerPlace(node = doc().activeElement) {
  if (node && !inPopup(node)) {
    const p = placeOf(node);
    if (p) return p;
  }
  return last;
}

// A pop-up closed: the focus goes back to its opener when it was inside the pop-up or
// has nowhere to be (a click outside that only closed it leaves it on nothing).
export function giveBack(place, popup = null) {
  if (!place || !focusLost(popup)) return false;
  return focusPlace(place);
}

// For code that is about to redraw the rows: once the redraw has taken the focus away,
// it goes to this place instead of the nearest row.
export function comeBackTo(place) {
  asked = place;
  queueMicrotask(settle);
}

function settle() {
  const want = asked;
  asked = null;
  if (!focusLost()) return;
  if (want) {
    if (focusPlace(want)) return;
  }
  // The focused row was drawn anew or taken out by a redraw.
  if (last && last.key && last.node && !last.node.isConnected) focusPlace(last);
}

function install() {
  const d = doc();
  const Observer = d && d.defaultView && d.defaultView.MutationObserver;
  if (install.done || typeof Observer !== 'function' || !d.body) return;
  install.done = true;
  d.addEventListener('focusin', (e) => {
    if (inPopup(e.target)) return;
    last = placeOf(e.target);
  }, true);
  // Leaving an element for nothing on purpose (a click on an empty part of the page) is
  // no loss to make good later; an element taken out of the page, or the window losing
  // the focus, is.
  d.addEventListener('focusout', (e) => {
    if (e.relatedTarget) return;
    const from = e.target;
    setTimeout(() => {
      if (last && last.node === from && from.isConnected && focusLost() && d.hasFocus()) last = null;
    }, 0);
  }, true);
  new Observer(() => settle()).observe(d.body, { childList: true, subtree: true });
}
install();
