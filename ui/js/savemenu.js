// The "Save to" pop-up of a video's bookmark button: every playlist with a tick where
// the video is in it, and a box to make a new one.
import { el } from './dom.js';
import { listName } from './format.js';
import { on } from './nav.js';
import { fillIcon, svgIcon } from './icons.js';
import { player } from './ports/player.js';
import { library, inList, isSavedAnywhere, createList, toggleInList, NAME_MAX } from './library.js';
import { placeOf, giveBack } from './focus.js';

on('library-changed', () => paintSaveButtons());

export function paintSaveButtons() {
  const doc = globalThis.document;
  for (const b of doc.querySelectorAll('.save-btn[data-video]')) b.classList.toggle('on', isSavedAnywhere(b.dataset.video));
  const vc = doc.getElementById('vc-save');
  const playing = player.playing();
  if (vc && playing) vc.classList.toggle('on', isSavedAnywhere(playing.videoId));
}

const BOOKMARK_FILL = 'M6 3h12a1 1 0 0 1 1 1v17l-7-5-7 5V4a1 1 0 0 1 1-1z';
const BOOKMARK_OUT = 'M6 3h12a1 1 0 0 1 1 1v17l-7-5-7 5V4a1 1 0 0 1 1-1zm1 2v12.1l5-3.6 5 3.6V5z';

export function saveButton(video, source) {
  const b = el('button', { class: 'save-btn' + (isSavedAnywhere(video.videoId) ? ' on' : ''), type: 'button',
    dataset: { video: video.videoId }, title: tr('Save to a playlist'), 'aria-label': tr('Save {0} to a playlist', video.title) },
  fillIcon(BOOKMARK_OUT, 'i-off'), fillIcon(BOOKMARK_FILL, 'i-on'));
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    openSaveMenu(b, video, source);
  });
  return b;
}

// ---- the "Save to" pop-up ----

export let closeSaveMenu = null;

// Where the pop-up goes: right edge at the button's, kept 8 px inside the window;
// below with a 6 px gap unless that reaches too low (decided once, at the first drawing).
export function savePlace(anchor, size, win, below) {
  let left = anchor.right - size.width;
  left = Math.max(8, Math.min(left, win.width - size.width - 8));
  if (below === undefined) below = anchor.bottom + 6 + size.height <= win.height - 8;
  const top = below ? anchor.bottom + 6 : Math.max(8, anchor.top - 6 - size.height);
  return { left: Math.round(left), top: Math.round(top), below };
}

export function openSaveMenu(anchor, video, source) {
  const doc = globalThis.document;
  if (closeSaveMenu) {
    const same = anchor.classList.contains('menu-open');
    closeSaveMenu();
    if (same) return;
  }
  const box = el('div', { class: 'save-menu', popover: 'manual', role: 'dialog', 'aria-label': tr('Save to') });
  let below;
  const field = el('input', { type: 'text', maxlength: String(NAME_MAX), placeholder: tr('New playlist'), 'aria-label': tr('New playlist name') });
  const make = el('button', { class: 'save-make', type: 'submit', hidden: true }, tr('Add'));
  field.addEventListener('input', () => { make.hidden = field.value === ''; });
  const form = el('form', { class: 'save-new' }, svgIcon('plus'), field, make);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = field.value.trim();
    if (!name) {
      field.focus();
      return;
    }
    const list = createList(name);
    // A list the store had no room for was not made; the notice has said so.
    if (!list) return;
    toggleInList(list, video, source);
    field.value = '';
    make.hidden = true;
    draw();
  });

  // The stops of the keys inside the pop-up, in order: its rows, the field, Add.
  const stops = () => [...box.querySelectorAll('.save-row, input, .save-make:not([hidden])')];

  function draw() {
    // The rows are made anew and the form put back: the focus stays where it was, on the
    // field or Add, or on the row now in the focused row's place.
    const was = box.contains(doc.activeElement) ? doc.activeElement : null;
    const had = was && was.classList.contains('save-row') ? stops().indexOf(was) : -1;
    const rows = library.lists.map((list) => {
      const on = inList(list, video.videoId);
      return el('button', { class: 'save-row' + (on ? ' on' : ''), type: 'button', role: 'menuitemcheckbox', 'aria-checked': on ? 'true' : 'false',
        onclick: () => { toggleInList(list, video, source); draw(); } },
      el('span', { class: 'tick' }, on ? '✓' : ''), el('span', { class: 'name' }, listName(list)), el('span', { class: 'count' }, String(list.videos.length)));
    });
    box.replaceChildren(
      el('div', { class: 'save-head' }, library.lists.length ? tr('Save to') : tr('Make a playlist to save this to')),
      el('div', { class: 'save-rows' }, rows),
      form);
    const a = anchor.getBoundingClientRect();
    const p = savePlace(a, { width: box.offsetWidth || 248, height: box.offsetHeight || 0 }, { width: globalThis.innerWidth, height: globalThis.innerHeight }, below);
    below = p.below;
    box.style.left = p.left + 'px';
    box.style.top = p.top + 'px';
    let again = had >= 0 ? stops()[had] : was;
    if (again === make && make.hidden) again = field;
    if (again && again.isConnected && again !== doc.activeElement) again.focus({ preventScroll: true });
  }

  const onDown = (e) => { if (!box.contains(e.target) && !anchor.contains(e.target)) close(); };
  // Escape closes it before anything behind it hears the key; inside it the arrows and
  // Tab go from stop to stop and never reach the page (which would scroll and close it).
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
      return;
    }
    if (!box.contains(doc.activeElement)) return;
    const list = stops();
    const at = list.indexOf(doc.activeElement);
    const inField = doc.activeElement === field;
    let next = -1;
    if (e.key === 'ArrowDown') next = at + 1;
    else if (e.key === 'ArrowUp') next = at - 1;
    else if (e.key === 'Tab') next = at + (e.shiftKey ? -1 : 1);
    else if ((e.key === 'Home' || e.key === 'End') && !inField) next = e.key === 'Home' ? 0 : list.length - 1;
    else return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (!list.length) return;
    list[(next + list.length) % list.length].focus({ preventScroll: true });
  };
  const onScroll = (e) => { if (!box.contains(e.target)) close(); };
  const onResize = () => close();
  const back = placeOf(anchor);
  function close() {
    const inside = box.contains(doc.activeElement);
    doc.removeEventListener('pointerdown', onDown, true);
    globalThis.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('scroll', onScroll, true);
    globalThis.removeEventListener('resize', onResize);
    anchor.classList.remove('menu-open');
    try { box.hidePopover(); } catch { /* not a popover */ }
    box.remove();
    closeSaveMenu = null;
    if (inside) giveBack(back);
    const big = doc.getElementById('player');
    if (big && big.open) player.poke();
  }
  doc.body.append(box);
  try { box.showPopover(); } catch { box.classList.add('fixed'); }
  anchor.classList.add('menu-open');
  draw();
  // The pop-up takes the keys where it opens: its first list, or the field when there is none.
  const first = box.querySelector('.save-row') || field;
  first.focus({ preventScroll: true });
  doc.addEventListener('pointerdown', onDown, true);
  globalThis.addEventListener('keydown', onKey, true);
  doc.addEventListener('scroll', onScroll, true);
  globalThis.addEventListener('resize', onResize);
  closeSaveMenu = close;
}
