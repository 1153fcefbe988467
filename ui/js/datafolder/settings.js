// The "Your data" group of Settings: the data folder the store is mirrored into.
import { $ } from '../dom.js';
import { call } from '../store.js';
import { toast } from '../toast.js';
import { show, setRow, setGroup, button, linkButton, pickFolder } from '../settings/rows.js';
import { addSettingsGroup } from '../settings/registry.js';

// What data_folder_status said last.
export let dataFolder = { folder: null, found: false };

export function paintDataFolder() {
  const desc = $('#data-desc');
  if (desc) {
    const { folder, found } = dataFolder;
    if (!folder) {
      desc.textContent = tr('Your channels, playlists, settings and download list are kept on this PC. Choose a folder (on an external drive, say) to keep them there instead: on another PC with Quillmoor, choose the same folder and everything comes up.');
    } else if (found) {
      desc.textContent = tr('Your channels, playlists, settings and download list are kept in {0}. On another PC with Quillmoor, choose this folder here and everything comes up.', folder);
    } else {
      desc.textContent = tr("Kept in {0}, which isn't connected right now: this is the copy kept on this PC. Changes you make before it's back won't be in the folder.", folder);
    }
    desc.title = folder || '';
  }
  show($('#data-local'), !!dataFolder.folder);
  show($('#data-open'), !!dataFolder.folder && dataFolder.found);
}

export async function readDataFolder() {
  try {
    const answer = await call('data_folder_status', {});
    dataFolder = {
      folder: answer && typeof answer.folder === 'string' && answer.folder ? answer.folder : null,
      found: !!(answer && answer.found),
    };
  } catch {
    // without the data folder's side nothing is kept anywhere but here
  }
  paintDataFolder();
  return dataFolder;
}

function localStore() {
  const ls = globalThis.localStorage;
  const out = {};
  for (let i = 0; i < ls.length; i++) {
    const k = ls.key(i);
    out[k] = ls.getItem(k);
  }
  return out;
}

// Taking over a folder that already holds data replaces this PC's store: that is the
// data folder's own code, which takes this function's place. Until then only an empty
// folder can be chosen here.
async function chooseDataFolder() {
  try {
    const folder = await pickFolder(tr('Keep your data in'), dataFolder.folder);
    if (!folder) return undefined;
    const peek = await call('peek_data_folder', { folder });
    if (peek && peek.hasData) return undefined;
    await call('set_data_folder', { folder, take: false, storage: localStore() });
    await readDataFolder();
  } catch (err) {
    toast(err.message || String(err));
  }
  return undefined;
}

async function stopDataFolder() {
  try {
    if (dataFolder.found) await call('save_app_data', { storage: localStore() });
    await call('clear_data_folder', {});
    dataFolder = { folder: null, found: false };
    paintDataFolder();
    toast(tr('Your data is kept on this PC only now.'));
  } catch (err) {
    toast(err.message);
  }
}

// The YouTube account: the last answer, whether one is signed in, and whether a

export function dataGroup() {
  return setGroup(tr('Your data'), setRow(tr('Data folder'), '', [
    linkButton(tr('Back to this PC'), () => stopDataFolder(), { id: 'data-local', hidden: true }),
    button(tr('Open'), () => {
      call('open_folder', { folder: dataFolder.folder }).catch((err) => toast(err.message));
    }, { id: 'data-open', hidden: true }),
    button(tr('Choose…'), () => chooseDataFolder()),
  ], 'data-desc'));
}


addSettingsGroup({
  id: 'data',
  order: 70,
  build: dataGroup,
  shown: paintDataFolder,
  reset: () => {
    dataFolder = { folder: null, found: false };
  },
});
