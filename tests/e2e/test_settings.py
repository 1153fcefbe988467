"""The Settings page in the real app: choosing the light theme repaints the page and
the native window behind it, the choice is stored and the next start opens light.

Screenshots of the page in both themes go to tests/e2e/out/.
"""

import os
import subprocess
import unittest

from harness import OUT_DIR, Desktop, QmApp, wait_until

DARK_BG = (18, 17, 16)
LIGHT_BG = (246, 244, 240)

PAGE_COLOURS = """
    const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop).trim();
    const card = document.querySelector('#content .set-card');
    return {
        light: document.body.classList.contains('light'),
        body: css(document.body, 'background-color'),
        text: css(document.body, 'color'),
        card: css(card, 'background-color'),
        scheme: css(document.documentElement, 'color-scheme') || css(document.body, 'color-scheme'),
    };
"""

# Hides the page so that the web view's own background, the one the native side
# sets with the theme, is what the screen shows. (A dark colour scheme would paint
# the engine's own dark canvas there instead.)
BARE = """
    const s = document.createElement('style');
    s.id = 'qm-e2e-bare';
    s.textContent = ':root { color-scheme: light !important; } html, body { background: transparent !important; }'
        + ' body * { visibility: hidden !important; }';
    document.head.append(s);
"""
UNBARE = "document.getElementById('qm-e2e-bare')?.remove();"


def pixel(desk, x, y):
    """The RGB of one pixel of the root window."""
    path = os.path.join(desk.root, "screen.png")
    desk.screenshot(path)
    out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    # "# ImageMagick pixel enumeration: ...\n0,0: (18,17,16)  #121110  srgb(18,17,16)"
    line = out.strip().splitlines()[-1]
    values = line.split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def window_shot(desk, path):
    """A picture of the main window as the screen shows it."""
    wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
    x, y, w, h = desk.geometry(wid)
    whole = os.path.join(desk.root, "whole.png")
    desk.screenshot(whole)
    subprocess.run(["convert", whole, "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
    return path


def close_to(rgb, want, slack=3):
    return all(abs(a - b) <= slack for a, b in zip(rgb, want))


class SettingsPage(unittest.TestCase):
    def open_settings(self, app):
        app.wait("document.readyState === 'complete'")
        # A click before the page's start has wired the button does nothing: click until it shows.
        app.wait("!!document.querySelector('#content .settings .set-group') || (document.getElementById('nav-settings').click(), false)",
                 what="the Settings page")

    def window_centre(self, desk):
        wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
        x, y, w, h = desk.geometry(wid)
        return x + w // 2, y + h // 2

    def window_background_after(self, app, desk, change, want):
        """Runs change with the page hidden and answers the window background it leads to.

        The engine takes the view's background for a see-through page only when the
        colour is set while the page is see-through, so the page is hidden first."""
        app.eval(BARE)
        try:
            change()
            cx, cy = self.window_centre(desk)
            return wait_until(lambda: close_to(pixel(desk, cx, cy), want) and pixel(desk, cx, cy),
                              timeout=15, interval=0.3, what=f"the window background {want}")
        finally:
            app.eval(UNBARE)

    def choose_theme(self, app, mode):
        app.eval("""
            const row = [...document.querySelectorAll('.set-row')]
                .find((r) => r.querySelector('.set-name')?.textContent === 'Theme');
            row.querySelector(`button[data-v="${args[0]}"]`).click();
        """, mode)

    def pressed_theme(self, app):
        return app.eval("""return [...document.querySelectorAll('.set-row')]
            .find((r) => r.querySelector('.set-name')?.textContent === 'Theme')
            .querySelector('[aria-pressed="true"]').dataset.v;""")

    def test_light_theme_repaints_the_page_and_the_window(self):
        os.makedirs(OUT_DIR, exist_ok=True)
        with Desktop() as desk:
            with QmApp(desk) as app:
                self.open_settings(app)
                groups = app.eval("return [...document.querySelectorAll('.set-group .set-title')].map((t) => t.textContent);")
                self.assertEqual(groups, ["Language", "Appearance", "Playback", "System tray", "Downloads",
                                          "Your data", "Keyboard shortcuts", "YouTube account", "Experimental"])

                dark = app.eval(PAGE_COLOURS)
                self.assertFalse(dark["light"])
                self.assertEqual(dark["body"], "rgb(18, 17, 16)")
                self.assertEqual(dark["text"], "rgb(236, 231, 221)")
                self.assertEqual(dark["card"], "rgb(26, 25, 23)")
                self.assertEqual(self.pressed_theme(app), "dark")
                window_shot(desk, os.path.join(OUT_DIR, "settings-dark.png"))

                self.window_background_after(app, desk, lambda: self.choose_theme(app, "light"), LIGHT_BG)
                app.wait("document.body.classList.contains('light')", what="the light class")
                light = app.eval(PAGE_COLOURS)
                self.assertEqual(light["body"], "rgb(246, 244, 240)")
                self.assertEqual(light["text"], "rgb(29, 27, 24)")
                self.assertEqual(light["card"], "rgb(255, 255, 255)")
                self.assertEqual(self.pressed_theme(app), "light")
                self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('settings')).theme;"), "light")
                window_shot(desk, os.path.join(OUT_DIR, "settings-light.png"))

                # And back: the window's own background goes dark with the page.
                self.window_background_after(app, desk, lambda: self.choose_theme(app, "dark"), DARK_BG)
                app.wait("!document.body.classList.contains('light')", what="the dark theme again")
                self.assertEqual(app.eval(PAGE_COLOURS)["body"], "rgb(18, 17, 16)")
                self.window_background_after(app, desk, lambda: self.choose_theme(app, "light"), LIGHT_BG)

            # The stored choice holds at the next start.
            with QmApp(desk) as app:
                app.wait("document.readyState === 'complete' && document.body.classList.contains('light')"
                         " && !!document.querySelector('#content .set-card')",
                         what="the light theme at start, on the Settings page")
                self.assertEqual(app.eval(PAGE_COLOURS)["body"], "rgb(246, 244, 240)")

    def test_selects_sit_on_the_page_background(self):
        """A select is drawn by the page (page background, a one-pixel line), not as the
        toolkit's grey button, in both themes."""
        with Desktop() as desk, QmApp(desk) as app:
            self.open_settings(app)
            for theme, want in (("dark", DARK_BG), ("light", LIGHT_BG)):
                if theme == "light":
                    self.choose_theme(app, "light")
                    app.wait("document.body.classList.contains('light')", what="the light class")
                box = app.eval("""
                    const s = document.querySelector('#content .set-select');
                    s.scrollIntoView({block: 'center'});
                    const r = s.getBoundingClientRect();
                    return {x: r.left, y: r.top, w: r.width, h: r.height,
                            sx: window.screenX, sy: window.screenY, text: s.selectedOptions[0].textContent};
                """)
                wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
                wx, wy, _, _ = desk.geometry(wid)
                # Inside its line, above the words: only the select's own fill.
                x = int(wx + box["x"] + box["w"] / 2)
                y = int(wy + box["y"] + 3)
                got = wait_until(lambda: (lambda p: p if close_to(p, want) else None)(pixel(desk, x, y)),
                                 timeout=5, what=f"the {theme} select's fill")
                self.assertTrue(close_to(got, want), (theme, got, box))

    def test_typed_slider_value_is_kept_and_stored(self):
        with Desktop() as desk, QmApp(desk) as app:
            self.open_settings(app)
            row = ("[...document.querySelectorAll('.set-row')]"
                   ".find((r) => r.querySelector('.set-name')?.textContent === 'Everything else glow')")
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            # A double click on the shown value, as a user gives it, opens a box there to type in.
            x, y, scale = app.eval(f"""
                const v = {row}.querySelector('.range-value');
                v.scrollIntoView({{ block: 'center' }});
                const b = v.getBoundingClientRect();
                return [b.left + b.width / 2, b.top + b.height / 2, window.devicePixelRatio || 1];""")
            wx, wy, _, _ = desk.geometry(wid)
            desk.xdotool("mousemove", int(wx + x * scale), int(wy + y * scale))
            desk.xdotool("click", "--repeat", "2", "--delay", "80", "1")
            app.wait(f"document.activeElement === {row}.querySelector('.range-edit')", what="the value's box, focused")
            desk.xdotool("key", "--clearmodifiers", "ctrl+a")
            desk.xdotool("type", "--delay", "20", "250")
            app.wait(f"{row}.querySelector('.range-edit').value === '250'", what="the typed value")
            desk.xdotool("key", "Return")
            app.wait(f"!{row}.querySelector('.range-edit')", what="the box closed by Enter")
            got = app.eval(f"""
                const row = {row};
                return {{
                    shown: row.querySelector('.range-value').textContent,
                    slider: row.querySelector('input.range').value,
                    stored: JSON.parse(localStorage.getItem('settings')).hdrUiGlow,
                }};""")
            # More than the slider's end is taken as its end.
            self.assertEqual(got, {"shown": "100%", "slider": "100", "stored": 100})

    def test_hdr_interface_on_without_hdr_figures_uses_the_guess_and_no_glow_pictures(self):
        with Desktop() as desk, QmApp(desk) as app:
            self.open_settings(app)
            app.eval("""
                const row = [...document.querySelectorAll('.set-row')]
                    .find((r) => r.querySelector('.set-name')?.textContent === 'HDR interface');
                row.querySelector('button[data-v="on"]').click();
            """)
            record = app.wait("JSON.parse(localStorage.getItem('hdr-display') || 'null')", what="the screen record")
            self.assertEqual((record["peak"], record["sdrWhite"], record["from"]), (600, 203, "guess"))
            self.assertEqual(app.eval("return JSON.parse(localStorage.getItem('settings')).hdrMode;"), "on")
            # Without the pictures nothing glows, and the page keeps working.
            self.assertFalse(app.eval("return document.body.classList.contains('hdr-glow');"))
            self.assertEqual(app.eval("return document.querySelectorAll('#content .set-group').length;"), 9)


if __name__ == "__main__":
    unittest.main()
