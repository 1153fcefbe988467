"""Command bridge benchmark: invoke round trip and time to the page's first script.

One command, after a build:
    python3 bench/bridge_roundtrip.py [build-dir]

Runs the framework's test program under Xvfb (no window manager), then
 - 1,000 sequential invokes of a trivial main-thread command from the page,
   reporting p50 / p99 / max of the page-measured round trip;
 - five cold starts, reporting the time from launching the process to the first
   script of its page running (performance.timeOrigin + the page's own stamp).
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
os.environ.setdefault("QM_BUILD_DIR", build)
from harness import Desktop, QmApp  # noqa: E402

TESTAPP = os.path.join(build, "tests", "qm_platform_testapp")


def main():
    with Desktop(wm=False) as desk:
        with QmApp(desk, binary=TESTAPP) as app:
            app.wait("!!window.__QM__")
            # The page's clock ticks in whole milliseconds, so single calls are also
            # timed in groups of ten (0.1 ms resolution per call).
            res = app.eval("""
                for (let i = 0; i < 50; i++) await __QM__.invoke('echo_cmd', {i});
                const single = [], grouped = [];
                const t0 = performance.now();
                for (let g = 0; g < 100; g++) {
                  const a = performance.now();
                  for (let i = 0; i < 10; i++) {
                    const b = performance.now();
                    await __QM__.invoke('echo_cmd', {i});
                    single.push(performance.now() - b);
                  }
                  grouped.push((performance.now() - a) / 10);
                }
                return {single, grouped, total: performance.now() - t0};""", timeout=120)
        for name in ("single", "grouped"):
            res[name].sort()
        g = res["grouped"]
        s1 = res["single"]
        q = lambda xs, f: xs[min(len(xs) - 1, int(f * len(xs)))]
        print(f"invoke round trip over 1000 calls: mean {res['total'] / 1000:.3f} ms; "
              f"per-call (groups of 10) p50 {q(g, 0.5):.2f} ms, p99 {q(g, 0.99):.2f} ms; "
              f"single calls (1 ms clock) p50 {q(s1, 0.5):.0f} ms, p99 {q(s1, 0.99):.0f} ms, max {s1[-1]:.0f} ms")
        starts = []
        for _ in range(5):
            t0 = time.time() * 1000
            with QmApp(desk, binary=TESTAPP) as app:
                app.wait("window.__pageScriptRan !== undefined")
                first = app.eval("return performance.timeOrigin + window.__pageScriptRan")
            starts.append(first - t0)
        print(f"process start to the page's first script (5 cold starts): median {statistics.median(starts):.0f} ms, "
              f"min {min(starts):.0f} ms, max {max(starts):.0f} ms")


if __name__ == "__main__":
    main()
