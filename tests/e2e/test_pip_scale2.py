"""End-to-end: the pop-out and its menu window with GDK_SCALE=2, where the X server's
pixels (what xdotool and xwininfo see) are twice the logical pixels the page and GTK
place windows in: the pop-out is kept inside the monitor's work area, the miniplayer
dragged out pops out where it was let go, the aspect-locked grip drag keeps its shape
and the unlocked one is the window manager's, and the menu window opens at the pointer
and inside the screen."""

import os
import re
import shutil
import tempfile
import unittest

from harness import Desktop, wait_until
from test_pip import (GROW, WithFakePlayer, check_grip_drags, drag_miniplayer_out, let_go_place, menu_hidden,
                      pip_window, settled, shown_menu_window, start_xcompmgr)

SCALE = 2
# The X screen in device pixels; the page sees half of it.
DEV_W, DEV_H = 3200, 2000
LOG_W, LOG_H = DEV_W // SCALE, DEV_H // SCALE
SCALED = {"GDK_SCALE": str(SCALE)}


# Room the window manager keeps free at the screen's edges, in device pixels, as panels do.
MARGINS = {"top": 60, "bottom": 100, "left": 40, "right": 80}


def dev(*logical):
    return tuple(v * SCALE for v in logical)


def desktop_with_margins(case):
    """A desktop whose window manager keeps MARGINS free: the work area is smaller than the screen."""
    root = tempfile.mkdtemp(prefix="qm-e2e-")
    case.addCleanup(shutil.rmtree, root, True)
    conf = os.path.join(root, "home", ".config", "openbox")
    os.makedirs(conf)
    with open("/etc/xdg/openbox/rc.xml") as f:
        rc = f.read()
    margins = "".join(f"<{k}>{v}</{k}>" for k, v in MARGINS.items())
    rc, n = re.subn(r"<margins>.*?</margins>", f"<margins>{margins}</margins>", rc, flags=re.S)
    assert n == 1, "openbox's configuration has no margins"
    with open(os.path.join(conf, "rc.xml"), "w") as f:
        f.write(rc)
    return Desktop(size=f"{DEV_W}x{DEV_H}x24", home=root)


class PopOutAtScaleTwoTest(WithFakePlayer):
    def start_scaled(self, desk):
        app, pages = self.start(desk, env=SCALED)
        self.assertEqual(app.eval("return [devicePixelRatio, screen.width, screen.height]"), [SCALE, LOG_W, LOG_H])
        return app, pages

    def test_open_pip_is_kept_inside_the_work_area_in_logical_pixels(self):
        with desktop_with_margins(self) as desk:
            app, pages = self.start_scaled(desk)
            # The work area in logical pixels: the margins halved.
            left, top = MARGINS["left"] // SCALE, MARGINS["top"] // SCALE
            right, bottom = LOG_W - MARGINS["right"] // SCALE, LOG_H - MARGINS["bottom"] // SCALE
            self.assertEqual(app.eval("return [screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]"),
                             [left, top, right - left, bottom - top])
            pip = self.open_popout(app, pages)
            wid = pip_window(desk)
            # The corner pop-out: 24 logical pixels in from the work area's lower right, 1.5 times 560 wide.
            x, y, w, h = settled(desk, wid, lambda g: g[2] > 0)
            self.assertAlmostEqual(w, dev(840)[0], delta=SCALE)
            self.assertAlmostEqual(x + w, dev(right - 24)[0], delta=SCALE)
            self.assertAlmostEqual(y + h, dev(bottom - 24)[0], delta=SCALE)
            # Partly off the lower right: moved inside by logical sizes, not device ones.
            pages.on(pip, "await __QM__.invoke('open_pip', {x: 1500, y: 950, width: 480, height: 270}); return 1")
            settled(desk, wid, lambda g: g == dev(right - 480, bottom - 270, 480, 270))
            # Off the upper left: to the work area's corner.
            pages.on(pip, "await __QM__.invoke('open_pip', {x: -300, y: -200, width: 400, height: 225}); return 1")
            settled(desk, wid, lambda g: g == dev(left, top, 400, 225))
            # Inside already: where it was asked for.
            pages.on(pip, "await __QM__.invoke('open_pip', {x: 333, y: 222, width: 480, height: 270}); return 1")
            settled(desk, wid, lambda g: g == dev(333, 222, 480, 270))
            # The page's own size follows the window's once the toolkit has laid the new size out.
            wait_until(lambda: pages.on(pip, "return [window.innerWidth, window.innerHeight]") == [480, 270], timeout=30,
                       what="the pop-out's page at 480 by 270")

    def test_the_miniplayer_dragged_out_pops_out_where_it_was_let_go_and_inside_the_screen(self):
        with Desktop(size=f"{DEV_W}x{DEV_H}x24") as desk:
            app, pages = self.start_scaled(desk)
            self.play_card(app)
            w, to = drag_miniplayer_out(desk, app, SCALE)
            wid = pip_window(desk)
            gx, gy, gw, gh = (v / SCALE for v in settled(desk, wid, lambda g: g[2] > 0))
            self.assertAlmostEqual(gw, w * GROW, delta=2)
            # Grown about the held point where it was let go, which runs off the screen: moved inside.
            let_x, let_y = let_go_place(to)
            self.assertGreater(let_x + gw, LOG_W, "the place it was let go runs off the screen")
            self.assertAlmostEqual(gx, LOG_W - gw, delta=2, msg="not kept inside the screen")
            self.assertAlmostEqual(gy, let_y, delta=2, msg="not where it was let go")
            pip = pages.pip()
            self.wait_playing(app, pip, pages)

    def test_the_grip_drags_locked_and_unlocked_in_logical_pixels(self):
        with Desktop(size=f"{DEV_W}x{DEV_H}x24") as desk:
            app, pages = self.start_scaled(desk)
            check_grip_drags(self, desk, app, pages, SCALE)

    def test_the_menu_window_opens_at_the_pointer_and_inside_the_screen(self):
        for composited in (False, True):
            with self.subTest(composited=composited), Desktop(size=f"{DEV_W}x{DEV_H}x24") as desk:
                if composited:
                    start_xcompmgr(desk)
                self.menu_at_the_edges(desk, composited)

    def menu_at_the_edges(self, desk, composited):
        app, pages = self.start_scaled(desk)
        pip = self.open_popout(app, pages)
        pip_wid = pip_window(desk)
        # A see-through menu window has a 20 logical pixel margin around its menu for the shadow.
        pad = 20 * SCALE if composited else 0
        pages.on(pip, "await __QM__.invoke('open_pip', {x: %d, y: 200, width: 480, height: 270}); return 1"
                 % (LOG_W - 500))
        settled(desk, pip_wid, lambda g: g == dev(LOG_W - 500, 200, 480, 270))
        # Near the right edge: the menu opens to the pointer's left, its right side at the pointer.
        cx, cy = DEV_W - 60, dev(300)[0]
        desk.xdotool("mousemove", cx, cy)
        desk.xdotool("click", 3)
        menu = pages.find("document.body.dataset.page === 'menu' && document.querySelectorAll('.ctx-item').length > 0",
                          what="the menu page with its rows")
        self.assertEqual(pages.on(menu, "return window.__QM_SEE_THROUGH__ === true"), composited)
        wid = shown_menu_window(desk, pip_wid)
        x, y, w, h = settled(desk, wid, lambda g: g[2] > 20)
        self.assertAlmostEqual(x + w, cx + pad, delta=SCALE, msg="the menu's right side is not at the pointer")
        self.assertAlmostEqual(y, cy - pad, delta=SCALE, msg="the menu's top is not at the pointer")
        self.assertLessEqual(x + w, DEV_W + pad)
        self.assertTrue(pages.on(menu, "const m = await import('/menu.js'); return m.menuState().onLeft"))
        # The window's size was set in logical pixels, not doubled or halved: the page's view is the
        # window, and the menu sits in its upper right corner, the margin in from it.
        # (The page's view takes the window's new size once the toolkit has laid it out, and the
        # menu slides 3 px into place as it opens: both waited for.)
        menu_box = ("const n = document.querySelector('.ctx-menu:not(.mw-sub)');"
                    "await Promise.all(n.getAnimations().map((a) => a.finished.catch(() => {})));"
                    "const m = n.getBoundingClientRect();"
                    "return [m.right, m.top, innerWidth, innerHeight]")
        inner = wait_until(lambda: (lambda i: i if (i[2] * SCALE, i[3] * SCALE) == (w, h) else None)(
            pages.on(menu, menu_box)), timeout=30, what=f"the menu page at its window's size {(w, h)}")
        self.assertEqual((inner[2] * SCALE, inner[3] * SCALE), (w, h), str(inner))
        self.assertAlmostEqual(inner[0], inner[2] - pad / SCALE, delta=1, msg=str(inner))
        self.assertAlmostEqual(inner[1], pad / SCALE, delta=1, msg=str(inner))
        desk.xdotool("mousemove", DEV_W - 500, dev(330)[0])
        desk.xdotool("click", 1)
        wait_until(lambda: menu_hidden(desk, pip_wid), what="the menu window hidden")
        wait_until(lambda: not app.eval("return document.documentElement.classList.contains('ctx-open')"),
                   what="main to hear it closed")
        # Near the bottom: it goes up from the pointer and stays on the screen.
        pages.on(pip, "await __QM__.invoke('open_pip', {x: 300, y: %d, width: 480, height: 270}); return 1"
                 % (LOG_H - 280))
        settled(desk, pip_wid, lambda g: g == dev(300, LOG_H - 280, 480, 270))
        # Inside the pop-out, above its bottom bar, less than a menu's height from the screen's bottom.
        bx, by = dev(400, LOG_H - 150)
        desk.xdotool("mousemove", bx, by)
        desk.xdotool("click", 3)
        wid = shown_menu_window(desk, pip_wid)
        x, y, w, h = settled(desk, wid, lambda g: g[3] > 20)
        self.assertAlmostEqual(y + h, by + pad, delta=SCALE, msg="the menu's bottom is not at the pointer")
        self.assertAlmostEqual(x, bx - pad, delta=SCALE, msg="the menu's left is not at the pointer")
        self.assertGreaterEqual(y, 0)
        self.assertFalse(pages.on(menu, "const m = await import('/menu.js'); return m.menuState().onLeft"))


if __name__ == "__main__":
    unittest.main()
