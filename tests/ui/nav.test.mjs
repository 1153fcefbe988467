import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, source, freshStore } from './feeds_env.mjs';

makePage();
const store = await import('../../ui/js/store.js');
const nav = await import('../../ui/js/nav.js');
const { provide, withdraw } = await import('../../ui/js/ports/player.js');

test('the bus: listeners in order, a failing one does not stop the rest, off takes one away', () => {
  const got = [];
  const errors = [];
  const realError = console.error;
  console.error = (...a) => errors.push(a[0]);
  try {
    const offA = nav.on('demo', (d) => got.push('a' + d.n));
    nav.on('demo', () => { throw new Error('boom'); });
    nav.on('demo', (d) => got.push('c' + d.n));
    nav.emit('demo', { n: 1 });
    offA();
    nav.emit('demo', { n: 2 });
    nav.emit('nobody-listens', {});
  } finally {
    console.error = realError;
  }
  assert.deepEqual(got, ['a1', 'c1', 'c2']);
  assert.deepEqual(errors, ['Quillmoor: demo', 'Quillmoor: demo']);
});

test('setView stores the view, draws once and shrinks a playing video into the miniplayer', () => {
  freshStore(store);
  store.state.sources = [source(2, { name: 'beta' }), source(1, { name: 'Alpha' })];
  let draws = 0;
  nav.setRenderer(() => draws++);
  const box = document.getElementById('player');
  box.setAttribute('open', '');
  const log = [];
  provide({ playing: () => ({ videoId: 'x' }), miniPlayer: (on) => log.push('mini:' + on), closePlayer: () => log.push('close') });
  try {
    store.state.settings = { miniPlayer: true };
    nav.setView({ type: 'all' });
    store.state.settings = { miniPlayer: false };
    nav.setView({ type: 'settings' });
  } finally {
    box.removeAttribute('open');
    withdraw();
  }
  assert.deepEqual(log, ['mini:true', 'close']);
  assert.equal(draws, 2);
  assert.deepEqual(store.store.get('view'), { type: 'settings' });
  assert.deepEqual(nav.homeView(), { type: 'source', id: source(1).id, tab: 'videos' }, 'home is the first channel by name');
  store.state.sources = [];
  assert.deepEqual(nav.homeView(), { type: 'home' });
});
