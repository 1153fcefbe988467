// Closing the player and opening the next video at once: the dialog's close event comes
// as a task after close(), so it may arrive after the next video has already started.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge, settle, until } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
globalThis.__QM__ = fakeBridge({});

// jsdom has no dialog methods; these do what browsers do: close() ends `open` at once and
// fires "close" from a later task.
const Dialog = window.HTMLDialogElement.prototype;
Dialog.show = function show() { this.setAttribute('open', ''); };
Dialog.close = function close() {
  if (!this.hasAttribute('open')) return;
  this.removeAttribute('open');
  setTimeout(() => this.dispatchEvent(new window.Event('close')), 0);
};
Object.defineProperty(Dialog, 'open', { get() { return this.hasAttribute('open'); }, configurable: true });

// A YouTube IFrame API that swaps the element for a frame and reports ready soon after.
const made = [];
globalThis.YT = {
  Player: class {
    constructor(id, { videoId, events }) {
      const old = window.document.getElementById(id);
      const f = window.document.createElement('iframe');
      f.id = id;
      old.replaceWith(f);
      this.videoId = videoId;
      this.destroyed = false;
      made.push(this);
      setTimeout(() => { events.onReady(); events.onStateChange({ data: 1 }); }, 1);
    }
    playVideo() {} pauseVideo() {} stopVideo() {} seekTo() {} mute() {} unMute() {} setVolume() {}
    setPlaybackRate() {} loadVideoById(o) { this.videoId = o.videoId; }
    getCurrentTime() { return 0; } getDuration() { return 20; } getVideoLoadedFraction() { return 0; }
    getPlayerState() { return 1; } getPlaybackRate() { return 1; }
    destroy() { this.destroyed = true; const f = window.document.getElementById('yt-player'); if (f) f.remove(); }
  },
};

const { state } = await import('../../../ui/js/store.js');
state.settings = {};
const { initPlayer } = await import('../../../ui/js/player/index.js');
const { P, openPlayer, closePlayer, isOpen } = await import('../../../ui/js/player/core.js');
initPlayer();
after(() => { closePlayer(); window.close(); });

const video = (n) => ({ videoId: 'vid' + String(n).padStart(8, '0'), title: 'Video ' + n, duration: '0:20' });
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
