"""A raw body through the command bridge: a 20 MB body from a page to a command and back.

One command, after a build:
    python3 bench/bridge_body.py [build-dir] [megabytes]

Runs the framework's test program under Xvfb (no window manager); its page sends
a random body (20 MB unless told) to a command that answers the body's SHA-256,
ten times, and reports per call: the page's base64 encoding alone (what a body
sent inside the call's text would cost), the whole call (the body posted ahead
of its call, crossing, digest, answer), and how far the native side's peak
memory rose over its resident memory before, in MiB and as a multiple of the
body. Beside it, from a second start of the same program: the same bodies
posted in the bridge's parts to an address of the app's scheme that answers
without reading them, the rise WebKit itself makes on the native side to hand
them over (the floor); and from a third, each body in one POST, as the bridge
sent them before it sent parts.
"""
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 20
os.environ.setdefault("QM_BUILD_DIR", build)
from harness import Desktop, QmApp  # noqa: E402

TESTAPP = os.path.join(build, "tests", "qm_platform_testapp")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


CALLS = """
const n = arguments[0] * 1024 * 1024;
const bytes = new Uint8Array(n);
for (let i = 0; i < n; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
const want = hex(await crypto.subtle.digest('SHA-256', bytes));
const encode = [], whole = [];
for (let i = 0; i < 11; i++) {
  let t = performance.now();
  await new Promise((res) => { const r = new FileReader(); r.onload = res; r.readAsDataURL(new Blob([bytes])); });
  const e = performance.now() - t;
  t = performance.now();
  const a = await __QM__.invoke('body_digest', {}, {body: bytes, headers: {'x-at': '1'}});
  const w = performance.now() - t;
  if (a.sha256 !== want) throw new Error('digest differs on call ' + i);
  if (i) { encode.push(e); whole.push(w); }  // the first call warms up
}
return {encode, whole};"""

# The floor: the same bodies handed to the native side, which answers without reading them,
# in the bridge's parts as the calls send them (args: megabytes, part bytes; a part of the
# whole body: one POST each, as the bridge sent them before it sent parts).
UNREAD = """
const n = arguments[0] * 1024 * 1024;
const part = arguments[1];
const bytes = new Uint8Array(n);
for (let i = 0; i < n; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
for (let i = 0; i < 11; i++) {
  for (let at = 0; at < n; at += part) {
    const r = await fetch('quillmoor://app/raw/unread?n=' + n, { method: 'POST', body: bytes.subarray(at, Math.min(n, at + part)),
                                                                  cache: 'no-store' });
    await r.text();
  }
}
return true;"""


def bridge_part():
    """The bridge's part size, as the native side declares it."""
    with open(os.path.join(HERE, "..", "src", "platform", "posted_bodies.h")) as f:
        m = re.search(r"kPart = (\d+)u \* 1024 \* 1024;", f.read())
    return int(m.group(1)) * 1024 * 1024


def run(script, *args):
    with Desktop(wm=False, compositing=False) as desk:
        with QmApp(desk, binary=TESTAPP) as app:
            app.wait("!!window.__QM__")
            pid = app.app_pids()[0]
            before = rss_kib(pid)
            res = app.eval(script, megabytes, *args, timeout=600)
            return res, before, peak_kib(pid)


def main():
    part = bridge_part()
    res, before, peak = run(CALLS)
    _, floor_before, floor_peak = run(UNREAD, part)
    _, whole_before, whole_peak = run(UNREAD, megabytes * 1024 * 1024)
    med = statistics.median
    rise, floor_rise = (peak - before) / 1024, (floor_peak - floor_before) / 1024
    whole_rise = (whole_peak - whole_before) / 1024
    print(f"{megabytes} MB body through the bridge, 10 calls (each answered with a matching SHA-256):")
    print(f"  page's base64 encoding alone (not done by the bridge any more): median {med(res['encode']):.0f} ms, "
          f"max {max(res['encode']):.0f} ms")
    print(f"  whole call (the body posted ahead, the call, digest, answer): median {med(res['whole']):.0f} ms, "
          f"max {max(res['whole']):.0f} ms, {megabytes / (med(res['whole']) / 1000):.0f} MB/s")
    print(f"  native process: resident {before / 1024:.0f} MiB before, peak {peak / 1024:.0f} MiB: "
          f"{rise:.0f} MiB above, {rise / megabytes:.1f} x the body")
    print(f"  the floor, the same bodies posted in the bridge's {part // (1024 * 1024)} MiB parts and answered unread: "
          f"{floor_rise:.0f} MiB above, {floor_rise / megabytes:.1f} x the body")
    print(f"  WebKit handing each body over in one POST, unread: {whole_rise:.0f} MiB above, "
          f"{whole_rise / megabytes:.1f} x the body")


if __name__ == "__main__":
    main()
