"""The YouTube account in the real app under Xvfb against the fake YouTube's
signed-in side (www.yt.localhost and accounts.yt.localhost on one loopback
port, so the cookie store keeps Domain=yt.localhost cookies as it keeps
YouTube's): signing in and out in windows of their own, the account read
directly and in a hidden page, video access with and without the session, the
downloader's cookies file, comments read and posted, and no cookie value
anywhere but in the cookie store.
"""

import concurrent.futures
import os
import stat
import threading
import unittest

from harness import CommandCalls, FakeAccountYouTube, Desktop, QmApp, wait_until

SECRET = "QMSECRET"
MEMBERS = "membersVid1"
COMMENTS = "commentVid1"

LISTEN = """
if (!window.__acc) {
  window.__acc = [];
  __QM__.listen('youtube-account-changed', (e) => window.__acc.push(e.payload));
}
return true;
"""


class Account(CommandCalls, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeAccountYouTube()
        cls.desk = Desktop().__enter__()
        cls.tools = os.path.join(cls.desk.data_dir, "tools")
        os.makedirs(cls.tools, exist_ok=True)
        # Left by an earlier run: the start removes them, other files stay.
        for name in ("cookies-9.txt", "cookies-formats-00aa.txt", "cookies.txt"):
            with open(os.path.join(cls.tools, name), "w") as f:
                f.write("old")
        cls.start_app()

    @classmethod
    def start_app(cls):
        cls.app = QmApp(cls.desk, env=cls.fake.env()).__enter__()
        cls.app.wait("window.__QM__ && document.readyState === 'complete'", timeout=60)
        cls.app.eval(LISTEN)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.fake.close()
        cls.desk.__exit__(None, None, None)

    # helpers ---------------------------------------------------------------
    def events(self):
        return self.app.eval("return window.__acc.length;")

    def log_lines(self):
        with open(os.path.join(self.desk.data_dir, "account-check.log")) as f:
            return f.read().splitlines()

    def login_windows(self):
        return self.desk.windows_named("Sign in to YouTube")

    # the steps, in order ---------------------------------------------------------
    def test_1_signed_out(self):
        for name in ("cookies-9.txt", "cookies-formats-00aa.txt"):
            self.assertFalse(os.path.exists(os.path.join(self.tools, name)), name)
        self.assertTrue(os.path.exists(os.path.join(self.tools, "cookies.txt")))
        a = self.ok("youtube_account")
        self.assertEqual(a, {"signedIn": False, "name": "", "handle": "", "photo": "", "email": "", "byline": "",
                             "premium": False})
        self.assertFalse(os.path.exists(os.path.join(self.desk.data_dir, "account-check.log")))
        acc = self.ok("video_access", {"videoId": MEMBERS})
        self.assertEqual((acc["kind"], acc["level"], acc["signedIn"]), ("members", "Gold", False))
        v = self.ok("get_video", {"videoId": MEMBERS})
        self.assertEqual((v["title"], v["membersOnly"], v["duration"]), ("Members stream replay", True, "1:02:03"))
        self.assertEqual(self.error("video_access", {"videoId": "bad id"}), "Invalid video id.")
        self.assertEqual(self.error("get_video", {"videoId": "bad id"}), "That isn't a YouTube video link.")
        # Posting while signed out: the page says so, before any create call.
        self.assertEqual(self.error("post_comment", {"videoId": COMMENTS, "text": "hello"}, timeout=90),
                         "You're not signed in to YouTube. Sign in (Settings) to comment.")
        self.assertEqual(self.error("post_comment", {"videoId": COMMENTS, "text": "   "}), "Write something first.")

    def test_2_user_closes_the_sign_in_window(self):
        self.fake.options(signinContinues=False)
        before = self.events()
        self.assertIsNone(self.ok("youtube_sign_in", {"title": "Sign in to YouTube", "lang": "pt-BR"}))
        wins = wait_until(self.login_windows, timeout=30, what="the sign-in window")
        # Asked again: the same window comes forward.
        self.assertIsNone(self.ok("youtube_sign_in", {}))
        self.assertEqual(len(self.login_windows()), 1)
        x, y, w, h = self.desk.geometry(wins[0])
        self.assertEqual((w, h), (520, 720))
        self.desk.xdotool("windowclose", str(wins[0]))
        wait_until(lambda: self.events() == before + 1, timeout=30, what="the account event")
        self.assertFalse(self.ok("youtube_account")["signedIn"])

    def open_settings(self):
        self.app.wait("!!document.getElementById('account-btn') || (document.getElementById('nav-settings').click(), false)",
                      what="the Settings page")
        # The start's ad-blocking set-up rewrites the "Block ads" line above the account as it
        # begins and as it answers (one line, then two), moving everything below it: a press
        # aimed before such a change lands beside the button. So its answer comes first.
        wait_until(lambda: self.app.eval("return (await import('/js/adblock/settings.js')).adBlockAnswered();"),
                   timeout=120, what="the start's ad-blocking answer")

    def test_3_sign_in(self):
        self.fake.options(signinContinues=True)
        before = self.events()
        # From Settings, as the user does: the button, the window, the event, the account read again.
        self.open_settings()
        self.app.wait("document.getElementById('account-btn').textContent === 'Sign in'")
        self.app.eval("""window.__pressed = null;
            document.addEventListener('click', (e) => { window.__pressed = e.target.closest('#account-btn') ? 'the button'
              : (e.target.id || e.target.className || e.target.tagName); }, { capture: true, once: true });
            return true;""")
        self.app.click(self.app.find("#account-btn"))
        self.assertEqual(self.app.wait("window.__pressed", what="the press"), "the button")
        try:
            wait_until(lambda: self.events() == before + 1, timeout=60, what="the sign-in window closing itself")
        except TimeoutError as e:
            # Says how far the sign-in got: whether its window came, and what the fake was asked.
            button = self.app.eval("return document.getElementById('account-btn').textContent;")
            raise AssertionError(f"{e}; sign-in windows {self.login_windows()}, button {button!r}, "
                                 f"events {self.events() - before}, the fake's log {self.fake.log()}") from e
        # The event is sent as the window is destroyed; the X server hears of it on the toolkit's next flush.
        wait_until(lambda: self.login_windows() == [], timeout=30, what="the sign-in window gone from the screen")
        self.app.wait("document.getElementById('account-name').textContent === 'Quill Tester'", what="the name")
        shown = self.app.eval("""return [document.getElementById('account-desc').textContent,
            document.getElementById('account-photo').getAttribute('src'), document.getElementById('account-photo').hidden,
            document.getElementById('account-btn').textContent];""")
        self.assertEqual(shown, ["@quilltester · quill@example.com", "https://yt3.example/photo=s88", False, "Sign out"])
        a = self.ok("youtube_account")
        self.assertEqual((a["signedIn"], a["name"], a["handle"], a["email"]),
                         (True, "Quill Tester", "@quilltester", "quill@example.com"))
        self.assertTrue(a["photo"].startswith("https://"), a["photo"])
        lines = self.log_lines()
        # The page's own read after the event, then this one: a line each.
        self.assertEqual(len(lines), 2)
        self.assertTrue(all(l.endswith("account=found") for l in lines), lines)
        self.assertIn("cookies=", lines[0])
        self.assertIn("[SAPISID __Secure-1PAPISID __Secure-3PAPISID LOGIN_INFO] page_signed_in=yes session_id=yes",
                      lines[0])
        self.assertTrue(lines[0].endswith("account=found"), lines[0])
        mode = os.stat(os.path.join(self.desk.data_dir, "account-check.log")).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        # Every signed call carried a valid Authorization.
        self.assertTrue(all(c["ok"] for c in self.fake.log()["checks"]), self.fake.log()["checks"])

    def test_4_menu_without_email_is_filled_by_the_hidden_page(self):
        self.fake.options(menuEmail=False)
        a = self.ok("youtube_account", timeout=90)
        self.assertEqual((a["name"], a["email"], a["premium"]), ("Quill Tester", "quill@example.com", True))
        lines = self.log_lines()
        self.assertTrue(lines[-2].endswith("account=found"), lines[-2])
        self.assertEqual(lines[-1], "  in-app page: found, with email")

    def test_5_a_framed_forged_answer_is_ignored(self):
        self.fake.options(menuEmail=False, forge=True)
        a = self.ok("youtube_account", timeout=90)
        self.assertEqual((a["name"], a["email"]), ("Quill Tester", "quill@example.com"))
        self.fake.options(menuEmail=True)

    def test_6_access_signed_in_and_after_a_restart(self):
        acc = self.ok("video_access", {"videoId": MEMBERS})
        self.assertEqual((acc["kind"], acc["signedIn"], acc["reason"]), ("ok", True, ""))
        v = self.ok("get_video", {"videoId": MEMBERS})
        self.assertFalse(v["membersOnly"])
        self.assertTrue(v["published"].startswith("2026-01-05"))
        type(self).app.__exit__(None, None, None)
        type(self).start_app()
        self.assertEqual(self.ok("youtube_account")["name"], "Quill Tester")

    def test_7_comments_read_and_posted(self):
        page = self.ok("get_comments", {"videoId": COMMENTS, "lang": "de"})
        self.assertEqual(len(page["comments"]), 20)
        self.assertEqual((page["top"], page["newest"], page["count"], page["next"]), ("cm-top-0", "cm-new-0", "25", "cm-top-20"))
        newest = self.ok("get_comments", {"videoId": COMMENTS, "token": page["newest"]})
        self.assertEqual(newest["comments"][0]["text"], "Newest 0")
        off = self.ok("get_comments", {"videoId": "offComment1"})
        self.assertEqual(off["off"], "Comments are turned off.")
        cid = self.ok("post_comment", {"videoId": COMMENTS, "text": "  First!  ", "parent": ""}, timeout=90)
        self.assertTrue(cid.startswith("NEWC"), cid)
        # A reply to a comment of the second page: the reply box is found one page on.
        rid = self.ok("post_comment", {"videoId": COMMENTS, "text": "Agreed", "parent": "Ug21"}, timeout=90)
        self.assertTrue(rid.startswith("NEWR"), rid)
        posts = self.fake.log()["posts"]
        self.assertEqual([(p["kind"], p["text"], p["params"]) for p in posts[-2:]],
                         [("comment", "First!", "cparams-commentVid1"), ("reply", "Agreed", "rparams-Ug21")])
        self.assertTrue(all(c["ok"] for c in self.fake.log()["checks"]))
        self.assertEqual(self.error("post_comment", {"videoId": COMMENTS, "text": "x", "parent": "nowhere"}, timeout=90),
                         "Couldn't find that comment's reply box. Try replying on YouTube.")
        for fail in ("status", "html", "error"):
            self.fake.options(createFail=fail)
            self.assertEqual(self.error("post_comment", {"videoId": COMMENTS, "text": "x"}, timeout=90),
                             "YouTube didn't take the comment.", fail)
        self.fake.options(createFail="status")
        self.assertEqual(self.error("post_comment", {"videoId": COMMENTS, "text": "x", "parent": "Ug1"}, timeout=90),
                         "YouTube didn't take the reply.")
        self.fake.options()

    def test_8_an_account_check_and_a_post_run_in_turn(self):
        self.fake.options(menuEmail=False)
        start = len(self.fake.log()["events"])
        both = self.app.eval("""
            const a = __QM__.invoke('youtube_account', {});
            const p = __QM__.invoke('post_comment', {videoId: args[0], text: 'at once'});
            return [await a, await p];""", COMMENTS, timeout=120)
        self.assertEqual(both[0]["email"], "quill@example.com")
        self.assertTrue(both[1].startswith("NEWC"))
        seq = [e for e in self.fake.log()["events"][start:]]
        # One hidden page at a time: each page load is followed by its own work before the next load.
        self.assertIn(seq, (["home", "switcher", "home", "comment"], ["home", "comment", "home", "switcher"]))
        self.fake.options()

    def test_9_cookies_file_for_the_downloader(self):
        record = os.path.join(self.desk.root, "cookies-seen")
        prog = os.path.join(self.tools, "yt-dlp")
        with open(prog, "w") as f:
            f.write("""#!/bin/sh
prev=""
for a in "$@"; do
  if [ "$prev" = "--cookies" ]; then
    stat -c '%%a %%n' "$a" > "%s"
    cat "$a" >> "%s"
  fi
  prev="$a"
done
echo "ERROR: no formats here" >&2
exit 1
""" % (record, record))
        os.chmod(prog, 0o755)
        self.error("get_formats", {"videoId": MEMBERS})
        with open(record) as f:
            seen = f.read().splitlines()
        mode, path = seen[0].split(" ", 1)
        self.assertEqual(mode, "600")
        self.assertTrue(os.path.basename(path).startswith("cookies-formats-"), path)
        self.assertFalse(os.path.exists(path), "the file goes once the downloader has ended")
        self.assertEqual(seen[1], "# Netscape HTTP Cookie File")
        rows = [l.split("\t") for l in seen[2:]]
        by_name = {r[5]: r for r in rows}
        self.assertEqual(by_name["SAPISID"][:2], [".yt.localhost", "TRUE"])
        self.assertEqual(by_name["LOGIN_INFO"][0], "#HttpOnly_.yt.localhost")
        self.assertEqual(stat.S_IMODE(os.stat(self.tools).st_mode), 0o700)
        os.remove(record)

    def test_zz_sign_out_and_no_cookie_value_anywhere(self):
        before = self.events()
        self.ok("youtube_sign_out")
        wait_until(lambda: self.events() == before + 1, timeout=30, what="the sign-out window closing")
        self.assertFalse(self.ok("youtube_account")["signedIn"])
        acc = self.ok("video_access", {"videoId": MEMBERS})
        self.assertEqual((acc["kind"], acc["signedIn"]), ("members", False))
        # Two sign-outs in a row: the first window goes (an event), the second follows.
        before = self.events()
        self.ok("youtube_sign_out")
        self.ok("youtube_sign_out")
        wait_until(lambda: self.events() == before + 2, timeout=30, what="two account events")
        self.assertNotIn(SECRET, self.app.output())
        store = os.path.join(self.desk.data_dir, "webview", "cookies.sqlite")
        found = []
        for top, dirs, files in os.walk(self.desk.root):
            for name in files:
                p = os.path.join(top, name)
                if p.startswith(store):
                    continue
                try:
                    with open(p, "rb") as f:
                        if SECRET.encode() in f.read():
                            found.append(p)
                except OSError:
                    pass
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
