#!/usr/bin/env python3
"""Crash safety under SIGKILL, one command, outside the regular test run:

    python3 scripts/kill_loop.py [--kills 200] [--build build]

Starts the real app again and again on one private desktop (Xvfb, as the end-to-end tests do),
has its page add and remove channels (sources.json), toggle the look (look.json) and toggle
maximize (window.json) as fast as the commands answer, and kills it with SIGKILL at a random
moment. After every kill: each file reads as JSON of its shape, and every channel that was
followed before the loop is still there. At every next start, no temporary file of the app's
atomic writes is left. Ends with the figures and a non-zero status on any fault.
"""

import argparse
import json
import os
import random
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

TEMP = re.compile(r"^\.(.+)\.[0-9a-f]+\.tmp$")

CHURN = """
const urls = arguments[0], keep = arguments[1];
window.__churn = (async () => {
  let on = false;
  // A kill between an add and its remove leaves that channel behind: it goes first.
  for (const s of await __QM__.invoke('list_sources', {}))
    if (!keep.includes(s.id)) await __QM__.invoke('remove_source', { id: s.id });
  for (;;) {
    for (const url of urls) {
      try {
        const s = await __QM__.invoke('add_source', { url });
        on = !on;
        await Promise.all([
          __QM__.invoke('set_acrylic', { on }),
          __QM__.window.toggleMaximize(),
        ]);
        await __QM__.invoke('remove_source', { id: s.id });
      } catch (e) { await new Promise((r) => setTimeout(r, 20)); }
    }
  }
})();
return true;
"""


def temp_files(folder):
    try:
        return sorted(n for n in os.listdir(folder) if TEMP.match(n))
    except FileNotFoundError:
        return []


def check_files(desk, base_ids):
    """Faults found in the app's files: unreadable JSON, wrong shape, a followed channel gone."""
    faults = []
    cfg = desk.config_dir
    for name, shape in (("sources.json", list), ("window.json", dict), ("look.json", dict)):
        path = os.path.join(cfg, name)
        if not os.path.exists(path):
            if name == "sources.json":
                faults.append("sources.json is missing")
            continue
        try:
            with open(path, "rb") as f:
                value = json.loads(f.read())
        except ValueError as e:
            faults.append(f"{name} is corrupt: {e}")
            continue
        if not isinstance(value, shape):
            faults.append(f"{name} is not a JSON {shape.__name__}")
            continue
        if name == "sources.json":
            have = {s.get("id") for s in value if isinstance(s, dict)}
            lost = [i for i in base_ids if i not in have]
            if lost:
                faults.append(f"sources.json lost {lost}")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=200)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seed", type=int, default=None)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.environ.setdefault("QM_BIN", os.path.join(build, "quillmoor"))
    os.environ.setdefault("QM_BUILD_DIR", build)
    os.environ.setdefault("QM_SOURCE_DIR", ROOT)
    from harness import Desktop, FakeYouTube, QmApp, write_sources, wait_until

    rng = random.Random(a.seed)
    kills = left_behind = removed_at_start = writes_seen = 0
    faults = []
    started = time.monotonic()
    with FakeYouTube(12, videos=5) as yt, Desktop() as desk:
        base = yt.channels[:4]
        write_sources(desk, base)
        base_ids = ["yt:" + cid for _, cid, _ in base]
        churn = [f"https://www.youtube.com/channel/{cid}" for _, cid, _ in yt.channels[4:]]
        while kills < a.kills:
            app = QmApp(desk, env=yt.env())
            try:
                app.start()
                app.wait("document.readyState === 'complete' && !!window.__QM__", timeout=120)
                # Whatever a kill left behind is gone once the page is up.
                left = temp_files(desk.config_dir)
                if left:
                    faults.append(f"after start {kills}: temporary files left: {left}")
                before = os.stat(os.path.join(desk.config_dir, "sources.json")).st_mtime_ns
                app.eval(CHURN, churn, base_ids)
                # Some writes must be under way when the kill comes.
                wait_until(lambda: os.stat(os.path.join(desk.config_dir, "sources.json")).st_mtime_ns != before,
                           timeout=60, interval=0.01, what="the first write")
                writes_seen += 1
                time.sleep(rng.uniform(0.0, 0.8))  # the kill's moment is random on purpose
                pids = app.app_pids()
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                for pid in pids:
                    wait_until(lambda: not os.path.exists(f"/proc/{pid}") or
                               open(f"/proc/{pid}/stat").read().split(") ")[1][0] == "Z",
                               timeout=30, what="the killed app gone")
                kills += 1
            finally:
                app.stop()
            found = temp_files(desk.config_dir)
            left_behind += len(found)
            faults += [f"kill {kills}: {f}" for f in check_files(desk, base_ids)]
            if kills % 20 == 0:
                print(f"{kills} kills, {left_behind} temporary files left by kills so far, {len(faults)} faults",
                      flush=True)
        # One last start: the leftovers go, the files still read.
        final_left = temp_files(desk.config_dir)
        with QmApp(desk, env=yt.env()) as app:
            app.wait("document.readyState === 'complete' && !!window.__QM__", timeout=120)
            removed_at_start = len(final_left)
            still = temp_files(desk.config_dir)
            if still:
                faults.append(f"after the last start: temporary files left: {still}")
            sources = app.eval("return await __QM__.invoke('list_sources', {})")
            lost = [i for i in base_ids if i not in {s["id"] for s in sources}]
            if lost:
                faults.append(f"the app's own list lost {lost}")
        faults += [f"at the end: {f}" for f in check_files(desk, base_ids)]
    took = time.monotonic() - started
    print(f"kills: {kills} in {took:.0f} s; temporary files left by the kills: {left_behind} "
          f"(last ones before the final start: {removed_at_start}); faults: {len(faults)}")
    for f in faults:
        print("FAULT:", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
