// The Settings view: every user choice on one page, grouped. The page draws the groups
// registered with it (settings/registry.js) in their order: its own here, the others
// beside their features' code. A control changes its key in state.settings and runs
// applySettings, which shows the change and stores it.
import { $, el } from './dom.js';
import { call, PIP, COMMENTS_ON } from './store.js';
import { toast } from './toast.js';
import { statsLine } from './format.js';
import { emit } from './nav.js';
import { syncTray, trayRefused, onTrayAnswer } from './shell.js';
import { player, reloadPage } from './ports/player.js';
import { downloads } from './ports/downloads.js';
import {
  applySettings, ACCENTS, DEFAULT_ACCENT, accentOf, accentPaint, hexToHsv, hsvToHex, clamp01, hdrMode,
  glowValue, glowSwatches, sidebarBrightness, mainBrightness, paintSidebarBrightness,
  paintMainBrightness, acrylicNow,
} from './theme.js';
import {
  s, storeSettings, setRow, setGroup, switchFor, segmented, selectFor, rangeSetting, button, QUALITIES,
} from './settings/rows.js';
import {
  addSettingsGroup, settingsGroups, settingsShown, slotRows, resetSettingsGroups,
} from './settings/registry.js';

export { setRow, setGroup, switchFor, segmented, typedValue, rangeSetting, RANGE_SETTLE_MS } from './settings/rows.js';
export { addSettingsGroup, addSettingsRows } from './settings/registry.js';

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


export function languagePicker() {
  const select = el('select', { class: 'set-select', 'aria-label': tr('Language') });
  const list = globalThis.LANGUAGES || [];
  const stored = s().language;
  const known = list.some(([code]) => code === stored);
  select.append(el('option', { value: '' }, tr('Same as the system')));
  for (const [code, name] of list) select.append(el('option', { value: code, lang: code }, name));
  select.value = known ? stored : '';
  select.addEventListener('change', () => {
    s().language = select.value;
    if (storeSettings()) reloadPage();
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
    if (downloads.anyPending()) {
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
    [tr("What's behind the window shows through the sidebar, blurred."), note], box);
}

// The player's scaling choice in force.
export function scalingMode(key) {
  const v = s()[key];
  return v === 'ssim' || v === 'lanczos' || v === 'standard' ? v : 'ssim';
}

// ---- the page ----


const SCALINGS = () => [['ssim', tr('SSIM')], ['lanczos', tr('Lanczos')], ['standard', tr('Standard')]];

function windowButtonsExist() {
  return !PIP && !!$('#win-keys');
}

function miniShowing() {
  const p = $('#player');
  return !!(p && p.open && p.classList.contains('mini'));
}

// The switches whose change the views draw again (the sidebar, the cards) say so.
function changed(key) {
  return () => emit('settings-changed', { key });
}

function viewCountsChanged() {
  emit('settings-changed', { key: 'showViews' });
  const video = player.playing();
  if (video) player.setVideoStats(statsLine(video));
}

function appearanceGroup() {
  const rows = [
    setRow(tr('Theme'), tr("System follows the system's light or dark setting. The video player stays dark."),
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
      switchFor('playlists', tr('Playlists'), changed('playlists'))),
    setRow(tr('Channel groups'), tr("Sort the channels you follow into groups of your own in the sidebar, like Guitar or Art: press + beside Following, then drag channels in (or right-click one). Each group has a page of its channels' newest videos. Off, they're all listed together again; your groups are kept."),
      switchFor('channelGroupsOn', tr('Channel groups'), changed('channelGroupsOn'))),
    setRow(tr('Open video links'), tr('Paste a YouTube video link in the box at the top of the sidebar to watch it here, download it or save it to a playlist, without following its channel.'),
      switchFor('videoLinks', tr('Open video links'))),
    setRow(tr('Show Popular'), tr("Adds a Popular button next to Latest and Oldest on channel pages, for a channel's most-viewed videos first."),
      switchFor('showPopular', tr('Show Popular'))),
    setRow(tr('Show All videos'), tr('Adds All videos to the sidebar, above Following: the newest videos from every channel you follow, together.'),
      switchFor('showAll', tr('Show All videos'), changed('showAll'))),
    setRow(tr('Auto-download mark in the sidebar'), tr('A small download mark next to channels whose new videos download by themselves. Their headings on the Downloads page have it either way.'),
      switchFor('sidebarAutoMark', tr('Auto-download mark in the sidebar'), changed('sidebarAutoMark'))),
    setRow(tr('New video counts in the sidebar'), tr('A number next to each channel: how many videos it has posted since you last opened the app.'),
      switchFor('sidebarNewCount', tr('New video counts in the sidebar'), changed('sidebarNewCount'))),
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
  const head = setRow(tr('Video scaling'), tr("How a downloaded video is shrunk when it's shown smaller than it is. SSIM keeps the most detail, Lanczos is lighter on the graphics card, and Standard is the app's usual. Streamed videos always use Standard, and HDR videos do while the system has HDR off."), null);
  head.classList.add('set-head');
  const rows = [
    ...slotRows('playback-top'),
    setRow(tr('Default quality'), tr('Videos start at this quality, or the nearest below it.'),
      selectFor('defaultQuality', [...QUALITIES(), ['auto', tr('Auto')]], tr('Default quality'), '1080')),
    setRow(tr('Open videos expanded'), tr('Cover the whole window instead of sitting next to the sidebar.'), switchFor('fillPlayer', tr('Open videos expanded'))),
    setRow(tr('Smooth full screen'), tr('Fade in and out of full screen. Off switches straight away.'), switchFor('smoothFullscreen', tr('Smooth full screen'))),
    setRow(tr('Miniplayer'), tr('When you go to another page, the video keeps playing, small, in the lower right. × closes it.'),
      switchFor('miniPlayer', tr('Miniplayer'), (on) => {
        if (!on && miniShowing()) player.closePlayer();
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

function shortcutsGroup() {
  const reset = button(tr('Reset all'), () => {
    delete s().keys;
    storeSettings();
    toast(tr('Shortcuts are back to how they started'));
    const content = $('#content');
    if (content && content.querySelector('.set-group')) renderSettings(content);
  });
  const rows = [setRow(tr('Shortcuts'), tr('Click one, then press the key you want (Esc keeps it, Backspace removes it). Space also plays and pauses, 0–9 jump through the video, and Esc closes it.'), reset)];
  rows.push(...slotRows('shortcuts'));
  return setGroup(tr('Keyboard shortcuts'), ...rows);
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
    setRow(tr('HDR interface'), tr('The app glows brighter than white on an HDR screen: the accent colour, the video controls and everything else, each as bright as its slider below. Auto turns it on whenever the system has HDR on for your screen.'),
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

addSettingsGroup({
  id: 'language',
  order: 10,
  build: () => setGroup(tr('Language'), setRow(tr('Language'), tr("The app's words. Videos, titles and comments stay as their channels wrote them."), languagePicker())),
});
addSettingsGroup({ id: 'appearance', order: 20, build: () => appearanceGroup(), reset: () => { pickerOpen = false; } });
addSettingsGroup({ id: 'playback', order: 30, build: () => playbackGroup() });
// The tray row: the switch shows what is in force, so a desktop with no tray turns it
// back off and the row says why, in the native side's words.
let trayWatch = null;

export function trayRow() {
  const note = el('div', { class: 'set-note tray-note', role: 'status' });
  const box = switchFor('tray', tr('Keep running in the tray'), () => { syncTray({ again: true }); });
  const paint = (refusal = trayRefused()) => {
    box.checked = s().tray !== false && !refusal;
    note.textContent = refusal;
    note.hidden = !refusal;
  };
  if (trayWatch) trayWatch();
  trayWatch = onTrayAnswer((refusal) => { if (box.isConnected) paint(refusal); });
  paint();
  return setRow(tr('Keep running in the tray'),
    [tr("Closing the window leaves Quillmoor running in the tray, so downloads carry on. Its icon's menu → Open Quillmoor brings the window back; Quit Quillmoor there closes it."), note],
    box);
}

addSettingsGroup({
  id: 'tray',
  order: 40,
  build: () => setGroup(tr('System tray'), trayRow()),
});
addSettingsGroup({ id: 'shortcuts', order: 80, build: () => shortcutsGroup() });
addSettingsGroup({ id: 'experimental', order: 100, build: () => experimentalGroup() });

// A group whose build throws is left out; the rest of the page still shows.
function built(group) {
  try {
    return group.build();
  } catch (err) {
    console.error(`Quillmoor: settings ${group.id}`, err);
    return null;
  }
}

export function renderSettings(container = $('#content')) {
  if (!container) return;
  settleChoices();
  const page = el('div', { class: 'settings' }, settingsGroups().map(built).filter(Boolean));
  container.replaceChildren(page);
  settingsShown();
  glowSwatches(page).catch(() => {});
}

// For tests: the state of a fresh page.
export function resetSettingsState() {
  resetSettingsGroups();
}
