import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

const dom = new JSDOM(`<!DOCTYPE html><html><body>
  <div id="win-keys"></div><input id="add-input"><section id="content"></section>
  <dialog id="player"></dialog><div id="toast" popover="manual"></div></body></html>`, {
  url: 'https://app.quillmoor.test/',
});
const win = dom.window;
globalThis.window = win;
globalThis.document = win.document;
globalThis.localStorage = win.localStorage;
globalThis.Event = win.Event;
globalThis.KeyboardEvent = win.KeyboardEvent;
globalThis.tr = (text, ...args) =>
  args.length ? String(text).replace(/\{(\d+)\}/g, (_, n) => (args[n] == null ? '' : String(args[n]))) : text;
globalThis.LANGUAGES = [['en', 'English'], ['de', 'Deutsch'], ['ja', '日本語']];
globalThis.matchMedia = () => ({ matches: false, addEventListener() {} });

let answers = {};
let calls = [];
let picked = null;
globalThis.__QM__ = {
  invoke(cmd, args) {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (a === undefined) return Promise.reject(`Command ${cmd} not found`);
    return Promise.resolve(typeof a === 'function' ? a(args) : a);
  },
  listen: () => () => {},
  dialog: { open: async () => picked },
};

const settings = await import('../../ui/js/settings.js');
// The groups that live beside their features register when loaded, as boot loads them.
const adblock = await import('../../ui/js/adblock/settings.js');
const datafolder = await import('../../ui/js/datafolder/settings.js');
const account = await import('../../ui/js/account/settings.js');
await import('../../ui/js/downloads/settings.js');
await import('../../ui/js/notify/settings.js');
const { provide: providePlayer, withdraw: withdrawPlayer } = await import('../../ui/js/ports/player.js');
const { provide: provideDownloads, withdraw: withdrawDownloads } = await import('../../ui/js/ports/downloads.js');
const theme = await import('../../ui/js/theme.js');
const { state } = await import('../../ui/js/store.js');

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle();
  }
  assert.fail('timed out waiting for ' + what);
}

const content = () => document.getElementById('content');

function fresh(stored = {}) {
  theme.resetThemeState();
  settings.resetSettingsState();
  withdrawPlayer();
  withdrawDownloads();
  localStorage.clear();
  answers = { set_theme: false };
  calls = [];
  picked = null;
  state.settings = { ...settings.DEFAULT_SETTINGS, ...stored };
  content().replaceChildren();
}

function draw(stored) {
  fresh(stored);
  settings.renderSettings(content());
}

function rowNamed(name) {
  return [...content().querySelectorAll('.set-row')].find((r) => r.querySelector('.set-name')?.textContent === name);
}

function storedSettings() {
  return JSON.parse(localStorage.getItem('settings'));
}

function pressed(group) {
  return [...group.querySelectorAll('button')].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent);
}

describe('the page', () => {
  test('groups and their rows, in order', () => {
    draw();
    const groups = [...content().querySelectorAll('.set-group')].map((g) => ({
      title: g.querySelector('.set-title').textContent,
      rows: [...g.querySelectorAll('.set-row .set-name')].map((n) => n.textContent),
    }));
    assert.deepEqual(groups, [
      { title: 'Language', rows: ['Language'] },
      {
        title: 'Appearance',
        rows: ['Theme', 'Accent colour', 'Window buttons in the sidebar', 'Thumbnail size', 'Rounded corners',
          'Rounded thumbnails', 'Menu style', 'Playlists', 'Channel groups', 'Open video links', 'Show Popular',
          'Show All videos', 'Auto-download mark in the sidebar', 'New video counts in the sidebar',
          'New labels on videos', 'View counts', 'Square profile pictures', 'Brighter scrollbars'],
      },
      {
        title: 'Playback',
        rows: ['Block ads', 'Default quality', 'Open videos expanded', 'Smooth full screen', 'Miniplayer',
          'Pop-out player', 'Video scaling', 'Player', 'Miniplayer and pop-out', 'Autoplay playlists'],
      },
      { title: 'System tray', rows: ['Keep running in the tray'] },
      {
        title: 'Downloads',
        rows: ['Save downloads to', 'Save screenshots to', 'HDR screenshots', 'Download quality', 'Video format',
          'Audio format', 'HDR downloads'],
      },
      { title: 'Your data', rows: ['Data folder'] },
      { title: 'Keyboard shortcuts', rows: ['Shortcuts'] },
      { title: 'YouTube account', rows: ['YouTube'] },
      {
        title: 'Experimental',
        rows: ['Side panel blur', 'Side panel brightness', 'Main area blur', 'Main area brightness', 'HDR interface',
          'Accent glow', 'Video controls glow', 'Everything else glow'],
      },
    ]);
  });

  test('the ids that other features paint', () => {
    draw();
    for (const id of ['adblock-desc', 'folder-desc', 'folder-reset', 'shot-folder-desc', 'shot-folder-reset', 'data-desc',
      'data-local', 'data-open', 'account-photo', 'account-name', 'account-desc', 'account-more', 'account-btn']) {
      assert.ok(document.getElementById(id), id);
    }
    assert.ok(document.getElementById('folder-reset').hidden);
    assert.ok(document.getElementById('data-local').hidden);
    assert.ok(document.getElementById('data-open').hidden);
    assert.ok(document.getElementById('account-photo').hidden);
    assert.equal(document.getElementById('folder-desc').textContent, '…');
  });

  test('switches show and set their keys', () => {
    draw({ roundCorners: false, showPopular: true });
    const cases = [
      ['Rounded corners', 'roundCorners', false],
      ['Show Popular', 'showPopular', true],
      ['Rounded thumbnails', 'roundThumbs', true],
      ['Keep running in the tray', 'tray', true],
      ['Open videos expanded', 'fillPlayer', false],
      ['HDR downloads', 'downloadHdr', false],
    ];
    for (const [name, key, checked] of cases) {
      const box = rowNamed(name).querySelector('input.switch');
      assert.equal(box.getAttribute('role'), 'switch', name);
      assert.equal(box.getAttribute('aria-label'), name);
      assert.equal(box.checked, checked, name);
      box.checked = !checked;
      box.dispatchEvent(new win.Event('change'));
      assert.equal(state.settings[key], !checked, name);
      assert.equal(storedSettings()[key], !checked, name);
    }
  });

  test('the tray switch tells the native side', () => {
    draw();
    // The tray module remembers what it sent last, so go both ways.
    const box = rowNamed('Keep running in the tray').querySelector('input');
    for (const on of [false, true]) {
      box.checked = on;
      box.dispatchEvent(new win.Event('change'));
    }
    const sent = calls.filter((c) => c.cmd === 'set_tray');
    assert.ok(sent.length >= 1);
    assert.equal(sent.at(-1).args.on, true);
    assert.deepEqual(Object.keys(sent.at(-1).args.words).sort(), ['open', 'quit', 'tip']);
  });

  test('a desktop with no tray: the switch goes back off and the row says why; a tray later takes it', async () => {
    const shell = await import('../../ui/js/shell.js');
    const NO = "There's no tray on this desktop, so Quillmoor can't keep running in the tray.";
    shell.forgetTray();
    const was = globalThis.tr;
    globalThis.tr = (text, ...args) => (text === NO ? 'Kein Infobereich.' : was(text, ...args));
    try {
      let host = false;
      const tray = (args) => {
        if (args.on && !host) throw NO;
        return null;
      };
      draw();
      answers.set_tray = tray;
      const row = () => rowNamed('Keep running in the tray');
      const box = () => row().querySelector('input.switch');
      const note = () => row().querySelector('.tray-note');
      assert.match(row().textContent, /Its icon's menu → Open Quillmoor brings the window back/);
      assert.doesNotMatch(row().textContent, /by the clock|Click its icon|right-click/i);
      assert.ok(note().hidden);
      // Switched off and on again: the tray is refused, the switch is off, the sentence shows.
      for (const on of [false, true]) {
        box().checked = on;
        box().dispatchEvent(new win.Event('change'));
      }
      await until(() => !note().hidden, "the refusal in the row");
      assert.equal(box().checked, false);
      assert.equal(note().textContent, 'Kein Infobereich.');
      assert.equal(state.settings.tray, true, 'the choice is kept for a desktop that has a tray');
      // Drawn again, the page still knows.
      draw({ tray: true });
      answers.set_tray = tray;
      assert.equal(box().checked, false);
      assert.equal(note().textContent, 'Kein Infobereich.');
      // With a tray host the switch takes.
      host = true;
      box().checked = true;
      box().dispatchEvent(new win.Event('change'));
      await until(() => note().hidden, 'the refusal gone');
      assert.equal(box().checked, true);
    } finally {
      globalThis.tr = was;
      delete answers.set_tray;
      shell.forgetTray();
    }
  });

  test('values outside their lists show what is in force and are stored at the next change', () => {
    draw({ menuStyle: 'fancy', playerScaling: 'bicubic', hdrMode: undefined });
    assert.deepEqual(pressed(rowNamed('Menu style')), ['Default']);
    assert.deepEqual(pressed(rowNamed('Player')), ['SSIM']);
    assert.deepEqual(pressed(rowNamed('HDR interface')), ['Auto']);
    rowNamed('Thumbnail size').querySelector('button[data-v="l"]').click();
    const stored = storedSettings();
    assert.equal(stored.menuStyle, 'original');
    assert.equal(stored.playerScaling, 'ssim');
    assert.equal(stored.hdrMode, 'auto');
    assert.equal(stored.thumbSize, 'l');
    assert.deepEqual(pressed(rowNamed('Thumbnail size')), ['Large']);
    assert.ok(document.body.classList.contains('thumbs-l'));
  });

  test('an older glow switch that is off shows HDR Off', () => {
    draw({ hdrGlow: false });
    assert.deepEqual(pressed(rowNamed('HDR interface')), ['Off']);
  });

  test('selects', () => {
    draw({ downloadQuality: undefined });
    const dq = rowNamed('Download quality').querySelector('select');
    assert.equal(dq.value, '1080');
    assert.ok([...dq.options].some((o) => o.value === 'audio'));
    dq.value = 'audio';
    dq.dispatchEvent(new win.Event('change'));
    assert.equal(storedSettings().downloadQuality, 'audio');
    const def = rowNamed('Default quality').querySelector('select');
    assert.deepEqual([...def.options].map((o) => o.value), ['best', '4320', '2160', '1440', '1080', '720', '480', '360', 'auto']);
  });

  test('a stored language that is not offered shows Same as the system', () => {
    for (const [stored, shown] of [['xx', ''], ['de', 'de'], [undefined, '']]) {
      draw({ language: stored });
      const select = rowNamed('Language').querySelector('select');
      assert.equal(select.value, shown, String(stored));
      assert.equal(select.options[0].textContent, 'Same as the system');
      assert.equal(select.querySelector('option[value="ja"]').getAttribute('lang'), 'ja');
    }
  });

  test('the pop-out leaves out the rows that are not for it', async () => {
    globalThis.__QM_PIP__ = true;
    const store = await import('../../ui/js/store.js');
    store.startStore({ defaults: settings.DEFAULT_SETTINGS });
    try {
      settings.renderSettings(content());
      for (const name of ['Side panel blur', 'Side panel brightness', 'Main area blur', 'Main area brightness', 'Window buttons in the sidebar']) {
        assert.equal(rowNamed(name), undefined, name);
      }
      assert.ok(rowNamed('HDR interface'));
    } finally {
      delete globalThis.__QM_PIP__;
      store.startStore({ defaults: settings.DEFAULT_SETTINGS });
    }
  });
});

describe('typed slider values', () => {
  test('table', () => {
    const cases = [
      ['250', 100, 100],
      ['4a', 100, 4],
      ['4.6', 100, 5],
      ['abc', 100, 0],
      ['', 100, null],
      ['   ', 100, null],
      ['1.2.3', 100, null],
      ['.', 100, null],
      ['-7', 100, 7],
      ['50%', 100, 50],
      ['0', 100, 0],
      ['99', 50, 50],
    ];
    for (const [text, max, want] of cases) assert.equal(settings.typedValue(text, max), want, JSON.stringify(text));
  });
});

describe('sliders', () => {
  beforeEach(() => draw());

  function slider(name) {
    const row = rowNamed(name);
    return { row, range: row.querySelector('input.range'), shown: () => row.querySelector('.range-value') };
  }

  function typeInto(name, text, key = 'Enter') {
    const { row, shown } = slider(name);
    shown().dispatchEvent(new win.MouseEvent('dblclick', { bubbles: true }));
    const box = row.querySelector('.range-edit');
    assert.ok(box, 'the box replaces the value');
    assert.equal(document.activeElement, box);
    assert.equal(box.selectionStart, box.value.length);
    assert.equal(box.selectionEnd, box.value.length);
    box.value = text;
    const ev = new win.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    box.dispatchEvent(ev);
    return { box, ev };
  }

  test('typing into the value box', () => {
    const cases = [['250', 100], ['4a', 4], ['4.6', 5], ['abc', 0], ['', 0], ['1.2.3', 0]];
    state.settings.hdrUiGlow = 0;
    for (const [text, want] of cases) {
      typeInto('Everything else glow', text);
      const { range, shown } = slider('Everything else glow');
      assert.equal(state.settings.hdrUiGlow, want, JSON.stringify(text));
      assert.equal(range.value, String(want));
      assert.equal(shown().textContent, `${want}%`);
      assert.equal(slider('Everything else glow').row.querySelector('.range-edit'), null);
    }
  });

  test('Escape keeps the old value and goes no further', () => {
    let seen = 0;
    const onKey = (e) => { if (e.key === 'Escape') seen++; };
    document.addEventListener('keydown', onKey);
    try {
      const before = state.settings.hdrGlowStrength;
      typeInto('Accent glow', '12', 'Escape');
      assert.equal(state.settings.hdrGlowStrength, before);
      assert.equal(seen, 0);
      assert.ok(slider('Accent glow').shown());
    } finally {
      document.removeEventListener('keydown', onKey);
    }
  });

  test('leaving the box keeps the typed value, once', () => {
    const { row, shown } = slider('Video controls glow');
    shown().dispatchEvent(new win.MouseEvent('dblclick', { bubbles: true }));
    const box = row.querySelector('.range-edit');
    box.value = '33';
    box.dispatchEvent(new win.FocusEvent('blur'));
    box.dispatchEvent(new win.FocusEvent('blur'));
    assert.equal(state.settings.hdrControlsGlow, 33);
    assert.equal(row.querySelectorAll('.range-value').length, 1);
  });

  test('dragging applies once, 150 ms after it stops, while the look follows at once', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { range } = slider('Side panel brightness');
    state.settings.sidePanelBrightness = 70;
    let stores = 0;
    const setItem = localStorage.setItem.bind(localStorage);
    const spy = mock.method(win.Storage.prototype, 'setItem', function (k, v) {
      if (k === 'settings') stores++;
      return setItem(k, v);
    });
    try {
      for (const v of [60, 70, 80, 90]) {
        range.value = String(v);
        range.dispatchEvent(new win.Event('input'));
        t.mock.timers.tick(100);
        const down = Number(document.body.style.getPropertyValue('--tint-down'));
        assert.ok(Math.abs(down - (2 * (0.5 + ((v - 50) / 50) * 0.45) - 1)) < 1e-9, 'tint at ' + v);
      }
      assert.equal(stores, 0);
      assert.equal(state.settings.sidePanelBrightness, undefined, 'the older setting goes while dragging');
      t.mock.timers.tick(50);
      assert.equal(stores, 1);
      assert.equal(state.settings.blurBrightness, 90);
      // A finished change with the same number does not apply again.
      range.dispatchEvent(new win.Event('change'));
      assert.equal(stores, 1);
    } finally {
      spy.mock.restore();
    }
  });

  test('the filled part follows the value', () => {
    const { range } = slider('Main area brightness');
    range.value = '25';
    range.dispatchEvent(new win.Event('input'));
    assert.equal(range.style.getPropertyValue('--pct'), '25%');
  });
});

describe('accent picker', () => {
  beforeEach(() => draw());

  const swatches = () => [...content().querySelectorAll('.swatch')];
  const rainbow = () => content().querySelector('.swatch-custom');
  const isPressed = (b) => b.getAttribute('aria-pressed') === 'true';

  test('presets in order, the default marked', () => {
    assert.deepEqual(swatches().map((b) => b.dataset.c), theme.ACCENTS.map((a) => a.hex));
    assert.equal(swatches()[0].title, 'Amber (default)');
    assert.equal(swatches()[5].title, 'Blue');
    assert.equal(rainbow().title, 'Pick any colour');
    assert.equal(rainbow().getAttribute('aria-label'), 'Custom colour');
  });

  test('a preset shows pressed; a code that is no preset presses the rainbow', () => {
    swatches()[1].click();
    assert.equal(state.settings.accent, '#ff9157');
    assert.deepEqual(swatches().map(isPressed), [false, true, false, false, false, false, false, false]);
    assert.ok(!isPressed(rainbow()));
    swatches()[0].click();
    assert.ok(isPressed(swatches()[0]));
    const code = content().querySelector('.accent-code');
    for (const typed of ['#12', 'zzzzzz', '#1234567']) {
      code.value = typed;
      code.dispatchEvent(new win.Event('input'));
      assert.equal(state.settings.accent, '#f0b95c', typed);
    }
    code.value = ' 1A2B3C ';
    code.dispatchEvent(new win.Event('input'));
    assert.equal(state.settings.accent, '#1a2b3c');
    assert.equal(storedSettings().accent, '#1a2b3c');
    assert.ok(isPressed(rainbow()));
    assert.ok(swatches().every((b) => !isPressed(b)));
    assert.equal(document.documentElement.style.getPropertyValue('--accent'), '#1a2b3c');
    assert.equal(document.documentElement.style.getPropertyValue('--on-accent'), '#ffffff');
  });

  test('a stored accent that is no six-digit code shows as it stands, with the rainbow pressed', () => {
    for (const accent of ['#abc', 'teal']) {
      draw({ accent });
      const code = content().querySelector('.accent-code');
      assert.equal(code.value, accent);
      assert.ok(isPressed(rainbow()), accent);
      assert.ok(swatches().every((b) => !isPressed(b)), accent);
      code.dispatchEvent(new win.Event('blur'));
      assert.equal(code.value, accent);
    }
  });

  test('the rainbow button opens and closes the picker, remembered while the page runs', () => {
    const picker = () => content().querySelector('.accent-picker');
    assert.ok(picker().hidden);
    rainbow().click();
    assert.ok(!picker().hidden);
    settings.renderSettings(content());
    assert.ok(!picker().hidden);
    rainbow().click();
    assert.ok(picker().hidden);
  });

  test('dragging to black and back keeps the hue', () => {
    const square = content().querySelector('.sv-square');
    square.getBoundingClientRect = () => ({ left: 100, top: 50, width: 200, height: 150, right: 300, bottom: 200 });
    square.setPointerCapture = () => {};
    const hue = content().querySelector('.hue-range');
    hue.value = '200';
    hue.dispatchEvent(new win.Event('input'));
    const at = (type, x, y) => square.dispatchEvent(new win.MouseEvent(type, { clientX: x, clientY: y, bubbles: true }));
    at('pointerdown', 300, 50);
    assert.equal(state.settings.accent, theme.hsvToHex(200, 1, 1));
    at('pointermove', 250, 400);
    assert.equal(state.settings.accent, '#000000');
    assert.equal(hue.value, '200');
    at('pointermove', 300, 50);
    assert.equal(state.settings.accent, theme.hsvToHex(200, 1, 1));
    const knob = content().querySelector('.sv-knob');
    assert.equal(knob.style.left, '100%');
    assert.equal(knob.style.top, '0%');
    at('pointerup', 300, 50);
    at('pointermove', 100, 200);
    assert.equal(state.settings.accent, theme.hsvToHex(200, 1, 1), 'no change once released');
    assert.equal(square.style.getPropertyValue('--hue'), 'hsl(200 100% 50%)');
  });
});

describe('HDR swatches', () => {
  test('with the HDR interface on, each preset glows in its own colour', async () => {
    fresh({ hdrMode: 'on' });
    answers.hdr_swatch = (a) => `data:image/avif;base64,${a.hex.slice(1)}`;
    settings.renderSettings(content());
    const presets = [...content().querySelectorAll('.swatch')];
    await until(() => presets.every((b) => b.style.getPropertyValue('--hdr-c')), 'the swatch pictures');
    assert.equal(presets[2].style.getPropertyValue('--hdr-c'), 'url("data:image/avif;base64,f2685e")');
  });

  test('with it off, none is asked for', async () => {
    draw({ hdrMode: 'off' });
    await settle();
    assert.equal(calls.filter((c) => c.cmd === 'hdr_swatch').length, 0);
  });
});

describe('side panel blur', () => {
  test('the note says what happens', async () => {
    draw();
    const row = rowNamed('Side panel blur');
    const box = row.querySelector('input.switch');
    const note = row.querySelector('.set-note');
    assert.equal(box.checked, false);
    assert.ok(note.hidden);
    provideDownloads({ anyPending: () => true });
    box.checked = true;
    box.dispatchEvent(new win.Event('change'));
    assert.equal(note.textContent, 'It changes the next time the app starts.');
    assert.equal(note.querySelector('button'), null);
    assert.equal(storedSettings().acrylic, true);
    assert.deepEqual(calls.filter((c) => c.cmd === 'set_acrylic').map((c) => c.args), [{ on: true }]);
    await until(() => document.getElementById('toast').textContent === 'Command set_acrylic not found', 'the failure message');
    box.checked = false;
    box.dispatchEvent(new win.Event('change'));
    assert.ok(note.hidden);
    provideDownloads({ anyPending: () => false });
    box.checked = true;
    box.dispatchEvent(new win.Event('change'));
    assert.match(note.textContent, /^It changes when the app restarts\./);
    const restart = note.querySelector('button');
    assert.equal(restart.textContent, 'Restart now');
    answers.restart_app = null;
    localStorage.removeItem('settings');
    restart.click();
    assert.equal(calls.at(-1).cmd, 'restart_app');
    assert.equal(storedSettings().acrylic, true, 'the settings are stored before the restart');
  });

  test('checked from the start when the setting is absent', async () => {
    fresh();
    answers.acrylic_now = true;
    await theme.askAcrylic();
    settings.renderSettings(content());
    assert.equal(rowNamed('Side panel blur').querySelector('input').checked, true);
    assert.equal(rowNamed('Main area blur').querySelector('.set-note'), null);
    state.settings.acrylic = false;
    settings.renderSettings(content());
    assert.equal(rowNamed('Side panel blur').querySelector('input').checked, false);
  });

  test('main area blur says it needs the side panel blur', () => {
    draw();
    assert.equal(rowNamed('Main area blur').querySelector('.set-note').textContent, 'Turn on Side panel blur for this.');
  });
});

describe('rows of features whose native side is missing', () => {
  beforeEach(() => draw());
  const toastText = () => document.getElementById('toast').textContent;

  test('Block ads reports the failure in its description', async () => {
    const desc = document.getElementById('adblock-desc');
    assert.equal(desc.textContent, 'Uses uBlock Origin Lite, which the app downloads from its official page (about 9 MB) and keeps up to date.');
    const box = rowNamed('Block ads').querySelector('input');
    box.checked = false;
    box.dispatchEvent(new win.Event('change'));
    assert.equal(desc.textContent, 'Turning uBlock Origin Lite off…');
    await until(() => desc.textContent.startsWith("Couldn't"), 'the answer');
    assert.equal(desc.textContent, "Couldn't set up uBlock Origin Lite: Command ad_blocking not found");
    assert.deepEqual(calls.filter((c) => c.cmd === 'ad_blocking').map((c) => c.args), [{ on: false }]);
  });

  test('Block ads with an answer', async () => {
    answers.ad_blocking = (a) => ({ on: a.on, version: '2025.1' });
    adblock.resetAdBlock();
    assert.equal(adblock.adBlockAnswered(), false, 'not asked yet');
    const asked = adblock.syncAdBlocking();
    assert.equal(adblock.adBlockAnswered(), false, 'under way');
    await asked;
    assert.equal(adblock.adBlockAnswered(), true);
    assert.equal(document.getElementById('adblock-desc').textContent, 'uBlock Origin Lite 2025.1');
    state.settings.blockAds = false;
    const again = adblock.syncAdBlocking();
    assert.equal(adblock.adBlockAnswered(), false, 'a second set-up under way');
    await again;
    assert.equal(adblock.adBlockAnswered(), true);
    assert.equal(document.getElementById('adblock-desc').textContent, 'Off. Ads can show in videos.');
  });

  test('the data folder row without the data folder', async () => {
    assert.match(document.getElementById('data-desc').textContent, /^Your channels, playlists, settings and download list are kept on this computer\./);
    picked = '/media/usb/quillmoor';
    content().querySelector('#data-open').nextElementSibling.click();
    await until(() => toastText() === 'Command peek_data_folder not found', 'the failure');
  });

  test('the data folder row with a folder', async () => {
    answers.data_folder_status = { folder: '/media/usb/q', found: false };
    await datafolder.loadDataFolder();
    assert.match(document.getElementById('data-desc').textContent, /^Kept in \/media\/usb\/q, which isn't connected/);
    assert.ok(!document.getElementById('data-local').hidden);
    assert.ok(document.getElementById('data-open').hidden);
    answers.data_folder_status = { folder: '/media/usb/q', found: true };
    await datafolder.loadDataFolder();
    assert.ok(!document.getElementById('data-open').hidden);
    document.getElementById('data-open').click();
    assert.deepEqual(calls.at(-1), { cmd: 'open_folder', args: { folder: '/media/usb/q' } });
  });

  test('the download folder: default from the downloader, a change, a reset', async () => {
    answers.downloader_status = { ready: false, defaultFolder: '/home/u/Videos/quillmoor' };
    settings.renderSettings(content());
    const desc = () => document.getElementById('folder-desc');
    await until(() => desc().textContent === '/home/u/Videos/quillmoor', 'the default folder');
    assert.equal(desc().title, '/home/u/Videos/quillmoor');
    picked = '/srv/videos';
    rowNamed('Save downloads to').querySelector('#folder-reset').nextElementSibling.click();
    await until(() => desc().textContent === '/srv/videos', 'the new folder');
    assert.equal(storedSettings().downloadFolder, '/srv/videos');
    const reset = document.getElementById('folder-reset');
    assert.ok(!reset.hidden);
    reset.click();
    assert.equal(storedSettings().downloadFolder, undefined);
    assert.equal(desc().textContent, '/home/u/Videos/quillmoor');
    assert.ok(reset.hidden);
  });

  test('the screenshot folder: the default one, a pick, a cancelled pick, a reset', async () => {
    fresh();  // the default is asked once per page: this page has not asked yet
    answers.screenshot_folder = '/home/u/Pictures/Quillmoor';
    const opened = [];
    const dialog = globalThis.__QM__.dialog;
    globalThis.__QM__.dialog = { open: async (o) => { opened.push(o); return picked; } };
    try {
      settings.renderSettings(content());
      const desc = () => document.getElementById('shot-folder-desc');
      const reset = () => document.getElementById('shot-folder-reset');
      const change = () => rowNamed('Save screenshots to').querySelector('#shot-folder-reset').nextElementSibling;
      await until(() => desc().textContent === '/home/u/Pictures/Quillmoor', 'the default folder');
      assert.equal(desc().title, '/home/u/Pictures/Quillmoor');
      assert.ok(reset().hidden);
      picked = '/srv/shots';
      change().click();
      await until(() => desc().textContent === '/srv/shots', 'the picked folder');
      assert.deepEqual(opened[0], { directory: true, title: 'Save screenshots to', defaultPath: '/home/u/Pictures/Quillmoor' });
      assert.equal(storedSettings().screenshotFolder, '/srv/shots');
      assert.ok(!reset().hidden);
      // A cancelled pick changes nothing; the dialog starts in the picked folder.
      picked = null;
      change().click();
      await until(() => opened.length === 2, 'the second dialog');
      await settle();
      assert.equal(opened[1].defaultPath, '/srv/shots');
      assert.equal(storedSettings().screenshotFolder, '/srv/shots');
      reset().click();
      assert.equal(storedSettings().screenshotFolder, undefined);
      assert.equal(desc().textContent, '/home/u/Pictures/Quillmoor');
      assert.ok(reset().hidden);
      assert.equal(calls.filter((c) => c.cmd === 'screenshot_folder').length, 1, 'the default is asked once');
    } finally {
      globalThis.__QM__.dialog = dialog;
    }
  });

  test('the download folder stays "…" when the downloader does not answer', async () => {
    await settle();
    assert.equal(document.getElementById('folder-desc').textContent, '…');
  });

  test('the account row signed out, a failed sign-in, then signed in', async () => {
    const btn = document.getElementById('account-btn');
    assert.equal(btn.textContent, 'Sign in');
    assert.equal(document.getElementById('account-desc').textContent, 'Some videos (age-restricted or members-only) need you to sign in.');
    btn.click();
    await until(() => toastText() === 'Command youtube_sign_in not found', 'the failure');
    await until(() => !btn.disabled, 'the button back');
    const signIn = calls.find((c) => c.cmd === 'youtube_sign_in');
    assert.equal(signIn.args.title, 'Sign in to YouTube');
    answers.youtube_account = { signedIn: true, name: 'Ada', handle: '@ada', email: 'ada@example.com', photo: 'javascript:alert(1)', premium: true, byline: '3 subscribers' };
    await account.updateAccount();
    assert.equal(document.getElementById('account-name').textContent, 'Ada Premium');
    assert.equal(document.getElementById('account-desc').textContent, '@ada · ada@example.com');
    assert.ok(document.getElementById('account-photo').hidden, 'only web pictures are shown');
    const links = [...document.querySelectorAll('#account-more a')].map((a) => [a.textContent, a.getAttribute('href')]);
    assert.deepEqual(links, [['Your channel ↗', 'https://www.youtube.com/@ada'], ['Google Account ↗', 'https://myaccount.google.com/']]);
    assert.equal(btn.textContent, 'Sign out');
  });

  test('View counts off while a video is open leaves only the age in its statistics line', () => {
    const published = new Date(Date.now() - 3 * 86400 * 1000).toISOString();
    let stats = null;
    providePlayer({ playing: () => ({ videoId: 'abcdefghijk', views: 1234, published }), setVideoStats: (text) => { stats = text; } });
    try {
      const box = rowNamed('View counts').querySelector('input');
      box.checked = false;
      box.dispatchEvent(new win.Event('change'));
      assert.equal(stats, '3 days ago');
      box.checked = true;
      box.dispatchEvent(new win.Event('change'));
      assert.match(stats, / views · 3 days ago$/);
    } finally {
      providePlayer({ playing: null });
    }
  });

  test('Reset all of the shortcuts', () => {
    state.settings.keys = { play: 'K' };
    rowNamed('Shortcuts').querySelector('button').click();
    assert.equal(storedSettings().keys, undefined);
    assert.equal(toastText(), 'Shortcuts are back to how they started');
  });

  test('switching the miniplayer off while it shows closes the video', () => {
    let closed = 0;
    providePlayer({ closePlayer: () => closed++ });
    const player = document.getElementById('player');
    player.setAttribute('open', '');
    player.classList.add('mini');
    try {
      const box = rowNamed('Miniplayer').querySelector('input');
      box.checked = false;
      box.dispatchEvent(new win.Event('change'));
      assert.equal(closed, 1);
      assert.equal(storedSettings().miniPlayer, false);
    } finally {
      player.removeAttribute('open');
      player.classList.remove('mini');
    }
  });
});
