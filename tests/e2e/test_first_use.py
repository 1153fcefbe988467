"""The pages as a new user meets them, with real key presses (xdotool): the sidebar's
menus from the keyboard (Shift+F10 and the Menu key) putting a channel in a group, a
followed channel whose lists cannot be read while offline, pictures that fail to load,
and the window at 720x480 and at full size in both themes.

Screenshots go to tests/e2e/out/first-use-*.png.
"""

import json
import os
import unittest

from harness import OUT_DIR, Desktop, FakeYouTube, QmApp, free_port, wait_until, write_sources
from test_keyboard import Keys

GROUPS_ON = """
const store = await import('/js/store.js');
const theme = await import('/js/theme.js');
const nav = await import('/js/nav.js');
store.state.settings.channelGroupsOn = true;
theme.applySettings();
nav.emit('settings-changed', { key: 'channelGroupsOn' });
return true;
"""


def shot(desk, name):
    return desk.screenshot(os.path.join(OUT_DIR, f"first-use-{name}.png"))


def key(desk, *names):
    """Presses keys; what they do is waited for by the caller (Keys.moved for a focus move)."""
    for n in names:
        desk.xdotool("key", n)


def focused(app):
    return app.eval("""const a = document.activeElement;
        const li = a && a.closest('li');
        return { cls: a ? a.className : '', text: a ? a.textContent.trim() : '', source: li ? li.dataset.source || '' : '' };""")


def start_main_window(desk, app):
    app.wait("document.readyState === 'complete'")
    wids = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")
    desk.xdotool("windowactivate", "--sync", wids[0])
    return wids[0]


class SidebarKeyboard(unittest.TestCase):
    def test_menu_keys_on_a_channel_and_a_channel_into_a_group_by_keyboard(self):
        with FakeYouTube(3, videos=4) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=yt.env()) as app:
                start_main_window(desk, app)
                keys = Keys(desk, app)
                app.wait("document.querySelectorAll('#source-list .src-btn').length === 3", what="three channels")
                app.eval(GROUPS_ON)
                app.eval("document.getElementById('add-input').focus(); return true;")
                # Tab from the link box until a channel of the sidebar has the focus.
                for _ in range(40):
                    if "src-btn" in focused(app)["cls"]:
                        break
                    keys.moved("Tab")
                first = focused(app)
                self.assertIn("src-btn", first["cls"], "Tab reaches the channels")

                key(desk, "shift+F10")
                app.wait("document.activeElement && document.activeElement.classList.contains('ctx-item')", what="the menu's focus")
                self.assertEqual(focused(app)["text"], "Open")
                near = app.eval("""const m = document.querySelector('.ctx-menu').getBoundingClientRect();
                    const b = document.activeElement && document.querySelector('.src-btn:focus-within, .src-btn');
                    const row = document.querySelector(`#source-list li[data-source="${args[0]}"]`).getBoundingClientRect();
                    return Math.abs(m.top - row.bottom) < 40 && m.left < row.right;""", first["source"])
                self.assertTrue(near, "the menu opens at the channel")
                shot(desk, "menu-shift-f10")
                key(desk, "Escape")
                app.wait("!document.querySelector('.ctx-menu')", what="the menu gone")
                self.assertEqual(focused(app)["source"], first["source"], "Escape gives the focus back")

                # The Menu key: Add to new group, a name typed, Enter.
                key(desk, "Menu")
                app.wait("document.activeElement && document.activeElement.classList.contains('ctx-item')", what="the menu's focus")
                for _ in range(10):
                    if focused(app)["text"] == "Add to new group":
                        break
                    keys.moved("Down")
                self.assertEqual(focused(app)["text"], "Add to new group")
                key(desk, "Return")
                app.wait("document.activeElement && document.activeElement.classList.contains('name-box')", what="the name box")
                desk.xdotool("type", "--delay", "40", "Music")
                key(desk, "Return")
                app.wait("JSON.parse(localStorage.getItem('channel-groups') || '[]').length === 1", what="the group stored")
                stored = json.loads(app.eval("return localStorage.getItem('channel-groups');"))
                self.assertEqual(stored[0]["name"], "Music")
                self.assertEqual(stored[0]["ids"], [first["source"]])

                # A second channel, from the keyboard into the same group by Move to.
                app.eval("document.getElementById('add-input').focus(); return true;")
                for _ in range(40):
                    f = focused(app)
                    if "src-btn" in f["cls"] and f["source"] != first["source"]:
                        break
                    keys.moved("Tab")
                second = focused(app)
                self.assertNotEqual(second["source"], first["source"])
                key(desk, "Menu")
                app.wait("document.activeElement && document.activeElement.classList.contains('ctx-item')", what="the menu's focus")
                for _ in range(10):
                    if focused(app)["text"].startswith("Move to"):
                        break
                    keys.moved("Down")
                key(desk, "Return")
                app.wait("document.activeElement && document.activeElement.closest('.ctx-menu .ctx-menu')", what="the submenu's focus")
                self.assertEqual(focused(app)["text"], "Music")
                shot(desk, "menu-move-to")
                key(desk, "Return")
                app.wait("JSON.parse(localStorage.getItem('channel-groups'))[0].ids.length === 2", what="the second channel in the group")
                stored = json.loads(app.eval("return localStorage.getItem('channel-groups');"))
                self.assertEqual(stored[0]["ids"], [first["source"], second["source"]])


class Offline(unittest.TestCase):
    def test_a_followed_channel_offline_shows_the_failure_and_no_empty_channel(self):
        dead = f"http://127.0.0.1:{free_port()}"
        channels = [(i, "UC" + str(i).rjust(22, "x"), f"@offline{i}") for i in range(3)]
        with Desktop() as desk:
            write_sources(desk, channels)
            env = {"QM_YOUTUBE_WEB_BASE": dead, "QM_YOUTUBE_IMAGE_BASE": dead}
            with QmApp(desk, env=env) as app:
                start_main_window(desk, app)
                app.wait("!!document.querySelector('#content button.retry')", timeout=90, what="the failure")
                page = app.eval("""return { text: document.getElementById('content').textContent,
                    error: document.querySelector('#content .notice.error').textContent,
                    empty: !!document.querySelector('#content .empty') };""")
                self.assertTrue(page["error"].startswith("Couldn't load"), page["error"])
                self.assertNotIn("hasn't posted", page["text"])
                self.assertFalse(page["empty"])
                shot(desk, "offline-channel")
                # Try again asks once more and still tells the truth.
                app.click(app.find("#content button.retry"))
                app.wait("!!document.querySelector('#content button.retry:not([disabled])')", timeout=90, what="the second failure")
                self.assertNotIn("hasn't posted", app.eval("return document.getElementById('content').textContent;"))


class Pictures(unittest.TestCase):
    def test_failing_pictures_show_letters_and_placeholders(self):
        with FakeYouTube(2, videos=6) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            path = os.path.join(desk.config_dir, "sources.json")
            with open(path) as f:
                sources = json.load(f)
            dead = f"https://127.0.0.1:{free_port()}"
            for s in sources:
                s["avatar"] = f"{dead}/avatar-{s['channelId']}.jpg"
            with open(path, "w") as f:
                json.dump(sources, f)
            with QmApp(desk, env=yt.env()) as app:
                start_main_window(desk, app)
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the cards")
                # Every picture that failed has given way: no image is left that neither loaded nor was replaced.
                app.wait("""[...document.querySelectorAll('#source-list .src-btn')].every((b) => b.querySelector('.avatar.letter'))""",
                         timeout=60, what="letters in the sidebar")
                app.wait("""[...document.querySelectorAll('#content .card .thumb')].every((t) => {
                    const img = t.querySelector('img');
                    return img ? img.complete && img.naturalWidth > 0 : !!t.querySelector('.no-thumb');
                })""", timeout=60, what="every thumbnail loaded or replaced")
                title = app.eval("return !!document.querySelector('#view-title .avatar.letter');")
                self.assertTrue(title, "the channel's title picture gave way to its letter")
                shot(desk, "pictures-failed")


class Sizes(unittest.TestCase):
    def test_small_and_full_size_in_both_themes(self):
        with FakeYouTube(3, videos=8) as yt, Desktop() as desk:
            write_sources(desk, yt.channels)
            with QmApp(desk, env=yt.env()) as app:
                wid = start_main_window(desk, app)
                app.wait("document.querySelectorAll('#content .card').length > 0", timeout=90, what="the cards")
                # A thumbnail reached by Tab shows its whole ring, drawn inside its clipping box.
                app.eval("document.querySelector('#content .search-input').focus(); return true;")
                keys = Keys(desk, app)
                for _ in range(30):
                    if app.eval("return document.activeElement.classList.contains('thumb');"):
                        break
                    keys.moved("Tab")
                ring = app.eval("""const t = document.activeElement;
                    return { thumb: t.classList.contains('thumb'), shadow: getComputedStyle(t, '::after').boxShadow };""")
                self.assertTrue(ring["thumb"], "Tab reaches a thumbnail")
                self.assertIn("inset", ring["shadow"])
                shot(desk, "thumb-focus")
                for theme in ("dark", "light"):
                    app.eval("""const store = await import('/js/store.js');
                        const theme = await import('/js/theme.js');
                        store.state.settings.theme = args[0];
                        theme.applySettings();
                        return true;""", theme)
                    app.wait(f"document.body.classList.contains('light') === {'true' if theme == 'light' else 'false'}", what=theme)
                    desk.xdotool("windowsize", wid, 720, 480)
                    app.wait("window.innerWidth <= 740", what="the small window")
                    app.settle()
                    fits = app.eval("return document.documentElement.scrollWidth <= window.innerWidth + 1;")
                    self.assertTrue(fits, f"nothing sticks out sideways at 720x480 ({theme})")
                    shot(desk, f"720x480-{theme}")
                    desk.xdotool("windowsize", wid, 1600, 1000)
                    app.wait("window.innerWidth > 1200", what="the full window")
                    app.settle()
                    shot(desk, f"full-{theme}")


if __name__ == "__main__":
    unittest.main()
