"""The main page in the real app: it opens drawn, speaks the system's language,
its window keys work and its top strip drags the window.

Also prints a measurement (not asserted): time from process start to the window
showing (the page's app_ready) with 0 and with 100 followed channels.
"""

import os
import subprocess
import time
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, wait_until, write_sources

def rect_of(app, selector):
    """Screen-independent rectangle of an element in CSS pixels, and the page's scale."""
    return app.eval("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return {x: r.left, y: r.top, w: r.width, h: r.height, scale: window.devicePixelRatio || 1};
    """.replace("arguments[0]", "args[0]"), selector)


def window_state(desk, wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], env=desk.base_env(),
                         capture_output=True, text=True).stdout
    return out


class MainPage(unittest.TestCase):
    def test_opens_drawn_on_the_real_page(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            wids = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window to show")
            self.assertEqual(len(wids), 1)
            page = app.eval("""return {
                lang: document.documentElement.lang,
                title: document.title,
                ids: ['titlebar', 'win-keys', 'tb-close', 'tb-min', 'tb-max', 'add-form', 'add-input', 'add-btn',
                      'top-nav', 'nav-all', 'new-group-btn', 'playlists-head', 'new-list-btn', 'source-list',
                      'list-list', 'nav-downloads', 'view-title', 'view-link', 'auto-dl-btn', 'dl-all-btn',
                      'rename-btn', 'delete-all-btn', 'open-folder-btn', 'open-shots-btn', 'change-folder-btn',
                      'refresh-btn', 'content', 'player', 'dl-modal', 'batch-modal', 'tip', 'fs-veil',
                      'confirm-modal', 'confirm-heading', 'confirm-text', 'confirm-cancel', 'confirm-ok', 'toast']
                     .filter((id) => !document.getElementById(id)),
                drawn: document.getElementById('content').childElementCount,
                keys: [...document.querySelectorAll('#win-keys button')].map((b) => b.id),
            };""")
            self.assertEqual(page["lang"], "en")
            self.assertEqual(page["title"], "Quillmoor")
            self.assertEqual(page["ids"], [], "every region of the shell is on the page")
            self.assertGreater(page["drawn"], 0, "the content area shows something before the window shows")
            self.assertEqual(page["keys"], ["tb-close", "tb-min", "tb-max"])
            desk.screenshot(os.path.join(OUT_DIR, "pages-main.png"))

    def test_german_loads_only_its_table(self):
        with Desktop() as desk, QmApp(desk, env={"LANG": "de_DE.UTF-8"}) as app:
            app.wait("document.readyState === 'complete'")
            got = app.eval("""return {
                lang: document.documentElement.lang,
                languages: navigator.languages,
                tables: [...document.scripts].map((s) => s.getAttribute('src')).filter((s) => s && s.startsWith('lang/')),
                settings: document.querySelector('.nav-item[data-view=settings]').textContent.trim(),
                close: document.getElementById('tb-close').getAttribute('aria-label'),
            };""")
            self.assertEqual(got["lang"], "de", got["languages"])
            self.assertEqual(got["tables"], ["lang/de.js"])
            self.assertEqual(got["settings"], "Einstellungen")
            self.assertEqual(got["close"], "Schließen")
            desk.screenshot(os.path.join(OUT_DIR, "pages-german.png"))

    def test_english_loads_no_table(self):
        with Desktop() as desk, QmApp(desk, env={"LANG": "en_GB.UTF-8"}) as app:
            app.wait("document.readyState === 'complete'")
            self.assertEqual(app.eval("return [...document.scripts].filter((s) => (s.getAttribute('src') || '').startsWith('lang/')).length"), 0)
            self.assertEqual(app.eval("return document.documentElement.lang"), "en")


class Toolbar(unittest.TestCase):
    def test_words_drop_when_the_title_would_be_cut_and_come_back(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            app.eval("""
                document.getElementById('refresh-btn').hidden = false;
                document.getElementById('view-title').textContent = 'A channel with a very long name ' .repeat(4);
                return 1;""")
            app.wait("document.querySelector('.toolbar').classList.contains('compact')", what="the compact toolbar")
            app.eval("document.getElementById('view-title').textContent = 'Short'; return 1")
            app.wait("!document.querySelector('.toolbar').classList.contains('compact')", what="the words back")
            # Narrowing the window is a change of the main area's size, which is checked too.
            app.eval("document.getElementById('view-title').textContent = 'A name that fits only a wide window, not a narrow one'; return 1")
            app.wait("!document.querySelector('.toolbar').classList.contains('compact')", what="a wide window fits")
            desk.xdotool("windowsize", wid, 760, 600)
            app.wait("document.querySelector('.toolbar').classList.contains('compact')", timeout=10,
                     what="the compact toolbar in a narrow window")
            self.assertEqual(app.eval("return getComputedStyle(document.querySelector('#refresh-btn .btn-label')).display"), "none")


class WindowKeys(unittest.TestCase):
    def click(self, desk, app, wid, selector):
        x, y, _, _ = desk.geometry(wid)
        r = rect_of(app, selector)
        cx = x + int((r["x"] + r["w"] / 2) * r["scale"])
        cy = y + int((r["y"] + r["h"] / 2) * r["scale"])
        desk.xdotool("mousemove", cx, cy)
        time.sleep(0.2)
        desk.xdotool("click", 1)

    def test_maximize_restore_minimize_close(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            # The page tells the framework its tray choice; close must really close, so switch the tray off.
            app.eval("await __QM__.invoke('set_tray', {on: false, words: {open: 'o', quit: 'q', tip: 't'}}).catch(() => null); return 1")

            self.click(desk, app, wid, "#tb-max")
            app.wait("document.body.classList.contains('window-max')", what="the maximized look")
            self.assertIn("MAXIMIZED", window_state(desk, wid))
            self.assertEqual(app.eval("return document.getElementById('tb-max').getAttribute('aria-label')"), "Restore")

            self.click(desk, app, wid, "#tb-max")
            app.wait("!document.body.classList.contains('window-max')", what="the restored look")
            self.assertNotIn("MAXIMIZED", window_state(desk, wid))

            self.click(desk, app, wid, "#tb-min")
            wait_until(lambda: "HIDDEN" in window_state(desk, wid), timeout=10, what="the window to minimize")

            desk.xdotool("windowactivate", "--sync", wid)
            wait_until(lambda: "HIDDEN" not in window_state(desk, wid), timeout=10, what="the window back")
            pids = app.app_pids()
            self.assertTrue(pids)
            self.click(desk, app, wid, "#tb-close")
            wait_until(lambda: not desk.windows_named("Quillmoor", only_visible=False) or not any(
                os.path.exists(f"/proc/{p}") for p in pids), timeout=15, what="the window to close")

    def test_dragging_the_top_strip_moves_the_window(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            x0, y0, _, _ = desk.geometry(wid)
            r = rect_of(app, ".win-bar")
            sx = x0 + int((r["x"] + r["w"] - 40) * r["scale"])
            sy = y0 + int((r["y"] + r["h"] / 2) * r["scale"])
            grabbed = self.drag_from(desk, wid, sx, sy)
            self.assertIsNotNone(grabbed, "the window followed the pointer")
            gx, gy = grabbed
            # Once the window manager had the drag, the window went the whole way with the pointer.
            wait_until(lambda: desk.geometry(wid)[0] - gx > 60 and desk.geometry(wid)[1] - gy > 30, timeout=30,
                       what="the window to follow the pointer")

    def drag_from(self, desk, wid, sx, sy):
        """A press at (sx, sy) and a drag of ten steps down and right. The window manager takes
        a move only once the page has asked it to, so the pointer first creeps on a pixel at a
        time until the window follows (for at most ten seconds). Answers where the window was
        when it began to follow, None when it never did."""
        x0, y0, _, _ = desk.geometry(wid)
        desk.xdotool("mousemove", sx, sy)
        desk.xdotool("mousedown", 1)
        grabbed = None
        for _ in range(200):
            desk.xdotool("mousemove_relative", "--", 1, 1)
            at = desk.geometry(wid)[:2]
            if at != (x0, y0):
                grabbed = at
                break
            time.sleep(0.05)
        for _ in range(10):
            desk.xdotool("mousemove_relative", "--", 15, 8)
            time.sleep(0.05)
        desk.xdotool("mouseup", 1)
        return grabbed

    def test_dragging_from_behind_a_modal_pop_up(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            app.eval("""
                const d = document.getElementById('confirm-modal');
                document.getElementById('confirm-heading').textContent = 'Stay open';
                window.__closedByClick = 0;
                d.addEventListener('click', (e) => { if (e.target === d) { window.__closedByClick++; d.close(); } });
                d.showModal();
                return 1;""")
            x0, y0, w, _ = desk.geometry(wid)
            scale = app.eval("return window.devicePixelRatio || 1")
            # 20 px from the top, far right of the dialog's box: the backdrop.
            self.drag_from(desk, wid, x0 + int((w / scale - 60) * scale), y0 + int(20 * scale))
            wait_until(lambda: desk.geometry(wid)[:2] != (x0, y0), timeout=10, what="the window to move")
            app.pointer_barrier(desk)
            self.assertTrue(app.eval("return document.getElementById('confirm-modal').open"), "the pop-up stays open")
            self.assertEqual(app.eval("return window.__closedByClick"), 0)

            # Further down the backdrop is the pop-up's own: no drag. (Wait out the mark that
            # swallows the click following a drag, as the window manager kept that release.)
            app.wait("!document.getElementById('confirm-modal').dataset.dragged", timeout=30,
                     what="the drag's mark on the pop-up to go")
            x1, y1, _, _ = desk.geometry(wid)
            desk.xdotool("mousemove", x1 + int((w / scale - 60) * scale), y1 + int(200 * scale))
            app.pointer_barrier(desk)
            desk.xdotool("click", 1)
            app.wait("!document.getElementById('confirm-modal').open", what="the pop-up to take the click")
            self.assertEqual(desk.geometry(wid)[:2], (x1, y1))


    def test_the_resize_cover_holds_the_edge_cursor_for_the_whole_resize(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            x, y, w, h = desk.geometry(wid)
            desk.xdotool("mousemove", x + w - 2, y + h // 2)
            time.sleep(0.3)
            desk.xdotool("mousedown", 1)
            try:
                for i in range(1, 6):
                    desk.xdotool("mousemove", x + w - 2 + 10 * i, y + h // 2)
                    time.sleep(0.05)
                cursor = app.wait("(document.getElementById('sizing-cover') || {style: {}}).style.cursor",
                                  timeout=10, what="the resize cover")
                self.assertEqual(cursor, "ew-resize")
            finally:
                desk.xdotool("mouseup", 1)
            app.wait("!document.getElementById('sizing-cover')", timeout=10, what="the cover to go")
            self.assertGreater(desk.geometry(wid)[2], w)


def popup_windows(desk):
    """Ids of mapped override-redirect windows: the menus the toolkit pops up."""
    out = subprocess.run(["xwininfo", "-root", "-children", "-int"], env=desk.base_env(),
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        wid = line.strip().split(" ", 1)[0]
        if not wid.isdigit():
            continue
        info = subprocess.run(["xwininfo", "-id", wid], env=desk.base_env(), capture_output=True, text=True).stdout
        if "IsViewable" in info and "Override Redirect State: yes" in info:
            found.append(wid)
    return found


class ContextMenus(unittest.TestCase):
    def test_webkit_menu_only_offers_editing_where_the_page_has_no_menu_of_its_own(self):
        with Desktop() as desk, QmApp(desk) as app:
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            x, y, _, _ = desk.geometry(wid)
            app.eval("window.__menus = 0; document.addEventListener('contextmenu', () => window.__menus++);")
            before = popup_windows(desk)
            # An empty stretch of the page: WebKit would offer only Back and Reload, so nothing opens.
            desk.xdotool("mousemove", x + 700, y + 600)
            desk.xdotool("click", "3")
            app.wait("window.__menus === 1", what="the page seeing the right click")
            app.eval("return 1")
            self.assertEqual(popup_windows(desk), before)
            # The link box keeps Cut, Copy, Paste and Select All.
            box = rect_of(app, "#add-input" if app.eval("return !!document.getElementById('add-input')") else "input")
            desk.xdotool("mousemove", int(x + box["x"] + 20), int(y + box["y"] + box["h"] / 2))
            desk.xdotool("click", "3")
            wait_until(lambda: len(popup_windows(desk)) > len(before), what="the editing menu")
            desk.xdotool("key", "Escape")


class Starts(unittest.TestCase):
    """The window shows at every start, with no channels and with a hundred (start times are
    bench/bridge_roundtrip.py's figures, beside their anchors)."""

    def start_shows_the_window(self, channels):
        yt = FakeYouTube(channels)
        try:
            with Desktop() as desk:
                write_sources(desk, yt.channels)
                app = QmApp(desk, driver=False, env=yt.env())
                app.start()
                try:
                    wait_until(lambda: desk.windows_named("Quillmoor") or app.proc.poll() is not None,
                               timeout=90, interval=0.02, what="the window")
                    self.assertIsNone(app.proc.poll(), app.output()[-2000:])
                    self.assertTrue(desk.windows_named("Quillmoor"))
                finally:
                    app.stop()
        finally:
            yt.close()

    def test_the_hundred_channels_are_drawn(self):
        yt = FakeYouTube(100)
        try:
            with Desktop() as desk:
                write_sources(desk, yt.channels)
                with QmApp(desk, env=yt.env()) as app:
                    app.wait("document.readyState === 'complete'")
                    wait_until(lambda: desk.windows_named("Quillmoor"), timeout=20, what="the window")
                    app.wait("document.querySelectorAll('#source-list [data-id], #source-list li').length >= 100",
                             timeout=30, what="100 channels in the sidebar")
        finally:
            yt.close()

    def test_the_window_shows_at_each_of_three_starts(self):
        for n in (0, 100):
            for run in range(3):
                with self.subTest(channels=n, run=run):
                    self.start_shows_the_window(n)


if __name__ == "__main__":
    unittest.main()
