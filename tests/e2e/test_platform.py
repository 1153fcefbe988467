"""The framework layer under a real display: the command bridge, events, frame
isolation, per-window permissions, the page scheme and the shared web profile.

Runs the framework's own test program (tests/e2e/apps/platform_app.cpp), which
serves the app's real pages plus two test pages and opens windows by label.
"""

import hashlib
import json
import os
import unittest
import urllib.parse

from harness import BUILD_DIR, Desktop, LoopbackSite, QmApp, wait_until

TESTAPP = os.path.join(BUILD_DIR, "tests", "qm_platform_testapp")

FRAME_PAGE = """<!DOCTYPE html><html><body><script>
(async () => {
  const r = {};
  r.qm = typeof window.__QM__;
  r.handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm);
  r.order = window.__initOrder || null;
  try {
    parent.document.dispatchEvent(new CustomEvent('qm:call',
      { detail: JSON.stringify({ id: 990, cmd: 'record', args: { key: 'from-frame-event', value: 1 } }) }));
    r.parentDoc = 'reached';
  } catch (e) { r.parentDoc = 'blocked'; }
  try {
    await window.webkit.messageHandlers.qm.postMessage(
      JSON.stringify({ id: 991, cmd: 'record', args: { key: 'from-frame-handler', value: 1 } }));
    r.posted = 'answered';
  } catch (e) { r.posted = 'failed'; }
  try { await top.__QM__.invoke('record', { key: 'from-frame-top', value: 1 }); r.top = 'reached'; }
  catch (e) { r.top = 'blocked'; }
  await fetch('/report?' + encodeURIComponent(JSON.stringify(r)));
})();
</script></body></html>"""


# Posts to the app's scheme from a frame of another origin: POSTS without a token and POSTS
# under a guessed one, enough to have pushed out every body the page had waiting, then one in
# cors mode (so with the frame's Origin) under the token named in the address's fragment.
POSTS = 6
POSTER_PAGE = """<!DOCTYPE html><html><body><script>
(async () => {
  const body = () => new Uint8Array([6, 6, 6, 6]);
  const guess = () => [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const tries = [];
  for (let i = 0; i < %d; i++) tries.push(['quillmoor://app/raw/body?n=4', 'no-cors']);
  for (let i = 0; i < %d; i++) tries.push(['quillmoor://app/raw/body?t=' + guess(), 'no-cors']);
  tries.push(['quillmoor://app/raw/body?t=' + location.hash.slice(1), 'cors']);
  let sent = 0;
  for (const [url, mode] of tries) {
    try { await fetch(url, { method: 'POST', mode, body: body() }); } catch (_) {}
    sent++;
  }
  await fetch('/report?' + encodeURIComponent(JSON.stringify({ sent })));
})();
</script></body></html>""" % (POSTS, POSTS)

# Page-side helpers: a raw call through the forwarder, answered by id, and a POST's status.
ASK_JS = """
    let nextId = 881000;
    const ask = (msg) => new Promise((resolve) => {
      if (msg.id === undefined) msg = Object.assign({ id: nextId++ }, msg);
      const on = (e) => { const m = JSON.parse(e.detail); if (m.id === msg.id) { document.removeEventListener('qm:reply', on); resolve(m); } };
      document.addEventListener('qm:reply', on);
      document.dispatchEvent(new CustomEvent('qm:call', { detail: JSON.stringify(msg) }));
    });
    const post = async (url, bytes) => (await fetch(url, { method: 'POST', body: bytes })).status;
"""


class Loopback(LoopbackSite):
    """A page server on 127.0.0.1 that keeps what pages report to it."""

    def __init__(self):
        self.reports = []

        def route(path):
            u = urllib.parse.urlparse(path)
            if u.path == "/report":
                self.reports.append(json.loads(urllib.parse.unquote(u.query)))
                return 200, "text/html", b"ok"
            if u.path == "/poster.html":
                return 200, "text/html", POSTER_PAGE.encode()
            return 200, "text/html", FRAME_PAGE.encode()

        super().__init__(route)


class PlatformTest(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop().__enter__()
        self.app = QmApp(self.desk, binary=TESTAPP).__enter__()
        self.app.wait("document.readyState === 'complete' && !!window.__QM__")

    def tearDown(self):
        self.app.__exit__(None, None, None)
        self.desk.__exit__(None, None, None)

    def records(self):
        return self.app.eval("return await __QM__.invoke('records', {})")

    def open(self, label, page):
        if "#" in page:
            base, frag = page.split("#", 1)
            page = base + "#" + urllib.parse.quote(frag, safe="")
        self.app.eval("await __QM__.invoke('open_window', {label: arguments[0], page: arguments[1]})", label, page)

    def test_commands_answer_values_and_errors_keep_their_shape(self):
        got = self.app.eval("""
            const out = {};
            out.echo = await __QM__.invoke('echo_cmd', {n: 1, s: 'é', list: [1, 2]});
            const fail = async (c) => { try { await __QM__.invoke(c, {}); return 'resolved'; } catch (e) { return e; } };
            out.obj = await fail('fail_cmd');
            out.plain = await fail('plain_fail');
            out.missing = await fail('No_such_cmd');
            out.frozen = Object.isFrozen(__QM__) && Object.isFrozen(__QM__.window);
            out.replaced = (() => { try { window.__QM__ = 1; } catch (_) {} return typeof window.__QM__; })();
            return out;""")
        self.assertEqual(got["echo"], {"n": 1, "s": "é", "list": [1, 2]})
        self.assertEqual(got["obj"], {"existing": {"id": "yt:UC1"}, "message": "It failed."})
        self.assertEqual(list(got["obj"].keys()), ["existing", "message"])
        self.assertEqual(got["plain"], "plain words")
        self.assertEqual(got["missing"], "Command No_such_cmd not found")
        self.assertTrue(got["frozen"])
        self.assertEqual(got["replaced"], "object")

    def test_a_20_mb_body_crosses_the_bridge_intact(self):
        got = self.app.eval("""
            const bytes = new Uint8Array(20 * 1024 * 1024);
            for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
            const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
            const want = hex(await crypto.subtle.digest('SHA-256', bytes));
            const answer = await __QM__.invoke('body_digest', {n: 1},
                {body: bytes, headers: {'X-Title': 'Caf%C3%A9', 'x-at': '12.5'}});
            // A body given to a command that takes none is dropped, and the call still answers.
            const echo = await __QM__.invoke('echo_cmd', {n: 2}, {body: new Uint8Array([1, 2, 3])});
            const empty = await __QM__.invoke('body_digest', {}, {body: new ArrayBuffer(0)});
            return {want, answer, echo, empty};""", timeout=120)
        self.assertEqual(got["answer"]["sha256"], got["want"])
        self.assertEqual(got["answer"]["size"], 20 * 1024 * 1024)
        self.assertEqual(got["answer"]["headers"], {"x-title": "Caf%C3%A9", "x-at": "12.5"})
        self.assertEqual(got["answer"]["args"], {"n": 1})
        self.assertEqual(got["echo"], {"n": 2})
        self.assertEqual(got["empty"]["size"], 0)
        # Text that is not base64 gets the error answer for its own id, and only where a body is read.
        raw = self.app.eval("""
            const got = {};
            const on = (e) => { const m = /^\\{"id":(\\d+)/.exec(e.detail); if (m) got[m[1]] = JSON.parse(e.detail); };
            document.addEventListener('qm:reply', on);
            const send = (t) => document.dispatchEvent(new CustomEvent('qm:call', { detail: t }));
            send('{"id":880001,"cmd":"body_digest","args":{},"body":"not base64!"}');
            send('{"id":880002,"cmd":"echo_cmd","args":{"k":1},"body":"not base64!"}');
            send('{"id":880003,"cmd":"body_digest","args":{},"body":"AAAA","headers":{"x-at":7}}');
            const end = Date.now() + 20000;
            while (Object.keys(got).length < 3 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
            document.removeEventListener('qm:reply', on);
            return got;""")
        self.assertEqual(raw["880001"]["ok"], False)
        self.assertIn("not base64", raw["880001"]["value"])
        self.assertEqual(raw["880002"], {"id": 880002, "ok": True, "value": {"k": 1}})
        self.assertEqual(raw["880003"]["ok"], False)
        self.assertIn("must be a text", raw["880003"]["value"])
        self.assertEqual(self.app.eval("return await __QM__.invoke('echo_cmd', {after: true})"), {"after": True})
        # A body posted ahead of its call goes under a token the bridge hands out for it and
        # is named once: a POST without a token, or under a token made up or spent, is refused
        # unread; a call naming a token with no body, or one already used, answers an error;
        # one with a body inside the call too is refused.
        tickets = self.app.eval(ASK_JS + """
            const token = async (size) => (await ask({ op: 'body.upload', args: { size } })).value;
            const t = await token(3);
            const bare = await post('quillmoor://app/raw/body?n=3', new Uint8Array([1, 2, 3]));
            const madeUp = await post('quillmoor://app/raw/body?t=0123456789abcdef0123456789abcdef', new Uint8Array([1, 2, 3]));
            const early = await ask({ id: 880009, cmd: 'body_digest', args: {}, bodyTicket: t });
            const longer = await post('quillmoor://app/raw/body?t=' + await token(2), new Uint8Array([1, 2, 3]));
            const posted = await post('quillmoor://app/raw/body?t=' + t, new Uint8Array([7, 8, 9]));
            const twice = await post('quillmoor://app/raw/body?t=' + t, new Uint8Array([7, 8, 9]));
            const first = await ask({ id: 880010, cmd: 'body_digest', args: {}, bodyTicket: t });
            const again = await ask({ id: 880011, cmd: 'body_digest', args: {}, bodyTicket: t });
            const unknown = await ask({ id: 880012, cmd: 'body_digest', args: {}, bodyTicket: '0123456789abcdef' });
            const t2 = await token(1);
            await post('quillmoor://app/raw/body?t=' + t2, new Uint8Array([1]));
            const both = await ask({ id: 880013, cmd: 'body_digest', args: {}, body: 'AAAA', bodyTicket: t2 });
            const huge = await ask({ op: 'body.upload', args: { size: 200 * 1024 * 1024 } });
            // In parts, each where the last ended: one anywhere else spends nothing, a second
            // first part is refused, and the call waits for the body to be whole.
            const t3 = await token(5);
            const firstPart = await post('quillmoor://app/raw/body?t=' + t3 + '&at=0', new Uint8Array([1, 2]));
            const gap = await post('quillmoor://app/raw/body?t=' + t3 + '&at=3', new Uint8Array([4, 5]));
            const firstAgain = await post('quillmoor://app/raw/body?t=' + t3, new Uint8Array([1, 2]));
            const oddAt = await post('quillmoor://app/raw/body?t=' + t3 + '&at=2x', new Uint8Array([3]));
            const half = await ask({ id: 880014, cmd: 'body_digest', args: {}, bodyTicket: t3 });
            const t4 = await token(5);
            await post('quillmoor://app/raw/body?t=' + t4, new Uint8Array([1, 2]));
            const rest = await post('quillmoor://app/raw/body?t=' + t4 + '&at=2', new Uint8Array([3, 4, 5]));
            const parts = await ask({ id: 880015, cmd: 'body_digest', args: {}, bodyTicket: t4 });
            return { bare, madeUp, early, longer, posted, twice, first, again, unknown, both, huge,
                     firstPart, gap, firstAgain, oddAt, half, rest, parts };""")
        self.assertEqual(tickets["bare"], 403)
        self.assertEqual(tickets["madeUp"], 403)
        self.assertEqual(tickets["longer"], 400)
        self.assertEqual(tickets["posted"], 200)
        self.assertEqual(tickets["twice"], 403)
        self.assertEqual(tickets["first"]["ok"], True)
        self.assertEqual(tickets["first"]["value"]["size"], 3)
        for name in ("early", "again", "unknown"):
            self.assertEqual(tickets[name]["ok"], False, name)
            self.assertIn("body was not found", tickets[name]["value"], name)
        self.assertEqual(tickets["both"]["ok"], False)
        self.assertIn("one body", tickets["both"]["value"])
        self.assertEqual(tickets["huge"]["ok"], False)
        self.assertIn("larger than", tickets["huge"]["value"])
        self.assertEqual([tickets[k] for k in ("firstPart", "gap", "firstAgain", "oddAt")], [200, 403, 403, 403])
        self.assertEqual(tickets["half"]["ok"], False)
        self.assertIn("body was not found", tickets["half"]["value"])
        self.assertEqual(tickets["rest"], 200)
        self.assertEqual(tickets["parts"]["ok"], True)
        self.assertEqual(tickets["parts"]["value"]["size"], 5)
        self.assertEqual(tickets["parts"]["value"]["sha256"], hashlib.sha256(bytes([1, 2, 3, 4, 5])).hexdigest())

    def test_a_foreign_frame_can_neither_post_a_body_nor_push_out_the_pages(self):
        lb = Loopback()
        try:
            # The page holds a body waiting for its call, and a token it has not used yet.
            held = self.app.eval(ASK_JS + """
                const token = async (size) => (await ask({ op: 'body.upload', args: { size } })).value;
                const held = await token(3);
                const status = await post('quillmoor://app/raw/body?t=' + held, new Uint8Array([7, 8, 9]));
                return { held, status, spare: await token(4),
                         refused: (await ask({ id: 880020, cmd: 'posts_refused', args: {} })).value };""")
            self.assertEqual(held["status"], 200)
            # YouTube's player frame is of another origin inside the same web view: it can POST to
            # the scheme (no-cors sends no Origin) but never reaches the bridge for a token. Even
            # the page's own spare token, were it to leak, is refused with the frame's Origin.
            self.app.eval("""
                const f = document.createElement('iframe');
                f.src = arguments[0] + '/poster.html#' + arguments[1];
                document.body.appendChild(f);""", lb.url, held["spare"])
            wait_until(lambda: lb.reports, timeout=30, what="the frame's posts done")
            report = lb.reports[0]
            self.assertEqual(report["sent"], 2 * POSTS + 1, report)
            got = self.app.eval(ASK_JS + """
                const refused = (await ask({ id: 880021, cmd: 'posts_refused', args: {} })).value;
                const spare = await post('quillmoor://app/raw/body?t=' + arguments[1], new Uint8Array([1, 2, 3, 4]));
                const first = await ask({ id: 880022, cmd: 'body_digest', args: {}, bodyTicket: arguments[0] });
                const second = await ask({ id: 880023, cmd: 'body_digest', args: {}, bodyTicket: arguments[1] });
                return { refused, spare, first: first.value, second: second.value };""", held["held"], held["spare"])
            # Every one of the frame's posts reached the scheme and was refused there.
            self.assertEqual(got["refused"] - held["refused"], 2 * POSTS + 1, got)
            self.assertEqual(got["spare"], 200)
            self.assertEqual(got["first"]["size"], 3)
            self.assertEqual(got["first"]["sha256"], hashlib.sha256(bytes([7, 8, 9])).hexdigest())
            self.assertEqual(got["second"]["size"], 4)
            self.assertEqual(got["second"]["sha256"], hashlib.sha256(bytes([1, 2, 3, 4])).hexdigest())
        finally:
            lb.close()

    def test_init_scripts_run_in_order_before_the_page(self):
        order = self.app.eval("return window.__initOrder")
        self.assertEqual(order, ["all-frames", "top-only"])
        self.assertIsNotNone(self.app.eval("return window.__pageScriptRan"))

    def test_event_to_one_window_reaches_only_that_window(self):
        self.open("pip", "test/probe.html")
        wait_until(lambda: self.records().get("ready@pip"), what="pip page ready")
        self.app.eval("""
            window.__got = [];
            window.__un = __QM__.listen('ping', (e) => window.__got.push(e));""")
        self.app.eval("await __QM__.invoke('emit_to', {label: 'main', event: 'ping', payload: {to: 'main'}})")
        self.app.wait("window.__got.length === 1")
        self.app.eval("await __QM__.invoke('emit_to', {label: 'pip', event: 'sync', payload: 1})")
        wait_until(lambda: self.records().get("sync@pip"), what="pip got its own event")
        self.assertNotIn("ping@pip", self.records())
        self.assertEqual(self.app.eval("return window.__got"), [{"event": "ping", "payload": {"to": "main"}}])
        # An unlistened callback hears nothing more; an event to every window reaches pip too.
        self.app.eval("window.__un(); await __QM__.invoke('emit_to', {label: '*', event: 'ping', payload: 2})")
        wait_until(lambda: self.records().get("ping@pip") == 2, what="pip got the broadcast")
        self.assertEqual(self.app.eval("return window.__got.length"), 1)

    def test_paced_events_come_together_and_in_order(self):
        # Events handed over in one script call share one microtask checkpoint: counting the
        # checkpoints counts the deliveries.
        self.app.eval("""
            window.__seen = []; window.__calls = 0; let open = false;
            const note = (e) => {
              window.__seen.push(e.event + ':' + e.payload);
              if (!open) { open = true; window.__calls += 1; queueMicrotask(() => { open = false; }); }
            };
            __QM__.listen('tick', note); __QM__.listen('tock', note);""")
        # A burst alone: the first goes at once, the rest follow together once the interval is over.
        self.app.eval("await __QM__.invoke('emit_burst', {count: 12, gap_ms: 5})")
        self.app.wait("window.__seen.length === 12", timeout=30)
        self.assertEqual(self.app.eval("return window.__seen"), [f"tick:{i}" for i in range(12)])
        self.assertLessEqual(self.app.eval("return window.__calls"), 4)
        # An event sent at once takes the waiting ones with it first: the page sees the order sent.
        self.app.eval("window.__seen = []; window.__calls = 0; await __QM__.invoke('emit_burst', {count: 20, gap_ms: 2, then: 'tock'})")
        self.app.wait("window.__seen.length === 21", timeout=30)
        self.assertEqual(self.app.eval("return window.__seen"), [f"tick:{i}" for i in range(20)] + ["tock:20"])
        self.assertLessEqual(self.app.eval("return window.__calls"), 5)

    def test_relay_passes_pip_events_from_main_to_pip_only(self):
        self.open("pip", "test/probe.html")
        self.open("toast", "test/probe.html")
        wait_until(lambda: self.records().get("ready@pip") and self.records().get("ready@toast"), what="pages ready")
        got = self.app.eval("""
            window.__mainHeard = [];
            __QM__.listen('pip-ping', (e) => window.__mainHeard.push(e.payload));
            const t = async (args) => { try { return await __QM__.invoke('relay', args); } catch (e) { return e; } };
            return {
              toPip: await t({to: 'pip', event: 'pip-ping', payload: {n: 1}}),
              toToast: await t({to: 'toast', event: 'pip-ping', payload: {n: 2}}),
              notPip: await t({to: 'pip', event: 'ping', payload: 3}),
              toMain: await t({to: 'main', event: 'pip-ping', payload: {n: 4}}),
            };""")
        self.assertIs(got["toPip"], True)
        self.assertEqual(got["toToast"], {"existing": None, "message": "not a message the windows pass"})
        self.assertEqual(got["notPip"], {"existing": None, "message": "not a message the windows pass"})
        self.assertIs(got["toMain"], True)
        wait_until(lambda: self.records().get("pip-ping@pip") == {"n": 1}, what="pip got the relayed event")
        # Anything else would have arrived by now: pip's own later event has.
        self.app.eval("await __QM__.invoke('emit_to', {label: 'toast', event: 'sync', payload: 1})")
        wait_until(lambda: self.records().get("sync@toast"), what="toast got its own event")
        self.assertNotIn("pip-ping@toast", self.records())
        self.assertNotIn("ping@pip", self.records())
        self.app.wait("window.__mainHeard.length === 1")
        self.assertEqual(self.app.eval("return window.__mainHeard"), [{"n": 4}])
        self.assertEqual(self.records().get("pip-ping@pip"), {"n": 1})

    def test_foreign_frames_and_windows_reach_no_command(self):
        lb = Loopback()
        try:
            self.app.eval("""
                const f = document.createElement('iframe');
                f.src = arguments[0] + '/frame.html';
                document.body.appendChild(f);""", lb.url)
            self.open("yt-test", lb.url + "/frame.html?yt")
            # A foreign page inside one of the app's own windows gets nothing either.
            self.open("toast", lb.url + "/frame.html?toast")
            wait_until(lambda: len(lb.reports) >= 3, timeout=30, what="three foreign pages reported")
            for r in lb.reports:
                self.assertEqual(r["qm"], "undefined", r)
                self.assertFalse(r["handler"], r)
                self.assertEqual(r["parentDoc"], "blocked" if r["order"] is not None else r["parentDoc"], r)
                self.assertEqual(r["top"], "blocked", r)
                self.assertEqual(r["posted"], "failed", r)
            frame = [r for r in lb.reports if r["order"] == ["all-frames"]]
            self.assertEqual(len(frame), 1, "the all-frames init script ran in the iframe, the top-only one did not")
            calls = self.app.eval("return await __QM__.invoke('calls_seen', {})")
            self.assertFalse([c for c in calls if c["cmd"] == "record"], calls)
            self.assertFalse([k for k in self.records() if k.startswith("from-frame")])
        finally:
            lb.close()

    def test_permission_table_per_window(self):
        self.open("toast", "test/probe.html#close|minimize|setAlwaysOnTop|openUrl=https://example.com/|scaleFactor")
        self.open("pip", "test/probe.html#setAlwaysOnTop|setSize|close|dialog|openUrl=file:///etc/passwd"
                  "|openUrl=javascript:alert(1)|scaleFactor")
        self.open("menu", "test/probe.html#openUrl=mailto:a@b.c|startDragging")
        wait_until(lambda: all(self.records().get(f"ready@{w}") for w in ("toast", "pip", "menu")),
                   timeout=30, what="probe pages done")
        rec = self.records()

        def refused(key):
            return str(rec[key]).startswith("refused:not allowed")

        self.assertTrue(refused("op:close@toast"))
        self.assertTrue(refused("op:minimize@toast"))
        self.assertTrue(refused("op:setAlwaysOnTop@toast"))
        self.assertTrue(refused("op:openUrl=https://example.com/@toast"))
        self.assertEqual(rec["op:scaleFactor@toast"], "ok")
        self.assertEqual(rec["op:setAlwaysOnTop@pip"], "ok")
        self.assertEqual(rec["op:setSize@pip"], "ok")
        self.assertTrue(refused("op:close@pip"))
        self.assertTrue(refused("op:dialog@pip"))
        self.assertTrue(refused("op:openUrl=file:///etc/passwd@pip"))
        self.assertTrue(refused("op:openUrl=javascript:alert(1)@pip"))
        self.assertTrue(refused("op:openUrl=mailto:a@b.c@menu"))
        self.assertTrue(refused("op:startDragging@menu"))
        main = self.app.eval("""
            const t = async (p) => { try { await p; return 'ok'; } catch (e) { return 'refused:' + e; } };
            return {
              onTop: await t(__QM__.window.setAlwaysOnTop(true)),
              size: await t(__QM__.window.setSize(300, 300)),
              file: await t(__QM__.opener.openUrl('file:///etc/passwd')),
              js: await t(__QM__.opener.openUrl('javascript:alert(1)')),
              maxState: await __QM__.window.isMaximized(),
            };""")
        self.assertTrue(main["onTop"].startswith("refused:not allowed"))
        self.assertTrue(main["size"].startswith("refused:not allowed"))
        self.assertTrue(main["file"].startswith("refused:not allowed"))
        self.assertTrue(main["js"].startswith("refused:not allowed"))
        self.assertIs(main["maxState"], False)
        self.assertFalse(self.desk.windows_named("Quillmoor") == [], "windows are still open")

    def test_pages_are_served_with_their_types_and_unknown_paths_404(self):
        got = self.app.eval("""
            const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type')]; };
            return {
              html: await get('/index.html'), css: await get('/styles.css'), js: await get('/i18n.js'),
              missing: await get('/no-such-file.js'), outside: await get('/../CMakeLists.txt'),
              origin: location.origin, secure: window.isSecureContext,
            };""")
        self.assertEqual(got["html"], [200, "text/html; charset=utf-8"])
        self.assertEqual(got["css"], [200, "text/css; charset=utf-8"])
        self.assertEqual(got["js"], [200, "text/javascript; charset=utf-8"])
        self.assertEqual(got["missing"][0], 404)
        self.assertEqual(got["outside"][0], 404)
        self.assertTrue(got["secure"])

    def test_local_storage_is_shared_between_windows_and_survives_a_restart(self):
        self.app.eval("localStorage.setItem('qm-e2e-shared', 'hello from main')")
        self.open("pip", "test/probe.html")
        wait_until(lambda: self.records().get("ready@pip"), what="pip ready")
        self.assertEqual(self.records()["localStorage@pip"], "hello from main")
        self.app.stop()
        again = QmApp(self.desk, binary=TESTAPP).__enter__()
        try:
            again.wait("document.readyState === 'complete'")
            self.assertEqual(again.eval("return localStorage.getItem('qm-e2e-shared')"), "hello from main")
        finally:
            again.__exit__(None, None, None)
        mode = os.stat(os.path.join(self.desk.data_dir, "webview")).st_mode & 0o777
        self.assertEqual(mode, 0o700)


if __name__ == "__main__":
    unittest.main()
