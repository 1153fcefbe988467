"""Benchmark: a real right-click in the pop-out (X server input through xdotool) to its menu
window on screen (mapped and visible, as the window manager shows it), N times, then the
first press that only closes it. The screen is polled with xdotool and xprop, a few
milliseconds a look, which the figures include.

    python3 bench/pip_menu_open.py [times]
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QM_BIN", os.path.join(HERE, "..", "build", "quillmoor"))
os.environ.setdefault("QM_BUILD_DIR", os.path.join(HERE, "..", "build"))

from harness import Desktop  # noqa: E402
from test_pip import MenuWindowTest, WithFakePlayer, pip_window, settled, xprop  # noqa: E402


def shown_menu(desk, pip_wid):
    for wid in desk.windows_named("Quillmoor", only_visible=True):
        if wid != pip_wid and "_NET_WM_STATE_SKIP_TASKBAR" in xprop(desk, wid, "_NET_WM_STATE"):
            return wid
    return None


def main():
    times = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    WithFakePlayer.setUpClass()
    t = MenuWindowTest("test_the_menu_window_at_the_right_edge_opens_left_runs_a_pick_and_the_first_press_only_closes")
    res = []
    try:
        with Desktop(size="1600x1000x24", compositing=False) as desk:
            t.setUp()
            app, pages = t.start(desk)
            pip = t.open_popout(app, pages)
            pip_wid = pip_window(desk)
            pages.on(pip, "await __QM__.invoke('open_pip', {x: 400, y: 200, width: 640, height: 360}); return 1")
            settled(desk, pip_wid, lambda g: g == (400, 200, 640, 360))
            for i in range(times + 1):
                desk.xdotool("mousemove", 720, 380)
                t0 = time.monotonic()
                desk.xdotool("click", 3)
                while shown_menu(desk, pip_wid) is None:
                    if time.monotonic() - t0 > 20:
                        raise TimeoutError("the menu window did not show")
                took = (time.monotonic() - t0) * 1000
                if i:  # the first one builds the menu window
                    res.append(took)
                desk.xdotool("mousemove", 500, 300)
                desk.xdotool("click", 1)
                end = time.monotonic() + 20
                while shown_menu(desk, pip_wid) is not None and time.monotonic() < end:
                    time.sleep(0.01)
                time.sleep(0.5)  # past the gate that keeps a closing press from opening anything
            t.doCleanups()
    finally:
        WithFakePlayer.tearDownClass()
    print(f"right-click in the pop-out to its menu window shown, {times} times after the first (ms):")
    print(f"  median {statistics.median(res):7.1f}  min {min(res):7.1f}  max {max(res):7.1f}")


if __name__ == "__main__":
    main()
