"""How long from `notify_new` to the card drawn in the notification window: with no window
(the window is made and its page loads) and with the window open (the page takes the new
card and grows), median of 20 each. The card counts as drawn when the page has laid out the
stack and the window has taken its size (the X window's height changes).

    python3 bench/notify_card.py        (after a build; runs the app under Xvfb with openbox)
"""

import ctypes
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop, QmApp, wait_until  # noqa: E402
from test_window import boot, main_window  # noqa: E402

RUNS = 20
FIRST_HEIGHT = 150


class X:
    """The few Xlib calls the measurement needs, in process, so polling costs microseconds."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        U, P, I = ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int
        x.XOpenDisplay.restype = P
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = U
        x.XDefaultRootWindow.argtypes = [P]
        x.XInternAtom.restype = U
        x.XInternAtom.argtypes = [P, ctypes.c_char_p, I]
        x.XQueryTree.argtypes = [P, U, ctypes.POINTER(U), ctypes.POINTER(U), ctypes.POINTER(ctypes.POINTER(U)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [P]
        x.XGetWindowProperty.argtypes = [P, U, U, ctypes.c_long, ctypes.c_long, I, U, ctypes.POINTER(U),
                                         ctypes.POINTER(I), ctypes.POINTER(U), ctypes.POINTER(U),
                                         ctypes.POINTER(ctypes.POINTER(U))]
        x.XGetGeometry.argtypes = [P, U, ctypes.POINTER(U), ctypes.POINTER(I), ctypes.POINTER(I),
                                   ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                   ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
        x.XSetErrorHandler.argtypes = [P]
        self.handler = ctypes.CFUNCTYPE(I, P, P)(lambda d, e: 0)  # a window that went away is no error here
        x.XSetErrorHandler(ctypes.cast(self.handler, P))
        self.x = x
        self.d = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.d)
        self.type_atom = x.XInternAtom(self.d, b"_NET_WM_WINDOW_TYPE", 0)
        self.notification = x.XInternAtom(self.d, b"_NET_WM_WINDOW_TYPE_NOTIFICATION", 0)

    def children(self, w):
        root, parent, kids, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def is_notification(self, w):
        t, fmt, n, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        if self.x.XGetWindowProperty(self.d, w, self.type_atom, 0, 1, 0, 4, ctypes.byref(t), ctypes.byref(fmt),
                                     ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0:
            return False
        found = bool(data) and n.value > 0 and data[0] == self.notification
        if data:
            self.x.XFree(data)
        return found

    def toast(self):
        for top in self.children(self.root):
            for w in [top] + self.children(top):
                if self.is_notification(w):
                    return w
        return None

    def height(self, w):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.x.XGetGeometry(self.d, w, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                                   ctypes.byref(depth)):
            return None
        return height.value


SEND = """
  const [items] = arguments;
  const cards = await import('/js/notify/cards.js');
  window.__sent = performance.now();
  await cards.showCards(items, false);
  return 1;"""


def poll(fn, bound=30.0):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        v = fn()
        if v:
            return v
    raise TimeoutError("the card was never drawn")


def main():
    new_window, open_window = [], []
    with Desktop(size="1600x1000x24", compositing=False) as desk:
        with QmApp(desk) as app:
            boot(app)
            main_window(desk)
            x = X(desk.display)
            card = lambda n: [{"info": True, "text": f"Card {n}: a note of two lines, long enough to wrap once."}]
            for i in range(RUNS):
                wait_until(lambda: x.toast() is None, timeout=60, interval=0.01, what="no card window")
                t0 = time.perf_counter()
                app.eval(SEND, card(i))
                wid = poll(x.toast)
                first = poll(lambda: (h := x.height(wid)) is not None and h != FIRST_HEIGHT and h)
                new_window.append(time.perf_counter() - t0)
                t0 = time.perf_counter()
                app.eval(SEND, card(i))
                poll(lambda: (h := x.height(wid)) is not None and h > first)
                open_window.append(time.perf_counter() - t0)
                # A click takes a note card away; the window closes once its stack is empty.
                while x.toast() is not None:
                    before = x.height(wid)
                    desk.xdotool("mousemove", 1600 - 200, 1000 - 40)
                    desk.xdotool("click", "1")
                    wait_until(lambda: x.toast() is None or x.height(wid) != before, timeout=60, interval=0.01,
                               what="the clicked card gone")
    ms = lambda v: f"{statistics.median(v) * 1000:.1f} ms (min {min(v) * 1000:.1f}, max {max(v) * 1000:.1f})"
    print(f"notify_new to the card drawn, median of {RUNS}:")
    print(f"  new window:  {ms(new_window)}")
    print(f"  open window: {ms(open_window)}")


if __name__ == "__main__":
    main()
