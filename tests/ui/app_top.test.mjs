// The main page's script starts the app only as the top window: a copy of the
// page inside another page's frame stays inert. (In the real app a frame never
// gets the page at all; this shows the page's own check behind that refusal.)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow, fakeBridge, settle } from './foundation_env.mjs';

const windows = [];
after(() => { for (const w of windows) w.close(); });
// The started page keeps its own timers (feeds, sweeps) for ever: they must not
// keep the test process alive. The test's own waits use the real ones.
const realSetTimeout = globalThis.setTimeout;
for (const name of ['setTimeout', 'setInterval']) {
  const real = globalThis[name];
  globalThis[name] = (...a) => { const t = real(...a); if (t && t.unref) t.unref(); return t; };
}
const pause = (ms) => new Promise((r) => realSetTimeout(r, ms));

function page() {
  const { window } = makeWindow({ languages: ['en'] });
  windows.push(window);
  useWindow(window);
  const bridge = fakeBridge({ list_sources: () => [], set_tray: () => null, app_ready: () => null });
  globalThis.__QM__ = bridge;
  return { window, bridge };
}

test('inside a frame the page does not start', async () => {
  const { window, bridge } = page();
  const frame = window.document.createElement('iframe');
  window.document.body.append(frame);
  const inner = frame.contentWindow;
  assert.notEqual(inner.top, inner);
  globalThis.window = inner;
  await import('../../ui/app.js?in-a-frame');
  for (let i = 0; i < 20; i++) await settle();
  await pause(200);
  assert.deepEqual(bridge.calls, [], 'no command reached from a framed copy');
});

test('as the top window it starts and calls its commands', async () => {
  const { bridge } = page();
  await import('../../ui/app.js?top');
  // The feature modules load first: wait in real time, with a generous bound.
  const end = Date.now() + 20000;
  while (!bridge.calls.some((c) => c.cmd === 'list_sources') && Date.now() < end) await pause(20);
  assert.ok(bridge.calls.some((c) => c.cmd === 'list_sources'), JSON.stringify(bridge.calls.map((c) => c.cmd)));
});
