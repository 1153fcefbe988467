"""A loopback picture host for the benchmarks: /vi/<id>/<name>.jpg answered with a real
JPEG of the size YouTube gives that name (hq720 1280x720, hqdefault 480x360, ...), so the
app decodes and keeps pictures as it does for users. Each size comes in a few versions
(ImageMagick makes them once, from noise, so they compress as photos do); a video id picks
one. Channel pictures (any other path ending .jpg) are 176x176. /floor.html is a bare page
of such pictures for the benchmarks' floors, and /warm.mp4 the app's own warm-up clip;
/lists/<i>.json answers the i-th of the texts put in `lists` (404 past the last).

    with PictureHost() as pics: env["QM_YOUTUBE_IMAGE_BASE"] = pics.base
"""
import hashlib
import http.server
import os
import subprocess
import tempfile
import threading

# YouTube's picture names and their sizes.
SIZES = {
    "default": (120, 90), "mqdefault": (320, 180), "hqdefault": (480, 360), "sddefault": (640, 480),
    "hq720": (1280, 720), "maxresdefault": (1280, 720), "oardefault": (1080, 1920), "frame0": (1080, 1920),
}
AVATAR = (176, 176)
VERSIONS = 4


def _make(size, seed, folder):
    path = os.path.join(folder, f"{size[0]}x{size[1]}-{seed}.jpg")
    subprocess.run(["convert", "-size", f"{size[0] // 8}x{size[1] // 8}", "-seed", str(seed + 1), "plasma:",
                    "-resize", f"{size[0]}x{size[1]}!", "-quality", "85", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


class PictureHost:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="qm-pictures-")
        self.pictures = {}
        for size in set(SIZES.values()) | {AVATAR}:
            self.pictures[size] = [_make(size, v, self.folder) for v in range(VERSIONS)]
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "media", "warm.mp4"), "rb") as f:
            self.clip = f.read()
        self.served = 0
        self.lists = []  # answer texts (bytes) the floor page can ask for, one per list
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/warm.mp4":
                    self.send_response(200)
                    self.send_header("Content-Type", "video/mp4")
                    self.send_header("Content-Length", str(len(host.clip)))
                    self.end_headers()
                    self.wfile.write(host.clip)
                    return
                if path.startswith("/lists/") and path.endswith(".json"):
                    i = path[len("/lists/"):-len(".json")]
                    body = host.lists[int(i)] if i.isdigit() and int(i) < len(host.lists) else None
                    self.send_response(200 if body is not None else 404)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body or b"")))
                    self.end_headers()
                    self.wfile.write(body or b"")
                    return
                if path == "/floor.html":
                    # A bare page of n of the pictures at w px wide, as a floor to set the app's memory beside;
                    # with clip=1 it also plays the app's warm-up clip once, muted, as the app's page does
                    # at start, and says "ready" in its title once the clip has ended (or failed); with
                    # lists=N it also asks for the first N /lists/ texts, one after the other as the app
                    # asks for its channels' lists, keeps each answer's videos as parsed, and is ready
                    # once it has them all (and the clip, if any, has ended).
                    q = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
                    n, w = int(q.get("n", "0")), int(q.get("w", "300"))
                    imgs = "".join(f'<img src="/vi/floor{i:06d}/mqdefault.jpg" style="width:{w}px;aspect-ratio:16/9">'
                                   for i in range(n))
                    clip = ""
                    if q.get("clip") == "1":
                        clip = ("<script>window.__waits = (window.__waits || 0) + 1;"
                                "addEventListener('load', () => {"
                                "const v = document.createElement('video'); v.muted = true;"
                                "v.style.cssText = 'position:fixed;left:-10px;top:-10px;width:1px;height:1px;opacity:0';"
                                "let over = false;"
                                "const done = () => { v.removeAttribute('src'); v.load(); v.remove();"
                                "if (!over) { over = true; __waited(); } };"
                                "v.addEventListener('ended', done, { once: true }); v.addEventListener('error', done, { once: true });"
                                "document.body.append(v); v.src = '/warm.mp4'; v.play().catch(done);"
                                # A clip that never ends is left to stand (tearing it down mid-start can hang
                                # the page), and the page still says when it has waited long enough.
                                "setTimeout(() => { if (!over) { over = true; __waited(); } }, 15000); });</script>")
                    lists = int(q.get("lists", "0"))
                    if lists:
                        clip += ("<script>window.__waits = (window.__waits || 0) + 1; window.__kept = [];"
                                 "addEventListener('load', async () => {"
                                 f"for (let i = 0; i < {lists}; i++) {{"
                                 "try { const r = await fetch(`/lists/${i}.json`); const page = await r.json();"
                                 "window.__kept.push(page.videos); } catch (e) { window.__kept.push(null); } }"
                                 "__waited(); });</script>")
                    if clip:
                        clip = ("<title>wait</title><script>window.__waited = () => {"
                                "if (--window.__waits === 0) document.title = 'ready'; };</script>" + clip)
                    body = ("<!DOCTYPE html><html><head>" + clip + "</head>"
                            "<body style='margin:0;background:#1b1a18;display:flex;flex-wrap:wrap;gap:16px'>"
                            + imgs + "</body></html>").encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                parts = path.strip("/").split("/")
                name = parts[-1].rsplit(".", 1)[0] if parts else ""
                if not path.endswith(".jpg"):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                size = SIZES.get(name, AVATAR) if len(parts) >= 3 and parts[0] in ("vi", "vi_webp") else AVATAR
                key = parts[1] if len(parts) >= 3 else path
                pick = int(hashlib.md5(key.encode()).hexdigest(), 16) % VERSIONS
                body = host.pictures[size][pick]
                host.served += 1
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "max-age=86400")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a page that left closes its connections; nothing to report

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def saved_picture(self, path):
        """Writes a picture of the size the app saves beside a download (YouTube's hqdefault)
        to `path`, outside the download folder, for the benchmarks' downloads to link to."""
        with open(path, "wb") as f:
            f.write(self.pictures[SIZES["hqdefault"]][0])
        return path

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
