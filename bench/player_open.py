"""Benchmark: from a click on a card to the first playing. The first open after start is
reported on its own, beside the median of the later opens of the same run (goal: the first
at most twice that median); each is split into the IFrame API (the script loads once per
page), the frame (player made -> ready) and the first play (ready -> playing). The first
click comes once the page is idle after start and has readied the player (the wait is
printed). Runs the real app under Xvfb against the fake YouTube's player with a clip made
by ffmpeg.

    python3 bench/player_open.py [opens]
"""
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, FakeYouTube, QmApp, write_sources  # noqa: E402
from fake_player import make_clip, player_env  # noqa: E402

OPEN = """
    performance.clearMarks();
    const cards = document.querySelectorAll('#content .card .card-title');
    const t0 = performance.now();
    cards[arguments[0] % cards.length].click();
    const end = Date.now() + 60000;
    while (!performance.getEntriesByName('qm-playing').length && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 5));
    }
    const at = (n) => { const e = performance.getEntriesByName(n)[0]; return e ? e.startTime : null; };
    return { click: t0, open: at('qm-open'), api: at('qm-api'), ready: at('qm-ready'), playing: at('qm-playing') };
"""


def split(r):
    made = r["api"] if r["api"] is not None else r["open"]
    return {"total": r["playing"] - r["click"], "api": (r["api"] - r["open"]) if r["api"] is not None else 0.0,
            "frame": r["ready"] - made, "play": r["playing"] - r["ready"]}


def main():
    opens = max(2, int(sys.argv[1]) if len(sys.argv) > 1 else 10)
    tmp = tempfile.mkdtemp(prefix="qm-bench-")
    clip = os.path.join(tmp, "clip.mp4")
    make_clip(clip, 30)
    with FakeYouTube(1, videos=max(opens, 2), extra=["--clip", clip]) as yt:
        env = player_env(yt)
        with Desktop(compositing=False) as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=env) as app:
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90)
                shown = time.monotonic()
                app.wait("performance.getEntriesByName('qm-warm').length > 0", timeout=60, what="the page idle, the player readied")
                warmed = time.monotonic() - shown
                rows = []
                for i in range(opens):
                    r = app.eval(OPEN, i, timeout=90)
                    if r["playing"] is None:
                        raise SystemExit(f"open {i + 1}: never played")
                    rows.append(split(r))
                    app.eval("document.getElementById('vc-close').click(); return 1")
                    app.wait("!document.getElementById('player').open", timeout=30)
    first, later = rows[0], rows[1:]
    med = statistics.median(r["total"] for r in later)
    print(f"click to first playing (ms); the first open after start, then {len(later)} later opens:")
    print(f"  first open {first['total']:7.1f}   later opens median {med:7.1f}  min {min(r['total'] for r in later):7.1f}"
          f"  max {max(r['total'] for r in later):7.1f}   first / median {first['total'] / med:.2f} (goal <= 2)")
    for key in ("api", "frame", "play"):
        print(f"  {key:5s}      {first[key]:7.1f}   later opens median {statistics.median(r[key] for r in later):7.1f}")
    print(f"  the page had readied the player {warmed:.1f} s after its cards showed")


if __name__ == "__main__":
    main()
