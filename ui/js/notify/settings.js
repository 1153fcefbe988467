// The Notifications group of Settings. New-video notifications are built but switched
// off; while NOTIFICATIONS is false the page draws no Notifications group.
import { s, setRow, setGroup, switchFor, button } from '../settings/rows.js';
import { addSettingsGroup } from '../settings/registry.js';

export const NOTIFICATIONS = false;

// What the notification code lends the group once it is loaded; the rows draw and store
// their settings without it.
export const notifyParts = {
  placePicker: null, // () => element
  notifyTest: null, // (sound) => void
  forgetNotifySeen: null, // () => void
  scheduleNotify: null, // () => void
};

function part(name, ...args) {
  const fn = notifyParts[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

export function notificationsGroup() {
  const extra = [];
  const paintExtra = () => {
    for (const row of extra) row.hidden = !s().notifyNew;
  };
  const picker = part('placePicker');
  extra.push(
    setRow(tr('Where they appear'), tr('Lower right'), picker || null, 'place-desc'),
    setRow(tr('Sound'), tr('A short chime with each one.'), switchFor('notifySound', tr('Sound'))),
    setRow(tr('Try it'), tr('Shows one now, for the newest video of a channel you follow.'),
      button(tr('Show one'), () => part('notifyTest', s().notifySound !== false))),
  );
  const first = setRow(tr('New videos'), tr('When a channel you follow uploads, a card slides in on your desktop. It looks every 15 minutes while the app is running (in the tray too).'),
    switchFor('notifyNew', tr('New videos'), () => {
      part('forgetNotifySeen');
      part('scheduleNotify');
      paintExtra();
    }));
  paintExtra();
  return setGroup(tr('Notifications'), first, ...extra);
}

addSettingsGroup({
  id: 'notifications',
  order: 50,
  build: () => (NOTIFICATIONS ? notificationsGroup() : null),
});
