"""Model files from the native side to the page, with the real app under Xvfb: the page's invoke
answers the bytes as an ArrayBuffer, errors arrive as the usual error object, and a foreign frame
gets neither the address nor the bytes."""

import hashlib
import os
import unittest

from harness import Desktop, LoopbackSite, QmApp

# The bridge's own answer for the command, before the page's invoke fetches the bytes.
BRIDGE_ANSWER = """
const got = await new Promise((resolve) => {
  const onReply = (e) => {
    const m = JSON.parse(e.detail);
    if (m.id !== 990001) return;
    document.removeEventListener('qm:reply', onReply);
    resolve(m);
  };
  document.addEventListener('qm:reply', onReply);
  document.dispatchEvent(new CustomEvent('qm:call', { detail: JSON.stringify({ id: 990001,
    cmd: 'translation_model_file', args: { pair: 'deen', name: 'model.deen.bin' } }) }));
});
return got;
"""


FOREIGN_PAGE = b"<!DOCTYPE html><title>foreign</title><p>a foreign page</p>"


class ModelFiles(unittest.TestCase):
    def test_bytes_arrive_as_an_array_buffer_and_errors_as_objects(self):
        with Desktop() as desk:
            pair = os.path.join(desk.data_dir, "translation-models", "deen")
            os.makedirs(pair)
            data = bytes((i * 31 + i // 251) & 0xFF for i in range(3 * 1024 * 1024 + 17))
            with open(os.path.join(pair, "model.deen.bin"), "wb") as f:
                f.write(data)
            os.symlink("/etc/hostname", os.path.join(pair, "linked.bin"))
            with QmApp(desk) as app:
                app.wait("document.readyState === 'complete' && !!window.__QM__")
                got = app.eval("""
                    const b = await window.__QM__.invoke('translation_model_file', { pair: 'deen', name: 'model.deen.bin' });
                    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', b));
                    return { isBuffer: b instanceof ArrayBuffer, size: b.byteLength,
                             hash: Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('') };""", timeout=90)
                self.assertEqual(got, {"isBuffer": True, "size": len(data), "hash": hashlib.sha256(data).hexdigest()})
                cases = [
                    ({"pair": "deen", "name": ".model.json"}, "Invalid file."),
                    ({"pair": "de", "name": "model.deen.bin"}, "Invalid file."),
                    ({"pair": "deen", "name": "missing.bin"}, "Couldn't read the translator: No such file or directory"),
                    ({"pair": "deen", "name": "linked.bin"}, "Couldn't read the translator: Not a regular file"),
                ]
                for args, message in cases:
                    with self.subTest(args=args):
                        err = app.eval("""
                            try { await window.__QM__.invoke('translation_model_file', arguments[0]); return 'resolved'; }
                            catch (e) { return e; }""", args)
                        self.assertEqual(err, {"existing": None, "message": message})

    def test_a_foreign_frame_cannot_fetch_a_model_file(self):
        site = LoopbackSite(lambda path: (200, "text/html", FOREIGN_PAGE))
        try:
            with Desktop() as desk:
                pair = os.path.join(desk.data_dir, "translation-models", "deen")
                os.makedirs(pair)
                with open(os.path.join(pair, "model.deen.bin"), "wb") as f:
                    f.write(b"secret model bytes")
                with QmApp(desk) as app:
                    app.wait("document.readyState === 'complete' && !!window.__QM__")
                    answer = app.eval(BRIDGE_ANSWER)
                    self.assertTrue(answer["ok"])
                    url = answer["value"]["qmRaw"]
                    self.assertTrue(url.startswith("quillmoor://app/raw/"))
                    # The app page itself reads it.
                    self.assertEqual(app.eval("return (await (await fetch(arguments[0])).text());", url),
                                     "secret model bytes")
                    app.eval("""
                        const f = document.createElement('iframe');
                        f.id = 'foreign';
                        f.src = arguments[0];
                        document.body.appendChild(f);
                        await new Promise((r) => f.addEventListener('load', r, { once: true }));""", site.url + "/")
                    app.enter_frame(app.find("#foreign"))
                    try:
                        seen = app.eval("""
                            const out = { bridge: typeof window.__QM__ };
                            for (const [k, u] of [['withToken', arguments[0]],
                                                  ['withoutToken', arguments[0].replace(/raw\\/[0-9a-f]+/, 'raw/' + '0'.repeat(64))]]) {
                              try { const r = await fetch(u); out[k] = 'read ' + (await r.text()); }
                              catch (e) { out[k] = 'refused'; }
                            }
                            return out;""", url)
                    finally:
                        app.enter_frame(None)
                    self.assertEqual(seen, {"bridge": "undefined", "withToken": "refused", "withoutToken": "refused"})
        finally:
            site.close()


if __name__ == "__main__":
    unittest.main()
