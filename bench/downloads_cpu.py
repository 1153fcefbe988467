"""Benchmark: the web process's CPU while two downloads each send 10 progress events a
second for 60 s, with the Downloads page on show, against the same page idle. The
events go through the page's own handler as the native side sends them (a stand-in for
yt-dlp's progress lines at a fixed rate). Real app under Xvfb.

    python3 bench/downloads_cpu.py [seconds]
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, QmApp, cpu_seconds  # noqa: E402

def measure(app, seconds, start=None):
    pids = app.web_pids()
    if start:
        app.eval(start, seconds)
    c0, t0 = cpu_seconds(pids), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pids), time.monotonic()
    return (c1 - c0) / (t1 - t0) * 100


# Two downloads, 10 events a second each, as the native side shapes them; the sender
# runs in the page while the CPU time is read from outside.
EVENTS = """
  const q = await import(new URL('js/downloads/queue.js', document.baseURI).href);
  const total = 200e6;
  let n = 0;
  clearInterval(window.__benchTimer);
  window.__benchTimer = setInterval(() => {
    n += 1;
    for (const id of [901, 902]) {
      const got = Math.min(total, n * 150000);
      q.onDownloadProgress({ id, part: 1, parts: 2, percent: (got / total) * 100, done: got, total,
        speed: '1.43MiB/s', eta: '02:10' });
    }
  }, 100);
  return true;
"""


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    with Desktop(wm=False) as desk:
        # Nothing reaches the internet: YouTube's hosts point at a closed loopback port.
        with QmApp(desk, env={"QM_YOUTUBE_WEB_BASE": "http://127.0.0.1:9", "QM_YOUTUBE_IMAGE_BASE": "http://127.0.0.1:9"}) as app:
            app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
            app.eval("""
              const q = await import(new URL('js/downloads/queue.js', document.baseURI).href);
              const nav = await import(new URL('js/nav.js', document.baseURI).href);
              for (const id of [901, 902]) {
                q.downloads.set(id, { id, status: 'downloading', videoId: 'Bench0000' + (id - 900), title: 'Bench ' + id,
                  qualityLabel: '1080p', height: 1080, part: 1, parts: 2, percent: 0, speed: '', eta: '' });
              }
              nav.setView({ type: 'downloads' });
              q.updateDownloadsUI();
              return true;""")
            time.sleep(3)
            idle = measure(app, seconds)
            busy = measure(app, seconds, EVENTS)
            app.eval("clearInterval(window.__benchTimer); return 1;")
            pct = app.eval("return document.querySelector('#content .dl-row.downloading .dl-pct').textContent;")
    print(f"web process CPU, Downloads page on show ({seconds} s each):")
    print(f"  idle:                                {idle:6.2f} % of one core")
    print(f"  two downloads, 10 events/s each:     {busy:6.2f} % of one core (last shown {pct})")
    print(f"  added by the events:                 {busy - idle:6.2f} % (target: under 5 %)")


if __name__ == "__main__":
    main()
