"""Long lists drawn in windows, in the real app against the fake YouTube: "All videos"
of 100 channels of 30 videos holds 3,000 cards of which only those near the visible
part are in the page; a card far down is reached by scrolling, its menu opened by a
real right-click, saved to a playlist through its bookmark, and its badge lit.

A screenshot of the card far down goes to tests/e2e/out/long-list-far-card.png.
"""

import os
import time
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources


def point(desk, app, selector):
    wid = desk.windows_named("Quillmoor")[0]
    wx, wy, _, _ = desk.geometry(wid)
    r = app.eval("""const r = document.querySelector(args[0]).getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];""", selector)
    return int(wx + r[0]), int(wy + r[1])


class LongLists(unittest.TestCase):
    def test_a_card_far_down_in_3000_is_reached_opened_saved_and_badged(self):
        with FakeYouTube(100, videos=30) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=yt.env()) as app:
                app.wait("document.readyState === 'complete'")
                wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
                desk.xdotool("windowactivate", "--sync", wid)
                wait_until(lambda: app.eval("""const s = await import('/js/store.js');
                    return Object.keys(s.state.feeds).length === 100;"""), timeout=240, interval=0.5, what="100 feeds")
                app.eval("""const s = await import('/js/store.js');
                    s.state.settings.showAll = true;
                    (await import('/js/nav.js')).setView({ type: 'all' });
                    return true;""")
                app.wait("document.querySelectorAll('#content .grid .card').length > 0", what="All videos")
                counts = app.eval("""const ids = (await import('/js/videolist.js')).collectVideos(
                        (await import('/js/videolist.js')).youtubeSources(), { kind: 'videos', key: 'videos' }).items;
                    return { all: ids.length, drawn: document.querySelectorAll('#content .grid .card').length,
                             far: ids[ids.length - 40].video.videoId };""")
                self.assertGreaterEqual(counts["all"], 2900)
                self.assertLess(counts["drawn"], 300, "only a window of the cards is in the page")
                far = counts["far"]
                sel = f'#content .card[data-video="{far}"]'
                # Down to the end, a screenful at a time, as a wheel would.
                for _ in range(400):
                    if app.eval("return !!document.querySelector(args[0]);", sel):
                        break
                    app.eval("const m = document.querySelector('.main'); m.scrollTop += m.clientHeight * 0.9; return true;")
                    time.sleep(0.03)
                app.wait(f"!!document.querySelector('{sel}')", what="the card far down")
                app.eval("document.querySelector(args[0]).scrollIntoView({ block: 'center' }); return true;", sel)
                app.settle()
                self.assertLess(app.eval("return document.querySelectorAll('#content .grid .card').length;"), 300)

                # Its menu, by a real right-click.
                desk.xdotool("mousemove", *point(desk, app, f"{sel} .card-title"))
                time.sleep(0.1)
                desk.xdotool("click", 3)
                app.wait("!!document.querySelector('.ctx-menu')", what="the card's menu")
                items = app.eval("return [...document.querySelectorAll('.ctx-menu .ctx-item')].map((b) => b.textContent);")
                self.assertIn("Copy link", items)
                desk.xdotool("key", "Escape")
                app.wait("!document.querySelector('.ctx-menu')")

                # Saved to a playlist through its bookmark, which then shows lit.
                desk.xdotool("mousemove", *point(desk, app, f"{sel} .thumb"))
                time.sleep(0.2)
                desk.xdotool("mousemove", *point(desk, app, f"{sel} .save-btn"))
                time.sleep(0.1)
                desk.xdotool("click", 1)
                app.wait("!!document.querySelector('.save-menu .save-row')", what="the Save pop-up")
                desk.xdotool("mousemove", *point(desk, app, ".save-menu .save-row"))
                time.sleep(0.1)
                desk.xdotool("click", 1)
                app.wait(f"JSON.parse(localStorage.getItem('library')).lists[0].videos.some((e) => e.video.videoId === '{far}')",
                         what="the video in Saved")
                app.wait(f"document.querySelector('{sel} .save-btn').classList.contains('on')", what="its bookmark lit")
                desk.xdotool("key", "Escape")
                desk.screenshot(os.path.join(OUT_DIR, "long-list-far-card.png"))


if __name__ == "__main__":
    unittest.main()
