"""The restore script's time at page start: the real app started with a wiped web profile
and a 2 MB copy of the store on this computer (the script puts it in place before the
page's own scripts), against the same start without a copy. Reports the page's
document-interactive time (navigation start to the parsed document, which includes the
script) for each, median over the runs.

    python3 bench/datafolder_restore.py [runs]      (after a build; needs Xvfb)
"""

import json
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Desktop, QmApp  # noqa: E402

TIMING = """
    const n = performance.getEntriesByType('navigation')[0];
    return { interactive: n.domInteractive, restored: sessionStorage.getItem('qm-restored'),
             keys: localStorage.length };
"""


def big_store():
    history = [{"id": f"v{i}", "title": f"Caf\u00e9 \u2192 video {i}", "status": "done",
                "path": f"/home/me/Videos/Quillmoor/Channel/Video {i} [1080p].mp4"} for i in range(4000)]
    storage = {"download-history": json.dumps(history), "library": "L" * 1260000,
               "settings": json.dumps({"theme": "dark"}), "qm-saved-at": "1700000000000"}
    for i in range(200):
        storage[f"key-{i}"] = "k" * 500
    return storage


def one_start(with_copy):
    with Desktop(compositing=False) as desk:
        os.makedirs(desk.config_dir, exist_ok=True)
        with open(os.path.join(desk.config_dir, "sources.json"), "w") as f:
            f.write("[]")
        if with_copy:
            with open(os.path.join(desk.config_dir, "app-data.json"), "w") as f:
                json.dump({"about": "x", "saved": 1, "storage": big_store(), "version": 1}, f)
        with QmApp(desk) as app:
            app.wait("document.readyState === 'complete'", timeout=120)
            t = app.eval(TIMING)
            if with_copy and t["restored"] != "1":
                raise RuntimeError("the copy was not put back")
            return t["interactive"]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    size = len(json.dumps(big_store())) / 1e6
    plain = [one_start(False) for _ in range(runs)]
    restored = [one_start(True) for _ in range(runs)]
    print(f"store {size:.2f} MB, {runs} starts each")
    print(f"page start without a copy:   median {statistics.median(plain):7.1f} ms")
    print(f"page start with the restore: median {statistics.median(restored):7.1f} ms")
    print(f"the restore script's share:  {statistics.median(restored) - statistics.median(plain):7.1f} ms")


if __name__ == "__main__":
    main()
