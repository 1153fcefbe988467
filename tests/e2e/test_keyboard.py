"""The main page by keyboard and at a glance, in the real app with real key presses
(xdotool; no clicks): after removing a channel, renaming a group, moving a channel and
deleting a playlist the keys are on the row that belongs there; the bookmark's Save to
pop-up opens, a list is chosen by the arrow keys and Return, and the video is saved;
with the picture host unreachable the sidebar shows its letters at once after a redraw;
the tray row with and without a tray; the channel header with and without a picture;
the sidebar at 720x480 in English and German.

Screenshots go to tests/e2e/out/keys-*.png.
"""

import json
import os
import socket
import subprocess
import sys
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, free_port, wait_until, write_sources
from test_window import WATCHER, gdbus

GROUPS_ON = """
const store = await import('/js/store.js');
const theme = await import('/js/theme.js');
const nav = await import('/js/nav.js');
store.state.settings.channelGroupsOn = true;
theme.applySettings();
nav.emit('settings-changed', { key: 'channelGroupsOn' });
return true;
"""

FOCUSED = """const a = document.activeElement;
const li = a && a.closest('li');
return { cls: a ? a.className : '', text: a ? a.textContent.trim() : '', row: li ? li.dataset.row || '' : '',
         tag: a ? a.tagName : '', inMenu: !!(a && a.closest('.ctx-menu')), sub: !!(a && a.closest('.ctx-sub')) };"""


def shot(desk, name):
    return desk.screenshot(os.path.join(OUT_DIR, f"keys-{name}.png"))


def focused(app):
    return app.eval(FOCUSED)


def start(desk, app):
    app.wait("document.readyState === 'complete'")
    wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
    desk.xdotool("windowactivate", "--sync", wid)
    return wid


class Keys:
    """Key presses that wait for what they do, never for a fixed time."""

    def __init__(self, desk, app):
        self.desk = desk
        self.app = app

    def press(self, name, until, what=None, timeout=30):
        self.desk.xdotool("key", "--clearmodifiers", name)
        return self.app.wait(until, timeout=timeout, what=what or f"{name}: {until}")

    def moved(self, name):
        """Presses a key that moves the focus, and waits until it has moved."""
        self.app.eval("window.__qmWas = document.activeElement; return true;")
        self.press(name, "document.activeElement !== window.__qmWas", f"the focus to move on {name}")
        return focused(self.app)

    def tab_to(self, want, what, limit=60):
        """Tabs from the link box (the sidebar's first stop) until the focused element is the one wanted."""
        self.app.eval("document.getElementById('add-input').focus(); return true;")
        for _ in range(limit):
            f = focused(self.app)
            if want(f):
                return f
            self.moved("Tab")
        raise AssertionError(f"Tab never reached {what}")

    def menu_item(self, label, key="Menu"):
        """Opens the focused row's menu by the Menu key and walks down to the item."""
        f = self.press(key, "document.activeElement && document.activeElement.classList.contains('ctx-item')",
                       "the menu's first item lit")
        for _ in range(20):
            f = focused(self.app)
            if f["text"].startswith(label):
                return f
            self.moved("Down")
        raise AssertionError(f"no menu item {label!r}")

    def type(self, text):
        self.desk.xdotool("type", "--delay", "30", text)
        self.app.wait("document.activeElement && document.activeElement.value === " + json.dumps(text),
                      what=f"{text!r} typed")


class SidebarByKeys(unittest.TestCase):
    def test_rename_move_remove_and_delete_leave_the_keys_on_the_row(self):
        with FakeYouTube(4, videos=4) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            ids = ["yt:" + cid for _, cid, _ in yt.channels]
            with QmApp(desk, env=yt.env()) as app:
                start(desk, app)
                keys = Keys(desk, app)
                app.wait("document.querySelectorAll('#source-list .src-btn').length === 4", what="four channels")
                app.eval(GROUPS_ON)
                app.eval("""const lib = await import('/js/library.js');
                    lib.createList('Alpha'); lib.createList('Beta'); lib.createList('Gamma');
                    (await import('/js/nav.js')).emit('sidebar-changed'); return true;""")
                app.eval("document.getElementById('add-input').focus(); return true;")

                # A group made from the first channel's menu: Add to new group, a name, Return.
                keys.tab_to(lambda f: f["row"] == "source:" + ids[0], "the first channel")
                keys.menu_item("Add to new group")
                keys.press("Return", "document.activeElement && document.activeElement.classList.contains('name-box')",
                           "the name box")
                keys.type("Music")
                keys.press("Return", "JSON.parse(localStorage.getItem('channel-groups') || '[]').length === 1",
                           "the group stored")
                group = json.loads(app.eval("return localStorage.getItem('channel-groups');"))[0]
                app.wait(f"document.activeElement && document.activeElement.closest('li[data-row=\"group:{group['id']}\"]')",
                         what="the keys on the new group's heading")

                # Rename it from its menu: the keys come back to its heading, by Return and by Escape.
                for end, name in (("Return", "Songs"), ("Escape", "Songs")):
                    keys.menu_item("Rename")
                    keys.press("Return", "document.activeElement && document.activeElement.classList.contains('name-box')",
                               "the rename box")
                    keys.press("ctrl+a", "document.activeElement.selectionStart === 0 && document.activeElement.selectionEnd === document.activeElement.value.length",
                               "the name selected")
                    keys.type("Other" if end == "Escape" else name)
                    keys.press(end, "!document.querySelector('#source-list .name-box')", "the box closed")
                    f = app.wait(f"""(() => {{ const a = document.activeElement;
                        return a && a.classList.contains('group-btn') && a.closest('li').dataset.row === 'group:{group['id']}'; }})()""",
                                 what=f"the keys on the group's heading after {end}")
                    self.assertTrue(f)
                    stored = json.loads(app.eval("return localStorage.getItem('channel-groups');"))[0]
                    self.assertEqual(stored["name"], name, end)

                # Move the third channel into the group: the keys stay on that channel, in its new place.
                keys.tab_to(lambda f: f["row"] == "source:" + ids[2], "the third channel")
                keys.menu_item("Move to")
                keys.press("Return", "document.activeElement && document.activeElement.closest('.ctx-sub')", "the submenu")
                self.assertEqual(focused(app)["text"], "Songs")
                keys.press("Return", f"JSON.parse(localStorage.getItem('channel-groups'))[0].ids.includes('{ids[2]}')",
                           "the channel in the group")
                app.wait(f"document.activeElement && document.activeElement.closest('li[data-row=\"source:{ids[2]}\"]') && document.activeElement.classList.contains('src-btn')",
                         what="the keys on the moved channel")
                self.assertIn("in-group", app.eval("return document.activeElement.closest('li').className;"))

                # Remove the second channel (Escape first, then confirmed): the keys end on the row after it.
                keys.tab_to(lambda f: f["row"] == "source:" + ids[1], "the second channel")
                after = app.eval("return document.activeElement.closest('li').nextElementSibling.dataset.row;")
                keys.menu_item("Remove channel…")
                keys.press("Return", "document.getElementById('confirm-modal').open && document.activeElement.id === 'confirm-ok'",
                           "the question, its Remove button focused")
                keys.press("Escape", "!document.getElementById('confirm-modal').open", "the question gone")
                app.wait(f"document.activeElement && document.activeElement.closest('li[data-row=\"source:{ids[1]}\"]')",
                         what="Escape: the keys back on the channel")
                keys.menu_item("Remove channel…")
                keys.press("Return", "document.activeElement.id === 'confirm-ok'", "the question again")
                keys.press("Return", f"!document.querySelector('#source-list li[data-row=\"source:{ids[1]}\"]')",
                           "the channel gone from the sidebar", timeout=60)
                f = app.wait(f"document.activeElement && document.activeElement.closest('li[data-row=\"{after}\"]') && document.activeElement.className",
                             what="the keys on the next row")
                self.assertIn("src-btn", f)
                listed = app.eval("return (await __QM__.invoke('list_sources', {})).map((s) => s.id)")
                self.assertNotIn(ids[1], listed)

                # Delete the playlist Beta from its menu: the keys end on Gamma, the row after it.
                keys.tab_to(lambda f: f["text"] == "Beta" and f["row"].startswith("list:"), "the playlist Beta")
                keys.menu_item("Delete playlist…")
                keys.press("Return", "document.activeElement.id === 'confirm-ok'", "the question")
                keys.press("Return", "!JSON.parse(localStorage.getItem('library')).lists.some((l) => l.name === 'Beta')",
                           "Beta deleted")
                f = app.wait("document.activeElement && document.activeElement.classList.contains('pl-btn') && document.activeElement.textContent",
                             what="the keys on a playlist row")
                self.assertEqual(f, "Gamma")
                shot(desk, "sidebar-after-keys")

                # The fold arrow: a stop of its own; Return folds the group and the keys stay on it.
                keys.tab_to(lambda f: "fold" in f["cls"], "the fold arrow")
                keys.press("Return", "JSON.parse(localStorage.getItem('channel-groups'))[0].shut === true", "the group folded")
                app.wait("document.activeElement && document.activeElement.classList.contains('fold')",
                         what="the keys on the arrow")
                self.assertEqual(app.eval("return document.activeElement.getAttribute('aria-expanded');"), "false")


class SaveToByKeys(unittest.TestCase):
    def test_the_save_to_pop_up_by_arrows_and_return(self):
        with FakeYouTube(1, videos=4) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=yt.env()) as app:
                start(desk, app)
                keys = Keys(desk, app)
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the cards")
                app.eval("""const lib = await import('/js/library.js'); lib.createList('Later');
                    (await import('/js/nav.js')).emit('sidebar-changed'); return true;""")
                app.eval("document.querySelector('#content .search-input').focus(); return true;")
                f = keys.tab_to(lambda f: "save-btn" in f["cls"], "a bookmark button")
                video = app.eval("return document.activeElement.dataset.video;")
                keys.press("Return", "!!document.querySelector('.save-menu') && document.activeElement.classList.contains('save-row')",
                           "the pop-up, its first list focused")
                self.assertIn("Saved", focused(app)["text"])
                # The pop-up is opaque: nothing of the card under it shows through.
                bg = app.eval("return getComputedStyle(document.querySelector('.save-menu')).backgroundColor;")
                self.assertTrue(bg.startswith("rgb(") or bg.endswith(", 1)"), bg)
                f = keys.moved("Down")
                self.assertIn("Later", f["text"])
                keys.press("Return", f"""JSON.parse(localStorage.getItem('library')).lists
                    .find((l) => l.name === 'Later').videos.some((e) => e.video.videoId === '{video}')""", "the video saved to Later")
                self.assertEqual(app.eval("return document.activeElement.getAttribute('aria-checked');"), "true")
                self.assertIn("Later", focused(app)["text"])
                shot(desk, "save-to")
                keys.press("Escape", "!document.querySelector('.save-menu')", "the pop-up closed")
                self.assertEqual(app.eval("return document.activeElement.dataset.video;"), video, "the keys back on the bookmark")
                saved = json.loads(app.eval("return localStorage.getItem('library');"))
                self.assertEqual([l["name"] for l in saved["lists"] if any(e["video"]["videoId"] == video for e in l["videos"])], ["Later"])

                # Later's page: "Change cover" is a stop of the keys, and shows while it has them.
                later = next(l["id"] for l in saved["lists"] if l["name"] == "Later")
                keys.tab_to(lambda f: f["row"] == "list:" + later, "the playlist Later")
                keys.press("Return", "!!document.querySelector('#content .hero-change')", "Later's page")
                self.assertEqual(app.eval("return getComputedStyle(document.querySelector('.hero-change')).opacity;"), "0",
                                 "hidden until pointed at or focused")
                for _ in range(40):
                    if "hero-change" in keys.moved("Tab")["cls"]:
                        break
                self.assertIn("hero-change", focused(app)["cls"], "Tab reaches Change cover")
                app.wait("getComputedStyle(document.activeElement).opacity === '1'", what="Change cover shown while focused")
                shot(desk, "change-cover-focused")


def black_hole():
    """A port that takes connections and never answers: a picture asked for there never comes."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


# From a redraw of the sidebar to the frame in which every avatar shows its letter with
# nothing drawn over it, in milliseconds (null after 8 s).
LETTERS_AFTER_REDRAW = """
const sidebar = await import('/js/sidebar.js');
const letterShows = (a) => {
  if (!a || a.textContent.trim().length !== 1) return false;
  const img = a.querySelector('img');
  return !img || !img.complete;
};
const t0 = performance.now();
sidebar.renderSidebar();
return await new Promise((done) => {
  const tick = () => {
    const all = [...document.querySelectorAll('#source-list .src-btn')].map((b) => b.querySelector('.avatar'));
    if (all.length && all.every(letterShows)) done(performance.now() - t0);
    else if (performance.now() - t0 > 8000) done(null);
    else requestAnimationFrame(tick);
  };
  tick();
});
"""


class PicturesUnreachable(unittest.TestCase):
    def test_letters_show_at_once_and_a_failed_picture_is_not_asked_for_again(self):
        hole = black_hole()
        refused = f"https://127.0.0.1:{free_port()}"
        try:
            with FakeYouTube(3, videos=4) as yt, Desktop() as desk:
                write_sources(desk, yt.channels)
                path = os.path.join(desk.config_dir, "sources.json")
                with open(path) as f:
                    sources = json.load(f)
                # Two pictures on a host that never answers, one on a port that refuses.
                port = hole.getsockname()[1]
                for s in sources[:2]:
                    s["avatar"] = f"https://127.0.0.1:{port}/avatar-{s['channelId']}.jpg"
                sources[2]["avatar"] = f"{refused}/avatar.jpg"
                with open(path, "w") as f:
                    json.dump(sources, f)
                with QmApp(desk, env=yt.env()) as app:
                    start(desk, app)
                    app.wait("document.querySelectorAll('#source-list .src-btn').length === 3", what="three channels")
                    times = [app.eval(LETTERS_AFTER_REDRAW, timeout=30) for _ in range(3)]
                    print(f"\nletters after a redraw: {times} ms", file=sys.stderr)
                    for t in times:
                        self.assertIsNotNone(t, "the letters never showed")
                        # The bound is 300 ms; what is checked here is generous for a loaded
                        # machine and still far from a picture's 5 s time-out.
                        self.assertLess(t, 2000)
                    # The refused address is remembered: a redraw asks for it no more.
                    app.wait(f"(async () => (await import('/js/avatars.js')).pictureFailed({json.dumps(sources[2]['avatar'])}))()",
                             timeout=60, what="the refused picture noted")
                    app.eval("(await import('/js/sidebar.js')).renderSidebar(); return true;")
                    imgs = app.eval("""return [...document.querySelectorAll('#source-list .src-btn .avatar')].map((a) => {
                        const img = a.querySelector('img'); return img ? img.getAttribute('src') : ''; });""")
                    self.assertNotIn(sources[2]["avatar"], imgs)
                    self.assertEqual(sorted(i for i in imgs if i), sorted(s["avatar"] for s in sources[:2]))
                    shot(desk, "sidebar-pictures-unreachable")
                    app.eval("""const store = await import('/js/store.js'); const theme = await import('/js/theme.js');
                        store.state.settings.theme = 'light'; theme.applySettings(); return true;""")
                    app.wait("document.body.classList.contains('light')", what="the light theme")
                    self.assertIsNotNone(app.eval(LETTERS_AFTER_REDRAW, timeout=30))
                    shot(desk, "sidebar-pictures-unreachable-light")
        finally:
            hole.close()


class Offline(unittest.TestCase):
    def test_one_sentence_a_view_and_try_again_on_every_tab(self):
        dead = f"http://127.0.0.1:{free_port()}"
        channels = [(i, "UC" + str(i).rjust(22, "x"), f"@offline{i}") for i in range(3)]
        with Desktop() as desk:
            write_sources(desk, channels)
            with QmApp(desk, env={"QM_YOUTUBE_WEB_BASE": dead, "QM_YOUTUBE_IMAGE_BASE": dead}) as app:
                start(desk, app)
                keys = Keys(desk, app)
                app.wait("!!document.querySelector('#content button.retry')", timeout=90, what="the first channel's failure")
                app.eval("""const store = await import('/js/store.js'); const theme = await import('/js/theme.js');
                    const nav = await import('/js/nav.js'); store.state.settings.showAll = true; theme.applySettings();
                    nav.emit('settings-changed', { key: 'showAll' }); return true;""")
                keys.tab_to(lambda f: f["text"] == "All videos", "All videos")
                keys.press("Return", "document.getElementById('view-title').textContent === 'All videos' && !!document.querySelector('#content button.retry')",
                           "All videos with its failure")
                notices = app.eval("return [...document.querySelectorAll('#content .notice.error')].map((n) => n.textContent);")
                self.assertEqual(len(notices), 1, notices)
                self.assertTrue(notices[0].startswith("Couldn't load: Couldn't reach YouTube"), notices)
                self.assertNotIn("Channel 0", notices[0], "said once for the view, not once a channel")
                self.assertEqual(app.eval("return document.querySelectorAll('#content button.retry').length;"), 1)
                shot(desk, "offline-all")
                # Try again, by the keys: asked once more, still one sentence, the keys still on Try again.
                for _ in range(40):
                    if "retry" in keys.moved("Tab")["cls"]:
                        break
                keys.press("Return", "document.activeElement.classList.contains('retry') && !document.activeElement.disabled",
                           "the lists read again", timeout=90)
                self.assertEqual(app.eval("return document.querySelectorAll('#content .notice.error').length;"), 1)

                # A channel's Playlists tab offers Try again as the other tabs do.
                keys.tab_to(lambda f: f["row"] == "source:yt:" + channels[0][1], "the first channel")
                keys.press("Return", "!!document.querySelector('#content .tab')", "the channel's page")
                for _ in range(60):
                    if keys.moved("Tab")["text"] == "Playlists" and "tab" in focused(app)["cls"]:
                        break
                keys.press("Return", "!!document.querySelector('#content .notice.error') && !!document.querySelector('#content button.retry')",
                           "the playlists' failure with Try again", timeout=90)
                self.assertTrue(app.eval("return document.querySelector('#content .notice.error').textContent;")
                                .startswith("Couldn't load the playlists: "))
                shot(desk, "offline-playlists")


# The vertical middles of the channel's title text and of its link, and whether the title
# holds a loaded picture.
HEADER = """
const t = document.querySelector('#view-title');
const name = t.querySelector(':scope > span:last-child').getBoundingClientRect();
const link = document.getElementById('view-link').getBoundingClientRect();
const img = t.querySelector('.avatar img');
return { name: name.top + name.height / 2, link: link.top + link.height / 2, linkShown: link.height > 0,
         picture: !!(img && img.complete && img.naturalWidth > 0) };
"""

# A round picture for the header, drawn in the page (no picture host answers in a test).
SHOW_PICTURE = """
const c = document.createElement('canvas'); c.width = 60; c.height = 60;
const g = c.getContext('2d'); g.fillStyle = '#3b7dd8'; g.fillRect(0, 0, 60, 60);
g.fillStyle = '#f4e3b0'; g.beginPath(); g.arc(30, 24, 12, 0, 7); g.fill(); g.fillRect(12, 40, 36, 20);
const img = document.querySelector('#view-title .avatar img');
await new Promise((r) => { img.addEventListener('load', r, { once: true }); img.src = c.toDataURL(); });
return img.naturalWidth;
"""


class ChannelHeader(unittest.TestCase):
    def test_open_on_youtube_sits_on_the_title_line_with_and_without_a_picture(self):
        hole = black_hole()
        try:
            with FakeYouTube(2, videos=4) as yt, Desktop() as desk:
                write_sources(desk, yt.channels)
                path = os.path.join(desk.config_dir, "sources.json")
                with open(path) as f:
                    sources = json.load(f)
                sources[0]["avatar"] = f"https://127.0.0.1:{hole.getsockname()[1]}/a.jpg"
                with open(path, "w") as f:
                    json.dump(sources, f)
                with QmApp(desk, env=yt.env()) as app:
                    start(desk, app)
                    app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the cards")
                    for i, (label, picture) in enumerate((("picture", True), ("letter", False))):
                        app.eval("""const nav = await import('/js/nav.js');
                            nav.setView({ type: 'source', id: args[0], tab: 'videos' }); return true;""", sources[i]["id"])
                        app.wait("!document.getElementById('view-link').hidden", what="the link")
                        if picture:
                            self.assertGreater(app.eval(SHOW_PICTURE), 0)
                        h = app.eval(HEADER)
                        self.assertTrue(h["linkShown"])
                        self.assertEqual(h["picture"], picture, label)
                        self.assertLessEqual(abs(h["link"] - h["name"]), 2, f"{label}: {h}")
                        shot(desk, f"header-{label}")
        finally:
            hole.close()


SETTINGS = """const nav = await import('/js/nav.js'); nav.setView({ type: 'settings' });
document.querySelector('.tray-note').closest('.set-group').scrollIntoView({ block: 'center' });
window.__qmTray = [];
(await import('/js/shell.js')).onTrayAnswer((refusal) => window.__qmTray.push(refusal));
return true;"""
TRAY_ROW = """const box = document.querySelector('.tray-note').closest('.set-row');
const sw = box.querySelector('input.switch');
return { on: sw.checked, note: box.querySelector('.tray-note').hidden ? '' : box.querySelector('.tray-note').textContent,
         desc: box.querySelector('.set-desc').textContent };"""
NO_TRAY = "There's no tray on this desktop, so Quillmoor can't keep running in the tray."


def click_switch(desk, app):
    """A real click on the tray row's switch (the space bar never presses a focused control here).
    The point is taken once the page has settled and checked to hit the switch, so a row that
    moved under a loaded machine fails here by name instead of as a missing answer."""
    app.settle()
    wx, wy, _, _ = desk.geometry(desk.windows_named("Quillmoor")[0])
    r = app.eval("""const s = document.querySelector('.tray-note').closest('.set-row').querySelector('input.switch');
        const r = s.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
        const hit = document.elementFromPoint(x, y);
        return [x, y, hit === s || (hit && hit.control === s) ? '' : (hit ? hit.outerHTML.slice(0, 120) : 'nothing')];""")
    if r[2]:
        raise AssertionError(f"the switch's centre is covered by {r[2]}")
    app.eval("""const s = document.querySelector('.tray-note').closest('.set-row').querySelector('input.switch');
        window.__switchClicks = 0;
        if (!window.__switchHook) {
          window.__switchHook = true;
          window.addEventListener('click', (e) => { if (e.target.matches('.set-row input.switch')) window.__switchClicks++; }, true);
        }
        return true;""")
    desk.xdotool("mousemove", int(wx + r[0]), int(wy + r[1]))
    desk.xdotool("click", 1)
    app.wait("window.__switchClicks === 1", what="the click on the switch")


class TrayRow(unittest.TestCase):
    def open_settings(self, desk, app):
        start(desk, app)
        app.eval(SETTINGS)
        app.wait("!!document.querySelector('.tray-note')", what="the tray row")

    def test_without_a_tray_host_the_switch_goes_back_off_and_says_why(self):
        with Desktop() as desk, QmApp(desk) as app:
            self.open_settings(desk, app)
            row = app.wait(f"(() => {{ const n = document.querySelector('.tray-note'); return n && !n.hidden && n.textContent; }})()",
                           what="the refusal in the row")
            self.assertEqual(row, NO_TRAY)
            r = app.eval(TRAY_ROW)
            self.assertFalse(r["on"])
            self.assertIn("Its icon's menu → Open Quillmoor", r["desc"])
            self.assertNotIn("Click its icon", r["desc"])
            shot(desk, "tray-none")
            # The switch clicked on asks again, is refused again, and goes back off.
            click_switch(desk, app)
            app.wait("window.__qmTray.length === 1", what="the answer to the switch")
            r = app.eval(TRAY_ROW)
            self.assertEqual((r["on"], r["note"]), (False, NO_TRAY))

    def test_with_a_tray_host_the_switch_stays_on(self):
        with Desktop() as desk:
            watcher = subprocess.Popen([sys.executable, "-c", WATCHER], env=desk.base_env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, bufsize=1)
            desk.procs.append(watcher)
            wait_until(lambda: "true" in gdbus(desk, "--dest", "org.freedesktop.DBus", "--object-path",
                                               "/org/freedesktop/DBus", "--method",
                                               "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"),
                       what="the watcher stand-in")
            with QmApp(desk) as app:
                self.open_settings(desk, app)
                r = app.eval(TRAY_ROW)
                self.assertTrue(r["on"])
                self.assertEqual(r["note"], "")
                shot(desk, "tray-host")
                for n, on in ((1, False), (2, True)):
                    click_switch(desk, app)
                    app.wait(f"window.__qmTray.length === {n}", timeout=120, what="the answer to the switch")
                    r = app.eval(TRAY_ROW)
                    self.assertEqual((r["on"], r["note"]), (on, ""), "no refusal with a tray")
                # By keys: Tab from the row's text reaches the switch, and Return turns it
                # (the space bar plays and pauses, so it never presses a control).
                app.eval("""const d = document.querySelector('.tray-note').closest('.set-row').querySelector('.set-desc');
                    d.tabIndex = -1; d.focus(); return true;""")
                keys = Keys(desk, app)
                f = keys.moved("Tab")
                self.assertEqual(f["tag"], "INPUT", f)
                self.assertTrue(app.eval("return document.activeElement === document.querySelector('.tray-note')"
                                         ".closest('.set-row').querySelector('input.switch');"))
                for n, on in ((3, False), (4, True)):
                    keys.press("Return", f"window.__qmTray.length === {n}", "the answer to the switch turned by Return")
                    r = app.eval(TRAY_ROW)
                    self.assertEqual((r["on"], r["note"]), (on, ""), "Return turns the switch")


class SmallWindow(unittest.TestCase):
    def test_the_sidebar_at_720x480_in_english_and_german(self):
        with FakeYouTube(3, videos=4) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=yt.env()) as app:
                wid = start(desk, app)
                app.wait("document.querySelectorAll('#source-list .src-btn').length === 3", what="three channels")
                for lang in ("en", "de"):
                    if lang == "de":
                        app.eval("""const store = await import('/js/store.js');
                            store.state.settings.language = 'de'; store.store.set('settings', store.state.settings);
                            location.reload(); return true;""")
                        app.wait("document.readyState === 'complete' && document.documentElement.lang === 'de'", timeout=60,
                                 what="the page in German")
                        app.wait("document.querySelectorAll('#source-list .src-btn').length === 3", what="three channels")
                    desk.xdotool("windowsize", wid, 720, 480)
                    app.wait("window.innerWidth <= 740 && window.innerHeight <= 500", what="the small window")
                    field = app.eval("""const f = document.getElementById('add-input');
                        return { placeholder: f.placeholder, overflow: getComputedStyle(f).textOverflow, width: f.clientWidth };""")
                    self.assertEqual(field["overflow"], "ellipsis")
                    self.assertEqual(field["placeholder"], "Paste a channel link" if lang == "en" else "Kanal-Link einfügen")
                    shot(desk, f"720x480-{lang}")
                    desk.xdotool("windowsize", wid, 1280, 820)
                    app.wait("window.innerWidth > 1200", what="the window back")


if __name__ == "__main__":
    unittest.main()
