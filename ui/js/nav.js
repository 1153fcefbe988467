// Where the page is and what happened on it: the view shown (`setView`, `homeView`),
// the one drawing of it (`render`, which the views register), and a small event bus
// that carries news up from the lower modules (a list loaded, groups changed) to the
// views that draw it, so no lower module imports a view.
//
// Events (`emit(name, detail)`; listeners run in the order they were added):
//   feeds-changed  { sourceId?, key? }  a list of videos loaded or grew: draw again
//   sidebar-changed                     channels, groups or playlists changed: the sidebar
//   view-changed                        the view in state.view must be drawn again
//   settings-changed { key }            a setting changed from the Settings page
import { store, state, KEYS } from './store.js';
import { compareNames } from './format.js';
import { player } from './ports/player.js';

const listeners = new Map();

// Answers a function that takes the listener off again.
export function on(name, fn) {
  if (typeof fn !== 'function') return () => {};
  let list = listeners.get(name);
  if (!list) {
    list = [];
    listeners.set(name, list);
  }
  list.push(fn);
  return () => {
    const now = listeners.get(name);
    const i = now ? now.indexOf(fn) : -1;
    if (i >= 0) now.splice(i, 1);
  };
}

// A listener that throws is reported and the others still run.
export function emit(name, detail) {
  const list = listeners.get(name);
  if (!list) return;
  for (const fn of list.slice()) {
    try {
      fn(detail);
    } catch (err) {
      console.error(`Quillmoor: ${name}`, err);
    }
  }
}

let renderer = () => {};

// The views register how the view in state.view is drawn.
export function setRenderer(fn) {
  renderer = typeof fn === 'function' ? fn : () => {};
}

export function render() {
  renderer();
}

export function homeView() {
  const first = state.sources.slice().sort((a, b) => compareNames(a.name, b.name))[0];
  return first ? { type: 'source', id: first.id, tab: 'videos' } : { type: 'home' };
}

export function setView(view) {
  const doc = globalThis.document;
  const box = doc.getElementById('player');
  if (box && box.open && !box.classList.contains('mini')) {
    const controls = box.querySelector('.locked');
    const canMini = state.settings.miniPlayer !== false && player.playing() && !controls && !box.classList.contains('fs');
    if (canMini) player.miniPlayer(true);
    else player.closePlayer();
  }
  state.view = view;
  try { store.set(KEYS.view, view); } catch { /* the view only lasts this run */ }
  render();
  const main = doc.querySelector('.main');
  if (main) main.scrollTop = 0;
}
