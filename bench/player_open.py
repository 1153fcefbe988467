"""Benchmark: from a click on a card to the first playing, over 10 opens, split into the
IFrame API (first open only: the script loads once per page), the frame (player made ->
ready) and the first play (ready -> playing). Runs the real app under Xvfb against the
fake YouTube's player with a clip made by ffmpeg.

    python3 bench/player_open.py [opens]
"""
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, FakeYouTube, QmApp, write_sources  # noqa: E402
from fake_player import make_clip, player_env  # noqa: E402


def main():
    opens = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    tmp = tempfile.mkdtemp(prefix="qm-bench-")
    clip = os.path.join(tmp, "clip.mp4")
    make_clip(clip, 30)
    with FakeYouTube(1, videos=max(opens, 2), extra=["--clip", clip]) as yt:
        env = player_env(yt)
        with Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=env) as app:
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90)
                rows = []
                for i in range(opens):
                    r = app.eval("""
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
                    """, i, timeout=90)
                    if r["playing"] is None:
                        raise SystemExit(f"open {i + 1}: never played")
                    made = r["api"] if r["api"] is not None else r["open"]
                    rows.append({"total": r["playing"] - r["click"], "api": (r["api"] - r["open"]) if r["api"] is not None else 0.0,
                                 "frame": r["ready"] - made, "play": r["playing"] - r["ready"]})
                    app.eval("document.getElementById('vc-close').click(); return 1")
                    app.wait("!document.getElementById('player').open", timeout=30)
    print(f"click to first playing over {opens} opens (ms):")
    for key in ("total", "api", "frame", "play"):
        vals = [r[key] for r in rows]
        print(f"  {key:6s} median {statistics.median(vals):7.1f}  min {min(vals):7.1f}  max {max(vals):7.1f}")
    print(f"  api on the first open {rows[0]['api']:.1f} ms; later opens reuse the loaded script")


if __name__ == "__main__":
    main()
