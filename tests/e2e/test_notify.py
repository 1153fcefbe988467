"""The notification window under a real X display with openbox.

- closing to the tray (with the tray stand-in) shows the tray card once: a `toast` window
  392 px wide at the work area's lower-right corner, above a bottom strut; it is a
  notification that stays above, is skipped by the taskbar, never has the focus, and
  closes itself after its life;
- a card through showCards at "top-center" with GDK_SCALE=2 sits in the top middle at
  twice the size;
- a click on a video card brings `main` forward and hands it `toast-open`; the next card
  after the window closed opens a new one;
- the window is 32 bits deep (see-through) while xcompmgr runs and 24 bits without;
- the chime goes to the configured sink; a screenshot of the card in each theme.
"""

import os
import re
import struct
import subprocess
import sys
import unittest
import zlib

from harness import Desktop, FakeYouTube, LoopbackSite, QmApp, wait_until, write_sources, OUT_DIR
from test_window import WATCHER, WORDS, boot, close_main, gdbus, main_window

STRUT = r'''
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
width, screen_h, height = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
d = x.XOpenDisplay(None)
win = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, screen_h - height, width, height, 0, 0, 0x404040)
atom = lambda name: x.XInternAtom(d, name, 0)
dock = (ctypes.c_long * 1)(atom(b"_NET_WM_WINDOW_TYPE_DOCK"))
x.XChangeProperty(d, win, atom(b"_NET_WM_WINDOW_TYPE"), atom(b"ATOM"), 32, 0, dock, 1)
strut = (ctypes.c_long * 12)(0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1)
x.XChangeProperty(d, win, atom(b"_NET_WM_STRUT_PARTIAL"), atom(b"CARDINAL"), 32, 0, strut, 12)
x.XMapWindow(d, win)
x.XFlush(d)
print(win, flush=True)
sys.stdin.read()
'''

SCREEN_W, SCREEN_H = 1600, 1000


def png(width, height, rgb):
    """A plain PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class ImageHost(LoopbackSite):
    """The video pictures' host on 127.0.0.1: every /vi/<id>/mqdefault.jpg is a green picture; each
    path asked for is kept."""

    def __init__(self):
        picture = png(320, 180, (40, 160, 90))

        def route(path):
            if re.fullmatch(r"/vi/[^/]+/mqdefault\.jpg", path):
                return 200, "image/png", picture
            return 404, "image/png", b""

        super().__init__(route)
        self.base = self.url

# Whether a compositing manager owns the screen's compositing selection (what GDK asks).
CM_OWNER = r'''
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
print(x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)))
'''


def compositing(desk):
    out = subprocess.run([sys.executable, "-c", CM_OWNER], env=desk.base_env(), capture_output=True, text=True)
    return out.stdout.strip() not in ("", "0")


def xprop(desk, wid, *names):
    out = subprocess.run(["xprop", "-id", str(wid), *names], env=desk.base_env(), capture_output=True, text=True)
    return out.stdout


def toast_window(desk, timeout=60):
    """The X window of the notification page: the app's window of the notification type."""
    def find():
        for wid in desk.windows_named("Quillmoor", only_visible=True):
            if "_NET_WM_WINDOW_TYPE_NOTIFICATION" in xprop(desk, wid, "_NET_WM_WINDOW_TYPE"):
                return wid
        return None
    return wait_until(find, timeout=timeout, what="the notification window")


def no_toast_window(desk):
    for wid in desk.windows_named("Quillmoor", only_visible=False):
        if "_NET_WM_WINDOW_TYPE_NOTIFICATION" in xprop(desk, wid, "_NET_WM_WINDOW_TYPE"):
            return False
    return True


def work_area(desk):
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env=desk.base_env(), capture_output=True,
                         text=True).stdout
    x, y, w, h = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])[:4]]
    return x, y, w, h


def depth(desk, wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], env=desk.base_env(), capture_output=True, text=True).stdout
    return int(re.search(r"Depth:\s+(\d+)", out).group(1))


def pixel(desk, x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], env=desk.base_env(),
                         capture_output=True, text=True).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    return tuple(int(v) for v in m.groups())


def settled_geometry(desk, wid, not_height=None):
    """The window's geometry once the page has sized it (its height is no longer the first one)."""
    def read():
        g = desk.geometry(wid)
        return g if not_height is None or g[3] != not_height else None
    return wait_until(read, timeout=60, what="the notification window sized to its cards")


CARD_LINE = {"dark": (47, 44, 40), "light": (222, 218, 210)}


def wait_card_in_place(desk, x, y, theme):
    """Until the first card has slid in: its left border lies on the window's left edge."""
    wait_until(lambda: pixel(desk, x, y + 30) == CARD_LINE[theme], what="the card in its place")


def start_strut(test, desk, height=60):
    strut = subprocess.Popen([sys.executable, "-c", STRUT, str(SCREEN_W), str(SCREEN_H), str(height)],
                             env=desk.base_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    desk.procs.append(strut)
    test.addCleanup(strut.stdin.close)
    test.addCleanup(strut.stdout.close)
    strut.stdout.readline()
    wait_until(lambda: work_area(desk)[3] == SCREEN_H - height, what="the strut to shrink the work area")
    return strut


def start_watcher(test, desk):
    watcher = subprocess.Popen([sys.executable, "-c", WATCHER], env=desk.base_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, bufsize=1)
    desk.procs.append(watcher)
    test.addCleanup(watcher.stdout.close)
    wait_until(lambda: "true" in gdbus(desk, "--dest", "org.freedesktop.DBus", "--object-path",
                                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                       "org.kde.StatusNotifierWatcher"), what="the watcher stand-in")
    return watcher


def show_cards(app, items, sound=False, settings=None):
    """Calls the main page's showCards with the settings given merged into the page's."""
    return app.eval("""
      const [items, sound, extra] = arguments;
      const store = await import('/js/store.js');
      Object.assign(store.state.settings, extra || {});
      store.store.set('settings', store.state.settings);
      const cards = await import('/js/notify/cards.js');
      return await cards.showCards(items, sound);""", items, sound, settings or {})


VIDEO = {"video": {"videoId": "dQw4w9WgXcQ", "title": "A video", "channelName": "A channel", "thumbnail": "",
                   "channelId": "UC" + "a" * 22},
         "sourceId": None, "avatar": ""}


class WithImageHost(unittest.TestCase):
    def setUp(self):
        self.images = ImageHost()
        self.addCleanup(self.images.close)

    def app(self, desk, **env):
        return QmApp(desk, env={"QM_YOUTUBE_IMAGE_BASE": self.images.base, **env})


class TrayCardTest(WithImageHost):
    def test_closing_to_the_tray_shows_the_card_in_the_lower_right_above_the_strut(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            start_strut(self, desk)
            start_watcher(self, desk)
            with self.app(desk) as app:
                boot(app)
                main_window(desk)
                self.assertIsNone(app.eval("return await __QM__.invoke('set_tray', {on: true, words: arguments[0]})",
                                           WORDS))
                close_main(app)
                wid = toast_window(desk)
                x, y, w, h = settled_geometry(desk, wid, not_height=150)
                ax, ay, aw, ah = work_area(desk)
                self.assertEqual(w, 392)
                self.assertEqual((x + w, y + h), (ax + aw, ay + ah), "not at the work area's lower right")
                self.assertLessEqual(y + h, SCREEN_H - 60, "under the strut")
                props = xprop(desk, wid)
                self.assertIn("_NET_WM_WINDOW_TYPE_NOTIFICATION", props)
                self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
                self.assertIn("_NET_WM_STATE_SKIP_PAGER", props)
                self.assertIn("_NET_WM_STATE_ABOVE", props)
                self.assertRegex(props, r"Client accepts input or input focus: False")
                self.assertNotEqual(desk.xdotool("getwindowfocus"), str(wid))
                self.assertTrue(app.eval("return localStorage.getItem('tray-told') === 'true'"))
                # Its life ends and the page closes the window.
                wait_until(lambda: no_toast_window(desk), timeout=60, what="the card window to close itself")


class CardWindowTest(WithImageHost):
    def test_top_center_at_scale_two(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            with self.app(desk, GDK_SCALE="2") as app:
                boot(app)
                main_window(desk)
                self.assertIsNone(show_cards(app, [{"info": True, "text": "Top middle, twice as big."}],
                                             settings={"toastPlace": "top-center"}))
                wid = toast_window(desk)
                x, y, w, h = settled_geometry(desk, wid, not_height=300)
                ax, ay, aw, ah = work_area(desk)
                self.assertEqual(w, 784)
                self.assertEqual(y, ay)
                self.assertEqual(x, ax + (aw - 784) // 2)
                self.assertEqual(h % 2, 0, "a logical height is an even physical one at scale 2")

    def test_at_scale_three_on_a_small_screen_the_window_lies_inside_the_work_area(self):
        small_w, small_h = 1024, 768
        with Desktop(size=f"{small_w}x{small_h}x24") as desk:
            strut = subprocess.Popen([sys.executable, "-c", STRUT, str(small_w), str(small_h), "40"],
                                     env=desk.base_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            desk.procs.append(strut)
            self.addCleanup(strut.stdin.close)
            self.addCleanup(strut.stdout.close)
            strut.stdout.readline()
            wait_until(lambda: work_area(desk)[3] == small_h - 40, what="the strut to shrink the work area")
            ax, ay, aw, ah = work_area(desk)

            def inside(g, what):
                x, y, w, h = g
                self.assertLessEqual(h, ah, what)
                self.assertLessEqual(w, aw, what)
                self.assertGreaterEqual(x, ax, what)
                self.assertGreaterEqual(y, ay, what)
                self.assertLessEqual(x + w, ax + aw, what)
                self.assertLessEqual(y + h, ay + ah, what)

            with self.app(desk, GDK_SCALE="3") as app:
                boot(app)
                main_window(desk)
                # Four cards: a stack far taller than the work area at this scale.
                cards = [{"info": True, "text": f"Card {i}: " + "words " * 40} for i in range(4)]
                self.assertIsNone(show_cards(app, cards, settings={"toastPlace": "bottom-right"}))
                wid = toast_window(desk)
                inside(desk.geometry(wid), "as made")
                x, y, w, h = settled_geometry(desk, wid, not_height=450)
                inside((x, y, w, h), "sized to its cards")
                self.assertEqual((x + w, y + h), (ax + aw - (ax + aw) % 3, ay + ah - (ay + ah) % 3),
                                 "in the lower right, on whole logical pixels")
                self.assertEqual(h, (ah // 3) * 3, "as tall as the work area, no taller")
                # The newest card drawn whole in the narrower window: its picture tile well inside the left edge.
                wait_until(lambda: pixel(desk, x + 100, y + h - 200) not in ((0, 0, 0), (26, 25, 23)),
                           what="the newest card's picture drawn")
                desk.screenshot(os.path.join(OUT_DIR, "notify_scale3_small.png"))

    def test_a_click_brings_main_forward_and_the_next_card_opens_a_new_window(self):
        with Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            with self.app(desk) as app:
                boot(app)
                main = main_window(desk)
                app.eval("""window.__opened = [];
                  __QM__.listen('toast-open', (e) => window.__opened.push(e.payload)); return 1""")
                desk.xdotool("windowminimize", main)
                wait_until(lambda: main not in desk.windows_named(), what="main minimized")
                self.assertIsNone(show_cards(app, [VIDEO], settings={"theme": "dark"}))
                wid = toast_window(desk)
                x, y, w, h = settled_geometry(desk, wid, not_height=150)
                # Clicked once drawn, as a user would: a click before the page has drawn it is lost.
                wait_card_in_place(desk, x, y, "dark")
                # The middle of the card, away from its close button.
                desk.xdotool("mousemove", x + 120, y + h // 2)
                desk.xdotool("click", "1")
                wait_until(lambda: app.eval("return window.__opened.length") == 1, what="toast-open in main")
                self.assertEqual(app.eval("return window.__opened[0]"), VIDEO)
                wait_until(lambda: main in desk.windows_named(), what="main shown again")
                wait_until(lambda: desk.xdotool("getactivewindow") == str(main), what="main active")
                wait_until(lambda: no_toast_window(desk), what="the clicked card's window to close")
                # The next card makes a window again.
                self.assertIsNone(show_cards(app, [{"info": True, "text": "again"}]))
                toast_window(desk)

    def test_see_through_only_with_a_compositor_and_the_chime_reaches_its_sink(self):
        for composited in (True, False):
            with self.subTest(composited=composited), Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
                if composited:
                    comp = subprocess.Popen(["xcompmgr"], env=desk.base_env(), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
                    desk.procs.append(comp)
                    wait_until(lambda: compositing(desk), what="xcompmgr to take the compositing selection")
                sink = os.path.join(desk.root, "chime.wav")
                with self.app(desk, QM_CHIME_SINK=f"wavenc ! filesink location={sink}") as app:
                    boot(app)
                    main_window(desk)
                    self.assertIsNone(show_cards(app, [{"info": True, "text": "deep"}], sound=True))
                    wid = toast_window(desk)
                    self.assertEqual(depth(desk, wid), 32 if composited else 24)
                    wait_until(lambda: os.path.exists(sink) and os.path.getsize(sink) >= 224384 + 44,
                               what="the chime written to its sink")

    def test_screenshots_of_the_card_in_both_themes(self):
        for theme, panel in (("dark", (26, 25, 23)), ("light", (255, 255, 255))):
            with self.subTest(theme=theme), Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
                with self.app(desk) as app:
                    boot(app)
                    main_window(desk)
                    self.assertIsNone(show_cards(app, [VIDEO, {"info": True, "text": f"The {theme} card."}],
                                                 settings={"theme": theme}))
                    wid = toast_window(desk)
                    x, y, w, h = settled_geometry(desk, wid, not_height=150)
                    # Without a compositor the panel colour fills the window to its edge.
                    wait_until(lambda: pixel(desk, x + 1, y + h - 2) == panel, what=f"the {theme} panel")
                    wait_card_in_place(desk, x, y, theme)
                    # The video's picture came from the image host, by its id.
                    wait_until(lambda: pixel(desk, x + 10 + 1 + 56, y + 10 + 1 + 31) == (40, 160, 90),
                               what="the video picture")
                    self.assertIn("/vi/dQw4w9WgXcQ/mqdefault.jpg", self.images.paths)
                    desk.screenshot(os.path.join(OUT_DIR, f"toast-{theme}.png"))


class NewUploadsTest(WithImageHost):
    def test_the_check_against_the_fake_youtube_shows_cards_for_fresh_videos(self):
        with FakeYouTube(2, videos=6) as yt, Desktop(size=f"{SCREEN_W}x{SCREEN_H}x24") as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env={**yt.env(), "QM_YOUTUBE_IMAGE_BASE": self.images.base}) as app:
                boot(app)
                main_window(desk)
                # The page's own start replaces its settings and channels when it gets there
                # (later than the window, on a loaded machine): what is set before is lost.
                app.wait(f"document.querySelectorAll('#source-list .src-row').length === {len(yt.channels)}",
                         timeout=90, what="the page's start to list the channels")
                # The check is built but off behind the page constant; the page turns it on here.
                shown = app.eval("""
                  const store = await import('/js/store.js');
                  const cards = await import('/js/notify/cards.js');
                  cards.setNotificationsForTests(true);
                  store.state.settings.notifyNew = true;
                  store.state.sources = await __QM__.invoke('list_sources', {});
                  // A channel whose look failed (a slow machine's fetch that ran out of time) is
                  // looked at again by the next check, as the app's own next check would.
                  for (let i = 0; i < 20 && cards.notifySeen.size < store.state.sources.length; i++) {
                    await cards.checkNewUploads();
                    if (cards.notifySeen.size < store.state.sources.length) await new Promise((r) => setTimeout(r, 500));
                  }
                  const seen = [...cards.notifySeen.values()].map((s) => s.size);
                  if (!cards.notifySeen.has(store.state.sources[0].channelId))
                    throw new Error(`the first check saw ${seen.length} channels, not the first one`);
                  // Three videos of the first channel not seen before: they come as three cards.
                  const channelId = store.state.sources[0].channelId;
                  const feed = await __QM__.invoke('latest_uploads', { channelId });
                  const recent = feed.filter((v) => Date.now() - Date.parse(v.published) < 6 * 86400e3);
                  const ids = recent.slice(0, 3).map((v) => v.videoId);
                  for (const id of ids) cards.notifySeen.get(channelId).delete(id);
                  await cards.checkNewUploads();
                  return { seen, ids };""")
                self.assertEqual(len(shown["seen"]), 2)
                self.assertTrue(all(n >= 6 for n in shown["seen"]), shown["seen"])
                self.assertEqual(len(shown["ids"]), 3)
                wid = toast_window(desk)
                x, y, w, h = settled_geometry(desk, wid, not_height=150)
                # Three video cards: each picture asked of the image host by its id.
                wait_until(lambda: all(f"/vi/{i}/mqdefault.jpg" in self.images.paths for i in shown["ids"]),
                           what="the three pictures")
                self.assertGreater(h, 250, "not three cards high")


if __name__ == "__main__":
    unittest.main()
