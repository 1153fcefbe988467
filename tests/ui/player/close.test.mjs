// Closing the player and opening the next video at once: the dialog's close event comes
// as a task after close(), so it may arrive after the next video has already started.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { settle, until } from '../foundation_env.mjs';
import { playerPage, video } from './player_env.mjs';

const page = await playerPage();
after(() => page.done());
const { window, made } = page;
const { P, openPlayer, closePlayer, isOpen } = page.core;
const frame = () => window.document.getElementById('yt-player');

test('a video opened right after Close plays; the late close event leaves it alone', async () => {
  await openPlayer(video(1));
  await until(() => P.playState === 1, 'the first video playing');
  closePlayer();
  assert.equal(P.playing, null, 'Close ends the video at once');
  assert.equal(frame(), null);
  const second = openPlayer(video(2));
  await second;
  await settle();
  await new Promise((r) => setTimeout(r, 20));
  assert.ok(isOpen(), 'the player is open');
  assert.equal(P.playing && P.playing.videoId, video(2).videoId);
  assert.ok(frame(), 'the second video has its frame');
  assert.ok(P.yt, 'and its player');
  assert.equal(made.at(-1).destroyed, false);
  await until(() => P.playState === 1, 'the second video playing');
  assert.ok(window.document.body.classList.contains('player-open'));
});

test('closing the dialog any other way still ends the video', async () => {
  await openPlayer(video(3));
  await until(() => P.yt && frame(), 'the video playing');
  window.document.getElementById('player').close();
  await until(() => P.playing === null, 'the close event handled');
  assert.equal(frame(), null);
  assert.ok(!window.document.body.classList.contains('player-open'));
});
