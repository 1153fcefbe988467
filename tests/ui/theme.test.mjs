import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

const dom = new JSDOM('<!DOCTYPE html><html><body><form><input id="add-input"></form><section id="content"></section></body></html>', {
  url: 'https://app.quillmoor.test/',
});
globalThis.window = dom.window;
globalThis.document = dom.window.document;
globalThis.localStorage = dom.window.localStorage;
globalThis.tr = (text, ...args) =>
  args.length ? String(text).replace(/\{(\d+)\}/g, (_, n) => (args[n] == null ? '' : String(args[n]))) : text;

// The native side: each test sets what the commands answer; every call is recorded.
let answers = {};
let calls = [];
const listeners = {};
globalThis.__QM__ = {
  invoke(cmd, args) {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (a === undefined) return Promise.reject(`Command ${cmd} not found`);
    return Promise.resolve(typeof a === 'function' ? a(args) : a);
  },
  listen(name, cb) {
    (listeners[name] ||= []).push(cb);
    return () => {};
  },
};

// Media queries the tests can flip.
const queries = {};
globalThis.matchMedia = (q) => {
  if (!queries[q]) {
    const handlers = [];
    queries[q] = {
      matches: false,
      addEventListener: (_, h) => handlers.push(h),
      fire(matches) {
        this.matches = matches;
        for (const h of handlers) h({ matches });
      },
    };
  }
  return queries[q];
};

const theme = await import('../../ui/js/theme.js');
const { provide: providePlayer, withdraw: withdrawPlayer } = await import('../../ui/js/ports/player.js');
const { state } = await import('../../ui/js/store.js');
const { DEFAULT_SETTINGS } = await import('../../ui/js/settings.js');

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle();
  }
  assert.fail('timed out waiting for ' + what);
}

function fresh(settings = {}) {
  theme.resetThemeState();
  localStorage.clear();
  answers = { set_theme: (a) => a.mode === 'light' };
  calls = [];
  for (const k of Object.keys(listeners)) delete listeners[k];
  for (const q of Object.keys(queries)) delete queries[q];
  document.body.className = '';
  document.body.removeAttribute('style');
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
  state.settings = { ...DEFAULT_SETTINGS, ...settings };
}

const rootVar = (name) => document.documentElement.style.getPropertyValue(name);
const bodyVar = (name) => document.body.style.getPropertyValue(name);
const has = (cls) => document.body.classList.contains(cls);

describe('colour arithmetic', () => {
  test('hex to HSV and back gives the same colour', () => {
    const colours = [...theme.ACCENTS.map((a) => a.hex), '#000000', '#ffffff', '#808080', '#ff0000', '#00ff00',
      '#0000ff', '#123456', '#fedcba', '#7f00ff', '#00ffd5'];
    for (const hex of colours) {
      const { h, s, v } = theme.hexToHsv(hex);
      assert.equal(theme.hsvToHex(h, s, v), hex, hex);
    }
  });

  test('known HSV values', () => {
    const cases = [
      ['#ff0000', 0, 1, 1],
      ['#00ff00', 120, 1, 1],
      ['#0000ff', 240, 1, 1],
      ['#ffff00', 60, 1, 1],
      ['#ff00ff', 300, 1, 1],
      ['#000000', 0, 0, 0],
      ['#808080', 0, 0, 128 / 255],
    ];
    for (const [hex, h, s, v] of cases) {
      const got = theme.hexToHsv(hex);
      assert.ok(Math.abs(got.h - h) < 1e-9, `${hex} hue ${got.h}`);
      assert.ok(Math.abs(got.s - s) < 1e-9, `${hex} saturation ${got.s}`);
      assert.ok(Math.abs(got.v - v) < 1e-9, `${hex} value ${got.v}`);
    }
    assert.equal(theme.hsvToHex(0, 1, 1), '#ff0000');
    assert.equal(theme.hsvToHex(360, 1, 1), '#ff0000');
    assert.equal(theme.hsvToHex(200, 0, 0.5), '#808080');
  });

  test('hex and RGB', () => {
    assert.deepEqual(theme.hexToRgb('#f0b95c'), [240, 185, 92]);
    assert.equal(theme.rgbToHex(240.4, 184.6, 92), '#f0b95c');
    assert.equal(theme.rgbToHex(0, 15, 255), '#000fff');
    assert.equal(theme.clamp01(-2), 0);
    assert.equal(theme.clamp01(0.3), 0.3);
    assert.equal(theme.clamp01(7), 1);
  });

  test('ink on a colour', () => {
    for (const a of theme.ACCENTS) assert.equal(theme.inkOn(a.hex), '#1b1408', a.name);
    const cases = [
      ['#000000', '#ffffff'],
      ['#ffffff', '#1b1408'],
      ['#1d1b18', '#ffffff'],
      ['#0000ff', '#ffffff'],
      // The turn sits at a luminance of about 0.1989: grey 123 is below, 124 above.
      ['#7b7b7b', '#ffffff'],
      ['#7c7c7c', '#1b1408'],
    ];
    for (const [hex, ink] of cases) assert.equal(theme.inkOn(hex), ink, hex);
  });
});

describe('theme mode', () => {
  beforeEach(() => fresh());

  test('mode resolution', () => {
    const cases = [['light', 'light'], ['system', 'system'], ['dark', 'dark'], ['Light', 'dark'], [undefined, 'dark'], [42, 'dark'], ['', 'dark']];
    for (const [stored, mode] of cases) assert.equal(theme.themeMode({ theme: stored }), mode, String(stored));
  });

  test('light and dark are sent once per change and painted at once', async () => {
    state.settings.theme = 'light';
    theme.applyTheme(false);
    assert.ok(has('light'));
    theme.applyTheme(false);
    assert.deepEqual(calls.map((c) => c.args.mode), ['light']);
    state.settings.theme = 'dark';
    theme.applyTheme(false);
    assert.ok(!has('light'));
    theme.applyTheme(true);
    assert.deepEqual(calls.map((c) => c.args.mode), ['light', 'dark', 'dark']);
  });

  test('system mode takes the native answer and keeps it per computer', async () => {
    answers.set_theme = true;
    state.settings.theme = 'system';
    theme.applyTheme(false);
    assert.ok(!has('light'), 'dark until the answer comes');
    await until(() => has('light'), 'the light answer');
    assert.equal(localStorage.getItem('systemLight'), 'true');
  });

  test('a system-mode start looks as the last answer said before the native side answers', () => {
    localStorage.setItem('systemLight', 'true');
    answers.set_theme = () => new Promise(() => {});
    theme.initTheme();
    state.settings.theme = 'system';
    theme.applyTheme(false);
    assert.ok(has('light'));
  });

  test('an answer for a mode changed meanwhile, or for dark or light, is ignored', async () => {
    let release;
    answers.set_theme = () => new Promise((r) => { release = r; });
    state.settings.theme = 'system';
    theme.applyTheme(false);
    state.settings.theme = 'dark';
    release(true);
    await settle();
    await settle();
    assert.equal(localStorage.getItem('systemLight'), null);
    answers.set_theme = true;
    state.settings.theme = 'light';
    theme.applyTheme(false);
    await settle();
    assert.equal(localStorage.getItem('systemLight'), null);
  });

  test('a failing set_theme still counts as sent', async () => {
    delete answers.set_theme;
    state.settings.theme = 'light';
    theme.applyTheme(false);
    await settle();
    theme.applyTheme(false);
    assert.equal(calls.filter((c) => c.cmd === 'set_theme').length, 1);
    assert.ok(has('light'));
  });

  test('system changes repaint only in system mode', async () => {
    theme.initTheme();
    state.settings.theme = 'dark';
    theme.applyTheme(false);
    listeners['os-theme-changed'][0]({ event: 'os-theme-changed' });
    queries['(prefers-color-scheme: light)'].fire(true);
    assert.equal(calls.filter((c) => c.cmd === 'set_theme').length, 1);
    answers.set_theme = true;
    state.settings.theme = 'system';
    theme.applyTheme(false);
    listeners['os-theme-changed'][0]({ event: 'os-theme-changed' });
    queries['(prefers-color-scheme: light)'].fire(false);
    assert.deepEqual(calls.filter((c) => c.cmd === 'set_theme').map((c) => c.args.mode), ['dark', 'system', 'system', 'system']);
    await until(() => has('light'), 'the system answer');
  });
});

describe('applySettings', () => {
  beforeEach(() => fresh());

  test('accent and its ink', () => {
    const cases = [
      [undefined, '#f0b95c', '#1b1408'],
      ['#62a8ff', '#62a8ff', '#1b1408'],
      ['#1a2b3c', '#1a2b3c', '#ffffff'],
      ['not a colour', '#f0b95c', '#1b1408'],
      // Colours that are no six-digit code still colour the page as they stand.
      ['#abc', '#abc', '#1b1408'],
      ['#123', '#123', '#ffffff'],
      ['teal', 'teal', '#ffffff'],
    ];
    for (const [accent, want, ink] of cases) {
      state.settings.accent = accent;
      theme.applySettings();
      assert.equal(rootVar('--accent'), want, String(accent));
      assert.equal(rootVar('--on-accent'), ink, String(accent));
    }
  });

  test('an accent that is no six-digit code builds no glow, even with the HDR interface on', async () => {
    for (const accent of ['#abc', 'teal']) {
      fresh({ hdrMode: 'on', accent });
      answers.hdr_swatch = () => 'data:image/avif;base64,AA';
      theme.applySettings();
      await settle();
      assert.equal(rootVar('--accent'), accent);
      assert.equal(calls.filter((c) => c.cmd === 'hdr_swatch').length, 0, accent);
      assert.ok(!has('hdr-glow'), accent);
    }
  });

  test('body and root classes follow their settings', () => {
    const cases = [
      ['roundThumbs', false, 'square-thumbs', true],
      ['roundThumbs', true, 'square-thumbs', false],
      ['mainBlur', true, 'main-blur', true],
      ['brightScrollbars', true, 'bright-scrollbars', true],
      ['roundCorners', false, 'square-ui', true],
      ['squareAvatars', true, 'square-avatars', true],
      ['newTags', false, 'no-new-tags', true],
      ['newTags', undefined, 'no-new-tags', false],
      ['playlists', false, 'no-playlists', true],
      ['playlists', undefined, 'no-playlists', false],
      ['sidebarWinKeys', false, 'titlebar-on', true],
      ['sidebarWinKeys', true, 'titlebar-on', false],
    ];
    for (const [key, value, cls, on] of cases) {
      fresh({ [key]: value });
      theme.applySettings();
      assert.equal(has(cls), on, `${key}=${value} → ${cls}`);
    }
    fresh({ menuStyle: 'original' });
    theme.applySettings();
    assert.ok(document.documentElement.classList.contains('menus-original'));
    fresh({ menuStyle: 'compact' });
    theme.applySettings();
    assert.ok(!document.documentElement.classList.contains('menus-original'));
  });

  test('one thumbnail size class at a time', () => {
    for (const size of ['s', 'm', 'l', 'xl', 'huge']) {
      state.settings.thumbSize = size;
      theme.applySettings();
      const on = ['s', 'm', 'l', 'xl'].filter((x) => has('thumbs-' + x));
      assert.deepEqual(on, size === 'huge' ? [] : [size]);
    }
  });

  test('miniplayer sizes', () => {
    const cases = [
      [{ miniSize: 's' }, '400px', false, false],
      [{ miniSize: 'l' }, '720px', false, false],
      [{ miniSize: 'odd' }, '560px', false, false],
      [{ miniSize: 'custom' }, '560px', false, false],
      [{ miniSize: 'custom', miniWidth: 640, miniHeight: 300 }, '640px', true, false],
      [{ miniSize: 'custom', miniWidth: 640, miniHeight: 0 }, '640px', false, false],
      [{ miniSize: 'custom', miniShortW: 200, miniShortH: 356 }, '560px', false, true],
      [{ miniSize: 'm', miniWidth: 640, miniHeight: 300, miniShortW: 1, miniShortH: 2 }, '560px', false, false],
    ];
    for (const [values, width, free, shortFree] of cases) {
      fresh(values);
      theme.applySettings();
      const what = JSON.stringify(values);
      assert.equal(rootVar('--mini-w'), width, what);
      assert.equal(has('mini-free'), free, what);
      assert.equal(rootVar('--mini-h'), free ? values.miniHeight + 'px' : '', what);
      assert.equal(has('mini-short-free'), shortFree, what);
      assert.equal(rootVar('--mini-sw'), shortFree ? values.miniShortW + 'px' : '', what);
    }
  });

  test('the link box words follow Open video links', () => {
    const input = document.getElementById('add-input');
    theme.applySettings();
    assert.equal(input.placeholder, 'Paste a channel link');
    assert.equal(input.getAttribute('aria-label'), 'YouTube channel link');
    state.settings.videoLinks = true;
    theme.applySettings();
    assert.equal(input.placeholder, 'Paste a channel or video link');
    assert.equal(input.getAttribute('aria-label'), 'YouTube channel or video link');
  });

  test('stores the whole settings object with conversions filled in', () => {
    state.settings.hdrMode = 'on';
    state.settings.hdrGlowStrength = 120;
    theme.applySettings();
    const stored = JSON.parse(localStorage.getItem('settings'));
    assert.equal(stored.theme, 'dark');
    assert.equal(stored.glowScale, 100);
    assert.equal(stored.hdrGlowStrength, 80);
  });

  test('a store that refuses the settings says so instead of passing for kept', () => {
    const toastBox = document.createElement('div');
    toastBox.id = 'toast';
    document.body.append(toastBox);
    const setItem = dom.window.Storage.prototype.setItem;
    dom.window.Storage.prototype.setItem = function (k, v) {
      if (k === 'settings') throw new Error('The quota has been exceeded.');
      return setItem.call(this, k, v);
    };
    try {
      state.settings.roundCorners = false;
      assert.equal(theme.applySettings(), false);
      assert.ok(has('square-ui'), 'the look still follows');
      assert.equal(toastBox.textContent, "Couldn't save your changes: The quota has been exceeded.");
    } finally {
      dom.window.Storage.prototype.setItem = setItem;
      toastBox.remove();
    }
    assert.equal(theme.applySettings(), true);
  });

  test('the first applySettings sends the theme', () => {
    theme.applySettings();
    assert.deepEqual(calls.filter((c) => c.cmd === 'set_theme').map((c) => c.args.mode), ['dark']);
  });

  test('the player steps run when the player lends them', () => {
    const ran = [];
    for (const name of ['queueScaler', 'queueThumb', 'placeDetails', 'placeMini']) providePlayer({ [name]: () => ran.push(name) });
    try {
      theme.applySettings();
      assert.deepEqual(ran, ['queueScaler', 'queueThumb', 'placeDetails', 'placeMini']);
    } finally {
      withdrawPlayer();
    }
  });
});

describe('see-through tints', () => {
  beforeEach(() => fresh());

  test('side panel brightness, with the older setting converted', () => {
    const cases = [
      [{}, 50],
      [{ blurBrightness: 30 }, 30],
      [{ blurBrightness: 130 }, 100],
      [{ blurBrightness: 'bright' }, 50],
      [{ sidePanelBrightness: 40, blurBrightness: 90 }, 40],
      [{ sidePanelBrightness: 50 }, 50],
      [{ sidePanelBrightness: 60 }, 83],
      [{ sidePanelBrightness: 65 }, 100],
      [{ sidePanelBrightness: -5 }, 0],
      [{ sidePanelBrightness: NaN, blurBrightness: 20 }, 20],
    ];
    for (const [values, want] of cases) assert.equal(theme.sidebarBrightness(values), want, JSON.stringify(values));
  });

  test('main area brightness is clamped, not rounded', () => {
    const cases = [[{}, 50], [{ mainBrightness: 33.3 }, 33.3], [{ mainBrightness: 140 }, 100], [{ mainBrightness: '70' }, 50]];
    for (const [values, want] of cases) assert.equal(theme.mainBrightness(values), want, JSON.stringify(values));
  });

  test('tint variables', () => {
    const side = [[50, '0', '0'], [0, '1', '0'], [25, '0.5', '0'], [100, '0', String(2 * 0.95 - 1)]];
    for (const [v, up, down] of side) {
      theme.paintSidebarBrightness(v);
      assert.equal(bodyVar('--tint-up'), up, 'side ' + v);
      assert.ok(Math.abs(Number(bodyVar('--tint-down')) - Number(down)) < 1e-9, 'side ' + v);
    }
    const main = [[50, '0', '0'], [100, '0', '1'], [0, '1', '0']];
    for (const [v, up, down] of main) {
      theme.paintMainBrightness(v);
      assert.equal(bodyVar('--mtu'), up, 'main ' + v);
      assert.equal(bodyVar('--mtd'), down, 'main ' + v);
    }
  });

  test('the see-through class follows the start, not the setting', async () => {
    answers.acrylic_now = true;
    assert.equal(await theme.askAcrylic(), true);
    assert.ok(has('acrylic'));
    assert.equal(theme.acrylicNow, true);
    delete answers.acrylic_now;
    assert.equal(await theme.askAcrylic(), false);
    assert.ok(!has('acrylic'));
  });
});

describe('HDR glow', () => {
  beforeEach(() => fresh());

  test('mode in force', () => {
    const cases = [
      [{}, 'auto'], [{ hdrMode: 'on' }, 'on'], [{ hdrMode: 'off' }, 'off'], [{ hdrMode: 'auto', hdrGlow: false }, 'auto'],
      [{ hdrGlow: false }, 'off'], [{ hdrMode: 'bright', hdrGlow: true }, 'auto'],
    ];
    for (const [values, want] of cases) assert.equal(theme.hdrMode(values), want, JSON.stringify(values));
  });

  test('glow strengths convert once from the older scale', () => {
    const s = { hdrGlowStrength: 150, hdrControlsGlow: 30, hdrUiGlow: 'x' };
    assert.equal(theme.glowValue('hdrGlowStrength', s), 100);
    assert.equal(s.hdrControlsGlow, 20);
    assert.equal(s.glowScale, 100);
    assert.equal(theme.glowValue('hdrControlsGlow', s), 20, 'not converted twice');
    assert.equal(theme.glowValue('hdrUiGlow', s), 50);
    assert.equal(theme.glowStrength({ glowScale: 100 }), 75);
    assert.equal(theme.glowValue('hdrGlowStrength', { glowScale: 100, hdrGlowStrength: 140 }), 100);
  });

  test('nits of a glow', () => {
    const info = { peak: 600, sdrWhite: 203 };
    assert.equal(theme.glowNits(info, 1, 75), 501);
    assert.equal(theme.glowNits(info, 1, 0), 203);
    assert.equal(theme.glowNits(info, 0.4, 75), Math.round(203 + 397 * 0.75 * 0.4));
    // A peak below 1.25 × SDR white counts as that.
    assert.equal(theme.glowNits({ peak: 100, sdrWhite: 200 }, 1, 100), 250);
    assert.equal(theme.glowNits({ peak: 10, sdrWhite: 20 }, 1, 0), 50);
  });

  test('without an HDR screen in auto mode nothing is asked', async () => {
    await theme.applyHdrGlow();
    assert.equal(calls.filter((c) => c.cmd === 'hdr_display' || c.cmd === 'hdr_swatch').length, 0);
    assert.ok(!has('hdr-glow'));
    assert.ok(!has('ui-glow'));
  });

  test('no HDR display answer: the guess is used and recorded, and failed pictures leave no glow', async () => {
    state.settings.hdrMode = 'on';
    await theme.applyHdrGlow();
    const record = JSON.parse(localStorage.getItem('hdr-display'));
    assert.equal(record.peak, 600);
    assert.equal(record.sdrWhite, 203);
    assert.equal(record.from, 'guess');
    assert.ok(!Number.isNaN(Date.parse(record.at)));
    assert.ok(!has('hdr-glow'));
    const asked = calls.filter((c) => c.cmd === 'hdr_swatch').length;
    assert.equal(asked, 4);
    // The same wish is not tried again until something in it changes.
    await theme.applyHdrGlow();
    assert.equal(calls.filter((c) => c.cmd === 'hdr_swatch').length, asked);
    // The interface glow now knows the guessed screen.
    assert.ok(has('ui-glow'));
    const p = 600 / 203;
    assert.ok(Math.abs(Number(bodyVar('--ui-glow')) - (1 + (p - 1) * 0.5 * 0.75)) < 1e-9);
  });

  test('with pictures the glow is applied', async () => {
    state.settings.hdrMode = 'on';
    answers.hdr_display = { peak: 1000, sdrWhite: 240 };
    answers.hdr_swatch = (a) => `data:image/avif;base64,${a.hex.slice(1)}${a.nits}`;
    await theme.applyHdrGlow();
    assert.ok(has('hdr-glow'));
    assert.ok(has('hdr-white'));
    const nits = theme.glowNits({ peak: 1000, sdrWhite: 240 });
    assert.equal(rootVar('--hdr-accent'), `url("data:image/avif;base64,f0b95c${nits}")`);
    assert.equal(Number(bodyVar('--ak')), nits / 240);
    assert.equal(JSON.parse(localStorage.getItem('hdr-display')).from, 'windows');
    const sent = calls.filter((c) => c.cmd === 'hdr_swatch').map((c) => c.args);
    assert.deepEqual(sent.map((a) => a.hex), ['#f0b95c', '#f0b95c', '#ffffff', '#ffffff']);
  });

  test('a missing white picture is no glow of the controls; switching off removes the glow', async () => {
    state.settings.hdrMode = 'on';
    answers.hdr_swatch = (a) => (a.hex === '#ffffff' ? Promise.reject('Couldn\'t make the HDR highlight.') : 'data:image/avif;base64,AA');
    await theme.applyHdrGlow();
    assert.ok(has('hdr-glow'));
    assert.ok(!has('hdr-white'));
    assert.equal(rootVar('--hdr-white'), '');
    state.settings.hdrMode = 'off';
    await theme.applyHdrGlow();
    assert.ok(!has('hdr-glow'));
    assert.ok(!has('ui-glow'));
  });

  test('in the light theme the interface does not glow', async () => {
    state.settings.hdrMode = 'on';
    state.settings.theme = 'light';
    theme.applyTheme(false);
    await theme.applyHdrGlow();
    assert.ok(!has('ui-glow'));
    assert.equal(bodyVar('--ui-glow'), '1');
  });

  test('a change of the screen rebuilds the glow in auto mode', async () => {
    theme.initTheme();
    answers.hdr_swatch = 'data:image/avif;base64,AA';
    queries['(dynamic-range: high)'].fire(true);
    await until(() => has('hdr-glow'), 'the glow');
    assert.ok(has('hdr-screen'));
    queries['(dynamic-range: high)'].fire(false);
    await until(() => !has('hdr-glow'), 'the glow to go');
    assert.ok(!has('hdr-screen'));
  });
});

test('the screen record', () => {
  fresh();
  queries['(color-gamut: p3)'] = { matches: true, addEventListener() {} };
  const info = theme.displayInfo();
  assert.equal(info.gamut, 'p3');
  assert.equal(info.hdr, false);
  assert.equal(typeof info.at, 'string');
  delete queries['(color-gamut: p3)'];
});
