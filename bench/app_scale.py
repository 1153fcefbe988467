"""The real app at scale under Xvfb: 100 followed channels of 30 videos each against the
fake YouTube, "All videos" shown. Reports:

- the PSS of the app and of every process it started (the web and network processes),
  split by process, after the feeds are in and "All videos" is drawn, and the app's own
  again once the threads its reads started have left;
- the time from a real click on "All videos" (xdotool) to its cards drawn and painted;
- frame times while the main area scrolls through the list (median and 95th percentile),
  split into the frames in which the window of drawn cards moved and the others, with the
  processor share of each process while it scrolls (where a frame's time goes);
- then, in the same window, what WebKit itself takes here: the frame cadence with nothing
  to draw, and scrolling a still page of plain boxes in a scroller of the main area's size
  and place, the same distance per frame (the floor under the app's figure);
- and, once the app has quit, the PSS of a bare GTK window of the same size with one web
  view showing a few lines (build/bench/bench_webview_floor) and of the processes it
  started: what the toolkit and WebKit take before any of the app's own.

    python3 bench/app_scale.py [--bin PATH] [--channels N] [--videos N] [--compositing]    (after a build)

The test harness turns WebKit's compositing off; --compositing leaves it to WebKit, as
the app runs for users (on a machine without a graphics card it composites in software).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import BUILD_DIR, Desktop, FakeYouTube, QmApp, cpu_seconds, process_stats, wait_until, write_sources  # noqa: E402

CLICK_TO_DRAWN = """
const button = document.getElementById('nav-all');
const store = await import('/js/store.js');
store.state.settings.showAll = true;
(await import('/js/sidebar.js')).renderSidebar();
window.__drawn = null;
button.addEventListener('pointerdown', () => {
  const t0 = performance.now();
  const check = () => {
    const grid = document.querySelector('#content .grid');
    if (store.state.view.type === 'all' && grid && grid.querySelector('.card')) {
      // The frame after the one that drew them: the cards are on screen.
      requestAnimationFrame(() => { window.__drawn = { ms: performance.now() - t0, cards: grid.querySelectorAll('.card').length }; });
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}, { once: true, capture: true });
const r = button.getBoundingClientRect();
return [r.left + r.width / 2, r.top + r.height / 2];
"""

# args: px a frame (0: frames with nothing to draw), most frames, the drawn items' selector.
SCROLL_FRAMES = """
const main = document.querySelector('.main');
const drawnItems = args[2] || '#content .card';
main.scrollTop = 0;
const frames = [];
const moved = [];
window.__scrolled = null;
let last = performance.now();
let firstDrawn = null;
const step = (t) => {
  frames.push(t - last);
  last = t;
  // The window of drawn cards moved in the frame just shown when its first card changed.
  const first = document.querySelector(drawnItems);
  moved.push(first !== firstDrawn);
  firstDrawn = first;
  main.scrollTop += args[0];
  if (frames.length < args[1] && main.scrollTop + main.clientHeight < main.scrollHeight - 2) requestAnimationFrame(step);
  else window.__scrolled = { frames: frames.slice(3), moved: moved.slice(3), height: main.scrollHeight,
                             cards: document.querySelectorAll(drawnItems).length };
};
requestAnimationFrame(step);
return true;
"""


# The page replaced by one scroller where the main area was, filled with still boxes the size
# of the cards, two lines of text each: no list window, no images, no toolbar.
STILL_PAGE = """
const main = document.querySelector('.main').getBoundingClientRect();
const card = document.querySelector('#content .card').getBoundingClientRect();
document.body.innerHTML = '';
const box = document.createElement('div');
box.style.cssText = `position:fixed; left:${main.left}px; top:${main.top}px; width:${main.width}px;
  height:${main.height}px; overflow-y:scroll; background:#1b1a18; color:#ddd; font:14px sans-serif`;
const grid = document.createElement('div');
grid.style.cssText = `display:grid; gap:16px; padding:24px 20px 48px 28px;
  grid-template-columns:repeat(auto-fill, minmax(${card.width - 16}px, 1fr))`;
for (let i = 0; i < args[0]; i++) {
  const c = document.createElement('div');
  c.style.cssText = `height:${card.height}px; background:#2a2825`;
  c.innerHTML = `<div style="padding:8px">Video number ${i}, a title of some words</div><div style="padding:0 8px">Channel</div>`;
  grid.append(c);
}
box.append(grid);
document.body.append(box);
box.classList.add('main');
return true;
"""

def children_of(pid):
    """Every process below pid (the web, network and other helper processes)."""
    kids = {}
    for p, fields in process_stats():
        kids.setdefault(int(fields[1]), []).append(p)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_split_kb(pid):
    """The PSS of one process by kind of mapping: malloc's heap and arenas, other
    anonymous memory, the executable, the GL driver, other shared libraries, X
    shared memory, the rest."""
    out = {}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and all(c in "0123456789abcdef-" for c in head[0]):
                    lo, hi = (int(x, 16) for x in head[0].split("-"))
                    path = head[5] if len(head) > 5 else ""
                    if path == "[heap]" or (not path and lo % (64 << 20) == 0 and hi - lo <= (64 << 20)):
                        kind = "malloc heap and arenas"
                    elif not path:
                        kind = "other anonymous"
                    elif path.startswith("/SYSV"):
                        kind = "X shared memory"
                    elif os.path.basename(path) == "quillmoor":
                        kind = "the executable"
                    elif any(k in path for k in ("LLVM", "/dri/", "gallium", "libz3", "libEGL", "libGLX", "libgbm")):
                        kind = "GL driver"
                    elif ".so" in path:
                        kind = "other shared libraries"
                    else:
                        kind = "other"
                elif line.startswith("Pss:") and kind:
                    out[kind] = out.get(kind, 0) + int(head[1])
    except OSError:
        pass
    return out


def floor_pss(desk, size):
    """Runs the bare web view in this desktop and returns (name, pid, PSS in kB) for it and
    every process it started, once its page is drawn."""
    binary = os.path.join(BUILD_DIR, "bench", "bench_webview_floor")
    env = desk.base_env({"HOME": os.path.join(desk.root, "floor-home")})
    proc = subprocess.Popen([binary, str(size[0]), str(size[1])], env=env, stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "drawn":
            raise RuntimeError("the bare web view did not draw its page")
        time.sleep(2)
        found = [(name_of(p), p, pss_kb(p)) for p in [proc.pid] + children_of(proc.pid)]
        return [row for row in found if row[2]]
    finally:
        proc.kill()
        proc.wait()


def threads_of(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def settle_threads(pid, still_for=12, most=90):
    """Waits until the process's thread count has not changed for `still_for` seconds (the
    app's pools let an idle thread go after 10 s); answers the count."""
    seen, since, start = threads_of(pid), time.monotonic(), time.monotonic()
    while time.monotonic() - since < still_for and time.monotonic() - start < most:
        time.sleep(1)
        now = threads_of(pid)
        if now != seen:
            seen, since = now, time.monotonic()
    return seen


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=None, help="the quillmoor to measure (default: build/quillmoor)")
    ap.add_argument("--channels", type=int, default=100)
    ap.add_argument("--videos", type=int, default=30)
    ap.add_argument("--compositing", action="store_true", help="let WebKit composite, as for users")
    a = ap.parse_args()
    shown = a.channels * a.videos
    with FakeYouTube(a.channels, videos=a.videos) as yt, Desktop() as desk:
        if a.compositing:
            desk.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = ""  # an empty value is left out of the app's environment
        write_sources(desk, yt.channels)
        with QmApp(desk, env=yt.env(), binary=a.bin) as app:
            app.wait("document.readyState === 'complete'")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            wait_until(lambda: app.eval("""const s = await import('/js/store.js');
                return Object.keys(s.state.feeds).length === args[0];""", a.channels), timeout=240, interval=0.5,
                       what="every feed")
            x, y = app.eval(CLICK_TO_DRAWN)
            wx, wy, _, _ = desk.geometry(wid)
            desk.xdotool("mousemove", int(wx + x), int(wy + y))
            time.sleep(0.3)
            desk.xdotool("click", 1)
            drawn = wait_until(lambda: app.eval("return window.__drawn;"), timeout=120, what="All videos drawn")
            time.sleep(3)
            pids = app.app_pids()
            root = min(pids) if pids else None
            busy = {p: name_of(p) for p in ([root] + children_of(root) if root else [])}
            busy[desk.procs[0].pid] = "Xvfb"
            cpu0 = {p: cpu_seconds([p]) for p in busy}
            t0 = time.monotonic()
            app.eval(SCROLL_FRAMES, 80, 400)
            scroll = wait_until(lambda: app.eval("return window.__scrolled;"), timeout=600, interval=0.05, what="the scrolling")
            wall = time.monotonic() - t0
            share = [(busy[p], (cpu_seconds([p]) - cpu0[p]) / wall) for p in busy]
            time.sleep(2)
            pids = app.app_pids()
            root = min(pids) if pids else None
            rows = []
            size = desk.geometry(wid)[2:]
            split = pss_split_kb(root) if root else {}
            if root:
                for p in [root] + children_of(root):
                    kb = pss_kb(p)
                    if kb:
                        rows.append((name_of(p), p, kb))
            threads_before = threads_of(root) if root else 0
            threads_after = settle_threads(root) if root else 0
            settled = pss_kb(root) if root else 0
            app.eval(SCROLL_FRAMES, 0, 300)
            idle = wait_until(lambda: app.eval("return window.__scrolled;"), timeout=600, interval=0.05, what="idle frames")
            app.eval(STILL_PAGE, shown)
            time.sleep(1)
            app.eval(SCROLL_FRAMES, 80, 400, ".main div")
            still = wait_until(lambda: app.eval("return window.__scrolled;"), timeout=600, interval=0.05,
                               what="the still page's scrolling")
        # After the app and its processes are gone, so that none shares the libraries' pages.
        wait_until(lambda: not app.app_pids(), timeout=60, what="the app to quit")
        floor = floor_pss(desk, size)
    total = sum(kb for _, _, kb in rows)
    print(f"{a.channels} channels x {a.videos} videos, \"All videos\" ({shown} videos, {drawn['cards']} cards in the page), "
          f"compositing {'as WebKit decides' if a.compositing else 'off'}; load average {os.getloadavg()[0]:.1f}")
    print("PSS by process:")
    for name, pid, kb in rows:
        print(f"  {name:<24} {pid:>8}  {kb / 1024:8.1f} MB")
    print(f"  {'all':<24} {'':>8}  {total / 1024:8.1f} MB")
    if split:
        print("The app's own process by kind of memory (shared libraries' PSS falls as more processes map them):")
        for kind, kb in sorted(split.items(), key=lambda kv: -kv[1]):
            print(f"  {kind:<24} {kb / 1024:8.1f} MB")
    print(f"The app's own process once its idle threads have left ({threads_before} -> {threads_after} threads): "
          f"{settled / 1024:.1f} MB")
    print(f"Click on All videos to its cards drawn: {drawn['ms']:.0f} ms")
    f = scroll["frames"]
    print(f"Scrolling ({len(f)} frames over {scroll['height']} px): median {statistics.median(f):.1f} ms, "
          f"95th percentile {pct(f, 0.95):.1f} ms, worst {max(f):.1f} ms")
    for label, want in (("the window of cards moved", True), ("it did not", False)):
        part = [x for x, m in zip(f, scroll["moved"]) if m == want]
        if part:
            print(f"  frames in which {label}: {len(part)}, median {statistics.median(part):.1f} ms, "
                  f"95th percentile {pct(part, 0.95):.1f} ms")
    print("  processor share while scrolling: " + ", ".join(f"{n} {v * 100:.0f} %" for n, v in share))
    print(f"A bare GTK window of {size[0]}x{size[1]} with one web view (a few lines of page), PSS by process:")
    for name, pid, kb in floor:
        print(f"  {name:<24} {pid:>8}  {kb / 1024:8.1f} MB")
    print(f"  {'all':<24} {'':>8}  {sum(kb for _, _, kb in floor) / 1024:8.1f} MB")
    print("What WebKit itself takes in this window:")
    f = idle["frames"]
    print(f"  frames with nothing to draw: median {statistics.median(f):.1f} ms, "
          f"95th percentile {pct(f, 0.95):.1f} ms (the page's clock counts whole milliseconds)")
    f = still["frames"]
    print(f"  scrolling a still page of {shown} plain boxes the same way: median {statistics.median(f):.1f} ms, "
          f"95th percentile {pct(f, 0.95):.1f} ms, worst {max(f):.1f} ms")


if __name__ == "__main__":
    main()
