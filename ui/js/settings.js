// The Settings view: every user choice on one page, grouped. A control changes its key
// in state.settings and runs applySettings, which shows the change and stores it.
import { $, el } from './dom.js';
import { store, state, call, PIP, COMMENTS_ON } from './store.js';
import { toast } from './toast.js';
import { formatViews, timeAgo } from './format.js';
import { syncTray } from './shell.js';
import {
  applySettings, ACCENTS, DEFAULT_ACCENT, accentOf, accentPaint, hexToHsv, hsvToHex, clamp01, hdrMode,
  glowValue, glowSwatches, sidebarBrightness, mainBrightness, paintSidebarBrightness,
  paintMainBrightness, acrylicNow, lookHooks,
} from './theme.js';

// The declared defaults; every other key is absent until set and its reader gives
// its own default.
export const DEFAULT_SETTINGS = Object.freeze({
  theme: 'dark',
  menuStyle: 'original',
  miniScaling: 'ssim',
  playerScaling: 'ssim',
  roundThumbs: true,
  roundCorners: true,
  fillPlayer: false,
  thumbSize: 'm',
  defaultQuality: '1080',
  playlists: true,
  videoCodec: 'h264',
  audioCodec: 'aac',
  showComments: false,
  smoothFullscreen: true,
  blockAds: true,
  miniPlayer: true,
  miniSize: 'm',
  playlistAutoplay: true,
  notifyNew: false,
  notifySound: true,
  tray: true,
  sidebarWinKeys: true,
  newTags: true,
  hdrScreenshots: true,
  hdrGlow: true,
  showViews: true,
});

// New-video notifications are built but switched off; while false the page draws
// no Notifications group.
export const NOTIFICATIONS = false;

// Functions that features not loaded with this page lend it. Each row still draws and
// stores its setting without them; the lent function adds that feature's own part.
export const settingsHooks = {
  closePlayer: null, // () => void
  setVideoStats: null, // (text) => void: the open video's statistics line
  shortcutRows: null, // () => [elements]: the shortcut actions, after the Shortcuts row
  anyDownloadPending: null, // () => boolean
  changeDownloadFolder: null, // () => Promise
  folderChanged: null, // () => void
  chooseDataFolder: null, // () => Promise
  placePicker: null, // () => element
  notifyTest: null, // (sound) => void
  forgetNotifySeen: null, // () => void
  scheduleNotify: null, // () => void
};

function s() {
  return state.settings;
}

// The player and the downloads also lend their functions to the feed pages
// (`neighbours` of lists.js); what this page needs of them is read there when
// nothing was lent here.
let lists = null;
function loadNeighbours() {
  if (!lists) import('./lists.js').then((m) => { lists = m; }, () => {});
}
function neighbour(name) {
  const n = lists && lists.neighbours;
  return n && typeof n[name] === 'function' ? n[name] : null;
}
const FROM_NEIGHBOURS = {
  closePlayer: () => neighbour('closePlayer'),
  anyDownloadPending: () => {
    const downloads = neighbour('downloads');
    const pending = neighbour('isPending');
    if (!downloads || !pending) return null;
    return () => Object.values(downloads() || {}).some((rec) => pending(rec));
  },
};

function hook(name, ...args) {
  let fn = settingsHooks[name];
  if (typeof fn !== 'function' && FROM_NEIGHBOURS[name]) fn = FROM_NEIGHBOURS[name]();
  return typeof fn === 'function' ? fn(...args) : undefined;
}

// Modules of the page's other features, reached when a row needs them, so that this
// page loads (and its tests run) whichever of them exist yet.
async function later(path, name, ...args) {
  try {
    const mod = await import(path);
    if (typeof mod[name] === 'function') return mod[name](...args);
  } catch (err) {
    console.error(err);
  }
  return undefined;
}

function storeSettings() {
  try {
    store.set('settings', s());
    return true;
  } catch (err) {
    toast(tr("Couldn't save your changes: {0}", (err && err.message) || String(err)));
    return false;
  }
}

function show(node, on) {
  if (node) node.hidden = !on;
}

// ---- building blocks ----

export function setRow(name, description, control, id) {
  const label = el('div', { class: 'set-label' }, el('div', { class: 'set-name' }, name));
  if (description !== null && description !== undefined) {
    label.append(el('div', { class: 'set-desc', id }, Array.isArray(description) ? description : [description]));
  }
  return el('div', { class: 'set-row' }, label, el('div', { class: 'set-control' }, Array.isArray(control) ? control : [control]));
}

export function setGroup(title, ...rows) {
  return el('section', { class: 'set-group' }, el('h2', { class: 'set-title' }, title), el('div', { class: 'set-card' }, rows));
}

export function switchFor(key, label, after) {
  const box = el('input', { type: 'checkbox', class: 'switch', role: 'switch', 'aria-label': label });
  box.checked = !!s()[key];
  box.addEventListener('change', () => {
    s()[key] = box.checked;
    applySettings();
    if (after) after(box.checked);
  });
  return box;
}

export function segmented(key, options, label, after) {
  const group = el('div', { class: 'seg', role: 'group', 'aria-label': label });
  const paint = () => {
    for (const b of group.children) b.setAttribute('aria-pressed', String(b.dataset.v === s()[key]));
  };
  for (const [value, text] of options) {
    group.append(el('button', {
      type: 'button',
      dataset: { v: value },
      onclick: () => {
        s()[key] = value;
        applySettings();
        paint();
        if (after) after(value);
      },
    }, text));
  }
  paint();
  return group;
}

function selectFor(key, options, label, fallback) {
  const select = el('select', { class: 'set-select', 'aria-label': label });
  const current = s()[key] === undefined ? fallback : s()[key];
  for (const [value, text] of options) {
    const opt = el('option', { value }, text);
    if (value === current) opt.selected = true;
    select.append(opt);
  }
  select.addEventListener('change', () => {
    s()[key] = select.value;
    applySettings();
  });
  return select;
}

// A typed slider value: null keeps the old value. Only digits and points count; an
// empty rest reads as 0, so a box of letters gives 0 but a blank box changes nothing.
export function typedValue(text, max) {
  const raw = String(text === null || text === undefined ? '' : text);
  if (raw.trim() === '') return null;
  const rest = raw.replace(/[^0-9.]/g, '');
  const n = Math.round(rest === '' ? 0 : Number(rest));
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(0, n));
}

export const RANGE_SETTLE_MS = 150;

export function rangeSetting(key, value, max, label, live) {
  const slider = el('input', { type: 'range', class: 'range', min: '0', max: String(max), step: '1', 'aria-label': label });
  slider.value = String(value);
  const shown = el('span', { class: 'range-value', title: tr('Double-click to type a value') });
  let timer = null;

  const paint = () => {
    const n = Number(slider.value);
    shown.textContent = tr('{0}%', n);
    slider.style.setProperty('--pct', (max > 0 ? (n / max) * 100 : 0) + '%');
  };
  const commit = () => {
    clearTimeout(timer);
    timer = null;
    const n = Number(slider.value);
    if (n !== s()[key]) {
      s()[key] = n;
      applySettings();
    }
  };
  slider.addEventListener('input', () => {
    paint();
    if (live) live(Number(slider.value));
    clearTimeout(timer);
    timer = setTimeout(commit, RANGE_SETTLE_MS);
  });
  slider.addEventListener('change', commit);

  shown.addEventListener('dblclick', () => {
    const box = el('input', { type: 'text', class: 'range-edit', inputmode: 'numeric', maxlength: '4', 'aria-label': label });
    box.value = String(slider.value);
    let done = false;
    const finish = (keep) => {
      if (done) return;
      done = true;
      if (keep) {
        const n = typedValue(box.value, max);
        if (n !== null) {
          slider.value = String(n);
          paint();
          if (live) live(n);
          commit();
        }
      }
      box.replaceWith(shown);
    };
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        // Escape here must not close the video or a pop-up.
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      }
    });
    box.addEventListener('blur', () => finish(true));
    shown.replaceWith(box);
    box.focus();
    const end = box.value.length;
    try {
      box.setSelectionRange(end, end);
    } catch {
      // not a text box after all
    }
  });

  paint();
  return el('div', { class: 'range-wrap' }, slider, shown);
}

export function languagePicker() {
  const select = el('select', { class: 'set-select', 'aria-label': tr('Language') });
  const list = globalThis.LANGUAGES || [];
  const stored = s().language;
  const known = list.some(([code]) => code === stored);
  select.append(el('option', { value: '' }, tr('Same as Windows')));
  for (const [code, name] of list) select.append(el('option', { value: code, lang: code }, name));
  select.value = known ? stored : '';
  select.addEventListener('change', () => {
    s().language = select.value;
    if (storeSettings()) globalThis.location.reload();
  });
  return select;
}

// ---- the accent picker ----

let pickerOpen = false;

function accentName(name) {
  switch (name) {
    case 'Amber': return tr('Amber');
    case 'Orange': return tr('Orange');
    case 'Red': return tr('Red');
    case 'Pink': return tr('Pink');
    case 'Violet': return tr('Violet');
    case 'Blue': return tr('Blue');
    case 'Teal': return tr('Teal');
    case 'Green': return tr('Green');
    default: return name;
  }
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

export function accentSetting() {
  // The picker keeps its own hue: a grey or black has none of its own to read back.
  const hsv = hexToHsv(accentOf());

  const presets = ACCENTS.map((a) => {
    const name = accentName(a.name);
    const b = el('button', {
      type: 'button',
      class: 'swatch',
      dataset: { c: a.hex },
      title: a.hex === DEFAULT_ACCENT ? tr('{0} (default)', name) : name,
      'aria-label': name,
      onclick: () => choose(a.hex, true),
    });
    b.style.setProperty('--c', a.hex);
    return b;
  });
  const rainbow = el('button', {
    type: 'button',
    class: 'swatch-custom',
    title: tr('Pick any colour'),
    'aria-label': tr('Custom colour'),
    onclick: () => {
      pickerOpen = !pickerOpen;
      picker.hidden = !pickerOpen;
      rainbow.setAttribute('aria-expanded', String(pickerOpen));
    },
  });
  rainbow.setAttribute('aria-expanded', String(pickerOpen));

  const knob = el('div', { class: 'sv-knob' });
  const square = el('div', { class: 'sv-square', role: 'group', 'aria-label': tr('Saturation and brightness') }, knob);
  const hue = el('input', { type: 'range', class: 'hue-range', min: '0', max: '359', step: '1', 'aria-label': tr('Hue') });
  const preview = el('div', { class: 'accent-preview' });
  const code = el('input', { type: 'text', class: 'accent-code', maxlength: '7', spellcheck: 'false', 'aria-label': tr('Colour code') });
  const picker = el('div', { class: 'accent-picker', hidden: !pickerOpen }, square, hue, el('div', { class: 'accent-code-row' }, preview, code));

  const paint = () => {
    // Pressed states and the code show the accent the page is painted with.
    const accent = accentPaint();
    square.style.setProperty('--hue', `hsl(${hsv.h} 100% 50%)`);
    knob.style.left = hsv.s * 100 + '%';
    knob.style.top = (1 - hsv.v) * 100 + '%';
    hue.value = String(Math.round(hsv.h));
    if (globalThis.document.activeElement !== code) code.value = accent;
    preview.style.setProperty('--c', accent);
    let any = false;
    for (const b of presets) {
      const on = b.dataset.c === accent;
      any = any || on;
      b.setAttribute('aria-pressed', String(on));
    }
    rainbow.setAttribute('aria-pressed', String(!any));
  };

  function choose(hex, takeHsv) {
    const lower = hex.toLowerCase();
    s().accent = lower;
    applySettings();
    if (takeHsv) Object.assign(hsv, hexToHsv(lower));
    paint();
  }

  const fromPointer = (e) => {
    const r = square.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return;
    hsv.s = clamp01((e.clientX - r.left) / r.width);
    hsv.v = 1 - clamp01((e.clientY - r.top) / r.height);
    choose(hsvToHex(hsv.h, hsv.s, hsv.v), false);
  };
  let dragging = false;
  square.addEventListener('pointerdown', (e) => {
    dragging = true;
    try {
      square.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety: moves over the square still count
    }
    fromPointer(e);
  });
  square.addEventListener('pointermove', (e) => {
    if (dragging) fromPointer(e);
  });
  const stop = () => {
    dragging = false;
  };
  square.addEventListener('pointerup', stop);
  square.addEventListener('pointercancel', stop);
  square.addEventListener('lostpointercapture', stop);

  hue.addEventListener('input', () => {
    hsv.h = Number(hue.value);
    choose(hsvToHex(hsv.h, hsv.s, hsv.v), false);
  });
  code.addEventListener('input', () => {
    const typed = '#' + code.value.trim().replace(/^#/, '');
    if (HEX6.test(typed)) choose(typed, true);
  });
  code.addEventListener('blur', () => {
    code.value = accentPaint();
  });

  paint();
  const row = setRow(tr('Accent colour'), tr('Buttons, links, the seek bar and highlights.'),
    el('div', { class: 'swatches' }, presets, rainbow));
  row.classList.add('accent-row');
  return [row, picker];
}

// ---- the see-through side panel ----

function pendingDownloads() {
  return !!hook('anyDownloadPending');
}

export function acrylicSetting() {
  const note = el('div', { class: 'set-note acrylic-note' });
  const box = el('input', { type: 'checkbox', class: 'switch', role: 'switch', 'aria-label': tr('Side panel blur') });
  box.checked = typeof s().acrylic === 'boolean' ? s().acrylic : acrylicNow;
  const paintNote = () => {
    note.replaceChildren();
    if (box.checked === acrylicNow) {
      note.hidden = true;
      return;
    }
    note.hidden = false;
    if (pendingDownloads()) {
      note.append(tr('It changes the next time the app starts.'));
      return;
    }
    note.append(tr('It changes when the app restarts.'), ' ', el('button', {
      type: 'button',
      class: 'link-btn',
      onclick: () => {
        storeSettings();
        call('restart_app', {}).catch((err) => toast(err.message));
      },
    }, tr('Restart now')));
  };
  box.addEventListener('change', () => {
    s().acrylic = box.checked;
    storeSettings();
    call('set_acrylic', { on: box.checked }).catch((err) => toast(err.message));
    paintNote();
  });
  paintNote();
  return setRow(tr('Side panel blur'),
    [tr("What's behind the window shows through the sidebar, blurred, as in Windows' own apps."), note], box);
}

// ---- rows of other features ----

// Ad blocking: the state of the last answer, for the row's description.
let adBlock = { busy: false, on: true, answered: false, version: '', error: '' };

export function adBlockText() {
  if (adBlock.busy) return adBlock.on ? tr('Getting uBlock Origin Lite ready…') : tr('Turning uBlock Origin Lite off…');
  if (!adBlock.answered) return tr('Uses uBlock Origin Lite, which the app downloads from its official page (about 9 MB) and keeps up to date.');
  if (adBlock.error) return tr("Couldn't set up uBlock Origin Lite: {0}", adBlock.error);
  if (adBlock.on) return tr('uBlock Origin Lite {0}', adBlock.version);
  return tr('Off. Ads can show in videos.');
}

function paintAdBlock() {
  const desc = $('#adblock-desc');
  if (desc) desc.textContent = adBlockText();
}

export async function syncAdBlocking() {
  const on = s().blockAds !== false;
  adBlock = { ...adBlock, busy: true, on };
  paintAdBlock();
  try {
    const answer = await call('ad_blocking', { on });
    adBlock = {
      busy: false,
      answered: true,
      on: !!(answer && answer.on),
      version: answer && answer.version ? String(answer.version) : '',
      error: '',
    };
  } catch (err) {
    adBlock = { busy: false, answered: true, on, version: '', error: err.message };
  }
  paintAdBlock();
}

// The downloader's answer, once known: its default folder names the download folder.
export let downloader = null;

export function downloadFolder() {
  return s().downloadFolder || (downloader && downloader.defaultFolder) || '';
}

export function paintFolder() {
  const desc = $('#folder-desc');
  if (desc) {
    const folder = downloadFolder();
    desc.textContent = folder || '…';
    desc.title = folder;
  }
  show($('#folder-reset'), !!s().downloadFolder);
}

function askDownloader() {
  if (downloader) return;
  call('downloader_status', {}).then(
    (answer) => {
      if (!downloader && answer && typeof answer === 'object') downloader = answer;
      paintFolder();
    },
    () => {},
  );
}

function folderChanged() {
  if (settingsHooks.folderChanged) hook('folderChanged');
  else paintFolder();
}

async function pickFolder(title, defaultPath) {
  const qm = globalThis.__QM__;
  const picked = await qm.dialog.open({ directory: true, title, defaultPath: defaultPath || undefined });
  return typeof picked === 'string' && picked ? picked : null;
}

async function changeDownloadFolder() {
  if (settingsHooks.changeDownloadFolder) return hook('changeDownloadFolder');
  try {
    const picked = await pickFolder(tr('Save downloads to'), downloadFolder());
    if (!picked || picked === downloadFolder()) return undefined;
    s().downloadFolder = picked;
    storeSettings();
    folderChanged();
  } catch (err) {
    toast(err.message || String(err));
  }
  return undefined;
}

let shotDefault = null;
let shotAsked = false;

export function paintShotFolder() {
  const desc = $('#shot-folder-desc');
  if (desc) {
    const folder = s().screenshotFolder || shotDefault || '';
    desc.textContent = folder || '…';
    desc.title = folder;
  }
  show($('#shot-folder-reset'), !!s().screenshotFolder);
  if (!shotDefault && !shotAsked) {
    shotAsked = true;
    call('screenshot_folder', {}).then(
      (folder) => {
        if (typeof folder === 'string' && folder) shotDefault = folder;
        paintShotFolder();
      },
      () => {},
    );
  }
}

export async function changeShotFolder() {
  try {
    const picked = await pickFolder(tr('Save screenshots to'), s().screenshotFolder || shotDefault);
    if (!picked) return;
    s().screenshotFolder = picked;
    storeSettings();
    paintShotFolder();
  } catch (err) {
    toast(err.message || String(err));
  }
}

// The data folder: what data_folder_status said last.
export let dataFolder = { folder: null, found: false };

export function paintDataFolder() {
  const desc = $('#data-desc');
  if (desc) {
    const { folder, found } = dataFolder;
    if (!folder) {
      desc.textContent = tr('Your channels, playlists, settings and download list are kept on this PC. Choose a folder (on an external drive, say) to keep them there instead: on another PC with Quillmoor, choose the same folder and everything comes up.');
    } else if (found) {
      desc.textContent = tr('Your channels, playlists, settings and download list are kept in {0}. On another PC with Quillmoor, choose this folder here and everything comes up.', folder);
    } else {
      desc.textContent = tr("Kept in {0}, which isn't connected right now: this is the copy kept on this PC. Changes you make before it's back won't be in the folder.", folder);
    }
    desc.title = folder || '';
  }
  show($('#data-local'), !!dataFolder.folder);
  show($('#data-open'), !!dataFolder.folder && dataFolder.found);
}

export async function readDataFolder() {
  try {
    const answer = await call('data_folder_status', {});
    dataFolder = {
      folder: answer && typeof answer.folder === 'string' && answer.folder ? answer.folder : null,
      found: !!(answer && answer.found),
    };
  } catch {
    // without the data folder's side nothing is kept anywhere but here
  }
  paintDataFolder();
  return dataFolder;
}

function localStore() {
  const ls = globalThis.localStorage;
  const out = {};
  for (let i = 0; i < ls.length; i++) {
    const k = ls.key(i);
    out[k] = ls.getItem(k);
  }
  return out;
}

// Taking over a folder that already holds data replaces this PC's store: that is the
// data folder's own code (settingsHooks.chooseDataFolder). Without it only an empty
// folder can be chosen here.
async function chooseDataFolder() {
  if (settingsHooks.chooseDataFolder) return hook('chooseDataFolder');
  try {
    const folder = await pickFolder(tr('Keep your data in'), dataFolder.folder);
    if (!folder) return undefined;
    const peek = await call('peek_data_folder', { folder });
    if (peek && peek.hasData) return undefined;
    await call('set_data_folder', { folder, take: false, storage: localStore() });
    await readDataFolder();
  } catch (err) {
    toast(err.message || String(err));
  }
  return undefined;
}

async function stopDataFolder() {
  try {
    if (dataFolder.found) await call('save_app_data', { storage: localStore() });
    await call('clear_data_folder', {});
    dataFolder = { folder: null, found: false };
    paintDataFolder();
    toast(tr('Your data is kept on this PC only now.'));
  } catch (err) {
    toast(err.message);
  }
}

// The YouTube account: the last answer, whether one is signed in, and whether a
// sign-in window is open or a sign-out is under way.
export let account = null;
export let signedIn = false;
export let accountBusy = false;
let lastAccountRetry = 0;
export const ACCOUNT_RETRY_MS = 120000;

export async function updateAccount() {
  let answer = null;
  try {
    answer = await call('youtube_account', {});
  } catch {
    answer = null;
  }
  account = answer && typeof answer === 'object' ? answer : null;
  signedIn = !!(account && account.signedIn);
  accountBusy = false;
  paintAccount();
}

function isWeb(url) {
  try {
    return /^https?:$/i.test(new URL(url).protocol);
  } catch {
    return false;
  }
}

export function paintAccount() {
  const photo = $('#account-photo');
  const name = $('#account-name');
  const desc = $('#account-desc');
  const more = $('#account-more');
  const btn = $('#account-btn');
  if (!name) return;
  const a = account || {};
  if (photo) {
    const src = signedIn && typeof a.photo === 'string' && isWeb(a.photo) ? a.photo : '';
    if (src) photo.src = src;
    else photo.removeAttribute('src');
    photo.hidden = !src;
  }
  name.replaceChildren(signedIn && a.name ? String(a.name) : 'YouTube');
  if (signedIn && a.premium) name.append(' ', el('span', { class: 'pill' }, tr('Premium')));
  if (desc) {
    const parts = [a.handle, a.email].filter((x) => typeof x === 'string' && x);
    if (!signedIn) desc.textContent = tr('Some videos (age-restricted or members-only) need you to sign in.');
    else if (parts.length) desc.textContent = parts.join(' · ');
    else desc.textContent = tr('Signed in. Videos that need an account play and download.');
  }
  if (more) {
    more.replaceChildren();
    if (signedIn) {
      if (typeof a.byline === 'string' && a.byline) more.append(el('span', { class: 'account-byline' }, a.byline));
      if (typeof a.handle === 'string' && a.handle) {
        const path = encodeURIComponent(a.handle).replace(/^%40/, '@');
        more.append(el('a', { href: 'https://www.youtube.com/' + path }, tr('Your channel ↗')));
      }
      more.append(el('a', { href: 'https://myaccount.google.com/' }, tr('Google Account ↗')));
    }
    more.hidden = !more.childNodes.length;
  }
  if (btn) {
    btn.textContent = signedIn ? tr('Sign out') : tr('Sign in');
    btn.className = signedIn ? 'btn' : 'btn primary';
    btn.disabled = accountBusy;
  }
}

export async function accountClick() {
  accountBusy = true;
  paintAccount();
  try {
    if (signedIn) await call('youtube_sign_out', {});
    else await call('youtube_sign_in', { title: tr('Sign in to YouTube'), lang: globalThis.APP_LANG || 'en' });
  } catch (err) {
    toast(err.message);
    await updateAccount();
  }
}

// The player's scaling choice in force.
export function scalingMode(key) {
  const v = s()[key];
  return v === 'ssim' || v === 'lanczos' || v === 'standard' ? v : 'ssim';
}

// ---- the page ----

const QUALITIES = () => [
  ['best', tr('Best available')],
  ['4320', tr('4320p (8K)')],
  ['2160', tr('2160p (4K)')],
  ['1440', tr('1440p')],
  ['1080', tr('1080p')],
  ['720', tr('720p')],
  ['480', tr('480p')],
  ['360', tr('360p')],
];

const SCALINGS = () => [['ssim', tr('SSIM')], ['lanczos', tr('Lanczos')], ['standard', tr('Standard')]];

function sidebarRedraw() {
  later('./sidebar.js', 'renderSidebar');
}

function button(text, onclick, props = {}) {
  return el('button', { type: 'button', class: 'btn', ...props, onclick }, text);
}

function linkButton(text, onclick, props = {}) {
  return el('button', { type: 'button', class: 'link-btn', ...props, onclick }, text);
}

function windowButtonsExist() {
  return !PIP && !!$('#win-keys');
}

function miniShowing() {
  const p = $('#player');
  return !!(p && p.open && p.classList.contains('mini'));
}

function playingVideo() {
  const fn = typeof lookHooks.playing === 'function' ? lookHooks.playing : neighbour('playing');
  return fn ? fn() : null;
}

function viewCountsChanged() {
  later('./views.js', 'renderView');
  const video = playingVideo();
  if (video) hook('setVideoStats', [formatViews(video.views), timeAgo(video.published)].filter(Boolean).join(' · '));
}

function appearanceGroup() {
  const rows = [
    setRow(tr('Theme'), tr("System follows Windows' light or dark setting. The video player stays dark."),
      segmented('theme', [['dark', tr('Dark')], ['light', tr('Light')], ['system', tr('System')]], tr('Theme'))),
    ...accentSetting(),
    windowButtonsExist() && setRow(tr('Window buttons in the sidebar'),
      tr('Close, minimize and maximize at the top of the sidebar, with no title bar. Switch it off for a title bar along the top, with the buttons on the right as usual.'),
      switchFor('sidebarWinKeys', tr('Window buttons in the sidebar'))),
    setRow(tr('Thumbnail size'), tr("Each size is a step bigger than the one before. Large is about the size YouTube's own channel pages use."),
      segmented('thumbSize', [['s', tr('Small')], ['m', tr('Medium')], ['l', tr('Large')], ['xl', tr('Extra large')]], tr('Thumbnail size'))),
    setRow(tr('Rounded corners'), tr('Round the corners of boxes, buttons, fields and menus.'), switchFor('roundCorners', tr('Rounded corners'))),
    setRow(tr('Rounded thumbnails'), tr('Round the corners of thumbnails.'), switchFor('roundThumbs', tr('Rounded thumbnails'))),
    setRow(tr('Menu style'), tr('The right-click menus: Default has roomier rows; Compact has smaller rows, so long menus fit better.'),
      segmented('menuStyle', [['original', tr('Default')], ['compact', tr('Compact')]], tr('Menu style'))),
    setRow(tr('Playlists'), tr("Your own playlists: the Playlists section in the sidebar, the bookmark button on videos, and Save to playlist. Switching this off only hides them; they're kept, and come back when you switch it on."),
      switchFor('playlists', tr('Playlists'), sidebarRedraw)),
    setRow(tr('Channel groups'), tr("Sort the channels you follow into groups of your own in the sidebar, like Guitar or Art: press + beside Following, then drag channels in (or right-click one). Each group has a page of its channels' newest videos. Off, they're all listed together again; your groups are kept."),
      switchFor('channelGroupsOn', tr('Channel groups'), async () => {
        await later('./sidebar.js', 'endGroupNaming');
        sidebarRedraw();
      })),
    setRow(tr('Open video links'), tr('Paste a YouTube video link in the box at the top of the sidebar to watch it here, download it or save it to a playlist, without following its channel.'),
      switchFor('videoLinks', tr('Open video links'))),
    setRow(tr('Show Popular'), tr("Adds a Popular button next to Latest and Oldest on channel pages, for a channel's most-viewed videos first."),
      switchFor('showPopular', tr('Show Popular'))),
    setRow(tr('Show All videos'), tr('Adds All videos to the sidebar, above Following: the newest videos from every channel you follow, together.'),
      switchFor('showAll', tr('Show All videos'), sidebarRedraw)),
    setRow(tr('Auto-download mark in the sidebar'), tr('A small download mark next to channels whose new videos download by themselves. Their headings on the Downloads page have it either way.'),
      switchFor('sidebarAutoMark', tr('Auto-download mark in the sidebar'), sidebarRedraw)),
    setRow(tr('New video counts in the sidebar'), tr('A number next to each channel: how many videos it has posted since you last opened the app.'),
      switchFor('sidebarNewCount', tr('New video counts in the sidebar'), sidebarRedraw)),
    setRow(tr('New labels on videos'), tr('A New label in the corner of videos posted since you last opened the app.'),
      switchFor('newTags', tr('New labels on videos'))),
    setRow(tr('View counts'), tr('Show how many views videos have: on videos, in descriptions and everywhere else.'),
      switchFor('showViews', tr('View counts'), viewCountsChanged)),
    setRow(tr('Square profile pictures'), tr('Channel and account pictures as squares instead of circles (slightly rounded, unless Rounded corners is off).'),
      switchFor('squareAvatars', tr('Square profile pictures'))),
    setRow(tr('Brighter scrollbars'), tr('Make the scrollbars stand out more.'), switchFor('brightScrollbars', tr('Brighter scrollbars'))),
  ];
  return setGroup(tr('Appearance'), ...rows.filter(Boolean));
}

function subRow(row) {
  row.classList.add('set-sub');
  return row;
}

function playbackGroup() {
  const head = setRow(tr('Video scaling'), tr("How a downloaded video is shrunk when it's shown smaller than it is. SSIM keeps the most detail, Lanczos is lighter on the graphics card, and Standard is the app's usual. Streamed videos always use Standard, and HDR videos do while Windows has HDR off."), null);
  head.classList.add('set-head');
  const rows = [
    setRow(tr('Block ads'), adBlockText(), switchFor('blockAds', tr('Block ads'), () => syncAdBlocking()), 'adblock-desc'),
    setRow(tr('Default quality'), tr('Videos start at this quality, or the nearest below it.'),
      selectFor('defaultQuality', [...QUALITIES(), ['auto', tr('Auto')]], tr('Default quality'), '1080')),
    setRow(tr('Open videos expanded'), tr('Cover the whole window instead of sitting next to the sidebar.'), switchFor('fillPlayer', tr('Open videos expanded'))),
    setRow(tr('Smooth full screen'), tr('Fade in and out of full screen. Off switches straight away.'), switchFor('smoothFullscreen', tr('Smooth full screen'))),
    setRow(tr('Miniplayer'), tr('When you go to another page, the video keeps playing, small, in the lower right. × closes it.'),
      switchFor('miniPlayer', tr('Miniplayer'), (on) => {
        if (!on && miniShowing()) hook('closePlayer');
      })),
    setRow(tr('Pop-out player'), tr("Videos can play in a window of their own, on top of the others, even with the app minimized: right-click a video → Pop out, or drag the miniplayer out of the app's window."),
      switchFor('popOut', tr('Pop-out player'))),
    head,
    subRow(setRow(tr('Player'), null, segmented('playerScaling', SCALINGS(), tr('Player scaling')))),
    subRow(setRow(tr('Miniplayer and pop-out'), null, segmented('miniScaling', SCALINGS(), tr('Miniplayer and pop-out scaling')))),
    COMMENTS_ON && setRow(tr('Comments'), tr("Show a video's comments under its description, Top or Newest first."), switchFor('showComments', tr('Comments'))),
    setRow(tr('Autoplay playlists'), tr('Play a video from a playlist and the next one starts a few seconds after it ends. Off, it stops at the end of each video.'),
      switchFor('playlistAutoplay', tr('Autoplay playlists'))),
  ];
  return setGroup(tr('Playback'), ...rows.filter(Boolean));
}

function notificationsGroup() {
  const extra = [];
  const paintExtra = () => {
    for (const row of extra) row.hidden = !s().notifyNew;
  };
  const picker = hook('placePicker');
  extra.push(
    setRow(tr('Where they appear'), tr('Lower right'), picker || null, 'place-desc'),
    setRow(tr('Sound'), tr('A short chime with each one.'), switchFor('notifySound', tr('Sound'))),
    setRow(tr('Try it'), tr('Shows one now, for the newest video of a channel you follow.'),
      button(tr('Show one'), () => hook('notifyTest', s().notifySound !== false))),
  );
  const first = setRow(tr('New videos'), tr('When a channel you follow uploads, a card slides in on your desktop. It looks every 15 minutes while the app is running (in the tray too).'),
    switchFor('notifyNew', tr('New videos'), () => {
      hook('forgetNotifySeen');
      hook('scheduleNotify');
      paintExtra();
    }));
  paintExtra();
  return setGroup(tr('Notifications'), first, ...extra);
}

function downloadsGroup() {
  const folderRow = setRow(tr('Save downloads to'), '', [
    linkButton(tr('Reset'), () => {
      delete s().downloadFolder;
      storeSettings();
      folderChanged();
    }, { id: 'folder-reset', hidden: true }),
    button(tr('Change…'), () => changeDownloadFolder()),
  ], 'folder-desc');
  folderRow.classList.add('folder-row');
  folderRow.querySelector('#folder-desc').classList.add('folder-path');
  const shotRow = setRow(tr('Save screenshots to'), '', [
    linkButton(tr('Reset'), () => {
      delete s().screenshotFolder;
      storeSettings();
      paintShotFolder();
    }, { id: 'shot-folder-reset', hidden: !s().screenshotFolder }),
    button(tr('Change…'), () => changeShotFolder()),
  ], 'shot-folder-desc');
  shotRow.classList.add('folder-row');
  return setGroup(tr('Downloads'),
    folderRow,
    shotRow,
    setRow(tr('HDR screenshots'), tr("Screenshots of HDR videos you've downloaded keep their HDR (as AVIF pictures): brighter highlights on an HDR screen. Off, they're PNG like the rest. Streamed videos are always PNG."),
      switchFor('hdrScreenshots', tr('HDR screenshots'))),
    setRow(tr('Download quality'), tr("Quick download saves videos at this quality. If a video doesn't have it, you get the closest one below."),
      selectFor('downloadQuality', [...QUALITIES(), ['audio', tr('Audio only')]], tr('Download quality'), '1080')),
    setRow(tr('Video format'), tr("What Quick download uses, and what the download pop-up starts on. If a video doesn't have it, the download uses the next best."),
      segmented('videoCodec', [['h264', tr('H.264')], ['vp9', tr('VP9')], ['av1', tr('AV1')]], tr('Video format'))),
    setRow(tr('Audio format'), tr('The sound in downloaded videos. Audio-only downloads are MP3 either way.'),
      segmented('audioCodec', [['aac', tr('AAC')], ['opus', tr('Opus')]], tr('Audio format'))),
    setRow(tr('HDR downloads'), tr('Where a video has an HDR version, download that one: brighter highlights and richer colour on an HDR screen. HDR versions are always VP9 or AV1, even with H.264 picked above. Off, downloads are never HDR.'),
      switchFor('downloadHdr', tr('HDR downloads'))),
  );
}

function dataGroup() {
  return setGroup(tr('Your data'), setRow(tr('Data folder'), '', [
    linkButton(tr('Back to this PC'), () => stopDataFolder(), { id: 'data-local', hidden: true }),
    button(tr('Open'), () => {
      call('open_folder', { folder: dataFolder.folder }).catch((err) => toast(err.message));
    }, { id: 'data-open', hidden: true }),
    button(tr('Choose…'), () => chooseDataFolder()),
  ], 'data-desc'));
}

function shortcutsGroup() {
  const reset = button(tr('Reset all'), () => {
    delete s().keys;
    storeSettings();
    toast(tr('Shortcuts are back to how they started'));
    const content = $('#content');
    if (content && content.querySelector('.set-group')) renderSettings(content);
  });
  const rows = [setRow(tr('Shortcuts'), tr('Click one, then press the key you want (Esc keeps it, Backspace removes it). Space also plays and pauses, 0–9 jump through the video, and Esc closes it.'), reset)];
  const more = hook('shortcutRows');
  if (Array.isArray(more)) rows.push(...more);
  else if (more) rows.push(more);
  return setGroup(tr('Keyboard shortcuts'), ...rows);
}

function accountGroup() {
  const photo = el('img', { id: 'account-photo', class: 'account-photo', alt: '', referrerpolicy: 'no-referrer', hidden: true });
  const name = el('div', { class: 'set-name', id: 'account-name' }, 'YouTube');
  const label = el('div', { class: 'set-label' }, name,
    el('div', { class: 'set-desc', id: 'account-desc' }),
    el('div', { class: 'set-desc account-more', id: 'account-more', hidden: true }));
  const row = el('div', { class: 'set-row account-row' }, photo, label,
    el('div', { class: 'set-control' }, el('button', { type: 'button', id: 'account-btn', class: 'btn primary', onclick: () => accountClick() }, tr('Sign in'))));
  return setGroup(tr('YouTube account'), row);
}

function experimentalGroup() {
  const rows = [];
  if (!PIP) {
    rows.push(
      acrylicSetting(),
      setRow(tr('Side panel brightness'), tr("How bright the see-through sidebar is. Lower is darker; higher lets more of the blur's light through. 50% is the usual."),
        rangeSetting('blurBrightness', sidebarBrightness(), 100, tr('Side panel brightness'), (v) => {
          delete s().sidePanelBrightness;
          paintSidebarBrightness(v);
        })),
      setRow(tr('Main area blur'), [
        tr("What's behind the window shows through the rest of the app too, blurred, as in the side panel."),
        acrylicNow ? null : el('div', { class: 'set-note' }, tr('Turn on Side panel blur for this.')),
      ], switchFor('mainBlur', tr('Main area blur'))),
      setRow(tr('Main area brightness'), tr("How bright the blurred main area is. Lower is darker; higher lets more of the blur's light through. 50% is the usual."),
        rangeSetting('mainBrightness', mainBrightness(), 100, tr('Main area brightness'), (v) => paintMainBrightness(v))),
    );
  }
  rows.push(
    setRow(tr('HDR interface'), tr('The app glows brighter than white on an HDR screen: the accent colour, the video controls and everything else, each as bright as its slider below. Auto turns it on whenever Windows has HDR on for your screen.'),
      segmented('hdrMode', [['on', tr('On')], ['off', tr('Off')], ['auto', tr('Auto')]], tr('HDR interface'))),
    setRow(tr('Accent glow'), tr("How brightly the accent-coloured parts glow. Above about 67% it's brighter than your screen can show, and colours may turn paler."),
      rangeSetting('hdrGlowStrength', glowValue('hdrGlowStrength'), 100, tr('Accent glow'))),
    setRow(tr('Video controls glow'), tr("How brightly the video player's buttons, times and labels glow. 0% is ordinary white."),
      rangeSetting('hdrControlsGlow', glowValue('hdrControlsGlow'), 100, tr('Video controls glow'))),
    setRow(tr('Everything else glow'), tr("How brightly the rest of the app's text and icons glow. 0% is ordinary white."),
      rangeSetting('hdrUiGlow', glowValue('hdrUiGlow'), 100, tr('Everything else glow'))),
  );
  return setGroup(tr('Experimental'), ...rows);
}

// Values outside their lists are shown, and stored at the next change, as the value
// in force.
function settleChoices() {
  const st = s();
  if (st.menuStyle !== 'original' && st.menuStyle !== 'compact') st.menuStyle = 'original';
  st.playerScaling = scalingMode('playerScaling');
  st.miniScaling = scalingMode('miniScaling');
  st.hdrMode = hdrMode(st);
}

function retryAccount(now = Date.now()) {
  if (signedIn && !(account && account.name) && !accountBusy && now - lastAccountRetry > ACCOUNT_RETRY_MS) {
    lastAccountRetry = now;
    updateAccount();
  }
}

export function renderSettings(container = $('#content')) {
  if (!container) return;
  loadNeighbours();
  retryAccount();
  settleChoices();
  const page = el('div', { class: 'settings' },
    setGroup(tr('Language'), setRow(tr('Language'), tr("The app's words. Videos, titles and comments stay as their channels wrote them."), languagePicker())),
    appearanceGroup(),
    playbackGroup(),
    setGroup(tr('System tray'), setRow(tr('Keep running in the tray'),
      tr('Closing the window leaves Quillmoor running in the tray (by the clock), so downloads carry on. Click its icon to open it again; right-click it → Quit Quillmoor to close it.'),
      switchFor('tray', tr('Keep running in the tray'), () => syncTray()))),
    NOTIFICATIONS ? notificationsGroup() : null,
    downloadsGroup(),
    dataGroup(),
    shortcutsGroup(),
    accountGroup(),
    experimentalGroup(),
  );
  container.replaceChildren(page);
  paintAccount();
  paintFolder();
  paintShotFolder();
  paintDataFolder();
  askDownloader();
  glowSwatches(page).catch(() => {});
}

// For tests: the state of a fresh page.
export function resetSettingsState() {
  pickerOpen = false;
  adBlock = { busy: false, on: true, answered: false, version: '', error: '' };
  downloader = null;
  shotDefault = null;
  shotAsked = false;
  dataFolder = { folder: null, found: false };
  account = null;
  signedIn = false;
  accountBusy = false;
  lastAccountRetry = 0;
}
