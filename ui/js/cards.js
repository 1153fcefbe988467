// The building blocks that show videos: cards, rows, the stream line, the playlist
// header, the self-loading Load more button, dragging rows into order, empty states.
import { el } from './dom.js';
import { state, openExternal } from './store.js';
import { timeAgo, formatViews, isNew, thumbImg, compactNumber, listName, badgeText, YT_WEB, isHttps, httpsOnly } from './format.js';
import { svgIcon, fillIcon, lineIcon, svgPath, MORE_LINE, GRIP_LINE, FOLDER_LINE, CHEVRON_LINE, CROSS_LINE, BOOKMARK_LINE, PLAYLIST_LINE } from './icons.js';
import { toast, copyLink } from './toast.js';
import { loadingMore, loadMore, moreOf, retryMore, pagesFor, cardDownloadStates, badgeStates } from './lists.js';
import { player, provided as playerHas } from './ports/player.js';
import { downloads, provided as downloadsHas } from './ports/downloads.js';
import { avatarFor, otherAvatar } from './avatars.js';
import { setView } from './nav.js';
import { toggleInList } from './library.js';
import { saveButton } from './savemenu.js';
import { openContextMenu } from './dialogs.js';

export { toast };

export { YT_WEB, isHttps, httpsOnly };
export {
  svgIcon, fillIcon, lineIcon, svgPath, MORE_LINE, GRIP_LINE, FOLDER_LINE, CHEVRON_LINE, CROSS_LINE, BOOKMARK_LINE, PLAYLIST_LINE,
};

// ---- download badges ----

function badgeKey(badge) {
  return badge ? badge.kind + ':' + badge.text : '';
}

export function downloadBadge(badge) {
  const worded = badgeText(badge.text);
  let tip;
  if (badge.kind === 'done') tip = badge.text === 'Downloaded' ? tr('Downloaded') : tr('Downloaded ({0})', worded);
  else tip = badge.text === 'Waiting' ? tr('Waiting to download') : tr('Downloading: {0}', badge.text);
  return el('span', { class: 'pill dl-badge ' + badge.kind, dataset: { key: badgeKey(badge) }, title: tip },
    svgIcon(badge.kind === 'done' ? 'downloaded' : 'download'), el('span', {}, worded));
}

export function paintDownloadBadges() {
  const content = globalThis.document.getElementById('content');
  if (!content) return;
  const cards = [...content.querySelectorAll('.card[data-video], .v-row[data-video]')];
  if (cards.length === 0) return;
  const states = badgeStates();
  for (const card of cards) {
    const box = card.classList.contains('card') ? card.querySelector('.thumb-badges.bottom') : card.querySelector('.v-dl');
    if (!box) continue;
    const old = box.querySelector('.dl-badge');
    const badge = states.get(card.dataset.video);
    if ((old ? old.dataset.key : '') === badgeKey(badge)) continue;
    if (old) old.remove();
    if (badge) box.append(downloadBadge(badge));
  }
}

export function emptyState(title, text, action = null) {
  return el('div', { class: 'empty' }, el('h3', {}, title), text ? el('p', {}, text) : null, action);
}

const COMPACT = /^([\d.,]+)\s*([KMB])?/i;

export function streamText(video) {
  if (video.live === 'upcoming') return video.liveText ? tr('Scheduled for {0}', video.liveText) : tr('Coming up');
  const m = COMPACT.exec(video.liveText || '');
  let n = 0;
  if (m) {
    n = Number(m[1].replace(/,/g, '')) || 0;
    const unit = (m[2] || '').toUpperCase();
    n *= unit === 'K' ? 1e3 : unit === 'M' ? 1e6 : unit === 'B' ? 1e9 : 1;
  }
  const live = tr('Live now');
  return n ? live + ' · ' + tr('{0} watching', compactNumber.format(n)) : live;
}

export function notYetDownloadable(video) {
  if (!video.live) return false;
  toast(video.live === 'now' ? tr("A live stream can be downloaded once it's over.") : tr("This stream hasn't started yet."));
  return true;
}

function play(video, source, queue) {
  if (!playerHas('openPlayer')) return;
  const options = queue ? { queue: queue() } : undefined;
  player.openPlayer(video, source || null, options);
}

function lengthPill(video, inRow) {
  if (video.live === 'now') return el('span', { class: 'pill len live' }, el('span', { class: 'dot' }), tr('LIVE'));
  if (video.live === 'upcoming') return el('span', { class: 'pill len' }, tr('Upcoming'));
  if (video.isShort) return inRow || video.published ? el('span', { class: 'pill len' }, tr('Short')) : null;
  return video.duration ? el('span', { class: 'pill len' }, video.duration) : null;
}

function metaLine(video) {
  if (video.live) return streamText(video);
  return [formatViews(video.views), timeAgo(video.published)].filter(Boolean).join(' · ');
}

export function videoLink(video) {
  if (isHttps(video.link)) return video.link;
  return YT_WEB + (video.isShort ? '/shorts/' : '/watch?v=') + encodeURIComponent(video.videoId);
}

// The video's right-click items when the player has not offered its own.
function fallbackVideoMenu(video, source, { list, play: run } = {}) {
  return [
    playerHas('openPlayer') && { label: tr('Play'), icon: 'play', run },
    downloadsHas('openDownloadModal') && { label: tr('Download…'), icon: 'download', run: () => downloads.openDownloadModal(video, source || null) },
    downloadsHas('quickDownload') && { label: tr('Quick download'), run: () => downloads.quickDownload(video, source || null) },
    source && { label: tr('Go to channel'), run: () => setView({ type: 'source', id: source.id, tab: video.isShort ? 'shorts' : 'videos' }) },
    '-',
    { label: tr('Copy link'), run: () => copyLink(videoLink(video)) },
    { label: tr('Open on YouTube'), icon: 'external', run: () => openExternal(videoLink(video)) },
    list && '-',
    list && { label: tr('Remove from {0}', listName(list)), danger: true, run: () => toggleInList(list, video, null) },
  ];
}

function openVideoMenu(e, video, source, list, run) {
  const items = player.videoMenu(video, source, { list, play: run }) || fallbackVideoMenu(video, source, { list, play: run });
  openContextMenu(e, items);
}

// About how wide a card's picture is drawn at each thumbnail size (a grid column is at
// least 260 px times the size's factor).
const CARD_PX = { s: 240, m: 300, l: 400, xl: 600 };

function thumbFor(video) {
  // Only https pictures reach the page.
  const img = thumbImg({ ...video, thumbnail: httpsOnly(video.thumbnail) }, CARD_PX[state.settings.thumbSize] || CARD_PX.m);
  return downloads.savedThumb(img, video.videoId) || img;
}

export function videoCard(video, source, showChannel, options = {}) {
  const { channelName = '', list = null, queue = null } = options;
  const run = () => play(video, source, queue);
  const badges = cardDownloadStates();
  const top = el('div', { class: 'thumb-badges top' },
    downloads.goneTag(video.videoId),
    video.membersOnly ? el('span', { class: 'pill members', title: tr("Only the channel's members can watch this") }, tr('★ Members')) : null);
  const bottom = el('div', { class: 'thumb-badges bottom' },
    isNew(video) ? el('span', { class: 'pill new' }, tr('New')) : null,
    badges.has(video.videoId) ? downloadBadge(badges.get(video.videoId)) : null);
  const thumb = el('button', { class: 'thumb', type: 'button', 'aria-label': tr('Play {0}', video.title), onclick: run },
    thumbFor(video), lengthPill(video, false), top, bottom);
  const corner = 'corner' in options ? options.corner : saveButton(video, source);
  const frame = el('div', { class: 'thumb-wrap' }, thumb, corner ? el('div', { class: 'thumb-corner' }, corner) : null);

  let channelLine = null;
  if (showChannel) {
    if (source) {
      channelLine = el('button', { class: 'card-channel', type: 'button',
        onclick: () => setView({ type: 'source', id: source.id, tab: 'videos' }) },
      avatarFor(source, 'xs'), el('span', {}, source.name));
    } else if (channelName) {
      channelLine = el('div', { class: 'card-channel' }, otherAvatar(video.channelId, channelName, 'xs'), el('span', {}, channelName));
    }
  }
  const card = el('article', { class: 'card' + (video.isShort ? ' short' : ''), dataset: { video: video.videoId },
    oncontextmenu: (e) => openVideoMenu(e, video, source, list, run) },
  frame,
  el('div', { class: 'card-body' }, channelLine,
    el('button', { class: 'card-title', type: 'button', onclick: run }, video.title),
    el('div', { class: 'card-meta' }, metaLine(video))));
  return card;
}

export function videoRow(video, source, options = {}) {
  const { index = 0, channelName = '', list = null, queue = null, drag = false, uploader = false } = options;
  const run = () => play(video, source, queue);
  const badges = cardDownloadStates();
  const name = source ? source.name : (channelName || video.channelName || '');
  let channel = null;
  if (uploader && source && video.channelName && video.channelName !== source.name) {
    // A channel's playlist holds other channels' videos too: the uploader is named, not the list's channel.
    channel = el('span', { class: 'v-channel' }, video.channelName);
  } else if (source) {
    channel = el('button', { class: 'v-channel', type: 'button',
      onclick: () => setView({ type: 'source', id: source.id, tab: video.isShort ? 'shorts' : 'videos' }) }, source.name);
  } else if (name) {
    channel = el('span', { class: 'v-channel' }, name);
  }
  const stats = metaLine(video);
  let action = null;
  if (list) {
    action = el('button', { class: 'v-remove', type: 'button', title: tr('Remove from {0}', listName(list)),
      'aria-label': tr('Remove {0} from {1}', video.title, listName(list)),
      onclick: () => toggleInList(list, video, null) }, svgIcon('close'));
  } else if (state.settings.playlists !== false) {
    action = saveButton(video, source);
  }
  const row = el('div', { class: 'v-row' + (drag ? ' has-grip' : ''), dataset: { video: video.videoId, index: String(index), row: 'video:' + video.videoId },
    oncontextmenu: (e) => openVideoMenu(e, video, source, list, run) },
  drag ? el('button', { class: 'v-grip', type: 'button', title: tr('Drag to move it (or use the arrow keys)'),
    'aria-label': tr('Move {0}', video.title) }, lineIcon(GRIP_LINE)) : null,
  el('button', { class: 'v-num', type: 'button', 'aria-label': tr('Play {0}', video.title), onclick: run },
    el('span', { class: 'n' }, String(index + 1)), svgIcon('play', 'p')),
  el('div', { class: 'v-thumb', onclick: run }, thumbFor(video), lengthPill(video, true)),
  el('div', { class: 'v-main' },
    el('button', { class: 'v-title', type: 'button', title: video.title, onclick: run }, video.title),
    el('div', { class: 'v-line' }, channel, channel && stats ? ' · ' : null, stats ? el('span', {}, stats) : null)),
  el('div', { class: 'v-dl' }, badges.has(video.videoId) ? downloadBadge(badges.get(video.videoId)) : null),
  el('div', { class: 'v-act' }, action));
  return row;
}

function mainArea() {
  return globalThis.document.querySelector('.main');
}

export function loadMoreButton(sources, kind, key = kind) {
  // While a failed page waits for its pause the button stands busy: the pause's end
  // draws it again, and then it asks by itself once it is in view.
  const more = moreOf(sources, key);
  const busy = loadingMore || (!more.ready.length && more.waiting.length > 0);
  const label = busy ? tr('Loading more…') : kind === 'shorts' ? tr('Load more Shorts') : tr('Load more videos');
  const button = el('button', { class: 'load-more', type: 'button', disabled: busy, onclick: () => loadMore(sources, key) }, label);
  if (!busy) watchNear(button, () => loadMore(sources, key));
  return button;
}

// What stands at the end of a list with more to load: the Load more button while some
// channel's next page may still come, and, once one failed after all its pauses, the
// failure and a Retry that asks for those pages again.
export function listEnd(sources, kind, key = kind) {
  const more = moreOf(sources, key);
  const out = [];
  if (more.ready.length || more.waiting.length) out.push(loadMoreButton(sources, kind, key));
  if (more.stuck.length) out.push(moreFailedNote(() => {
    const map = pagesFor(key);
    for (const s of more.stuck) if (map[s.channelId]) retryMore(map[s.channelId]);
    return loadMore(more.stuck, key);
  }));
  return out;
}

// "Couldn't load more videos." and its Retry, which runs `retry`.
export function moreFailedNote(retry) {
  const button = el('button', { class: 'ghost retry-more', type: 'button', onclick: () => {
    button.disabled = true;
    retry();
  } }, tr('Retry'));
  return el('div', { class: 'more-failed', role: 'status' }, el('p', {}, tr("Couldn't load more videos.")), button);
}

// Runs `go` once, when the element comes within 400 px of the main area's visible part.
export function watchNear(node, go) {
  const IO = globalThis.IntersectionObserver;
  if (!IO) return;
  const io = new IO((entries) => {
    if (!node.isConnected) {
      io.disconnect();
      return;
    }
    if (entries.some((e) => e.isIntersecting)) {
      io.disconnect();
      go();
    }
  }, { root: mainArea(), rootMargin: '400px 0px 400px 0px' });
  io.observe(node);
}

export function listHero({ cover = null, coverImage = '', play: run = null, icon = PLAYLIST_LINE, title = null, meta = '', metaClass = '', actions = [], changeCover = null }) {
  // The backdrop gets a picture of its own, so a failed load falls back in both places.
  const draw = () => (coverImage ? el('img', { src: coverImage, alt: '' }) : cover ? thumbFor(cover) : null);
  const picture = draw();
  const backdrop = picture ? el('div', { class: 'hero-bg' }, draw()) : null;
  const box = el('div', { class: 'hero-cover' + (picture ? '' : ' no-cover') },
    picture || lineIcon(icon),
    picture && cover && run ? el('button', { class: 'hero-play', type: 'button', title: tr('Play all'), 'aria-label': tr('Play all'), onclick: run }, svgIcon('play')) : null,
    changeCover ? el('button', { class: 'hero-change', type: 'button', onclick: changeCover }, svgIcon('image'), el('span', {}, tr('Change cover'))) : null);
  return el('div', { class: 'list-hero', dataset: { row: 'hero' } }, backdrop, box,
    el('div', { class: 'hero-text' },
      title ? el('h2', { class: 'hero-title' }, title) : null,
      el('div', { class: ('hero-meta ' + metaClass).trim() }, meta),
      actions && actions.length ? el('div', { class: 'hero-actions' }, actions) : null));
}

// ---- dragging rows into order ----

const DRAG_START = 6;
const CLICK_GUARD_MS = 80;
const GLIDE_MS = 160;

function reducedMotion() {
  const mm = globalThis.matchMedia;
  return !!(mm && mm('(prefers-reduced-motion: reduce)').matches);
}

function findRow(videoId) {
  const doc = globalThis.document;
  const esc = globalThis.CSS && globalThis.CSS.escape ? globalThis.CSS.escape(videoId) : videoId.replace(/["\\]/g, '\\$&');
  return doc.querySelector(`.v-row[data-video="${esc}"]`);
}

// The place a dragged row goes to: how many of the other rows' centres lie above its own.
export function dropIndex(centres, from, movedCentre) {
  let to = 0;
  for (let i = 0; i < centres.length; i++) {
    if (i !== from && centres[i] < movedCentre) to++;
  }
  return to;
}

// How far (in pitches) row i slides while row `from` is held over place `to`.
export function shiftFor(i, from, to) {
  if (i === from) return 0;
  if (to > from && i > from && i <= to) return -1;
  if (to < from && i >= to && i < from) return 1;
  return 0;
}

export function edgeScroll(y, topLine, bottomLine) {
  if (y < topLine) return -Math.min(18, (topLine - y) / 3);
  if (y > bottomLine) return Math.min(18, (y - bottomLine) / 3);
  return 0;
}

// The rows drawn now, and where the first of them stands in the whole list (a long list
// draws only a window of its rows).
function drawnRows(box) {
  const rows = [...box.children].filter((r) => r.classList.contains('v-row'));
  const offset = rows.length ? Number(rows[0].dataset.index) || 0 : 0;
  return { rows, offset };
}

export function reorderable(box, move) {
  let lastDragEnd = -Infinity;
  box.addEventListener('click', (e) => {
    if (performance.now() - lastDragEnd < CLICK_GUARD_MS) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
  box.addEventListener('dragstart', (e) => e.preventDefault());

  box.addEventListener('keydown', (e) => {
    const grip = e.target.closest && e.target.closest('.v-grip');
    if (!grip || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
    const { rows, offset } = drawnRows(box);
    const row = grip.closest('.v-row');
    const from = rows.indexOf(row);
    const to = from + (e.key === 'ArrowUp' ? -1 : 1);
    e.preventDefault();
    if (from < 0 || to < 0 || to >= rows.length) return;
    const id = row.dataset.video;
    move(offset + from, offset + to);
    const again = findRow(id);
    const g = again && again.querySelector('.v-grip');
    if (g) g.focus();
  });

  box.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const { rows, offset: base } = drawnRows(box);
    const row = e.target.closest && e.target.closest('.v-row');
    if (!row || row.parentElement !== box || rows.length < 2) return;
    const main = mainArea();
    const from = rows.indexOf(row);
    const startY = e.clientY;
    const startScroll = main ? main.scrollTop : 0;
    let y = e.clientY;
    let dragging = false;
    let centres = null;
    let pitch = 0;
    let to = from;
    let frame = 0;

    const offset = () => y - startY + ((main ? main.scrollTop : 0) - startScroll);
    const place = () => {
      const dy = offset();
      row.style.transform = `translateY(${dy}px)`;
      to = dropIndex(centres, from, centres[from] + dy);
      rows.forEach((r, i) => {
        if (r !== row) r.style.transform = shiftFor(i, from, to) ? `translateY(${shiftFor(i, from, to) * pitch}px)` : '';
      });
    };
    const tick = () => {
      frame = 0;
      if (!dragging) return;
      if (main) {
        const bar = globalThis.document.querySelector('.toolbar');
        const area = main.getBoundingClientRect();
        const topLine = (bar ? bar.getBoundingClientRect().bottom : area.top) + 40;
        const step = edgeScroll(y, topLine, area.bottom - 50);
        if (step) {
          main.scrollTop += step;
          place();
        }
      }
      frame = requestAnimationFrame(tick);
    };
    const onMove = (ev) => {
      y = ev.clientY;
      if (!dragging) {
        if (Math.abs(offset()) < DRAG_START) return;
        dragging = true;
        // Centres as they were at the press, so scrolling since then counts as movement.
        const drift = (main ? main.scrollTop : 0) - startScroll;
        centres = rows.map((r) => {
          const b = r.getBoundingClientRect();
          return b.top + b.height / 2 + drift;
        });
        pitch = rows.length > 1 ? rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top : 0;
        try { row.setPointerCapture(ev.pointerId); } catch { /* pointer already gone */ }
        row.classList.add('dragging');
        box.classList.add('sorting');
        globalThis.document.body.classList.add('dragging-row');
        frame = requestAnimationFrame(tick);
      }
      place();
    };
    const onUp = () => {
      globalThis.removeEventListener('pointermove', onMove);
      globalThis.removeEventListener('pointerup', onUp);
      globalThis.removeEventListener('pointercancel', onUp);
      if (!dragging) return;
      dragging = false;
      if (frame) cancelAnimationFrame(frame);
      lastDragEnd = performance.now();
      const letGo = row.getBoundingClientRect().top;
      for (const r of rows) r.style.transform = '';
      row.classList.remove('dragging');
      box.classList.remove('sorting');
      globalThis.document.body.classList.remove('dragging-row');
      if (to === from) return;
      const id = row.dataset.video;
      move(base + from, base + to);
      const moved = findRow(id);
      if (!moved || reducedMotion()) return;
      const delta = letGo - moved.getBoundingClientRect().top;
      if (!delta) return;
      moved.style.transition = 'none';
      moved.style.transform = `translateY(${delta}px)`;
      moved.getBoundingClientRect();
      moved.style.transition = `transform ${GLIDE_MS}ms ease-out`;
      moved.style.transform = '';
      setTimeout(() => { moved.style.transition = ''; }, GLIDE_MS + 20);
    };
    globalThis.addEventListener('pointermove', onMove);
    globalThis.addEventListener('pointerup', onUp);
    globalThis.addEventListener('pointercancel', onUp);
  });
}

