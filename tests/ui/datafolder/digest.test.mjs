// The mirror keeps a digest of the last copy it sent, not the copy: equal texts give
// equal digests, and any change (one character, its place, the length) another one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow({ languages: ['en'] });
useWindow(window);
const { textDigest } = await import('../../../ui/js/datafolder/mirror.js');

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
