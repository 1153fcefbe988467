"""Benchmark: web-process CPU per minute of playback in the app's player with its
controls hidden, against a bare <video> of the same clip in the same page. Real app
under Xvfb, the fake YouTube's player, a clip made by ffmpeg.

    python3 bench/player_cpu.py [seconds per run]
"""
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, FakeYouTube, QmApp, cpu_seconds, write_sources  # noqa: E402
from fake_player import make_clip, player_env  # noqa: E402

def measure(app, seconds):
    pids = app.web_pids()
    c0, t0 = cpu_seconds(pids), time.monotonic()
    app.eval("await new Promise((r) => setTimeout(r, arguments[0] * 1000)); return 1", seconds, timeout=seconds + 30)
    c1, t1 = cpu_seconds(pids), time.monotonic()
    return (c1 - c0) / (t1 - t0) * 60


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    tmp = tempfile.mkdtemp(prefix="qm-bench-")
    clip = os.path.join(tmp, "clip.mp4")
    make_clip(clip, seconds * 3 + 30)
    with FakeYouTube(1, videos=3, extra=["--clip", clip]) as yt:
        env = player_env(yt)
        with Desktop(compositing=False) as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=env) as app:
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90)
                app.eval("document.querySelector('#content .card .card-title').click(); return 1")
                app.wait("document.getElementById('player').open && !document.getElementById('vc').classList.contains('paused')", timeout=60)
                app.eval("document.getElementById('vc').classList.add('idle'); return 1")
                player = measure(app, seconds)
                app.eval("document.getElementById('vc-close').click(); return 1")
                app.wait("!document.getElementById('player').open", timeout=30)
                app.eval("""
                    const v = document.createElement('video');
                    v.id = 'bench-bare'; v.src = arguments[0]; v.muted = false; v.autoplay = true;
                    v.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;background:#000;z-index:999';
                    document.body.append(v);
                    await new Promise((r) => v.addEventListener('playing', r, { once: true }));
                    return 1""", yt.base + "/media/clip.mp4")
                bare = measure(app, seconds)
    print(f"web-process CPU per minute of playback ({seconds} s each, 640x360 H.264):")
    print(f"  the app's player, controls hidden: {player:6.2f} CPU-seconds per minute")
    print(f"  a bare <video> of the same clip:   {bare:6.2f} CPU-seconds per minute")
    print(f"  ratio {player / bare if bare else float('nan'):.2f}")


if __name__ == "__main__":
    main()
