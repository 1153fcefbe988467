"""The command bridge and the main window's page against hostile input, with the real app under Xvfb:
calls that cannot be read, frames that try to take the window over, and the app's page inside
someone else's frame."""

import unittest
import urllib.parse

from harness import Desktop, LoopbackSite, QmApp, wait_until

# Sends raw call texts the way a script in the page can, straight to the forwarder,
# and collects each answer by its id (null when none came within the bound).
RAW_CALLS = """
const texts = arguments[0];
const got = {};
const onReply = (e) => {
  const m = /^\\{"id":(\\d+)/.exec(e.detail);
  if (m) got[m[1]] = JSON.parse(e.detail);
};
document.addEventListener('qm:reply', onReply);
const build = (t) => t.replace(/DEEP\\((\\d+)\\)/g, (_, n) => '['.repeat(+n) + ']'.repeat(+n));
for (const [id, t] of Object.entries(texts))
  document.dispatchEvent(new CustomEvent('qm:call', { detail: '{"id":' + id + ',' + build(t) + '}' }));
const end = Date.now() + 30000;
// The page's own calls answer on the same channel: wait for these ids alone.
while (Object.keys(texts).some((id) => !(id in got)) && Date.now() < end)
  await new Promise((r) => setTimeout(r, 20));
document.removeEventListener('qm:reply', onReply);
return got;
"""


class HostileCalls(unittest.TestCase):
    def test_calls_that_cannot_be_read_are_answered_and_the_app_stays_up(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__")
            texts = {
                "900001": '"cmd":"list_sources","args":{"a":DEEP(100000)}',
                "900002": '"cmd":"list_sources","args":{"a":DEEP(1000000)}',
                "900003": '"cmd":"no_such_command","args":DEEP(100000)',
                "900004": '"op":"window.setSize","args":{"width":DEEP(100000)}',
                "900005": '"cmd":"list_sources","args":{"t":"\\ud800"}',
                "900006": '"cmd":"list_sources","args":{"n":1e999}',
                "900007": '"cmd":"list_sources","args":{"n":NaN}',
            }
            reasons = {
                "900001": "nested deeper than 256 levels",
                "900002": "nested deeper than 256 levels",
                "900003": "nested deeper than 256 levels",
                "900004": "nested deeper than 256 levels",
                "900005": "surrogate U+D800..U+DBFF must be followed",
                "900006": "number overflow",
                "900007": "syntax error",
            }
            got = app.eval(RAW_CALLS, texts, timeout=90)
            for id_, part in reasons.items():
                with self.subTest(id=id_):
                    self.assertIn(id_, got, "no answer")
                    self.assertIs(got[id_]["ok"], False)
                    self.assertIn(part, got[id_]["value"])
            # Through the page's own interface: a title cut through an emoji is answered, not left hanging.
            cut = app.eval("""
                try { await __QM__.invoke('list_sources', {t: '\\ud83d'}); return 'resolved'; }
                catch (e) { return String(e); }""")
            self.assertIn("surrogate", cut)
            # The process is the one that started, and its next calls work.
            self.assertEqual(len(app.app_pids()), 1)
            self.assertEqual(app.eval("return await __QM__.invoke('list_sources', {})"), [])
            self.assertIn(app.eval("return await __QM__.window.isMaximized()"), (True, False))


TAKEOVER_FRAME = """<!DOCTYPE html><html><body style="margin:0">
<button id="top" style="width:200px;height:40px">top.location</button>
<a id="link" target="_top" href="{base}/landed?link" style="display:block;height:40px">a target=_top link</a>
<form id="form" target="_top" action="{base}/landed" method="get">
<input type="hidden" name="form" value="1"><button id="submit" style="width:200px;height:40px">submit</button></form>
<script>document.getElementById('top').onclick = () => {{ top.location = '{base}/landed?top'; }};</script>
</body></html>"""

FRAMES_APP_PAGE = """<!DOCTYPE html><html><body>
<iframe id="inner" src="quillmoor://app/index.html" width="400" height="300"></iframe></body></html>"""


class Pages(LoopbackSite):
    """A foreign site on 127.0.0.1 serving the frames; keeps the paths asked for."""

    def __init__(self):
        def route(path):
            u = urllib.parse.urlparse(path)
            if u.path == "/takeover.html":
                body = TAKEOVER_FRAME.format(base=self.url)
            elif u.path == "/frames-app.html":
                body = FRAMES_APP_PAGE
            else:
                body = "<!DOCTYPE html><title>landed</title><p id=landed>a foreign page</p>"
            return 200, "text/html", body.encode()

        super().__init__(route)
        self.asked = self.paths


def add_frame(app, url):
    app.eval("""
        const f = document.createElement('iframe');
        f.id = 'foreign';
        f.src = arguments[0];
        f.style.cssText = 'position:fixed;left:300px;top:120px;width:420px;height:260px;z-index:99999;border:0';
        document.body.appendChild(f);
        await new Promise((r) => f.addEventListener('load', r, { once: true }));""", url)


class MainFrame(unittest.TestCase):
    def setUp(self):
        self.pages = Pages()

    def tearDown(self):
        self.pages.close()

    def test_a_frame_cannot_take_the_window_over_after_a_click(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__")
            wait_until(lambda: desk.windows_named(), timeout=60, what="the main window")
            page = app.current_url()
            self.assertTrue(page.startswith("quillmoor://app/"), page)
            add_frame(app, self.pages.url + "/takeover.html")
            origin = self.pages.url
            for n, element in enumerate(("#top", "#link", "#submit"), start=1):
                with self.subTest(element=element):
                    app.enter_frame(app.find("#foreign"))
                    app.click(app.find(element))
                    app.enter_frame(None)
                    wait_until(lambda: app.output().count(f"refused to load {origin} in window main") >= n,
                               timeout=30, what=f"the refusal of the navigation from {element}")
                    self.assertEqual(app.current_url(), page)
                    self.assertTrue(app.eval("return !!window.__QM__ && !!document.getElementById('foreign')"))
            self.assertEqual(app.eval("return await __QM__.invoke('list_sources', {})"), [])

    def test_the_app_page_refuses_to_load_inside_a_foreign_frame(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__")
            add_frame(app, self.pages.url + "/frames-app.html")
            wait_until(lambda: "refused to load quillmoor://app in a frame of window main" in app.output(),
                       timeout=30, what="the refused frame load")
            app.enter_frame(app.find("#foreign"))
            app.enter_frame(app.find("#inner"))
            inner = app.eval("return [location.href, document.title, !!document.getElementById('titlebar')]")
            app.enter_frame(None)
            self.assertNotEqual(inner[0], "quillmoor://app/index.html", inner)
            self.assertEqual(inner[1:], ["", False], inner)
            # The page's answer says so as well, for engines that apply it to the app's scheme.
            self.assertEqual(app.eval("return (await fetch('index.html')).headers.get('content-security-policy')"),
                             "frame-ancestors 'none'")
            # The app's own page is where it was, and its own reload still works.
            self.assertEqual(app.current_url(), "quillmoor://app/index.html")
            app.eval("location.reload()")
            app.wait("document.readyState === 'complete' && !!window.__QM__ && !document.getElementById('foreign')")
            self.assertEqual(app.eval("return await __QM__.invoke('list_sources', {})"), [])


class ScriptFailures(unittest.TestCase):
    """What the harness says when a test's own page script throws: the error's name and
    message, the line of the script when no frame of the page's code names a place, and
    the page code's frames when one does."""

    def test_a_throwing_script_is_reported_by_message_and_place(self):
        cases = [
            # thrown after an await: JavaScriptCore's stack is a bare "@"
            ("\nawait 0;\nconst seen = new Map();\nseen.get('x').delete(1);",
             ["TypeError", "seen.get('x').delete", "line 4: seen.get('x').delete(1);"], ["\n@"]),
            ("\nthrow new Error('plain');", ["Error: plain", "line 2: throw new Error('plain');"], ["_execute@"]),
            ("const e = new RangeError('no stack'); e.stack = ''; throw e;", ["RangeError: no stack", "line 1: const e"], []),
            ("throw 'a string';", ["'a string'"], []),
            ("throw {code: 5};", ["{'code': 5}"], []),
            ("\n(await import('/js/notify/cards.js')).notifyCards(null);",
             ["TypeError", "notifyCards@quillmoor://app/js/notify/cards.js:"], ["line 2:"]),
        ]
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__")
            for body, said, unsaid in cases:
                with self.subTest(body=body):
                    with self.assertRaises(RuntimeError) as caught:
                        app.eval(body)
                    text = str(caught.exception)
                    for part in said:
                        self.assertIn(part, text)
                    for part in unsaid:
                        self.assertNotIn(part, text)


if __name__ == "__main__":
    unittest.main()
