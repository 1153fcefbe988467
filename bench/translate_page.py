"""Translation, page side, in the real app under Xvfb:
 - a 20 MB translation_model_file into the page as an ArrayBuffer (median and best of
   the runs, MB/s);
 - the engine's worker started from the app's pages to its initialize resolving (fresh
   workers one after another: median, best, worst).

One command, after a build:
    python3 bench/translate_page.py [runs] [build-dir]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "build")
os.environ.setdefault("QM_BUILD_DIR", build)
from harness import Desktop, QmApp  # noqa: E402

MB = 20


def main():
    with Desktop(wm=False, compositing=False) as desk:
        pair = os.path.join(desk.data_dir, "translation-models", "deen")
        os.makedirs(pair)
        with open(os.path.join(pair, "model.deen.intgemm8.bin"), "wb") as f:
            f.write(os.urandom(MB << 20))
        with QmApp(desk) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__")
            files = app.eval("""
                const out = [];
                for (let i = 0; i < arguments[0] + 1; i++) {
                  const t0 = performance.now();
                  const b = await window.__QM__.invoke('translation_model_file', { pair: 'deen', name: 'model.deen.intgemm8.bin' });
                  const ms = performance.now() - t0;
                  if (b.byteLength !== arguments[1]) throw new Error('short answer ' + b.byteLength);
                  if (i) out.push(ms);  // the first run warms the page's caches
                }
                return out;""", runs, MB << 20, timeout=600)
            starts = app.eval("""
                const tr = await import(new URL('js/translate/engine.js', document.baseURI).href);
                const out = [];
                for (let i = 0; i < arguments[0]; i++) {
                  tr.forgetEngine();
                  const t0 = performance.now();
                  await tr.translatorWorker().ready;
                  out.push(performance.now() - t0);
                }
                tr.forgetEngine();
                return out;""", runs, timeout=600)
    files.sort()
    starts.sort()
    med = files[len(files) // 2]
    print(f"translation_model_file, {MB} MB into the page: median {med:.1f} ms ({MB / (med / 1000):.0f} MB/s), "
          f"best {files[0]:.1f} ms, {len(files)} runs")
    print(f"worker start to initialize: median {starts[len(starts) // 2]:.0f} ms, best {starts[0]:.0f} ms, "
          f"worst {starts[-1]:.0f} ms, {len(starts)} workers")


if __name__ == "__main__":
    main()
