// The player's Save button: the "Save to" pop-up of the user's playlists at the button
// (or its key), and the button lit while the playing video is in any of them.
import { openSaveMenu, closeSaveMenu } from '../savemenu.js';
import { isSavedAnywhere } from '../library.js';
import { P } from './core.js';
import { fill } from './wiring.js';

const $id = (id) => globalThis.document.getElementById(id);

function paintSaveButton() {
  const b = $id('vc-save');
  if (b) b.classList.toggle('on', !!P.playing && isSavedAnywhere(P.playing.videoId));
}

// A button that steps out of a narrow bar has no place of its own: the bar stands in.
function anchorFor(button) {
  if (button && button.getClientRects().length) return button;
  const bar = globalThis.document.querySelector('#vc .vc-bar');
  return bar || button;
}

function openSave(button) {
  if (!P.playing) return;
  const anchor = anchorFor(button || $id('vc-save'));
  if (anchor) openSaveMenu(anchor, P.playing, P.playingSource || null);
}

export function initSave() {
  fill('wiring', 'save', {
    paintSaveButton,
    openSave,
    closeSaveMenu: () => { if (closeSaveMenu) closeSaveMenu(); },
    saveMenuOpen: () => !!closeSaveMenu,
  });
}
