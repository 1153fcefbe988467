// The player's parts around the picture, started once with the player: the details,
// the player's scrollbar and back button, the grip hole, and the right-click menus.
import { openExternal } from '../store.js';
import { copyLink } from '../toast.js';
import { setView, on } from '../nav.js';
import { provide } from '../ports/player.js';
import { initPageMenus } from '../dialogs.js';
import { P, closePlayer } from './core.js';
import { fill } from './wiring.js';
import {
  fillDetails, placeDetails, detailsHooks, buildScrollbar, updateScrollbar, hideScrollClose, initGripHole, queueGrip, setStats,
} from './details.js';
import { initContextMenus } from './contextmenus.js';
import { initWontPlay } from './wontplay.js';
import { initTools } from './tools.js';
import { initScaling, queueScaler, screenIsHdr } from './scaling.js';
import { windowCalls } from './contextmenus.js';
import { seekVideo } from './controls.js';
import { mountComments, resetComments, commentsSettingsChanged } from './comments.js';

export function initExtras() {
  detailsHooks.setView = (view) => { closePlayer(); setView(view); };
  detailsHooks.changed = () => updateScrollbar();
  fill('wiring', 'extras', {
    fillDetails: (video) => {
      fillDetails(video, P.playingSource);
      mountCommentsOnce();
    },
    updateScrollbar: () => updateScrollbar(),
    hideScrollClose: () => hideScrollClose(),
  });
  detailsHooks.resetComments = () => resetComments(P.playing);
  on('settings-changed', () => commentsSettingsChanged());
  provide({
    placeDetails: () => placeDetails(),
    queueScaler: () => queueScaler(),
    queueThumb: () => queueGrip(),
    setVideoStats: (text) => setStats(text),
  });
  buildScrollbar(closePlayer);
  const d = globalThis.document.getElementById('player');
  if (d) d.addEventListener('close', () => { hideScrollClose(); updateScrollbar(); queueGrip(); });
  initGripHole();
  initContextMenus();
  initWontPlay();
  initTools();
  initScaling();
  windowCalls.screenIsHdr = screenIsHdr;
  initPageMenus({ copyLink, openExternal });
}

// The comments go under the details in the Description panel, once the details are there.
let commentsMounted = false;
function mountCommentsOnce() {
  const body = globalThis.document.getElementById('vc-desc-body');
  if (commentsMounted || !body) return;
  commentsMounted = true;
  const panel = globalThis.document.getElementById('vc-desc');
  mountComments(body, { scroller: panel, seek: (t) => seekVideo(t), scrollTop: () => { if (panel) panel.scrollTop = 0; } });
  resetComments(P.playing);
}
