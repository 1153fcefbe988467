"""End-to-end: the player's controls reached as a user reaches them, by the real pointer
(xdotool at the element's place on screen, after checking that the element is what the
pointer hits there) and real keys, against the fake YouTube's embedded player.

Screenshots go to tests/e2e/out/: player_quality_menu.png, player_ended_menu.png,
player_captions_menu.png, player_save_menu.png, player_panels.png,
player_description_panel.png, player_file_preview.png, player_download_percent.png.
"""

import json
import os
import shutil
import time
import unittest

from fake_player import FakePlayerCase
from harness import OUT_DIR, Desktop, wait_until

APP_REFERER = "https://com.quillmoor.app/"

HIT = """
    const e = document.querySelector(args[0]);
    if (!e) return { missing: true };
    const r = e.getBoundingClientRect();
    const x = r.left + r.width * args[1], y = r.top + r.height * args[2];
    const hit = document.elementFromPoint(x, y);
    return { x, y, w: r.width, h: r.height, hits: !!hit && (hit === e || e.contains(hit)),
             hit: hit ? (hit.id || hit.className || hit.tagName) : null };
"""


class Pointer:
    """The real pointer and keyboard on the app's window."""

    def __init__(self, desk, app):
        self.desk, self.app = desk, app
        self.wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]

    def origin(self):
        x, y, _, _ = self.desk.geometry(self.wid)
        return x, y

    def move_to(self, selector, fx=0.5, fy=0.5):
        ox, oy = self.origin()
        r = self.app.eval(HIT, selector, fx, fy)
        if r.get("missing"):
            raise AssertionError(f"no {selector} in the page")
        self.desk.xdotool("mousemove", int(ox + r["x"]), int(oy + r["y"]))
        return r

    def hit(self, selector, fx=0.5, fy=0.5):
        return self.app.eval(HIT, selector, fx, fy)

    def click(self, selector, fx=0.5, fy=0.5, button=1):
        """Points at the element, waits until it is what the pointer hits there (the controls
        wake on the movement), then clicks."""
        self.move_to(selector, fx, fy)
        last = {}

        def hits():
            nonlocal last
            self.move_to(selector, fx, fy)
            last = self.hit(selector, fx, fy)
            return last.get("hits")

        try:
            wait_until(hits, timeout=10, interval=0.1, what=f"{selector} under the pointer")
        except Exception as e:
            raise AssertionError(f"{selector} is not what the pointer hits: {last}") from e
        self.desk.xdotool("click", str(button))

    def key(self, *keys):
        self.app.eval("document.getElementById('vc').focus({ preventScroll: true }); return 1")
        self.desk.xdotool("key", *keys)


def menu_whole(app, menu):
    """Every item of an open menu is what the pointer hits at its centre."""
    return app.eval("""
        const items = [...document.querySelectorAll(args[0] + ' .vc-item')];
        return items.map((b) => { const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return [b.textContent, r.height > 0 && !!hit && (hit === b || b.contains(hit)), hit ? (hit.id || hit.className) : null]; });""",
                    menu)


def item_index(app, menu, text):
    names = app.eval("return [...document.querySelectorAll(args[0] + ' .vc-item')].map((b) => b.textContent)", menu)
    return names.index(text) + 1


class PlayerControlsTest(FakePlayerCase):
    CLIP_SECONDS = 12
    VIDEOS = 4
    TRACKS = [{"code": "en", "name": "English", "auto": False}, {"code": "de", "name": "Deutsch", "auto": False}]

    def shot(self, app, name):
        return app.page_screenshot(os.path.join(OUT_DIR, name))

    def test_save_button_and_key_open_the_menu_at_the_button_and_saving_lights_it(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.play_card(app, 0)
                you = Pointer(desk, app)
                self.assertFalse(app.eval("return document.getElementById('vc-save').classList.contains('on')"))
                you.click("#vc-save")
                app.wait("!!document.querySelector('.save-menu')", timeout=10, what="the Save menu")
                place = app.eval("""const m = document.querySelector('.save-menu').getBoundingClientRect();
                    const b = document.getElementById('vc-save').getBoundingClientRect();
                    return [m.right - b.right, m.bottom <= b.top || m.top >= b.bottom];""")
                self.assertLessEqual(abs(place[0]), 1, "its right edge at the button's")
                self.assertTrue(place[1], "beside the button, not over it")
                self.shot(app, "player_save_menu.png")
                you.click(".save-menu .save-row")
                app.wait("document.querySelector('.save-menu .save-row').classList.contains('on')", timeout=10)
                app.wait("document.getElementById('vc-save').classList.contains('on')", timeout=10, what="the Save button lit")
                # Esc closes the menu and only the menu
                desk.xdotool("key", "Escape")
                app.wait("!document.querySelector('.save-menu')", timeout=10, what="the menu closed")
                self.assertTrue(app.eval("return document.getElementById('player').open"))
                # the key opens it at the button too, and a second press closes it
                you.key("s")
                app.wait("!!document.querySelector('.save-menu')", timeout=10, what="the Save menu by its key")
                self.assertLessEqual(abs(app.eval("""return document.querySelector('.save-menu').getBoundingClientRect().right -
                    document.getElementById('vc-save').getBoundingClientRect().right""")), 1)
                you.click(".save-menu .save-row")
                app.wait("!document.getElementById('vc-save').classList.contains('on')", timeout=10, what="unsaved, unlit")
                you.key("s")
                app.wait("!document.querySelector('.save-menu')", timeout=10, what="closed by the key")
                # closing the player closes an open Save menu
                you.click("#vc-save")
                app.wait("!!document.querySelector('.save-menu')", timeout=10)
                app.eval("(await import('/js/ports/player.js')).player.closePlayer(); return 1")
                app.wait("!document.querySelector('.save-menu') && !document.getElementById('player').open", timeout=10)
            finally:
                app.stop()

    def test_quality_speed_and_captions_menus_open_whole_and_take_real_clicks_while_playing_and_after_the_end(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                self.fake.post("/_fake/player/video", {"id": ids[0], "tracks": self.TRACKS})
                self.play_card(app, 0)
                you = Pointer(desk, app)
                app.wait("document.getElementById('vc-quality').textContent !== 'Quality'", timeout=30, what="the levels")
                you.click("#vc-quality")
                app.wait("!document.getElementById('vc-menu-quality').hidden", timeout=10)
                whole = menu_whole(app, "#vc-menu-quality")
                self.assertEqual([w[0] for w in whole], ["1080p", "720p", "480p", "360p", "Auto"])
                self.assertTrue(all(w[1] for w in whole), whole)
                self.shot(app, "player_quality_menu.png")
                you.click(f"#vc-menu-quality .vc-item:nth-of-type({item_index(app, '#vc-menu-quality', '720p')})")
                wait_until(lambda: [e for e in self.fake.events("set-quality") if e["d"] == "hd720"], timeout=20,
                           what="720p set by the click")
                app.wait("document.getElementById('vc-quality').textContent === '720p'", timeout=20)
                self.assertTrue(app.eval("return document.getElementById('vc-menu-quality').hidden"), "the pick closed it")
                you.click("#vc-speed")
                app.wait("!document.getElementById('vc-menu-speed').hidden", timeout=10)
                self.assertTrue(all(w[1] for w in menu_whole(app, "#vc-menu-speed")))
                you.click(f"#vc-menu-speed .vc-item:nth-of-type({item_index(app, '#vc-menu-speed', '1.5×')})")
                app.wait("document.getElementById('vc-speed').textContent === '1.5×'", timeout=10)
                # the end: the cover hides the picture, the controls and their menus stay over it
                you.key("9")
                app.wait("!document.getElementById('vc-ended').hidden", timeout=30, what="the end cover")
                self.assertTrue(app.eval("""const z = (s) => Number(getComputedStyle(document.querySelector(s)).zIndex) || 0;
                    return z('.vc-shade') > z('#vc-ended') && z('.vc-bottom') > z('#vc-ended');"""), "the title shade and the bar over the cover")
                you.click("#vc-quality")
                app.wait("!document.getElementById('vc-menu-quality').hidden", timeout=10)
                whole = menu_whole(app, "#vc-menu-quality")
                self.assertTrue(all(w[1] for w in whole), whole)
                self.shot(app, "player_ended_menu.png")
                you.click(f"#vc-menu-quality .vc-item:nth-of-type({item_index(app, '#vc-menu-quality', '480p')})")
                wait_until(lambda: [e for e in self.fake.events("set-quality") if e["d"] == "large"], timeout=20,
                           what="480p set after the end")
                app.wait("!document.getElementById('vc-cc').hidden", timeout=20, what="the CC button")
                you.click("#vc-cc")
                app.wait("!document.getElementById('vc-menu-cc').hidden", timeout=10)
                whole = menu_whole(app, "#vc-menu-cc")
                self.assertEqual([w[0] for w in whole], ["Off", "English", "Deutsch"])
                self.assertTrue(all(w[1] for w in whole), whole)
                you.click("#vc-menu-cc .vc-item:nth-of-type(3)")
                wait_until(lambda: [e for e in self.fake.events("captions-track") if e["d"] == "de"], timeout=20,
                           what="Deutsch picked after the end")
                # a press outside the menus closes an open one
                you.click("#vc-speed")
                app.wait("!document.getElementById('vc-menu-speed').hidden", timeout=10)
                you.click("#vc-time")
                app.wait("document.getElementById('vc-menu-speed').hidden", timeout=10, what="closed by a press outside")
            finally:
                app.stop()

    def test_a_streams_captions_are_found_the_key_turns_them_on_and_the_second_track_is_picked_by_a_click(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                ids = self.video_ids(app)
                self.fake.post("/_fake/player/video", {"id": ids[1], "tracks": self.TRACKS})
                self.play_card(app, 1)
                you = Pointer(desk, app)
                # YouTube shows none by itself: the frame loads the captions module to read the tracks, and
                # the captions the module brings are switched off again
                wait_until(lambda: self.fake.events("captions-module"), timeout=20, what="the captions module loaded")
                wait_until(lambda: self.fake.events("captions-off"), timeout=20, what="its captions switched off")
                app.wait("!document.getElementById('vc-cc').hidden", timeout=20, what="the CC button")
                self.assertFalse(app.eval("return document.getElementById('vc-cc').classList.contains('on')"))
                you.key("c")
                wait_until(lambda: [e for e in self.fake.events("captions-track") if e["d"] == "en"], timeout=20,
                           what="English by the key")
                app.wait("document.getElementById('vc-cc').classList.contains('on')", timeout=10)
                self.assertEqual(app.eval("return document.getElementById('vc-cc').title"), "Captions: English (C)")
                you.click("#vc-cc")
                app.wait("!document.getElementById('vc-menu-cc').hidden", timeout=10)
                self.assertTrue(all(w[1] for w in menu_whole(app, "#vc-menu-cc")))
                self.shot(app, "player_captions_menu.png")
                you.click("#vc-menu-cc .vc-item:nth-of-type(3)")
                wait_until(lambda: [e for e in self.fake.events("captions-track") if e["d"] == "de"], timeout=20,
                           what="Deutsch by the click")
                log = [e["e"] for e in self.fake.events() if e["e"] in ("captions-track", "captions-off")]
                self.assertNotIn("captions-off", log[log.index("captions-track"):], "a switch while they show never turns them off")
                app.wait("document.getElementById('vc-cc').title === 'Captions: Deutsch (C)'", timeout=10)
                you.key("c")
                wait_until(lambda: len(self.fake.events("captions-off")) >= 2, timeout=20, what="off by the key")
                app.wait("!document.getElementById('vc-cc').classList.contains('on')", timeout=10)
            finally:
                app.stop()

    def test_a_panels_own_close_closes_it_and_the_player_stays(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.play_first_playlist(app)
                you = Pointer(desk, app)
                you.click("#vc-desc-btn")
                app.wait("!document.getElementById('vc-desc').hidden", timeout=10, what="the Description panel")
                # It slides 30 px in from the right as it opens: where it stays once it has.
                app.eval("await Promise.all(document.getElementById('vc-desc').getAnimations()"
                         ".map((a) => a.finished.catch(() => {}))); return 1")
                # at the panel's top right corner is the panel's own close, not the player's
                corner = you.hit("#vc-desc-close")
                self.assertTrue(corner["hits"], corner)
                close = app.eval("""const c = document.getElementById('vc-close').getBoundingClientRect();
                    const p = document.getElementById('vc-desc').getBoundingClientRect();
                    return c.right <= p.left;""")
                self.assertTrue(close, "the player's close stands left of the panel")
                self.shot(app, "player_description_panel.png")
                you.click("#vc-desc-close")
                app.wait("document.getElementById('vc-desc').hidden", timeout=10, what="the panel closed")
                self.assertTrue(app.eval("return document.getElementById('player').open"), "the player stays")
                self.assertFalse(app.eval("return document.getElementById('vc-desc-btn').classList.contains('on')"))
                # both panels: side by side, each with its own close
                you.click("#vc-list-btn")
                app.wait("!document.getElementById('vc-list').hidden", timeout=10, what="the playlist panel")
                you.click("#vc-desc-btn")
                app.wait("!document.getElementById('vc-desc').hidden", timeout=10)
                side = app.eval("""const l = document.getElementById('vc-list').getBoundingClientRect();
                    const d = document.getElementById('vc-desc').getBoundingClientRect();
                    return l.right <= d.left + 1 && l.width > 0;""")
                self.assertTrue(side, "the playlist to the left of the description")
                self.shot(app, "player_panels.png")
                you.click("#vc-list-close")
                app.wait("document.getElementById('vc-list').hidden && !document.getElementById('vc-desc').hidden", timeout=10)
                you.click("#vc-desc-close")
                app.wait("document.getElementById('vc-desc').hidden", timeout=10)
                self.assertTrue(app.eval("return document.getElementById('player').open"), "the player stays")
                t = app.eval("return document.querySelector('#vc-time').textContent")
                app.wait(f"document.querySelector('#vc-time').textContent !== {json.dumps(t)}", timeout=20, what="still playing")
            finally:
                app.stop()

    def test_only_the_embed_document_gets_the_app_referer(self):
        with Desktop() as desk:
            app = self.launch(desk)
            try:
                self.play_card(app, 0)
                frame = app.find("#yt-player")
                app.enter_frame(frame)
                try:
                    app.eval("""
                        const f = document.createElement('iframe');
                        f.setAttribute('referrerpolicy', 'no-referrer');
                        f.src = '/embed/nestedframe?from=frame';
                        document.body.append(f);
                        await fetch('/embed/fetchedvideo?policy=none', { referrerPolicy: 'no-referrer', cache: 'no-store' });
                        await fetch('/embed/fetchedvideo?policy=default', { cache: 'no-store' });
                        return 1""")
                finally:
                    app.enter_frame(None)
                log = wait_until(lambda: (lambda l: l if len([q for q in l if q["path"].startswith("/embed/")]) >= 4 else None)(
                    self.fake.requests()), timeout=20, what="the frame's requests")
                embeds = {(q["path"], q["query"]): q["referer"] for q in log if q["path"].startswith("/embed/")}
                vid = self.video_ids(app)[0]
                player = [r for (p, _), r in embeds.items() if p == f"/embed/{vid}"]
                self.assertEqual(player, [APP_REFERER], "the player's own document")
                self.assertEqual(embeds[("/embed/nestedframe", "from=frame")], "", "a nested frame with no-referrer")
                self.assertEqual(embeds[("/embed/fetchedvideo", "policy=none")], "", "a fetch with no-referrer")
                own = embeds[("/embed/fetchedvideo", "policy=default")]
                self.assertNotEqual(own, APP_REFERER)
                self.assertTrue(own.startswith(f"http://localhost:{self.yt.port}/"), own)
            finally:
                app.stop()

    def test_download_button_shows_the_percent_opens_the_pop_up_and_a_stored_key_the_picker_cannot_give_is_the_default(self):
        with Desktop() as desk:
            app = self.launch(desk, {"keys": {"mute": "Unidentified", "loop": "Dead"}})
            try:
                vid = self.video_ids(app)[0]
                self.play_card(app, 0)
                you = Pointer(desk, app)
                self.assertEqual(app.eval("return document.getElementById('vc-mute').title"), "Mute (M)")
                self.assertEqual(app.eval("return document.getElementById('vc-loop').title"), "Loop (R)")
                you.key("m")
                app.wait("document.getElementById('vc').classList.contains('muted')", timeout=10, what="muted by M")
                you.key("m")
                app.wait("!document.getElementById('vc').classList.contains('muted')", timeout=10)
                # a running download of the playing video: its percent on the button and the line on top
                app.eval("""const q = await import('/js/downloads/queue.js');
                    q.downloads.set(7001, { id: 7001, videoId: args[0], title: 'Clip', status: 'downloading', height: 720,
                      qualityLabel: '720p', part: 1, parts: 1, percent: 42.7 });
                    q.onDownloadProgress({ id: 7001, percent: 42.7 }); return 1""", vid)
                app.wait("!document.getElementById('vc-dl-pct').hidden && document.getElementById('vc-dl-pct').textContent === '42%'",
                         timeout=10, what="the percent on the button")
                self.assertTrue(app.eval("return document.getElementById('vc-download').classList.contains('busy')"))
                self.assertGreater(app.eval("return document.getElementById('vc-dl-pct').getBoundingClientRect().width"), 0)
                you.move_to("#vc-download")
                self.shot(app, "player_download_percent.png")
                you.click("#vc-download")
                app.wait("document.getElementById('dl-modal').open", timeout=10, what="the Download pop-up")
            finally:
                app.stop()

    def test_a_downloaded_files_seek_bar_shows_previews_under_the_pointer(self):
        with Desktop() as desk:
            tools = os.path.join(desk.data_dir, "tools")
            os.makedirs(tools, exist_ok=True)
            for name in ("ffmpeg", "ffprobe"):
                os.symlink(shutil.which(name), os.path.join(tools, name))
            app = self.launch(desk)
            try:
                vid = self.video_ids(app)[0]
                folder = os.path.join(desk.root, "Saved")
                os.makedirs(os.path.join(folder, "Chan"), exist_ok=True)
                path = os.path.join(folder, "Chan", f"Clip [{vid}].mp4")
                shutil.copyfile(self.clip, path)
                app.eval("""
                    const s = JSON.parse(localStorage.getItem('settings') || '{}');
                    s.downloadFolder = args[0];
                    localStorage.setItem('settings', JSON.stringify(s));
                    localStorage.setItem('downloaded', JSON.stringify({ [args[1]]: { videoId: args[1], path: args[2], label: '360p' } }));
                    localStorage.setItem('download-history', JSON.stringify([
                      { videoId: args[1], path: args[2], qualityLabel: '360p', height: 360, title: 'Clip', sourceId: null }]));
                    window.__old = 1; location.reload(); return 1""", folder, vid, path)
                app.wait("!window.__old && document.querySelectorAll('#content .card').length > 0", timeout=90)
                self.play_card(app, 0)
                self.assertEqual(app.eval("return document.getElementById('yt-player').tagName"), "VIDEO")
                you = Pointer(desk, app)
                seen = {}

                def preview():
                    # the pointer moves along the bar, as a user's does
                    you.move_to("#vc-seek", 0.48 + (time.monotonic() % 1) * 0.04, 0.5)
                    got = app.eval("""const box = document.querySelector('.vc-preview'); const img = box.querySelector('img');
                        return box.hidden ? null : { src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0,
                          shown: getComputedStyle(img).visibility !== 'hidden', w: box.style.width, h: box.style.height,
                          move: img.style.transform };""")
                    seen.update(got or {})
                    return got if got and got["loaded"] and got["shown"] else None

                got = wait_until(preview, timeout=60, interval=0.2, what="a preview picture over the seek bar")
                self.assertTrue(got["src"].startswith(("qmfile:", "http://127.0.0.1:")), got)
                # 192x108 frames at 176 / 192: one frame of the sheet shows, the middle of the clip
                self.assertEqual((got["w"], got["h"]), ("176px", "99px"))
                self.assertNotEqual(got["move"], "translate(0px, 0px)", "not the first frame at the middle")
                self.shot(app, "player_file_preview.png")
            finally:
                app.stop()


if __name__ == "__main__":
    unittest.main()
