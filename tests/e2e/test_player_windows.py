"""End-to-end: the player's windows in the main window against the fake YouTube and its
embedded player. Right-click menus with the real pointer (the press outside that only
closes), error 150 and a members-only video that never starts showing their boxes."""

import os
import time
import unittest

from fake_player import FakePlayerCase
from harness import Desktop, wait_until
from test_feeds import screen_point


class PlayerWindowsTest(FakePlayerCase):
    CLIP_SECONDS = 10

    def test_right_click_menu_with_the_real_pointer_and_the_press_that_only_closes(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                app.eval("window.__clicks = 0; document.addEventListener('click', () => { window.__clicks++; }); return 1")
                card = screen_point(desk, app, "#content .card .card-title")
                desk.xdotool("mousemove", *card)
                time.sleep(0.1)
                desk.xdotool("click", 3)
                app.wait("!!document.querySelector('.ctx-menu')", timeout=10, what="the card's menu")
                rows = app.eval("return [...document.querySelectorAll('.ctx-menu > .ctx-item')].map((b) => b.textContent)")
                self.assertEqual(rows[0], "Play")
                self.assertIn("Copy link", rows)
                self.assertIn("Open on YouTube", rows)
                self.assertTrue(app.eval("return document.documentElement.classList.contains('ctx-open')"))
                # A right-click elsewhere closes the menu and opens none there.
                other = screen_point(desk, app, "#content .card:nth-of-type(2) .card-title")
                desk.xdotool("mousemove", *other)
                time.sleep(0.1)
                desk.xdotool("click", 3)
                app.wait("!document.querySelector('.ctx-menu')", timeout=10, what="the menu closed")
                # The press that closed it came before this moment of the page's clock.
                closed_by = app.eval("return Date.now();")
                app.pointer_barrier(desk)
                self.assertIsNone(app.eval("return document.querySelector('.ctx-menu') && 1"), "no second menu at once")
                # The next right-click, once the second after the last one has passed as the page
                # counts it, opens it; a left press on a card only closes the menu.
                app.wait(f"Date.now() > {closed_by} + 1100", timeout=30, what="a second after the right-click")
                desk.xdotool("click", 3)
                app.wait("!!document.querySelector('.ctx-menu')", timeout=10, what="the next menu")
                desk.xdotool("click", 1)
                app.wait("!document.querySelector('.ctx-menu')", timeout=10, what="closed by the press")
                app.pointer_barrier(desk)
                self.assertFalse(app.eval("return document.getElementById('player').open"), "the press opened nothing")
                self.assertEqual(app.eval("return window.__clicks"), 0, "the click that ended the press was swallowed")
            finally:
                app.stop()

    def test_a_streams_screenshot_from_the_playing_videos_menu_is_saved(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                title = app.eval("return document.querySelector('#content .card .card-title').textContent")
                app.eval("document.querySelector('#content .card .card-title').click(); return 1")
                app.wait("document.getElementById('player').open && document.querySelector('#yt-player') && "
                         "!document.getElementById('vc').classList.contains('paused')", timeout=60,
                         what="the video playing")
                app.eval("""const vc = document.getElementById('vc'); const r = vc.getBoundingClientRect();
                    vc.dispatchEvent(new MouseEvent('contextmenu', { clientX: r.left + r.width / 2,
                        clientY: r.top + r.height / 2, bubbles: true, cancelable: true, button: 2 }));
                    return 1""")
                app.wait("!!document.querySelector('.ctx-menu')", timeout=10, what="the playing video's menu")
                app.eval("""const item = [...document.querySelectorAll('.ctx-menu .ctx-item')]
                        .find((b) => b.querySelector('.ctx-label').textContent === 'Save screenshot');
                    item.click(); return 1""")
                folder = os.path.join(desk.home, "Pictures", "Quillmoor")

                def shots():
                    return [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []

                # The file's name is taken before its bytes are written: the note that it is saved
                # comes once they are.
                app.wait("/^Screenshot saved to /.test(document.getElementById('toast').textContent)",
                         timeout=30, what="the saved note")
                wait_until(lambda: shots(), timeout=30, what="the screenshot file")
                name = shots()[0]
                self.assertTrue(name.startswith(title.strip()[:20]), name)
                with open(os.path.join(folder, name), "rb") as f:
                    head = f.read(24)
                # The frame's own 640 x 360 PNG, whole, by way of the bridge's body.
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (640, 360))
            finally:
                app.stop()

    def test_error_150_shows_why_and_a_members_video_that_never_starts_says_so(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                self.fake.post("/_fake/player/video", {"id": ids[0], "errorCode": 150})
                self.fake.post("/_fake/player/video", {"id": ids[1], "neverStarts": True})
                app.eval("document.querySelectorAll('#content .card .card-title')[0].click(); return 1")
                app.wait("!!document.getElementById('vc-locked')", timeout=60, what="the box for error 150")
                box = app.eval("""const b = document.getElementById('vc-locked');
                    return { title: b.querySelector('.vl-title').textContent, text: b.querySelector('.vl-text').textContent,
                      buttons: [...b.querySelectorAll('.vl-btn')].map((x) => [x.textContent, x.classList.contains('primary')]),
                      locked: document.getElementById('vc').classList.contains('locked'),
                      frame: !!document.querySelector('#yt-player') };""")
                self.assertEqual(box["title"], "Can't play this in the app")
                self.assertEqual(box["text"], "The channel doesn't let this video play outside YouTube. You can watch it there, or download it.")
                self.assertEqual(box["buttons"][-1], ["Watch on YouTube ↗", len(box["buttons"]) == 1])
                self.assertTrue(box["buttons"][0][1], "the first button is the primary one")
                self.assertTrue(box["locked"])
                self.assertFalse(box["frame"], "the player was dropped")
                # A members-only video whose player never starts: after 15 s the members-only message.
                t0 = time.monotonic()
                app.eval("""const port = await import('./js/ports/player.js');
                    const v = [...document.querySelectorAll('#content .card')][1].dataset.video;
                    port.player.openPlayer({ videoId: v, title: 'Members', membersOnly: true }, null); return 1""")
                app.wait("!document.getElementById('vc-locked')", timeout=10, what="the old box gone")
                app.wait("!!document.getElementById('vc-locked')", timeout=40, what="the members box")
                waited = time.monotonic() - t0
                self.assertGreater(waited, 14)
                text = app.eval("return document.querySelector('#vc-locked .vl-text').textContent")
                self.assertTrue(text.startswith("YouTube's player won't start this members-only video inside the app."), text)
            finally:
                app.stop()


if __name__ == "__main__":
    unittest.main()
