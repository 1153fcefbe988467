"""End-to-end: the main window's right edge resizes it everywhere except where the main
area's scrollbar handle is: the page reports the handle with grip_hole, and a press there
reaches the scrollbar and scrolls, while a press on the edge elsewhere resizes. At
GDK_SCALE=2 too, where the X server's pixels are twice the page's."""

import time
import unittest

from harness import Desktop, QmApp, wait_until
from test_window import boot, main_window


class GripHoleTest(unittest.TestCase):
    def test_press_on_the_handle_scrolls_and_elsewhere_resizes(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.press_on_the_handle_and_elsewhere(scale)

    def press_on_the_handle_and_elsewhere(self, scale):
        """Page lengths (CSS pixels) times scale are the X server's pixels."""
        with Desktop(size=f"{1600 * scale}x{1000 * scale}x24") as desk, \
                QmApp(desk, env={"GDK_SCALE": str(scale)}) as app:
            boot(app)
            self.assertEqual(app.eval("return devicePixelRatio"), scale)
            wid = main_window(desk)
            wait_until(lambda: desk.geometry(wid)[2] == 1280 * scale, what="the window at its first size")
            x, y, w, h = desk.geometry(wid)
            # The start draws the page more than once: whenever a drawing takes the tall content
            # out, it goes back in before the page is next drawn.
            app.eval("""
              const content = document.getElementById('content');
              const tall = document.createElement('div');
              tall.id = 'tall';
              tall.style.height = '6000px';
              const keep = () => { if (!tall.isConnected) content.append(tall); };
              new MutationObserver(keep).observe(content, { childList: true });
              keep();
              return 1;""")
            # The pass runs on the next animation frame after the content grew.
            handle = app.wait("""(() => {
              const m = document.querySelector('.main');
              if (m.scrollHeight - m.clientHeight <= 1) return null;
              const len = Math.max(40, m.clientHeight * m.clientHeight / m.scrollHeight);
              return [m.getBoundingClientRect().top, len];
            })()""", what="the main area scrolling")
            top, length = handle
            app.settle()
            # On the handle, 4 px in from the right edge: the page's scrollbar takes the press.
            px, py = x + w - 4 * scale, int(y + (top + length / 2) * scale)
            desk.xdotool("mousemove", px, py)
            time.sleep(0.1)
            desk.xdotool("mousedown", 1)
            for i in range(1, 11):
                desk.xdotool("mousemove", px, py + 20 * i * scale)
                time.sleep(0.03)
            desk.xdotool("mouseup", 1)
            wait_until(lambda: app.eval("return document.querySelector('.main').scrollTop") > 100,
                       what="the main area scrolled by the handle")
            self.assertEqual(desk.geometry(wid)[2], w, "the press on the handle did not resize the window")
            self.assertEqual(app.eval("return (window.__got.sizing || []).length"), 0)
            # Well below the handle, on the same edge: the frame takes it and resizes.
            scrolled = app.eval("return document.querySelector('.main').scrollTop")
            ex, ey = x + w - 4 * scale, y + h - 60 * scale
            hole = app.eval("""const m = document.querySelector('.main');
              const len = Math.max(40, m.clientHeight * m.clientHeight / m.scrollHeight);
              const t = m.getBoundingClientRect().top + m.scrollTop / (m.scrollHeight - m.clientHeight) * (m.clientHeight - len);
              return [t, t + len];""")
            self.assertFalse(hole[0] - 6 <= (ey - y) / scale <= hole[1] + 6, "the second press is off the handle")
            desk.xdotool("mousemove", ex, ey)
            desk.xdotool("mousedown", 1)
            wait_until(lambda: app.eval("return (window.__got.sizing || []).length") >= 1, what="the start of sizing")
            steps = iter(range(10 ** 6))

            def drag_on():
                i = next(steps)
                desk.xdotool("mousemove", ex + 120 * scale + i % 2, ey)
                return desk.geometry(wid)[2] >= w + 100 * scale
            wait_until(drag_on, interval=0.1, what="the window to grow during the drag")
            desk.xdotool("mouseup", 1)
            self.assertEqual(app.eval("return window.__got.sizing[0]"), "ew-resize")
            self.assertEqual(app.eval("return document.querySelector('.main').scrollTop"), scrolled)


if __name__ == "__main__":
    unittest.main()
