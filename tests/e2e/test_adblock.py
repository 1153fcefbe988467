"""Ad blocking in the real app: the package comes from a fake GitHub, its network rules become
content filters, and requests the rules name never reach the ad host, from the page or a frame."""

import hashlib
import io
import json
import os
import threading
import time
import unittest
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from fake_player import FakePlayerCase
from harness import Desktop, QmApp, wait_until
from test_pip import Pages

RULES = [
    {"id": 1, "action": {"type": "block"}, "condition": {"urlFilter": "||ads.localhost^"}},
    {"id": 2, "action": {"type": "redirect", "redirect": {"extensionPath": "/x.js"}}, "condition": {"urlFilter": "x"}},
]


def package(tag):
    """The release's zip, the same bytes each time it is made: the release's digest is made
    from one copy and the download is another, and a zip's entries otherwise carry the moment
    they were written (two-second steps, so a slow machine crossing one got other bytes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        def entry(name, text):
            z.writestr(zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0)), text)
        entry("manifest.json", json.dumps({
            "manifest_version": 3, "name": "uBlock Origin Lite", "version": tag,
            "declarative_net_request": {"rule_resources": [
                {"id": "default", "enabled": True, "path": "rulesets/main/default.json"}]}}))
        entry("rulesets/main/default.json", json.dumps(RULES))
    return out.getvalue()


class Fakes(ThreadingHTTPServer):
    """GitHub's release interface and downloads, an ad host, a harmless host and a foreign frame."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.tag = "2025.1.1"
        self.down = False
        self.log = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def url(self, host, path):
        return f"http://{host}.localhost:{self.server_address[1]}{path}"

    def seen(self, host=None, path=None):
        with self.lock:
            return [e for e in self.log
                    if (host is None or e[0] in (host, host + ".localhost")) and (path is None or e[1] == path)]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        f = self.server
        host = self.headers.get("Host", "").split(":")[0]
        with f.lock:
            f.log.append((host, self.path))
        if self.path == "/frame.html":
            page = f"""<!doctype html><script>
              fetch('{f.url("ads", "/frame-ad.js")}', {{mode: 'no-cors'}}).catch(() => 0);
              fetch('{f.url("ok", "/frame-ok.js")}', {{mode: 'no-cors'}}).catch(() => 0);
            </script>"""
            return self.answer(200, page.encode(), "text/html")
        if host == "127.0.0.1":
            if f.down:
                return self.answer(503, b"down")
            zip_bytes = package(f.tag)
            name = f"uBOLite_{f.tag}.edge.zip"
            if self.path == "/repos/uBlockOrigin/uBOL-home/releases/latest":
                release = {"tag_name": f.tag, "assets": [{
                    "name": name, "size": len(zip_bytes),
                    "digest": "sha256:" + hashlib.sha256(zip_bytes).hexdigest(),
                    "browser_download_url": f"{f.base}/uBlockOrigin/uBOL-home/releases/download/{f.tag}/{name}"}]}
                return self.answer(200, json.dumps(release).encode(), "application/json")
            if self.path == f"/uBlockOrigin/uBOL-home/releases/download/{f.tag}/{name}":
                return self.answer(200, zip_bytes, "application/zip")
            return self.answer(404, b"")
        return self.answer(200, b"//", "text/javascript")


FETCH = """
  const [url] = arguments;
  return await fetch(url, {mode: 'no-cors', cache: 'no-store'}).then(() => 'reached', () => 'refused');
"""


class AdBlocking(unittest.TestCase):
    def start(self, desk, fakes):
        app = QmApp(desk, env={"QM_GITHUB_API_BASE": fakes.base, "QM_GITHUB_BASE": fakes.base})
        app.start()
        app.wait("document.readyState === 'complete' && !!window.__QM__")
        return app

    def kept(self, desk):
        with open(os.path.join(desk.data_dir, "adblock.json")) as f:
            return json.load(f)

    def settings_text(self, app, want):
        # A click before the page's start has wired the button does nothing: click until it shows.
        app.wait("!!document.querySelector('#content .settings .set-group') || (document.getElementById('nav-settings').click(), false)",
                 what="the Settings page")
        return app.wait(f"document.getElementById('adblock-desc')?.textContent === {json.dumps(want)}",
                        timeout=90, what=f"the Block ads row to say {want}")

    def test_rules_block_the_page_and_its_frames_and_outlive_a_restart(self):
        fakes = Fakes()
        with Desktop() as desk:
            app = self.start(desk, fakes)
            try:
                # The page's own start-up run installs and adds the package.
                self.settings_text(app, "uBlock Origin Lite 2025.1.1")
                kept = self.kept(desk)
                self.assertEqual((kept["version"], kept["folder"]), ("2025.1.1", "uBOLite-2025.1.1"))
                self.assertRegex(kept["id"], r"^[a-p]{32}$")
                self.assertLess(abs(kept["checked"] - time.time()), 120)
                self.assertEqual(list(kept), ["version", "folder", "id", "checked"])

                self.assertEqual(app.eval(FETCH, fakes.url("ads", "/page-ad.js")), "refused")
                self.assertEqual(app.eval(FETCH, fakes.url("ok", "/page-ok.js")), "reached")
                self.assertEqual(fakes.seen("ads"), [])
                # A frame of another origin inside the page is filtered too.
                loaded = app.eval("""const f = document.createElement('iframe');
                    f.src = arguments[0];
                    document.body.append(f);
                    return await new Promise((done) => { f.onload = () => done(true); });""",
                                  fakes.base + "/frame.html")
                self.assertTrue(loaded)
                wait_until(lambda: fakes.seen("ok", "/frame-ok.js"), timeout=60, what="the frame's harmless request")
                self.assertEqual(fakes.seen("ads"), [])

                off = app.eval("return await __QM__.invoke('ad_blocking', {on: false});")
                self.assertEqual(off, {"on": False, "version": "2025.1.1"})
                self.assertEqual(app.eval(FETCH, fakes.url("ads", "/off-ad.js")), "reached")
                self.assertEqual(len(fakes.seen("ads", "/off-ad.js")), 1)
                on = app.eval("return await __QM__.invoke('ad_blocking', {on: true});")
                self.assertIn("2025.1.1", json.dumps(on))
            finally:
                app.stop()

            # GitHub is down: the filters in the store block again, and nobody asks GitHub.
            fakes.down = True
            before = len(fakes.seen("127.0.0.1"))
            app = self.start(desk, fakes)
            try:
                wait_until(lambda: app.eval(FETCH, fakes.url("ads", "/restart-ad.js")) == "refused", timeout=60,
                           what="the stored filters in force after a restart")
                self.settings_text(app, "uBlock Origin Lite 2025.1.1")
                self.assertEqual(len(fakes.seen("127.0.0.1")), before)
                self.assertEqual(fakes.seen("ads", "/restart-ad.js"), [])

                # A newer release replaces the copy in the same run once a check is due.
                fakes.down = False
                fakes.tag = "2025.2.0"
                kept = self.kept(desk)
                kept["checked"] = 1
                with open(os.path.join(desk.data_dir, "adblock.json"), "w") as f:
                    json.dump(kept, f)
                app.eval("return await __QM__.invoke('ad_blocking', {on: true});")
                new = self.kept(desk)
                self.assertEqual((new["version"], new["folder"]), ("2025.2.0", "uBOLite-2025.2.0"))
                self.assertNotEqual(new["id"], kept["id"])
                self.assertEqual(app.eval(FETCH, fakes.url("ads", "/new-ad.js")), "refused")
                with open(os.path.join(desk.data_dir, "webview", "content-filters", "extensions.json")) as f:
                    self.assertEqual([e["id"] for e in json.load(f)], [new["id"]])
            finally:
                app.stop()

            # The next start deletes the old folder.
            app = self.start(desk, fakes)
            try:
                wait_until(lambda: not os.path.exists(os.path.join(desk.data_dir, "extensions", "uBOLite-2025.1.1")),
                           timeout=30, what="the old copy removed")
                self.assertTrue(os.path.isfile(os.path.join(desk.data_dir, "extensions", "uBOLite-2025.2.0", "manifest.json")))
            finally:
                app.stop()
        fakes.shutdown()


# The pop-out's page, the ad blocker's row module and its initial text.
ROW_TEXT = "return (await import('/js/adblock/settings.js')).adBlockText();"
FIRST_TEXT = ("Uses uBlock Origin Lite, which the app downloads from its official page (about 9 MB) and keeps "
              "up to date.")


class AdBlockingWithAPopOut(FakePlayerCase):
    CLIP_SECONDS = 60

    def test_block_ads_switched_off_right_after_a_pop_out_opens_stays_off_in_both_windows(self):
        fakes = Fakes()
        self.addCleanup(fakes.server_close)
        self.addCleanup(fakes.shutdown)
        with Desktop(size="1600x1000x24") as desk:
            app = self.launch(desk, {"popOut": True},
                              env={"QM_GITHUB_API_BASE": fakes.base, "QM_GITHUB_BASE": fakes.base})
            self.addCleanup(app.stop)
            pages = Pages(app)
            # The main page's own run installs the package and puts its filters in force.
            wait_until(lambda: app.eval(FETCH, fakes.url("ads", "/before.js")) == "refused", timeout=120,
                       what="ads blocked in main")
            # The log says what of the package's rules WebKit got, and why the rest did not go in.
            self.assertIn("quillmoor: uBlock Origin Lite's network rules: 1 kept as 2 WebKit rules in 1 list, "
                          "1 skipped: action redirect 1\n", app.output())

            self.play_card(app)
            app.eval("(await import('/js/player/contextmenus.js')).windowCalls.popOut(); return 1")
            pip = pages.pip()
            self.wait_playing(app, pip, pages)
            # From here the pop-out's page has started: its clock now, and a page-made request refused.
            started = pages.on(pip, "return performance.now()")
            self.assertEqual(pages.on(pip, FETCH, fakes.url("ads", "/pip-before.js")), "refused")

            # At once, in main, as a user does it: Settings, then the Block ads switch.
            app.click(app.find("#nav-settings"))
            app.wait("!!document.querySelector('input.switch[aria-label=\"Block ads\"]')", what="the Block ads switch")
            self.assertTrue(app.eval("return document.querySelector('input.switch[aria-label=\"Block ads\"]').checked"))
            app.click(app.find("input.switch[aria-label=\"Block ads\"]"))
            app.wait("document.getElementById('adblock-desc').textContent === 'Off. Ads can show in videos.'",
                     timeout=90, what="the row to say Off")
            self.assertFalse(app.eval("return JSON.parse(localStorage.getItem('settings')).blockAds"))

            # Past the moment the pop-out's copy of the page used to run ad blocking with its own,
            # older settings (a few seconds after its start, which came before `started`):
            # the pop-out's page has made no run of its own, so nothing turned the blocker on again.
            delay = pages.on(pip, "return (await import('/js/boot.js')).AD_BLOCK_DELAY_MS")
            wait_until(lambda: pages.on(pip, "return performance.now()") > started + delay + 500, timeout=60,
                       what="the pop-out's page past its old ad-blocking moment")
            self.assertEqual(pages.on(pip, ROW_TEXT), FIRST_TEXT)

            # An ad request passes, in main and in the pop-out.
            self.assertEqual(app.eval(FETCH, fakes.url("ads", "/main-after.js")), "reached")
            self.assertEqual(pages.on(pip, FETCH, fakes.url("ads", "/pip-after.js")), "reached")
            self.assertEqual(len(fakes.seen("ads", "/main-after.js")), 1)
            self.assertEqual(len(fakes.seen("ads", "/pip-after.js")), 1)
            self.assertEqual(app.eval("return document.getElementById('adblock-desc').textContent"),
                             "Off. Ads can show in videos.")
            with open(os.path.join(desk.data_dir, "webview", "content-filters", "extensions.json")) as f:
                self.assertEqual([e["enabled"] for e in json.load(f)], [False])


if __name__ == "__main__":
    unittest.main()
