import { test } from 'node:test';
import assert from 'node:assert/strict';

const { makePort } = await import('../../../ui/js/ports/port.js');
const players = await import('../../../ui/js/ports/player.js');
const downloads = await import('../../../ui/js/ports/downloads.js');
const accounts = await import('../../../ui/js/ports/account.js');

test('a port: defaults until provided, provided slots, null puts the default back', () => {
  const { port, provide, provided, withdraw } = makePort('demo', { count: () => 0, name: () => 'none' });
  assert.equal(port.count(), 0);
  assert.equal(provided('count'), false);
  provide({ count: (n) => n * 2 });
  assert.equal(port.count(21), 42);
  assert.equal(port.name(), 'none', 'a slot not given keeps its default');
  assert.equal(provided('count'), true);
  provide({ name: () => 'two' });
  assert.equal(port.count(1), 2, 'a second provide leaves the first one\'s slots');
  provide({ count: null });
  assert.equal(port.count(5), 0);
  assert.equal(provided('count'), false);
  withdraw();
  assert.equal(port.name(), 'none');
});

test('a port refuses what it does not declare', () => {
  const { port, provide } = makePort('demo', { count: () => 0 });
  assert.throws(() => provide({ cuont: () => 1 }), /demo has no slot cuont/);
  assert.throws(() => provide({ count: 3 }), /must be a function/);
  assert.throws(() => { port.count = () => 9; }, TypeError);
  assert.throws(() => makePort('bad', { x: 1 }), /default function/);
});

test('every default of the real ports answers as a page without that subsystem', () => {
  const cases = [
    [players.player.playing, [], null],
    [players.player.queue, [], null],
    [players.player.videoMenu, [{}, null, {}], null],
    [players.player.membersNote, [{}], null],
    [players.player.shortcutRows, [], []],
    [downloads.downloads.records, [], new Map()],
    [downloads.downloads.isPending, [{ status: 'queued' }], false],
    [downloads.downloads.anyPending, [], false],
    [downloads.downloads.haveDownload, ['x'], false],
    [downloads.downloads.goneForSource, [{}, {}], []],
    [downloads.downloads.goneTag, ['x'], null],
    [downloads.downloads.autoRow, [{}], null],
    [downloads.downloads.lastSync, [], 0],
    [accounts.account.rememberAccess, ['x', {}], undefined],
  ];
  for (const [fn, args, want] of cases) assert.deepEqual(fn(...args), want);
  const img = {};
  assert.equal(downloads.downloads.savedThumb(img, 'x'), img);
  for (const slot of ['openPlayer', 'channelQueue', 'listQueue', 'playQueue']) assert.equal(players.provided(slot), false);
  for (const slot of ['setListAuto', 'openBatchModal']) assert.equal(downloads.provided(slot), false);
});
