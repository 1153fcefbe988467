"""End-to-end: the pop-out window and its menu window under openbox.

WebDriver reaches every window of the app: each web view is a window handle, so the
pop-out's and the menu window's pages are driven like the main one.
"""

import os
import re
import subprocess
import sys
import unittest

from fake_player import FakePlayerCase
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
            # Without a video in pip-state, a fresh pop-out closes itself.
            self.assertIsNone(app.eval("return await __QM__.invoke('open_pip', {x: 100, y: 100, width: 400, height: 300})"))
            app.wait("window.__closed === 2", what="the empty pop-out closing itself")
            wait_until(lambda: len(app.handles()) == 1, what="the empty pop-out gone")
            app.eval("localStorage.setItem('pip-state', JSON.stringify({video: {videoId: 'aaaaaaaaaaa', title: 'A'},"
                     " start: 0, paused: true})); return 1")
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
            app.wait("window.__closed === 3", what="pip-closed after the close")
            wait_until(lambda: len(app.handles()) == 1, what="the pop-out gone")
            self.assertIsNone(window_with_state(desk, "_NET_WM_STATE_SKIP_TASKBAR", only_visible=False))

    def test_hdr_display_answers_null(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            self.assertIsNone(app.eval("return await __QM__.invoke('hdr_display', {})"))


CORE = "const c = await import('/js/player/core.js');"


class WithFakePlayer(FakePlayerCase):
    CLIP_SECONDS = 60

    def start(self, desk, settings=None, env=None):
        """The app with pop-outs on (and settings), stopped at the case's end, and its pages."""
        app = self.launch(desk, {"popOut": True, **(settings or {})}, env)
        self.addCleanup(app.stop)
        return app, Pages(app)

    def time_at(self, app, handle=None, pages=None):
        body = CORE + "return c.P.yt ? c.P.yt.getCurrentTime() : -1"
        return pages.on(handle, body) if handle else app.eval(body)

    def open_popout(self, app, pages):
        self.play_card(app)
        app.eval(CORE + "(await import('/js/player/contextmenus.js')).windowCalls.popOut(); return 1")
        pip = pages.pip()
        self.wait_playing(app, pip, pages)
        return pip


class PopOutTest(WithFakePlayer):
    def test_menu_pop_out_plays_on_top_from_the_moment_and_comes_back_there_and_the_x_tells_main(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            app, pages = self.start(desk)
            self.play_card(app)
            wait_until(lambda: self.time_at(app) > 3, timeout=60, what="three seconds played")
            video = app.eval(CORE + "return c.P.playing.videoId")
            # The menu's Pop out: to the screen's corner.
            app.eval(CORE + "(await import('/js/player/contextmenus.js')).windowCalls.popOut(); return 1")
            wid = pip_window(desk)
            props = xprop(desk, wid, "_NET_WM_STATE")
            self.assertIn("_NET_WM_STATE_ABOVE", props)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
            x, y, w, h = desk.geometry(wid)
            # 24 px in from the lower right (place and size are each rounded to whole pixels)
            self.assertAlmostEqual(x + w, SCREEN_W - 24, delta=1)
            self.assertAlmostEqual(y + h, SCREEN_H - 24, delta=1)
            self.assertEqual(w, round(560 * 1.5))
            app.wait("!document.getElementById('player').open", what="the player closed in main")
            left_at = app.eval("return JSON.parse(localStorage.getItem('pip-state')).start")
            self.assertGreater(left_at, 3)
            pip = pages.pip()
            self.wait_playing(app, pip, pages)
            self.assertEqual(pages.on(pip, CORE + "return c.P.playing.videoId"), video)
            started = self.time_at(app, pip, pages)
            self.assertGreaterEqual(started, left_at - 1, "the pop-out did not go on from where main was")
            self.assertTrue(pages.on(pip, "return document.body.classList.contains('pip-mode')"))
            self.assertEqual(pages.on(pip, "return document.getElementById('vc-unmini').title"), "Back to the app")
            # every call point of the player filled, in the pop-out as in main
            unfilled = "return (await import('/js/player/wiring.js')).unfilled()"
            self.assertEqual(pages.on(pip, unfilled), [])
            self.assertEqual(app.eval(unfilled), [])
            desk.screenshot(os.path.join(OUT_DIR, "pip_playing.png"))
            # Back to the app: main plays on from there; the pop-out closes.
            wait_until(lambda: self.time_at(app, pip, pages) > started + 1, what="the pop-out playing on")
            pages.on(pip, "setTimeout(() => document.getElementById('vc-unmini').click(), 20); return 1")
            wait_until(lambda: len(app.handles()) == 1, what="the pop-out gone")
            self.wait_playing(app)
            back_at = app.eval("return JSON.parse(localStorage.getItem('pip-state')).start")
            self.assertEqual(app.eval(CORE + "return c.P.playing.videoId"), video)
            self.assertGreaterEqual(self.time_at(app), started)
            self.assertFalse(app.eval(CORE + "return c.wiring.popOutShowing()"))
            # Out again, then its × closes it and main knows.
            app.eval(CORE + "(await import('/js/player/contextmenus.js')).windowCalls.popOut(); return 1")
            pip = pages.pip()
            self.wait_playing(app, pip, pages)
            self.assertTrue(app.eval(CORE + "return c.wiring.popOutShowing()"))
            pages.on(pip, "setTimeout(() => document.getElementById('vc-close').click(), 20); return 1")
            wait_until(lambda: len(app.handles()) == 1, what="the pop-out closed by its ×")
            wait_until(lambda: not app.eval(CORE + "return c.wiring.popOutShowing()"), what="main to know the pop-out closed")
            del back_at

    def test_a_video_opened_in_main_while_the_pop_out_shows_plays_there(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            app, pages = self.start(desk)
            ids = app.eval("return [...document.querySelectorAll('#content .card')].map((c) => c.dataset.video)")
            self.play_card(app, 0)
            app.eval(CORE + "(await import('/js/player/contextmenus.js')).windowCalls.popOut(); return 1")
            pip = pages.pip()
            self.wait_playing(app, pip, pages)
            app.eval("document.querySelectorAll('#content .card .card-title')[1].click(); return 1")
            wait_until(lambda: pages.on(pip, CORE + "return c.P.playing && c.P.playing.videoId") == ids[1],
                       what="the second video in the pop-out")
            self.wait_playing(app, pip, pages)
            self.assertFalse(app.eval("return document.getElementById('player').open"))
            self.assertEqual(len(app.handles()), 2)


def depth_of(desk, wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], env=desk.base_env(), capture_output=True, text=True).stdout
    return int(re.search(r"Depth:\s+(\d+)", out).group(1))


def shown_menu_window(desk, pip_wid, timeout=20):
    """The menu window once it shows: the app's other visible window kept off the taskbar."""
    def find():
        for wid in desk.windows_named("Quillmoor", only_visible=True):
            if wid != pip_wid and "_NET_WM_STATE_SKIP_TASKBAR" in xprop(desk, wid, "_NET_WM_STATE"):
                return wid
        return None
    try:
        return wait_until(find, timeout=timeout, what="the menu window shown")
    except TimeoutError:
        for wid in desk.windows_named("Quillmoor", only_visible=False):
            print("WIN", wid, desk.geometry(wid), xprop(desk, wid, "_NET_WM_STATE", "WM_STATE"), file=sys.stderr)
        raise


def menu_hidden(desk, pip_wid):
    return all(w == pip_wid for w in desk.windows_named("Quillmoor", only_visible=True)
               if "_NET_WM_STATE_SKIP_TASKBAR" in xprop(desk, w, "_NET_WM_STATE"))


def start_xcompmgr(desk):
    """A compositing manager on the desktop, once it holds the compositing selection."""
    from test_notify import compositing
    comp = subprocess.Popen(["xcompmgr"], env=desk.base_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desk.procs.append(comp)
    wait_until(lambda: compositing(desk), what="xcompmgr to take the compositing selection")


class MenuWindowTest(WithFakePlayer):
    def menu_window(self, desk, not_wid):
        return shown_menu_window(desk, not_wid)

    def menu_hidden(self, desk, pip_wid):
        return menu_hidden(desk, pip_wid)

    def test_the_menu_window_at_the_right_edge_opens_left_runs_a_pick_and_the_first_press_only_closes(self):
        for composited in (False, True):
            with self.subTest(composited=composited), Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
                if composited:
                    start_xcompmgr(desk)
                app, pages = self.start(desk)
                pip = self.open_popout(app, pages)
                pip_wid = pip_window(desk)
                pages.on(pip, "await __QM__.invoke('open_pip', {x: %d, y: 200, width: 480, height: 270}); return 1"
                         % (SCREEN_W - 500))
                settled(desk, pip_wid, lambda g: g == (SCREEN_W - 500, 200, 480, 270))
                # A real right-click near the screen's right edge: the playing video's menu.
                cx, cy = SCREEN_W - 30, 300
                desk.xdotool("mousemove", cx, cy)
                desk.xdotool("click", 3)
                menu = pages.find("document.body.dataset.page === 'menu' && document.querySelectorAll('.ctx-item').length > 0",
                                  what="the menu page with its rows")
                labels = pages.on(menu, "return [...document.querySelectorAll('.ctx-label')].map((l) => l.textContent)")
                self.assertIn("Back to the app", labels)
                self.assertIn("Pin on top", labels)
                wid = self.menu_window(desk, pip_wid)
                x, y, w, h = desk.geometry(wid)
                pad = 20 if composited else 0
                self.assertEqual(x + w, cx + pad, "the window's right part is not at the mouse")
                self.assertTrue(pages.on(menu, "const m = await import('/menu.js'); return m.menuState().onLeft"))
                self.assertEqual(pages.on(menu, "return window.__QM_SEE_THROUGH__ === true"), composited)
                self.assertEqual(depth_of(desk, wid), 32 if composited else 24)
                wait_until(lambda: app.eval(CORE + "return document.documentElement.classList.contains('ctx-open')"),
                           what="main to hear the pop-out's menu is open")
                # The first press in the pop-out only closes it: the video plays on.
                desk.xdotool("mousemove", SCREEN_W - 260, 330)
                desk.xdotool("click", 1)
                wait_until(lambda: self.menu_hidden(desk, pip_wid), what="the menu window hidden")
                self.assertFalse(pages.on(pip, "return document.getElementById('vc').classList.contains('paused')"),
                                 "the closing press reached the video")
                wait_until(lambda: not app.eval("return document.documentElement.classList.contains('ctx-open')"),
                           what="main to hear it closed")
                # A menu with a submenu at the same edge: it opens to the left, and a pick runs its item.
                desk.xdotool("mousemove", cx, cy)
                pages.on(pip, "const p = await import('/js/player/pip.js'); window.__picked = null;"
                              "p.openPopOutMenu({clientX: 470, clientY: 100}, [{label: 'One', icon: 'play', run: () => { window.__picked = 'one'; }},"
                              " {label: 'More', icon: 'tune', note: 'n', sub: [{label: 'Deep', run: (r) => { window.__picked = 'deep ' + r.x; }}]}]);"
                              "return 1")
                wait_until(lambda: pages.on(menu, "return [...document.querySelectorAll('.ctx-label')].some((l) => l.textContent === 'More')"),
                           what="the second menu")
                wid = self.menu_window(desk, pip_wid)
                pages.on(menu, "[...document.querySelectorAll('.ctx-item')].find((r) => r.textContent.includes('More')).click(); return 1")
                sides = pages.on(menu, "const s = document.querySelector('.mw-sub'); const m = document.querySelector('.ctx-menu:not(.mw-sub)');"
                                       "return [s.hidden, s.getBoundingClientRect().right, m.getBoundingClientRect().left]")
                self.assertFalse(sides[0])
                self.assertLessEqual(sides[1], sides[2] + 1, "the submenu is not on the menu's left")
                desk.screenshot(os.path.join(OUT_DIR, f"pip_menu_{'see_through' if composited else 'opaque'}.png"))
                pages.on(menu, "document.querySelector('.mw-sub .ctx-item').click(); return 1")
                wait_until(lambda: pages.on(pip, "return window.__picked") == "deep 470", what="the pick run in the pop-out")
                wait_until(lambda: self.menu_hidden(desk, pip_wid), what="the menu window hidden after the pick")
                # The first press in the main window with the menu open only closes it too.
                pages.on(pip, "const p = await import('/js/player/pip.js');"
                              "p.openPopOutMenu({clientX: 470, clientY: 100}, [{label: 'One', run: () => {}}]); return 1")
                self.menu_window(desk, pip_wid)
                wait_until(lambda: app.eval("return document.documentElement.classList.contains('ctx-open')"),
                           what="main to hear the menu open again")
                main = [w for w in desk.windows_named() if desk.geometry(w)[2] >= 1000][0]
                mx, my, _, _ = desk.geometry(main)
                r = app.eval("const r = document.querySelectorAll('#content .card .card-title')[2].getBoundingClientRect();"
                             "return [r.left + 10, r.top + 5]")
                before = pages.on(pip, CORE + "return c.P.playing.videoId")
                desk.xdotool("mousemove", mx + int(r[0]), my + int(r[1]))
                desk.xdotool("click", 1)
                wait_until(lambda: self.menu_hidden(desk, pip_wid), what="the menu closed by a press in main")
                self.assertFalse(app.eval("return document.getElementById('player').open"))
                self.assertEqual(pages.on(pip, CORE + "return c.P.playing.videoId"), before, "the press opened a video")


HELD = (100, 20)   # where the miniplayer is held, from its top left
GROW = 1.5         # a miniplayer popped out grows by this about the held point


def drag_miniplayer_out(desk, app, scale=1):
    """With a video playing: another page makes the miniplayer, which is dragged by HELD to 60
    pixels past the main window's right edge and let go there. Answers the miniplayer's width
    and the point let go at, in logical pixels (the X server's divided by scale)."""
    main = wait_until(lambda: [w for w in desk.windows_named() if desk.geometry(w)[2] >= 1000 * scale],
                      what="main")[0]
    mx, my, mw, mh = (v // scale for v in desk.geometry(main))
    app.eval("document.getElementById('nav-settings').click(); return 1")
    app.wait("document.getElementById('player').classList.contains('mini')", what="the miniplayer")
    left, top, w, h = app.eval("const r = document.getElementById('player').getBoundingClientRect();"
                               "return [r.left, r.top, r.width, r.height]")
    sx, sy = mx + int(left) + HELD[0], my + int(top) + HELD[1]
    to = (mx + mw + 60, my + 200)
    desk.xdotool("mousemove", sx * scale, sy * scale)
    desk.xdotool("mousedown", 1)
    steps = 12
    for i in range(1, steps + 1):
        desk.xdotool("mousemove", (sx + (to[0] - sx) * i // steps) * scale, (sy + (to[1] - sy) * i // steps) * scale)
    app.wait("document.getElementById('player').classList.contains('pop-ready')", what="the pop-ready mark")
    desk.xdotool("mouseup", 1)
    return w, to


def let_go_place(to):
    """Where the grown pop-out's top left goes when the miniplayer is let go at to."""
    return (to[0] - HELD[0] + HELD[0] * (1 - GROW), to[1] - HELD[1] + HELD[1] * (1 - GROW))


class MiniplayerDragTest(WithFakePlayer):
    def test_dragging_the_miniplayer_out_of_the_window_pops_out_where_it_was_let_go(self):
        with Desktop(size="2800x1400x24") as desk:
            app, pages = self.start(desk)
            self.play_card(app)
            w, to = drag_miniplayer_out(desk, app)
            wid = pip_window(desk)
            gx, gy, gw, gh = settled(desk, wid, lambda g: g[2] > 0)
            want_x, want_y = let_go_place(to)
            self.assertAlmostEqual(gw, w * GROW, delta=2)
            self.assertAlmostEqual(gx, want_x, delta=3, msg="not where it was let go")
            self.assertAlmostEqual(gy, want_y, delta=3, msg="not where it was let go")
            pip = pages.pip()
            self.wait_playing(app, pip, pages)
            self.assertFalse(app.eval("return document.getElementById('player').open"))


def grip_drag(desk, pages, pip, at, by, steps=8):
    """Presses at an X server point of the pop-out, waits for its grip's drag to start, moves by
    (dx, dy) in steps, lets go."""
    pages.on(pip, "const p = await import('/js/player/pip.js'); p.W.gripDrags = 0; return 1")
    x, y = at
    desk.xdotool("mousemove", x, y)
    desk.xdotool("mousedown", 1)
    wait_until(lambda: pages.on(pip, "const p = await import('/js/player/pip.js'); return p.W.gripDrags") >= 1,
               what="the grip's drag to start")
    for i in range(1, steps + 1):
        desk.xdotool("mousemove", x + by[0] * i // steps, y + by[1] * i // steps)
    desk.xdotool("mouseup", 1)


def check_grip_drags(case, desk, app, pages, scale=1):
    """The locked grip drags keep the shape (800 by 450 from the right edge, 889 by 500 from a
    corner dragged to 700 by 500) and the unlocked one is the window manager's, in logical
    pixels: the X server's are scale times them."""
    def d(*logical):
        return tuple(v * scale for v in logical)
    pip = case.open_popout(app, pages)
    wid = pip_window(desk)
    pages.on(pip, "await __QM__.window.setSize(640, 360); await __QM__.invoke('open_pip', "
                  "{x: 100, y: 100, width: 640, height: 360}); return 1")
    settled(desk, wid, lambda g: g == d(100, 100, 640, 360))
    pages.on(pip, "const p = await import('/js/player/pip.js'); p.setLockAspect(true); return 1")
    wait_until(lambda: app.eval("return JSON.parse(localStorage.getItem('settings')).miniLockAspect === true"),
               what="the lock stored")
    # The right edge to a width of 800: 450 tall.
    grip_drag(desk, pages, pip, (d(100 + 640)[0] - 3, d(100 + 180)[0]), d(160, 0))
    case.assertEqual(settled(desk, wid, lambda g: g[2] == d(800)[0]), d(100, 100, 800, 450))
    # The lower right corner to 700 by 500: 889 by 500.
    grip_drag(desk, pages, pip, (d(100 + 800)[0] - 4, d(100 + 450)[0] - 3), d(-100, 50))
    case.assertEqual(settled(desk, wid, lambda g: g[3] == d(500)[0]), d(100, 100, 889, 500))
    # The page's own size follows the window's once the toolkit has laid the new size out.
    wait_until(lambda: pages.on(pip, "return [window.innerWidth, window.innerHeight]") == [889, 500], timeout=30,
               what="the pop-out's page at 889 by 500")
    # Lock off: the window manager's own drag, which keeps no shape.
    pages.on(pip, "const p = await import('/js/player/pip.js'); p.setLockAspect(false); return 1")
    grip_drag(desk, pages, pip, (d(100 + 889)[0] - 3, d(100 + 250)[0]), d(-189, 0))
    case.assertEqual(settled(desk, wid, lambda g: g[2] == d(700)[0])[2:], d(700, 500))


class PopOutGripTest(WithFakePlayer):
    def test_a_locked_grip_drag_keeps_the_shape_and_an_unlocked_one_is_the_window_managers(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            app, pages = self.start(desk)
            check_grip_drags(self, desk, app, pages)


if __name__ == "__main__":
    unittest.main()
