"""Benchmark: the web process's CPU while two downloads each send 10 progress events a
second for 60 s, with the Downloads page on show, against the same page idle. The
downloads run through the app's own downloader: yt-dlp is a stand-in (installed from the
fake GitHub like the real one) that prints yt-dlp's progress lines in the app's template at
a fixed rate and fetches nothing. Real app under Xvfb.

    python3 bench/downloads_cpu.py [seconds] [--compositing]    (after a build)

Compositing is off unless --compositing leaves it to WebKit, as the app runs for users (and the
tests run it).
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

import test_downloads as dl  # noqa: E402
from harness import Desktop, QmApp, cpu_seconds, wait_until  # noqa: E402

# yt-dlp's progress lines at 10 a second for the video part, as the app's template shapes
# them; it runs until it is stopped (the app's quit ends it). It answers --help as yt-dlp does.
STAND_IN = r"""#!/usr/bin/env python3
import sys, time
args = sys.argv[1:]
if "--help" in args or "--version" in args:
    print("Usage: yt-dlp [OPTIONS] URL [URL...]")
    sys.exit(0)
vid = args[-1].rsplit("=", 1)[-1]
name = "Bench/Videos/%s/%s 1080p.f137.mp4" % (vid, vid)
total = 200_000_000
start = time.monotonic()
n = 0
while time.monotonic() - start < 600:
    n += 1
    done = min(total - 1, n * 150_000)
    pct = done / total * 100
    sys.stdout.write('QMP %5.1f%%|  1.43MiB/s|02:10|%d|%d|NA|"%s"\n' % (pct, done, total, name))
    sys.stdout.flush()
    time.sleep(max(0.0, start + n * 0.1 - time.monotonic()))
"""

VIDEOS = [{"videoId": "Bench00001a", "title": "Bench one", "channelId": "UC" + "b" * 22, "author": "Bench"},
          {"videoId": "Bench00002b", "title": "Bench two", "channelId": "UC" + "b" * 22, "author": "Bench"}]


def measure(app, seconds):
    pids = app.web_pids()
    c0, t0 = cpu_seconds(pids), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pids), time.monotonic()
    return (c1 - c0) / (t1 - t0) * 100


def main():
    words = [a for a in sys.argv[1:] if not a.startswith("--")]
    seconds = int(words[0]) if words else 60
    compositing = "--compositing" in sys.argv[1:]
    with Desktop(wm=False, compositing=compositing) as desk:
        fakes = dl.Fakes(desk.root)
        dl.write_exec(os.path.join(fakes.github_dir, dl.YTDLP_ASSET), STAND_IN)
        folder = os.path.join(desk.root, "Saved")
        try:
            # Nothing reaches the internet: YouTube's hosts point at a closed loopback port.
            env = {"QM_GITHUB_BASE": fakes.github_base, "QM_YOUTUBE_WEB_BASE": "http://127.0.0.1:9",
                   "QM_YOUTUBE_IMAGE_BASE": "http://127.0.0.1:9"}
            with QmApp(desk, env=env) as app:
                app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
                app.eval("return await __QM__.invoke('setup_downloader', {})", timeout=180)
                app.eval("""
                  Object.assign((await import('/js/store.js')).state.settings, { downloadFolder: args[0] });
                  (await import('/js/nav.js')).setView({ type: 'downloads' });
                  return 1""", folder)
                time.sleep(3)
                idle = measure(app, seconds)
                app.eval("""
                  const q = await import('/js/downloads/queue.js'); window.__dlq = q;
                  for (const v of args[0]) await q.startDownload(v, 1080, '1080p', null);
                  return 1""", VIDEOS, timeout=60)
                wait_until(lambda: app.eval(
                    "return document.querySelectorAll('#content .dl-row.downloading .dl-pct').length") == 2,
                    timeout=60, what="both downloads' rows showing progress")
                busy = measure(app, seconds)
                pct = app.eval("return [...document.querySelectorAll('#content .dl-row.downloading .dl-pct')]"
                               ".map((e) => e.textContent).join(', ')")
                failed = app.eval("return [...window.__dlq.downloads.values()].filter((d) => d.status === 'failed').length")
        finally:
            fakes.close()
    print(f"web process CPU, Downloads page on show ({seconds} s each; compositing "
          f"{'as WebKit decides' if compositing else 'off'}; load average {os.getloadavg()[0]:.1f}):")
    print(f"  idle:                                {idle:6.2f} % of one core")
    print(f"  two downloads, 10 events/s each:     {busy:6.2f} % of one core (last shown {pct}; {failed} failed)")
    print(f"  added by the events:                 {busy - idle:6.2f} % (target: under 5 %)")


if __name__ == "__main__":
    main()
