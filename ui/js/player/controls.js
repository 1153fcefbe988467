// The control layer #vc over the picture: showing and hiding, the seek bar with its
// hold after a seek and its previews, time, volume, speed, Loop, the menus above the
// bar, the panels over the video and the narrow-bar rule.
import { state, store, call, KEYS, PIP } from '../store.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { P, view, wiring, dialog, isOpen, togglePlay, setPlayState, closePlayer, sendToFrame, pickLevel, pickAuto,
  pickTrack, streamFromYoutube, volumeSetting, fileSource } from './core.js';
import { callPoints, fill } from './wiring.js';
import {
  timeText, holdTime, storyboardFrame, sheetUrl, fileFrame, previewBox, finite, knownLevels, levelNames,
  qualityButtonText, fileButtonText, keyFor, keyLabel, squeeze, cueLines, filePreviewsOf,
} from './logic.js';

// The page's translation, or the text as it stands where there is none (node tests).
const tr = (...a) => (typeof globalThis.tr === 'function' ? globalThis.tr(...a) : a[0]);

export const IDLE_MS = 2500;
export const TICK_MS = 250;
export const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];
export const PANEL_SLIDE_MS = 170;
export const FILE_PREVIEWS_MS = 3000;
export const SQUEEZE_ORDER = ['#vc-speed', '#vc-loop', '#vc-save', '#vc-download', '#vc-quality', '#vc-time', '#vc-prev'];

const ICONS = {
  play: 'M5 3.5v9l7.5-4.5z',
  pause: 'M4.5 3h2.5v10H4.5zM9 3h2.5v10H9z',
  prev: 'M4 3v10M13 3L6 8l7 5z',
  next: 'M12 3v10M3 3l7 5-7 5z',
  loop: 'M3 6.5A3.5 3.5 0 0 1 6.5 3H12M10 1l2 2-2 2M13 9.5A3.5 3.5 0 0 1 9.5 13H4M6 15l-2-2 2-2',
  volume: 'M2 6h3l4-3v10L5 10H2zM11 5.5a3.5 3.5 0 0 1 0 5',
  muted: 'M2 6h3l4-3v10L5 10H2zM11 6l4 4M15 6l-4 4',
  download: 'M8 2v8M4.5 6.5L8 10l3.5-3.5M3 13h10',
  save: 'M4 2h8v12l-4-3-4 3z',
  list: 'M2 4h9M2 8h9M2 12h6M13 10v4l2.5-2z',
  desc: 'M3 3h10v10H3zM5.5 6h5M5.5 8.5h5M5.5 11h3',
  expand: 'M2 6V2h4M14 6V2h-4M2 10v4h4M14 10v4h-4',
  fs: 'M2 5V2h3M14 5V2h-3M2 11v3h3M14 11v3h-3',
  close: 'M3 3l10 10M13 3L3 13',
};

function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const doc = globalThis.document;
  const svg = doc.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = doc.createElementNS(ns, 'path');
  path.setAttribute('d', ICONS[name] || '');
  svg.append(path);
  return svg;
}

const $id = (id) => globalThis.document.getElementById(id);

function button(id, name, title, onclick, extra = {}) {
  return el('button', { id, type: 'button', title, 'aria-label': title, onclick, ...extra }, icon(name));
}

// A title with its key in brackets.
export function withKey(text, id) {
  const k = keyFor(state.settings.keys, id);
  return k ? `${text} (${keyLabel(k)})` : text;
}

// ---- building ----

export function build() {
  const d = dialog();
  if (!d || d.querySelector('#vc')) return;
  // The menus sit beside the bar, not in it: the bar clips what overflows it (so a narrow
  // bar can tell what does not fit), and a menu must open whole above it.
  const menus = ['vc-menu-cc', 'vc-menu-speed', 'vc-menu-quality'].map((id) => el('div', { id, class: 'vc-menu', role: 'menu', hidden: true }));
  const menuWrap = (btn) => el('div', { class: 'vc-menu-wrap' }, btn);
  const bar = el('div', { class: 'vc-bar' },
    button('vc-prev', 'prev', tr('Previous'), () => queueCalls.prev(), { hidden: true }),
    button('vc-play', 'play', tr('Play'), () => { togglePlay(); poke(); }),
    button('vc-next', 'next', tr('Next'), () => queueCalls.next(), { hidden: true }),
    button('vc-loop', 'loop', tr('Loop'), () => toggleLoop()),
    el('div', { class: 'vc-vol' },
      button('vc-mute', 'volume', tr('Mute'), () => toggleMute()),
      el('input', { id: 'vc-volume', type: 'range', min: '0', max: '100', step: '1', 'aria-label': tr('Volume'),
        oninput: (e) => setVolumeFromSlider(Number(e.target.value)) })),
    el('span', { id: 'vc-time', class: 'vc-time' }, '00:00 / 00:00'),
    el('span', { class: 'vc-spacer' }),
    menuWrap(el('button', { id: 'vc-cc', type: 'button', class: 'vc-text', hidden: true, title: tr('Captions'), dataset: { menu: 'vc-menu-cc' },
      onclick: () => toggleMenu('vc-menu-cc', drawCaptionsMenu) }, 'CC')),
    menuWrap(el('button', { id: 'vc-speed', type: 'button', class: 'vc-text', title: tr('Speed'), dataset: { menu: 'vc-menu-speed' },
      onclick: () => toggleMenu('vc-menu-speed', drawSpeedMenu) }, '1×')),
    menuWrap(el('button', { id: 'vc-quality', type: 'button', class: 'vc-text', title: tr('Quality'), dataset: { menu: 'vc-menu-quality' },
      onclick: () => toggleMenu('vc-menu-quality', drawQualityMenu) }, tr('Quality'))),
    downloadButton(),
    button('vc-save', 'save', tr('Save to playlist'), (e) => wiring.openSave(e.currentTarget)),
    button('vc-list-btn', 'list', tr('Playlist'), () => togglePanel('vc-list'), { hidden: true }),
    button('vc-desc-btn', 'desc', tr('Description'), () => togglePanel('vc-desc')),
    button('vc-expand', 'expand', tr('Expand to the whole window'), () => expand()),
    button('vc-fs', 'fs', tr('Full screen'), () => fullscreenCalls.toggle()));
  const seek = el('div', { id: 'vc-seek', class: 'vc-seek' },
    el('div', { class: 'vc-track' },
      el('div', { class: 'vc-loaded' }),
      el('div', { class: 'vc-played' }),
      el('div', { class: 'vc-knob' })),
    el('div', { class: 'vc-hover', hidden: true },
      el('div', { class: 'vc-preview', hidden: true }, el('img', { alt: '', draggable: 'false' })),
      el('span', { class: 'vc-hover-time' })));
  const vc = el('div', { id: 'vc', class: 'vc paused', tabindex: '-1' },
    el('div', { class: 'vc-drag', 'data-qm-drag-region': '' }),
    el('div', { id: 'vc-dl-top', class: 'vc-dl-top' }),
    el('div', { class: 'vc-shade' }, el('div', { id: 'vc-title', class: 'vc-title' }), el('div', { id: 'vc-queue', class: 'vc-queue' })),
    button('vc-close', 'close', tr('Close'), () => closePlayer()),
    button('vc-big', 'play', tr('Play'), () => { togglePlay(); poke(); }),
    el('div', { id: 'vc-spin', class: 'vc-spin', hidden: true }),
    el('div', { id: 'vc-skip', class: 'vc-skip', hidden: true }),
    el('div', { id: 'vc-subs', class: 'vc-subs', hidden: true }),
    el('div', { id: 'vc-ended', class: 'vc-ended', hidden: true },
      el('div', { id: 'vc-upnext', class: 'vc-upnext', hidden: true }),
      el('button', { id: 'vc-replay', type: 'button', onclick: () => { if (P.yt) { P.yt.seekTo(0); P.yt.playVideo(); } } }, tr('Replay'))),
    el('div', { id: 'vc-list', class: 'vc-panel', hidden: true }, panelHead('vc-list', tr('Close the playlist')), el('div', { id: 'queue-panel' })),
    el('div', { id: 'vc-desc', class: 'vc-panel', hidden: true }, panelHead('vc-desc', tr('Close the description')), el('div', { id: 'vc-desc-body' })),
    el('div', { class: 'vc-bottom' }, seek, bar, ...menus));
  d.append(el('div', { class: 'player-frame' }), vc);
  wire(vc, seek, bar);
}

// The Download button, with the running download's percent beside its icon.
function downloadButton() {
  const b = button('vc-download', 'download', tr('Download'), () => wiring.download(P.playing));
  b.append(el('span', { id: 'vc-dl-pct', class: 'vc-dl-pct', hidden: true }));
  return b;
}

// A panel's own close, at its top right (the player's close steps aside while a panel is open).
function panelHead(id, label) {
  return el('div', { class: 'vc-panel-head' },
    button(id + '-close', 'close', label, () => closePanel(id), { class: 'vc-panel-close' }));
}

// The playlist's Previous and Next (queue.js) and the full-screen switch (keys.js).
const none = () => {};
export const queueCalls = callPoints('queueCalls', { prev: ['queue', none], next: ['queue', none] });
export const fullscreenCalls = callPoints('fullscreenCalls', { toggle: ['keys', none] });

// ---- showing and hiding ----

let idleTimer = null;
let overBar = false;

function menuOpen() {
  const doc = globalThis.document;
  return !!doc.querySelector('.vc-menu:not([hidden])') || !!wiring.saveMenuOpen() || !!wiring.contextMenuOpen() ||
    !!wiring.menuWindowOpen();
}

function panelOpen() {
  return ['vc-list', 'vc-desc'].some((id) => { const p = $id(id); return p && !p.hidden && !p.classList.contains('closing'); });
}

export function poke() {
  const vc = $id('vc');
  if (!vc) return;
  vc.classList.remove('idle');
  lift();
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (overBar || menuOpen()) return poke();
    goIdle();
  }, IDLE_MS);
  wiring.updateScrollbar();
}

export function goIdle() {
  const vc = $id('vc');
  if (!vc || panelOpen() || P.playState === 0) return;
  vc.classList.add('idle');
  lift();
}

// ---- caption lift ----

let lastLift = -1;
let forceLift = false;
function lift() {
  const vc = $id('vc');
  if (!vc) return;
  const bottom = vc.querySelector('.vc-bottom');
  const value = vc.classList.contains('idle') ? 0 : Math.max(0, Math.round((bottom ? bottom.offsetHeight : 0) - 18));
  if ((value !== lastLift || forceLift) && P.captionOn && !P.playingLocal) {
    forceLift = false;
    sendToFrame('qmCaptionLift', value);
  }
  lastLift = value;
}

// ---- seek bar ----

let seeking = null;
let dragId = null;

function fraction(e, bar) {
  const r = bar.getBoundingClientRect();
  if (!r.width) return 0;
  return Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
}

export function seekVideo(t) {
  if (!P.yt) return;
  const dur = P.yt.getDuration();
  let target = Math.max(0, finite(t));
  if (dur > 0) target = Math.min(target, dur);
  P.seekHold = { target, player: P.yt, at: Date.now(), reached: false };
  P.yt.seekTo(target);
  paint();
}

export function videoTime() {
  if (!P.yt) return 0;
  const r = holdTime(P.seekHold, P.yt.getCurrentTime(), P.yt, Date.now());
  P.seekHold = r.hold;
  return r.time;
}

function showHover(e, seek) {
  const hover = seek.querySelector('.vc-hover');
  const dur = P.yt ? P.yt.getDuration() : 0;
  if (!dur) { hover.hidden = true; return; }
  const f = fraction(e, seek);
  const t = f * dur;
  hover.hidden = false;
  const r = seek.getBoundingClientRect();
  const x = f * r.width;
  hover.querySelector('.vc-hover-time').textContent = timeText(t);
  const box = hover.querySelector('.vc-preview');
  const img = box.querySelector('img');
  const place = previewAt(t, dur);
  if (!place || dialog().classList.contains('mini')) {
    box.hidden = true;
    hover.style.left = x + 'px';
    return;
  }
  const b = previewBox(place.w, place.h, r.width, x);
  hover.style.left = b.centre + 'px';
  box.hidden = false;
  box.style.width = b.w + 'px';
  box.style.height = b.h + 'px';
  if (img.dataset.src !== place.url) {
    img.style.visibility = 'hidden';
    img.dataset.src = place.url;
    img.onload = () => { img.style.visibility = ''; };
    img.onerror = () => { if (place.failed) place.failed(); box.hidden = true; };
    // The app's local pictures load as CORS requests (the scheme serves only the app's own pages).
    if (/^qmfile:/.test(place.url)) img.crossOrigin = 'anonymous';
    else img.removeAttribute('crossorigin');
    img.src = place.url;
  }
  img.style.width = Math.round(img.naturalWidth * b.scale || place.w * place.cols * b.scale) + 'px';
  img.style.transform = `translate(${-place.col * b.w}px, ${-place.row * b.h}px)`;
}

function previewAt(t, dur) {
  if (P.playingLocal) {
    const fp = P.filePreviews;
    if (!fp || fp.path !== P.playingLocal.path || fp.failed) return null;
    const f = fileFrame(fp, t);
    if (!f || !fp.urls[f.sheet]) return null;
    return { ...f, url: fp.urls[f.sheet], w: fp.w, h: fp.h, cols: fp.cols, failed: () => { fp.failed = true; } };
  }
  const sb = P.storyboard;
  if (!sb || !P.playing || sb.videoId !== P.playing.videoId || sb.failed) return null;
  const f = storyboardFrame(sb, t, dur);
  if (!f) return null;
  return { ...f, url: sheetUrl(sb, f.sheet), w: sb.w, h: sb.h, cols: sb.cols, failed: () => { sb.failed = true; } };
}

// A downloaded file's sheets, asked for once per path a little after it starts (the
// first answer waits while ffmpeg makes them); the sheets a path got are kept for the page.
const previewsOf = new Map();
const previewsAsked = new Set();
let previewsTimer = null;

function askFilePreviews(rec) {
  clearTimeout(previewsTimer);
  const path = rec && rec.path;
  if (!path) return;
  const stillThis = () => !!P.playingLocal && P.playingLocal.path === path;
  if (previewsOf.has(path)) {
    P.filePreviews = previewsOf.get(path);
    return;
  }
  previewsTimer = setTimeout(async () => {
    if (!stillThis() || previewsAsked.has(path)) return;
    previewsAsked.add(path);
    let answer = null;
    try {
      answer = await call('file_previews', { path });
    } catch {
      return;
    }
    const previews = filePreviewsOf(path, answer, fileSource);
    if (!previews) return;
    previewsOf.set(path, previews);
    if (stillThis()) P.filePreviews = previews;
  }, FILE_PREVIEWS_MS);
}

// ---- painting ----

export function paint() {
  const vc = $id('vc');
  if (!vc || !P.playing) return;
  const dur = P.yt ? P.yt.getDuration() : 0;
  const now = seeking !== null ? seeking * dur : videoTime();
  const f = dur > 0 ? Math.min(1, now / dur) : 0;
  vc.querySelector('.vc-played').style.width = (f * 100) + '%';
  vc.querySelector('.vc-knob').style.left = (f * 100) + '%';
  const loaded = P.yt ? P.yt.getVideoLoadedFraction() : 0;
  vc.querySelector('.vc-loaded').style.width = (Math.min(1, Math.max(0, loaded)) * 100) + '%';
  $id('vc-time').textContent = timeText(now) + ' / ' + timeText(dur);
  wiring.paintBookmarks(false);
}

function paintStart(start, durationText) {
  const vc = $id('vc');
  if (!vc) return;
  for (const sel of ['.vc-played', '.vc-loaded']) vc.querySelector(sel).style.width = '0%';
  vc.querySelector('.vc-knob').style.left = '0%';
  $id('vc-time').textContent = timeText(start) + ' / ' + (durationText || '0:00');
}

function paintPlayState(s) {
  const vc = $id('vc');
  if (!vc) return;
  vc.classList.toggle('paused', s !== 1 && s !== 3);
  $id('vc-spin').hidden = s !== 3;
  $id('vc-ended').hidden = s !== 0;
  const label = s === 1 || s === 3 ? tr('Pause') : tr('Play');
  const play = $id('vc-play');
  play.title = withKey(label, 'playPause');
  play.setAttribute('aria-label', label);
  play.replaceChildren(icon(s === 1 || s === 3 ? 'pause' : 'play'));
}

let ticker = null;
function startTicker() {
  clearInterval(ticker);
  ticker = setInterval(() => {
    if (!isOpen()) { clearInterval(ticker); ticker = null; return; }
    paint();
  }, TICK_MS);
}

// ---- volume ----

function applyVolume() {
  const { volume, muted } = volumeSetting();
  const slider = $id('vc-volume');
  const shown = muted ? 0 : volume;
  if (slider) {
    slider.value = String(shown);
    slider.style.setProperty('--v', shown + '%');
  }
  const vc = $id('vc');
  if (vc) vc.classList.toggle('muted', muted || volume === 0);
  const m = $id('vc-mute');
  if (m) m.replaceChildren(icon(muted || volume === 0 ? 'muted' : 'volume'));
  if (P.yt) {
    P.yt.setVolume(volume);
    if (muted) P.yt.mute();
    else P.yt.unMute();
  }
}

function saveSettings() {
  store.set(KEYS.settings, state.settings);
}

function setVolumeFromSlider(v) {
  state.settings.volume = Math.min(100, Math.max(0, Math.round(v)));
  state.settings.muted = v === 0;
  saveSettings();
  applyVolume();
}

export function toggleMute() {
  const { volume, muted } = volumeSetting();
  if (!muted && volume > 0) state.settings.muted = true;
  else {
    state.settings.muted = false;
    state.settings.volume = Math.max(10, volume);
  }
  saveSettings();
  applyVolume();
  poke();
}

export function changeVolume(delta) {
  const { volume } = volumeSetting();
  state.settings.volume = Math.min(100, Math.max(0, volume + delta));
  state.settings.muted = false;
  saveSettings();
  applyVolume();
  poke();
}

// ---- speed, loop, expand ----

export function setSpeed(rate) {
  if (P.yt) P.yt.setPlaybackRate(rate);
  $id('vc-speed').textContent = rate + '×';
}

export function stepSpeed(dir) {
  const now = P.yt ? P.yt.getPlaybackRate() : 1;
  let i = SPEEDS.indexOf(now);
  if (i < 0) i = SPEEDS.indexOf(1);
  const next = SPEEDS[Math.min(SPEEDS.length - 1, Math.max(0, i + dir))];
  setSpeed(next);
  poke();
}

export function toggleLoop() {
  if (!P.playing) return;
  P.looping = !P.looping;
  paintLoop();
  poke();
}

function paintLoop() {
  const b = $id('vc-loop');
  if (!b) return;
  b.classList.toggle('on', P.looping);
  b.title = withKey(P.looping ? tr('Loop is on') : tr('Loop'), 'loop');
}

export function expand() {
  if (PIP) { wiring.pipExpand(); return; }
  const d = dialog();
  if (wiring.isMini()) {
    wiring.unMini();
    d.classList.add('fill');
  } else {
    d.classList.toggle('fill');
  }
  paintExpand();
}

export function paintExpand() {
  const b = $id('vc-expand');
  if (!b) return;
  b.title = withKey(dialog().classList.contains('fill') ? tr('Shrink') : tr('Expand to the whole window'), 'expand');
}

// ---- menus ----

export function closeMenus() {
  for (const m of globalThis.document.querySelectorAll('.vc-menu')) m.hidden = true;
  for (const b of globalThis.document.querySelectorAll('#vc .vc-menu-wrap > button.menu-open')) b.classList.remove('menu-open');
}

const MENU_GAP = 6;
const MENU_EDGE = 4;

// Over its button, its right edge at the button's, kept inside the player; never taller
// than the player less 64 pixels (it scrolls).
function placeMenu(menu, btn) {
  const box = menu.offsetParent || menu.parentElement;
  const vc = $id('vc');
  if (!box || !vc) return;
  const b = btn.getBoundingClientRect();
  const r = box.getBoundingClientRect();
  const v = vc.getBoundingClientRect();
  menu.style.maxHeight = Math.max(48, Math.floor(v.height - 64)) + 'px';
  menu.style.bottom = Math.round(r.bottom - b.top + MENU_GAP) + 'px';
  const width = menu.offsetWidth;
  const right = Math.min(Math.max(MENU_EDGE, r.right - b.right), Math.max(MENU_EDGE, r.width - width - MENU_EDGE));
  menu.style.right = Math.round(right) + 'px';
}

function toggleMenu(id, draw) {
  const menu = $id(id);
  const btn = globalThis.document.querySelector(`#vc .vc-menu-wrap > button[data-menu="${id}"]`);
  const wasOpen = !menu.hidden;
  closeMenus();
  if (wasOpen) return;
  menu.hidden = false;
  draw(menu);
  if (btn) {
    btn.classList.add('menu-open');
    placeMenu(menu, btn);
  }
  poke();
}

// An open menu drawn again keeps its place over its button.
function redrawMenu(menu, draw) {
  draw(menu);
  const btn = globalThis.document.querySelector(`#vc .vc-menu-wrap > button[data-menu="${menu.id}"]`);
  if (btn) placeMenu(menu, btn);
}

function menuTitle(text) {
  return el('div', { class: 'vc-menu-title' }, text);
}

function menuItem(label, active, onclick, note) {
  return el('button', { type: 'button', role: 'menuitemradio', 'aria-checked': active ? 'true' : 'false',
    class: 'vc-item' + (active ? ' active' : ''), onclick },
  el('span', {}, label), note ? el('span', { class: 'vc-note' }, note) : null);
}

function drawSpeedMenu(menu) {
  const now = P.yt ? P.yt.getPlaybackRate() : 1;
  menu.replaceChildren(menuTitle(tr('Speed')), ...SPEEDS.map((s) => menuItem(s === 1 ? tr('Normal') : s + '×', s === now, () => {
    setSpeed(s);
    closeMenus();
  })));
}

function drawCaptionsMenu(menu) {
  const on = P.captionOn;
  menu.replaceChildren(menuTitle(tr('Captions')), menuItem(tr('Off'), !on, () => pickTrack(null)),
    ...P.captionTracks.map((t) => menuItem(t.name, !!on && on.code === t.code && !!on.auto === !!t.auto, () => pickTrack(t))));
}

function drawQualityMenu(menu) {
  const items = [menuTitle(tr('Quality'))];
  const files = wiring.videoFiles(P.playing) || [];
  for (const f of files) {
    const active = !!P.playingLocal && P.playingLocal.path === f.path;
    items.push(menuItem(tr('Downloaded file'), active, () => {
      closeMenus();
      if (!active) wiring.playFile(f);
    }, f.note));
  }
  if (P.playingLocal) {
    items.push(menuItem(tr('Stream from YouTube'), false, () => {
      closeMenus();
      streamFromYoutube();
    }));
  } else {
    if (files.length) items.push(el('div', { class: 'vc-sep' }));
    const info = P.qualityInfo || { levels: [], labels: {} };
    const levels = knownLevels(info.levels);
    if (!levels.length) items.push(el('div', { class: 'vc-msg' }, tr('Shows once the video starts.')));
    for (const l of levels) {
      const n = levelNames(l, info.labels);
      items.push(menuItem(n.res, P.qualityChoice !== 'auto' && info.current === l, () => {
        closeMenus();
        pickLevel(l);
      }, n.hdr ? 'HDR' : ''));
    }
    items.push(menuItem(tr('Auto'), P.qualityChoice === 'auto', () => {
      closeMenus();
      pickAuto();
    }));
  }
  menu.replaceChildren(...items);
}

function paintQuality(redraw) {
  const b = $id('vc-quality');
  if (!b) return;
  if (P.playingLocal) {
    const text = fileButtonText(P.playingLocal.label || P.playingLocal.qualityLabel || '');
    b.textContent = text === 'File' ? tr('File') : text;
    b.title = tr('Playing your downloaded file');
    b.classList.add('local');
  } else {
    b.textContent = qualityButtonText(P.qualityInfo, P.qualityChoice, tr);
    b.title = tr('Quality');
    b.classList.remove('local');
  }
  const menu = $id('vc-menu-quality');
  if (redraw && menu && !menu.hidden) redrawMenu(menu, drawQualityMenu);
}

function paintCaptions(redraw) {
  const b = $id('vc-cc');
  if (!b) return;
  b.hidden = P.captionTracks.length === 0;
  b.classList.toggle('on', !!P.captionOn);
  b.title = withKey(P.captionOn ? tr('Captions: {0}', P.captionOn.name) : tr('Captions'), 'captions');
  const menu = $id('vc-menu-cc');
  if (redraw && menu && !menu.hidden) redrawMenu(menu, drawCaptionsMenu);
}

// ---- a file's captions ----

let subsSeq = 0;
// The text track's source: a blob address of the caption file's text, let go once the
// track has read it or when the track goes.
let subsUrl = null;
function dropSubsUrl() {
  if (subsUrl) URL.revokeObjectURL(subsUrl);
  subsUrl = null;
}

async function showFileCaption(track) {
  const v = P.yt && P.yt.element;
  const box = $id('vc-subs');
  const seq = ++subsSeq;
  box.hidden = true;
  box.replaceChildren();
  dropSubsUrl();
  if (!v) return;
  for (const t of [...v.querySelectorAll('track')]) t.remove();
  if (!track) return;
  let text;
  try {
    text = await call('read_caption', { file: track.file });
  } catch (err) {
    toast((err && err.message) || String(err));
    return;
  }
  if (seq !== subsSeq || !P.yt || P.yt.element !== v || P.captionOn !== track) return;
  const url = URL.createObjectURL(new Blob([String(text)], { type: 'text/vtt' }));
  subsUrl = url;
  const el2 = globalThis.document.createElement('track');
  const read = () => { if (subsUrl === url) dropSubsUrl(); };
  el2.addEventListener('load', read, { once: true });
  el2.addEventListener('error', read, { once: true });
  el2.kind = 'subtitles';
  el2.src = url;
  el2.default = true;
  v.append(el2);
  const tt = el2.track;
  tt.mode = 'hidden';
  tt.addEventListener('cuechange', () => {
    const texts = [...(tt.activeCues || [])].map((c) => {
      const frag = typeof c.getCueAsHTML === 'function' ? c.getCueAsHTML() : null;
      return frag ? frag.textContent : c.text;
    });
    const lines = cueLines(texts);
    box.replaceChildren(...lines.map((l) => el('span', { class: 'vc-sub-line' }, l)));
    box.hidden = lines.length === 0;
  });
}

// ---- panels ----

// Which panels are open, for the layout: both side by side, and the player's close
// stepping aside so a panel's own close is the one at its corner.
function paintPanels() {
  const vc = $id('vc');
  if (!vc) return;
  const open = ['vc-list', 'vc-desc'].filter((id) => { const p = $id(id); return p && !p.hidden && !p.classList.contains('closing'); });
  vc.classList.toggle('panel-open', open.length > 0);
  vc.classList.toggle('panels-two', open.length === 2);
}

export function togglePanel(id) {
  const p = $id(id);
  if (!p) return;
  if (p.hidden || p.classList.contains('closing')) {
    p.classList.remove('closing');
    p.hidden = false;
    $id(id + '-btn') && $id(id + '-btn').classList.add('on');
    if (id === 'vc-desc') p.scrollTop = 0;
    paintPanels();
    poke();
  } else {
    closePanel(id);
  }
}

export function closePanel(id, now = false) {
  const p = $id(id);
  if (!p || p.hidden) return;
  const b = $id(id + '-btn');
  if (b) b.classList.remove('on');
  if (now) {
    p.hidden = true;
    p.classList.remove('closing');
    paintPanels();
    return;
  }
  p.classList.add('closing');
  paintPanels();
  setTimeout(() => {
    if (p.classList.contains('closing')) {
      p.hidden = true;
      p.classList.remove('closing');
    }
  }, PANEL_SLIDE_MS);
}

export function closeOnePanel() {
  for (const id of ['vc-desc', 'vc-list']) {
    const p = $id(id);
    if (p && !p.hidden && !p.classList.contains('closing')) {
      closePanel(id);
      return true;
    }
  }
  return false;
}

// ---- the narrow bar ----

let fitKey = '';
let fitQueued = false;
export function fitControls() {
  const bar = globalThis.document.querySelector('#vc .vc-bar');
  if (!bar) return;
  const items = SQUEEZE_ORDER.map((sel) => {
    const e = bar.querySelector(sel);
    if (!e) return null;
    const wrap = e.closest('.vc-menu-wrap');
    return wrap || e;
  }).filter(Boolean);
  for (const e of items) e.classList.remove('squeezed');
  const hidden = squeeze(items, (gone) => {
    for (const e of items) e.classList.toggle('squeezed', gone.includes(e));
    return bar.scrollWidth <= bar.clientWidth + 1;
  });
  for (const e of items) e.classList.toggle('squeezed', hidden.includes(e));
  fitKey = bar.clientWidth + ':' + hidden.length + ':' + bar.textContent;
}

// A player narrower than this hides the time and shows the volume slider upright in a
// pop-up above the mute button.
export const NARROW_PLAYER = 621;
// In a player at most this wide the panels overlap, each as wide as the player.
export const TIGHT_PLAYER = 560;

// Whether the narrow look changed.
function markNarrow() {
  const d = dialog();
  const vc = $id('vc');
  if (!d || !vc) return false;
  const narrow = d.clientWidth > 0 && d.clientWidth < NARROW_PLAYER;
  vc.classList.toggle('tight', d.clientWidth > 0 && d.clientWidth <= TIGHT_PLAYER);
  if (narrow === vc.classList.contains('narrow')) return false;
  vc.classList.toggle('narrow', narrow);
  return true;
}

// The upright slider stands over the middle of the mute button.
function placeVolumePopup() {
  const vc = $id('vc');
  const m = $id('vc-mute');
  const slider = $id('vc-volume');
  if (!vc || !m || !slider || !vc.classList.contains('narrow')) return;
  const box = m.closest('.vc-bottom');
  if (!box) return;
  const r = m.getBoundingClientRect();
  slider.style.setProperty('--vol-x', Math.round(r.left + r.width / 2 - box.getBoundingClientRect().left) + 'px');
}

function queueFit() {
  if (fitQueued) return;
  fitQueued = true;
  requestAnimationFrame(() => {
    fitQueued = false;
    const bar = globalThis.document.querySelector('#vc .vc-bar');
    if (!bar) return;
    const changed = markNarrow();
    const key = bar.clientWidth + ':' + bar.querySelectorAll('.squeezed').length + ':' + bar.textContent;
    if (changed || key !== fitKey) fitControls();
    placeVolumePopup();
  });
}

// ---- wiring ----

function reset(video) {
  subsSeq++;
  dropSubsUrl();
  $id('vc-title').textContent = video.title || '';
  $id('vc-speed').textContent = '1×';
  $id('vc-subs').hidden = true;
  $id('vc-ended').hidden = true;
  paintLoop();
  paintExpand();
  paintQuality();
  paintCaptions();
  startTicker();
  poke();
}

function wire(vc, seek, bar) {
  fill('view', 'controls', {
    reset, paint, poke, showControls: poke, paintPlayState, paintQuality, paintCaptions, closeMenus,
    closePanels: (now) => { closePanel('vc-list', now); closePanel('vc-desc', now); const h = seek.querySelector('.vc-hover'); if (h) h.hidden = true; },
    applyVolume, forceLift: () => { forceLift = true; lift(); }, showFileCaption, paintStart, askFilePreviews,
  });
  vc.addEventListener('pointermove', () => poke());
  vc.addEventListener('pointerleave', (e) => {
    if (menuOpen()) return;
    const to = e.relatedTarget;
    if (dialog().classList.contains('fill') && to && to.closest && to.closest('.fill-drag, #win-keys')) return;
    goIdle();
  });
  const bottom = vc.querySelector('.vc-bottom');
  for (const area of [bottom, $id('vc-list'), $id('vc-desc')]) {
    area.addEventListener('pointerenter', () => { overBar = true; });
    area.addEventListener('pointerleave', () => { overBar = false; poke(); });
  }
  // A click on the picture plays or pauses.
  vc.addEventListener('click', (e) => {
    if (e.target.closest('.vc-bottom, #vc-big, #vc-ended, #vc-close, .vc-wontplay, .vc-panel, .vc-drag')) return;
    const wasIdle = vc.classList.contains('idle');
    togglePlay();
    if (wasIdle) poke();
  });
  seek.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    seek.setPointerCapture(e.pointerId);
    dragId = e.pointerId;
    seeking = fraction(e, seek);
    paint();
  });
  seek.addEventListener('pointermove', (e) => {
    showHover(e, seek);
    if (seeking !== null && e.pointerId === dragId) {
      seeking = fraction(e, seek);
      paint();
    }
  });
  seek.addEventListener('pointerup', (e) => {
    if (seeking === null || e.pointerId !== dragId) return;
    const f = fraction(e, seek);
    seeking = null;
    dragId = null;
    const dur = P.yt ? P.yt.getDuration() : 0;
    seekVideo(f * dur);
  });
  seek.addEventListener('pointercancel', () => { seeking = null; dragId = null; paint(); });
  seek.addEventListener('pointerleave', () => { if (seeking === null) seek.querySelector('.vc-hover').hidden = true; });
  // A press outside the menus closes them.
  globalThis.document.addEventListener('pointerdown', (e) => {
    if (!e.target.closest || !e.target.closest('.vc-menu-wrap, .vc-menu')) closeMenus();
  }, true);
  try {
    new ResizeObserver(queueFit).observe(bar);
    new MutationObserver(queueFit).observe(bar, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
  } catch {
    // no observers: the bar keeps every button
  }
  applyVolume();
}

export function noteSetPlayState(s) {
  setPlayState(s);
}
