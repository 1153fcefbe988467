"""The application's start, single instance, showing and quitting, with the real app under Xvfb."""

import ctypes
import fcntl
import os
import socket
import struct
import threading
import time
import unittest

from harness import Desktop, QmApp, wait_until

TRAY_WORDS = {"open": "Open Quillmoor", "quit": "Quit", "tip": "Quillmoor"}


def instance_dir(desk):
    return os.path.join(desk.root, "runtime", "com.quillmoor.app")



def keep_page_from_app_ready(desk):
    """Makes the channel list a pipe nobody writes: the page's list_sources never
    answers, so the page never gets as far as app_ready."""
    os.makedirs(desk.config_dir, exist_ok=True)
    os.mkfifo(os.path.join(desk.config_dir, "sources.json"))

class FakeRunningCopy:
    """Holds the running copy's lock (and listens on its socket) the way a copy that is still there does."""

    def __init__(self, desk):
        d = instance_dir(desk)
        os.makedirs(d, mode=0o700, exist_ok=True)
        os.chmod(d, 0o700)
        self.fd = os.open(os.path.join(d, "running.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        path = os.path.join(d, "events.sock")
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.received = []
        self.stop = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            with conn:
                conn.settimeout(2)
                try:
                    self.received.append(conn.recv(1))
                except OSError:
                    pass

    def release(self):
        """The old copy ends: its lock goes, its socket closes."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        self.stop = True
        self.thread.join(timeout=5)
        self.sock.close()


class Opens:
    """Counts the opens of one file (inotify), by whoever opens it."""

    IN_OPEN = 0x20

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.n = 0

    def count(self):
        try:
            while True:
                data = os.read(self.fd, 4096)
                at = 0
                while at + 16 <= len(data):
                    _, mask, _, length = struct.unpack_from("iIII", data, at)
                    at += 16 + length
                    self.n += bool(mask & self.IN_OPEN)
        except BlockingIOError:
            pass
        return self.n

    def close(self):
        os.close(self.fd)


def lock_is_held(desk):
    try:
        fd = os.open(os.path.join(instance_dir(desk), "running.lock"), os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def send(desk, message):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.path.join(instance_dir(desk), "events.sock"))
        s.sendall(message)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class SecondStart(unittest.TestCase):
    def test_a_second_start_hands_over_and_the_window_comes_forward(self):
        with Desktop() as desk, QmApp(desk) as first:
            wid = wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")[0]
            windows = desk.windows_named(only_visible=False)

            def minimize():
                desk.xdotool("windowminimize", wid)

            for state, put in (("shown", None), ("minimized", minimize)):
                with self.subTest(state=state):
                    if put:
                        put()
                        wait_until(lambda: wid not in desk.windows_named(), timeout=10, what=f"the window {state}")
                    second = QmApp(desk, driver=False)
                    started = time.monotonic()
                    second.start()
                    try:
                        self.assertEqual(second.wait_exit(timeout=60), 0)
                        # Handing over does not wait out the 15 s of polls a relaunch may take.
                        self.assertLess(time.monotonic() - started, 12.0)
                    finally:
                        second.stop()
                    wait_until(lambda: wid in desk.windows_named(), timeout=10, what="the window back")
                    # The second copy made no window of its own.
                    self.assertEqual(desk.windows_named(only_visible=False), windows)


    def test_a_show_comes_through_while_other_connections_stay_silent(self):
        with Desktop() as desk, QmApp(desk) as first:
            wid = wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")[0]
            path = os.path.join(instance_dir(desk), "events.sock")
            silent = []
            stop = threading.Event()
            try:
                for _ in range(20):
                    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    c.connect(path)
                    silent.append(c)
                desk.xdotool("windowminimize", wid)
                wait_until(lambda: wid not in desk.windows_named(), timeout=10, what="the window minimized")
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as show:
                    show.connect(path)
                    sent = time.monotonic()
                    show.sendall(b"S")
                    wait_until(lambda: wid in desk.windows_named(), timeout=10, interval=0.02, what="the window back")
                # Not after the silent ones' read deadlines one by one (20 x 250 ms).
                self.assertLess(time.monotonic() - sent, 3.0)

                # One more silent connection every half second, and a second start still hands over.
                def trickle():
                    while not stop.wait(0.5):
                        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        try:
                            c.connect(path)
                        except OSError:
                            c.close()
                            continue
                        silent.append(c)

                spammer = threading.Thread(target=trickle, daemon=True)
                spammer.start()
                base = len(silent)
                wait_until(lambda: len(silent) >= base + 2, timeout=10, what="silent peers trickling in")
                desk.xdotool("windowminimize", wid)
                wait_until(lambda: wid not in desk.windows_named(), timeout=10, what="the window minimized again")
                second = QmApp(desk, driver=False)
                second.start()
                try:
                    self.assertEqual(second.wait_exit(timeout=10), 0)
                finally:
                    second.stop()
                wait_until(lambda: wid in desk.windows_named(), timeout=5, what="the window back after the second start")
            finally:
                stop.set()
                for c in silent:
                    c.close()


    def test_a_second_start_shows_a_window_still_hidden(self):
        with Desktop() as desk:
            # Only the second start can show the window: the first copy's page never calls
            # app_ready, and its fallback show waits ten minutes here.
            keep_page_from_app_ready(desk)
            first = QmApp(desk, driver=False, env={"QM_TEST_FALLBACK_SHOW_MS": "600000"})
            first.start()
            try:
                wait_until(lambda: lock_is_held(desk) and os.path.exists(os.path.join(instance_dir(desk), "events.sock")),
                           timeout=10, what="the first copy's claim")
                second = QmApp(desk, driver=False)
                second.start()
                try:
                    self.assertEqual(second.wait_exit(timeout=10), 0)
                finally:
                    second.stop()
                wait_until(lambda: desk.windows_named(), timeout=60, what="the window")
            finally:
                first.stop()


class Relaunch(unittest.TestCase):
    def test_relaunch_starts_after_the_old_copy_has_gone(self):
        with Desktop() as desk:
            old = FakeRunningCopy(desk)
            opens = Opens(os.path.join(instance_dir(desk), "running.lock"))
            app = QmApp(desk, args=["--relaunch"], driver=False)
            app.start()
            try:
                # While the old copy is there, the new one waits without a window: it looks at
                # the old copy's lock again and again.
                wait_until(lambda: opens.count() >= 3, timeout=60, what="the new copy looking at the lock")
                self.assertIsNone(app.proc.poll())
                self.assertEqual(desk.windows_named(only_visible=False), [])
                old.release()
                wait_until(lambda: desk.windows_named(), timeout=60, what="the new copy's window")
                self.assertIsNone(app.proc.poll())
                self.assertTrue(lock_is_held(desk))
                self.assertEqual(old.received, [])
            finally:
                app.stop()
                old.release()
                opens.close()

    def test_relaunch_hands_over_when_the_old_copy_never_quits(self):
        with Desktop() as desk:
            old = FakeRunningCopy(desk)
            app = QmApp(desk, args=["--relaunch"], driver=False, env={"QM_TEST_RELAUNCH_POLLS": "5"})
            try:
                app.start()
                self.assertEqual(app.wait_exit(timeout=20), 0)
                wait_until(lambda: old.received, timeout=5, what="the Show message")
                self.assertEqual(old.received, [b"S"])
                self.assertEqual(desk.windows_named(only_visible=False), [])
            finally:
                app.stop()
                old.release()

    def test_only_the_exact_switch_waits(self):
        # With the full 75 polls a wait would take 15 s; anything else hands over at once.
        for arg in ("--Relaunch", "--RELAUNCH", "--relaunch=1", "-relaunch", "relaunch"):
            with self.subTest(arg=arg), Desktop(wm=False) as desk:
                old = FakeRunningCopy(desk)
                app = QmApp(desk, args=[arg], driver=False)
                try:
                    started = time.monotonic()
                    app.start()
                    self.assertEqual(app.wait_exit(timeout=60), 0)
                    self.assertLess(time.monotonic() - started, 12.0)
                    wait_until(lambda: old.received, timeout=5, what="the Show message")
                    self.assertEqual(old.received, [b"S"])
                finally:
                    app.stop()
                    old.release()

    def test_relaunch_with_no_copy_running_does_not_wait(self):
        with Desktop() as desk, QmApp(desk, args=["--relaunch"], driver=False) as app:
            wait_until(lambda: desk.windows_named(), timeout=10, what="the window")
            self.assertTrue(lock_is_held(desk))
            self.assertIsNone(app.proc.poll())


class Showing(unittest.TestCase):
    def test_a_page_that_never_calls_app_ready_is_shown_after_4_s(self):
        with Desktop() as desk:
            keep_page_from_app_ready(desk)
            app = QmApp(desk, driver=False)
            started = time.monotonic()
            app.start()
            try:
                wait_until(lambda: desk.windows_named(), timeout=20, what="the fallback show")
                self.assertGreater(time.monotonic() - started, 3.5)
            finally:
                app.stop()


class Dispatching(unittest.TestCase):
    def test_names_and_arguments_through_the_real_bridge(self):
        with Desktop() as desk:
            # A page that never calls app_ready by itself keeps the window hidden, and the
            # fallback show waits ten minutes here: only app_ready can show it.
            keep_page_from_app_ready(desk)
            with QmApp(desk, env={"QM_TEST_FALLBACK_SHOW_MS": "600000"}) as app:
                rejected = ("try { return {ok: await __QM__.invoke(arguments[0], arguments[1])}; }"
                            " catch (e) { return {err: e}; }")
                self.assertEqual(app.eval(rejected, "List_sources", {}), {"err": "Command List_sources not found"})
                self.assertEqual(app.eval(rejected, "app_ready", {"Light": True}), {
                    "err": "invalid args `light` for command `app_ready`: command app_ready missing required key light"})
                self.assertEqual(app.eval(rejected, "app_ready", {"light": "true"}), {
                    "err": "invalid args `light` for command `app_ready`: invalid type: string \"true\", expected a boolean"})
                # A window those showed would have told its page it is visible by the time a few
                # more calls have been through the main loop after them (the good call below
                # shows that the page is told).
                self.assertEqual(app.eval("""
                    for (let i = 0; i < 5; i++) {
                      await __QM__.invoke('app_ready', {}).catch(() => null);
                      await new Promise((r) => setTimeout(r, 0));
                    }
                    return document.visibilityState;"""), "hidden", "a refused app_ready must not show the window")
                self.assertEqual(desk.windows_named(), [], "a refused app_ready must not show the window")
                self.assertEqual(app.eval(rejected, "app_ready", {"light": False, "extra": 1}), {"ok": None})
                wait_until(lambda: desk.windows_named(), timeout=60, what="the window")
                app.wait("document.visibilityState === 'visible'", timeout=60, what="the page told it is shown")


class Quitting(unittest.TestCase):
    def test_the_quit_message_waits_for_the_page_to_save_then_ends(self):
        with Desktop() as desk, QmApp(desk) as app:
            wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")
            # Note save-now, and hold the page's flush (and with it its "saved" answer)
            # until the test lets it go.
            app.eval("""
                window.__saveNowAt = 0;
                __QM__.listen('save-now', () => { window.__saveNowAt = Date.now(); });
                const boot = await import(new URL('js/boot.js', location.href).href);
                window.__ackGate = new Promise((r) => { window.__releaseAck = r; });
                boot.onFlush(() => window.__ackGate);
                return true;""")
            pids = app.app_pids()
            self.assertEqual(len(pids), 1)
            send(desk, b"Q")
            app.wait("window.__saveNowAt > 0", timeout=10, what="save-now in the page")
            time.sleep(1.0)
            self.assertTrue(alive(pids[0]), "the quit must wait for the page's answer")
            # Let go after the script has answered: the process ends right after the page's answer.
            app.eval("setTimeout(() => window.__releaseAck(), 200); return true;")
            wait_until(lambda: not alive(pids[0]), timeout=6, what="the process to end")

    def test_the_quit_message_ends_the_process_with_code_0(self):
        with Desktop() as desk, QmApp(desk, driver=False) as app:
            wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")
            send(desk, b"Q")
            self.assertEqual(app.wait_exit(timeout=8), 0)
            self.assertFalse(lock_is_held(desk))

    def test_closing_the_main_window_ends_the_process_with_code_0(self):
        with Desktop() as desk, QmApp(desk, driver=False) as app:
            wid = wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")[0]
            desk.xdotool("windowactivate", "--sync", wid)
            desk.xdotool("key", "alt+F4")  # the window manager's close
            self.assertEqual(app.wait_exit(timeout=10), 0)
            self.assertFalse(lock_is_held(desk))

    def test_restart_app_ends_with_a_new_copy_and_the_old_gone(self):
        with Desktop() as desk, QmApp(desk) as app:
            wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")
            old = app.app_pids()
            self.assertEqual(len(old), 1)
            self.assertIsNone(app.eval("return await __QM__.invoke('restart_app', {});"))
            wait_until(lambda: not alive(old[0]), timeout=10, what="the old copy to end")
            new = wait_until(lambda: [p for p in app.app_pids() if p != old[0] and alive(p)], timeout=20,
                             what="the new copy")
            self.assertEqual(len(new), 1)
            wait_until(lambda: desk.windows_named(), timeout=60, what="the new copy's window")
            with open(f"/proc/{new[0]}/cmdline", "rb") as f:
                self.assertEqual(f.read().split(b"\0")[1:-1], [b"--relaunch"])
            self.assertTrue(lock_is_held(desk))


class StartTidying(unittest.TestCase):
    def test_leftovers_of_killed_writes_go_at_start_and_nothing_else(self):
        with Desktop() as desk:
            os.makedirs(desk.config_dir, exist_ok=True)
            left = [".sources.json.3f2a9c1b.tmp", ".window.json.0.tmp", ".look.json.ffffffffffffffff.tmp"]
            kept = ["notes.tmp", ".sources.json.tmp", ".look.json.XYZ.tmp"]
            for name in left + kept:
                with open(os.path.join(desk.config_dir, name), "w") as f:
                    f.write("[")
            target = os.path.join(desk.root, "elsewhere.json")
            with open(target, "w") as f:
                f.write("{}")
            os.symlink(target, os.path.join(desk.config_dir, ".link.json.abc.tmp"))
            with QmApp(desk) as app:
                app.wait("document.readyState === 'complete' && !!window.__QM__")
                names = set(os.listdir(desk.config_dir))
                for name in left:
                    self.assertNotIn(name, names)
                for name in kept + [".link.json.abc.tmp"]:
                    self.assertIn(name, names)
                self.assertTrue(os.path.exists(target))


class StartFailures(unittest.TestCase):
    def test_without_a_usable_data_folder_the_start_fails_with_101(self):
        for what, env in (("no home", {"HOME": "", "XDG_CONFIG_HOME": ""}),
                          ("home is a file", None)):
            with self.subTest(what), Desktop() as desk:
                if env is None:
                    blocker = os.path.join(desk.root, "not-a-folder")
                    with open(blocker, "w"):
                        pass
                    env = {"HOME": blocker, "XDG_CONFIG_HOME": os.path.join(blocker, "config")}
                app = QmApp(desk, driver=False, env=env)
                try:
                    app.start()
                    self.assertEqual(app.wait_exit(timeout=30), 101)
                    self.assertIn("Failed to setup app: error encountered during setup hook:", app.output())
                    self.assertEqual(desk.windows_named(only_visible=False), [])
                finally:
                    app.stop()


class NoDisplay(unittest.TestCase):
    def test_without_a_display_the_app_cannot_start_and_ends_with_101(self):
        with Desktop(wm=False) as desk:
            app = QmApp(desk, driver=False, env={"DISPLAY": ""})
            try:
                app.start()
                self.assertEqual(app.wait_exit(timeout=30), 101)
                self.assertIn("error while running Quillmoor", app.output())
            finally:
                app.stop()


if __name__ == "__main__":
    unittest.main()
