"""The translation engine in the real app under Xvfb, against a loopback model host: the
pinned Bergamot worker starts from the app's pages with its wasm served as application/wasm
and initializes; a model of made-up bytes (real sizes and SHA-256, so it downloads and
verifies) is refused by the engine, whose message shows as a toast, the button is back to
"Translate", and the next click starts a new worker from the script, whose fresh engine
refuses the bytes the same way (an aborted one would fail otherwise);
"NO_MODEL" opens Google Translate through the system's opener (recorded by a handler of
our own) with its toast."""

import gzip
import hashlib
import http.server
import json
import os
import stat
import threading
import unittest
import urllib.parse

from harness import Desktop, QmApp, wait_until

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "translate")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class ModelHost:
    """models.json and gzip files of made-up bytes, with a request log."""

    def __init__(self):
        self.files = {}
        self.log = []
        host = self

        class H(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def _body(self):
                if self.path == "/db/models.json":
                    return json.dumps(host.models()).encode(), "application/json"
                name = self.path.rsplit("/", 1)[-1]
                if self.path.startswith("/files/") and name in host.files:
                    return host.files[name], "application/octet-stream"
                return None, None

            def _answer(self, head):
                host.log.append(f"{self.command} {self.path}")
                body, ctype = self._body()
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not head:
                    self.wfile.write(body)

            def do_GET(self):
                self._answer(False)

            def do_HEAD(self):
                self._answer(True)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.entries = {}
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def spec(self, name, plain):
        self.files[name + ".gz"] = gzip.compress(plain)
        return {"path": f"de-en/{name}.gz", "uncompressedSize": len(plain),
                "uncompressedHash": hashlib.sha256(plain).hexdigest()}

    def add_pair(self, pair, model=None, lex=None, vocab=None):
        made = lambda n, seed: bytes((i * seed + i // 97) & 0xFF for i in range(n))
        short = pair.replace("-", "")
        self.entries[pair] = [{
            "releaseStatus": "Release", "architecture": "tiny",
            "files": {
                "model": self.spec(f"model.{short}.intgemm8.bin", made(200_000, 31) if model is None else model),
                "lexicalShortlist": self.spec(f"lex.50.50.{short}.s2t.bin", made(5000, 7) if lex is None else lex),
                "vocab": self.spec(f"vocab.{short}.spm", made(3000, 13) if vocab is None else vocab),
            },
        }]

    def models(self):
        return {"baseUrl": self.base + "/files/", "models": self.entries}

    @property
    def list_url(self):
        return self.base + "/db/models.json"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def record_opener(desk):
    """Makes a handler of our own the system's browser; it writes each address it is given."""
    log = os.path.join(desk.root, "opened.txt")
    script = os.path.join(desk.root, "open-recorder.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    apps = os.path.join(desk.home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "qm-open-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    conf = os.path.join(desk.home, ".config")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=qm-open-recorder.desktop\n"
                "x-scheme-handler/http=qm-open-recorder.desktop\n")
    return log


# The player's details filled for a video whose description is in the cache, as the
# player fills them; the details sit in the page where a click reaches them, and the
# worker constructions are counted.
SHOW = """
const base = document.baseURI;
const details = await import(new URL('js/player/details.js', base).href);
// The details live in the player's Description panel, which the player builds at start.
for (let i = 0; i < 600 && !document.getElementById('vc-desc-body'); i++) await new Promise((r) => setTimeout(r, 50));
const store = await import(new URL('js/store.js', base).href);
const video = { videoId: arguments[0], title: arguments[1], link: 'https://www.youtube.com/watch?v=' + arguments[0] };
store.state.descriptions = { ...(store.state.descriptions || {}), [video.videoId]: arguments[2] };
await details.fillDetails(video, null);
const info = document.getElementById('player-info');
if (!info.closest('dialog[open]')) {
  document.body.append(info);
  info.style.cssText = 'position:fixed;left:20px;top:80px;width:700px;z-index:99999;background:#222';
}
if (!window.__workerUrls) {
  window.__workerUrls = [];
  const Real = window.Worker;
  window.Worker = class extends Real { constructor(url, ...a) { super(url, ...a); window.__workerUrls.push(String(url)); } };
}
document.getElementById('toast').textContent = '';
const b = document.getElementById('info-translate');
return { hidden: b.hidden, label: b.textContent };
"""


class Engine(unittest.TestCase):
    def test_the_worker_starts_from_the_app_and_initializes_with_the_wasm_as_application_wasm(self):
        with Desktop() as desk, QmApp(desk) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__")
            got = app.eval("""
                const r = await fetch('bergamot/bergamot-translator-worker.wasm');
                const bytes = new Uint8Array(await r.arrayBuffer());
                const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
                const tr = await import(new URL('js/translate/engine.js', document.baseURI).href);
                const t0 = performance.now();
                await tr.translatorWorker().ready;
                return { type: r.headers.get('Content-Type'), size: bytes.length,
                         hash: Array.from(d, (x) => x.toString(16).padStart(2, '0')).join(''),
                         ms: performance.now() - t0 };""", timeout=120)
            self.assertEqual(got["type"], "application/wasm")
            self.assertEqual(got["hash"], "95a2b58dd6773bf1b3f345d71f9149928b9f75f4ec9c9064c0b3e42c298671b2")
            self.assertLess(got["ms"], 60000)

    def test_made_up_model_bytes_are_refused_then_a_new_worker_and_no_model_opens_google(self):
        host = ModelHost()
        host.add_pair("de-en")
        try:
            with Desktop() as desk:
                opened_log = record_opener(desk)
                with QmApp(desk, env={"QM_TRANSLATION_MODELS_URL": host.list_url}) as app:
                    app.wait("document.readyState === 'complete' && !!window.__QM__")
                    shown = app.eval(SHOW, "vvvvvvvvvvv", "Ein Titel",
                                     "Hallo Welt, das ist ein Test und der Text ist nicht kurz.\nhttps://example.com/x")
                    self.assertEqual(shown, {"hidden": False, "label": "Translate"})
                    button = app.find("#info-translate")
                    toast = "return document.getElementById('toast').textContent;"

                    app.click(button)
                    message = wait_until(lambda: app.eval(toast), timeout=120, what="the engine's message")
                    self.assertTrue(message.startswith("Aborted()"), message)
                    self.assertEqual(app.eval("const b = document.getElementById('info-translate');"
                                              "return [b.textContent, b.disabled];"), ["Translate", False])
                    # The model went through the native side: downloaded, verified, stored.
                    pair = os.path.join(desk.data_dir, "translation-models", "deen")
                    self.assertTrue(os.path.isfile(os.path.join(pair, "model.json")))
                    self.assertEqual(len(app.eval("return window.__workerUrls;")), 1)

                    app.eval("document.getElementById('toast').textContent = '';")
                    app.click(button)
                    wait_until(lambda: app.eval(toast), timeout=120, what="the second refusal")
                    # A fresh engine ran the script again: an aborted one would answer otherwise.
                    self.assertEqual(app.eval(toast), message)
                    self.assertEqual(app.eval("return window.__workerUrls;"),
                                     [app.eval("return new URL('bergamot/translator-worker.js', document.baseURI).href;")] * 2,
                                     "the next click starts a new worker from the script")
                    # Stored once: the second click asked the host for the list no more.
                    self.assertEqual(host.log.count("GET /db/models.json"), 1)

                    # No model for Japanese: Google Translate in the browser.
                    shown = app.eval(SHOW, "jjjjjjjjjjj", "今日の動画", "こんにちは、これは動画の説明です。")
                    self.assertEqual(shown, {"hidden": False, "label": "Translate"})
                    app.click(app.find("#info-translate"))
                    recorded = wait_until(lambda: read_text(opened_log).strip(), timeout=60, what="the opener's record")
                    url = urllib.parse.urlparse(recorded.splitlines()[0])
                    self.assertEqual(url.scheme, "https")
                    q = urllib.parse.parse_qs(url.query)
                    self.assertEqual({k: v[0] for k, v in q.items()},
                                     {"sl": "auto", "tl": "en", "op": "translate", "text": "こんにちは、これは動画の説明です。"})
                    self.assertEqual(app.eval(toast),
                                     "Couldn't translate it here, so it's open in Google Translate in your browser.")
                    self.assertFalse(os.path.exists(os.path.join(desk.data_dir, "translation-models", "jaen")))
        finally:
            host.close()

    def test_the_tiny_model_translates_the_details_and_the_original_comes_back(self):
        host = ModelHost()
        # A real model (tests/fixtures/translate): whatever it is given it answers "hello".
        host.add_pair("de-en", model=fixture("model.deen.intgemm8.bin"), lex=b"", vocab=fixture("vocab.deen.spm"))
        try:
            with Desktop() as desk, QmApp(desk, env={"QM_TRANSLATION_MODELS_URL": host.list_url}) as app:
                app.wait("document.readyState === 'complete' && !!window.__QM__")
                description = "Hallo Welt, das ist ein Test und der Text ist nicht kurz.\n\nhttps://example.com/x\nGuten Morgen"
                shown = app.eval(SHOW, "ttttttttttt", "Ein Titel", description)
                self.assertEqual(shown, {"hidden": False, "label": "Translate"})
                app.click(app.find("#info-translate"))
                state = """const b = document.getElementById('info-translate'), n = document.getElementById('info-translated');
                    return { label: b.textContent, disabled: b.disabled, note: n.hidden ? null : n.textContent,
                             title: document.getElementById('pi-title').textContent,
                             text: document.getElementById('pi-desc').textContent,
                             links: [...document.querySelectorAll('#pi-desc a')].map((a) => a.href),
                             toast: document.getElementById('toast').textContent };"""
                wait_until(lambda: app.eval(state)["label"] == "Show original", timeout=120, what="the translation")
                self.assertEqual(app.eval(state), {
                    "label": "Show original", "disabled": False, "note": "Translated from German", "title": "hello",
                    "text": "hello\n\nhttps://example.com/x\nhello", "links": ["https://example.com/x"], "toast": ""})
                app.click(app.find("#info-translate"))
                self.assertEqual(app.eval(state), {
                    "label": "Translate", "disabled": False, "note": None, "title": "Ein Titel", "text": description,
                    "links": ["https://example.com/x"], "toast": ""})
                self.assertEqual(len(app.eval("return window.__workerUrls;")), 1)
        finally:
            host.close()


def naive_cut_splits_a_pair(text):
    """Whether cutting to 80 % of the UTF-16 units, as often as the address needs, ends inside a pair."""
    units = text.encode("utf-16-le")
    n = len(units) // 2
    encoded = lambda k: len(urllib.parse.quote(units[:2 * k].decode("utf-16-le", "surrogatepass")
                                               .encode("utf-8", "surrogatepass"), safe="-_.!~*'()"))
    while encoded(n) > 12000:
        n = n * 8 // 10
        last = int.from_bytes(units[2 * n - 2:2 * n], "little")
        if 0xD800 <= last <= 0xDBFF:
            return True
    return False


def japanese_with_emoji(units, lead):
    """Japanese sentences with emoji, `lead` kana first, exactly `units` UTF-16 units long."""
    line = "今日は新しい動画を公開しました😀みなさん見てください🎉。"
    out, used = ["あ" * lead], lead
    for ch in line * units:
        size = 2 if ord(ch) > 0xFFFF else 1
        if used + size > units:
            break
        out.append(ch)
        used += size
    out.append("。" * (units - used))
    return "".join(out)


class LongDescription(unittest.TestCase):
    def test_a_long_japanese_description_with_emoji_and_no_model_opens_google_translate(self):
        host = ModelHost()
        host.add_pair("de-en")
        # 3,800 UTF-16 units, laid so that a cut by units alone would land inside an emoji's pair.
        description = next(d for d in (japanese_with_emoji(3800, k) for k in range(8)) if naive_cut_splits_a_pair(d))
        self.assertEqual(len(description.encode("utf-16-le")), 2 * 3800)
        try:
            with Desktop() as desk:
                opened_log = record_opener(desk)
                with QmApp(desk, env={"QM_TRANSLATION_MODELS_URL": host.list_url}) as app:
                    app.wait("document.readyState === 'complete' && !!window.__QM__")
                    self.assertEqual(app.eval(SHOW, "llllllllll1", "長い説明の動画", description),
                                     {"hidden": False, "label": "Translate"})
                    app.click(app.find("#info-translate"))
                    recorded = wait_until(lambda: read_text(opened_log).strip(), timeout=60, what="the opener's record")
                    url = urllib.parse.urlparse(recorded.splitlines()[0])
                    self.assertEqual((url.scheme, url.netloc), ("https", "translate.google.com"))
                    self.assertLessEqual(len(url.query), 12000 + 100)
                    q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, errors="strict").items()}
                    self.assertEqual({k: q[k] for k in ("sl", "tl", "op")}, {"sl": "auto", "tl": "en", "op": "translate"})
                    text = q["text"]
                    self.assertGreater(len(text), 1000)
                    self.assertTrue(description.startswith(text), "the text is the description's beginning")
                    self.assertEqual(app.eval("return document.getElementById('toast').textContent;"),
                                     "Couldn't translate it here, so it's open in Google Translate in your browser.")
                    self.assertEqual(app.eval("const b = document.getElementById('info-translate');"
                                              "return [b.textContent, b.disabled];"), ["Translate", False])
        finally:
            host.close()


if __name__ == "__main__":
    unittest.main()
