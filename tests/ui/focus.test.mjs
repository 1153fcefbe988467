// Where the keys are after a menu, a dialog or a pop-up of the main page has closed: back
// on what opened it, on the same row drawn anew, or on the row now nearest when it is gone.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, answer, source, video, flush, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const views = await import('../../ui/js/views.js');
const sidebar = await import('../../ui/js/sidebar.js');
const groups = await import('../../ui/js/groups.js');
const library = await import('../../ui/js/library.js');
const cards = await import('../../ui/js/cards.js');
const focus = await import('../../ui/js/focus.js');
const { state } = store;
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const active = () => document.activeElement;
const key = (k, init = {}) => active().dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
const rowOf = (n) => (n && n.closest('li') ? n.closest('li').dataset.row : null);

let inited = false;
beforeEach(() => {
  freshStore(store);
  groups.init();
  groups.groups.splice(0);
  library.loadLibrary();
  state.settings.channelGroupsOn = true;
  sidebar.endGroupNaming();
  for (const m of $$('.ctx-menu, .save-menu')) m.remove();
  const d = $('#confirm-modal');
  if (d.open) d.close();
  if (!inited) {
    sidebar.init();
    inited = true;
  }
});

// The menu of the focused row, by the Menu key, and one of its items by the arrows.
function menuItem(label) {
  key('ContextMenu');
  assert.ok(active().classList.contains('ctx-item'), 'the menu lights its first item');
  for (let i = 0; i < 20 && !active().textContent.startsWith(label); i++) key('ArrowDown');
  assert.ok(active().textContent.startsWith(label), label);
  active().click();
}

async function settled() {
  for (let i = 0; i < 5; i++) await flush();
}

function channels(n) {
  state.sources = Array.from({ length: n }, (_, i) => source(i + 1));
  state.view = { type: 'home' };
  answer('remove_source', null);
  answer('get_videos', { videos: [], continuation: null });
  answer('get_live', { videos: [], continuation: null });
  answer('get_members_videos', { videos: [], continuation: null });
  sidebar.renderSidebar();
}

const srcBtn = (n) => $(`#source-list li[data-source="${source(n).id}"] .src-btn`);

describe('the sidebar by keys', () => {
  const removal = [
    ['a channel in the middle: the next one', 2, 3, 3],
    ['the last channel: the one before', 3, 3, 2],
  ];
  for (const [name, which, count, want] of removal) {
    test(`Remove channel…, confirmed: ${name}`, async () => {
      channels(count);
      srcBtn(which).focus();
      menuItem('Remove channel…');
      assert.ok($('#confirm-modal').open);
      assert.equal(active(), $('#confirm-ok'));
      $('#confirm-ok').click();
      await settled();
      assert.equal(state.sources.length, count - 1);
      assert.equal(rowOf(active()), 'source:' + source(want).id);
      assert.ok(active().classList.contains('src-btn'));
    });
  }

  test('Remove channel… answered No, by Escape or Cancel: back on the channel', async () => {
    channels(3);
    for (const how of ['escape', 'cancel']) {
      srcBtn(2).focus();
      menuItem('Remove channel…');
      if (how === 'cancel') $('#confirm-cancel').click();
      else $('#confirm-modal').dispatchEvent(new window.Event('close'));
      await settled();
      assert.equal(state.sources.length, 3, how);
      assert.equal(active(), srcBtn(2), how);
    }
  });

  test('the last channel removed: the Following heading', async () => {
    channels(1);
    srcBtn(1).focus();
    menuItem('Remove channel…');
    $('#confirm-ok').click();
    await settled();
    assert.equal(active(), $('.section-toggle[data-section="following"]'));
  });

  test('Move to a group: the channel, drawn in its new place', () => {
    channels(3);
    const g = groups.addGroup('Music');
    groups.moveToGroup(state.sources[0], g);
    srcBtn(3).focus();
    menuItem('Move to');
    assert.ok(active().closest('.ctx-sub'), 'the submenu has the keys');
    active().click();
    assert.deepEqual(g.ids, [source(1).id, source(3).id]);
    return settled().then(() => {
      assert.equal(active(), srcBtn(3));
      assert.ok(active().closest('li').classList.contains('in-group'));
    });
  });

  for (const end of ['Enter', 'Escape']) {
    test(`Rename a group, ended by ${end}: back on the group's heading`, async () => {
      channels(2);
      const g = groups.addGroup('Music');
      groups.moveToGroup(state.sources[0], g);
      sidebar.renderSidebar();
      $('#source-list .group-btn').focus();
      menuItem('Rename');
      await settled();
      assert.ok(active().classList.contains('name-box'));
      active().value = 'Songs';
      key(end);
      await settled();
      assert.equal(g.name, end === 'Enter' ? 'Songs' : 'Music');
      assert.equal(active(), $('#source-list .group-btn'));
      assert.equal(rowOf(active()), 'group:' + g.id);
    });
  }

  test('a new group from Add to new group: its heading', async () => {
    channels(2);
    srcBtn(2).focus();
    menuItem('Add to new group');
    await settled();
    active().value = 'Fresh';
    key('Enter');
    await settled();
    const g = groups.groups.find((x) => x.name === 'Fresh');
    assert.deepEqual(g.ids, [source(2).id]);
    assert.equal(rowOf(active()), 'group:' + g.id);
  });

  test('the fold arrow is a control of its own: it folds, and keeps the keys', async () => {
    channels(2);
    const g = groups.addGroup('Music');
    groups.moveToGroup(state.sources[0], g);
    sidebar.renderSidebar();
    const arrow = $('#source-list .group-head .fold');
    assert.equal(arrow.tagName, 'BUTTON');
    assert.ok(!arrow.closest('.group-btn'), 'not inside the heading button');
    assert.equal(arrow.getAttribute('aria-expanded'), 'true');
    arrow.focus();
    arrow.click();
    await settled();
    assert.equal(g.shut, true);
    assert.equal(state.view.type, 'home', 'folding opens nothing');
    assert.equal(active(), $('#source-list .group-head .fold'));
    assert.equal(active().getAttribute('aria-expanded'), 'false');
    $('#source-list .group-btn').click();
    assert.deepEqual(state.view, { type: 'group', id: g.id });
  });

  test('Delete playlist…, confirmed: the next playlist, else the one before', async () => {
    channels(1);
    const a = library.createList('Alpha');
    const b = library.createList('Beta');
    sidebar.renderSidebar();
    const plBtn = (l) => $(`#list-list li[data-list="${l.id}"] .pl-btn`);
    for (const [list, want] of [[a, b], [b, library.library.lists[0]]]) {
      plBtn(list).focus();
      menuItem('Delete playlist…');
      $('#confirm-ok').click();
      await settled();
      assert.equal(library.listById(list.id), null);
      assert.equal(active(), plBtn(want));
    }
  });
});

describe('menus', () => {
  test('a right-click menu lights its first item; a press outside gives the keys back to what was clicked', () => {
    channels(2);
    const btn = srcBtn(1);
    const e = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: 40, clientY: 50 });
    btn.dispatchEvent(e);
    assert.equal(active(), $('.ctx-menu .ctx-item'));
    const outside = document.getElementById('content');
    for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click']) {
      outside.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }));
    }
    assert.equal($('.ctx-menu'), null);
    assert.equal(active(), btn);
  });

  test('the pointer over an item lights it alone', () => {
    channels(1);
    srcBtn(1).focus();
    key('ContextMenu');
    const rows = $$('.ctx-menu > .ctx-item');
    rows[2].dispatchEvent(new window.MouseEvent('mouseenter'));
    assert.equal(active(), rows[2]);
    key('Escape');
    assert.equal(active(), srcBtn(1));
  });
});

describe('the Save to pop-up by keys', () => {
  test('it takes the keys where it opens, the arrows choose, Enter saves, Escape gives them back', () => {
    library.createList('Later');
    const v = video('s1');
    const card = cards.videoCard(v, null, false);
    document.getElementById('content').replaceChildren(card);
    const button = card.querySelector('.save-btn');
    button.focus();
    button.click();
    const menu = $('.save-menu');
    assert.ok(menu);
    const rows = () => [...menu.querySelectorAll('.save-row')];
    assert.equal(active(), rows()[0], 'the first list has the keys');
    const down = key('ArrowDown');
    assert.ok(!down, 'the page does not scroll');
    assert.equal(active(), rows()[1]);
    active().click();
    assert.ok(library.inList(library.library.lists[1], v.videoId), 'saved to the second list');
    assert.equal(active(), rows()[1], 'drawn again, the same row keeps the keys');
    assert.equal(active().getAttribute('aria-checked'), 'true');
    key('ArrowDown');
    assert.equal(active(), menu.querySelector('input'));
    key('Tab');
    assert.equal(active(), rows()[0], 'Tab goes round inside it');
    key('Tab', { shiftKey: true });
    assert.equal(active(), menu.querySelector('input'));
    key('ArrowUp');
    key('Home');
    assert.equal(active(), rows()[0]);
    key('Escape');
    assert.equal($('.save-menu'), null);
    assert.equal(active(), button);
  });

  test('a list made from the field keeps the keys in the field for the next name', () => {
    const v = video('s3');
    const card = cards.videoCard(v, null, false);
    document.getElementById('content').replaceChildren(card);
    card.querySelector('.save-btn').click();
    const field = $('.save-menu input');
    field.focus();
    field.value = 'Fresh';
    field.dispatchEvent(new window.Event('input'));
    $('.save-menu form').dispatchEvent(new window.Event('submit', { cancelable: true }));
    const made = library.library.lists.find((l) => l.name === 'Fresh');
    assert.ok(made && library.inList(made, v.videoId));
    assert.equal(active(), field);
    assert.equal(field.value, '');
    key('Escape');
  });

  test('with no lists yet, the field has the keys', () => {
    library.library.lists.splice(0);
    const card = cards.videoCard(video('s2'), null, false);
    document.getElementById('content').replaceChildren(card);
    card.querySelector('.save-btn').click();
    assert.equal(active(), $('.save-menu input'));
    key('Escape');
  });
});

describe('where the keys go, as rules', () => {
  test('a place: its row, its part and its neighbours; found again after a redraw or taken by the nearest', () => {
    const list = document.createElement('ul');
    list.id = 'focus-test-list';
    const head = document.createElement('div');
    head.innerHTML = '<button class="head-btn">Head</button>';
    document.body.append(head, list);
    const draw = (keys) => {
      list.innerHTML = keys.map((k) => `<li data-row="${k}"><button class="a">${k}</button><button class="b">x</button></li>`).join('');
    };
    draw(['r1', 'r2', 'r3']);
    const place = focus.placeOf(list.querySelector('[data-row="r2"] .b'));
    assert.equal(place.key, 'r2');
    assert.equal(place.part, 'b');
    assert.deepEqual(place.after, ['r3']);
    assert.deepEqual(place.before, ['r1']);
    const cases = [
      ['drawn anew', ['r1', 'r2', 'r3'], 'r2'],
      ['gone: the next', ['r1', 'r3'], 'r3'],
      ['gone with the next: the one before', ['r1'], 'r1'],
    ];
    for (const [name, keys, want] of cases) {
      draw(keys);
      assert.ok(focus.focusPlace(place), name);
      assert.equal(active().closest('li').dataset.row, want, name);
      assert.ok(active().classList.contains('b'), `${name}: the same part`);
    }
    draw([]);
    assert.ok(focus.focusPlace(place));
    assert.equal(active(), head.querySelector('.head-btn'), 'an empty list: its heading');
    head.remove();
    list.remove();
  });
});
