// The user's channel groups: stored in Custom order, each channel in one group at most.
// Changes are told by events: "sidebar-changed", and "view-changed" for a group shown.
import { store, state, storeSafely, KEYS, sourceById } from './store.js';
import { toast } from './toast.js';
import { setView, homeView, emit } from './nav.js';

export const GROUPS_KEY = KEYS.channelGroups;
export const GROUPS_SORT_KEY = KEYS.channelGroupsSort;
export const UNGROUPED_SHUT_KEY = KEYS.ungroupedShut;
export const GROUP_NAME_MAX = 60;
// Groups can be switched off as a whole here, apart from the user's setting.
export const GROUPS_FEATURE = true;

export const GROUP_SORTS = [
  ['az', /* i18n */ 'Alphabetical'],
  ['newest', /* i18n */ 'Newest created'],
  ['oldest', /* i18n */ 'Oldest created'],
  ['custom', /* i18n */ 'Custom'],
];

export let groups = [];

export function groupsOn() {
  return GROUPS_FEATURE && state.settings.channelGroupsOn === true;
}

// A store with no room left says so in a notice; the groups stay as they are on screen.
export function saveGroups() {
  return storeSafely(GROUPS_KEY, groups);
}

export function groupById(id) {
  return groups.find((g) => g.id === id) || null;
}

export function groupOf(source) {
  return source ? groups.find((g) => g.ids.includes(source.id)) || null : null;
}

// The followed channels of a group view, in the group's order.
export function groupSources(view) {
  const g = view && groupById(view.id);
  if (!g) return [];
  return g.ids.map((id) => sourceById(id)).filter((s) => s && s.platform === 'youtube');
}

let lastIdTime = 0;

// "g" and the creation time in base 36; two groups made in one millisecond get
// consecutive times, so their ids never collide.
export function newGroupId(now = Date.now()) {
  let t = now;
  if (t <= lastIdTime && lastIdTime - t < 1000) t = lastIdTime + 1;
  while (groups.some((g) => g.id === 'g' + t.toString(36))) t++;
  lastIdTime = t;
  return 'g' + t.toString(36);
}

export function groupTime(group) {
  const n = parseInt(String(group.id).slice(1), 36);
  return Number.isFinite(n) ? n : 0;
}

const collator = () => new Intl.Collator(globalThis.APP_LANG || undefined, { sensitivity: 'base' });

export function sortChoice(value, fallback) {
  return ['az', 'newest', 'oldest', 'custom'].includes(value) ? value : fallback;
}

export function groupSort() {
  return sortChoice(store.get(GROUPS_SORT_KEY, 'custom'), 'custom');
}

export function setGroupSort(id) {
  storeSafely(GROUPS_SORT_KEY, id);
  emit('sidebar-changed');
}

export function shownGroups(list = groups, order = groupSort()) {
  const out = list.slice();
  if (order === 'az') {
    const c = collator();
    out.sort((a, b) => c.compare(a.name, b.name));
  } else if (order === 'newest') {
    out.sort((a, b) => groupTime(b) - groupTime(a));
  } else if (order === 'oldest') {
    out.sort((a, b) => groupTime(a) - groupTime(b));
  }
  return out;
}

function viewIsGroup(id) {
  return state.view && state.view.type === 'group' && (id === undefined || state.view.id === id);
}

export function dropEmptyGroups(list) {
  for (const g of list) {
    if (g.ids.length > 0) continue;
    const at = groups.indexOf(g);
    if (at < 0) continue;
    groups.splice(at, 1);
    if (viewIsGroup(g.id)) setView(homeView());
  }
}

export function moveToGroup(source, group) {
  const left = groups.filter((g) => g.ids.includes(source.id));
  for (const g of left) g.ids = g.ids.filter((id) => id !== source.id);
  if (group) {
    group.ids.push(source.id);
    group.shut = false;
  }
  dropEmptyGroups(left.filter((g) => g !== group));
  saveGroups();
  emit('sidebar-changed');
  if (viewIsGroup()) emit('view-changed');
}

export function freeGroupName(existing = groups) {
  const taken = new Set(existing.map((g) => g.name));
  for (let n = 1; ; n++) {
    const name = tr('Group {0}', n);
    if (!taken.has(name)) return name;
  }
}

export function addGroup(name) {
  const group = { id: newGroupId(), name: String(name).slice(0, GROUP_NAME_MAX), ids: [], shut: false };
  groups.push(group);
  saveGroups();
  return group;
}

export function groupWithBoth(first, second) {
  if (!groupsOn() || !first || !second) return null;
  const name = freeGroupName();
  const group = { id: newGroupId(), name, ids: [], shut: false };
  groups.push(group);
  moveToGroup(second, group);
  moveToGroup(first, group);
  toast(tr('Made “{0}”. Right-click it to rename it.', name));
  return group;
}

export function renameGroup(group, name) {
  group.name = String(name).slice(0, GROUP_NAME_MAX);
  saveGroups();
  emit('sidebar-changed');
  if (viewIsGroup(group.id)) emit('view-changed');
}

export function deleteGroup(group) {
  const at = groups.indexOf(group);
  if (at < 0) return;
  groups.splice(at, 1);
  saveGroups();
  toast(tr('Deleted the group “{0}”. Its channels are still in Following.', group.name));
  if (viewIsGroup(group.id)) setView(homeView());
  else emit('sidebar-changed');
}

export function foldGroup(group, shut) {
  group.shut = shut === undefined ? !group.shut : !!shut;
  saveGroups();
  emit('sidebar-changed');
}

export function ungroupedShut() {
  return store.get(UNGROUPED_SHUT_KEY, false) === true;
}

export function foldUngrouped(shut) {
  storeSafely(UNGROUPED_SHUT_KEY, shut === undefined ? !ungroupedShut() : !!shut);
  emit('sidebar-changed');
}

export function foldAllGroups(shut) {
  for (const g of groups) g.shut = !!shut;
  saveGroups();
  storeSafely(UNGROUPED_SHUT_KEY, !!shut);
  emit('sidebar-changed');
}

// Moves a group to a place in the order shown; that order becomes the Custom one.
export function placeGroup(shown, group, index) {
  const from = shown.indexOf(group);
  if (from < 0) return false;
  const next = shown.slice();
  next.splice(from, 1);
  next.splice(index > from ? index - 1 : index, 0, group);
  if (next.every((g, i) => g === shown[i])) return false;
  groups.splice(0, groups.length, ...next);
  saveGroups();
  storeSafely(GROUPS_SORT_KEY, 'custom');
  emit('sidebar-changed');
  return true;
}

export function tidyGroups(raw) {
  const list = Array.isArray(raw) ? raw.filter((g) => g && typeof g === 'object' && typeof g.id === 'string') : [];
  for (const g of list) {
    delete g.sort;
    if (!Array.isArray(g.ids)) g.ids = [];
    if (typeof g.name !== 'string') g.name = '';
    g.shut = g.shut === true;
  }
  return list;
}

export function init() {
  groups = tidyGroups(store.get(GROUPS_KEY, []));
  if (groups.some((g) => g.ids.length === 0)) {
    groups = groups.filter((g) => g.ids.length > 0);
    saveGroups();
  }
}
