// The comments section in the running player: under the details in the Description panel,
// hidden while comments are off, shown for the playing video once turned on, and emptied
// for the next video.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../foundation_env.mjs';
import { playerPage, video } from './player_env.mjs';

const page = await playerPage({
  get_comments: () => ({ comments: [], next: null }),
});
after(() => page.done());
const { window, state } = page;
const { openPlayer } = page.core;
const { enableComments, commentsSettingsChanged } = await import('../../../ui/js/player/comments.js');
const $ = (id) => window.document.getElementById(id);

test('the section follows the details, off by default, on for the playing video when turned on', async () => {
  await openPlayer(video(1));
  await until(() => $('comments') && $('player-info'), 'the details and the comments section');
  const body = $('vc-desc-body');
  const order = [...body.children].map((c) => c.id);
  assert.ok(order.indexOf('player-info') < order.indexOf('comments'), `comments after the details: ${order}`);
  assert.equal($('comments').hidden, true, 'off while comments are off');

  enableComments(true);
  state.settings.showComments = true;
  commentsSettingsChanged();
  assert.equal($('comments').hidden, false);
  const mod = await import('../../../ui/js/player/comments.js');
  assert.equal(mod.comments.videoId, video(1).videoId);

  await openPlayer(video(2));
  await until(() => mod.comments && mod.comments.videoId === video(2).videoId, 'the next video\'s comments');
  assert.equal($('comments').querySelectorAll('#comments-more:not([hidden])').length, 0);
  assert.equal(body.querySelectorAll('#comments').length, 1, 'mounted once');
  enableComments(false);
});

test('the Settings switch is offered only while comments are on, and it shows or hides the section', async () => {
  const { commentsSettingsRow } = await import('../../../ui/js/player/comments.js');
  enableComments(false);
  assert.equal(commentsSettingsRow(), null);
  enableComments(true);
  state.settings.showComments = false;
  commentsSettingsChanged();
  assert.equal($('comments').hidden, true);
  const row = commentsSettingsRow();
  assert.equal(row.querySelector('.set-name').textContent, 'Comments');
  const box = row.querySelector('input');
  box.checked = true;
  box.dispatchEvent(new window.Event('change'));
  assert.equal(state.settings.showComments, true);
  assert.equal($('comments').hidden, false);
  enableComments(false);
});
