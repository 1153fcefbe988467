// The left column: followed channels (sorted, grouped, folded, dragged into order or
// into groups), the user's playlists, their right-click menus and channel pictures.
import { el } from './dom.js';
import { store, state, autoOn, openExternal, storeSafely, KEYS, sourceById } from './store.js';
import { isNew, listName, compareNames, isHttps, YT_WEB } from './format.js';
import { on, setView } from './nav.js';
import { toast, copyLink } from './toast.js';
import { downloads, provided as downloadsHas } from './ports/downloads.js';
import { openContextMenu, sortRow, confirmDialog } from './dialogs.js';
import {
  groups, groupsOn, groupOf, groupById, shownGroups, groupSort, setGroupSort, GROUP_SORTS,
  moveToGroup, groupWithBoth, addGroup, renameGroup, deleteGroup, foldGroup, foldUngrouped,
  foldAllGroups, ungroupedShut, placeGroup, GROUP_NAME_MAX, sortChoice,
} from './groups.js';
import { library, saveLibrary, createList, NAME_MAX } from './library.js';
import { askDeleteList, renameList } from './playlist.js';
import { removeSource } from './sources.js';
import {
  lineIcon, svgIcon, FOLDER_LINE, CHEVRON_LINE, CROSS_LINE, BOOKMARK_LINE, PLAYLIST_LINE,
} from './icons.js';
import { avatarFor, otherAvatar, lookUpAvatar, AVATARS_KEY } from './avatars.js';
import { lastPlace, rowPlace, comeBackTo } from './focus.js';

export { lineIcon, compareNames, avatarFor, otherAvatar, lookUpAvatar, AVATARS_KEY, sourceById };

const doc = () => globalThis.document;

export const CHANNEL_SORT_KEY = KEYS.channelSort;
export const CHANNEL_ORDER_KEY = KEYS.channelOrder;
export const PLAYLISTS_SORT_KEY = KEYS.playlistsSort;
export const FOLDED_KEY = KEYS.folded;

export const CHANNEL_SORTS = [
  ['az', /* i18n */ 'Alphabetical'],
  ['newest', /* i18n */ 'Newest added'],
  ['oldest', /* i18n */ 'Oldest added'],
  ['custom', /* i18n */ 'Custom'],
];
export const LIST_ORDER_SORTS = [
  ['az', /* i18n */ 'Alphabetical'],
  ['newest', /* i18n */ 'Newest created'],
  ['oldest', /* i18n */ 'Oldest created'],
  ['custom', /* i18n */ 'Custom'],
];

const DRAG_START = 6;
const CLICK_SWALLOW_MS = 60;
const TIP_DELAY_MS = 800;

function collator() {
  return new Intl.Collator(globalThis.APP_LANG || undefined, { sensitivity: 'base' });
}

export function channelSort() {
  return sortChoice(store.get(CHANNEL_SORT_KEY, 'az'), 'az');
}

export function channelOrder() {
  const v = store.get(CHANNEL_ORDER_KEY, []);
  return Array.isArray(v) ? v : [];
}

export function sortedSources(list = state.sources, order = channelSort(), custom = channelOrder()) {
  const at = new Map(state.sources.map((s, i) => [s.id, i]));
  const pos = (s) => (at.has(s.id) ? at.get(s.id) : list.indexOf(s));
  const items = list.map((s, i) => ({ s, i, p: pos(s) }));
  if (order === 'az') {
    const c = collator();
    items.sort((a, b) => c.compare(a.s.name || '', b.s.name || '') || a.i - b.i);
  } else if (order === 'newest' || order === 'oldest') {
    // Without addedAt, the position in the followed list stands in (older than any time).
    const t = (x) => (x.s.addedAt ? x.s.addedAt : x.p);
    const sign = order === 'newest' ? -1 : 1;
    items.sort((a, b) => sign * (t(a) - t(b)) || sign * (a.p - b.p));
  } else {
    const rank = new Map(custom.map((id, i) => [id, i]));
    const r = (x) => (rank.has(x.s.id) ? rank.get(x.s.id) : custom.length + x.p);
    items.sort((a, b) => r(a) - r(b));
  }
  return items.map((x) => x.s);
}

export function setChannelSort(id) {
  if (id === 'custom' && channelOrder().length === 0) {
    storeSafely(CHANNEL_ORDER_KEY, sortedSources().map((s) => s.id));
  }
  storeSafely(CHANNEL_SORT_KEY, id);
  renderSidebar();
}

export function playlistsSort() {
  return sortChoice(store.get(PLAYLISTS_SORT_KEY, 'custom'), 'custom');
}

export function shownLists(lists = library.lists, order = playlistsSort()) {
  const def = lists.filter((l) => l.default);
  const rest = lists.filter((l) => !l.default);
  if (order === 'az') {
    const c = collator();
    rest.sort((a, b) => c.compare(listName(a), listName(b)));
  } else if (order === 'newest') {
    rest.sort((a, b) => (b.created || 0) - (a.created || 0));
  } else if (order === 'oldest') {
    rest.sort((a, b) => (a.created || 0) - (b.created || 0));
  }
  return [...def, ...rest];
}

export function channelLink(source) {
  if (typeof source.handle === 'string' && source.handle.startsWith('@')) {
    return YT_WEB + '/@' + encodeURIComponent(source.handle.slice(1));
  }
  if (isHttps(source.url)) return source.url;
  return YT_WEB + '/channel/' + encodeURIComponent(source.channelId || '');
}

// ---- descriptions ----

export function descriptionNodes(text) {
  if (!text) return [el('em', {}, tr('No description.'))];
  const out = [];
  const re = /https?:\/\/\S+/gi;
  let last = 0;
  let m;
  while ((m = re.exec(text))) {
    if (m.index > last) out.push(globalThis.document.createTextNode(text.slice(last, m.index)));
    // Only https addresses become links; a plain http one stays text.
    if (/^https:/i.test(m[0])) out.push(el('a', { href: m[0], target: '_blank', rel: 'noreferrer' }, m[0]));
    else out.push(globalThis.document.createTextNode(m[0]));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(globalThis.document.createTextNode(text.slice(last)));
  return out;
}

// ---- sections ----

export function folded() {
  const v = store.get(FOLDED_KEY, {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function setFolded(section, shut) {
  const f = folded();
  f[section] = !!shut;
  storeSafely(FOLDED_KEY, f);
}

export function paintSections() {
  const f = folded();
  for (const t of doc().querySelectorAll('.section-toggle')) {
    const shut = f[t.dataset.section] === true;
    t.classList.toggle('shut', shut);
    t.setAttribute('aria-expanded', shut ? 'false' : 'true');
    t.title = shut ? tr('Show') : tr('Hide');
    const list = doc().getElementById(t.dataset.section === 'following' ? 'source-list' : 'list-list');
    if (list) list.hidden = shut;
  }
}

// ---- name boxes ----

let groupNaming = null; // { group | null, first | null, field, back }
let naming = null; // the playlist name box's field
let namingBack = null; // where the keys go when that box is dropped

export function endGroupNaming() {
  groupNaming = null;
}

export function nameGroup(group = null, first = null) {
  if (!groupsOn()) return;
  if (groupNaming) {
    if (groupNaming.field) groupNaming.field.focus();
    return;
  }
  if (folded().following) setFolded('following', false);
  // Where the keys go once the box is done: the group renamed, else what opened the box.
  groupNaming = { group, first, field: null, back: group ? rowPlace('source-list', 'group:' + group.id) : lastPlace() };
  paintSections();
  renderSidebar();
}

function groupNameBox() {
  const g = groupNaming.group;
  // A redraw while the box is open keeps the same field, so typing goes on undisturbed.
  const key = g ? 'group:' + g.id : 'new-group';
  if (groupNaming.field) return el('li', { class: 'name-row' + (g ? ' in-place' : ''), dataset: { row: key } }, groupNaming.field);
  const field = el('input', { class: 'name-box', type: 'text', maxlength: String(GROUP_NAME_MAX), placeholder: tr('Group name'),
    'aria-label': g ? tr('Rename {0}', g.name) : tr('New group name') });
  field.value = g ? g.name : '';
  groupNaming.field = field;
  const naming0 = groupNaming;
  let handled = false;
  const finish = (keep) => {
    if (handled) return;
    handled = true;
    if (groupNaming === naming0) groupNaming = null;
    const name = field.value.trim();
    if (keep && name) {
      if (naming0.group) {
        comeBackTo(naming0.back);
        renameGroup(naming0.group, name);
        return;
      }
      const made = addGroup(name);
      comeBackTo(rowPlace('source-list', 'group:' + made.id));
      if (naming0.first) {
        moveToGroup(naming0.first, made);
        return;
      }
      renderSidebar();
      return;
    }
    comeBackTo(naming0.back);
    renderSidebar();
  };
  finishOnEnterOrLeave(field, finish);
  return el('li', { class: 'name-row' + (g ? ' in-place' : ''), dataset: { row: key } }, field);
}

// Enter keeps the name, Escape drops it, leaving the field keeps it. Being taken
// out of the page by a redraw is not leaving the field.
function finishOnEnterOrLeave(field, finish) {
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); finish(true); }
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
  });
  field.addEventListener('blur', () => { if (field.isConnected) finish(true); });
}

export function newListBox() {
  if (naming) {
    if (naming !== true) naming.focus();
    return;
  }
  if (folded().playlists) setFolded('playlists', false);
  namingBack = lastPlace();
  naming = true;
  paintSections();
  renderSidebar();
}

function listNameBox() {
  if (naming && naming !== true) return el('li', { class: 'name-row', dataset: { row: 'new-list' } }, naming);
  const field = el('input', { class: 'name-box', type: 'text', maxlength: String(NAME_MAX), placeholder: tr('Playlist name'), 'aria-label': tr('New playlist name') });
  naming = field;
  let handled = false;
  const finish = (keep) => {
    if (handled) return;
    handled = true;
    naming = null;
    const name = field.value.trim();
    if (keep && name) {
      const list = createList(name);
      if (list) {
        comeBackTo(rowPlace('list-list', 'list:' + list.id));
        setView({ type: 'playlist', id: list.id });
        return;
      }
    }
    comeBackTo(namingBack);
    renderSidebar();
  };
  finishOnEnterOrLeave(field, finish);
  return el('li', { class: 'name-row', dataset: { row: 'new-list' } }, field);
}

// ---- menus ----

export function askRemove(source) {
  return confirmDialog({
    title: tr('Remove {0}?', source.name),
    text: tr("Their videos won't show here any more. Your downloads and playlists stay as they are."),
    confirm: tr('Remove'),
  }).then((yes) => {
    if (yes) return removeSource(source);
    return undefined;
  });
}

export function sourceMenu(source) {
  const inGroup = groupOf(source);
  const others = shownGroups().filter((g) => g !== inGroup);
  return [
    { label: tr('Open'), run: () => setView({ type: 'source', id: source.id, tab: 'videos' }) },
    groupsOn() && '-',
    groupsOn() && others.length && { label: tr('Move to'), sub: others.map((g) => ({ label: g.name, run: () => moveToGroup(source, g) })) },
    groupsOn() && { label: tr('Add to new group'), run: () => nameGroup(null, source) },
    groupsOn() && inGroup && { label: tr('Ungroup channel'), run: () => moveToGroup(source, null) },
    '-',
    sortRow(CHANNEL_SORTS, channelSort(), setChannelSort),
    downloads.autoRow(source),
    '-',
    { label: tr('Copy link'), run: () => copyLink(channelLink(source)) },
    { label: tr('Open on YouTube'), icon: 'external', run: () => openExternal(channelLink(source)) },
    '-',
    { label: tr('Remove channel…'), danger: true, run: () => askRemove(source) },
  ];
}

export function groupMenu(group) {
  return [
    { label: tr('Open'), run: () => setView({ type: 'group', id: group.id }) },
    { label: group.shut ? tr('Expand') : tr('Collapse'), run: () => foldGroup(group) },
    { label: tr('Expand all'), run: () => foldAllGroups(false) },
    { label: tr('Collapse all'), run: () => foldAllGroups(true) },
    '-',
    sortRow(GROUP_SORTS, groupSort(), setGroupSort),
    '-',
    { label: tr('Rename'), run: () => nameGroup(group) },
    { label: tr('Delete group'), danger: true, run: () => deleteGroup(group) },
  ];
}

function ungroupedMenu() {
  return [
    { label: ungroupedShut() ? tr('Expand') : tr('Collapse'), run: () => foldUngrouped() },
    { label: tr('Expand all'), run: () => foldAllGroups(false) },
    { label: tr('Collapse all'), run: () => foldAllGroups(true) },
    '-',
    sortRow(GROUP_SORTS, groupSort(), setGroupSort),
  ];
}

function setListOrder(id) {
  storeSafely(PLAYLISTS_SORT_KEY, id);
  renderSidebar();
}

export function listMenu(list) {
  return [
    { label: tr('Open'), run: () => setView({ type: 'playlist', id: list.id }) },
    '-',
    sortRow(LIST_ORDER_SORTS, playlistsSort(), setListOrder),
    '-',
    { label: tr('Rename'), run: () => { setView({ type: 'playlist', id: list.id }); renameList(list); } },
    downloadsHas('setListAuto') && { label: tr('Auto-download'), checked: !!list.autoDownload, run: () => downloads.setListAuto(list, !list.autoDownload) },
    downloadsHas('openBatchModal') && list.videos.length && { label: tr('Download all…'), run: () => downloads.openBatchModal(list) },
    '-',
    !list.default && { label: tr('Delete playlist…'), danger: true, run: () => askDeleteList(list) },
  ];
}

// ---- drawing ----

function newCount(source) {
  const page = state.feeds[source.channelId];
  if (!page || !Array.isArray(page.videos)) return 0;
  return page.videos.filter((v) => isNew(v) && !v.membersOnly).length;
}

function rowTail(source) {
  const mark = state.settings.sidebarAutoMark === true && autoOn(source);
  const count = state.settings.sidebarNewCount === true ? newCount(source) : 0;
  if (!mark && !count) return null;
  const tip = [mark ? tr('Downloads new videos by itself') : null, count ? tr('{0} new', count) : null].filter(Boolean).join(' · ');
  if (count) return el('span', { class: 'count-tag', title: tip }, mark ? svgIcon('download') : null, String(count));
  return el('span', { class: 'auto-mark', title: tip }, svgIcon('download'));
}

function sourceRow(source, group) {
  const v = state.view || {};
  const active = v.type === 'source' && v.id === source.id;
  const button = el('button', { class: 'src-btn' + (active ? ' active' : ''), type: 'button',
    title: source.handle || source.name, dataset: { tipDelay: String(TIP_DELAY_MS) },
    onclick: () => setView({ type: 'source', id: source.id, tab: 'videos' }),
    oncontextmenu: (e) => openContextMenu(e, sourceMenu(source)) },
  avatarFor(source, 'sm'), el('span', { class: 'src-name' }, source.name), rowTail(source));
  const remove = el('button', { class: 'src-remove', type: 'button', title: tr('Stop following {0}', source.name),
    'aria-label': tr('Remove {0}', source.name), onclick: () => askRemove(source) });
  return el('li', { class: 'src-row' + (group ? ' in-group' : ''), dataset: { source: source.id, group: group ? group.id : '', row: 'source:' + source.id } },
    button, remove);
}

// The channel rows drawn last, by what each shows: a redraw keeps the element of a row
// that shows the same, so a redraw of a thousand unchanged channels builds nothing, and
// one that changes nothing leaves the list untouched.
let keptRows = new Map();
let nextRows = new Map();
const sourceTokens = new WeakMap();
let tokenSeq = 0;

function keptSourceRow(source, group, loose = false) {
  let token = sourceTokens.get(source);
  if (!token) sourceTokens.set(source, (token = ++tokenSeq));
  const v = state.view || {};
  const mark = state.settings.sidebarAutoMark === true && autoOn(source);
  const count = state.settings.sidebarNewCount === true ? newCount(source) : 0;
  const key = [token, source.id, source.name, source.handle, source.avatar, source.platform, v.type === 'source' && v.id === source.id,
    group ? group.id : '', loose, mark, count, globalThis.APP_LANG || ''].join('\n');
  let row = keptRows.get(key);
  if (!row || nextRows.has(key)) {
    row = sourceRow(source, group);
    if (loose) row.classList.add('in-group', 'loose');
  }
  nextRows.set(key, row);
  return row;
}

function groupHead(group) {
  const v = state.view || {};
  const active = v.type === 'group' && v.id === group.id;
  // The fold arrow is a control of its own beside the heading, so the keys reach it too.
  const menu = (e) => openContextMenu(e, groupMenu(group));
  const arrow = el('button', { class: 'fold' + (group.shut ? ' shut' : ''), type: 'button', title: group.shut ? tr('Expand') : tr('Collapse'),
    'aria-label': group.shut ? tr('Expand') : tr('Collapse'), 'aria-expanded': group.shut ? 'false' : 'true',
    onclick: () => foldGroup(group), oncontextmenu: menu }, lineIcon(CHEVRON_LINE));
  const button = el('button', { class: 'group-btn' + (active ? ' active' : ''), type: 'button',
    onclick: () => setView({ type: 'group', id: group.id }), oncontextmenu: menu },
  lineIcon(FOLDER_LINE), el('span', { class: 'src-name' }, group.name));
  return el('li', { class: 'group-head', dataset: { group: group.id, row: 'group:' + group.id } }, button, arrow);
}

function ungroupedHead() {
  const shut = ungroupedShut();
  const button = el('button', { class: 'group-btn ungrouped', type: 'button', title: tr("Channels that aren't in a group"),
    onclick: () => foldUngrouped(),
    oncontextmenu: (e) => openContextMenu(e, ungroupedMenu()) },
  el('span', { class: 'src-name' }, tr('Ungrouped')), el('span', { class: 'fold' + (shut ? ' shut' : ''), 'aria-hidden': 'true' }, lineIcon(CHEVRON_LINE)));
  return el('li', { class: 'ungrouped-head', dataset: { row: 'ungrouped' } }, button);
}

function followingRows() {
  const rows = [];
  const sources = sortedSources();
  const on = groupsOn();
  if (groupNaming && !groupNaming.group) rows.push(groupNameBox());
  let loose = sources;
  if (on) {
    const shown = shownGroups();
    for (const g of shown) {
      if (groupNaming && groupNaming.group === g) rows.push(groupNameBox());
      else rows.push(groupHead(g));
      if (!g.shut) {
        for (const s of sources) if (g.ids.includes(s.id)) rows.push(keptSourceRow(s, g));
      }
    }
    const inAny = new Set(groups.flatMap((g) => g.ids));
    loose = sources.filter((s) => !inAny.has(s.id));
    if (shown.length && loose.length) {
      rows.push(ungroupedHead());
      if (ungroupedShut()) loose = [];
      else return rows.concat(loose.map((s) => keptSourceRow(s, null, true)));
    }
  }
  for (const s of loose) rows.push(keptSourceRow(s, null));
  return rows;
}

function listRows() {
  const v = state.view || {};
  const rows = shownLists().map((list) => el('li', { class: 'pl-row', dataset: { list: list.id, row: 'list:' + list.id } },
    el('button', { class: 'pl-btn' + (v.type === 'playlist' && v.id === list.id ? ' active' : ''), type: 'button',
      onclick: () => setView({ type: 'playlist', id: list.id }),
      oncontextmenu: (e) => openContextMenu(e, listMenu(list)) },
    lineIcon(list.default ? BOOKMARK_LINE : PLAYLIST_LINE), el('span', { class: 'src-name' }, listName(list)))));
  if (naming) rows.push(listNameBox());
  if (!rows.length) rows.push(el('li', { class: 'hint' }, tr('None yet. Press + to make one.')));
  return rows;
}

// Settings that change what the sidebar lists.
const SIDEBAR_SETTINGS = new Set(['playlists', 'channelGroupsOn', 'showAll', 'sidebarAutoMark', 'sidebarNewCount']);
on('settings-changed', (d) => {
  if (!d || !SIDEBAR_SETTINGS.has(d.key)) return;
  if (d.key === 'channelGroupsOn') endGroupNaming();
  renderSidebar();
});
on('sidebar-changed', () => renderSidebar());

// Puts `want` into the list: rows built anew in the place of the ones they replace when
// the others stay in order (a view picked changes two rows, not the whole list's layout),
// the whole list otherwise.
function placeRows(list, want) {
  const now = [...list.children];
  if (now.length === want.length) {
    const there = new Set(now);
    const differ = [];
    for (let i = 0; i < want.length; i++) {
      if (now[i] === want[i]) continue;
      if (there.has(want[i])) return list.replaceChildren(...want);
      differ.push(i);
    }
    for (const i of differ) now[i].replaceWith(want[i]);
    return undefined;
  }
  return list.replaceChildren(...want);
}

export function renderSidebar() {
  const d = doc();
  const sourceList = d.getElementById('source-list');
  if (!sourceList) return;
  const v = state.view || {};
  for (const b of d.querySelectorAll('.nav-item')) b.classList.toggle('active', b.dataset.view === v.type);
  const top = d.getElementById('top-nav');
  if (top) top.hidden = !(state.settings.showAll === true && state.sources.length > 0);
  const plus = d.getElementById('new-group-btn');
  if (plus) plus.hidden = !groupsOn();
  if (!groupsOn()) groupNaming = null;
  const hadFocus = groupNaming && groupNaming.field && d.activeElement === groupNaming.field;
  nextRows = new Map();
  const rows = followingRows();
  keptRows = nextRows;
  const want = rows.length ? rows : [el('li', { class: 'hint' }, tr('Nothing yet. Paste a link above.'))];
  placeRows(sourceList, want);
  const listList = d.getElementById('list-list');
  const listFocus = naming && naming !== true && d.activeElement === naming;
  if (listList) listList.replaceChildren(...listRows());
  if (groupNaming && groupNaming.field && (hadFocus || !groupNaming.focused)) {
    groupNaming.focused = true;
    groupNaming.field.focus();
    if (groupNaming.group) groupNaming.field.select();
  }
  if (naming && naming !== true && (listFocus || !naming.dataset.focused)) {
    naming.dataset.focused = '1';
    naming.focus();
  }
}

// ---- dragging in the sidebar ----

// Where a channel being dragged would land, from what lies under the pointer.
// `under`: { kind: 'following' | 'namebox' | 'ungrouped' | 'row' | 'grouphead' | null,
//            id (row's channel), group (row's or heading's group id, '' for none), frac (0..1 down the row) }.
export function channelDropTarget(under, dragged, { groupsOn: on, order }) {
  const draggedGroup = dragged.group || '';
  const out = () => ({ kind: 'out', lit: !!draggedGroup });
  if (!under || !under.kind || under.kind === 'namebox') return { kind: 'none' };
  if (under.kind === 'following') return out();
  if (under.kind === 'ungrouped') return out();
  if (under.kind === 'row' && under.id === dragged.id) return { kind: 'none' };
  if (under.kind === 'row' && on && !under.group && under.frac >= 0.25 && under.frac <= 0.75) {
    return { kind: 'onto', id: under.id };
  }
  if (under.kind === 'row' && order === 'custom') {
    return { kind: 'place', id: under.id, after: under.frac >= 0.5, group: under.group || '' };
  }
  if ((under.kind === 'row' || under.kind === 'grouphead') && under.group) return { kind: 'into', group: under.group };
  if (under.kind === 'row') return out();
  return { kind: 'none' };
}

// The Custom order after placing `id` before or after `target` in the order shown.
export function placeInOrder(shownIds, id, target, after) {
  const rest = shownIds.filter((x) => x !== id);
  const at = rest.indexOf(target);
  if (at < 0) rest.push(id);
  else rest.splice(after ? at + 1 : at, 0, id);
  return rest;
}

function underPointer(x, y) {
  const node = doc().elementFromPoint(x, y);
  if (!node) return null;
  if (node.closest('.section-head') && node.closest('.section-head').querySelector('[data-section="following"]')) return { kind: 'following' };
  const li = node.closest('#source-list > li');
  if (!li) return null;
  if (li.classList.contains('name-row')) return { kind: 'namebox' };
  if (li.classList.contains('ungrouped-head')) return { kind: 'ungrouped', el: li };
  const r = li.getBoundingClientRect();
  const frac = r.height ? (y - r.top) / r.height : 0.5;
  if (li.classList.contains('group-head')) return { kind: 'grouphead', group: li.dataset.group, el: li, frac };
  if (li.classList.contains('src-row')) return { kind: 'row', id: li.dataset.source, group: li.dataset.group, el: li, frac };
  return null;
}

const LIT = ['drop-onto', 'drop-into', 'drop-out', 'drop-before', 'drop-after'];

function clearLit() {
  for (const c of LIT) for (const n of doc().querySelectorAll('.' + c)) n.classList.remove(c);
}

function lightTarget(t, under) {
  clearLit();
  const d = doc();
  const head = d.querySelector('.section-head [data-section="following"]');
  if (t.kind === 'out' && t.lit && under.kind === 'ungrouped' && under.el) under.el.classList.add('drop-into');
  else if (t.kind === 'out' && t.lit && head) head.closest('.section-head').classList.add('drop-out');
  if (t.kind === 'onto' && under.el) under.el.classList.add('drop-onto');
  if (t.kind === 'place' && under.el) under.el.classList.add(t.after ? 'drop-after' : 'drop-before');
  if (t.kind === 'place' && (t.group || '') !== (under.draggedGroup || '') && !t.group && under.draggedGroup && head) head.closest('.section-head').classList.add('drop-out');
  if (t.kind === 'into') {
    const gh = d.querySelector(`#source-list > li.group-head[data-group="${cssEsc(t.group)}"]`);
    if (gh) gh.classList.add('drop-into');
  }
}

function cssEsc(s) {
  return globalThis.CSS && globalThis.CSS.escape ? globalThis.CSS.escape(s) : String(s).replace(/["\\]/g, '\\$&');
}

export function applyChannelDrop(source, t) {
  if (t.kind === 'none') return;
  // With groups off they are only hidden: a drop never changes them then.
  const on = groupsOn();
  if (!on && t.kind !== 'place') return;
  if (t.kind === 'onto') {
    const target = sourceById(t.id);
    if (target) groupWithBoth(source, target);
    return;
  }
  const now = groupOf(source);
  if (t.kind === 'out') {
    if (now) moveToGroup(source, null);
    return;
  }
  if (t.kind === 'into') {
    const g = groupById(t.group);
    if (g && g !== now) moveToGroup(source, g);
    return;
  }
  if (t.kind === 'place') {
    const want = t.group ? groupById(t.group) : null;
    const shownIds = sortedSources().map((s) => s.id);
    if (on && want !== now) moveToGroup(source, want);
    storeSafely(CHANNEL_ORDER_KEY, placeInOrder(shownIds, source.id, t.id, t.after));
    storeSafely(CHANNEL_SORT_KEY, 'custom');
    renderSidebar();
  }
}

// Before the first shown group whose middle is below the pointer, else after the last.
export function groupDropIndex(middles, y) {
  const i = middles.findIndex((m) => m > y);
  return i < 0 ? middles.length : i;
}

function groupMiddles(shown) {
  const d = doc();
  return shown.map((g) => {
    const head = d.querySelector(`#source-list > li.group-head[data-group="${cssEsc(g.id)}"]`);
    if (!head) return Infinity;
    const top = head.getBoundingClientRect().top;
    const rows = d.querySelectorAll(`#source-list > li.src-row[data-group="${cssEsc(g.id)}"]`);
    const last = rows.length ? rows[rows.length - 1] : head;
    return (top + last.getBoundingClientRect().bottom) / 2;
  });
}

function ghostOf(button) {
  const ghost = button.cloneNode(true);
  ghost.classList.add('drag-ghost');
  ghost.removeAttribute('title');
  doc().body.append(ghost);
  return ghost;
}

let swallowUntil = 0;

function swallowClick(e) {
  if (performance.now() < swallowUntil) {
    e.preventDefault();
    e.stopPropagation();
  }
}

function startPress(e, { rows, button, onMove, onDrop, onCancel }) {
  const x0 = e.clientX;
  const y0 = e.clientY;
  let ghost = null;
  const move = (ev) => {
    if (!ghost) {
      if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_START) return;
      ghost = ghostOf(button);
      for (const r of rows) r.classList.add('drag-from');
      doc().body.classList.add('dragging-channel');
    }
    ghost.style.left = (ev.clientX + 10) + 'px';
    ghost.style.top = (ev.clientY - 16) + 'px';
    onMove(ev);
  };
  const up = (ev) => {
    globalThis.removeEventListener('pointermove', move);
    globalThis.removeEventListener('pointerup', up);
    globalThis.removeEventListener('pointercancel', cancel);
    if (!ghost) return;
    end();
    swallowUntil = performance.now() + CLICK_SWALLOW_MS;
    onDrop(ev);
  };
  const cancel = () => {
    globalThis.removeEventListener('pointermove', move);
    globalThis.removeEventListener('pointerup', up);
    globalThis.removeEventListener('pointercancel', cancel);
    if (ghost) end();
    if (onCancel) onCancel();
  };
  function end() {
    ghost.remove();
    for (const r of rows) r.classList.remove('drag-from');
    doc().body.classList.remove('dragging-channel');
    clearLit();
    for (const n of doc().querySelectorAll('.drop-line')) n.remove();
  }
  globalThis.addEventListener('pointermove', move);
  globalThis.addEventListener('pointerup', up);
  globalThis.addEventListener('pointercancel', cancel);
}

function dropLine(anchor, after) {
  for (const n of doc().querySelectorAll('.drop-line')) n.remove();
  if (!anchor) return;
  const line = el('li', { class: 'drop-line', 'aria-hidden': 'true' });
  if (after) anchor.after(line);
  else anchor.before(line);
}

// A row's × shows only while the pointer is over its row, so its icon is made the first
// time that happens: a thousand rows' SVG icons held megabytes for nothing.
function drawRemoveIcon(e) {
  const row = e.target && e.target.closest ? e.target.closest('.src-row') : null;
  const b = row && row.querySelector('.src-remove');
  if (b && !b.firstChild) b.append(lineIcon(CROSS_LINE));
}

function onSourcePress(e) {
  if (e.button !== 0) return;
  const li = e.target.closest('#source-list > li');
  if (!li || e.target.closest('.src-remove') || e.target.closest('.name-row')) return;
  if (li.classList.contains('src-row')) {
    const source = sourceById(li.dataset.source);
    if (!source) return;
    const dragged = { id: source.id, group: li.dataset.group || '' };
    let target = { kind: 'none' };
    startPress(e, {
      rows: [li], button: li.querySelector('.src-btn'),
      onMove: (ev) => {
        const under = underPointer(ev.clientX, ev.clientY) || {};
        target = channelDropTarget(under, dragged, { groupsOn: groupsOn(), order: channelSort() });
        under.draggedGroup = dragged.group;
        lightTarget(target, under);
      },
      onDrop: () => applyChannelDrop(source, target),
    });
    return;
  }
  if (li.classList.contains('group-head')) {
    const shown = shownGroups();
    if (!groupsOn() || shown.length < 2 || groupSort() !== 'custom') return;
    const group = groupById(li.dataset.group);
    if (!group) return;
    const rows = [li, ...doc().querySelectorAll(`#source-list > li.src-row[data-group="${cssEsc(group.id)}"]`)];
    let index = shown.indexOf(group);
    startPress(e, {
      rows, button: li.querySelector('.group-btn'),
      onMove: (ev) => {
        index = groupDropIndex(groupMiddles(shown), ev.clientY);
        const d = doc();
        if (index < shown.length) dropLine(d.querySelector(`#source-list > li.group-head[data-group="${cssEsc(shown[index].id)}"]`), false);
        else {
          const lastG = shown[shown.length - 1];
          const lastRows = d.querySelectorAll(`#source-list > li[data-group="${cssEsc(lastG.id)}"]`);
          dropLine(lastRows[lastRows.length - 1], true);
        }
      },
      onDrop: () => placeGroup(shown, group, index),
    });
  }
}

function onListPress(e) {
  if (e.button !== 0 || playlistsSort() !== 'custom') return;
  const li = e.target.closest('#list-list > li.pl-row');
  if (!li || e.target.closest('.name-row')) return;
  const list = library.lists.find((l) => l.id === li.dataset.list);
  if (!list || list.default) return;
  const shown = shownLists().filter((l) => !l.default);
  let index = shown.indexOf(list);
  startPress(e, {
    rows: [li], button: li.querySelector('.pl-btn'),
    onMove: (ev) => {
      const rowsEls = shown.map((l) => doc().querySelector(`#list-list > li.pl-row[data-list="${cssEsc(l.id)}"]`));
      const middles = rowsEls.map((r) => { if (!r) return Infinity; const b = r.getBoundingClientRect(); return b.top + b.height / 2; });
      index = groupDropIndex(middles, ev.clientY);
      if (index < rowsEls.length) dropLine(rowsEls[index], false);
      else dropLine(rowsEls[rowsEls.length - 1], true);
    },
    onDrop: () => {
      const from = shown.indexOf(list);
      const next = shown.slice();
      next.splice(from, 1);
      next.splice(index > from ? index - 1 : index, 0, list);
      if (next.every((l, i) => l === shown[i])) return;
      const def = library.lists.filter((l) => l.default);
      library.lists.splice(0, library.lists.length, ...def, ...next);
      saveLibrary();
      renderSidebar();
    },
  });
}

// The Menu key and Shift+F10 on a focused channel, group or playlist open the menu a
// right-click opens, at the element. The engine's own key menu goes to whatever lies
// under the row's corner, not to the focused button, so the page opens it itself.
export function isMenuKey(e) {
  return e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);
}

function onMenuKey(e) {
  if (!isMenuKey(e)) return;
  const button = e.target.closest && e.target.closest('.src-btn, .group-btn, .group-head .fold, .pl-btn');
  if (!button) return;
  e.preventDefault();
  e.stopPropagation();
  const MouseEventClass = globalThis.MouseEvent || globalThis.window.MouseEvent;
  button.dispatchEvent(new MouseEventClass('contextmenu', { bubbles: true, cancelable: true }));
}

export function init() {
  const d = doc();
  for (const t of d.querySelectorAll('.section-toggle')) {
    t.addEventListener('click', () => {
      setFolded(t.dataset.section, !folded()[t.dataset.section]);
      paintSections();
    });
  }
  paintSections();
  // A press on "+" while its name box is open must not take the focus from the box:
  // leaving the field would keep the name and open a second, empty box.
  const g = d.getElementById('new-group-btn');
  if (g) {
    g.addEventListener('mousedown', (e) => { if (groupNaming) e.preventDefault(); });
    g.addEventListener('click', () => nameGroup(null, null));
  }
  const l = d.getElementById('new-list-btn');
  if (l) {
    l.addEventListener('mousedown', (e) => { if (naming) e.preventDefault(); });
    l.addEventListener('click', () => newListBox());
  }
  const sl = d.getElementById('source-list');
  if (sl) {
    sl.addEventListener('pointerdown', onSourcePress);
    sl.addEventListener('pointerover', drawRemoveIcon);
    sl.addEventListener('click', swallowClick, true);
    sl.addEventListener('contextmenu', (e) => e.preventDefault());
    sl.addEventListener('keydown', onMenuKey);
  }
  const ll = d.getElementById('list-list');
  if (ll) {
    ll.addEventListener('pointerdown', onListPress);
    ll.addEventListener('click', swallowClick, true);
    ll.addEventListener('contextmenu', (e) => e.preventDefault());
    ll.addEventListener('keydown', onMenuKey);
  }
}

