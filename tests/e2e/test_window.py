"""The main window's frame, placement, tray and relay under a real X display with openbox.

- a drag on the window's corner resizes it and the page hears ["nwse-resize", ""];
  a press inside the corner square but off its L reaches the page instead;
- a window moved and closed reopens at the same place, and maximized when it was;
- with no tray host, close-to-tray is refused and a close ends the app; with a
  StatusNotifierWatcher on the session bus (a stand-in started here), a close hides
  the window, the process lives on, and the tray menu's Open brings the window back;
- relay passes pip-… events to an open window and answers false for a closed one.
"""

import json
import os
import re
import select
import subprocess
import sys
import time
import unittest

from harness import Desktop, QmApp, wait_until

WORDS = {"open": "Open Quillmoor", "quit": "Quit Quillmoor", "tip": "Quillmoor"}
NO_TRAY = "There's no tray on this desktop, so Quillmoor can't keep running in the tray."

# D-Bus stand-ins written against GIO through ctypes, since no D-Bus module for
# Python is at hand. GIO_PRELUDE loads the few calls they need.
GIO_PRELUDE = r'''
import ctypes, sys
gio = ctypes.CDLL("libgio-2.0.so.0")
glib = ctypes.CDLL("libglib-2.0.so.0")
P = ctypes.c_void_p
for name, res, args in [
    ("g_bus_get_sync", P, [ctypes.c_int, P, P]),
    ("g_dbus_node_info_new_for_xml", P, [ctypes.c_char_p, P]),
    ("g_dbus_node_info_lookup_interface", P, [P, ctypes.c_char_p]),
    ("g_dbus_connection_register_object", ctypes.c_uint, [P, ctypes.c_char_p, P, P, P, P, P]),
    ("g_bus_own_name_on_connection", ctypes.c_uint, [P, ctypes.c_char_p, ctypes.c_int, P, P, P, P]),
    ("g_dbus_method_invocation_return_value", None, [P, P]),
    ("g_dbus_connection_emit_signal", ctypes.c_int, [P, P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, P, P]),
]:
    f = getattr(gio, name); f.restype = res; f.argtypes = args
for name, res, args in [
    ("g_variant_get_child_value", P, [P, ctypes.c_size_t]),
    ("g_variant_get_string", ctypes.c_char_p, [P, P]),
    ("g_variant_new_boolean", P, [ctypes.c_int]),
    ("g_variant_new_int32", P, [ctypes.c_int]),
    ("g_variant_new_strv", P, [P, ctypes.c_ssize_t]),
    ("g_variant_new_parsed", P, [ctypes.c_char_p]),
    ("g_variant_get_uint32", ctypes.c_uint, [P]),
    ("g_main_loop_new", P, [P, ctypes.c_int]),
    ("g_main_loop_run", None, [P]),
]:
    f = getattr(glib, name); f.restype = res; f.argtypes = args
MethodCall = ctypes.CFUNCTYPE(None, P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, P, P, P)
GetProperty = ctypes.CFUNCTYPE(P, P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, P, P)
class VTable(ctypes.Structure):
    _fields_ = [("method_call", MethodCall), ("get_property", GetProperty), ("set_property", P), ("pad", P * 8)]
def serve(xml, path, iface_names, name, method_call, get_property=None):
    """Exports the interfaces at path, takes the name and runs the loop."""
    keep = [MethodCall(method_call), GetProperty(get_property) if get_property else GetProperty()]
    vt = VTable(keep[0], keep[1], None)
    bus = gio.g_bus_get_sync(2, None, None)
    info = gio.g_dbus_node_info_new_for_xml(xml, None)
    for iface_name in iface_names:
        iface = gio.g_dbus_node_info_lookup_interface(info, iface_name)
        gio.g_dbus_connection_register_object(bus, path, iface, ctypes.byref(vt), None, None, None)
    gio.g_bus_own_name_on_connection(bus, name, 0, None, None, None, None)
    glib.g_main_loop_run(glib.g_main_loop_new(None, 0))
'''

# A StatusNotifierWatcher: owns the name, prints each item that registers, says a host is there.
WATCHER = GIO_PRELUDE + r'''
XML = b"""<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
<property name='RegisteredStatusNotifierItems' type='as' access='read'/>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
<property name='ProtocolVersion' type='i' access='read'/>
<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
<signal name='StatusNotifierHostRegistered'/>
</interface></node>"""
def method_call(conn, sender, path, iface, method, params, inv, data):
    arg = glib.g_variant_get_string(glib.g_variant_get_child_value(params, 0), None)
    print(method.decode(), sender.decode(), arg.decode(), flush=True)
    gio.g_dbus_method_invocation_return_value(inv, None)
def get_property(conn, sender, path, iface, prop, err, data):
    if prop == b"IsStatusNotifierHostRegistered":
        return glib.g_variant_new_boolean(1)
    if prop == b"ProtocolVersion":
        return glib.g_variant_new_int32(0)
    return glib.g_variant_new_strv(None, 0)
serve(XML, b"/StatusNotifierWatcher", [b"org.kde.StatusNotifierWatcher"], b"org.kde.StatusNotifierWatcher",
      method_call, get_property)
'''

# The desktop portal's settings: answers color-scheme (argv[1] at start) and, when the
# test calls its own SetScheme, changes it and sends SettingChanged as the portal.
PORTAL = GIO_PRELUDE + r'''
XML = b"""<node><interface name='org.freedesktop.portal.Settings'>
<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>
</interface><interface name='org.quillmoor.TestPortal'>
<method name='SetScheme'><arg type='u' direction='in'/></method>
</interface></node>"""
scheme = [int(sys.argv[1])]
def method_call(conn, sender, path, iface, method, params, inv, data):
    if method == b"SetScheme":
        scheme[0] = glib.g_variant_get_uint32(glib.g_variant_get_child_value(params, 0))
        gio.g_dbus_connection_emit_signal(conn, None, b"/org/freedesktop/portal/desktop",
            b"org.freedesktop.portal.Settings", b"SettingChanged", glib.g_variant_new_parsed(
                b"('org.freedesktop.appearance', 'color-scheme', <uint32 %d>)" % scheme[0]), None)
        gio.g_dbus_method_invocation_return_value(inv, None)
    else:
        gio.g_dbus_method_invocation_return_value(inv, glib.g_variant_new_parsed(b"(<uint32 %d>,)" % scheme[0]))
serve(XML, b"/org/freedesktop/portal/desktop", [b"org.freedesktop.portal.Settings", b"org.quillmoor.TestPortal"],
      b"org.freedesktop.portal.Desktop", method_call)
'''


def boot(app):
    """Waits for the page's interface, listens for the events these tests watch, shows the window."""
    app.wait("document.readyState === 'complete' && !!window.__QM__", timeout=60)
    app.eval("""
      window.__got = {};
      for (const name of ['sizing', 'went-to-tray', 'pip-test'])
        __QM__.listen(name, (e) => (window.__got[name] = window.__got[name] || []).push(e.payload));
      window.__downs = [];
      document.addEventListener('mousedown', (e) => window.__downs.push([e.clientX, e.clientY]), true);
      return 1;""")
    app.eval("return await __QM__.invoke('app_ready', {light: false})")


def main_window(desk, timeout=20):
    return wait_until(lambda: (desk.windows_named() or [None])[0], timeout=timeout, what="the visible main window")


def close_main(app):
    """Asks the main window to close; the page may be gone before the driver hears back."""
    try:
        app.eval("setTimeout(() => __QM__.window.close(), 50); return 1")
    except RuntimeError:
        pass


def alive(pids):
    def running(p):
        try:
            with open(f"/proc/{p}/stat") as f:
                return f.read().split()[2] != "Z"
        except OSError:
            return False
    return [p for p in pids if running(p)]


def read_line(proc, timeout=20):
    """One line of a child's output, waiting at most timeout seconds."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise TimeoutError("no line from the child")
    return proc.stdout.readline()


def gdbus(desk, *args):
    out = subprocess.run(["gdbus", "call", "--session", *args], env=desk.base_env(), capture_output=True, text=True,
                         timeout=15)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return out.stdout.strip()


class FrameTest(unittest.TestCase):
    def test_corner_drag_resizes_and_the_page_hears_it(self):
        with Desktop() as desk, QmApp(desk) as app:
            boot(app)
            wid = main_window(desk)
            wait_until(lambda: desk.geometry(wid)[2] == 1280, what="the window at its first size")
            x, y, w, h = desk.geometry(wid)

            desk.xdotool("mousemove", x + 2, y + 2)
            desk.xdotool("mousedown", 1)
            wait_until(lambda: app.eval("return (window.__got.sizing || []).length") >= 1, what="the start of sizing")
            # The window manager takes the pointer a moment after the press; keep moving until it follows.
            steps = iter(range(10 ** 6))

            def drag_on():
                i = next(steps)
                desk.xdotool("mousemove", x - 100 - i % 2, y - 50 - i % 2)
                return desk.geometry(wid)[2] >= w + 90
            wait_until(drag_on, interval=0.1, what="the window to grow during the drag")
            desk.xdotool("mouseup", 1)
            wait_until(lambda: app.eval("return (window.__got.sizing || []).length") >= 2, what="the end of sizing")

            self.assertEqual(app.eval("return window.__got.sizing"), ["nwse-resize", ""])
            nx, ny, nw, nh = desk.geometry(wid)
            self.assertLess(nx, x - 90)
            self.assertLess(ny, y - 40)
            self.assertGreaterEqual(nw, w + 90)
            self.assertGreaterEqual(nh, h + 40)
            # The far corner did not move.
            self.assertLessEqual(abs((nx + nw) - (x + w)), 3)
            self.assertLessEqual(abs((ny + nh) - (y + h)), 3)

    def test_edges_take_the_pointer_and_the_inside_of_a_corner_square_does_not(self):
        with Desktop() as desk, QmApp(desk) as app:
            boot(app)
            wid = main_window(desk)
            wait_until(lambda: desk.geometry(wid)[2] == 1280, what="the window at its first size")
            x, y, w, h = desk.geometry(wid)
            # Inside the 16 px corner square but off its 6 px L: the page gets the press.
            # (The bottom corner: a press in the page's title area would start a window move.)
            desk.xdotool("mousemove", x + 10, y + h - 10)
            desk.xdotool("click", 1)
            wait_until(lambda: app.eval("return window.__downs.length") >= 1, what="the page's mousedown")
            self.assertEqual(app.eval("return window.__downs[0]"), [10, h - 10])
            # On the left edge: the frame takes it and the page hears a resize, not a press.
            desk.xdotool("mousemove", x + 3, y + 300)
            desk.xdotool("click", 1)
            wait_until(lambda: app.eval("return (window.__got.sizing || []).length") >= 2, what="the edge's sizing")
            self.assertEqual(app.eval("return window.__got.sizing"), ["ew-resize", ""])
            self.assertEqual(app.eval("return window.__downs.length"), 1)
            # Maximized: no edges, every press reaches the page.
            app.eval("return await __QM__.window.toggleMaximize()")
            wait_until(lambda: app.eval("return __QM__.window.isMaximized()"), what="the maximized window")
            wait_until(lambda: desk.geometry(wid)[2] > 1280, what="the maximized size")
            mx, my, _, _ = desk.geometry(wid)
            desk.xdotool("mousemove", mx + 3, my + 300)
            desk.xdotool("click", 1)
            wait_until(lambda: app.eval("return window.__downs.length") >= 2, what="the press at the maximized edge")
            self.assertEqual(app.eval("return window.__got.sizing.length"), 2)


    def test_edges_are_twice_as_thick_at_scale_two(self):
        with Desktop(size="3200x2000x24") as desk, QmApp(desk, env={"GDK_SCALE": "2"}) as app:
            boot(app)
            wid = main_window(desk)
            wait_until(lambda: desk.geometry(wid)[2] == 2560, what="the window at twice its size")
            x, y, w, h = desk.geometry(wid)
            # 12 physical pixels of edge at 192 dpi: 11 is on it, 13 is the page (6.5 CSS px).
            desk.xdotool("mousemove", x + 11, y + 600)
            desk.xdotool("click", 1)
            wait_until(lambda: app.eval("return (window.__got.sizing || []).length") >= 2, what="the edge's sizing")
            self.assertEqual(app.eval("return window.__got.sizing"), ["ew-resize", ""])
            desk.xdotool("mousemove", x + 13, y + 600)
            desk.xdotool("click", 1)
            wait_until(lambda: app.eval("return window.__downs.length") >= 1, what="the page's mousedown")
            self.assertEqual(app.eval("return window.__downs[0]"), [6, 300])
            self.assertEqual(app.eval("return window.__got.sizing.length"), 2)


class PlacementTest(unittest.TestCase):
    def close_and_wait(self, app):
        pids = app.app_pids()
        self.assertTrue(pids)
        close_main(app)
        wait_until(lambda: not alive(pids), timeout=20, what="the app to end")

    def read_place(self, desk):
        with open(os.path.join(desk.config_dir, "window.json")) as f:
            return json.loads(f.read())

    def test_reopens_where_it_was_and_maximized_when_it_was(self):
        with Desktop() as desk:
            with QmApp(desk) as app:
                boot(app)
                wid = main_window(desk)
                wait_until(lambda: desk.geometry(wid)[2] == 1280, what="the first size")
                desk.xdotool("windowmove", wid, 210, 130)
                wait_until(lambda: desk.geometry(wid)[:2] == (210, 130), what="the move")
                # Saved 0.7 s after the last change, before any close.
                wait_until(lambda: self.read_place(desk)["x"] == 210, what="window.json after the move")
                self.assertEqual(self.read_place(desk), {"x": 210, "y": 130, "w": 1280, "h": 820, "maximized": False})
                self.close_and_wait(app)
            with open(os.path.join(desk.config_dir, "window.json")) as f:
                self.assertEqual(f.read(), '{"x":210,"y":130,"w":1280,"h":820,"maximized":false}')

            with QmApp(desk) as app:
                boot(app)
                wid = main_window(desk)
                wait_until(lambda: desk.geometry(wid) == (210, 130, 1280, 820), what="the restored place")
                app.eval("return await __QM__.window.toggleMaximize()")
                wait_until(lambda: self.read_place(desk)["maximized"], what="window.json marked maximized")
                self.assertEqual(self.read_place(desk), {"x": 210, "y": 130, "w": 1280, "h": 820, "maximized": True})
                self.close_and_wait(app)

            with QmApp(desk) as app:
                boot(app)
                wid = main_window(desk)
                wait_until(lambda: app.eval("return __QM__.window.isMaximized()"), what="maximized at first show")
                app.eval("return await __QM__.window.toggleMaximize()")
                wait_until(lambda: desk.geometry(wid) == (210, 130, 1280, 820), what="the normal rectangle back")

    def test_a_place_off_every_monitor_opens_centred(self):
        with Desktop() as desk:
            os.makedirs(desk.config_dir, exist_ok=True)
            with open(os.path.join(desk.config_dir, "window.json"), "w") as f:
                f.write('{"x":5000,"y":100,"w":900,"h":600,"maximized":false}')
            with QmApp(desk) as app:
                boot(app)
                wid = main_window(desk)
                # 1600 x 1000 screen: the 1280 x 820 default sits in the middle.
                wait_until(lambda: desk.geometry(wid) == (160, 90, 1280, 820), what="the centred default window")


class TrayTest(unittest.TestCase):
    def test_without_a_tray_host_close_to_tray_is_refused_and_a_close_ends_the_app(self):
        with Desktop() as desk:
            with QmApp(desk) as app:
                boot(app)
                main_window(desk)
                err = app.eval("try { await __QM__.invoke('set_tray', {on: true, words: arguments[0]}); return null; }"
                               " catch (e) { return e; }", WORDS)
                self.assertEqual(err, NO_TRAY)
                pids = app.app_pids()
                self.assertTrue(pids)
                close_main(app)
                wait_until(lambda: not alive(pids), timeout=20, what="the app to end")

    def test_with_a_tray_host_a_close_hides_and_open_brings_the_window_back(self):
        with Desktop() as desk:
            watcher = subprocess.Popen([sys.executable, "-c", WATCHER], env=desk.base_env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, bufsize=1)
            desk.procs.append(watcher)
            wait_until(lambda: "true" in gdbus(desk, "--dest", "org.freedesktop.DBus", "--object-path",
                                               "/org/freedesktop/DBus", "--method",
                                               "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"),
                       what="the watcher stand-in")
            with QmApp(desk) as app:
                boot(app)
                main_window(desk)
                self.assertIsNone(app.eval("return await __QM__.invoke('set_tray', {on: true, words: arguments[0]})",
                                           WORDS))
                # The item registers itself with the watcher: its bus name and object.
                line = read_line(watcher).split()
                self.assertEqual(line[0], "RegisterStatusNotifierItem")
                sender, item = line[1], line[2]
                path = item if item.startswith("/") else "/StatusNotifierItem"
                dest = sender if item.startswith("/") else item
                menu = re.search(r"'(/[^']*)'", gdbus(desk, "--dest", dest, "--object-path", path, "--method",
                                                      "org.freedesktop.DBus.Properties.Get",
                                                      "org.kde.StatusNotifierItem", "Menu")).group(1)
                # Its image is the app's icon, written where the host can load it by name.
                prop = lambda name: gdbus(desk, "--dest", dest, "--object-path", path, "--method",
                                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)
                icon_dir = re.search(r"<'([^']*)'>", prop("IconThemePath")).group(1)
                icon_name = re.search(r"<'([^']*)'>", prop("IconName")).group(1)
                with open(os.path.join(icon_dir, icon_name + ".png"), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                self.assertIn("'Quillmoor'", prop("Title"))
                layout = gdbus(desk, "--dest", dest, "--object-path", menu, "--method",
                               "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]")
                labels = re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)
                self.assertEqual([text for _, text in labels], ["Open Quillmoor", "Quit Quillmoor"])
                open_id = labels[0][0]

                pids = app.app_pids()
                close_main(app)
                wait_until(lambda: not desk.windows_named(), what="the window hidden in the tray")
                wait_until(lambda: app.eval("return (window.__got['went-to-tray'] || []).length") == 1,
                           what="went-to-tray")
                self.assertEqual(alive(pids), pids)
                # The place is saved just after the event is sent, on the app's side.
                wait_until(lambda: os.path.exists(os.path.join(desk.config_dir, "window.json")), timeout=30,
                           what="the window's place saved")

                gdbus(desk, "--dest", dest, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                      open_id, "clicked", "<0>", "0")
                main_window(desk)

                # A second set_tray gives the one icon new words.
                new_words = {"open": "Open_it <b>now</b>", "quit": "Stop", "tip": "Q"}
                self.assertIsNone(app.eval("return await __QM__.invoke('set_tray', {on: true, words: arguments[0]})",
                                           new_words))

                def labels_now():
                    m = re.search(r"'(/[^']*)'", gdbus(desk, "--dest", dest, "--object-path", path, "--method",
                                                       "org.freedesktop.DBus.Properties.Get",
                                                       "org.kde.StatusNotifierItem", "Menu")).group(1)
                    out = gdbus(desk, "--dest", dest, "--object-path", m, "--method",
                                "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]")
                    return m, re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", out)
                # Plain text: the exporter doubles an underscore so it is no mnemonic, and markup stays text.
                wait_until(lambda: [t for _, t in labels_now()[1]] == ["Open__it <b>now</b>", "Stop"],
                           what="the new menu words")
                menu, items = labels_now()

                # Quit from the menu ends the app.
                gdbus(desk, "--dest", dest, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                      items[1][0], "clicked", "<0>", "0")
                wait_until(lambda: not alive(pids), timeout=20, what="the app to end after Quit")
            watcher.stdout.close()


class ThemeTest(unittest.TestCase):
    def test_system_mode_follows_the_portal_and_only_the_portal_changes_it(self):
        with Desktop(wm=False) as desk:
            portal = subprocess.Popen([sys.executable, "-c", PORTAL, "2"], env=desk.base_env(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            desk.procs.append(portal)
            has_owner = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.portal.Desktop"]
            wait_until(lambda: "true" in gdbus(desk, *has_owner), what="the portal stand-in")
            with QmApp(desk) as app:
                boot(app)
                app.eval("window.__themes = 0; __QM__.listen('os-theme-changed', () => window.__themes++); return 1")
                theme = "return await __QM__.invoke('set_theme', {mode: arguments[0]})"
                # The portal answers "prefers light" once it has been read.
                wait_until(lambda: app.eval(theme, "system") is True, what="the system's light theme")
                for mode, light in (("dark", False), ("light", True), ("Dark", True), ("", True), ("system", True)):
                    self.assertIs(app.eval(theme, mode), light, mode)
                seen = app.eval("return window.__themes")

                # A SettingChanged from anyone but the portal is not believed.
                subprocess.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/portal/desktop",
                                "--signal", "org.freedesktop.portal.Settings.SettingChanged",
                                "org.freedesktop.appearance", "color-scheme", "<uint32 1>"],
                               env=desk.base_env(), check=True, capture_output=True)
                # The portal's own change is, and every page hears of it.
                gdbus(desk, "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                      "/org/freedesktop/portal/desktop", "--method", "org.quillmoor.TestPortal.SetScheme", "uint32 0")
                wait_until(lambda: app.eval("return window.__themes") > seen, what="os-theme-changed")
                self.assertIs(app.eval(theme, "system"), False)
                self.assertEqual(app.eval("return window.__themes"), seen + 1)


class RelayTest(unittest.TestCase):
    def test_pip_events_reach_an_open_window_and_a_closed_one_answers_false(self):
        with Desktop(wm=False) as desk, QmApp(desk) as app:
            boot(app)
            relay = "return await __QM__.invoke('relay', arguments[0])"
            self.assertTrue(app.eval(relay, {"to": "main", "event": "pip-test", "payload": {"b": [1, None], "a": 2}}))
            self.assertTrue(app.eval(relay, {"to": "main", "event": "pip-test", "payload": None}))
            wait_until(lambda: app.eval("return (window.__got['pip-test'] || []).length") == 2, what="the relayed events")
            self.assertEqual(app.eval("return window.__got['pip-test']"), [{"a": 2, "b": [1, None]}, None])
            # No pop-out is open.
            self.assertFalse(app.eval(relay, {"to": "pip", "event": "pip-test", "payload": 1}))
            for bad in ({"to": "toast", "event": "pip-test", "payload": 1},
                        {"to": "main", "event": "menu-close", "payload": 1}):
                err = app.eval("try { await __QM__.invoke('relay', arguments[0]); return null; }"
                               " catch (e) { return e; }", bad)
                self.assertEqual(err, {"existing": None, "message": "not a message the windows pass"})


if __name__ == "__main__":
    unittest.main()
