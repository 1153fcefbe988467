// Keyboard shortcuts (one handler for the whole page), the skip hint, Esc and the
// mouse's Back button, full screen, and the Settings list of shortcuts.
import { state, store, call, KEYS, PIP } from '../store.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { P, wiring, dialog, isOpen, togglePlay, closePlayer } from './core.js';
import { callPoints, fill } from './wiring.js';
import {
  SHORTCUTS, comboOf, keyLabel, keyFor, shortcutForKey, reassign, isModifierKey, storedKeys,
} from './logic.js';
import {
  poke, seekVideo, videoTime, changeVolume, toggleMute, stepSpeed, toggleLoop, expand, closeOnePanel, withKey,
  fullscreenCalls, queueCalls, closeMenus,
} from './controls.js';
import { toggleCaptions } from './captions.js';

// The page's translation, or the text as it stands where there is none (node tests).
const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

export const SKIP_SUM_MS = 1000;
export const SKIP_HINT_MS = 700;

// What the rest of the page offers the keys, filled by the player's start (index.js).
const none = () => {};
export const pageCalls = callPoints('pageCalls', {
  setView: ['index', none],
  miniToggle: ['index', none],
  download: ['index', none],
  save: ['index', none],
  playlistsOn: ['index', () => false],
});

function pressRefresh() {
  const b = globalThis.document.getElementById('refresh-btn');
  if (b && !b.hidden) b.click();
}

let capturingKey = false;

// ---- where the keyboard is ----

const TEXT_INPUTS = new Set(['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file', 'image']);

export function isTyping(target) {
  if (!target || !target.tagName) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return !TEXT_INPUTS.has(String(target.type || 'text').toLowerCase());
  return false;
}

const SPACE_CONTROLS = 'button, select, input[type=checkbox], input[type=radio], [role=switch], summary';
const ARROW_USERS = 'input[type=range], select, [role=slider], [role=listbox], [role=tablist], [role=menu]';

function isToggle(target) {
  if (!target || target.tagName !== 'INPUT' || target.disabled) return false;
  const type = String(target.type || '').toLowerCase();
  return type === 'checkbox' || type === 'radio';
}

function modalOpen() {
  return !!globalThis.document.querySelector('dialog.modal[open]');
}

function miniShowing() {
  const d = dialog();
  return !!d && d.open && d.classList.contains('mini') && !PIP;
}

function playerOpen() {
  const d = dialog();
  if (PIP) return true;
  return !!d && d.open && !d.classList.contains('mini');
}

// What a key press does: an action id (a shortcut, "refresh", "playPause", "digit:N",
// "space") or null. ctx: {typing, modal, meta, playerOpen, dialogOpen, mini, onArrows,
// keys, pip}. A pure rule, so the table of cases can be tested.
export function keyAction(combo, ctx) {
  if (!combo) return null;
  if (ctx.modal || ctx.meta) return null;
  const ctrl = combo.startsWith('Ctrl+');
  const fkey = /(^|\+)F\d{1,2}$/.test(combo);
  if (ctx.typing && !ctrl && !fkey) return null;
  const noSpaceShortcut = !SHORTCUTS.some((s) => keyFor(ctx.keys, s.id) === 'Space');
  if (combo === 'Space' && ctx.dialogOpen && noSpaceShortcut) return 'playPause';
  const s = shortcutForKey(ctx.keys, combo);
  let id = s ? s.id : null;
  if (!id && (combo === 'F5' || combo === 'Ctrl+r')) id = 'refresh';
  if (!id && combo === 'Space' && ctx.playerOpen) id = 'playPause';
  if (!id && /^\d$/.test(combo) && ctx.playerOpen) return 'digit:' + combo;
  if (!id) return null;
  const def = SHORTCUTS.find((x) => x.id === id);
  const scope = def ? def.scope : 'app';
  if (ctx.pip && scope !== 'player') return null;
  if (scope === 'player' && !ctx.playerOpen) {
    const miniArrow = ctx.mini && (id === 'back5' || id === 'forward5') && !ctx.onArrows;
    const miniBack = id === 'miniplayer' && ctx.dialogOpen;
    if (!miniArrow && !miniBack) return null;
  }
  return id;
}

// ---- the skip hint ----

let skip = { dir: 0, total: 0, at: 0, target: null };
let skipTimer = null;

function skipBy(seconds) {
  if (!P.yt) return;
  const now = Date.now();
  const dir = Math.sign(seconds);
  const inRow = skip.dir === dir && now - skip.at <= SKIP_SUM_MS;
  const from = inRow && skip.target !== null ? skip.target : videoTime();
  skip = { dir, total: (inRow ? skip.total : 0) + Math.abs(seconds), at: now, target: null };
  const dur = P.yt.getDuration();
  let target = Math.max(0, from + seconds);
  if (dur > 0) target = Math.min(target, dur);
  skip.target = target;
  seekVideo(target);
  showSkipHint(dir, skip.total);
  poke();
}

function showSkipHint(dir, total) {
  const hint = globalThis.document.getElementById('vc-skip');
  if (!hint || dialog().classList.contains('mini')) return;
  hint.className = 'vc-skip ' + (dir < 0 ? 'back' : 'fwd') + ' pulse';
  hint.replaceChildren(el('span', { class: 'vc-skip-arrows' }, dir < 0 ? '«' : '»'),
    el('span', {}, (dir < 0 ? '−' : '+') + total + ' s'));
  hint.hidden = false;
  void hint.offsetWidth;
  clearTimeout(skipTimer);
  skipTimer = setTimeout(() => { hint.hidden = true; }, SKIP_HINT_MS);
}

// ---- actions ----

function run(id) {
  const video = P.playing;
  switch (id) {
    case 'playPause': togglePlay(); poke(); break;
    case 'back5': skipBy(-5); break;
    case 'forward5': skipBy(5); break;
    case 'back10': skipBy(-10); break;
    case 'forward10': skipBy(10); break;
    case 'volumeUp': changeVolume(10); break;
    case 'volumeDown': changeVolume(-10); break;
    case 'mute': toggleMute(); break;
    case 'slower': stepSpeed(-1); break;
    case 'faster': stepSpeed(1); break;
    case 'captions': toggleCaptions(); break;
    case 'loop': if (video) { toggleLoop(); } break;
    case 'nextVideo': if (P.queue) queueCalls.next(); break;
    case 'prevVideo': if (P.queue) queueCalls.prev(); break;
    case 'fullscreen': setFullscreen(!P.fullscreen); break;
    case 'expand': expand(); break;
    case 'miniplayer': pageCalls.miniToggle(); break;
    case 'download': if (video) pageCalls.download(video); break;
    case 'save': if (video && pageCalls.playlistsOn()) { poke(); pageCalls.save(); } break;
    case 'linkBox': {
      if (P.fullscreen) break;
      const d = dialog();
      if (d && d.classList.contains('fill')) expand();
      const box = globalThis.document.getElementById('add-input');
      if (box) { box.focus(); box.select(); }
      break;
    }
    case 'refresh': if (!isOpen() || dialog().classList.contains('mini')) pressRefresh(); break;
    case 'downloads': pageCalls.setView({ type: 'downloads' }); break;
    case 'settings': pageCalls.setView({ type: 'settings' }); break;
    default: break;
  }
}

function onKeyDown(e) {
  if (capturingKey) return;
  const spaceOnly = (e.key === ' ' || e.key === 'Spacebar') && !e.ctrlKey && !e.altKey && !e.metaKey;
  if (spaceOnly && e.target && e.target.closest && e.target.closest(SPACE_CONTROLS) && !isTyping(e.target)) e.preventDefault();
  if (e.key === 'F5' || (e.ctrlKey && !e.altKey && (e.key === 'r' || e.key === 'R'))) e.preventDefault();
  if (e.key === 'Escape' && !e.defaultPrevented && onEscape()) { e.preventDefault(); return; }
  const combo = comboOf(e);
  if (!combo || isModifierKey(e.key)) return;
  if (combo === 'Enter' && e.target && e.target.tagName === 'BUTTON') return;
  // Space never presses a switch or a box (it plays and pauses), so Enter turns them: without
  // it a keyboard user could not change a setting at all.
  if (combo === 'Enter' && isToggle(e.target)) { e.preventDefault(); e.target.click(); return; }
  const d = dialog();
  const ctx = {
    typing: isTyping(e.target), modal: modalOpen(), meta: e.metaKey, playerOpen: playerOpen(),
    dialogOpen: !!d && d.open, mini: miniShowing(), keys: state.settings.keys, pip: PIP,
    onArrows: !!(e.target && e.target.closest && e.target.closest(ARROW_USERS)),
  };
  const action = keyAction(combo, ctx);
  if (!action) return;
  e.preventDefault();
  if (action.startsWith('digit:')) {
    const n = Number(action.slice(6));
    const dur = P.yt ? P.yt.getDuration() : 0;
    if (dur > 0) seekVideo((n / 10) * dur);
    poke();
    return;
  }
  run(action);
}

function onKeyUp(e) {
  const spaceOnly = (e.key === ' ' || e.key === 'Spacebar') && !e.ctrlKey && !e.altKey && !e.metaKey;
  if (spaceOnly && e.target && e.target.closest && e.target.closest(SPACE_CONTROLS) && !isTyping(e.target)) e.preventDefault();
}

// Esc in an open player: the description panel, else the playlist panel, else full
// screen, else the player.
function onEscape() {
  if (!playerOpen() || modalOpen()) return false;
  // A menu over the bar takes Esc first.
  if (globalThis.document.querySelector('.vc-menu:not([hidden])')) { closeMenus(); return true; }
  if (closeOnePanel()) return true;
  if (P.fullscreen) { setFullscreen(false); return true; }
  closePlayer();
  return true;
}

// ---- full screen ----

let fsSwitching = false;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

function reducedMotion() {
  try {
    return globalThis.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

function paintFsButton() {
  const b = globalThis.document.getElementById('vc-fs');
  if (b) b.title = withKey(P.fullscreen ? tr('Exit full screen') : tr('Full screen'), 'fullscreen');
}

function nextResize(limit) {
  return new Promise((resolve) => {
    const done = () => { globalThis.removeEventListener('resize', done); clearTimeout(t); resolve(); };
    const t = setTimeout(done, limit);
    globalThis.addEventListener('resize', done);
  });
}

function stableSize(frames, limit) {
  return new Promise((resolve) => {
    const end = Date.now() + limit;
    let last = '';
    let same = 0;
    const look = () => {
      const now = globalThis.innerWidth + 'x' + globalThis.innerHeight;
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= frames || Date.now() > end) resolve();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

export async function setFullscreen(on) {
  if (P.fullscreen === on || fsSwitching) return;
  if (on && !isOpen()) return;
  if (on && wiring.isMini()) wiring.unMini();
  fsSwitching = true;
  P.fullscreen = on;
  paintFsButton();
  const d = dialog();
  const ask = () => call('set_fullscreen', { on }).catch((err) => toast((err && err.message) || String(err)));
  try {
    if (state.settings.smoothFullscreen === false) {
      d.classList.toggle('fs', on);
      await ask();
      return;
    }
    const reduced = reducedMotion();
    const veil = globalThis.document.getElementById('fs-veil');
    try { veil.showPopover(); } catch { /* no popover */ }
    veil.classList.add('shown');
    await wait(reduced ? 0 : 150);
    d.classList.toggle('fs', on);
    await Promise.all([nextResize(500), ask()]);
    await stableSize(4, 900);
    await wait(40);
    if (!reduced) {
      d.classList.add('fs-ease');
      setTimeout(() => d.classList.remove('fs-ease'), 340);
    }
    veil.classList.remove('shown');
    await wait(reduced ? 0 : 300);
    try { veil.hidePopover(); } catch { /* hidden */ }
  } finally {
    fsSwitching = false;
  }
}

// ---- Settings → Keyboard shortcuts: the list after the group's Shortcuts row ----

export function shortcutRows() {
  const list = el('div', { class: 'keys-list' });
  const draw = () => {
    const rows = [];
    for (const [title, scope] of [[tr('While a video plays'), 'player'], [tr('Anywhere'), 'app']]) {
      rows.push(el('h4', { class: 'keys-head' }, title));
      for (const s of SHORTCUTS.filter((x) => x.scope === scope)) {
        const label = tr(s.label);
        const b = el('button', { type: 'button', class: 'key-btn', dataset: { id: s.id }, 'aria-label': tr('Change the shortcut for {0}', label),
          onclick: (e) => capture(e.currentTarget, s, draw) }, keyLabel(keyFor(state.settings.keys, s.id)));
        rows.push(el('div', { class: 'key-row' }, el('span', { class: 'key-name' }, label), b));
      }
    }
    list.replaceChildren(...rows);
  };
  draw();
  return [list];
}

function capture(btn, s, redraw) {
  if (capturingKey) return;
  capturingKey = true;
  btn.textContent = tr('Press a key…');
  const doc = globalThis.document;
  const end = () => {
    capturingKey = false;
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('pointerdown', onPress, true);
  };
  const onKey = (e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (isModifierKey(e.key)) return;
    end();
    if (e.key === 'Escape') { redraw(); return; }
    const combo = e.key === 'Backspace' || e.key === 'Delete' ? '' : comboOf(e);
    if (combo === '' && e.key !== 'Backspace' && e.key !== 'Delete') { redraw(); return; }
    const r = reassign(state.settings.keys, s.id, combo);
    state.settings.keys = r.keys;
    store.set(KEYS.settings, state.settings);
    if (r.loser) toast(tr('{0} was {1}; that has no shortcut now.', keyLabel(combo), tr(r.loser.label)));
    redraw();
    paintTitles();
  };
  const onPress = (e) => {
    if (e.target === btn) return;
    end();
    redraw();
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('pointerdown', onPress, true);
}

// The titles that end with a key.
export function paintTitles() {
  const $ = (id) => globalThis.document.getElementById(id);
  const set = (id, text, key) => { const b = $(id); if (b) b.title = withKey(text, key); };
  set('vc-play', P.playState === 1 || P.playState === 3 ? tr('Pause') : tr('Play'), 'playPause');
  set('vc-loop', P.looping ? tr('Loop is on') : tr('Loop'), 'loop');
  set('vc-prev', tr('Previous'), 'prevVideo');
  set('vc-next', tr('Next'), 'nextVideo');
  set('vc-mute', tr('Mute'), 'mute');
  set('vc-download', tr('Download'), 'download');
  set('vc-save', tr('Save to playlist'), 'save');
  paintFsButton();
}

export function initKeys() {
  const doc = globalThis.document;
  doc.addEventListener('keydown', onKeyDown);
  doc.addEventListener('keyup', onKeyUp);
  // A mouse press does not give a button the keyboard focus; Tab still does.
  doc.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target.closest && e.target.closest('button, input[type=checkbox], input[type=radio]')) e.preventDefault();
  });
  // The mouse's Back button closes an open player.
  doc.addEventListener('mouseup', (e) => {
    if (e.button === 3 && isOpen() && !modalOpen()) {
      e.preventDefault();
      closePlayer();
    }
  });
  // WebKitGTK gives the page no button number for the side buttons; the window sends this.
  const api = globalThis.__QM__;
  if (api && typeof api.listen === 'function') {
    try {
      api.listen('mouse-back', () => {
        if (isOpen() && !modalOpen()) closePlayer();
      });
    } catch {
      // no events: the DOM's button 3 is all there is
    }
  }
  fill('fullscreenCalls', 'keys', { toggle: () => setFullscreen(!P.fullscreen) });
  fill('wiring', 'keys', { setFullscreen: (on) => setFullscreen(on) });
  paintTitles();
}

export const _forTests = { storedKeys };
