// Lists of videos as the channel, "All videos" and group pages draw them: what a list
// shows (merged, filtered, sorted), what stands in for an empty one, and the loads
// that drawing starts.
import { el } from './dom.js';
import { publishedAt } from './format.js';
import { state } from './store.js';
import { render } from './nav.js';
import { pagesFor, loadPage, loadShorts } from './lists.js';
import { player, provided as playerHas } from './ports/player.js';
import { downloads } from './ports/downloads.js';
import { emptyState, videoCard, videoRow, listEnd, YT_WEB } from './cards.js';
import { windowed } from './windowed.js';
import { focusLost } from './focus.js';

function content() {
  return globalThis.document.getElementById('content');
}

// Loads that drawing starts run once at a time per channel and list.
const pending = new Set();

export function loadOnce(source, key, then) {
  const tag = source.channelId + '\n' + key;
  if (pending.has(tag)) return;
  pending.add(tag);
  loadPage(source, key).finally(() => {
    pending.delete(tag);
    if (then) then();
  });
}

export function stillShowing(type, id) {
  const v = state.view || {};
  return v.type === type && (id === undefined || v.id === id);
}

export function youtubeSources(list = state.sources) {
  return list.filter((s) => s.platform === 'youtube');
}

export function loadShortsTogether(sources, stillHere) {
  const missing = sources.filter((s) => !state.shorts[s.channelId]);
  const tags = missing.map((s) => s.channelId + '\nshorts');
  if (!missing.length || tags.every((t) => pending.has(t))) return;
  for (const t of tags) pending.add(t);
  Promise.all(missing.map((s) => loadShorts(s))).finally(() => {
    for (const t of tags) pending.delete(t);
    if (stillHere()) render();
  });
}

// ---- lists of videos ----

export const SEARCH_ONLY = {
  videos: (v) => !v.isShort,
  shorts: (v) => !!v.isShort,
  members: (v) => !!v.membersOnly,
};

function timeOf(video) {
  const t = publishedAt(video);
  return Number.isFinite(t) ? t : -Infinity;
}

export function byPublished(a, b) {
  const d = timeOf(b.video) - timeOf(a.video);
  return Number.isNaN(d) ? 0 : d;
}

// The items in byPublished's order (the sort is stable the same way), each date looked
// up once before the sort rather than twice per comparison.
function sortedByPublished(items) {
  const keyed = items.map((x) => ({ x, t: timeOf(x.video) }));
  keyed.sort((a, b) => {
    const d = b.t - a.t;
    return Number.isNaN(d) ? 0 : d;
  });
  return keyed.map((k) => k.x);
}

// The Shorts tab gives no dates: each Short takes the date of the nearest dated one above it.
export function mergedShorts(sources, now = Date.now()) {
  const dates = new Map();
  for (const s of sources) {
    const page = state.feeds[s.channelId];
    for (const v of (page && page.videos) || []) {
      const t = publishedAt(v);
      if (v.published && Number.isFinite(t)) dates.set(v.videoId, { text: v.published, t });
    }
  }
  const out = [];
  for (const s of sources) {
    const page = state.shorts[s.channelId];
    const list = (page && page.videos) || [];
    const own = (v) => {
      if (dates.has(v.videoId)) return dates.get(v.videoId);
      const t = publishedAt(v);
      return v.published && Number.isFinite(t) ? { text: v.published, t } : null;
    };
    const firstKnown = list.map(own).find(Boolean);
    let running = firstKnown ? firstKnown.t : now;
    list.forEach((v, i) => {
      const known = own(v);
      let video = v;
      if (known) {
        running = known.t;
        video = { ...v, published: known.text };
      }
      out.push({ video, source: s, sort: running - i });
    });
  }
  out.sort((a, b) => b.sort - a.sort);
  return out;
}

// What stands in for an empty list, in the order the cases are tried.
export function emptyFor({ channels, notLoaded, more, failed, hidden, unmatched, kind, key, filter, query, single }) {
  if (!channels) return { title: tr('No channels yet'), text: tr('Paste a channel link into the box on the left, e.g. ') + YT_WEB + '/@YouTube' };
  if (notLoaded) return { loading: kind === 'shorts' ? tr('Loading Shorts…') : kind === 'search' ? tr('Searching…') : tr('Loading videos…') };
  if (more) return { loadMore: true };
  // A list that could not be read says nothing of what the channel has: the failure
  // above it and a way to try again are all that shows.
  if (failed) return { retry: true };
  if (hidden) return { title: tr('Only members-only videos so far'), text: tr("They're on the Members tab.") };
  if (unmatched) {
    const text = filter === 'shorts' ? tr('None of the results are Shorts.')
      : filter === 'videos' ? tr('All of the results are Shorts.') : tr('None of the results are members-only.');
    return { title: tr('No matches'), text };
  }
  if (kind === 'search') return { title: tr('No results'), text: tr('Nothing on this channel matches “{0}”.', query) };
  if (key === 'live' || key.startsWith('live:')) return { title: tr('No live streams'), text: tr("This channel hasn't streamed, and has none coming up.") };
  if (key === 'members') return { title: tr('No members-only videos'), text: tr("This channel hasn't posted any videos just for members.") };
  if (key.startsWith('list:')) return { title: tr('No videos'), text: tr('This playlist is empty, or its videos are private.') };
  if (kind === 'shorts') {
    return { title: tr('Nothing to show'), text: single ? tr("This channel hasn't posted any Shorts.") : tr('None of your channels have posted any Shorts.') };
  }
  return { title: tr('Nothing to show'), text: single ? tr("This channel hasn't posted any videos.") : tr('None of your channels have posted any videos.') };
}

export function footnoteFor({ kind, key, count, hidden }) {
  let text;
  if (kind === 'shorts') text = tr("That's every Short ({0}).", count);
  else if (key === 'live' || key.startsWith('live:')) text = tr("That's every stream ({0}).", count);
  else if (kind === 'search') text = count === 1 ? tr("That's the only result.") : tr("That's every result ({0}).", count);
  else text = tr("That's every video ({0}).", count);
  return hidden ? text + ' ' + tr('Members-only ones are on the Members tab.') : text;
}

const NAMED = 3;

function namesOf(names) {
  if (names.length <= NAMED) return names.join(', ');
  return tr('{0} and {1} more', names.slice(0, NAMED).join(', '), names.length - NAMED);
}

// What the view could not load, as few sentences as there are different failures: the
// channels that failed alike are named together, and when every channel of a view of
// several failed alike (offline, say), the failure alone says it.
export function failureParts(sources, map) {
  const alike = new Map();
  // Two channels that failed alike can read apart by their numbers alone (curl says how many
  // milliseconds it tried, on which port): those are grouped together too.
  const note = (message, older, name) => {
    const k = (older ? 'o' : 'n') + String(message).replace(/\d+/g, '#');
    if (!alike.has(k)) alike.set(k, { message, older, names: [] });
    alike.get(k).names.push(name);
  };
  for (const s of sources) {
    const page = map[s.channelId];
    if (!page) continue;
    if (page.error) note(page.error, false, s.name);
    if (page.moreError) note(page.moreError, true, s.name);
  }
  return [...alike.values()].map(({ message, older, names }) => {
    if (older) return tr('{0} (older): {1}', namesOf(names), message);
    if (sources.length > 1 && names.length === sources.length) return message;
    return namesOf(names) + ': ' + message;
  });
}

// What a mixed list of several channels was last made from, and what it made: the
// merge and sort of every channel's videos is done once per change of the channels'
// lists (or of the gone videos added to them) and kept, so a draw that changed
// nothing in them reads the kept list. Kept per list and set of channels (the last
// few), so a look at one channel between two visits of "All videos" keeps its merge.
const merges = new Map();
const MERGES_KEPT = 4;

function sameParts(a, b) {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The videos a list shows and what is known about the rest, without drawing anything.
export function collectVideos(sources, { kind = 'videos', key = kind, view = state.view || {} } = {}) {
  const map = pagesFor(key);
  const errors = failureParts(sources, map);
  const failed = [];
  let notLoaded = false;
  const mixed = sources.length > 1;
  // Each loaded list by identity and length (a further page grows it in place), and
  // the gone videos added to it.
  const parts = [kind, key];
  const gone = new Map();
  for (const s of sources) {
    const page = map[s.channelId];
    if (!page) {
      notLoaded = true;
      continue;
    }
    if (page.error) failed.push(s);
    const videos = page.videos || [];
    parts.push(s, videos, videos.length);
    if (kind === 'videos' && key === 'videos') {
      const g = downloads.goneForSource(s, page) || [];
      if (g.length) {
        gone.set(s, g);
        parts.push(...g);
      }
      parts.push(g.length);
    }
  }
  if (kind !== 'videos' && mixed) {
    // The Shorts' merge reads the Videos lists' dates too.
    for (const s of sources) {
      const page = state.feeds[s.channelId];
      const videos = (page && page.videos) || [];
      parts.push(videos, videos.length);
    }
  }
  let items;
  let hidden = 0;
  const mergeKey = mixed ? kind + '\n' + key + '\n' + sources.map((s) => s.id).join('\n') : '';
  const merged = mixed ? merges.get(mergeKey) : null;
  if (merged && sameParts(merged.parts, parts)) {
    ({ items, hidden } = merged);
  } else {
    items = [];
    for (const s of sources) {
      const page = map[s.channelId];
      if (page && (!mixed || kind === 'videos')) for (const v of page.videos || []) items.push({ video: v, source: s });
    }
    for (const [s, g] of gone) for (const v of g) items.push({ video: v, source: s });
    if (gone.size && !mixed) items.sort(byPublished);
    if (kind === 'videos') {
      items = items.filter((x) => !x.video.isShort);
      if (mixed) items = sortedByPublished(items);
    } else if (mixed) {
      items = mergedShorts(sources);
    }
    if (key !== 'members' && !key.startsWith('list:') && kind !== 'search') {
      const kept = items.filter((x) => !x.video.membersOnly);
      hidden = items.length - kept.length;
      items = kept;
    }
    if (mixed) {
      merges.delete(mergeKey);
      merges.set(mergeKey, { parts, items, hidden });
      if (merges.size > MERGES_KEPT) merges.delete(merges.keys().next().value);
    }
  }
  let unmatched = 0;
  const filter = kind === 'search' && SEARCH_ONLY[view.only] ? view.only : null;
  if (filter) {
    const kept = items.filter((x) => SEARCH_ONLY[filter](x.video));
    unmatched = items.length - kept.length;
    items = kept;
  }
  const more = sources.some((s) => map[s.channelId] && map[s.channelId].continuation);
  const partial = sources.length === 1 && key === 'videos' && !!(map[sources[0].channelId] && map[sources[0].channelId].partial);
  return { items, errors, failed, notLoaded, hidden, unmatched, filter, more, partial };
}

// The lists being read again, so a redraw meanwhile draws its button busy too.
const retrying = new Set();

// Reads the lists that failed again, then draws what they hold now. The keys stay in
// the list: on the new Try again when it failed again, else on its first item.
export function retryButton(failed, key) {
  const tags = failed.map((s) => s.channelId + '\n' + key);
  const button = el('button', { class: 'ghost retry', type: 'button', disabled: tags.some((t) => retrying.has(t)), onclick: async () => {
    const had = globalThis.document.activeElement === button;
    button.disabled = true;
    for (const t of tags) retrying.add(t);
    try {
      await Promise.all(failed.map((s) => loadPage(s, key, true)));
    } finally {
      for (const t of tags) retrying.delete(t);
    }
    render();
    if (had && focusLost()) {
      const c = content();
      const next = c && (c.querySelector('button.retry') || c.querySelector('.card .thumb, .v-row button, button:not([disabled])'));
      if (next) next.focus();
    }
  } }, tr('Try again'));
  return button;
}

// The list last drawn, in its window (see windowed.js), and what it is a list of.
export let shown = null;
let shownFor = '';

// What a list item draws from: the same video of the same channel draws the same card.
const itemId = (x) => (x.source ? x.source.id : '') + '\n' + x.video.videoId;
const rowId = (x, i) => itemId(x) + '\n' + i;
const sameItem = (a, b) => a.source === b.source && (a.video === b.video || JSON.stringify(a.video) === JSON.stringify(b.video));

// Puts the parts around the list box without taking the box (or what it holds) out of
// the page, so the elements kept keep their focus and state.
function around(box, before, after) {
  const c = content();
  for (const n of [...c.childNodes]) if (n !== box) n.remove();
  box.before(...before);
  box.after(...after);
}

export function renderVideos(sources, { kind = 'videos', key = kind, showChannel = false, header = null } = {}) {
  const last = shown;
  shown = null;
  const view = state.view || {};
  const got = collectVideos(sources, { kind, key, view });
  const parts = [header];
  if (got.errors.length) parts.push(el('p', { class: 'notice error' }, tr("Couldn't load: {0}", got.errors.join('; '))));
  // Every list that says it could not load offers to try again, whatever else it shows.
  if (got.failed.length) parts.push(retryButton(got.failed, key));
  const single = sources.length === 1;
  if (!got.items.length) {
    const e = emptyFor({ channels: sources.length, notLoaded: got.notLoaded, more: got.more, failed: got.failed.length > 0,
      hidden: got.hidden, unmatched: got.unmatched, kind, key, filter: got.filter, query: view.q || '', single });
    if (e.loading) parts.push(el('p', { class: 'loading' }, e.loading));
    else if (e.loadMore) parts.push(...listEnd(sources, kind, key));
    else if (e.retry) { /* the failure and Try again above are all there is */ }
    else parts.push(emptyState(e.title, e.text));
    content().replaceChildren(...parts.filter(Boolean));
    return;
  }
  const numbered = key.startsWith('list:');
  const what = JSON.stringify([view.type, view.id, view.tab, view.sort, view.q, view.only, view.list, kind, key, showChannel,
    sources.map((s) => s.id)]);
  const after = [];
  if (got.more) after.push(...listEnd(sources, kind, key));
  else if (got.partial) {
    after.push(el('p', { class: 'footnote' }, tr("These are only the channel's newest videos: YouTube didn't send the rest just now. Press Refresh to try again.")));
  } else if (single) {
    after.push(el('p', { class: 'footnote' }, footnoteFor({ kind, key, count: got.items.length, hidden: got.hidden })));
  }
  // News for the list on show: only the items that changed are drawn again.
  if (last && shownFor === what && last.box.parentNode === content() && last.refill(got.items)) {
    shown = last;
    around(last.box, parts.filter(Boolean), after);
    return;
  }
  let drawn;
  let box;
  if (numbered) {
    const s = sources[0];
    const q = playerHas('channelQueue') ? player.channelQueue : null;
    box = el('div', { class: 'v-list numbered' });
    drawn = windowed(box, got.items, (x, i) => videoRow(x.video, x.source, {
      index: i, queue: q ? () => q(s, key, x.video) : null, uploader: true,
    }), { id: rowId, same: sameItem });
  } else {
    box = el('div', { class: 'grid' + (kind === 'shorts' ? ' shorts-grid' : '') + (kind === 'search' ? ' search-grid' : '') });
    drawn = windowed(box, got.items, (x) => videoCard(x.video, x.source, showChannel), { grid: true, id: itemId, same: sameItem });
  }
  shown = drawn;
  shownFor = what;
  content().replaceChildren(...parts.filter(Boolean), box, ...after);
  drawn.update();
}
