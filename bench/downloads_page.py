"""Benchmark: the Downloads page with 5,000 finished downloads, 5,000 small files over 200
channels in the download folder with its index file and each one's saved picture beside it
(as for a user who has run the app before), in the real app under Xvfb, the page's
pictures real JPEGs from a loopback picture host. Prints the native folder scan on its
own (the first read of the folder in this run, before any sync), then the folder sync's
time, the page's drawing time as when the view opens (median of 5) and redrawn in place
after news (median of 5), and the frame times while the page scrolls (median and 95th
percentile, read as bench/app_scale.py reads them), beside a still page of plain boxes the
size of the rows, windowed like the page, scrolled the same way in the same window, and the
same still page with a picture in each box where a row shows its own, each loaded for the
first time as it comes in (what loading pictures while scrolling costs WebKit here), made of
copies of the rows the page showed at each place (taken as its scroll passed them), and made
of those rows' look in the fewest elements (each row's picture in a rounded box with its
length, the title and the line under it, the files, the date and the actions' icons, without
buttons); with the web process's processor time per frame for each.

    python3 bench/downloads_page.py [files] [channels]
"""
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, QmApp, wait_until  # noqa: E402
from app_scale import (SAMPLE_ITEMS, children_of, frames_text, measured_scroll, name_of, picture_place,  # noqa: E402
                       scroll_still, shares_text)
from pictures import PictureHost  # noqa: E402


def timed(app, body, timeout=900):
    """Runs body in the page without holding WebDriver's script time-out; answers its value."""
    app.eval("window.__benchDone = undefined; (async () => { " + body + " })().then((v) => { window.__benchDone = { v }; },"
             " (e) => { window.__benchDone = { e: String(e && e.stack || e) }; }); return true;")
    r = wait_until(lambda: app.eval("return window.__benchDone || null;"), timeout=timeout, interval=0.5, what="the page")
    if "e" in r:
        raise RuntimeError(r["e"])
    return r["v"]

INDEX_NAME = ".quillmoor.json"


def make_folder(folder, files, channels, picture):
    """The downloads, each with its picture beside it as the app saves it (a link to the file
    `picture`): without them the sync's first pass would fetch and write one for each
    download while the page is measured."""
    index = {}
    history = []
    for i in range(files):
        ch = f"Channel {i % channels:03d}"
        vid = f"B{i:010d}"
        title = f"Benchmark video {i}"
        d = os.path.join(folder, ch, "Videos", title)
        os.makedirs(d, exist_ok=True)
        name = f"{title} [{vid}].mp4"
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"\0" * 64)
        os.link(picture, os.path.join(d, f"{title} [{vid}].jpg"))
        info = {"videoId": vid, "title": title, "qualityLabel": "1080p", "height": 1080, "at": 1700000000000 + i,
                "thumbnail": f"https://i.ytimg.com/vi/{vid}/hqdefault.jpg",
                "channel": {"channelId": "UC%022d" % (i % channels), "name": ch},
                "video": {"videoId": vid, "title": title, "published": "2026-01-01T00:00:00Z", "duration": "3:00"}}
        index[name] = info
        history.append({**info, "path": os.path.join(d, name), "sourceId": None})
    return index, history


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    channels = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with PictureHost() as pics, Desktop(wm=False, compositing=False) as desk:
        folder = os.path.join(desk.root, "Saved")
        picture = pics.saved_picture(os.path.join(desk.root, "saved-picture.jpg"))
        index, history = make_folder(folder, files, channels, picture)
        # The index file as the app writes it.
        with open(os.path.join(folder, INDEX_NAME), "w") as f:
            json.dump({"about": "Quillmoor's notes on these downloads", "files": index, "version": 1}, f, indent=2)
        # Nothing reaches the internet: YouTube's web host points at a closed loopback port.
        with QmApp(desk, env={"QM_YOUTUBE_WEB_BASE": "http://127.0.0.1:9", "QM_YOUTUBE_IMAGE_BASE": pics.base}) as app:
            app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
            app.eval("""
              const s = JSON.parse(localStorage.getItem('settings') || '{}');
              s.downloadFolder = args[0];
              localStorage.setItem('settings', JSON.stringify(s));
              localStorage.setItem('download-history', JSON.stringify(args[1]));
              return true;""", folder, history[-300:])
            app.eval("location.reload(); return true;")
            app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
            app.eval("""
              const base = new URL('js/downloads/', document.baseURI);
              window.__sync = await import(new URL('sync.js', base).href);
              window.__page = await import(new URL('page.js', base).href);
              window.__nav = await import(new URL('js/nav.js', document.baseURI).href);
              return true;""")
            # The scan first, on its own: nothing in this run has read the folder yet.
            scan_ms = timed(app, """
              const s = JSON.parse(localStorage.getItem('settings') || '{}');
              const q = await import(new URL('js/downloads/queue.js', document.baseURI).href);
              const known = [...q.downloads.values()].filter((d) => d.status === 'done' && d.path).map((d) => d.path);
              const t0 = performance.now();
              await __QM__.invoke('scan_downloads', { folder: s.downloadFolder, known });
              return performance.now() - t0;""")
            sync_ms = timed(app, """
              const t0 = performance.now();
              await window.__sync.syncDownloads();
              return performance.now() - t0;""")
            count = app.eval("return [...(await import(new URL('js/downloads/queue.js', document.baseURI).href)).downloads.values()].length;")
            app.eval("window.__nav.setView({ type: 'downloads' }); return true;")
            draw = """
                  if (args[0]) document.getElementById('content').replaceChildren();
                  const t0 = performance.now();
                  window.__page.renderDownloads();
                  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                  return performance.now() - t0;"""
            # As the view opens (nothing of the page drawn before), then drawn again over itself.
            draws = [timed(app, draw.replace("args[0]", "true")) for _ in range(5)]
            redraws = [timed(app, draw.replace("args[0]", "false")) for _ in range(5)]
            root = min(app.app_pids())
            busy = {p: name_of(p) for p in children_of(root) if name_of(p).startswith("WebKitWeb")}
            scroll, share = measured_scroll(app, "#content .dl-row", busy)
            sampled = app.eval(SAMPLE_ITEMS, "#content .dl-row", 80 * 400, timeout=300)
            # Where a row shows its picture, for the second still page.
            pic = picture_place(app, pics.base, "#content .dl-row", ".dl-thumb img")
            shape, still, still_share = scroll_still(app, count, "#content .dl-row", busy=busy)
            _, still_pics, pics_share = scroll_still(app, count, ".main .still", pic, busy=busy,
                                                     what="the still page's scrolling with pictures")
            _, copies, copies_share = scroll_still(app, count, ".main .still", copies=True, busy=busy,
                                                   what="the page of copies' scrolling")
            _, least, least_share = scroll_still(app, count, ".main .still", copies="least", busy=busy,
                                                 what="the page of least rows' scrolling")
    print(f"Downloads page, {files} files over {channels} channels with an index ({count} records after the sync);"
          f" load average {os.getloadavg()[0]:.1f}:")
    print(f"  the native folder scan on its own: {scan_ms:8.1f} ms")
    print(f"  folder sync:           {sync_ms:8.1f} ms")
    print(f"  drawing (median of 5): {statistics.median(draws):8.1f} ms   (all: {', '.join(f'{d:.0f}' for d in draws)})")
    print(f"  drawn again in place:  {statistics.median(redraws):8.1f} ms   (all: {', '.join(f'{d:.0f}' for d in redraws)})")
    print(f"  scrolling frames:      {frames_text(scroll['frames'], 'p95')} over {len(scroll['frames'])} frames "
          f"({scroll['height']} px); {shares_text(share, scroll['frames'])}")
    print(f"  the floor, a still page of {count} plain boxes the rows' size{', windowed' if shape['windowed'] else ''}, "
          f"scrolled the same way: {frames_text(still['frames'], 'p95')}; {shares_text(still_share, still['frames'])}")
    print(f"  the same still page, each box with a picture the size of a row's, loaded as it comes in and "
          f"never asked for before: {frames_text(still_pics['frames'], 'p95')}; {shares_text(pics_share, still_pics['frames'])}")
    print(f"  the same still page, each box a copy of the row the page showed at its place ({sampled} rows taken as the "
          f"scroll passed them; their elements and the app's styles, a title of its own, pictures never asked for "
          f"before): {frames_text(copies['frames'], 'p95')}; "
          f"{shares_text(copies_share, copies['frames'])}")
    print(f"  the same still page, each box the look of one of those rows in the fewest elements (its picture in a "
          f"rounded box with its length, the title and the line under it, the files, the date and the actions' icons, "
          f"in the app's styles; no buttons): {frames_text(least['frames'], 'p95')}; {shares_text(least_share, least['frames'])}")


if __name__ == "__main__":
    main()
