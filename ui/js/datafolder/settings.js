// The "Your data" group of Settings: the data folder the store is mirrored into. The
// mirror (datafolder/mirror.js) keeps the folder's state and does the work.
import { setRow, setGroup, button, linkButton } from '../settings/rows.js';
import { addSettingsGroup } from '../settings/registry.js';
import { confirmDialog } from '../dialogs.js';
import {
  paintDataFolder, loadDataFolder, chooseDataFolder, stopDataFolder, openDataFolder, lendDataFolder,
  resetDataFolder, initDataFolder,
} from './mirror.js';

export { paintDataFolder, loadDataFolder, chooseDataFolder, stopDataFolder, initDataFolder };

// The question before another folder's data replaces this computer's.
lendDataFolder({ confirm: (question) => confirmDialog(question) });

export function dataGroup() {
  return setGroup(tr('Your data'), setRow(tr('Data folder'), '', [
    linkButton(tr('Back to this computer'), () => stopDataFolder(), { id: 'data-local', hidden: true }),
    button(tr('Open'), () => openDataFolder(), { id: 'data-open', hidden: true }),
    button(tr('Choose…'), () => chooseDataFolder(), { id: 'data-choose' }),
  ], 'data-desc'));
}

addSettingsGroup({
  id: 'data',
  order: 70,
  build: dataGroup,
  shown: paintDataFolder,
  reset: resetDataFolder,
});
