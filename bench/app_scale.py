"""The real app at scale under Xvfb: followed channels of 30 videos each against the fake
YouTube (100 unless told), with downloads in the download folder (5,000 unless told,
spread over the channels, each with its saved picture beside it as for a user who has run
the app before, and synchronised into the page), every picture a real JPEG of
YouTube's size for its name from a loopback picture host, "All videos" shown. Reports:

- the time from a real click on "All videos" to its cards drawn and painted (the first
  task after the frame that has them), timed from the moment the button press went to
  the X server (sent by XTest from this process), with the next frame beside it; the
  click comes once the page has settled after the start (a second of frames, none over
  50 ms apart);
- frame times while the main area scrolls through the list (median and 95th percentile),
  split into the frames in which the window of drawn cards moved and the others, with the
  processor share of each process while it scrolls (where a frame's time goes) and the web
  process's processor time per frame;
- the memory of the app and of every process it started (the web and network
  processes), with the thumbnails on screen drawn: USS (the pages no other process
  shares) beside PSS, and, taken at the same moment in the same desktop, those of a bare
  GTK window of the same size with one web view (build/bench/bench_webview_floor) and its
  processes: what the toolkit and WebKit take before any of the app's own; of the
  same bare window showing only the pictures the app has drawn, at the app's size; and
  of that window once it has also played the app's warm-up clip, muted, as the app's
  page does at start (what WebKit's media pipeline takes here): beside the app (which
  then shares those pages, so its own figure falls) and, once the app has gone, beside
  a bare web view; then that window also holding the lists the app's page holds (its
  channels' videos and Shorts, each list asked for from the picture host in the form the
  page had it answered and parsed by WebKit's JSON reader, the videos kept), again beside
  a bare web view: what WebKit takes to hold the records the views are made of;
- then, in the same window, what WebKit itself takes here: the frame cadence with nothing
  to draw, and scrolling a still page of plain boxes the size of the cards in a scroller of
  the main area's size and place, the same distance per frame, drawn in a window like the
  app's list when it has more than a screenful (the floor under the app's figure); the same
  still page with a picture in each box where a card shows its own; made of copies of the
  cards the list showed at each place, taken as its scroll passed them (their elements and the
  app's styles); and made of those cards' look in
  the fewest elements (each card's picture in a rounded box with its pills, the channel's
  letter and name, the title and the meta line, without buttons, save corner or wrappers):
  what WebKit takes to draw the cards the list shows, however they are built.

    python3 bench/app_scale.py [--bin PATH] [--channels N] [--videos N] [--downloads N] [--compositing]

Compositing is off unless --compositing leaves it to WebKit, as the app runs for users and the
tests run it (on a machine without a graphics card it composites in software).
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import BUILD_DIR, Desktop, FakeYouTube, QmApp, cpu_seconds, process_stats, wait_until, write_sources  # noqa: E402
from pictures import PictureHost  # noqa: E402

CLICK_TO_DRAWN = """
const button = document.getElementById('nav-all');
const store = await import('/js/store.js');
store.state.settings.showAll = true;
(await import('/js/sidebar.js')).renderSidebar();
window.__drawn = null;
// Where the time goes: the press, the click's start and the end of its handling (the
// view drawn into the page), the first frame that has the cards and the one after it.
const marks = {};
window.addEventListener('click', () => { marks.click = performance.now(); }, { once: true, capture: true });
document.addEventListener('click', () => { marks.handled = performance.now(); }, { once: true });
button.addEventListener('pointerdown', () => {
  const t0 = performance.now();
  const check = () => {
    const grid = document.querySelector('#content .grid');
    if (store.state.view.type === 'all' && grid && grid.querySelector('.card')) {
      marks.frame = performance.now();
      // The first task after this frame runs once it is laid out and painted: the cards
      // are on screen. The next frame is noted too (work queued behind the first
      // screenful, the cards beyond it, runs before it).
      // (A timer set here fires before any set later in this frame; a MessageChannel's
      // message would go through another process in WebKit.)
      const cards = grid.querySelectorAll('.card').length;
      setTimeout(() => {
        const now = performance.now();
        requestAnimationFrame(() => {
          const rel = (t) => (t === undefined ? null : t - t0);
          window.__drawn = { ms: now - t0, at: performance.timeOrigin + now, cards, next: rel(performance.now()),
                             click: rel(marks.click), handled: rel(marks.handled), frame: rel(marks.frame) };
        });
      }, 0);
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}, { once: true, capture: true });
const r = button.getBoundingClientRect();
return [r.left + r.width / 2, r.top + r.height / 2];
"""

# args: px a frame (0: frames with nothing to draw), most frames, the drawn items' selector.
SCROLL_FRAMES = """
const main = document.querySelector('.main');
const drawnItems = args[2] || '#content .card';
main.scrollTop = 0;
const frames = [];
const moved = [];
window.__scrolled = null;
let last = performance.now();
let firstDrawn = null;
const step = (t) => {
  frames.push(t - last);
  last = t;
  // The window of drawn cards moved in the frame just shown when its first card changed.
  const first = document.querySelector(drawnItems);
  moved.push(first !== firstDrawn);
  firstDrawn = first;
  main.scrollTop += args[0];
  if (frames.length < args[1] && main.scrollTop + main.clientHeight < main.scrollHeight - 2) requestAnimationFrame(step);
  else window.__scrolled = { frames: frames.slice(3), moved: moved.slice(3), height: main.scrollHeight,
                             cards: document.querySelectorAll(drawnItems).length };
};
requestAnimationFrame(step);
return true;
"""


# The page replaced by one scroller where the main area was, filled with still boxes the
# size of the list's items (args: how many, the items' selector), two lines of text each:
# no images, no toolbar. Boxes stand in the columns the list had; when there are more than
# a screenful, only those within 1,200 px of the visible part are in the page, placed at
# their row and column and added or taken out as the scroller moves, as the app's long
# lists are. With args[3], each box is instead a copy of the item the list showed at its
# place (SAMPLE_ITEMS; without it, of the list's first six), with its elements and the app's
# styles, a title of its own as long as the item's and pictures nobody has asked for before,
# as far apart as the list's items, added and taken out the same way: what WebKit takes to
# draw the list's own items, whatever the app does around them. With args[3] 'least', each
# copy is that item's look in the fewest elements.
STILL_PAGE = """
const main = document.querySelector('.main').getBoundingClientRect();
const items = [...document.querySelectorAll(args[1])];
// The app's own items, kept for copies: the first call wipes them from the page.
const real = items.filter((n) => !n.classList.contains('still'));
const first = items[0].getBoundingClientRect();
const cols = Math.max(1, items.filter((n) => Math.abs(n.getBoundingClientRect().top - first.top) < 2).length);
if (real.length) {
  // The list's own distance from one row to the next, which copies keep.
  const below = real.map((n) => n.getBoundingClientRect().top).filter((t) => t > first.top + 1);
  // The items the list's scroll passed, when taken (SAMPLE_ITEMS), else its first six.
  const sampled = window.__sampledItems && window.__sampledItems.length ? window.__sampledItems : null;
  window.__stillCopies = { items: sampled || real.slice(0, 6).map((n) => n.cloneNode(true)), cls: real[0].parentElement.className,
    pitch: below.length ? Math.min(...below) - first.top : 0,
    across: cols > 1 ? real[1].getBoundingClientRect().left - first.left : 0 };
}
const copies = args[3] ? window.__stillCopies : null;
// With args[3] 'least', a copy is the card's look in the fewest elements: its picture (the same
// choice of sizes) in a rounded 16:9 box with the card's pills, the channel's letter and name,
// the title and the meta line, in the app's styles; no buttons, no save corner, no wrappers.
// The item's picture as it asks for it (the same choice of sizes), on an element of our own.
const samePicture = (img, own) => {
  for (const a of own ? own.attributes : []) if (a.name !== 'style' && a.name !== 'class') img.setAttribute(a.name, a.value);
};
const textOf = (n, q) => (n.querySelector(q) || {}).textContent || '';
const leastCard = (card) => {
  const c = document.createElement('div');
  c.className = 'card';
  c.innerHTML = `<div style="position:relative; aspect-ratio:16/9; border-radius:calc(var(--radius) * var(--round)); overflow:hidden;
      background:var(--raised)"><img style="width:100%; height:100%; object-fit:cover; display:block"></div>
    <div style="display:flex; flex-direction:column; gap:4px; min-width:0"><div style="display:flex;
      align-items:center; gap:7px; color:var(--muted); font-size:12.5px"><span data-name></span></div>
    <div class="card-title"></div><div class="card-meta"></div></div>`;
  const img = c.querySelector('img');
  samePicture(img, card.querySelector('.thumb img'));
  img.before(...[...card.querySelectorAll('.thumb > .pill, .thumb > .thumb-badges')].map((n) => n.cloneNode(true)));
  const name = c.querySelector('[data-name]');
  const avatar = card.querySelector('.card-channel .avatar');
  if (avatar) name.before(avatar.cloneNode(true));
  name.textContent = textOf(card, '.card-channel > span:last-child');
  for (const q of ['.card-title', '.card-meta']) c.querySelector(q).textContent = textOf(card, q);
  return c;
};
// A Downloads row the same way: its picture in a rounded box with its length and tags, the
// title, the line under it, the files, the date and the actions' icons, without buttons.
const leastRow = (row) => {
  const c = document.createElement('div');
  c.className = row.className;
  c.innerHTML = `<div style="position:relative; width:136px; aspect-ratio:16/9; border-radius:calc(6px * var(--round));
      overflow:hidden; background:var(--raised)"><img style="position:absolute; inset:0; width:100%; height:100%;
      object-fit:cover; display:block"></div><div class="dl-info"><div class="dl-title"></div><div class="dl-sub"></div></div>`;
  const img = c.querySelector('img');
  samePicture(img, row.querySelector('.dl-thumb img'));
  img.after(...[...row.querySelectorAll('.dl-thumb > :not(img)')].map((n) => n.cloneNode(true)));
  for (const q of ['.dl-title', '.dl-sub']) c.querySelector(q).textContent = textOf(row, q);
  for (const q of ['.dl-files', '.dl-when']) { const n = row.querySelector(q); if (n) c.append(n.cloneNode(true)); }
  const acts = document.createElement('div');
  acts.className = 'dl-acts';
  acts.style.gap = '20px';
  for (const icon of row.querySelectorAll('.dl-acts button > svg:not([class*="i-on"])')) {
    const copy = icon.cloneNode(true);
    copy.style.cssText = 'width:18px; height:18px; fill:currentColor; color:var(--muted); display:block';
    acts.append(copy);
  }
  c.append(acts);
  return c;
};
const least = (n) => (n.classList.contains('dl-row') ? leastRow(n) : leastCard(n));
const protos = copies && args[3] === 'least' ? copies.items.map(least) : copies && copies.items;
const w = first.width, h = first.height;
// Rows that touch (the Downloads page's) keep touching.
const gap = copies && copies.pitch > h - 0.5 ? Math.max(0, copies.pitch - h) : 16, pitch = h + gap;
// From one column to the next.
const step = copies && copies.across > w ? copies.across : w + gap;
document.body.innerHTML = '';
const box = document.createElement('div');
// Copies take the page's own font and colours, as the items did.
box.style.cssText = `position:fixed; left:${main.left}px; top:${main.top}px; width:${main.width}px;
  height:${main.height}px; overflow-y:scroll` + (copies ? '' : '; background:#1b1a18; color:#ddd; font:14px sans-serif');
const list = document.createElement('div');
if (copies) list.className = copies.cls;
const rows = Math.ceil(args[0] / cols);
list.style.cssText = `position:relative; margin:24px 20px 48px 28px; height:${rows * pitch - gap}px`;
box.append(list);
document.body.append(box);
box.classList.add('main');
const { letPictureGo } = copies ? await import(new URL('js/dom.js', document.baseURI).href) : {};
const copyOf = (i) => {
  const c = protos[i % protos.length].cloneNode(true);
  c.classList.add('still');
  c.style.cssText = `position:absolute; left:${(i % cols) * step}px; top:${Math.floor(i / cols) * pitch}px;
    width:${w}px; height:${h}px`;
  const title = c.querySelector('.card-title, .dl-title');
  // A title of its own, as long as the one it copies, so it wraps as the item's did.
  if (title) title.textContent = (`${i} ` + title.textContent).slice(0, Math.max(title.textContent.length, String(i).length));
  const id = `/vi/copy${String(i).padStart(6, '0')}/`;
  for (const img of c.querySelectorAll('img')) {
    const set = img.getAttribute('srcset');
    if (set) img.setAttribute('srcset', set.replace(/\/vi\/[^/]+\//g, id));
    const src = img.getAttribute('src') || '';
    if (/\/vi\/[^/]+\//.test(src)) img.setAttribute('src', src.replace(/\/vi\/[^/]+\//, id));
  }
  return c;
};
const make = (i) => {
  if (copies) return copyOf(i);
  const c = document.createElement('div');
  c.className = 'still';
  c.style.cssText = `position:absolute; left:${(i % cols) * (w + gap)}px; top:${Math.floor(i / cols) * pitch}px;
    width:${w}px; height:${h}px; background:#2a2825`;
  c.innerHTML = `<div style="padding:8px">Video number ${i}, a title of some words</div><div style="padding:0 8px">Channel</div>`;
  // With args[2] ({ base, left, top, width, height }), each box also shows a picture of the
  // picture host's that nothing has asked for before, where the item shows its own.
  const pic = args[2];
  if (pic) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.alt = '';
    img.style.cssText = `position:absolute; left:${pic.left}px; top:${pic.top}px; width:${pic.width}px;
      height:${pic.height}px; object-fit:cover`;
    img.src = `${pic.base}/vi/still${String(i).padStart(6, '0')}/mqdefault.jpg`;
    c.append(img);
  }
  return c;
};
const drawn = new Map();
const windowed = rows * pitch > 2 * main.height;
const place = () => {
  const top = windowed ? Math.max(0, Math.floor((box.scrollTop - 24 - 1200) / pitch)) : 0;
  const bottom = windowed ? Math.min(rows, Math.ceil((box.scrollTop + main.height + 1200) / pitch)) : rows;
  const from = top * cols, to = Math.min(args[0], bottom * cols);
  for (const [i, n] of drawn) {
    if (i >= from && i < to) continue;
    n.remove();
    drawn.delete(i);
    // A copy that leaves lets go of its pictures at once, as the app's items do.
    if (copies) for (const img of n.querySelectorAll('img')) letPictureGo(img);
  }
  for (let i = from; i < to; i++) if (!drawn.has(i)) { const n = make(i); drawn.set(i, n); list.append(n); }
};
place();
if (windowed) box.addEventListener('scroll', place, { passive: true });
return { cols, windowed };
"""

# Clones of the list's items (args: their selector, how far the scroll went), in the order
# the scroll passed them, taken in a pass of its own after the measured scroll: each copy
# on the page of copies is then a copy of the item the list showed at its place, with the
# same parts (a length, badges, a tag) as that one, not only those of the first few.
SAMPLE_ITEMS = """
const main = document.querySelector('.main');
const seen = new Map();
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const take = () => {
  for (const n of main.querySelectorAll(args[0])) {
    const r = n.getBoundingClientRect();
    const top = Math.round(r.top + main.scrollTop), left = Math.round(r.left);
    if (!seen.has(top + ':' + left)) seen.set(top + ':' + left, { top, left, node: n.cloneNode(true) });
  }
};
for (let y = 0; y <= args[1] + main.clientHeight; y += Math.max(200, Math.floor(main.clientHeight / 2))) {
  main.scrollTop = y;
  await frame();
  take();
}
main.scrollTop = 0;
await frame();
window.__sampledItems = [...seen.values()].sort((a, b) => a.top - b.top || a.left - b.left).map((s) => s.node);
return window.__sampledItems.length;
"""


def children_of(pid):
    """Every process below pid (the web, network and other helper processes)."""
    kids = {}
    for p, fields in process_stats():
        kids.setdefault(int(fields[1]), []).append(p)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def mem_kb(pid):
    """(PSS, USS) of one process in kB; USS is its private pages, clean and dirty."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def pss_split_kb(pid):
    """The PSS of one process by kind of mapping: malloc's heap and arenas, other
    anonymous memory, the executable, the GL driver, other shared libraries, X
    shared memory, the rest."""
    out = {}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and all(c in "0123456789abcdef-" for c in head[0]):
                    lo, hi = (int(x, 16) for x in head[0].split("-"))
                    path = head[5] if len(head) > 5 else ""
                    if path == "[heap]" or (not path and lo % (64 << 20) == 0 and hi - lo <= (64 << 20)):
                        kind = "malloc heap and arenas"
                    elif not path:
                        kind = "other anonymous"
                    elif path.startswith("/SYSV"):
                        kind = "X shared memory"
                    elif os.path.basename(path) == "quillmoor":
                        kind = "the executable"
                    elif any(k in path for k in ("LLVM", "/dri/", "gallium", "libz3", "libEGL", "libGLX", "libgbm")):
                        kind = "GL driver"
                    elif ".so" in path:
                        kind = "other shared libraries"
                    else:
                        kind = "other"
                elif line.startswith("Pss:") and kind:
                    out[kind] = out.get(kind, 0) + int(head[1])
    except OSError:
        pass
    return out


def start_floor(desk, size, address=None, home="floor-home"):
    """Starts the bare web view in this desktop (showing `address` when given); answers its
    process once its page is drawn."""
    binary = os.path.join(BUILD_DIR, "bench", "bench_webview_floor")
    env = desk.base_env({"HOME": os.path.join(desk.root, home)})
    proc = subprocess.Popen([binary, str(size[0]), str(size[1])] + ([address] if address else []), env=env,
                            stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "drawn":
        proc.kill()
        proc.wait()
        raise RuntimeError("the bare web view did not draw its page")
    return proc


def beside_bare(desk, size, address, home):
    """Starts a bare web view and the one showing `address` side by side, alone in the
    desktop; answers the memory rows of each, taken once both have drawn."""
    shown = []
    try:
        shown.append(start_floor(desk, size, home=home + "-bare"))
        shown.append(start_floor(desk, size, address, home))
        time.sleep(3)
        return tuple(memory_rows(p.pid) for p in shown)
    finally:
        for p in shown:
            p.kill()
            p.wait()


def memory_rows(root):
    """(name, pid, PSS, USS) for a process and every process below it."""
    rows = []
    for p in [root] + children_of(root):
        pss, uss = mem_kb(p)
        if pss:
            rows.append((name_of(p), p, pss, uss))
    return rows


# The X server's own event: a press and release of the left button sent with XTest, the
# time taken as the press is flushed to the server.
def x_click(display):
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open the X display " + display)
    try:
        xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
        x11.XSync(dpy, 0)
        sent = time.time()
        xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
        x11.XSync(dpy, 0)
        return sent
    finally:
        x11.XCloseDisplay(dpy)


def make_downloads(folder, count, channels, picture):
    """`count` small files in the download folder's layout, spread over the followed
    channels, each with its picture beside it as the app saves it (a link to the file
    `picture`), and the folder's index saying what each is; answers the page's saved list
    (its last 300, as the app keeps) and the ids."""
    index, history = {}, []
    for i in range(count):
        _, cid, _ = channels[i % len(channels)]
        ch = f"Channel {i % len(channels)}"
        vid = f"D{i:010d}"
        title = f"Downloaded video {i}"
        d = os.path.join(folder, ch, "Videos", title)
        os.makedirs(d, exist_ok=True)
        name = f"{title} [{vid}].mp4"
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"\0" * 64)
        # Pictures the app has saved before: without them the sync's first pass would fetch
        # and write one for each download while the views are measured.
        os.link(picture, os.path.join(d, f"{title} [{vid}].jpg"))
        info = {"videoId": vid, "title": title, "qualityLabel": "1080p", "height": 1080, "at": 1700000000000 + i,
                "thumbnail": f"https://i.ytimg.com/vi/{vid}/hqdefault.jpg",
                "channel": {"channelId": cid, "name": ch},
                "video": {"videoId": vid, "title": title, "published": "2020-01-01T00:00:00Z", "duration": "3:00",
                          "channelId": cid, "isShort": False}}
        index[name] = info
        history.append({**info, "path": os.path.join(d, name), "sourceId": "yt:" + cid})
    with open(os.path.join(folder, ".quillmoor.json"), "w") as f:
        json.dump({"about": "Quillmoor's notes on these downloads", "files": index, "version": 1}, f)
    return history[-300:], [h["videoId"] for h in history]


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))]


def frames_text(frames, p95="95th percentile"):
    """A scroll's frame times as the benchmarks print them."""
    return (f"median {statistics.median(frames):.1f} ms, {p95} {pct(frames, 0.95):.1f} ms, "
            f"worst {max(frames):.1f} ms")


def picture_place(app, base, item, picture):
    """Where the first `item` of the list shows its `picture` (selectors), for the still page
    with pictures (STILL_PAGE's third argument)."""
    return app.eval("""const item = document.querySelector(args[1]);
      const r = item.getBoundingClientRect(), p = item.querySelector(args[2]).getBoundingClientRect();
      return { base: args[0], left: p.left - r.left, top: p.top - r.top, width: p.width, height: p.height };""",
                    base, item, picture)


def measured_scroll(app, items=None, busy=None, what="the scrolling"):
    """Scrolls the main area 80 px a frame for 400 frames (SCROLL_FRAMES, `items` the drawn
    items' selector); answers the scroll's result and, with `busy` ({pid: name}), each of those
    processes' (name, share of a processor, seconds) over it."""
    cpu0 = {p: cpu_seconds([p]) for p in busy or {}}
    t0 = time.monotonic()
    app.eval(SCROLL_FRAMES, 80, 400, *([items] if items else []))
    result = wait_until(lambda: app.eval("return window.__scrolled;"), timeout=600, interval=0.05, what=what)
    wall = time.monotonic() - t0
    return result, [(busy[p], (cpu_seconds([p]) - cpu0[p]) / wall, wall) for p in busy or {}]


def scroll_still(app, count, items, pic=None, copies=False, busy=None, what="the still page's scrolling"):
    """Puts up the still page of `count` boxes (STILL_PAGE, over the `items` selector; `copies`
    True or 'least' for the pages of copies) and scrolls it as the list was; answers its shape
    and what measured_scroll answers."""
    shape = app.eval(STILL_PAGE, count, items, pic, copies)
    time.sleep(1)
    return (shape, *measured_scroll(app, ".main .still", busy, what))


def shares_text(shares, frames):
    """Each process's share of a processor over a scroll, with the web process's processor time
    per frame shown (its share while saturated says little of what a frame costs it)."""
    out = []
    for name, share, wall in shares:
        # The scroll's first three frames are not among those reported, but were drawn.
        per = f" ({share * wall * 1000 / (len(frames) + 3):.1f} ms a frame)" if name.startswith("WebKitWeb") else ""
        out.append(f"{name} {share * 100:.0f} %{per}")
    return ", ".join(out)


# Answers once the page has drawn frames for a second with no gap over 50 ms between them.
SETTLED = """
return await new Promise((settled) => {
  let last = performance.now();
  let since = last;
  const tick = (t) => {
    if (t - last > 50) since = t;
    last = t;
    if (t - since >= 1000) settled(true);
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
"""


THUMBS_DRAWN = """
const imgs = [...document.querySelectorAll('#content .card img')];
const main = document.querySelector('.main').getBoundingClientRect();
const seen = imgs.filter((i) => { const r = i.getBoundingClientRect(); return r.bottom > main.top && r.top < main.bottom; });
return { seen: seen.length, decoded: seen.filter((i) => i.complete && i.naturalWidth > 120).length };
"""


def mb(kb):
    return kb / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=None, help="the quillmoor to measure (default: build/quillmoor)")
    ap.add_argument("--channels", type=int, default=100)
    ap.add_argument("--videos", type=int, default=30)
    ap.add_argument("--downloads", type=int, default=5000)
    ap.add_argument("--compositing", action="store_true", help="let WebKit composite, as for users")
    a = ap.parse_args()
    shown = a.channels * a.videos
    with PictureHost() as pics, FakeYouTube(a.channels, videos=a.videos) as yt, Desktop(compositing=a.compositing) as desk:
        write_sources(desk, yt.channels)
        folder = os.path.join(desk.root, "Saved")
        os.makedirs(folder, exist_ok=True)
        picture = pics.saved_picture(os.path.join(desk.root, "saved-picture.jpg"))
        saved, ids = make_downloads(folder, a.downloads, yt.channels, picture) if a.downloads else ([], [])
        env = {**yt.env(), "QM_YOUTUBE_IMAGE_BASE": pics.base}
        with QmApp(desk, env=env, binary=a.bin) as app:
            app.wait("document.readyState === 'complete'")
            # The download folder and what the page kept of it; every download asked about
            # lately, as for a user who has run the app before.
            app.eval("""
              const s = JSON.parse(localStorage.getItem('settings') || '{}');
              s.downloadFolder = args[0];
              localStorage.setItem('settings', JSON.stringify(s));
              localStorage.setItem('download-history', JSON.stringify(args[1]));
              const now = Date.now();
              localStorage.setItem('gone-checked', JSON.stringify(Object.fromEntries(args[2].map((id) => [id, now]))));
              return true;""", folder, saved, ids)
            app.eval("location.reload(); return true;")
            app.wait("window.__QM__ && document.readyState === 'complete'", timeout=90)
            wid = wait_until(lambda: desk.windows_named("Quillmoor"), timeout=60, what="the main window")[0]
            wait_until(lambda: app.eval("""const s = await import('/js/store.js');
                return Object.keys(s.state.feeds).length === args[0];""", a.channels), timeout=240, interval=0.5,
                       what="every feed")
            records = app.eval("""
              const sync = await import('/js/downloads/sync.js');
              await sync.syncDownloads();
              return (await import('/js/downloads/history.js')).downloads.size;""", timeout=600) if a.downloads else 0
            # The click waits for the start's work to end (the sync's index write, the
            # player's warm-up): a second of frames none of which took over 50 ms.
            app.eval(SETTLED, timeout=120)
            x, y = app.eval(CLICK_TO_DRAWN)
            wx, wy, _, _ = desk.geometry(wid)
            desk.xdotool("mousemove", int(wx + x), int(wy + y))
            time.sleep(0.5)
            sent = x_click(desk.display)
            drawn = wait_until(lambda: app.eval("return window.__drawn;"), timeout=120, what="All videos drawn")
            click_ms = drawn["at"] - sent * 1000
            thumbs = wait_until(lambda: (lambda t: t if t["seen"] and t["decoded"] == t["seen"] else None)(app.eval(THUMBS_DRAWN)),
                                timeout=120, interval=0.25, what="the thumbnails on screen")
            time.sleep(2)
            pids = app.app_pids()
            root = min(pids) if pids else None
            busy = {p: name_of(p) for p in ([root] + children_of(root) if root else [])}
            busy[desk.procs[0].pid] = "Xvfb"
            scroll, share = measured_scroll(app, busy=busy)
            sampled = app.eval(SAMPLE_ITEMS, "#content .card", 80 * 400, timeout=300)
            # Back at the top, its thumbnails drawn: the memory of the app and, at the same
            # moment, of the bare web view beside it.
            app.eval("document.querySelector('.main').scrollTop = 0; return true;")
            wait_until(lambda: (lambda t: t if t["seen"] and t["decoded"] == t["seen"] else None)(app.eval(THUMBS_DRAWN)),
                       timeout=120, interval=0.25, what="the thumbnails at the top again")
            size = desk.geometry(wid)[2:]
            # The lists the page holds, as the answers it got them in (feeds and Shorts), for the
            # floor that holds the same records below.
            pics.lists = [t.encode() for t in app.eval("""const s = await import('/js/store.js');
                const answer = (p) => JSON.stringify({ videos: p.videos, continuation: p.continuation || null });
                return [...Object.values(s.state.feeds), ...Object.values(s.state.shorts)]
                  .filter((p) => p && Array.isArray(p.videos)).map(answer);""", timeout=120)]
            held = sum(len(t) for t in pics.lists)
            drawn_pictures = app.eval("""return [...document.querySelectorAll('#content .card img')]
                .filter((i) => i.complete && i.naturalWidth > 0).length;""")
            card_width = app.eval("return Math.round(document.querySelector('#content .card img').getBoundingClientRect().width);")
            pic = picture_place(app, pics.base, "#content .card", "img")
            floors = []
            try:
                floors.append(start_floor(desk, size))
                floors.append(start_floor(desk, size, f"{pics.base}/floor.html?n={drawn_pictures}&w={card_width}",
                                          "floor-pics-home"))
                time.sleep(3)
                pids = app.app_pids()
                root = min(pids) if pids else None
                rows = memory_rows(root) if root else []
                floor, pics_floor = (memory_rows(p.pid) for p in floors)
                # Measured apart, after the others: pages of the media libraries that both map are
                # then no longer private to either, which would lower the app's own figure above.
                floors.append(start_floor(desk, size, f"{pics.base}/floor.html?n={drawn_pictures}&w={card_width}&clip=1",
                                          "floor-media-home"))
                time.sleep(3)
                media_rows = memory_rows(root) if root else []
                media_floor = memory_rows(floors[-1].pid)
            finally:
                for p in floors:
                    p.kill()
                    p.wait()
            split = pss_split_kb(root) if root else {}
            app.eval(SCROLL_FRAMES, 0, 300)
            idle = wait_until(lambda: app.eval("return window.__scrolled;"), timeout=600, interval=0.05, what="idle frames")
            still_shape, still, still_share = scroll_still(app, shown, "#content .card", busy=busy)
            # Then the same still page with a picture in each box where a card has its own, and made
            # of copies of the list's own cards.
            _, still_pics, _ = scroll_still(app, shown, ".main .still", pic,
                                            what="the still page's scrolling with pictures")
            _, copies, copies_share = scroll_still(app, shown, ".main .still", copies=True, busy=busy,
                                                   what="the page of copies' scrolling")
            _, least, least_share = scroll_still(app, shown, ".main .still", copies="least", busy=busy,
                                                 what="the page of least cards' scrolling")
        # Once the app has gone: the bare view that has played the clip, beside a bare view, with
        # nothing else in the desktop mapping the media libraries (so their pages count as its own).
        clip_page = f"{pics.base}/floor.html?n={drawn_pictures}&w={card_width}&clip=1"
        bare_alone, media_alone = beside_bare(desk, size, clip_page, "floor-media-alone-home")
        # Then that view holding the app's lists as well: each answer asked for and parsed by
        # WebKit's own JSON reader, its videos kept (what WebKit takes to hold the records
        # "All videos" is made of, before any page of the app's).
        bare_alone2, lists_alone = beside_bare(desk, size, f"{clip_page}&lists={len(pics.lists)}",
                                               "floor-lists-alone-home")
    pss = sum(r[2] for r in rows)
    uss = sum(r[3] for r in rows)
    fpss = sum(r[2] for r in floor)
    fuss = sum(r[3] for r in floor)
    print(f"{a.channels} channels x {a.videos} videos, {a.downloads} downloads ({records} records after the sync), "
          f"\"All videos\" ({shown} videos, {drawn['cards']} cards in the page), {pics.served} pictures served, "
          f"compositing {'as WebKit decides' if a.compositing else 'off'}; load average {os.getloadavg()[0]:.1f}")
    print(f"Click on All videos (the X event) to its cards drawn: {click_ms:.0f} ms "
          f"(from the page's press event: {drawn['ms']:.0f} ms; from the press: the click {drawn['click']:.0f} ms, "
          f"the view drawn into the page {drawn['handled']:.0f} ms, the first frame with its cards {drawn['frame']:.0f} ms; "
          f"the next frame {drawn['next']:.0f} ms)")
    f = scroll["frames"]
    print(f"Scrolling ({len(f)} frames over {scroll['height']} px): median {statistics.median(f):.1f} ms, "
          f"95th percentile {pct(f, 0.95):.1f} ms, worst {max(f):.1f} ms")
    for label, want in (("the window of cards moved", True), ("it did not", False)):
        part = [x for x, m in zip(f, scroll["moved"]) if m == want]
        if part:
            print(f"  frames in which {label}: {len(part)}, median {statistics.median(part):.1f} ms, "
                  f"95th percentile {pct(part, 0.95):.1f} ms")
    print("  processor share while scrolling: " + shares_text(share, scroll["frames"]))
    print(f"  the floor: a still page of {shown} plain boxes in {still_shape['cols']} columns"
          f"{', windowed like the list' if still_shape['windowed'] else ''}, scrolled the same way: "
          f"{frames_text(still['frames'])}")
    print("    processor share while it scrolls: " + shares_text(still_share, still["frames"]))
    print(f"  the same still page, each box with a picture where a card has its own, loaded as it comes in and never "
          f"asked for before: {frames_text(still_pics['frames'])}")
    for page, result, page_share in (
            (f"a copy of the card the list showed at its place ({sampled} cards taken as the scroll passed them; their "
             f"elements and the app's styles, a title of its own, pictures never asked for before), scrolled the same way",
             copies, copies_share),
            ("the look of one of those cards in the fewest elements (its picture in a rounded box with its pills, the "
             "channel's letter and name, the title and the meta line, in the app's styles; no buttons, save corner or "
             "wrappers)", least, least_share)):
        print(f"  the same still page, each box {page}: {frames_text(result['frames'])}")
        print("    processor share while it scrolls: " + shares_text(page_share, result["frames"]))
    f = idle["frames"]
    print(f"  frames with nothing to draw: median {statistics.median(f):.1f} ms, "
          f"95th percentile {pct(f, 0.95):.1f} ms (the page's clock counts whole milliseconds)")
    print(f"Memory with {thumbs['decoded']} thumbnails on screen drawn, USS (private) and PSS, by process, and at the "
          f"same moment a bare GTK window of {size[0]}x{size[1]} with one web view:")
    for name, pid, p, u in rows:
        print(f"  app  {name:<22} {pid:>8}  USS {mb(u):7.1f} MB  PSS {mb(p):7.1f} MB")
    for name, pid, p, u in floor:
        print(f"  bare {name:<22} {pid:>8}  USS {mb(u):7.1f} MB  PSS {mb(p):7.1f} MB")
    for name, pid, p, u in pics_floor:
        print(f"  bare, {drawn_pictures} pictures {name:<13} {pid:>8}  USS {mb(u):7.1f} MB  PSS {mb(p):7.1f} MB")
    for name, pid, p, u in media_floor:
        print(f"  bare, pictures, clip {name:<12} {pid:>8}  USS {mb(u):7.1f} MB  PSS {mb(p):7.1f} MB")
    puss = sum(r[3] for r in pics_floor)
    muss = sum(r[3] for r in media_floor)
    print(f"  the app and its processes: USS {mb(uss):.1f} MB, PSS {mb(pss):.1f} MB; the bare web view and its: "
          f"USS {mb(fuss):.1f} MB, PSS {mb(fpss):.1f} MB; USS {uss / fuss if fuss else 0:.2f} x the bare web view's")
    print(f"  the same bare web view showing the {drawn_pictures} pictures the app had drawn, {card_width} px wide: "
          f"USS {mb(puss):.1f} MB; the app's USS {uss / puss if puss else 0:.2f} x that")
    muss_app = sum(r[3] for r in media_rows)
    print(f"  then, beside the app, that bare view once it has also played the app's warm-up clip, muted, as the app's "
          f"page does at start: its USS {mb(muss):.1f} MB; the app's USS falls to {mb(muss_app):.1f} MB at that moment "
          f"(by {mb(uss - muss_app):.1f} MB: the media pipeline's pages, which the two now share, and what the "
          f"engine has collected since)")
    auss, amuss = sum(r[3] for r in bare_alone), sum(r[3] for r in media_alone)
    print(f"  once the app has gone, that view (pictures and the clip played) beside a bare web view: USS {mb(amuss):.1f} MB "
          f"against {mb(auss):.1f} MB, {amuss / auss if auss else 0:.2f} x the bare web view's (WebKit's media pipeline "
          f"here); the app's USS {uss / amuss if amuss else 0:.2f} x that")
    for name, pid, p, u in lists_alone:
        print(f"  bare, pictures, clip, lists {name:<6} {pid:>8}  USS {mb(u):7.1f} MB  PSS {mb(p):7.1f} MB")
    auss2, lists_uss = sum(r[3] for r in bare_alone2), sum(r[3] for r in lists_alone)
    print(f"  and that view also holding the app's {len(pics.lists)} lists ({mb(held / 1024):.1f} MB of answers, each asked for "
          f"and parsed by WebKit, its videos kept) beside a bare web view: USS {mb(lists_uss):.1f} MB against "
          f"{mb(auss2):.1f} MB, {lists_uss / auss2 if auss2 else 0:.2f} x the bare web view's; the app's USS "
          f"{uss / lists_uss if lists_uss else 0:.2f} x that")
    if split:
        print("The app's own process by kind of memory (PSS):")
        for kind, kb in sorted(split.items(), key=lambda kv: -kv[1]):
            print(f"  {kind:<24} {mb(kb):8.1f} MB")


if __name__ == "__main__":
    main()
