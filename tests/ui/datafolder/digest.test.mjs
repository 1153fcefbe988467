// The mirror keeps a digest of the last copy it sent, not the copy: equal texts give
// equal digests, and any change (one character, its place, the length) another one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow({ languages: ['en'] });
useWindow(window);
const { textsDigest, snapshotDigest } = await import('../../../ui/js/datafolder/mirror.js');
const textDigest = (text) => textsDigest([text]);

test('a digest tells texts apart as the texts would', () => {
  const base = JSON.stringify({ downloads: Array.from({ length: 2000 }, (_, i) => ({ id: 'h' + i, path: '/v/' + i + '.mp4' })) });
  const mid = Math.floor(base.length / 2);
  const changed = [
    ['one character', base.slice(0, mid) + (base[mid] === 'x' ? 'y' : 'x') + base.slice(mid + 1)],
    ['two characters swapped', base.slice(0, mid) + base[mid + 1] + base[mid] + base.slice(mid + 2)],
    ['longer', base + ' '],
    ['shorter', base.slice(0, -1)],
    ['empty', ''],
  ];
  assert.equal(textDigest(base), textDigest(String(base)));
  const seen = new Set([textDigest(base)]);
  for (const [label, text] of changed) {
    if (text === base) continue;
    const d = textDigest(text);
    assert.ok(!seen.has(d), label);
    seen.add(d);
  }
});

test('a snapshot is digested key by key without one text of it, and told apart as its text would be', () => {
  const big = 'x'.repeat(5000);
  const base = { settings: '{"a":1}', downloaded: big, view: '"home"' };
  const changed = [
    ['a value changed', { ...base, view: '"all"' }],
    ['text moved from a key into its value', { setting: 's{"a":1}', downloaded: big, view: '"home"' }],
    ['text moved from one value into the next', { settings: '{"a":1', downloaded: '}' + big, view: '"home"' }],
    ['the keys in another order', { downloaded: big, settings: '{"a":1}', view: '"home"' }],
    ['a key more', { ...base, extra: '' }],
    ['a key less', { settings: base.settings, downloaded: big }],
    ['nothing', {}],
  ];
  assert.equal(snapshotDigest(base), snapshotDigest({ ...base }));
  const seen = new Set([snapshotDigest(base)]);
  for (const [label, snap] of changed) {
    const d = snapshotDigest(snap);
    assert.ok(!seen.has(d), label);
    seen.add(d);
  }
});
