"""The app's own pages and pictures stay the app's, with the real app under Xvfb: YouTube's
sign-in window cannot show an app page whichever way it navigates (its page stays, and the
main window hears nothing from its storage), the notification window's own commands do
nothing from the main window, and the local pictures load only in the app's own pages, never
in a frame of another origin or in the sign-in window."""

import os
import unittest

from harness import CommandCalls, FakeAccountYouTube, Desktop, LoopbackSite, QmApp, wait_until
from media import picture


LISTEN_STORAGE = """
if (!window.__heard) {
  window.__heard = [];
  window.addEventListener('storage', (e) => window.__heard.push(e.key));
}
return true;
"""


class AppPages(CommandCalls, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeAccountYouTube()
        cls.desk = Desktop().__enter__()
        cls.app = QmApp(cls.desk, env=cls.fake.env()).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
        cls.app.eval(LISTEN_STORAGE)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.fake.close()
        cls.desk.__exit__(None, None, None)

    def login_windows(self):
        return self.desk.windows_named("Sign in to YouTube")

    def open_sign_in(self, case):
        self.fake.options(signinContinues=False, signinAttack=case)
        self.assertIsNone(self.ok("youtube_sign_in", {"title": "Sign in to YouTube"}))
        return wait_until(self.login_windows, timeout=60, what="the sign-in window")[0]

    def close_sign_in(self, wid):
        self.desk.xdotool("windowclose", str(wid))
        wait_until(lambda: not self.login_windows(), timeout=30, what="the sign-in window to close")

    def test_1_the_sign_in_window_never_shows_an_app_page(self):
        refusal = "refused to load quillmoor://app in window yt-login"
        for case in ("script", "link", "redirect", "form", "history", "open"):
            with self.subTest(case=case):
                before = self.app.output().count(refusal)
                wid = self.open_sign_in(case)
                # The page asks for the app's page once it has said it is there (its second sign of life).
                wait_until(lambda: self.app.output().count(refusal) > before, timeout=60,
                           what=f"the refusal of the {case} navigation")
                seen = max(self.fake.pings(case) or [0])
                # Refused, the page that asked is still the one shown, and goes on.
                wait_until(lambda: max(self.fake.pings(case) or [0]) > seen + 2, timeout=60,
                           what=f"the sign-in page still running after the {case} navigation")
                self.assertNotIn("showed an app page", self.app.output())
                self.close_sign_in(wid)
        # Nothing the main window's page keeps was read or written from that window.
        self.assertEqual(self.app.eval("return window.__heard"), [])
        self.assertEqual(self.app.current_url(), "quillmoor://app/index.html")

    def test_2_notification_commands_from_the_main_window_do_nothing(self):
        main = wait_until(lambda: self.desk.windows_named("Quillmoor"), timeout=30, what="the main window")[0]
        before = self.desk.geometry(main)
        self.assertIsNone(self.ok("toast_size", {"height": 60}))
        self.assertIsNone(self.ok("toast_close"))
        # Both answered; the main window is where and as large as it was, and the app still answers.
        self.assertEqual(self.desk.geometry(main), before)
        self.assertEqual(self.ok("list_sources"), [])
        self.assertEqual(self.desk.windows_named("Quillmoor")[:1], [main])
        self.assertEqual(len(self.app.app_pids()), 1)

    def test_3_local_pictures_only_in_the_apps_own_pages(self):
        video = os.path.join(self.desk.root, "Videos", "C", "C [AbCdEfGhIjK].mp4")
        os.makedirs(os.path.dirname(video), exist_ok=True)
        with open(video, "wb") as f:
            f.write(b"x")
        picture(video[:-4] + ".jpg")
        key = self.ok("local_thumbnail", {"path": video})
        self.assertRegex(key, r"^[0-9a-f]{32}\.jpg$")
        frame = (b"<!doctype html><script>window.onmessage = (e) => { const out = [];"
                 b" for (const mode of ['', 'anonymous']) { const i = new Image(); if (mode) i.crossOrigin = mode;"
                 b" i.onload = () => { out.push(mode + ':load'); if (out.length === 2) parent.postMessage(out, '*'); };"
                 b" i.onerror = () => { out.push(mode + ':error'); if (out.length === 2) parent.postMessage(out, '*'); };"
                 b" i.src = e.data; } };</script>")
        site = LoopbackSite(lambda path: (200, "text/html", frame))
        try:
            got = self.app.eval("""
              const src = __QM__.convertFileSrc(args[0]);
              const own = await new Promise((res) => { const i = new Image(); i.crossOrigin = 'anonymous';
                i.onload = () => res('load'); i.onerror = () => res('error'); i.src = src; });
              const f = document.createElement('iframe');
              f.src = args[1];
              document.body.appendChild(f);
              await new Promise((r) => f.addEventListener('load', r, { once: true }));
              const framed = await new Promise((res) => {
                window.addEventListener('message', (e) => { if (Array.isArray(e.data)) res(e.data.sort()); });
                f.contentWindow.postMessage(src, '*');
              });
              f.remove();
              return {own, framed};""", key, site.url + "/frame")
        finally:
            site.close()
        self.assertEqual(got["own"], "load")
        self.assertEqual(got["framed"], [":error", "anonymous:error"])
        # The sign-in window, told the key, gets nothing either.
        wid = self.open_sign_in("picture:" + key)
        wait_until(lambda: self.fake.pings("picture-error") and self.fake.pings("pictureanonymous-error"), timeout=60,
                   what="the sign-in page's picture loads to fail")
        self.assertEqual(self.fake.pings("picture-load") + self.fake.pings("pictureanonymous-load"), [])
        self.close_sign_in(wid)


if __name__ == "__main__":
    unittest.main()
