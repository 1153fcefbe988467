// Both pages booted whole, with every module the app loads: no call point of the player
// and no slot of a port may be left at its do-nothing default, in the main window or in the pop-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MAIN_ONLY = ['downloads.checkAutoSoon', 'downloads.autoRow', 'downloads.setListAuto', 'downloads.autoDownloadLists',
  'downloads.loadAutoLists', 'downloads.untryQueued'];

for (const page of ['main', 'pip']) {
  test(`the ${page} page's boot fills every call point of the player`, () => {
    const out = execFileSync(process.execPath, [path.join(HERE, 'boot_page.mjs'), page], { encoding: 'utf8', timeout: 60000 });
    const got = JSON.parse(out.trim().split('\n').pop());
    assert.equal(got.page, page);
    assert.deepEqual(got.unfilled, [], `${page}: call points left at their do-nothing default: ${got.unfilled.join(', ')}` +
      (got.errors.length ? `\nthe start said: ${got.errors.join('\n')}` : ''));
    // The ports the feed pages reach the subsystems through: every slot given, but the
    // auto-download ones in the pop-out, which draws no sidebar and runs no auto-downloads.
    const mainOnly = page === 'pip' ? MAIN_ONLY : [];
    assert.deepEqual(got.ports.filter((n) => !mainOnly.includes(n)), [], `${page}: port slots no subsystem gave`);
  });
}

test('a call point is filled only by its owner, and a slot left at its stand-in is named', async () => {
  const { callPoints, fill, filled, unfilled } = await import('../../../ui/js/player/wiring.js');
  const none = () => {};
  const demo = callPoints('demoTable', { a: ['one', none], b: ['two', () => 0], c: [{ main: 'one', pip: 'three' }, none] });
  assert.ok(unfilled().includes('demoTable.a'));
  assert.throws(() => fill('demoTable', 'two', { a: () => 1 }), /demoTable\.a is filled by one, not two/);
  assert.throws(() => fill('demoTable', 'one', { z: () => 1 }), /demoTable has no slot z/);
  assert.throws(() => fill('demoTable', 'one', { a: 5 }), /must be a function/);
  assert.throws(() => fill('nope', 'one', {}), /no call points nope/);
  assert.throws(() => fill('demoTable', 'three', { c: none }), /filled by one/, 'the main page: the pop-out\'s owner is refused');
  fill('demoTable', 'one', { a: () => 'A', c: () => 'C' });
  assert.equal(demo.a(), 'A');
  assert.equal(filled('demoTable', 'a'), true);
  assert.equal(filled('demoTable', 'b'), false);
  assert.deepEqual(unfilled().filter((n) => n.startsWith('demoTable.')), ['demoTable.b']);
});
