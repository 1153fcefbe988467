import { test } from 'node:test';
import assert from 'node:assert/strict';

const reg = await import('../../../ui/js/settings/registry.js');

test('groups come in their order; the same id replaces; slots collect rows; resets and shown run', () => {
  const ran = [];
  reg.addSettingsGroup({ id: 't-late', order: 5000, build: () => 'late', reset: () => ran.push('reset late') });
  reg.addSettingsGroup({ id: 't-early', order: 4000, build: () => 'early', shown: () => ran.push('shown early') });
  reg.addSettingsGroup({ id: 't-early', order: 4500, build: () => 'early again' });
  const mine = reg.settingsGroups().filter((g) => g.id.startsWith('t-'));
  assert.deepEqual(mine.map((g) => g.build()), ['early again', 'late']);
  reg.addSettingsRows('t-slot', { id: 'two', order: 2, build: () => ['b', null, 'c'] });
  reg.addSettingsRows('t-slot', { id: 'one', order: 1, build: () => 'a' });
  reg.addSettingsRows('t-slot', { id: 'bad', order: 3, build: () => { throw new Error('no'); } });
  const realError = console.error;
  console.error = () => {};
  try {
    assert.deepEqual(reg.slotRows('t-slot'), ['a', 'b', 'c']);
  } finally {
    console.error = realError;
  }
  assert.deepEqual(reg.slotRows('t-empty'), []);
  reg.settingsShown();
  reg.resetSettingsGroups();
  assert.deepEqual(ran, ['reset late']);
  assert.throws(() => reg.addSettingsGroup({ id: 'x' }), /needs build/);
});
