// A followed channel's page: its tabs, orders, search box and filter, its playlists
// grid with paging, and the header of one of its playlists.
import { el } from './dom.js';
import { state, call, openExternal, sourceById } from './store.js';
import { thumbImg, thumbPlaceholder, isHttps, httpsOnly, YT_WEB } from './format.js';
import { toast, copyLink } from './toast.js';
import { setView, homeView, render } from './nav.js';
import { pagesFor, pageKeyFor, moreState, startMoreTry, moreSucceeded, moreFailed, retryMore, followToken } from './lists.js';
import { player, provided as playerHas } from './ports/player.js';
import { downloads } from './ports/downloads.js';
import { avatarFor } from './avatars.js';
import { svgIcon, lineIcon, PLAYLIST_LINE } from './icons.js';
import { emptyState, listHero, watchNear, moreFailedNote } from './cards.js';
import { renderVideos, loadOnce, stillShowing, retryButton } from './videolist.js';
import { openContextMenu } from './dialogs.js';
import { windowed } from './windowed.js';

const doc = () => globalThis.document;
export const QUERY_MAX = 150;

// The text being typed into a channel's search box, kept through redraws.
export let searchDraft = null; // { id, text }

function show(id, on = true) {
  const b = doc().getElementById(id);
  if (b) b.hidden = !on;
  return b;
}

export function tabs(current, go, { members = false, live = false, sort = null, setSort = null, playlists = true, search = null, filter = null } = {}) {
  const tab = (id, label) => el('button', { class: 'tab' + (current === id ? ' active' : ''), type: 'button',
    'aria-pressed': current === id ? 'true' : 'false', onclick: () => go(id) }, tr(label));
  const left = el('div', { class: 'tab-list' },
    tab('videos', /* i18n */ 'Videos'), tab('shorts', /* i18n */ 'Shorts'),
    live ? tab('live', /* i18n */ 'Live') : null,
    playlists ? tab('playlists', /* i18n */ 'Playlists') : null,
    members ? tab('members', /* i18n */ 'Members') : null);
  let orders = null;
  if (setSort) {
    const ids = [['latest', /* i18n */ 'Latest'], ['oldest', /* i18n */ 'Oldest']];
    if (state.settings.showPopular === true) ids.push(['popular', /* i18n */ 'Popular']);
    orders = el('div', { class: 'segmented', role: 'group' }, ids.map(([id, label]) => el('button', { type: 'button',
      class: sort === id ? 'on' : '', 'aria-pressed': sort === id ? 'true' : 'false', onclick: () => setSort(id) }, tr(label))));
  }
  const right = search || filter || orders ? el('div', { class: 'tab-tools' }, search, filter, orders) : null;
  return el('div', { class: 'tabs' }, left, right);
}

export function searchFilter() {
  const v = state.view || {};
  const now = ['videos', 'shorts', 'members'].includes(v.only) ? v.only : 'all';
  const choices = [['all', /* i18n */ 'All'], ['videos', /* i18n */ 'Videos'], ['shorts', /* i18n */ 'Shorts'], ['members', /* i18n */ 'Members only']];
  return el('div', { class: 'segmented filter', role: 'group', 'aria-label': tr('Show only') }, choices.map(([id, label]) =>
    el('button', { type: 'button', class: now === id ? 'on' : '', 'aria-pressed': now === id ? 'true' : 'false',
      onclick: () => {
        const next = { ...state.view };
        if (id === 'all') delete next.only;
        else next.only = id;
        setView(next);
      } }, tr(label))));
}

export function searchField({ name, value = '', placeholder = '', active = false, onInput = () => {}, onSubmit = () => {} }) {
  const field = el('input', { type: 'search', class: 'search-input', placeholder, 'aria-label': placeholder, spellcheck: 'false',
    maxlength: String(QUERY_MAX), dataset: { searchName: name } });
  field.value = value;
  const clear = el('button', { class: 'search-clear', type: 'button', title: tr('Clear search'), 'aria-label': tr('Clear search') }, svgIcon('close'));
  const paintClear = () => { clear.hidden = !(field.value || active); };
  paintClear();
  const form = el('form', { class: 'search-form' + (active ? ' on' : ''), role: 'search' }, svgIcon('search'), field, clear);
  const reset = () => {
    field.value = '';
    paintClear();
    onInput('');
    onSubmit('');
  };
  field.addEventListener('input', () => { paintClear(); onInput(field.value); });
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !(field.value || active)) return;
    e.preventDefault();
    e.stopPropagation();
    reset();
  });
  clear.addEventListener('click', () => reset());
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    onSubmit(field.value);
  });
  // A redraw while the old field is typed in gives the new one the focus and the caret.
  const old = doc().activeElement;
  if (old && old !== field && old.dataset && old.dataset.searchName === name) {
    let caret = null;
    try { caret = old.selectionStart; } catch { caret = null; }
    if (caret === null || caret === undefined) caret = field.value.length;
    queueMicrotask(() => {
      if (!field.isConnected) return;
      field.focus();
      try { field.setSelectionRange(caret, caret); } catch { /* not a text field */ }
    });
  }
  return form;
}

export function submitChannelSearch(source, text, view = state.view) {
  searchDraft = null;
  const q = String(text).trim().slice(0, QUERY_MAX);
  if (q === (view.q || '')) return null;
  const next = { type: 'source', id: source.id, tab: view.tab || 'videos' };
  if (view.sort) next.sort = view.sort;
  if (view.list) { next.list = view.list; if (view.listTitle) next.listTitle = view.listTitle; }
  if (q) {
    next.q = q;
    if (view.only) next.only = view.only;
  }
  return next;
}

export function channelSearch(source) {
  const v = state.view || {};
  const value = searchDraft && searchDraft.id === source.id ? searchDraft.text : (v.q || '');
  return searchField({
    name: 'channel', value, placeholder: tr('Search this channel'), active: !!v.q,
    onInput: (text) => { searchDraft = { id: source.id, text }; },
    onSubmit: (text) => {
      const next = submitChannelSearch(source, text, state.view || {});
      if (next) setView(next);
    },
  });
}

// ---- channel playlists ----

let loadingPlaylists = false;

function onPlaylistsTab(source) {
  const v = state.view || {};
  return v.type === 'source' && v.id === source.id && v.tab === 'playlists' && !v.list && !v.q;
}

export async function loadMorePlaylists(source) {
  const page = pagesFor('playlists')[source.channelId];
  if (!page || !page.continuation || loadingPlaylists || moreState(page) !== 'idle') return;
  loadingPlaylists = true;
  render();
  startMoreTry(page);
  const asked = page.continuation;
  try {
    const more = await call('get_more_playlists', { continuation: asked });
    moreSucceeded(page);
    const have = new Set(page.playlists.map((p) => p.id));
    for (const p of more.playlists || []) if (!have.has(p.id)) page.playlists.push(p);
    page.continuation = followToken(page, asked, more.continuation || null);
  } catch (err) {
    // Told once per run of failures; the pauses' own tries fail quietly.
    const first = moreFailed(page, () => { if (onPlaylistsTab(source)) render(); });
    if (first) toast(tr("Couldn't load more playlists: {0}", err.message));
  }
  loadingPlaylists = false;
  if (onPlaylistsTab(source)) render();
}

export function playlistLink(id) {
  return YT_WEB + '/playlist?list=' + encodeURIComponent(id);
}

const VI = /\/vi\/([A-Za-z0-9_-]{11})\//;

export function channelPlaylistCard(playlist, source) {
  const open = () => setView({ type: 'source', id: source.id, tab: 'playlists', list: playlist.id, listTitle: playlist.title });
  const thumb = httpsOnly(playlist.thumbnail);
  const m = VI.exec(thumb);
  const picture = m ? thumbImg({ videoId: m[1], thumbnail: thumb, isShort: false })
    : thumb ? el('img', { src: thumb, alt: '', loading: 'lazy', onerror: (e) => e.target.replaceWith(thumbPlaceholder()) }) : thumbPlaceholder();
  return el('article', { class: 'card playlist-card', oncontextmenu: (e) => openContextMenu(e, [
    { label: tr('Open'), run: open },
    '-',
    { label: tr('Copy link'), run: () => copyLink(playlistLink(playlist.id)) },
    { label: tr('Open on YouTube'), icon: 'external', run: () => openExternal(playlistLink(playlist.id)) },
  ]) },
  el('div', { class: 'thumb-wrap' }, el('button', { class: 'thumb', type: 'button', 'aria-label': playlist.title, onclick: open }, picture,
    el('span', { class: 'pill len pl-count' }, lineIcon(PLAYLIST_LINE), playlist.count || tr('Playlist')))),
  el('div', { class: 'card-body' },
    el('button', { class: 'card-title', type: 'button', onclick: open }, playlist.title),
    el('div', { class: 'card-meta' }, tr('Playlist · click to see its videos'))));
}

// The playlists grid on show and whose it is, so more of them are added in place.
let shownPlaylists = null; // { source, drawn }
const samePlaylist = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

export function renderChannelPlaylists(source, header) {
  const page = pagesFor('playlists')[source.channelId];
  const last = shownPlaylists;
  shownPlaylists = null;
  const parts = [header];
  const c = doc().getElementById('content');
  if (!page) parts.push(el('p', { class: 'loading' }, tr('Loading playlists…')));
  else if (page.error) {
    parts.push(el('p', { class: 'notice error' }, tr("Couldn't load the playlists: {0}", page.error)),
      retryButton([source], 'playlists'));
  }
  else if (!page.playlists.length) parts.push(emptyState(tr('No playlists'), tr("This channel hasn't made any public playlists.")));
  else {
    const after = [];
    const more = moreState(page);
    if (page.continuation && more === 'stuck') {
      after.push(moreFailedNote(() => {
        retryMore(page);
        return loadMorePlaylists(source);
      }));
    } else if (page.continuation) {
      const busy = loadingPlaylists || more === 'waiting';
      const b = el('button', { class: 'load-more', type: 'button', disabled: busy, onclick: () => loadMorePlaylists(source) },
        busy ? tr('Loading more…') : tr('Load more playlists'));
      if (!busy) watchNear(b, () => loadMorePlaylists(source));
      after.push(b);
    }
    // The same channel's grid again (more playlists came): the cards drawn stay.
    const list = page.playlists.slice();
    if (last && last.source === source && last.drawn.box.parentNode === c && last.drawn.refill(list)) {
      shownPlaylists = last;
      for (const n of [...c.childNodes]) if (n !== last.drawn.box) n.remove();
      last.drawn.box.before(...parts.filter(Boolean));
      last.drawn.box.after(...after);
      return;
    }
    const grid = el('div', { class: 'grid' });
    const drawn = windowed(grid, list, (p) => channelPlaylistCard(p, source), { grid: true, id: (p) => p.id, same: samePlaylist });
    shownPlaylists = { source, drawn };
    c.replaceChildren(...parts.filter(Boolean), grid, ...after);
    drawn.update();
    return;
  }
  c.replaceChildren(...parts.filter(Boolean));
}

// The count of an open channel playlist: what the Playlists tab said, else what is loaded.
export function playlistCount(known, page) {
  if (known) return known;
  if (!page) return '';
  const n = (page.videos || []).length;
  const text = n === 1 ? tr('1 video') : tr('{0} videos', n);
  return page.continuation ? text + '+' : text;
}

function playlistHeader(source, view, key) {
  const page = pagesFor(key)[source.channelId];
  const name = (page && page.title) || view.listTitle || tr('Playlist');
  const pls = pagesFor('playlists')[source.channelId];
  const known = pls && pls.playlists ? (pls.playlists.find((p) => p.id === view.list) || {}).count : '';
  const count = playlistCount(known, page);
  const first = page && page.videos && page.videos[0];
  const playAll = () => {
    if (playerHas('channelQueue') && playerHas('playQueue')) player.playQueue(player.channelQueue(source, key, first));
  };
  const actions = [
    first ? el('button', { class: 'primary list-act', type: 'button', onclick: playAll }, svgIcon('play'), tr('Play all')) : null,
    el('button', { class: 'ghost list-act', type: 'button', onclick: () => openExternal(playlistLink(view.list)) }, svgIcon('external'), tr('Open on YouTube')),
  ].filter(Boolean);
  return el('div', { class: 'pl-header' },
    el('button', { class: 'link-btn back', type: 'button', onclick: () => setView({ type: 'source', id: source.id, tab: 'playlists' }) }, tr('← All playlists')),
    listHero({ cover: first || null, play: first ? playAll : null, icon: PLAYLIST_LINE, title: name,
      meta: [count, source.name].filter(Boolean).join(' · '), actions }));
}

export function renderSourceView(view) {
  const source = sourceById(view.id);
  if (!source) return setView(homeView());
  const title = doc().getElementById('view-title');
  if (title) {
    title.classList.remove('editing');
    title.replaceChildren(avatarFor(source, 'md'), el('span', {}, source.name));
  }
  const link = doc().getElementById('view-link');
  if (link && isHttps(source.url)) {
    link.textContent = tr('Open on YouTube ↗');
    link.setAttribute('href', source.url);
    link.hidden = false;
  }
  const { tab, sort, key } = pageKeyFor(view);
  const id = source.channelId;
  const sameKey = () => stillShowing('source', source.id) && pageKeyFor(state.view).key === key;
  if (key !== 'videos' && !pagesFor(key)[id]) loadOnce(source, key, () => { if (sameKey()) render(); });

  const members = pagesFor('members')[id];
  if (!members) {
    loadOnce(source, 'members', () => {
      const p = pagesFor('members')[id];
      if (stillShowing('source', source.id) && p && p.videos && p.videos.length) render();
    });
  }
  const feed = state.feeds[id];
  const membersTab = !!(members && members.videos && members.videos.length)
    || !!(feed && feed.videos && feed.videos.some((v) => v.membersOnly)) || tab === 'members';
  const live = pagesFor('live')[id];
  if (!live && key !== 'live') {
    loadOnce(source, 'live', () => {
      const p = pagesFor('live')[id];
      if (stillShowing('source', source.id) && p && p.videos && p.videos.length) render();
    });
  }
  const liveTab = !!(live && live.videos && live.videos.length) || tab === 'live';
  const go = (t) => {
    const next = { type: 'source', id: source.id, tab: t };
    if (view.sort) next.sort = view.sort;
    setView(next);
  };
  const withOrders = !['members', 'playlists', 'search'].includes(tab);
  const header = tabs(tab, go, {
    members: membersTab, live: liveTab, sort,
    setSort: withOrders ? (s) => setView({ ...view, sort: s }) : null,
    search: channelSearch(source),
    filter: tab === 'search' ? searchFilter() : null,
  });
  downloads.paintAutoButton(source);
  if (tab === 'playlists' && !view.list) {
    renderChannelPlaylists(source, header);
    return undefined;
  }
  show('dl-all-btn', true);
  let head = header;
  if (view.list && tab === 'playlists') head = el('div', {}, header, playlistHeader(source, view, key));
  if (tab === 'members') {
    const note = player.membersNote(source);
    if (note) head = el('div', {}, head, note);
  }
  renderVideos([source], { kind: tab === 'shorts' ? 'shorts' : tab === 'search' ? 'search' : 'videos', key, header: head });
  return undefined;
}
