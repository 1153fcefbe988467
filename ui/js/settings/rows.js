// The building blocks of Settings rows, shared by every feature that registers a group:
// a row, a group, switches, button rows, selects, sliders and the folder picker. A
// control changes its key in state.settings and runs applySettings, which shows the
// change and stores it.
import { el } from '../dom.js';
import { state, storeSafely, KEYS } from '../store.js';
import { applySettings } from '../theme.js';

export function s() {
  return state.settings;
}

export function storeSettings() {
  return storeSafely(KEYS.settings, s());
}

export function show(node, on) {
  if (node) node.hidden = !on;
}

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

export function selectFor(key, options, label, fallback) {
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

export async function pickFolder(title, defaultPath) {
  const qm = globalThis.__QM__;
  const picked = await qm.dialog.open({ directory: true, title, defaultPath: defaultPath || undefined });
  return typeof picked === 'string' && picked ? picked : null;
}

export function button(text, onclick, props = {}) {
  return el('button', { type: 'button', class: 'btn', ...props, onclick }, text);
}

export function linkButton(text, onclick, props = {}) {
  return el('button', { type: 'button', class: 'link-btn', ...props, onclick }, text);
}

export const QUALITIES = () => [
  ['best', tr('Best available')],
  ['4320', tr('4320p (8K)')],
  ['2160', tr('2160p (4K)')],
  ['1440', tr('1440p')],
  ['1080', tr('1080p')],
  ['720', tr('720p')],
  ['480', tr('480p')],
  ['360', tr('360p')],
];
