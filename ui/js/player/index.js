// The player's start: its controls, queue, keys and captions, the frame's messages, and
// its side of the player port that the feed pages call.
import { provide } from '../ports/player.js';
import { addSettingsRows } from '../settings/registry.js';
import { setView } from '../nav.js';
import { pagesFor, nextPage } from '../lists.js';
import { state, sourceById, sourceForChannel } from '../store.js';
import { listEntries } from '../library.js';
import { listName } from '../format.js';
import { P, onFrameMessage, onDialogClose, dialog, openPlayer, closePlayer, playerFrame, wiring } from './core.js';
import { fill } from './wiring.js';
import { build, poke } from './controls.js';
import {
  initQueue, listQueue, channelQueue, playQueue, queueNext, queuePrev, paintQueue, feeds,
} from './queue.js';
import { initKeys, shortcutRows, pageCalls, paintTitles } from './keys.js';
import { initCaptions } from './captions.js';
import { initExtras } from './extras.js';
import { initFiles } from './files.js';
import { initSave } from './save.js';
import { initMini, toggleMini } from './mini.js';
import { initPip, pipInit } from './pip.js';
import { mediaSettled } from './warm.js';
import { setFullscreen } from './keys.js';

export function initPlayer() {
  const d = dialog();
  if (!d || d.dataset.ready) return;
  d.dataset.ready = '1';
  build();
  initQueue();
  initKeys();
  initCaptions();
  initExtras();
  initFiles();
  initSave();
  initMini();
  initPip();
  Object.assign(feeds, { sourceById, sourceForChannel, pagesFor, nextPage, listEntries, listName });
  fill('pageCalls', 'index', {
    setView,
    miniToggle: () => toggleMini(() => setFullscreen(false)),
    download: (video) => wiring.download(video),
    save: () => wiring.openSave(globalThis.document.getElementById('vc-save')),
    playlistsOn: () => state.settings.playlists !== false,
  });
  d.addEventListener('close', () => onDialogClose());
  globalThis.addEventListener('message', onFrameMessage);
  provide({
    openPlayer: (video, source, opts) => { openPlayer(video, source, opts); },
    closePlayer,
    playing: () => P.playing,
    queue: () => P.queue,
    channelQueue,
    listQueue,
    playQueue,
    paintQueue,
    poke,
    shortcutRows,
    mediaSettled,
  });
  addSettingsRows('shortcuts', { id: 'player-keys', build: shortcutRows });
  paintTitles();
}

export { pipInit };
export { warmPlayer } from './warm.js';
export { P, openPlayer, closePlayer, playerFrame, wiring, queueNext, queuePrev };
