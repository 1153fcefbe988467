// Pop-ups: modal dialogs centred over the player, the one confirmation question at a
// time, and the page's own right-click menu.
import { el } from './dom.js';
import { svgIcon } from './icons.js';
import { closeSaveMenu } from './savemenu.js';

const doc = () => globalThis.document;

function playerOpenFull() {
  const p = doc().getElementById('player');
  return !!(p && p.open && !p.classList.contains('mini'));
}

// Sideways shift that puts a dialog's centre over the player's, never closer than 12 px to an edge.
export function modalShift(windowWidth, dialogWidth, playerCentre) {
  const room = Math.max(0, (windowWidth - dialogWidth) / 2 - 12);
  const shift = playerCentre - windowWidth / 2;
  return Math.round(Math.max(-room, Math.min(room, shift))) || 0;
}

export function centerModal(dialog) {
  let shift = 0;
  if (playerOpenFull()) {
    const r = doc().getElementById('player').getBoundingClientRect();
    shift = modalShift(globalThis.innerWidth, dialog.getBoundingClientRect().width, r.left + r.width / 2);
  }
  dialog.style.translate = shift ? `${shift}px 0` : '';
}

let resizeHooked = false;

export function openModal(dialog) {
  if (!resizeHooked) {
    resizeHooked = true;
    globalThis.addEventListener('resize', () => {
      for (const d of doc().querySelectorAll('dialog.modal[open]')) centerModal(d);
    });
  }
  if (!dialog.open) {
    try { dialog.showModal(); } catch { dialog.setAttribute('open', ''); }
  }
  centerModal(dialog);
}

let asking = false;

export function confirmDialog({ title, text, confirm, cancel = tr('Cancel'), safe = false }) {
  if (asking) return Promise.resolve(false);
  const dialog = doc().getElementById('confirm-modal');
  if (!dialog) return Promise.resolve(false);
  asking = true;
  const ok = doc().getElementById('confirm-ok');
  const no = doc().getElementById('confirm-cancel');
  doc().getElementById('confirm-heading').textContent = title || '';
  doc().getElementById('confirm-text').textContent = text || '';
  ok.textContent = confirm || '';
  no.textContent = cancel;
  ok.classList.toggle('safe', !!safe);
  return new Promise((resolve) => {
    let answer = false;
    const onOk = () => { answer = true; close(); };
    const onNo = () => close();
    const onBackdrop = (e) => { if (e.target === dialog) close(); };
    const onClose = () => {
      ok.removeEventListener('click', onOk);
      no.removeEventListener('click', onNo);
      dialog.removeEventListener('click', onBackdrop);
      dialog.removeEventListener('close', onClose);
      asking = false;
      resolve(answer);
    };
    function close() {
      if (dialog.open) {
        try { dialog.close(); } catch { dialog.removeAttribute('open'); }
      }
      // Some engines do not send "close" for a dialog shown without showModal.
      if (asking) onClose();
    }
    ok.addEventListener('click', onOk);
    no.addEventListener('click', onNo);
    dialog.addEventListener('click', onBackdrop);
    dialog.addEventListener('close', onClose);
    openModal(dialog);
    ok.focus();
  });
}

// ---- the right-click menu ----

let openMenu = null;

export function closeContextMenu() {
  if (openMenu) openMenu();
}

// Drops false/null items and separators at either end or after another separator.
export function tidyItems(items) {
  const out = [];
  for (const item of items || []) {
    if (!item) continue;
    if (item === '-') {
      if (out.length && out[out.length - 1] !== '-') out.push('-');
    } else {
      out.push(item);
    }
  }
  while (out.length && out[out.length - 1] === '-') out.pop();
  return out;
}

function buildMenu(items, onPick) {
  const box = el('div', { class: 'ctx-menu', role: 'menu', tabindex: '-1' });
  for (const item of tidyItems(items)) {
    if (item === '-') {
      box.append(el('div', { class: 'ctx-sep', role: 'separator' }));
      continue;
    }
    const row = el('button', { class: 'ctx-item' + (item.danger ? ' danger' : '') + (item.sub ? ' has-sub' : ''), type: 'button', role: 'menuitem' },
      el('span', { class: 'ctx-icon' }, item.icon ? svgIcon(item.icon) : null, item.checked ? '✓' : null),
      el('span', { class: 'ctx-label' }, item.label),
      item.sub ? el('span', { class: 'ctx-arrow' }, '›') : null);
    if (item.sub) {
      let subBox = null;
      const showSub = () => {
        for (const s of box.querySelectorAll(':scope > .ctx-menu')) s.remove();
        subBox = buildMenu(item.sub, onPick);
        box.append(subBox);
        const r = row.getBoundingClientRect();
        const rb = box.getBoundingClientRect();
        subBox.style.left = (r.right - rb.left) + 'px';
        subBox.style.top = (r.top - rb.top) + 'px';
      };
      row.addEventListener('mouseenter', showSub);
      row.addEventListener('click', (e) => { e.stopPropagation(); showSub(); const f = subBox.querySelector('.ctx-item'); if (f) f.focus(); });
    } else {
      row.addEventListener('mouseenter', () => { for (const s of box.querySelectorAll(':scope > .ctx-menu')) s.remove(); });
      row.addEventListener('click', (e) => {
        e.stopPropagation();
        onPick(item, box.getBoundingClientRect());
      });
    }
    box.append(row);
  }
  return box;
}

export function openContextMenu(event, items) {
  if (event && event.preventDefault) event.preventDefault();
  closeContextMenu();
  if (closeSaveMenu) closeSaveMenu();
  if (tidyItems(items).length === 0) return;
  // Escape gives the focus back to where it was when the menu opened.
  const opener = doc().activeElement;
  const menu = buildMenu(items, (item, rect) => {
    close();
    if (item.run) item.run(rect);
  });
  doc().body.append(menu);
  let x = event && event.clientX;
  let y = event && event.clientY;
  if (!x && !y && event && event.target && event.target.getBoundingClientRect) {
    const r = event.target.getBoundingClientRect();
    x = r.left + 8;
    y = r.bottom;
  }
  const w = menu.offsetWidth || 200;
  const h = menu.offsetHeight || 0;
  menu.style.left = Math.max(4, Math.min(x || 0, globalThis.innerWidth - w - 4)) + 'px';
  menu.style.top = Math.max(4, Math.min(y || 0, globalThis.innerHeight - h - 4)) + 'px';
  const first = menu.querySelector('.ctx-item');
  if (first) first.focus();

  const onDown = (e) => { if (!menu.contains(e.target)) close(); };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
      if (opener && opener !== doc().body && opener.isConnected && typeof opener.focus === 'function') opener.focus();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const active = doc().activeElement;
    const level = (active && active.closest('.ctx-menu')) || menu;
    const rows = [...level.querySelectorAll(':scope > .ctx-item')];
    const i = rows.indexOf(active);
    const next = rows[(i + (e.key === 'ArrowDown' ? 1 : -1) + rows.length) % rows.length];
    if (next) next.focus();
  };
  const onOther = () => close();
  function close() {
    doc().removeEventListener('pointerdown', onDown, true);
    doc().removeEventListener('keydown', onKey, true);
    globalThis.removeEventListener('blur', onOther);
    globalThis.removeEventListener('resize', onOther);
    menu.remove();
    if (openMenu === close) openMenu = null;
  }
  doc().addEventListener('pointerdown', onDown, true);
  doc().addEventListener('keydown', onKey, true);
  globalThis.addEventListener('blur', onOther);
  globalThis.addEventListener('resize', onOther);
  openMenu = close;
}

// A menu row "Sort" whose submenu lists the choices, ticking the one in use.
export function sortRow(choices, now, pick) {
  return { label: tr('Sort'), sub: choices.map(([id, label]) => ({ label: tr(label), checked: id === now, run: () => pick(id) })) };
}
