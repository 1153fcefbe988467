// A playlist of the user's own as a page: its header with cover, play, shuffle, order
// and menu, its rows to drag into order, renaming in the title and deleting.
import { el } from './dom.js';
import { store, state, KEYS, sourceForChannel } from './store.js';
import { listName } from './format.js';
import { toast } from './toast.js';
import { setView, homeView, emit, render } from './nav.js';
import { lineIcon, svgIcon, BOOKMARK_LINE, PLAYLIST_LINE, MORE_LINE } from './icons.js';
import { player, provided as playerHas } from './ports/player.js';
import { downloads, provided as downloadsHas } from './ports/downloads.js';
import { confirmDialog, openContextMenu } from './dialogs.js';
import { videoRow, listHero, reorderable, emptyState } from './cards.js';
import { windowed } from './windowed.js';
import { lastPlace, comeBackTo } from './focus.js';
import {
  library, listById, saveLibrary, libraryChanged, listSort, listEntries, moveInList, listCover, setListCover,
  playlistMeta, coverRect, LIST_SORTS, NAME_MAX,
} from './library.js';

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
  else emit('sidebar-changed');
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

export function renameList(list) {
  const title = globalThis.document.getElementById('view-title');
  if (!title) return;
  const shown = listName(list);
  // The keys go back to what asked for the renaming (the ⋯ menu's button, Rename, a row).
  const back = lastPlace();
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
    comeBackTo(back);
    render();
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
  let drawn = null;
  if (entries.length) {
    body = el('div', { class: 'v-list' + (own ? ' can-drag' : '') });
    drawn = windowed(body, entries, (entry, i) => videoRow(entry.video,
      sourceForChannel(entry.video.channelId), {
        index: i, channelName: entry.channelName || '', list, drag: own,
        queue: playerHas('listQueue') ? () => player.listQueue(list, entry.video) : null,
      }));
    if (own) reorderable(body, (from, to) => moveInList(list, from, to));
  } else {
    body = emptyState(tr('This playlist is empty'), tr("Press the bookmark on any video (top right of its thumbnail, or in the player's controls) to add it here."));
  }
  content.replaceChildren(hero, body);
  if (drawn) drawn.update();
}

export function init() {
  const rename = globalThis.document.getElementById('rename-btn');
  if (rename) {
    rename.addEventListener('click', () => {
      const v = state.view || {};
      const list = v.type === 'playlist' ? listById(v.id) : null;
      if (list) renameList(list);
    });
  }
}
