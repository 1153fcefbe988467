"""Command bridge benchmark on the real app: the invoke round trip, and a start to its main page.

One command, after a build:
    python3 bench/bridge_roundtrip.py [build-dir] [starts]

In one run, under Xvfb (no window manager), each figure beside its anchor, the framework's
test program (the same bridge with a one-line page and a one-command table):
 - 1,000 sequential invokes of `acrylic_now` (a main-thread command of the app's own table that
   reads one flag) from the app's main page once it has started, p50 / p99 per call; the anchor
   is 1,000 invokes of the test program's `echo_cmd` from its page. The page's clock ticks in
   whole milliseconds, so calls are timed in groups of ten.
 - `starts` starts (default 5) of each, taken in turns: from asking the already running
   WebKitWebDriver for a session (it starts the program) to the main page parsed with its first
   scripts run (the page's own domInteractive). WebKitWebDriver's own start, to answering on
   its port, is timed apart. The first start (a new web profile) is given on its own.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
STARTS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
os.environ.setdefault("QM_BUILD_DIR", build)
os.environ.setdefault("QM_BIN", os.path.join(build, "quillmoor"))
from harness import Desktop, QmApp  # noqa: E402

APP = os.environ["QM_BIN"]
TESTAPP = os.path.join(build, "tests", "qm_platform_testapp")
PROGRAMS = (("the app", APP, "acrylic_now", "window.__QM__ && document.readyState === 'complete'"),
            ("test program", TESTAPP, "echo_cmd", "window.__pageScriptRan !== undefined"))

ROUND_TRIPS = """
    const cmd = args[0];
    for (let i = 0; i < 50; i++) await __QM__.invoke(cmd, {i});
    const grouped = [];
    const t0 = performance.now();
    for (let g = 0; g < 100; g++) {
      const a = performance.now();
      for (let i = 0; i < 10; i++) await __QM__.invoke(cmd, {i});
      grouped.push((performance.now() - a) / 10);
    }
    return {grouped, total: performance.now() - t0};"""


def q(xs, f):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(f * len(xs)))]


def one_start(desk, binary, ready):
    """(driver start ms, session request to domInteractive ms, the app still running)."""
    app = QmApp(desk, binary=binary)
    d0 = time.time()
    app.start_driver()
    driver_ms = (time.time() - d0) * 1000
    t0 = time.time() * 1000
    app.start_session()
    app.wait(ready, timeout=120)
    interactive = app.eval("""
        const nav = performance.getEntriesByType('navigation')[0];
        return nav ? performance.timeOrigin + nav.domInteractive : performance.timing.domInteractive;""")
    return driver_ms, interactive - t0, app


def main():
    starts = {name: [] for name, *_ in PROGRAMS}
    drivers = []
    trips = {}
    with Desktop(wm=False, compositing=False) as desk:
        for n in range(STARTS):
            for name, binary, cmd, ready in PROGRAMS:
                driver_ms, first_ms, app = one_start(desk, binary, ready)
                try:
                    drivers.append(driver_ms)
                    starts[name].append(first_ms)
                    if n == STARTS - 1:
                        trips[name] = app.eval(ROUND_TRIPS, cmd, timeout=300)
                finally:
                    app.stop()
    for name, _, cmd, _ in PROGRAMS:
        g = trips[name]["grouped"]
        print(f"invoke round trip, {name} ({cmd}), 1000 calls: "
              f"p50 {q(g, 0.5):.3f} ms, p99 {q(g, 0.99):.3f} ms, mean {trips[name]['total'] / 1000:.3f} ms")
    for name, *_ in PROGRAMS:
        s = starts[name]
        later = s[1:] or s
        print(f"session request to the main page parsed, {name}: first start {s[0]:.0f} ms; "
              f"later {len(later)}: median {statistics.median(later):.0f} ms (min {min(later):.0f}, "
              f"max {max(later):.0f})")
    print(f"WebKitWebDriver's own start to answering ({len(drivers)} starts, apart from the above): "
          f"median {statistics.median(drivers):.0f} ms (min {min(drivers):.0f}, max {max(drivers):.0f})")
    print(f"load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
