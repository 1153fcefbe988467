"""End-to-end: the pop-out window and its menu window under openbox.

WebDriver reaches every window of the app: each web view is a window handle, so the
pop-out's and the menu window's pages are driven like the main one.
"""

import os
import re
import subprocess
import sys
import unittest

from harness import OUT_DIR, Desktop, QmApp, wait_until

SCREEN_W, SCREEN_H = 1600, 1000


def xprop(desk, wid, *names):
    return subprocess.run(["xprop", "-id", str(wid), *names], env=desk.base_env(), capture_output=True,
                          text=True).stdout


def window_with_state(desk, state, only_visible=True):
    for wid in desk.windows_named("Quillmoor", only_visible=only_visible):
        if state in xprop(desk, wid, "_NET_WM_STATE"):
            return wid
    return None


def pip_window(desk, timeout=60):
    """The X window of the pop-out: the app's visible window kept above and off the taskbar."""
    return wait_until(lambda: window_with_state(desk, "_NET_WM_STATE_SKIP_TASKBAR"), timeout=timeout,
                      what="the pop-out window")


def settled(desk, wid, want):
    return wait_until(lambda: desk.geometry(wid) if want(desk.geometry(wid)) else None, timeout=60,
                      what="the window's geometry")


class Pages:
    """The app's windows by their page: WebDriver switches between their handles."""

    def __init__(self, app):
        """Made while the main window is the app's only one: its handle is the one there."""
        self.app = app
        handles = app.handles()
        assert len(handles) == 1, handles
        self.main = handles[0]

    def find(self, test, timeout=60, what="the window"):
        def look():
            for h in self.app.handles():
                try:
                    self.app.switch_to(h)
                    if self.app.eval("return (" + test + ")"):
                        return h
                except RuntimeError:
                    continue
            return None
        try:
            return wait_until(look, timeout=timeout, what=what)
        finally:
            self.app.switch_to(self.main)

    def pip(self):
        return self.find("window.__QM_PIP__ === true && document.readyState === 'complete'", what="the pop-out page")

    def on(self, handle, body, *args, timeout=60):
        self.app.switch_to(handle)
        try:
            return self.app.eval(body, *args, timeout=timeout)
        finally:
            self.app.switch_to(self.main)


class NativeWindowsTest(unittest.TestCase):
    def test_open_pip_clamps_stays_on_top_off_the_taskbar_and_pip_close_tells_main(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            pages = Pages(app)
            app.eval("window.__closed = 0; __QM__.listen('pip-closed', () => { window.__closed++; }); return 1")
            # pip_close with no pop-out open still tells main.
            self.assertIsNone(app.eval("return await __QM__.invoke('pip_close', {})"))
            app.wait("window.__closed === 1", what="pip-closed without a pop-out")
            # Placed partly off the screen and too narrow: 200 wide, moved fully on screen.
            self.assertIsNone(app.eval("return await __QM__.invoke('open_pip', {x: 1500, y: 950, width: 100, height: 5000})"))
            wid = pip_window(desk)
            props = xprop(desk, wid, "_NET_WM_STATE")
            self.assertIn("_NET_WM_STATE_ABOVE", props)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
            x, y, w, h = settled(desk, wid, lambda g: g[2] == 200)
            self.assertEqual(w, 200)
            self.assertLessEqual(x + w, SCREEN_W)
            self.assertGreaterEqual(y, 0)
            pip = pages.pip()
            self.assertTrue(pages.on(pip, "return window.__QM_PIP__ === true"))
            # A second open moves the one there, and its page hears pip-load.
            pages.on(pip, "window.__loads = 0; __QM__.listen('pip-load', () => { window.__loads++; }); return 1")
            app.eval("return await __QM__.invoke('open_pip', {x: 100, y: 120, width: 480, height: 270})")
            settled(desk, wid, lambda g: g[:4] == (100, 120, 480, 270))
            wait_until(lambda: pages.on(pip, "return window.__loads") == 1, what="pip-load in the pop-out")
            self.assertEqual(len(app.handles()), 2)
            # Not awaited: WebDriver cannot read a script's answer across another window's end.
            app.eval("__QM__.invoke('pip_close', {}); return 1")
            app.wait("window.__closed === 2", what="pip-closed after the close")
            wait_until(lambda: len(app.handles()) == 1, what="the pop-out gone")
            self.assertIsNone(window_with_state(desk, "_NET_WM_STATE_SKIP_TASKBAR", only_visible=False))

    def test_hdr_display_answers_null(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            self.assertIsNone(app.eval("return await __QM__.invoke('hdr_display', {})"))


if __name__ == "__main__":
    unittest.main()
