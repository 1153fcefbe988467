"""Long lists drawn in windows, in the real app against the fake YouTube: "All videos"
of 100 channels of 30 videos holds 3,000 cards of which only those near the visible
part are in the page; a card far down is reached by scrolling, its menu opened by a
real right-click, saved to a playlist through its bookmark, and its badge lit. Scrolled
through with the wheel, a long list asks the picture host for each card's picture once,
at the size it is drawn.

A screenshot of the card far down goes to tests/e2e/out/long-list-far-card.png.
"""

import collections
import os
import re
import tempfile
import time
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, LoopbackSite, QmApp, wait_until, write_sources
from media import picture


def point(desk, app, selector):
    wid = desk.windows_named("Quillmoor")[0]
    wx, wy, _, _ = desk.geometry(wid)
    r = app.eval("""const r = document.querySelector(args[0]).getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];""", selector)
    return int(wx + r[0]), int(wy + r[1])


def following(desk, app, channels):
    """Waits for the main window, brought to the front, and every followed channel's feed."""
    app.wait("document.readyState === 'complete'")
    wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
    desk.xdotool("windowactivate", "--sync", wid)
    wait_until(lambda: app.eval("""const s = await import('/js/store.js');
        return Object.keys(s.state.feeds).length === args[0];""", channels), timeout=240, interval=0.5,
               what=f"{channels} feeds")


class LongLists(unittest.TestCase):
    def test_a_card_far_down_in_3000_is_reached_opened_saved_and_badged(self):
        with FakeYouTube(100, videos=30) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=yt.env()) as app:
                following(desk, app, 100)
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


class PictureHost(LoopbackSite):
    """YouTube's picture host on 127.0.0.1: a real JPEG of YouTube's size for each name a card
    may ask for, to be kept for two hours as YouTube's are; every path asked for is kept."""

    SIZES = {"mqdefault": "320x180", "hqdefault": "480x360", "hq720": "1280x720"}

    def __init__(self, folder):
        bodies = {}
        for name, size in self.SIZES.items():
            path = os.path.join(folder, name + ".jpg")
            picture(path, size)
            with open(path, "rb") as f:
                bodies[name] = f.read()

        def route(path):
            m = re.fullmatch(r"/vi/[\w-]+/(\w+)\.jpg", path)
            if m and m.group(1) in bodies:
                return 200, "image/jpeg", bodies[m.group(1)], {"Cache-Control": "public, max-age=7200"}
            return 404, "text/plain", b""

        super().__init__(route)


class LongListPictures(unittest.TestCase):
    def test_scrolled_through_each_picture_is_asked_for_once_at_its_drawn_size(self):
        with tempfile.TemporaryDirectory() as tmp, FakeYouTube(6, videos=30) as yt, Desktop() as desk:
            pics = PictureHost(tmp)
            self.addCleanup(pics.close)
            write_sources(desk, yt.channels)
            with QmApp(desk, env={**yt.env(), "QM_YOUTUBE_IMAGE_BASE": pics.url}) as app:
                following(desk, app, 6)
                app.eval("""const s = await import('/js/store.js');
                    s.state.settings.showAll = true;
                    (await import('/js/sidebar.js')).renderSidebar();
                    return true;""")
                app.wait("!!document.getElementById('nav-all')", what="All videos in the sidebar")
                # What the start's own view asks for is left out (the list's own cards ask anew),
                # once its pictures in view have come.
                wait_until(lambda: app.eval("""const m = document.querySelector('.main').getBoundingClientRect();
                    return [...document.querySelectorAll('#content img')].filter((i) => {
                      const r = i.getBoundingClientRect(); return r.bottom > m.top && r.top < m.bottom; })
                      .every((i) => i.complete);"""), timeout=60, what="the start view's pictures")
                before = len(pics.paths)
                desk.xdotool("mousemove", *point(desk, app, "#nav-all"))
                desk.xdotool("click", 1)
                app.wait("document.querySelectorAll('#content .grid .card').length > 0", what="All videos")
                total = app.eval("return (document.querySelector('.main').scrollHeight);")
                self.assertLess(app.eval("return document.querySelectorAll('#content .grid .card').length;"), 150,
                                "the 180 cards are drawn in a window")
                self.assertGreater(total, 3000)

                # The pictures of the cards that leave the window, kept to be looked at afterwards.
                app.eval("""window.__left = [];
                    new MutationObserver((ms) => { for (const m of ms) for (const n of m.removedNodes)
                      if (n.classList && n.classList.contains('card')) window.__left.push(...n.querySelectorAll('.thumb img')); })
                      .observe(document.getElementById('content'), { childList: true, subtree: true });
                    return true;""")
                # Down to the end with the wheel, the pointer over the cards.
                desk.xdotool("mousemove", *point(desk, app, ".main"))
                at_end = "const m = document.querySelector('.main'); return m.scrollTop + m.clientHeight >= m.scrollHeight - 2;"
                for _ in range(600):
                    if app.eval(at_end):
                        break
                    desk.xdotool("click", "--repeat", "3", "--delay", "40", "5")
                self.assertTrue(app.eval(at_end), "the wheel reached the end of the list")
                last = app.eval("""const vl = await import('/js/videolist.js');
                    const all = vl.collectVideos(vl.youtubeSources(), { kind: 'videos', key: 'videos' }).items;
                    return all[all.length - 1].video.videoId;""")
                app.wait(f"!!document.querySelector('#content .card[data-video=\"{last}\"]')", what="the last card drawn")
                # The cards in view show their pictures, drawn from the 320-px one.
                shown = wait_until(lambda: app.eval("""const m = document.querySelector('.main').getBoundingClientRect();
                    const seen = [...document.querySelectorAll('#content .card')].filter((c) => {
                      const r = c.getBoundingClientRect(); return r.bottom > m.top && r.top < m.bottom; });
                    const imgs = seen.map((c) => c.querySelector('.thumb img'));
                    return seen.length && imgs.every((i) => i && i.complete && i.naturalWidth > 0 && /[/]mqdefault[.]jpg$/.test(i.currentSrc))
                      && seen.map((c) => c.dataset.video);"""), timeout=60, what="the pictures in view")
                asked = collections.Counter(pics.paths[before:])
                for vid in shown:
                    self.assertEqual(asked[f"/vi/{vid}/mqdefault.jpg"], 1, vid)
                twice = [p for p, n in asked.items() if n > 1]
                self.assertEqual(twice, [], "a picture let go as its card left the window was asked for again")
                big = [p for p in asked if p.endswith("/hq720.jpg")]
                self.assertEqual(big, [], "cards drawn 300 px wide asked for the 1280-px picture too")
                self.assertGreater(len(asked), 60, "pictures were asked for all the way down")
                # A picture let go of shows the blank one once it has loaded, and asks for no other
                # in its place (the listing's own, on YouTube's host).
                left = wait_until(lambda: app.eval("""const { BLANK_PICTURE } = await import('/js/dom.js');
                    const imgs = window.__left;
                    // Each has settled on the blank one, or asked for another (src given again).
                    return imgs.length > 60 && imgs.every((i) => (i.complete && i.currentSrc === BLANK_PICTURE) || i.hasAttribute('src'))
                      && imgs.map((i) => i.getAttribute('src') || 'blank');"""), timeout=60, what="the pictures let go")
                self.assertEqual(set(left), {"blank"})


if __name__ == "__main__":
    unittest.main()
