import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makePage, source, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const sidebar = await import('../../ui/js/sidebar.js');
const groups = await import('../../ui/js/groups.js');
const library = await import('../../ui/js/library.js');
const dialogs = await import('../../ui/js/dialogs.js');
const { state } = store;
const $ = (s) => document.querySelector(s);

beforeEach(() => {
  freshStore(store);
  groups.init();
  groups.groups.splice(0);
  library.loadLibrary();
  state.view = { type: 'home' };
  state.settings.channelGroupsOn = true;
  sidebar.endGroupNaming();
});

const names = (list) => list.map((s) => s.name);

describe('sortedSources', () => {
  const a = source(1, { name: 'émile', addedAt: 300 });
  const b = source(2, { name: 'Bob', addedAt: 0 });
  const c = source(3, { name: 'alice', addedAt: 300 });
  const d = source(4, { name: 'Dora', addedAt: 100 });
  const cases = [
    ['az ignores case and accents', 'az', [], ['alice', 'Bob', 'Dora', 'émile']],
    ['newest: ties by position, later first; no addedAt counts as oldest', 'newest', [], ['alice', 'émile', 'Dora', 'Bob']],
    ['oldest: the reverse, ties earlier first', 'oldest', [], ['Bob', 'Dora', 'émile', 'alice']],
    ['custom: stored order first, the rest in followed order', 'custom', [d.id, b.id], ['Dora', 'Bob', 'émile', 'alice']],
  ];
  for (const [name, order, custom, want] of cases) {
    test(name, () => {
      state.sources = [a, b, c, d];
      assert.deepEqual(names(sidebar.sortedSources(state.sources, order, custom)), want);
    });
  }

  test('a stored order that is not one of the four counts as Alphabetical', () => {
    store.store.set('channel-sort', 'weird');
    assert.equal(sidebar.channelSort(), 'az');
  });

  test('switching to Custom the first time keeps the order on screen; switching back keeps Custom', () => {
    state.sources = [a, b, c, d];
    store.store.set('channel-sort', 'newest');
    sidebar.setChannelSort('custom');
    assert.deepEqual(store.store.get('channel-order'), [c.id, a.id, d.id, b.id]);
    sidebar.setChannelSort('az');
    sidebar.setChannelSort('custom');
    assert.deepEqual(store.store.get('channel-order'), [c.id, a.id, d.id, b.id]);
  });
});

describe('shownGroups', () => {
  const g = (id, name) => ({ id: 'g' + id.toString(36), name, ids: ['x'], shut: false });
  const list = [g(300, 'Zed'), g(100, 'art'), g(200, 'Äpfel')];
  const cases = [
    ['az', ['Äpfel', 'art', 'Zed']],
    ['newest', ['Zed', 'Äpfel', 'art']],
    ['oldest', ['art', 'Äpfel', 'Zed']],
    ['custom', ['Zed', 'art', 'Äpfel']],
  ];
  for (const [order, want] of cases) {
    test(order, () => assert.deepEqual(groups.shownGroups(list, order).map((x) => x.name), want));
  }
  test('an id that does not parse counts as created at 0', () => {
    assert.equal(groups.groupTime({ id: 'g!!' }), 0);
  });
});

describe('groups', () => {
  test('a drop onto another channel makes "Group n" with the smallest free n, the dropped-on one first', () => {
    const a = source(1);
    const b = source(2);
    const c = source(3);
    state.sources = [a, b, c];
    groups.groups.push({ id: 'g1', name: 'Group 1', ids: ['yt:other'], shut: false });
    const made = groups.groupWithBoth(a, b);
    assert.equal(made.name, 'Group 2');
    assert.deepEqual(made.ids, [b.id, a.id]);
    assert.equal($('#toast').textContent, 'Made “Group 2”. Right-click it to rename it.');
    assert.deepEqual(store.store.get('channel-groups').map((x) => x.name), ['Group 1', 'Group 2']);
  });

  test('groups made in the same millisecond get different ids', () => {
    const now = 1700000000000;
    const ids = [];
    for (let i = 0; i < 3; i++) {
      const id = groups.newGroupId(now);
      groups.groups.push({ id, name: 'x', ids: [], shut: false });
      ids.push(id);
    }
    assert.equal(new Set(ids).size, 3);
    assert.ok(ids.every((id) => Math.abs(groups.groupTime({ id }) - now) < 10));
  });

  test('moving the last channel out removes the group and leaves its page', () => {
    const a = source(1);
    const b = source(2, { name: 'Aaa' });
    state.sources = [a, b];
    const g = { id: 'g5', name: 'G', ids: [a.id], shut: true };
    groups.groups.push(g);
    state.view = { type: 'group', id: 'g5' };
    groups.moveToGroup(a, null);
    assert.equal(groups.groups.length, 0);
    assert.deepEqual(state.view, { type: 'source', id: b.id, tab: 'videos' });
  });

  test('moving into a group unfolds it; the group left empty goes', () => {
    const a = source(1);
    state.sources = [a];
    const from = { id: 'g1', name: 'A', ids: [a.id], shut: false };
    const to = { id: 'g2', name: 'B', ids: ['yt:z'], shut: true };
    groups.groups.push(from, to);
    groups.moveToGroup(a, to);
    assert.deepEqual(groups.groups.map((x) => x.id), ['g2']);
    assert.deepEqual(to, { id: 'g2', name: 'B', ids: ['yt:z', a.id], shut: false });
  });

  test('start tidy drops empty groups and old sort members', () => {
    store.store.set('channel-groups', [{ id: 'g1', name: 'A', ids: [], sort: 'az' }, { id: 'g2', name: 'B', ids: ['yt:a'], sort: 'x' }]);
    groups.init();
    assert.deepEqual(store.store.get('channel-groups'), [{ id: 'g2', name: 'B', ids: ['yt:a'], shut: false }]);
  });
});

describe('the group name box', () => {
  test('a name of spaces only is not taken; Enter and the loss of focus count once', () => {
    state.sources = [source(1)];
    sidebar.init();
    sidebar.nameGroup(null, null);
    let box = $('#source-list .name-box');
    assert.equal(document.activeElement, box);
    box.value = '   ';
    box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    assert.equal(groups.groups.length, 0);
    sidebar.nameGroup(null, state.sources[0]);
    box = $('#source-list .name-box');
    box.value = ' Guitar ';
    box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    box.dispatchEvent(new window.FocusEvent('blur'));
    assert.deepEqual(groups.groups.map((g) => [g.name, g.ids]), [['Guitar', [state.sources[0].id]]]);
  });

  test('a redraw while typing keeps the text and the field', () => {
    sidebar.nameGroup(null, null);
    const box = $('#source-list .name-box');
    box.value = 'Half-typ';
    sidebar.renderSidebar();
    assert.equal($('#source-list .name-box'), box);
    assert.equal(box.value, 'Half-typ');
    assert.equal(document.activeElement, box);
    assert.equal(groups.groups.length, 0);
  });

  test('a second press while the box is open only focuses it', () => {
    sidebar.nameGroup(null, null);
    const box = $('#source-list .name-box');
    document.body.focus();
    sidebar.nameGroup(null, null);
    assert.equal($('#source-list .name-box'), box);
    assert.equal(document.activeElement, box);
  });
});

describe('the + beside Following', () => {
  for (const [on, display] of [[true, 'grid'], [false, 'none']]) {
    test(`with groups ${on ? 'on' : 'off'} it is ${display === 'none' ? 'not ' : ''}on show`, () => {
      const sheet = document.createElement('style');
      sheet.textContent = readFileSync(new URL('../../ui/css/sidebar.css', import.meta.url), 'utf8');
      document.head.append(sheet);
      state.settings.channelGroupsOn = on;
      sidebar.renderSidebar();
      assert.equal(getComputedStyle($('#new-group-btn')).display, display);
      sheet.remove();
    });
  }
});

describe('a second press on "+"', () => {
  // As a browser does it: a press that is not cancelled moves the focus to the button.
  const press = (button) => {
    const down = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
    button.dispatchEvent(down);
    if (!down.defaultPrevented) button.focus();
    button.click();
  };
  const cases = [
    ['#new-group-btn', '#source-list', () => groups.groups.length],
    ['#new-list-btn', '#list-list', () => library.library.lists.length - 1],
  ];
  for (const [button, list, made] of cases) {
    test(`${button} leaves the open box, its text and its focus as they are`, () => {
      state.sources = [source(1)];
      sidebar.init();
      press($(button));
      const box = $(list + ' .name-box');
      box.value = 'Half';
      press($(button));
      assert.equal($(list + ' .name-box'), box);
      assert.equal(box.value, 'Half');
      assert.equal(document.activeElement, box);
      assert.equal(made(), 0);
      box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape' }));
    });
  }
});

describe('channel drop targets', () => {
  const on = { groupsOn: true, order: 'az' };
  const custom = { groupsOn: true, order: 'custom' };
  const dragged = { id: 'yt:d', group: 'g1' };
  const loose = { id: 'yt:d', group: '' };
  const cases = [
    ['the Following heading takes it out', { kind: 'following' }, dragged, on, { kind: 'out', lit: true }],
    ['the name box is no target', { kind: 'namebox' }, dragged, on, { kind: 'none' }],
    ['nothing under the pointer', null, dragged, on, { kind: 'none' }],
    ['the Ungrouped heading is lit only for a grouped channel', { kind: 'ungrouped' }, loose, on, { kind: 'out', lit: false }],
    ['the middle of an ungrouped row makes a group', { kind: 'row', id: 'yt:x', group: '', frac: 0.5 }, dragged, on, { kind: 'onto', id: 'yt:x' }],
    ['its own row is no target', { kind: 'row', id: 'yt:d', group: '', frac: 0.5 }, dragged, custom, { kind: 'none' }],
    ['upper edge with custom order: before, out of groups', { kind: 'row', id: 'yt:x', group: '', frac: 0.1 }, dragged, custom, { kind: 'place', id: 'yt:x', after: false, group: '' }],
    ['lower half of a grouped row with custom: after, into its group', { kind: 'row', id: 'yt:x', group: 'g2', frac: 0.6 }, loose, custom, { kind: 'place', id: 'yt:x', after: true, group: 'g2' }],
    ['upper half of a grouped row with az: into the group, order untouched', { kind: 'row', id: 'yt:x', group: 'g2', frac: 0.3 }, loose, on, { kind: 'into', group: 'g2' }],
    ['a group heading', { kind: 'grouphead', group: 'g3', frac: 0.5 }, loose, on, { kind: 'into', group: 'g3' }],
    ['edge of an ungrouped row with az: out', { kind: 'row', id: 'yt:x', group: '', frac: 0.1 }, dragged, on, { kind: 'out', lit: true }],
    ['groups off: the middle of a row is no onto', { kind: 'row', id: 'yt:x', group: '', frac: 0.5 }, dragged, { groupsOn: false, order: 'custom' }, { kind: 'place', id: 'yt:x', after: true, group: '' }],
  ];
  for (const [name, under, who, opts, want] of cases) {
    test(name, () => assert.deepEqual(sidebar.channelDropTarget(under, who, opts), want));
  }

  test('with groups off a drop reorders but leaves the hidden groups as they are', () => {
    const a = source(1);
    const b = source(2);
    state.sources = [a, b];
    groups.groups.push({ id: 'g1', name: 'G', ids: [a.id, 'yt:other'], shut: false });
    state.settings.channelGroupsOn = false;
    sidebar.applyChannelDrop(a, { kind: 'out', lit: false });
    sidebar.applyChannelDrop(a, { kind: 'place', id: b.id, after: true, group: '' });
    assert.deepEqual(groups.groups[0].ids, [a.id, 'yt:other']);
    assert.deepEqual(store.store.get('channel-order'), [b.id, a.id]);
    assert.equal(store.store.get('channel-sort'), 'custom');
    state.settings.channelGroupsOn = true;
    sidebar.applyChannelDrop(a, { kind: 'place', id: b.id, after: false, group: '' });
    assert.deepEqual(groups.groups[0].ids, ['yt:other']);
    assert.deepEqual(store.store.get('channel-order'), [a.id, b.id]);
  });

  test('placing in the Custom order', () => {
    assert.deepEqual(sidebar.placeInOrder(['a', 'b', 'c', 'd'], 'a', 'c', true), ['b', 'c', 'a', 'd']);
    assert.deepEqual(sidebar.placeInOrder(['a', 'b', 'c'], 'c', 'a', false), ['c', 'a', 'b']);
    assert.deepEqual(sidebar.placeInOrder(['a', 'b'], 'a', 'zz', false), ['b', 'a']);
  });

  test('a group goes before the first group whose middle is below the pointer', () => {
    assert.equal(sidebar.groupDropIndex([10, 50, 90], 5), 0);
    assert.equal(sidebar.groupDropIndex([10, 50, 90], 60), 2);
    assert.equal(sidebar.groupDropIndex([10, 50, 90], 95), 3);
  });
});

describe('drawing the sidebar', () => {
  test('groups on: headings, indented channels, then Ungrouped; off: every channel once', () => {
    const a = source(1, { name: 'A' });
    const b = source(2, { name: 'B' });
    const c = source(3, { name: 'C' });
    state.sources = [a, b, c];
    groups.groups.push({ id: 'g1', name: 'Music', ids: [c.id], shut: false });
    sidebar.renderSidebar();
    const rows = [...document.querySelectorAll('#source-list > li')].map((li) => li.className + ':' + li.querySelector('.src-name').textContent);
    assert.deepEqual(rows, ['group-head:Music', 'src-row in-group:C', 'ungrouped-head:Ungrouped', 'src-row in-group loose:A', 'src-row in-group loose:B']);
    state.settings.channelGroupsOn = false;
    sidebar.renderSidebar();
    assert.deepEqual([...document.querySelectorAll('#source-list > li')].map((li) => li.querySelector('.src-name').textContent), ['A', 'B', 'C']);
    assert.equal(groups.groups.length, 1);
  });

  test('hints when empty, and a letter avatar when the picture is not https', () => {
    state.sources = [];
    sidebar.renderSidebar();
    assert.equal($('#source-list').textContent, 'Nothing yet. Paste a link above.');
    const img = sidebar.avatarFor({ name: 'x', handle: '@zoe', avatar: 'http://a/b.jpg' }, 'sm');
    assert.equal(img.textContent, 'Z');
    assert.equal(sidebar.avatarFor({ name: '', handle: '', avatar: '' }).textContent, '?');
  });

  test('description links only for https addresses; the rest stays text', () => {
    const box = document.createElement('div');
    box.append(...sidebar.descriptionNodes('see https://a.example/x?y=1 and http://b.example/ or <b>bold</b>'));
    assert.deepEqual([...box.querySelectorAll('a')].map((a) => a.getAttribute('href')), ['https://a.example/x?y=1']);
    assert.equal(box.textContent, 'see https://a.example/x?y=1 and http://b.example/ or <b>bold</b>');
    assert.equal(sidebar.descriptionNodes('')[0].textContent, 'No description.');
  });

  test('channel links percent-encode the handle', () => {
    assert.equal(sidebar.channelLink({ handle: '@a b/../x?y', url: '' }), 'https://www.youtube.com/@a%20b%2F..%2Fx%3Fy');
    assert.equal(sidebar.channelLink({ handle: '', url: 'javascript:alert(1)', channelId: 'UC1' }), 'https://www.youtube.com/channel/UC1');
  });
});

describe('confirmDialog', () => {
  test('one question at a time; the confirm button answers true', async () => {
    const dlg = document.getElementById('confirm-modal');
    dlg.showModal = function () { this.setAttribute('open', ''); };
    dlg.close = function () { this.removeAttribute('open'); this.dispatchEvent(new window.Event('close')); };
    const first = dialogs.confirmDialog({ title: 'T', text: 'X', confirm: 'Yes' });
    assert.equal(await dialogs.confirmDialog({ title: 'Other' }), false);
    assert.equal($('#confirm-heading').textContent, 'T');
    $('#confirm-ok').click();
    assert.equal(await first, true);
    const second = dialogs.confirmDialog({ title: 'T2', confirm: 'Yes' });
    $('#confirm-cancel').click();
    assert.equal(await second, false);
  });

  test('the dialog is shifted over the player but kept 12 px from the edges', () => {
    assert.equal(dialogs.modalShift(1200, 400, 900), 300);
    assert.equal(dialogs.modalShift(1200, 400, 1100), 388);
    assert.equal(dialogs.modalShift(300, 400, 0), 0);
  });
});

describe('menus', () => {
  test('separators at the ends and doubled ones are dropped', () => {
    assert.deepEqual(dialogs.tidyItems(['-', { label: 'a' }, null, '-', false, '-', { label: 'b' }, '-']), [{ label: 'a' }, '-', { label: 'b' }]);
  });

  test('the channel menu offers Move to only with other groups, Ungroup only inside one', () => {
    const a = source(1);
    state.sources = [a];
    const labels = () => dialogs.tidyItems(sidebar.sourceMenu(a)).map((i) => (i === '-' ? '-' : i.label));
    assert.deepEqual(labels(), ['Open', '-', 'Add to new group', '-', 'Sort', '-', 'Copy link', 'Open on YouTube', '-', 'Remove channel…']);
    groups.groups.push({ id: 'g1', name: 'G', ids: [a.id], shut: false }, { id: 'g2', name: 'H', ids: ['yt:q'], shut: false });
    assert.deepEqual(labels().slice(0, 5), ['Open', '-', 'Move to', 'Add to new group', 'Ungroup channel']);
    state.settings.channelGroupsOn = false;
    assert.deepEqual(labels().slice(0, 2), ['Open', '-']);
    assert.equal(labels()[2], 'Sort');
  });
});
