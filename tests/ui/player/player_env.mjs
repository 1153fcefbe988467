// A page with the player started in jsdom: dialogs that behave as browsers' do, a fake
// YouTube IFrame API, and a fake bridge.
import { makeWindow, useWindow, fakeBridge } from '../foundation_env.mjs';

export async function playerPage(handlers = {}) {
  const { window } = makeWindow();
  useWindow(window);
  const bridge = fakeBridge(handlers);
  // The loopback media address of a serving key, as the app's bridge makes it.
  bridge.convertFileSrc = (key, scheme) => (scheme === 'qmfile' ? 'http://127.0.0.1:9/' + encodeURIComponent(key) : null);
  globalThis.__QM__ = bridge;

  // jsdom has no dialog methods; these do what browsers do: close() ends `open` at once
  // and fires "close" from a later task.
  const Dialog = window.HTMLDialogElement.prototype;
  Dialog.show = function show() { this.setAttribute('open', ''); };
  Dialog.close = function close() {
    if (!this.hasAttribute('open')) return;
    this.removeAttribute('open');
    setTimeout(() => this.dispatchEvent(new window.Event('close')), 0);
  };
  Object.defineProperty(Dialog, 'open', { get() { return this.hasAttribute('open'); }, configurable: true });
  // jsdom's media elements do nothing; these keep what the player sets.
  const Media = window.HTMLMediaElement.prototype;
  Media.play = function play() { this.dataset.played = '1'; return Promise.resolve(); };
  Media.pause = function pause() { this.dataset.played = ''; };
  Media.load = function load() {};

  // A YouTube IFrame API that swaps the element for a frame and reports ready soon after.
  const made = [];
  globalThis.YT = {
    Player: class {
      constructor(id, { videoId, playerVars, events }) {
        const old = window.document.getElementById(id);
        const f = window.document.createElement('iframe');
        f.id = id;
        old.replaceWith(f);
        Object.assign(this, { videoId, vars: playerVars, destroyed: false, state: 1, time: 0, rate: 1 });
        made.push(this);
        setTimeout(() => { events.onReady(); events.onStateChange({ data: 1 }); }, 1);
      }
      playVideo() { this.state = 1; } pauseVideo() { this.state = 2; } stopVideo() {} seekTo(t) { this.time = t; }
      mute() {} unMute() {} setVolume() {}
      setPlaybackRate(r) { this.rate = r; } loadVideoById(o) { this.videoId = o.videoId; this.time = o.startSeconds; }
      getCurrentTime() { return this.time; } getDuration() { return 20; } getVideoLoadedFraction() { return 0; }
      getPlayerState() { return this.state; } getPlaybackRate() { return this.rate; }
      destroy() { this.destroyed = true; const f = window.document.getElementById('yt-player'); if (f) f.remove(); }
    },
  };

  const { state } = await import('../../../ui/js/store.js');
  state.settings = {};
  const { initPlayer } = await import('../../../ui/js/player/index.js');
  const core = await import('../../../ui/js/player/core.js');
  initPlayer();
  return { window, bridge, made, state, core, done: () => { core.closePlayer(); window.close(); } };
}

export const video = (n) => ({ videoId: 'vid' + String(n).padStart(8, '0'), title: 'Video ' + n, duration: '0:20' });
