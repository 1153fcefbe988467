"""Benchmark: a right-click on a video card in the main window to its menu on screen
(the menu built, placed and painted: two animation frames after the event), 30 times.

    python3 bench/menu_open.py [times]
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, FakeYouTube, QmApp, write_sources  # noqa: E402

RUN = r"""
const [times] = args;
const cards = [...document.querySelectorAll('#content .card')];
const out = [];
for (let i = 0; i < times; i++) {
  const card = cards[i % cards.length];
  const r = card.getBoundingClientRect();
  const t0 = performance.now();
  card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + 20 }));
  if (!document.querySelector('.ctx-menu')) throw new Error('no menu');
  await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  out.push(performance.now() - t0);
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await new Promise((ok) => setTimeout(ok, 30));
}
return out;
"""


def main():
    times = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    with FakeYouTube(1, videos=12) as yt, Desktop(compositing=False) as desk:
        write_sources(desk, yt.channels)
        with QmApp(desk, env=yt.env()) as app:
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90)
            res = app.eval(RUN, times, timeout=120)
    print(f"right-click on a card to its menu shown, {times} times (ms):")
    print(f"  median {statistics.median(res):7.2f}  min {min(res):7.2f}  max {max(res):7.2f}")


if __name__ == "__main__":
    main()
