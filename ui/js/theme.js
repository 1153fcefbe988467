// Every setting takes effect here: classes and style variables on the page, the
// native window's theme, the see-through tints and the HDR glow. Globals (document,
// __QM__, matchMedia, tr) are read when used, never at import.
import { store, storeSafely, state, call, PIP, COMMENTS_ON } from './store.js';
import { player } from './ports/player.js';

export const DEFAULT_ACCENT = '#f0b95c';

// The preset accents, in the order the picker shows them. Names go through tr() where
// they are shown; the list here marks them for the translation tables.
export const ACCENTS = [
  { hex: '#f0b95c', name: 'Amber' },
  { hex: '#ff9157', name: 'Orange' },
  { hex: '#f2685e', name: 'Red' },
  { hex: '#f38bb5', name: 'Pink' },
  { hex: '#a68cff', name: 'Violet' },
  { hex: '#62a8ff', name: 'Blue' },
  { hex: '#45c7b4', name: 'Teal' },
  { hex: '#7cd17f', name: 'Green' },
];

export const MINI_WIDTH = { s: 400, m: 560, l: 720 };

// What the glow assumes of a screen that says nothing about itself.
const GUESS_INFO = Object.freeze({ peak: 600, sdrWhite: 203 });

const HEX6 = /^#[0-9a-fA-F]{6}$/;

export let themeApplied = null;
export let systemLight = false;
export let hdrGlowFor = null;
export let hdrInfo = null;
let hdrFrom = 'guess';
export let acrylicNow = false;
let hdrQuery = null;

function doc() {
  return globalThis.document;
}
function body() {
  return doc().body;
}
function root() {
  return doc().documentElement;
}
function settings() {
  return state.settings || (state.settings = {});
}
function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}
function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// ---- colour arithmetic ----

export function clamp01(v) {
  return clamp(v, 0, 1);
}

export function hexToRgb(hex) {
  const h = String(hex).replace(/^#/, '');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}

export function rgbToHex(r, g, b) {
  return '#' + [r, g, b].map((c) => clamp(Math.round(c), 0, 255).toString(16).padStart(2, '0')).join('');
}

export function hsvToHex(h, s, v) {
  const f = (n) => {
    const k = (((n + h / 60) % 6) + 6) % 6;
    return (v - v * s * Math.max(0, Math.min(k, 4 - k, 1))) * 255;
  };
  return rgbToHex(f(5), f(3), f(1));
}

export function hexToHsv(hex) {
  const [r, g, b] = hexToRgb(hex).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d !== 0) {
    if (max === r) h = ((g - b) / d + 6) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
  }
  return { h: h * 60, s: max === 0 ? 0 : d / max, v: max };
}

function luminance(hex) {
  const [r, g, b] = hexToRgb(hex).map((c) => {
    const x = c / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Dark ink when it contrasts better with the colour than white does.
export function inkOn(hex) {
  const L = luminance(hex);
  return (L + 0.05) / 0.059 >= 1.05 / (L + 0.05) ? '#1b1408' : '#ffffff';
}

export function accentOf(s = settings()) {
  return typeof s.accent === 'string' && HEX6.test(s.accent) ? s.accent : DEFAULT_ACCENT;
}

const SHORT_HEX = /^#([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/;

function paintable(v) {
  const css = globalThis.CSS;
  if (css && typeof css.supports === 'function') return css.supports('color', v);
  return /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v) || /^[a-zA-Z]+$/.test(v);
}

// The accent as the page paints it: a stored colour that is no six-digit code (a short
// code, a colour name) still colours the page; only one the page cannot read at all
// falls back, or nothing would be accent-coloured.
export function accentPaint(s = settings()) {
  const v = s.accent;
  if (typeof v !== 'string' || !v) return DEFAULT_ACCENT;
  return HEX6.test(v) || paintable(v) ? v : DEFAULT_ACCENT;
}

// The ink needs the colour's figures: a short code counts as its six-digit form, and a
// colour without figures (a name) gets white.
function inkFor(colour) {
  const m = SHORT_HEX.exec(colour);
  const hex = m ? `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}` : colour;
  return HEX6.test(hex) ? inkOn(hex) : '#ffffff';
}

// ---- theme ----

export function themeMode(s = settings()) {
  return s.theme === 'light' || s.theme === 'system' ? s.theme : 'dark';
}

export function isLight() {
  const mode = themeMode();
  return mode === 'light' || (mode === 'system' && systemLight);
}

export function paintTheme() {
  body().classList.toggle('light', isLight());
}

export function applyTheme(force) {
  paintTheme();
  const mode = themeMode();
  if (mode === themeApplied && !force) return;
  themeApplied = mode;
  call('set_theme', { mode }).then(
    (light) => {
      // Only a system-mode answer tells us what the system is; the others echo us.
      if (mode !== 'system' || themeMode() !== 'system') return;
      systemLight = light === true;
      try {
        store.set('systemLight', systemLight);
      } catch (err) {
        console.error(err);
      }
      paintTheme();
    },
    () => {},
  );
}

function onSystemThemeChange() {
  if (themeMode() === 'system') applyTheme(true);
}

// ---- see-through tints ----

export function sidebarBrightness(s = settings()) {
  let v = s.blurBrightness;
  const old = s.sidePanelBrightness;
  if (finite(old)) {
    // The older slider's 50..100 reached the blur three times as fast.
    const look = old <= 50 ? old : 50 + (old - 50) * 3;
    v = look <= 50 ? look : 50 + (look - 50) / ((95 - 50) / 50);
  }
  return finite(v) ? Math.round(clamp(v, 0, 100)) : 50;
}

export function paintSidebarBrightness(v) {
  const b = v <= 50 ? v / 100 : 0.5 + ((v - 50) / 50) * (0.95 - 0.5);
  body().style.setProperty('--tint-up', String(Math.max(0, 1 - 2 * b)));
  body().style.setProperty('--tint-down', String(Math.max(0, 2 * b - 1)));
}

export function mainBrightness(s = settings()) {
  return finite(s.mainBrightness) ? clamp(s.mainBrightness, 0, 100) : 50;
}

export function paintMainBrightness(v) {
  const b = v / 100;
  body().style.setProperty('--mtu', String(Math.max(0, 1 - 2 * b)));
  body().style.setProperty('--mtd', String(Math.max(0, 2 * b - 1)));
}

// ---- HDR interface ----

export function hdrMode(s = settings()) {
  if (s.hdrMode === 'off' || s.hdrMode === 'auto' || s.hdrMode === 'on') return s.hdrMode;
  return s.hdrGlow === false ? 'off' : 'auto';
}

function hdrScreenMatches() {
  try {
    return !!(hdrQuery || globalThis.matchMedia('(dynamic-range: high)')).matches;
  } catch {
    return false;
  }
}

export function hdrUiOn(s = settings()) {
  const mode = hdrMode(s);
  return mode === 'on' || (mode === 'auto' && hdrScreenMatches());
}

const GLOW_KEYS = ['hdrGlowStrength', 'hdrControlsGlow', 'hdrUiGlow'];

export function glowValue(key, s = settings()) {
  if (s.glowScale !== 100) {
    // The sliders once ran to 150.
    for (const k of GLOW_KEYS) {
      if (finite(s[k])) s[k] = Math.round(clamp(s[k], 0, 150) / 1.5);
    }
    s.glowScale = 100;
  }
  return finite(s[key]) ? clamp(s[key], 0, 100) : 50;
}

export function glowStrength(s) {
  return glowValue('hdrGlowStrength', s) * 1.5;
}
export function controlsGlow(s) {
  return glowValue('hdrControlsGlow', s) * 1.5;
}
export function uiGlow(s) {
  return glowValue('hdrUiGlow', s) * 1.5;
}

function peakOf(info) {
  return Math.max(info.peak, 1.25 * info.sdrWhite);
}

export function glowNits(info, scale = 1, strength = glowStrength()) {
  const peak = peakOf(info);
  return Math.max(50, Math.round(info.sdrWhite + ((peak - info.sdrWhite) * strength) / 100 * scale));
}

export function paintUiGlow(on) {
  const t = on && hdrInfo && !isLight() ? uiGlow() / 100 : 0;
  const p = hdrInfo ? peakOf(hdrInfo) / hdrInfo.sdrWhite : 1;
  body().style.setProperty('--ui-glow', String(1 + (p - 1) * 0.5 * t));
  body().classList.toggle('ui-glow', t > 0);
}

function usableInfo(v) {
  return v && typeof v === 'object' && finite(v.peak) && v.peak > 0 && finite(v.sdrWhite) && v.sdrWhite > 0
    ? { peak: v.peak, sdrWhite: v.sdrWhite }
    : null;
}

// The screen's figures: known ones, else the native answer, else the guess.
async function screenInfo() {
  if (hdrInfo) return hdrInfo;
  let answer = null;
  try {
    answer = usableInfo(await call('hdr_display', {}));
  } catch {
    answer = null;
  }
  if (!hdrInfo) {
    hdrInfo = answer || { ...GUESS_INFO };
    hdrFrom = answer ? 'windows' : 'guess';
  }
  return hdrInfo;
}

function cssImage(dataUrl) {
  return `url(${JSON.stringify(String(dataUrl))})`;
}

function swatch(hex, nits) {
  return call('hdr_swatch', { hex, nits });
}

export async function applyHdrGlow() {
  const on = hdrUiOn();
  paintUiGlow(on);
  const accent = typeof settings().accent === 'string' ? settings().accent : DEFAULT_ACCENT;
  const key = on ? [accent, !isLight(), glowStrength(), controlsGlow()].join('|') : '';
  if (key === hdrGlowFor) return;
  hdrGlowFor = key;
  if (!key || !HEX6.test(accent)) {
    body().classList.remove('hdr-glow');
    return;
  }
  try {
    const info = await screenInfo();
    try {
      store.set('hdr-display', { ...info, from: hdrFrom, at: new Date().toISOString() });
    } catch (err) {
      console.error(err);
    }
    const none = () => null;
    const [pic, soft, white, knob] = await Promise.all([
      swatch(accent, glowNits(info)),
      swatch(accent, glowNits(info, 0.4)),
      swatch('#ffffff', glowNits(info, 0.7, controlsGlow())).catch(none),
      swatch('#ffffff', glowNits(info, 0.7, glowStrength())).catch(none),
    ]);
    if (hdrGlowFor !== key || !pic) return;
    paintUiGlow(true);
    body().style.setProperty('--ak', String(Math.max(1, glowNits(info) / info.sdrWhite)));
    const rs = root().style;
    rs.setProperty('--hdr-accent', cssImage(pic));
    rs.setProperty('--hdr-accent-soft', cssImage(soft || pic));
    if (white) rs.setProperty('--hdr-white', cssImage(white));
    else rs.removeProperty('--hdr-white');
    if (knob) rs.setProperty('--hdr-knob', cssImage(knob));
    else rs.removeProperty('--hdr-knob');
    body().classList.toggle('hdr-white', !!white);
    glowSwatches(doc());
    body().classList.add('hdr-glow');
  } catch {
    // The key stays, so the same wish is not tried again until something in it changes.
    if (hdrGlowFor === key) body().classList.remove('hdr-glow');
  }
}

export async function glowSwatches(rootEl) {
  if (!hdrUiOn() || !rootEl) return;
  const buttons = [...rootEl.querySelectorAll('.swatch[data-c]')];
  if (!buttons.length) return;
  const nits = glowNits(await screenInfo());
  for (const b of buttons) {
    swatch(b.dataset.c, nits).then(
      (pic) => {
        if (pic) b.style.setProperty('--hdr-c', cssImage(pic));
      },
      () => {},
    );
  }
}

// ---- applySettings ----

function toggleBody(name, on) {
  body().classList.toggle(name, !!on);
}

function guarded(step) {
  try {
    const p = step();
    if (p && typeof p.catch === 'function') p.catch((err) => console.error(err));
  } catch (err) {
    console.error(err);
  }
}

export function applySettings() {
  const s = settings();
  player.queueScaler();
  root().classList.toggle('menus-original', s.menuStyle === 'original');
  const comments = doc().getElementById('comments');
  if (comments) comments.hidden = !(COMMENTS_ON && s.showComments && !!player.playing());
  toggleBody('square-thumbs', !s.roundThumbs);
  toggleBody('main-blur', s.mainBlur);
  player.queueThumb();
  toggleBody('bright-scrollbars', s.brightScrollbars);
  toggleBody('square-ui', !s.roundCorners);
  toggleBody('square-avatars', s.squareAvatars);
  toggleBody('no-new-tags', s.newTags === false);
  toggleBody('no-playlists', s.playlists === false);
  toggleBody('titlebar-on', !s.sidebarWinKeys && !PIP);
  player.placeDetails();

  const input = doc().getElementById('add-input');
  if (input) {
    input.placeholder = s.videoLinks ? tr('Paste a channel or video link') : tr('Paste a channel link');
    input.setAttribute('aria-label', s.videoLinks ? tr('YouTube channel or video link') : tr('YouTube channel link'));
  }

  applyTheme(false);

  for (const size of ['s', 'm', 'l', 'xl']) toggleBody('thumbs-' + size, s.thumbSize === size);

  const rs = root().style;
  const miniW = s.miniSize === 'custom' && finite(s.miniWidth) ? s.miniWidth : MINI_WIDTH[s.miniSize] || 560;
  rs.setProperty('--mini-w', miniW + 'px');
  const free = s.miniSize === 'custom' && finite(s.miniHeight) && s.miniHeight > 0;
  toggleBody('mini-free', free);
  if (free) rs.setProperty('--mini-h', s.miniHeight + 'px');
  else rs.removeProperty('--mini-h');
  const shortFree = s.miniSize === 'custom' && finite(s.miniShortW) && finite(s.miniShortH);
  toggleBody('mini-short-free', shortFree);
  if (shortFree) {
    rs.setProperty('--mini-sw', s.miniShortW + 'px');
    rs.setProperty('--mini-sh', s.miniShortH + 'px');
  } else {
    rs.removeProperty('--mini-sw');
    rs.removeProperty('--mini-sh');
  }
  player.placeMini();

  const accent = accentPaint(s);
  rs.setProperty('--accent', accent);
  rs.setProperty('--on-accent', inkFor(accent));

  // A look that fails never stops the start.
  guarded(() => paintSidebarBrightness(sidebarBrightness(s)));
  guarded(() => paintMainBrightness(mainBrightness(s)));
  guarded(() => applyHdrGlow());

  // A full store must not pass for a kept choice: the notice says it was not saved.
  return storeSafely('settings', s);
}

// ---- start ----

// The theme listeners and the HDR marks; runs once, before the first applySettings.
export function initTheme() {
  systemLight = store.get('systemLight', false) === true;
  const qm = globalThis.__QM__;
  if (qm && typeof qm.listen === 'function') {
    try {
      const p = qm.listen('os-theme-changed', onSystemThemeChange);
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      // no events in this window
    }
  }
  const mm = globalThis.matchMedia;
  if (typeof mm === 'function') {
    try {
      mm('(prefers-color-scheme: light)').addEventListener('change', onSystemThemeChange);
    } catch {
      // no colour-scheme query here
    }
    try {
      hdrQuery = mm('(dynamic-range: high)');
      toggleBody('hdr-screen', hdrQuery.matches);
      hdrQuery.addEventListener('change', () => {
        toggleBody('hdr-screen', hdrQuery.matches);
        // null, not empty: switching HDR off in auto mode must count as a change.
        hdrGlowFor = null;
        hdrInfo = null;
        guarded(() => applyHdrGlow());
      });
    } catch {
      hdrQuery = null;
    }
  }
}

// Asks whether this start is see-through; the look follows the start, not the setting.
export async function askAcrylic() {
  try {
    acrylicNow = (await call('acrylic_now', {})) === true;
  } catch {
    acrylicNow = false;
  }
  toggleBody('acrylic', acrylicNow);
  return acrylicNow;
}

function query(q) {
  try {
    return !!globalThis.matchMedia(q).matches;
  } catch {
    return false;
  }
}

// A record of the screen, kept for checking that the glow is sized right.
export function displayInfo() {
  const gamut = ['rec2020', 'p3', 'srgb'].find((g) => query(`(color-gamut: ${g})`)) || '';
  return {
    hdr: query('(dynamic-range: high)'),
    videoHdr: query('(video-dynamic-range: high)'),
    depth: globalThis.screen ? globalThis.screen.colorDepth : 0,
    gamut,
    at: new Date().toISOString(),
  };
}

export function scheduleDisplayInfo(ms = 5000) {
  return setTimeout(() => {
    try {
      store.set('display-info', displayInfo());
    } catch (err) {
      console.error(err);
    }
  }, ms);
}

// For tests: back to the state of a fresh page.
export function resetThemeState() {
  themeApplied = null;
  systemLight = false;
  hdrGlowFor = null;
  hdrInfo = null;
  hdrFrom = 'guess';
  acrylicNow = false;
  hdrQuery = null;
}
