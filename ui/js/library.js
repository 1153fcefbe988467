// The user's own playlists: the stored library with its repair, the "Save to" pop-up,
// list orders, the playlist page, covers and renaming.
import { el } from './dom.js';
import { store, state, PIP, KEYS } from './store.js';
import { listName } from './format.js';
import { toast } from './toast.js';
import { player, provided as playerHas } from './ports/player.js';
import { downloads, provided as downloadsHas } from './ports/downloads.js';
import { renderView, setView, homeView } from './views.js';
import { renderSidebar } from './sidebar.js';
import { confirmDialog, openContextMenu } from './dialogs.js';
import {
  videoRow, listHero, reorderable, emptyState, fillIcon, svgIcon, lineIcon,
  BOOKMARK_LINE, PLAYLIST_LINE, MORE_LINE,
} from './cards.js';

export const LIBRARY_KEY = KEYS.library || 'library';
export const NAME_MAX = 80;

export const LIST_SORTS = [
  ['uploaded', /* i18n */ 'Date uploaded'],
  ['newest', /* i18n */ 'Newest added'],
  ['oldest', /* i18n */ 'Oldest added'],
  ['custom', /* i18n */ 'Custom'],
];

const VIDEO_FIELDS = ['videoId', 'title', 'thumbnail', 'duration', 'views', 'published', 'link', 'isShort', 'membersOnly', 'channelId'];

export const library = { lists: [] };

// Keeps what can be used of a stored library and makes sure there is one default list first.
export function repairLibrary(raw, now = Date.now()) {
  const lists = raw && typeof raw === 'object' && Array.isArray(raw.lists)
    ? raw.lists.filter((l) => l && typeof l === 'object' && typeof l.id === 'string' && l.id !== '' && Array.isArray(l.videos))
    : [];
  let def = lists.find((l) => l.default === true)
    || lists.find((l) => l.id === 'saved')
    || lists.find((l) => typeof l.name === 'string' && l.name.trim().toLowerCase() === 'saved');
  if (!def) def = { id: 'saved', name: 'Saved', videos: [], created: now };
  for (const l of lists) delete l.default;
  def.default = true;
  return { lists: [def, ...lists.filter((l) => l !== def)] };
}

function readStored() {
  return store.get(LIBRARY_KEY, null);
}

// A write that does not fit in the store leaves the saved library as it was; the page
// goes back to that saved state so that what shows is what is kept.
export function saveLibrary() {
  try {
    store.set(LIBRARY_KEY, library);
    return true;
  } catch (err) {
    const saved = readStored();
    if (saved && Array.isArray(saved.lists)) library.lists = repairLibrary(saved).lists;
    toast(tr("Couldn't save your playlists, so the last change was undone: {0}", (err && err.message) || String(err)));
    return false;
  }
}

export function loadLibrary(now = Date.now()) {
  library.lists = repairLibrary(readStored(), now).lists;
  saveLibrary();
  return library;
}

export function listById(id) {
  return library.lists.find((l) => l.id === id) || null;
}

export function inList(list, videoId) {
  return !!list && list.videos.some((e) => e && e.video && e.video.videoId === videoId);
}

export function isSavedAnywhere(videoId) {
  return library.lists.some((l) => inList(l, videoId));
}

export function sourceForChannel(channelId) {
  return state.sources.find((s) => s.channelId === channelId) || null;
}

export function newListId(now = Date.now(), random = Math.random()) {
  return 'pl' + now.toString(36) + random.toString(36).slice(2, 6);
}

export function createList(name) {
  const list = { id: newListId(), name: String(name).trim().slice(0, NAME_MAX), videos: [], created: Date.now() };
  library.lists.push(list);
  saveLibrary();
  return listById(list.id);
}

export function toggleInList(list, video, source) {
  const at = list.videos.findIndex((e) => e && e.video && e.video.videoId === video.videoId);
  if (at >= 0) {
    list.videos.splice(at, 1);
  } else {
    const copy = {};
    for (const f of VIDEO_FIELDS) if (video[f] !== undefined) copy[f] = video[f];
    const src = source || sourceForChannel(video.channelId);
    list.videos.push({ video: copy, channelName: (src && src.name) || video.channelName || '', added: Date.now() });
  }
  saveLibrary();
  libraryChanged();
  return inList(list, video.videoId);
}

export function libraryChanged() {
  const q = player.queue();
  if (q && q.listId && playerHas('listQueue')) {
    const list = listById(q.listId);
    if (list) {
      const playing = player.playing();
      const oldItems = q.items || [];
      const wasIn = playing && oldItems.some((i) => i.video && i.video.videoId === playing.videoId);
      const fresh = player.listQueue(list, playing);
      q.items = fresh.items;
      q.order = null;
      const now = playing ? q.items.findIndex((i) => i.video && i.video.videoId === playing.videoId) : -1;
      q.index = wasIn && now >= 0 ? now : Math.min(q.index, q.items.length) - 1;
      player.paintQueue();
    }
  }
  if (state.view && state.view.type === 'playlist') renderView();
  else renderSidebar();
  paintSaveButtons();
  if (!PIP) setTimeout(() => downloads.autoDownloadLists(), 0);
}

export function paintSaveButtons() {
  const doc = globalThis.document;
  for (const b of doc.querySelectorAll('.save-btn[data-video]')) b.classList.toggle('on', isSavedAnywhere(b.dataset.video));
  const vc = doc.getElementById('vc-save');
  const playing = player.playing();
  if (vc && playing) vc.classList.toggle('on', isSavedAnywhere(playing.videoId));
}

const BOOKMARK_FILL = 'M6 3h12a1 1 0 0 1 1 1v17l-7-5-7 5V4a1 1 0 0 1 1-1z';
const BOOKMARK_OUT = 'M6 3h12a1 1 0 0 1 1 1v17l-7-5-7 5V4a1 1 0 0 1 1-1zm1 2v12.1l5-3.6 5 3.6V5z';

export function saveButton(video, source) {
  const b = el('button', { class: 'save-btn' + (isSavedAnywhere(video.videoId) ? ' on' : ''), type: 'button',
    dataset: { video: video.videoId }, title: tr('Save to a playlist'), 'aria-label': tr('Save {0} to a playlist', video.title) },
  fillIcon(BOOKMARK_OUT, 'i-off'), fillIcon(BOOKMARK_FILL, 'i-on'));
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    openSaveMenu(b, video, source);
  });
  return b;
}

// ---- the "Save to" pop-up ----

export let closeSaveMenu = null;

// Where the pop-up goes: right edge at the button's, kept 8 px inside the window;
// below with a 6 px gap unless that reaches too low (decided once, at the first drawing).
export function savePlace(anchor, size, win, below) {
  let left = anchor.right - size.width;
  left = Math.max(8, Math.min(left, win.width - size.width - 8));
  if (below === undefined) below = anchor.bottom + 6 + size.height <= win.height - 8;
  const top = below ? anchor.bottom + 6 : Math.max(8, anchor.top - 6 - size.height);
  return { left: Math.round(left), top: Math.round(top), below };
}

export function openSaveMenu(anchor, video, source) {
  const doc = globalThis.document;
  if (closeSaveMenu) {
    const same = anchor.classList.contains('menu-open');
    closeSaveMenu();
    if (same) return;
  }
  const box = el('div', { class: 'save-menu', popover: 'manual', role: 'dialog', 'aria-label': tr('Save to') });
  let below;
  const field = el('input', { type: 'text', maxlength: String(NAME_MAX), placeholder: tr('New playlist'), 'aria-label': tr('New playlist name') });
  const make = el('button', { class: 'save-make', type: 'submit', hidden: true }, tr('Add'));
  field.addEventListener('input', () => { make.hidden = field.value === ''; });
  const form = el('form', { class: 'save-new' }, svgIcon('plus'), field, make);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = field.value.trim();
    if (!name) {
      field.focus();
      return;
    }
    const list = createList(name);
    // A list the store had no room for was not made; the notice has said so.
    if (!list) return;
    toggleInList(list, video, source);
    field.value = '';
    make.hidden = true;
    draw();
  });

  function draw() {
    const rows = library.lists.map((list) => {
      const on = inList(list, video.videoId);
      return el('button', { class: 'save-row' + (on ? ' on' : ''), type: 'button', role: 'menuitemcheckbox', 'aria-checked': on ? 'true' : 'false',
        onclick: () => { toggleInList(list, video, source); draw(); } },
      el('span', { class: 'tick' }, on ? '✓' : ''), el('span', { class: 'name' }, listName(list)), el('span', { class: 'count' }, String(list.videos.length)));
    });
    box.replaceChildren(
      el('div', { class: 'save-head' }, library.lists.length ? tr('Save to') : tr('Make a playlist to save this to')),
      el('div', { class: 'save-rows' }, rows),
      form);
    const a = anchor.getBoundingClientRect();
    const p = savePlace(a, { width: box.offsetWidth || 248, height: box.offsetHeight || 0 }, { width: globalThis.innerWidth, height: globalThis.innerHeight }, below);
    below = p.below;
    box.style.left = p.left + 'px';
    box.style.top = p.top + 'px';
  }

  const onDown = (e) => { if (!box.contains(e.target) && !anchor.contains(e.target)) close(); };
  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
  };
  const onScroll = (e) => { if (!box.contains(e.target)) close(); };
  const onResize = () => close();
  function close() {
    doc.removeEventListener('pointerdown', onDown, true);
    globalThis.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('scroll', onScroll, true);
    globalThis.removeEventListener('resize', onResize);
    anchor.classList.remove('menu-open');
    try { box.hidePopover(); } catch { /* not a popover */ }
    box.remove();
    closeSaveMenu = null;
    const big = doc.getElementById('player');
    if (big && big.open) player.poke();
  }
  doc.body.append(box);
  try { box.showPopover(); } catch { box.classList.add('fixed'); }
  anchor.classList.add('menu-open');
  draw();
  if (library.lists.length === 0) field.focus();
  doc.addEventListener('pointerdown', onDown, true);
  globalThis.addEventListener('keydown', onKey, true);
  doc.addEventListener('scroll', onScroll, true);
  globalThis.addEventListener('resize', onResize);
  closeSaveMenu = close;
}

// ---- deleting, ordering, moving ----

export async function askDeleteList(list) {
  if (!list || list.default) return;
  const n = list.videos.length;
  const text = n === 0 ? tr('The empty playlist will be gone.')
    : n === 1 ? tr("The playlist and its list of 1 video will be gone. Videos you've downloaded stay in your download folder.")
      : tr("The playlist and its list of {0} videos will be gone. Videos you've downloaded stay in your download folder.", n);
  const name = listName(list);
  const yes = await confirmDialog({ title: tr('Delete “{0}”?', name), text, confirm: tr('Delete playlist') });
  if (!yes) return;
  const at = library.lists.indexOf(list);
  if (at < 0 || list.default) return;
  library.lists.splice(at, 1);
  if (!saveLibrary()) return;
  toast(tr('Deleted the playlist “{0}”', name));
  if (state.view && state.view.type === 'playlist' && state.view.id === list.id) setView(homeView());
  else renderSidebar();
}

export function listSort(list) {
  return LIST_SORTS.some(([id]) => id === list.sort) ? list.sort : 'custom';
}

function timeOrNull(v) {
  if (v === undefined || v === null || v === '') return null;
  const t = typeof v === 'number' ? v : Date.parse(v);
  return Number.isFinite(t) ? t : null;
}

export function listEntries(list) {
  const order = listSort(list);
  if (order === 'custom') return list.videos.slice();
  const timed = list.videos.map((e, i) => ({ e, i, t: timeOrNull(order === 'uploaded' ? e.video && e.video.published : e.added) }));
  const sign = order === 'oldest' ? 1 : -1;
  timed.sort((a, b) => {
    if (a.t === null || b.t === null) {
      if (a.t === null && b.t === null) return a.i - b.i;
      return a.t === null ? 1 : -1;
    }
    return a.t === b.t ? a.i - b.i : sign * (a.t - b.t);
  });
  return timed.map((x) => x.e);
}

export function moveInList(list, from, to) {
  if (from === to || !list.videos[from]) return;
  const [entry] = list.videos.splice(from, 1);
  list.videos.splice(to, 0, entry);
  saveLibrary();
  libraryChanged();
}

// Covers are pictures this page drew itself; nothing else is shown as one.
function ownPicture(image) {
  return typeof image === 'string' && /^data:image\/(jpeg|png|webp);base64,/.test(image);
}

export function listCover(list) {
  if (list.cover && ownPicture(list.cover.image)) return { image: list.cover.image };
  if (list.cover && list.cover.videoId) {
    const e = list.videos.find((x) => x.video && x.video.videoId === list.cover.videoId);
    if (e) return { video: e.video };
  }
  return list.videos.length ? { video: list.videos[0].video } : null;
}

export function setListCover(list, cover) {
  const before = list.cover;
  if (cover) list.cover = cover;
  else delete list.cover;
  if (!saveLibrary()) {
    if (before) list.cover = before;
    return;
  }
  libraryChanged();
}

// Scale and centre so the picture covers 640x360; the overflow is cut equally from both sides.
export function coverRect(width, height, w = 640, h = 360) {
  const scale = Math.max(w / width, h / height);
  const dw = width * scale;
  const dh = height * scale;
  return { x: (w - dw) / 2, y: (h - dh) / 2, width: dw, height: dh };
}

export function coverFromFile(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    const done = () => URL.revokeObjectURL(url);
    img.onload = () => {
      try {
        const canvas = globalThis.document.createElement('canvas');
        canvas.width = 640;
        canvas.height = 360;
        const ctx = canvas.getContext('2d');
        ctx.imageSmoothingEnabled = true;
        ctx.imageSmoothingQuality = 'high';
        const r = coverRect(img.naturalWidth, img.naturalHeight);
        ctx.drawImage(img, r.x, r.y, r.width, r.height);
        const data = canvas.toDataURL('image/jpeg', 0.86);
        done();
        resolve(data);
      } catch (err) {
        done();
        reject(err);
      }
    };
    img.onerror = () => { done(); reject(new Error('not a picture')); };
    img.src = url;
  });
}

export function pickCoverFile(list) {
  const input = el('input', { type: 'file', accept: 'image/png,image/jpeg,image/webp,image/gif,image/bmp' });
  input.addEventListener('change', async () => {
    const file = input.files && input.files[0];
    if (!file) return;
    try {
      const image = await coverFromFile(file);
      setListCover(list, { image });
    } catch {
      toast(tr("Couldn't use that picture. Try a PNG or JPEG."));
    }
  });
  input.click();
}

export function playlistMeta(list) {
  const ids = list.videos.map((e) => e.video && e.video.videoId);
  const n = ids.length;
  const parts = [n === 1 ? tr('1 video') : tr('{0} videos', n)];
  const have = ids.filter((id) => downloads.haveDownload(id)).length;
  if (have) parts.push(tr('{0} downloaded', have));
  const records = Object.values(downloads.records() || {});
  const busy = ids.filter((id) => records.some((r) => r && r.videoId === id && downloads.isPending(r))).length;
  if (busy) parts.push(tr('{0} downloading', busy));
  return parts.join(' · ');
}

export function renameList(list) {
  const title = globalThis.document.getElementById('view-title');
  if (!title) return;
  const shown = listName(list);
  const field = el('input', { class: 'title-input', type: 'text', maxlength: String(NAME_MAX), 'aria-label': tr('Playlist name') });
  field.value = shown;
  title.replaceChildren(field);
  title.classList.add('editing');
  field.select();
  field.focus();
  let handled = false;
  const finish = (keep) => {
    if (handled) return;
    handled = true;
    const name = field.value.trim();
    if (keep && name && name !== shown) {
      list.name = name;
      saveLibrary();
    }
    title.classList.remove('editing');
    renderView();
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); finish(true); }
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
  });
  field.addEventListener('blur', () => finish(true));
}

function playFrom(list, entry, shuffle) {
  state.settings.playlistShuffle = shuffle;
  try { store.set(KEYS.settings, state.settings); } catch { /* the choice only lasts this run */ }
  if (!playerHas('listQueue') || !playerHas('playQueue')) return;
  player.playQueue(player.listQueue(list, entry ? entry.video : null));
}

function moreMenu(e, list) {
  const items = [
    { label: tr('Rename'), run: () => renameList(list) },
    { label: tr('Change cover…'), run: () => pickCoverFile(list) },
    list.cover && list.cover.image ? { label: tr('Remove cover'), run: () => setListCover(list, null) } : null,
    downloadsHas('setListAuto') ? { label: tr('Auto-download'), checked: !!list.autoDownload, run: () => downloads.setListAuto(list, !list.autoDownload) } : null,
    downloadsHas('openBatchModal') && list.videos.length ? { label: tr('Download all…'), run: () => downloads.openBatchModal(list) } : null,
    '-',
    list.default ? null : { label: tr('Delete playlist…'), danger: true, run: () => askDeleteList(list) },
  ];
  openContextMenu(e, items);
}

function sortMenu(e, list) {
  const now = listSort(list);
  openContextMenu(e, LIST_SORTS.map(([id, label]) => ({
    label: tr(label), checked: id === now,
    run: () => {
      if (id === 'custom') delete list.sort;
      else list.sort = id;
      saveLibrary();
      libraryChanged();
    },
  })));
}

export function renderPlaylist(list) {
  const content = globalThis.document.getElementById('content');
  const entries = listEntries(list);
  const own = listSort(list) === 'custom';
  const cover = listCover(list);
  const first = entries[0] || null;
  const actions = [];
  if (entries.length) {
    actions.push(el('button', { class: 'primary list-act', type: 'button', onclick: () => playFrom(list, first, false) }, svgIcon('play'), tr('Play all')));
    actions.push(el('button', { class: 'ghost list-act', type: 'button',
      onclick: () => playFrom(list, entries[Math.floor(Math.random() * entries.length)], true) }, tr('Shuffle')));
  }
  if (entries.length > 1) {
    const label = LIST_SORTS.find(([id]) => id === listSort(list))[1];
    actions.push(el('button', { class: 'ghost list-act pl-sort', type: 'button', title: tr('Sort by'), onclick: (e) => sortMenu(e, list) },
      svgIcon('sort'), tr(label)));
  }
  actions.push(el('button', { class: 'ghost list-act pl-more', type: 'button', title: tr('More'), 'aria-label': tr('More'),
    onclick: (e) => moreMenu(e, list) }, lineIcon(MORE_LINE)));
  const hero = listHero({
    cover: cover && cover.video ? cover.video : null,
    coverImage: cover && cover.image ? cover.image : '',
    play: () => playFrom(list, first, false),
    icon: list.default ? BOOKMARK_LINE : PLAYLIST_LINE,
    title: listName(list),
    meta: playlistMeta(list),
    metaClass: 'list-meta',
    actions,
    changeCover: () => pickCoverFile(list),
  });
  let body;
  if (entries.length) {
    body = el('div', { class: 'v-list' + (own ? ' can-drag' : '') }, entries.map((entry, i) => videoRow(entry.video,
      sourceForChannel(entry.video.channelId), {
        index: i, channelName: entry.channelName || '', list, drag: own,
        queue: playerHas('listQueue') ? () => player.listQueue(list, entry.video) : null,
      })));
    if (own) reorderable(body, (from, to) => moveInList(list, from, to));
  } else {
    body = emptyState(tr('This playlist is empty'), tr("Press the bookmark on any video (top right of its thumbnail, or in the player's controls) to add it here."));
  }
  content.replaceChildren(hero, body);
}

// Another window of the app wrote the library: take its lists over.
export function onLibraryStorage(e) {
  if (e.key !== LIBRARY_KEY) return;
  let value;
  try {
    value = JSON.parse(e.newValue);
  } catch {
    return;
  }
  if (!value || !Array.isArray(value.lists)) return;
  library.lists = value.lists;
  libraryChanged();
}

export function init() {
  loadLibrary();
  globalThis.addEventListener('storage', onLibraryStorage);
  const rename = globalThis.document.getElementById('rename-btn');
  if (rename) {
    rename.addEventListener('click', () => {
      const v = state.view || {};
      const list = v.type === 'playlist' ? listById(v.id) : null;
      if (list) renameList(list);
    });
  }
}
