// Which view shows and how: the router of every view, on top of the pages it draws.
import { el } from './dom.js';
import { state, call } from './store.js';
import { setView, homeView, render, setRenderer, on } from './nav.js';
import { listName } from './format.js';
import { downloads } from './ports/downloads.js';
import { lineIcon, FOLDER_LINE } from './icons.js';
import { emptyState } from './cards.js';
import { groupById, groupsOn } from './groups.js';
import { listById } from './library.js';
import {
  youtubeSources, stillShowing, loadShortsTogether, renderVideos,
} from './videolist.js';
import { renderSidebar, sortedSources } from './sidebar.js';
import { renderPlaylist } from './playlist.js';
import { renderSourceView, tabs } from './channel.js';
import { renderSettings } from './settings.js';

const doc = () => globalThis.document;

export { setView, homeView, render };
export {
  loadOnce, stillShowing, youtubeSources, SEARCH_ONLY, byPublished, mergedShorts, emptyFor, footnoteFor, collectVideos,
  renderVideos,
} from './videolist.js';

export const TOOL_BUTTONS = ['dl-all-btn', 'auto-dl-btn', 'rename-btn', 'open-folder-btn', 'open-shots-btn', 'change-folder-btn', 'delete-all-btn'];

// The one drawing of the view shown, and the news that asks for it again.
setRenderer(renderView);
on('view-changed', () => renderView());
on('library-changed', () => {
  if (state.view && state.view.type === 'playlist') renderView();
  else renderSidebar();
});
on('feeds-changed', (d) => {
  if (d && d.sourceId && !stillShowing('source', d.sourceId)) return;
  renderFeeds();
});

// Settings and Downloads show nothing of the feeds: news of them draws only the sidebar
// there, so the page under the user is not built again (its focus, a key being set, a
// click on its way would go with it).
const FEEDLESS = new Set(['settings', 'downloads']);

export function renderFeeds() {
  const v = state.view || {};
  if (FEEDLESS.has(v.type)) return renderSidebar();
  return renderView();
}
on('settings-changed', (d) => {
  if (d && d.key === 'showViews') renderView();
});

function show(id, on = true) {
  const b = doc().getElementById(id);
  if (b) b.hidden = !on;
  return b;
}

function setTitle(...nodes) {
  const t = doc().getElementById('view-title');
  if (t) {
    t.classList.remove('editing');
    t.replaceChildren(...nodes);
  }
}

function content() {
  return doc().getElementById('content');
}

export function renderView() {
  renderSidebar();
  show('refresh-btn', true);
  for (const id of TOOL_BUTTONS) show(id, false);
  show('view-link', false);
  const v = state.view || { type: 'home' };
  switch (v.type) {
    case 'source': return renderSourceView(v);
    case 'all': return renderAll(v);
    case 'group': return renderGroup(v);
    case 'playlist': return renderListView(v);
    case 'downloads': return renderDownloadsView();
    case 'settings': return renderSettingsView();
    default: return renderWelcome();
  }
}

function mixedTabs(view) {
  return tabs(view.tab === 'shorts' ? 'shorts' : 'videos', (tab) => setView({ type: view.type, id: view.id, tab }), { playlists: false });
}

function renderAll(v) {
  if (state.settings.showAll !== true) return setView(homeView());
  setTitle(tr('All videos'));
  const sources = youtubeSources();
  const kind = v.tab === 'shorts' ? 'shorts' : 'videos';
  if (kind === 'shorts') loadShortsTogether(sources, () => stillShowing('all'));
  renderVideos(sources, { kind, key: kind, showChannel: true, header: mixedTabs(v) });
}

function renderGroup(v) {
  const group = groupsOn() ? groupById(v.id) : null;
  if (!group) return setView(homeView());
  setTitle(lineIcon(FOLDER_LINE), el('span', {}, group.name));
  const sources = sortedSources(youtubeSources().filter((s) => group.ids.includes(s.id)));
  if (!sources.length) {
    show('refresh-btn', false);
    content().replaceChildren(emptyState(tr('No channels in “{0}” yet', group.name),
      tr('Drag channels onto it in the sidebar, or right-click a channel and pick Move to “{0}”.', group.name)));
    return undefined;
  }
  const kind = v.tab === 'shorts' ? 'shorts' : 'videos';
  if (kind === 'shorts') loadShortsTogether(sources, () => stillShowing('group', v.id));
  renderVideos(sources, { kind, key: kind, showChannel: true, header: mixedTabs(v) });
  return undefined;
}

function renderListView(v) {
  const list = state.settings.playlists === false ? null : listById(v.id);
  if (!list) return setView(homeView());
  setTitle(listName(list));
  show('refresh-btn', false);
  downloads.paintListAutoButton(list);
  show('dl-all-btn', list.videos.length > 0);
  show('rename-btn', true);
  renderPlaylist(list);
  return undefined;
}

function renderDownloadsView() {
  setTitle(tr('Downloads'));
  const folder = show('open-folder-btn', true);
  if (folder) folder.title = tr('Downloads are saved to {0}', downloads.folder());
  const shots = show('open-shots-btn', true);
  if (shots) {
    if (state.settings.screenshotFolder) shots.title = tr('Screenshots are saved to {0}', state.settings.screenshotFolder);
    else call('screenshot_folder', {}).then((f) => { shots.title = tr('Screenshots are saved to {0}', f); }, () => {});
  }
  show('change-folder-btn', true);
  downloads.renderDownloads();
  if (Date.now() - downloads.lastSync() > 3000) downloads.sync();
}

function renderSettingsView() {
  setTitle(tr('Settings'));
  show('refresh-btn', false);
  renderSettings();
}

function renderWelcome() {
  if (state.sources.length) return setView(homeView());
  setTitle(tr('Quillmoor'));
  show('refresh-btn', false);
  const add = el('button', { class: 'primary', type: 'button', onclick: () => { const f = doc().getElementById('add-input'); if (f) f.focus(); } }, tr('Add a channel'));
  content().replaceChildren(emptyState(tr('Nothing to see yet'),
    tr('Add a channel to get started: paste a YouTube channel link in the box at the top left and press +.'), add));
  return undefined;
}
