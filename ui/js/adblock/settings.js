// Ad blocking: the "Block ads" row at the top of Playback and the ad_blocking command
// it drives, which boot also runs a little after the start.
import { $ } from '../dom.js';
import { call } from '../store.js';
import { s, setRow, switchFor } from '../settings/rows.js';
import { addSettingsRows } from '../settings/registry.js';

// The state of the last answer, for the row's description.
let adBlock = { busy: false, on: true, answered: false, version: '', error: '' };

export function adBlockText() {
  if (adBlock.busy) return adBlock.on ? tr('Getting uBlock Origin Lite ready…') : tr('Turning uBlock Origin Lite off…');
  if (!adBlock.answered) return tr('Uses uBlock Origin Lite, which the app downloads from its official page (about 9 MB) and keeps up to date.');
  if (adBlock.error) return tr("Couldn't set up uBlock Origin Lite: {0}", adBlock.error);
  if (adBlock.on) return tr('uBlock Origin Lite {0}', adBlock.version);
  return tr('Off. Ads can show in videos.');
}

// Whether the last set-up has answered and none is under way (the row's text is final).
export function adBlockAnswered() {
  return adBlock.answered && !adBlock.busy;
}

function paintAdBlock() {
  const desc = $('#adblock-desc');
  if (desc) desc.textContent = adBlockText();
}

export async function syncAdBlocking() {
  const on = s().blockAds !== false;
  adBlock = { ...adBlock, busy: true, on };
  paintAdBlock();
  try {
    const answer = await call('ad_blocking', { on });
    adBlock = {
      busy: false,
      answered: true,
      on: !!(answer && answer.on),
      version: answer && answer.version ? String(answer.version) : '',
      error: '',
    };
  } catch (err) {
    adBlock = { busy: false, answered: true, on, version: '', error: err.message };
  }
  paintAdBlock();
}


export function resetAdBlock() {
  adBlock = { busy: false, on: true, answered: false, version: '', error: '' };
}

addSettingsRows('playback-top', {
  id: 'adblock',
  build: () => setRow(tr('Block ads'), adBlockText(), switchFor('blockAds', tr('Block ads'), () => syncAdBlocking()), 'adblock-desc'),
  reset: resetAdBlock,
});
