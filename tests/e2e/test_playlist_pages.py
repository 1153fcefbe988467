"""Playlists and further pages as YouTube serves them, in the real app against the fake
YouTube: a real playlist page of January 2026 (its items in the renderer form) opened by
a click shows its 17 videos in order and then its next page (both item forms); a
channel's members-only list given as a page shows its videos and brings the Members tab;
further pages that YouTube refuses are asked for again after growing pauses, six times
at most, then the list's end says so and offers a Retry that asks once more, with one
toast at most for the Playlists tab and none for the Videos tab.

The pauses run at a twentieth of their length here (the page's own test hook); the page
tests check their real lengths. Screenshots go to tests/e2e/out/playlist-*.png.
"""

import json
import os
import time
import unittest

from harness import OUT_DIR, SOURCE_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources

FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
REAL_PLAYLIST = os.path.join(FIXTURES, "youtube", "playlist-first-page-2026-01.json")
NEXT_PAGE = os.path.join(FIXTURES, "feeds", "playlist-next-page.json")
MEMBERS_PAGE = os.path.join(FIXTURES, "feeds", "members-playlist-page.json")
PAUSES_MS = [2000, 4000, 8000, 16000, 32000]
SCALE = 0.05


def real_titles():
    with open(REAL_PLAYLIST) as f:
        reply = json.load(f)["first"]["response"]
    items = reply["onResponseReceivedActions"][0]["reloadContinuationItemsCommand"]["continuationItems"]
    return [i["playlistVideoRenderer"]["title"]["runs"][0]["text"] for i in items]


def element_with_text(app, css, text):
    """The element matching css whose text is text (a WebDriver reference), or None."""
    return app.eval("""return [...document.querySelectorAll(args[0])].find((e) => e.textContent.trim() === args[1]) || null;""",
                    css, text)


def click_text(app, css, text, what):
    app.click(wait_until(lambda: element_with_text(app, css, text), timeout=90, what=what))


def texts(app, css):
    return app.eval("return [...document.querySelectorAll(args[0])].map((e) => e.textContent);", css)


def wheel_to(desk, app, end=True):
    """Real wheel turns over the main area until it is scrolled to its end (or its top)."""
    wid = desk.windows_named("Quillmoor")[0]
    wx, wy, _, _ = desk.geometry(wid)
    r = app.eval("const r = document.querySelector('.main').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
    desk.xdotool("mousemove", int(wx + r[0] + r[2] / 2), int(wy + r[1] + r[3] / 2))
    there = ("(() => { const m = document.querySelector('.main'); return m.scrollTop + m.clientHeight >= m.scrollHeight - 2; })()"
             if end else "document.querySelector('.main').scrollTop === 0")
    for _ in range(200):
        if app.eval("return " + there + ";"):
            return
        desk.xdotool("click", "--repeat", "5", "--delay", "20", "5" if end else "4")
    app.wait(there, what="the main area at its " + ("end" if end else "top"))


def watch_toasts(app):
    app.eval("""window.__toastsSeen = [];
        const box = document.getElementById('toast');
        new MutationObserver((records) => {
          for (const r of records) if (r.type === 'characterData' || r.addedNodes.length) window.__toastsSeen.push(box.textContent);
        }).observe(box, { childList: true, characterData: true, subtree: true });
        return true;""")


class PlaylistPages(unittest.TestCase):
    def start(self, desk, yt):
        write_sources(desk, yt.channels)
        app = QmApp(desk, env=yt.env())
        app.start()
        self.addCleanup(app.stop)
        app.wait("document.readyState === 'complete'")
        wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
        desk.xdotool("windowactivate", "--sync", wid)
        return app

    def test_the_real_playlist_page_opened_by_a_click_shows_its_17_videos_then_its_next_page(self):
        extra = ["--playlist-reply", "0", REAL_PLAYLIST, NEXT_PAGE]
        with FakeYouTube(1, videos=6, extra=extra) as yt, Desktop() as desk:
            app = self.start(desk, yt)
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the channel's videos")
            click_text(app, "#content .tab", "Playlists", "the Playlists tab")
            click_text(app, "#content .playlist-card .card-title", "Top 10 Copyright Free Music Tracks 2025", "the playlist's card")
            app.wait("document.querySelectorAll('#content .v-row').length >= 17", timeout=90, what="the playlist's videos")
            want = real_titles()
            self.assertEqual(len(want), 17)
            self.assertEqual(texts(app, "#content .v-row .v-title")[:17], want)
            # Each row names the uploader the page gives, not the channel whose tab lists the playlist.
            self.assertEqual(set(texts(app, "#content .v-row .v-channel")[:17]), {"Audio Lounge Music"})
            # The header names it, as the page's own metadata does.
            self.assertIn("Top 10 Copyright Free Music Tracks 2025", app.eval("return document.querySelector('#content .hero-title').textContent;"))
            # Its end in view brings the next page: lockups and renderers in their order, the
            # deleted video and the footer of another kind left out, and no further page.
            wheel_to(desk, app)
            app.wait("document.querySelectorAll('#content .v-row').length === 20", timeout=90, what="the next page")
            self.assertEqual(texts(app, "#content .v-row .v-title"),
                             want + ["Next page: a lockup", "Next page: a renderer", "Next page: the last one"])
            app.wait("document.querySelector('#content .footnote') !== null", what="the end of the list")
            self.assertEqual(app.eval("return document.querySelector('#content .footnote').textContent;"), "That's every video (20).")
            self.assertEqual(app.eval("return document.querySelectorAll('#content .load-more, #content .more-failed').length;"), 0)
            app.page_screenshot(os.path.join(OUT_DIR, "playlist-real-page.png"))

    def test_a_members_only_list_given_as_a_page_shows_its_videos_and_the_members_tab(self):
        # Seven videos: none of the Videos tab's is members-only, so only the list brings the tab.
        with FakeYouTube(1, videos=7, extra=["--members-page", "0", MEMBERS_PAGE]) as yt, Desktop() as desk:
            app = self.start(desk, yt)
            app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the channel's videos")
            self.assertFalse(any("Members only" in t for t in texts(app, "#content .card")))
            click_text(app, "#content .tab", "Members", "the Members tab")
            app.wait("document.querySelectorAll('#content .card .card-title').length === 3", timeout=90, what="the members' videos")
            self.assertEqual(texts(app, "#content .card .card-title"),
                             ["Members first: the rehearsal", "Members first: Q&A", "Members first: studio tour"])
            self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('view')).tab;"), "members")
            app.page_screenshot(os.path.join(OUT_DIR, "playlist-members-tab.png"))

    def check_pauses(self, times):
        """Six requests, each after its pause (scaled), at most five of them in the first 20 (scaled) seconds."""
        self.assertEqual(len(times), 6, times)
        gaps = [b - a for a, b in zip(times, times[1:])]
        for gap, pause in zip(gaps, PAUSES_MS):
            self.assertGreaterEqual(gap, pause * SCALE * 0.95, (gaps, times))
        self.assertLessEqual(sum(1 for t in times if t - times[0] <= 20000 * SCALE), 5, times)

    def test_refused_next_pages_are_asked_for_again_after_pauses_then_retry_asks_once(self):
        extra = ["--shorts", "0", "--streams", "0", "--playlists", "35",
                 "--fail-more", "0", "videos", "6", "--fail-more", "0", "playlists", "6"]
        # 45 videos, 30 a page; the members-only ones (7, 17, 27, 37) are on the Members tab.
        with FakeYouTube(1, videos=45, extra=extra) as yt, Desktop() as desk:
            app = self.start(desk, yt)
            app.wait("document.querySelectorAll('#content .card').length === 27", timeout=90, what="the first page of videos")
            app.eval("(await import('/js/lists.js')).setRetryScale(args[0]); return true;", SCALE)
            watch_toasts(app)

            # The Videos tab, its end in view: the refused page six times, then the failure and a Retry.
            wheel_to(desk, app)
            app.wait("document.querySelector('#content .more-failed') !== null", timeout=120, what="the list's end giving up")
            self.check_pauses(yt.asked(0, "videos"))
            self.assertEqual(app.eval("return document.querySelector('#content .more-failed p').textContent;"),
                             "Couldn't load more videos.")
            self.assertIn("(older)", app.eval("return document.querySelector('#content .notice.error').textContent;"))
            self.assertEqual(app.eval("return document.querySelectorAll('#content .card').length;"), 27)
            desk.screenshot(os.path.join(OUT_DIR, "playlist-videos-gave-up.png"))
            self.assertEqual(len(yt.asked(0, "videos")), 6, "nothing asks while the list's end shows the failure")
            click_text(app, "#content .more-failed button", "Retry", "the Retry button")
            app.wait("document.querySelectorAll('#content .card').length === 41", timeout=90, what="the next page after Retry")
            self.assertEqual(len(yt.asked(0, "videos")), 7)
            self.assertEqual(app.eval("return document.querySelectorAll('#content .more-failed, #content .notice.error').length;"), 0)
            self.assertEqual(app.eval("return window.__toastsSeen.length;"), 0)

            # The Playlists tab: the same pauses, and one toast for the whole run.
            wheel_to(desk, app, end=False)
            click_text(app, "#content .tab", "Playlists", "the Playlists tab")
            app.wait("document.querySelectorAll('#content .playlist-card').length === 30", timeout=90, what="the first playlists")
            wheel_to(desk, app)
            app.wait("document.querySelector('#content .more-failed') !== null", timeout=120, what="the playlists giving up")
            self.check_pauses(yt.asked(0, "playlists"))
            self.assertEqual(app.eval("return window.__toastsSeen.filter((t) => t).length;"), 1)
            self.assertTrue(app.eval("return window.__toastsSeen[0];").startswith("Couldn't load more playlists: "))
            # The run's toast (shown 7 s) lies over the list's end: at the pauses' own pace it has long gone.
            app.wait("!document.getElementById('toast').matches(':popover-open')", timeout=60, what="the toast gone")
            click_text(app, "#content .more-failed button", "Retry", "the playlists' Retry button")
            app.wait("document.querySelectorAll('#content .playlist-card').length === 35", timeout=90, what="the playlists after Retry")
            self.assertEqual(len(yt.asked(0, "playlists")), 7)
            self.assertEqual(app.eval("return window.__toastsSeen.filter((t) => t).length;"), 1)
            self.assertEqual(app.eval("return document.querySelectorAll('#content .more-failed').length;"), 0)

    def test_download_all_gives_up_on_a_refused_page_and_its_retry_gathers_the_rest(self):
        extra = ["--shorts", "0", "--streams", "0", "--fail-more", "0", "videos", "6"]
        with FakeYouTube(1, videos=45, extra=extra) as yt, Desktop() as desk:
            # Ready tools, so the pop-up shows its choices (nothing here runs them).
            tools = os.path.join(desk.data_dir, "tools")
            os.makedirs(tools)
            for t in ("yt-dlp", "ffmpeg"):
                with open(os.path.join(tools, t), "w") as f:
                    f.write("#!/bin/sh\nexit 1\n")
                os.chmod(os.path.join(tools, t), 0o755)
            app = self.start(desk, yt)
            app.wait("document.querySelectorAll('#content .card').length === 27", timeout=90, what="the first page of videos")
            app.eval("(await import('/js/lists.js')).setRetryScale(args[0]); return true;", SCALE)
            app.wait("!document.getElementById('dl-all-btn').hidden", what="the Download all button")
            app.click(app.eval("return document.getElementById('dl-all-btn');"))
            app.wait("document.querySelector('#batch-body button.retry-more') !== null", timeout=120,
                     what="the pop-up giving up")
            self.check_pauses(yt.asked(0, "videos"))
            said = app.eval("return document.querySelector('#batch-body .error').textContent;")
            self.assertTrue(said.startswith("Couldn't load all of them (") and said.endswith("); these are the ones found."), said)
            self.assertTrue(app.eval("return document.querySelector('#batch-body .batch-count').textContent;")
                            .startswith("27 videos,"))
            desk.screenshot(os.path.join(OUT_DIR, "download-all-gave-up.png"))
            self.assertEqual(len(yt.asked(0, "videos")), 6, "nothing asks while the pop-up shows the failure")
            click_text(app, "#batch-body button.retry-more", "Retry", "the pop-up's Retry")
            app.wait("""(() => { const c = document.querySelector('#batch-body .batch-count');
                return !!c && c.textContent.startsWith('41 videos,') && !document.querySelector('#batch-body .error'); })()""",
                     timeout=90, what="every video gathered after Retry")
            self.assertEqual(len(yt.asked(0, "videos")), 7)
            self.assertIsNone(app.eval("return document.querySelector('#batch-body button.retry-more');"))


if __name__ == "__main__":
    unittest.main()
