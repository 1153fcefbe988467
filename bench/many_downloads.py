"""16 throttled downloads at once through the real app under Xvfb: the app's
CPU time per progress event and the progress events per second that reach the
page. One command after a build:

    python3 bench/many_downloads.py [downloads] [bytes per second each]
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Desktop, QmApp, wait_until  # noqa: E402
from media import make_video, set_throttle  # noqa: E402
from test_downloads import LISTEN, Fakes  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 16
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 40000
    with Desktop(wm=False, compositing=False) as desk:
        fakes = Fakes(desk.root)
        try:
            ids = [f"Bench{i:06d}" for i in range(count)]
            for vid in ids:
                make_video(fakes.media_dir, vid, title=vid, author="Bench", seconds=6, video_bitrate="400k")
                set_throttle(fakes.media_dir, vid, rate)
            with QmApp(desk, env={"QM_GITHUB_BASE": fakes.github_base,
                                  "QM_YOUTUBE_WEB_BASE": fakes.youtube_base}) as app:
                app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                app.eval(LISTEN)
                app.eval("return await __QM__.invoke('setup_downloader', {});", timeout=180)
                pid = app.app_pids()[0]
                root = os.path.join(desk.root, "Downloads")
                cpu0, t0 = cpu_seconds(pid), time.monotonic()
                started = app.eval("""
                    return await Promise.all(args[0].map((v) =>
                      __QM__.invoke('start_download', {videoId: v, height: 720, folder: args[1]})));""", ids, root)
                wait_until(lambda: app.eval("return window.__ev['download-finished'].length;") >= len(started),
                           timeout=900, interval=0.5, what="every download")
                wall = time.monotonic() - t0
                cpu = cpu_seconds(pid) - cpu0
                events = app.eval("return window.__ev['download-progress'].length;")
                errors = app.eval("return window.__ev['download-finished'].filter((e) => e.error).length;")
                print(f"{len(started)} downloads at {rate} B/s each: {wall:.1f} s, {events} progress events "
                      f"({events / wall:.0f} per second reaching the page), app CPU {cpu:.2f} s "
                      f"({cpu / max(events, 1) * 1e6:.0f} us per event), {errors} failed")
        finally:
            fakes.close()


if __name__ == "__main__":
    main()
