// The followed channels: following one from a link and no longer following one. The
// list itself lives in state.sources; what changes on screen hears of it by events.
import { store, state, call, KEYS } from './store.js';
import { emit, homeView } from './nav.js';
import { loadFeed } from './lists.js';
import { groups, saveGroups, dropEmptyGroups } from './groups.js';

// Follows the channel of a link, reads the followed list again and loads the channel's
// videos. Answers the channel as listed; a failure (with `existing` when the channel is
// followed already) is thrown to the caller.
export async function addSource(url) {
  const source = await call('add_source', { url });
  state.sources = await call('list_sources', {});
  const added = state.sources.find((s) => s.id === source.id) || source;
  await loadFeed(added);
  return added;
}

// Answers whether the channel is gone; a refusal of the native side leaves it.
export async function removeSource(source) {
  try {
    await call('remove_source', { id: source.id });
  } catch {
    return false;
  }
  state.sources = state.sources.filter((s) => s.id !== source.id);
  const holding = groups.filter((g) => g.ids.includes(source.id));
  if (holding.length) {
    for (const g of holding) g.ids = g.ids.filter((id) => id !== source.id);
    dropEmptyGroups(holding);
    saveGroups();
  }
  if (state.view && state.view.id === source.id) {
    state.view = homeView();
    try { store.set(KEYS.view, state.view); } catch { /* the view only lasts this run */ }
  }
  emit('view-changed');
  return true;
}
