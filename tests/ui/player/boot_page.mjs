// Boots one whole page (the main window's, or the pop-out's with "pip") in jsdom with
// every real module the app loads, and prints the player's call points that are still
// at their do-nothing default as JSON. Run in a process of its own per page: the modules
// keep their state for the life of the process.
import { makeWindow, useWindow, fakeBridge, settle } from '../foundation_env.mjs';

const pip = process.argv[2] === 'pip';
const { window } = makeWindow({ languages: ['en'] });
useWindow(window);
if (pip) globalThis.__QM_PIP__ = true;
const Dialog = window.HTMLDialogElement.prototype;
Dialog.show = function show() { this.setAttribute('open', ''); };
Dialog.showModal = function showModal() { this.setAttribute('open', ''); };
Dialog.close = function close() { this.removeAttribute('open'); };
// What jsdom lacks and the page reaches for while it starts.
for (const name of ['ResizeObserver', 'IntersectionObserver']) {
  if (!window[name]) {
    window[name] = class { observe() {} unobserve() {} disconnect() {} };
    globalThis[name] = window[name];
  }
}
if (!window.HTMLElement.prototype.showPopover) {
  window.HTMLElement.prototype.showPopover = function showPopover() {};
  window.HTMLElement.prototype.hidePopover = function hidePopover() {};
}
globalThis.MutationObserver = window.MutationObserver;
globalThis.getComputedStyle = window.getComputedStyle.bind(window);
globalThis.innerWidth = 1400;
globalThis.innerHeight = 900;

// Every command answers "nothing": the start goes its whole way without a native side.
const done = () => Promise.resolve();
const bridge = fakeBridge(new Proxy({}, { get: () => () => null, has: () => true }),
  { windowApi: { setAlwaysOnTop: done, startResizeDragging: done } });
bridge.convertFileSrc = (key, scheme) => `http://127.0.0.1:9/${scheme}/${encodeURIComponent(key)}`;
globalThis.__QM__ = bridge;

const errors = [];
const logError = console.error;
console.error = (...a) => { errors.push(a.map(String).join(' ')); };

const { boot, loadModules } = await import('../../../ui/js/boot.js');
const { unfilled } = await import('../../../ui/js/player/wiring.js');
const { unprovided } = await import('../../../ui/js/ports/port.js');
const modules = await loadModules();
await boot({ modules, reload: () => {} });
await settle(20);
console.error = logError;

const names = unfilled();
process.stdout.write(JSON.stringify({ page: pip ? 'pip' : 'main', unfilled: names, ports: unprovided(), errors }) + '\n');
window.close();
process.exit(0);
