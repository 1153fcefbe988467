"""End-to-end harness: the real quillmoor under Xvfb.

Each test gets a private X display (Xvfb, optionally with the openbox window
manager), a private D-Bus session bus and temporary HOME / XDG folders, then
starts the app either through WebKitWebDriver (to run scripts in its main page
and take page screenshots) or as a plain child process (to watch exit codes).

    from harness import Desktop, QmApp
    with Desktop() as desk:
        with QmApp(desk) as app:
            app.wait("document.readyState === 'complete'")
            app.eval("return await __QM__.invoke('app_ready', {light: false})")
            desk.screenshot("out/main.png")

Environment: QM_BIN (the app), QM_BUILD_DIR, QM_SOURCE_DIR (set by ctest).
"""

import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(HERE, "out")
BIN = os.environ.get("QM_BIN") or os.path.join(HERE, "..", "..", "build", "quillmoor")
BUILD_DIR = os.environ.get("QM_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")
SOURCE_DIR = os.environ.get("QM_SOURCE_DIR") or os.path.join(HERE, "..", "..")
SANITIZER_ENV = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
# Set by scripts/sanitize.sh: each run's own output is kept there.
SANITIZER_LOG_DIR = os.environ.get("QM_SANITIZER_LOG_DIR")


# What the app logs when the inspector port WebKitWebDriver chose for it was taken meanwhile.
INSPECTOR_TAKEN = "Failed to start remote inspector server"


class InspectorPortTaken(RuntimeError):
    """The app could not open the inspector port its driver chose for it."""


class SessionGone(RuntimeError):
    """The driver no longer has the app's page: waiting longer cannot bring it back."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(fn, timeout=60.0, interval=0.05, what="condition"):
    """Polls fn until it returns a truthy value; raises TimeoutError after timeout seconds.

    The bounds are generous on purpose: a loaded machine may be many times slower than this one.
    """
    end = time.monotonic() + timeout
    last_exc = None
    while time.monotonic() < end:
        try:
            v = fn()
            if v:
                return v
        except SessionGone:
            raise
        except Exception as e:  # the condition may not be readable yet
            last_exc = e
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for {what}" + (f" (last error: {last_exc})" if last_exc else ""))


def cpu_seconds(pids):
    """User and system processor seconds the processes have used so far (gone ones count 0)."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / tick


class CommandCalls:
    """For test cases that keep the running app in self.app: a command called from its main
    page, answered as {ok, v} or {ok: false, e}, with helpers that expect one or the other."""

    def invoke(self, cmd, args=None, timeout=120):
        return self.app.eval("""
            try { return {ok: true, v: await __QM__.invoke(args[0], args[1])}; }
            catch (e) { return {ok: false, e}; }""", cmd, args or {}, timeout=timeout)

    def ok(self, cmd, args=None, timeout=120):
        r = self.invoke(cmd, args, timeout)
        self.assertTrue(r["ok"], f"{cmd} failed: {r.get('e')!r}")
        return r["v"]

    def error(self, cmd, args=None, timeout=120):
        r = self.invoke(cmd, args, timeout)
        self.assertFalse(r["ok"], f"{cmd} should fail, answered {r.get('v')!r}")
        e = r["e"]
        return e["message"] if isinstance(e, dict) else e


def process_stats():
    """(pid, fields) for every process: fields are /proc/PID/stat's after the name
    (state, parent, process group, ...)."""
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                yield int(d), f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue


def end_fake(proc):
    """Closes a fake server's pipes and waits for it to end, killing it after 5 s."""
    proc.stdin.close()
    proc.stdout.close()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()


class LoopbackSite:
    """A small web site on 127.0.0.1 for pages and frames a test needs. route(path) answers
    (status, content type, body bytes[, further headers]) for each GET; every path asked for
    is kept in order."""

    def __init__(self, route):
        self.paths = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                site.paths.append(self.path)
                status, kind, body, *more = route(self.path)
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                for name, value in (more[0] if more else {}).items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Desktop:
    """A private X display with an optional window manager, a session bus and empty home folders."""

    def __init__(self, wm=True, size="1600x1000x24", home=None, compositing=True):
        self.wm = wm
        # WebKit composites as it does for users. Without it each video frame waits on the
        # page's main thread, and a pause() that races a frame's draw can hang the web process.
        self.compositing = compositing
        self.size = size
        self.own_home = home is None
        self.root = home or tempfile.mkdtemp(prefix="qm-e2e-")
        self.procs = []
        self.env = {}

    # folders -------------------------------------------------------------
    @property
    def home(self):
        return os.path.join(self.root, "home")

    @property
    def config_dir(self):
        return os.path.join(self.root, "home", ".config", "com.quillmoor.app")

    @property
    def data_dir(self):
        return os.path.join(self.root, "home", ".local", "share", "com.quillmoor.app")

    def __enter__(self):
        os.makedirs(self.home, exist_ok=True)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.size, "-nolisten", "tcp", "+extension", "RANDR"],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        num = b""
        while not num.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            num += chunk
        os.close(r)
        self.display = ":" + num.decode().strip()
        self.env = {
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "" if self.compositing else "1",
            # Xvfb has no GPU: WebKit's GPU painting threads draw through Mesa's software GL, whose
            # shader compiler crashes when several of them compile at once on a loaded machine
            # (segfaults of SkiaGPUWorker threads in libLLVM-15 and swrast_dri, seen in the kernel
            # log here), taking the page with it. Its processor painting threads paint the tiles
            # instead; composition still goes through GL as for users.
            "WEBKIT_SKIA_GPU_PAINTING_THREADS": "0",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "QM_TEST_DIALOG_LOG": self.dialog_log,
        }
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.base_env())
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if self.wm:
            self._start_wm()
        return self

    def _start_wm(self):
        # A window manager that dies while starting is started again; what it said is kept.
        log_path = os.path.join(self.root, "openbox.log")
        for attempt in range(3):
            log = open(log_path, "ab")
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.base_env(),
                                  stdout=log, stderr=subprocess.STDOUT)
            log.close()
            self.procs.append(wm)
            try:
                wait_until(lambda: self._wm_running() or wm.poll() is not None, timeout=60,
                           what="the window manager")
            except TimeoutError:
                with open(log_path, "rb") as f:
                    raise TimeoutError("the window manager did not start: " + f.read()[-2000:].decode(errors="replace"))
            if wm.poll() is None:
                return
        with open(log_path, "rb") as f:
            raise RuntimeError("the window manager keeps failing: " + f.read()[-2000:].decode(errors="replace"))

    def _wm_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.base_env(),
                             capture_output=True, text=True)
        return "window id" in out.stdout

    def base_env(self, extra=None):
        env = {k: v for k, v in self.env.items() if v != ""}
        # A sanitizer run's settings reach the app (and its log folder, see QmApp.stop).
        for k in SANITIZER_ENV:
            if os.environ.get(k):
                env[k] = os.environ[k]
        if extra:
            env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if self.own_home:
            shutil.rmtree(self.root, ignore_errors=True)

    # looking at the screen ------------------------------------------------
    def screenshot(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        subprocess.run(["import", "-window", "root", path], env=self.base_env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *map(str, args)], env=self.base_env(), capture_output=True, text=True)
        return out.stdout.strip()

    # answering the folder and file dialogs -----------------------------------
    @property
    def dialog_log(self):
        """Where each run of the app reports its open dialogs (see dialog_states)."""
        return os.path.join(self.root, "dialogs.log")

    def dialog_states(self):
        """What the app reported of its folder and file dialogs, oldest first: for each change
        of a dialog's state a dict of pid, n (the dialog's number in that run), title, focus
        (the focused widget's type), text, selection and loaded (the focused field's text, its
        selected range, and whether it has listed the folder its text names), settled (the
        text unchanged for a while), list (its completion list shown), holds (the path the
        dialog would answer now); once answered, answer (the path, or None)."""
        try:
            with open(self.dialog_log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            try:
                out.append(json.loads(line))
            except ValueError:  # the line being written
                pass
        return out

    def answer_folder_dialog(self, title, folder, timeout=90):
        """Answers the app's folder dialog titled `title` with `folder` as a user does: the
        folder typed into its location field, then Enter. Returns once the dialog has answered
        exactly that folder, else fails saying what it held."""
        self._answer_chooser(title, os.path.abspath(folder).rstrip("/") or "/", True, timeout)

    def answer_file_dialog(self, title, path, timeout=90):
        """As answer_folder_dialog, for a dialog that picks a file."""
        self._answer_chooser(title, os.path.abspath(path), False, timeout)

    def _answer_chooser(self, title, path, is_folder, timeout):
        # A folder is typed with its closing "/": the field then lists that folder itself, and
        # completes nothing of its parent's (a sibling whose name begins with the folder's). It
        # may still complete a name inside it, once it has listed it: that completion stays
        # selected after what was typed, and Delete takes it away. Enter is pressed only once
        # the field has listed its folder and its text has settled (nothing can change after
        # that) and the dialog holds exactly the path; what it answered is checked as well.
        typed = path.rstrip("/") + "/" if is_folder else path
        answered = self.__dict__.setdefault("_answered_dialogs", set())
        end = time.monotonic() + timeout

        def left():
            return max(1.0, end - time.monotonic())

        key = wait_until(lambda: next(((s["pid"], s["n"]) for s in self.dialog_states()
                                       if s.get("title") == title and (s["pid"], s["n"]) not in answered), None),
                         timeout=left(), what=f"the dialog {title!r}")
        answered.add(key)

        def state():
            mine = [s for s in self.dialog_states() if (s["pid"], s["n"]) == key]
            return mine[-1] if mine else {}

        def in_field(s):
            return s.get("focus") == "GtkFileChooserEntry"

        def held(s):
            return f"its location field held {s.get('text')!r} (selected {s.get('selection')}), " \
                   f"the focus was on {s.get('focus')}, it would answer {s.get('holds')!r}"

        wid = wait_until(lambda: (self.windows_named(title) or [None])[0], timeout=left(),
                         what=f"the dialog {title!r} on screen")
        # A completion list's row under the pointer would be picked by Enter.
        self.xdotool("mousemove", 0, 0)
        if self.wm:
            self.xdotool("windowactivate", "--sync", wid)
        self.xdotool("windowfocus", "--sync", wid)
        # Ctrl+L shows the location field and focuses it, but hides it when it has the focus
        # already (the dialog opens with the field when it had it last time).
        while not in_field(state()):
            self.xdotool("key", "--clearmodifiers", "ctrl+l")
            try:
                wait_until(lambda: in_field(state()), timeout=min(10.0, left()), what="the location field")
            except TimeoutError:
                if time.monotonic() > end:
                    raise AssertionError(f"the dialog {title!r} never had its location field: " + held(state()))
        retypes = 0
        wrong_since = None

        def type_path():
            self.xdotool("key", "--clearmodifiers", "ctrl+a")
            self.xdotool("type", "--delay", "10", typed)

        type_path()
        while True:
            s = state()
            if time.monotonic() > end and "answer" not in s:
                raise AssertionError(f"the dialog {title!r} never settled on {typed!r}: " + held(s))
            if "answer" in s:
                raise AssertionError(f"the dialog {title!r} answered {s['answer']!r} before Enter, not {path!r}")
            text = s.get("text") or ""
            lo, hi = sorted(s.get("selection") or (0, 0))
            before = text[:lo] if lo != hi else text
            if not in_field(s):
                raise AssertionError(f"the dialog {title!r} lost its location field: " + held(s))
            if s.get("loaded") and lo != hi and before == typed and hi == len(text):
                # The field's own completion of a name inside the folder.
                self.xdotool("key", "Delete")
                try:
                    wait_until(lambda: state() != s, timeout=min(10.0, left()), what="the completion to go")
                except TimeoutError:
                    pass
                continue
            if s.get("loaded") and s.get("settled") and text == typed and lo == hi:
                if s.get("holds") != path:
                    raise AssertionError(f"the dialog {title!r} would answer {s.get('holds')!r}, not {path!r}: "
                                         + held(s))
                # Enter with the field's completion list open only closes the list; then
                # (nothing left to change) it answers. Pressed once per state seen, so no
                # Enter is left over for the window behind the dialog.
                self.xdotool("key", "Return")
                wait_until(lambda: "answer" in state() or state() != s, timeout=left(),
                           what=f"the dialog {title!r} to answer Enter")
                if "answer" in state():
                    break
                continue
            if typed.startswith(before):
                wrong_since = None
            elif wrong_since is None or wrong_since[0] != s:
                wrong_since = (s, time.monotonic())
            elif time.monotonic() - wrong_since[1] > 3:
                # Not on the way to the path and not moving: keys lost or taken by something
                # else. Typed again (all of it replaced), a few times at most.
                retypes += 1
                if retypes > 3:
                    raise AssertionError(f"the dialog {title!r} did not take the typed path {typed!r}: " + held(s))
                wrong_since = None
                type_path()
                continue
            time.sleep(0.05)
        got = state()["answer"]
        if got != path:
            raise AssertionError(f"the dialog {title!r} answered {got!r}, not {path!r}")
        wait_until(lambda: not self.windows_named(title), timeout=left(), what=f"the dialog {title!r} to close")

    def windows_named(self, name="Quillmoor", only_visible=True):
        args = ["search"] + (["--onlyvisible"] if only_visible else []) + ["--name", f"^{name}$"]
        out = self.xdotool(*args)
        return [int(x) for x in out.split()] if out else []

    def geometry(self, wid):
        """(x, y, width, height) of an X window, as the window manager placed it."""
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def _alive(pid):
    """Whether pid still runs (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# What a page script threw, as plain data: an error's name, message and String() beside its
# stack (JavaScriptCore's stack for the script itself is just "@" frames, naming nothing),
# any other value as it is.
_THROWN = ("(e instanceof Error || (e && typeof e === 'object' && 'stack' in e)) ? "
           "{thrown: String(e), name: String(e.name), message: String(e.message), stack: String(e.stack || ''), "
           "line: e.line, column: e.column} : e")
# Frames of the script itself and of the driver that ran it.
_NO_PLACE_FRAMES = ("@", "Promise@[native code]", "_execute@", "evaluateJavaScriptFunction@")


def describe_thrown(e, body=None):
    """A sentence for what a page script threw (see _THROWN); body, the script's text, names
    the line that threw when no frame of the page's own code does."""
    if not (isinstance(e, dict) and "thrown" in e):
        return repr(e)
    text = e["thrown"]
    if e.get("message") and e["message"] not in text:
        text += f" ({e['message']})"
    frames = [f for f in (e.get("stack") or "").splitlines() if f.strip() and f.strip() not in _NO_PLACE_FRAMES]
    if frames:
        return text + "\n" + "\n".join(frames)
    line = e.get("line")
    if body is not None and isinstance(line, int):
        # The script's line 1 is the driver's wrapper and line 2 the one eval() puts around body.
        lines = body.split("\n")
        if 0 <= line - 2 < len(lines) and lines[line - 2].strip():
            text += f", at the script's line {line - 1}: {lines[line - 2].strip()}"
    return text


class QmApp:
    """One run of quillmoor on a Desktop.

    driver=True starts it through WebKitWebDriver so eval() can run scripts in the
    main page; driver=False starts it as a child process whose exit code can be read.
    """

    def __init__(self, desk, args=(), env=None, driver=True, binary=None, start_timeout=240):
        self.desk = desk
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.driver = driver
        self.binary = binary or BIN
        self.start_timeout = start_timeout
        self.proc = None
        self.wd = None
        self.session = None
        self.tag = f"qm-{os.getpid()}-{time.monotonic_ns()}"
        # A sanitizer run keeps each app's log in its own folder from the start: a clean-up that
        # stops the app after its desktop is gone (addCleanup runs after tearDown) still has it.
        self.log_path = os.path.join(SANITIZER_LOG_DIR or desk.root, f"app-{self.tag}.log")

    # lifecycle -------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        # The app checks GitHub for the ad blocker at every start: nothing answers there in a test
        # unless the test brings its own fake.
        return self.desk.base_env({"QM_TEST_TAG": self.tag, "QM_GITHUB_API_BASE": "http://127.0.0.1:9", **self.extra_env})

    def start(self):
        if not self.driver:
            self.log = open(self.log_path, "wb")
            self.proc = subprocess.Popen([self.binary, *self.args], env=self.env(), stdout=self.log,
                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            return self
        # WebKitWebDriver picks the app's inspector port itself; another process on the machine
        # can take it before the app binds it, and the app then never answers the driver.
        # That start is given up at once and made again.
        for attempt in range(3):
            self.start_driver()
            try:
                return self.start_session()
            except InspectorPortTaken:
                self.stop()
                if attempt == 2:
                    raise

    def start_driver(self):
        """WebKitWebDriver alone, answering on its port (start_session then starts the app)."""
        port = free_port()
        env = self.env()
        env["QM_AUTOMATION"] = "1"
        self.log = open(self.log_path, "wb")
        self.wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=self.log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        wait_until(lambda: self._status_ok(), timeout=60, what="WebKitWebDriver")
        return self

    def start_session(self):
        """The driver starts the app and answers once its main page is there."""
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args}}}}
        answer = {}

        def post():
            try:
                answer["res"] = self._req("POST", "/session", caps, timeout=self.start_timeout)
            except Exception as e:  # handed to the waiting thread
                answer["err"] = e
        asking = threading.Thread(target=post, daemon=True)
        asking.start()
        while asking.is_alive():
            asking.join(0.2)
            if asking.is_alive() and INSPECTOR_TAKEN in self.output():
                raise InspectorPortTaken(self.output())
        if "err" in answer:
            raise answer["err"]
        res = answer["res"]
        self.session = res["value"]["sessionId"]
        self._script_timeout = None
        return self

    def _status_ok(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1) as r:
                return r.status == 200
        except (urllib.error.URLError, ConnectionError):
            return False

    def _req(self, method, path, body=None, timeout=60, report=True):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            said = e.read()[:2000]
            if b"invalid session id" in said and self.session and path.startswith(f"/session/{self.session}"):
                # The driver drops the session when the page's web process is gone (a crash, or
                # a hang it gave up on) or when the app itself is: which one it was, and what
                # the app printed last, is all a run's output will keep of it.
                raise SessionGone(f"WebDriver {method} {path}: {e.code} {said!r}; " + self.state_report())
            raise RuntimeError(f"WebDriver {method} {path}: {e.code} {said!r}")
        except TimeoutError as e:
            if not report:
                raise
            # The driver itself gave no answer: the app's or a web process's main thread is
            # stuck. Where each one's threads were is kept for the report.
            raise TimeoutError(f"WebDriver {method} {path} gave no answer in {timeout} s; "
                               + self.threads_report()) from e

    def state_report(self):
        """A sentence on which of the app's processes are left, and the end of its log."""
        apps, webs = self.app_pids(), self.web_pids()
        noise = ("ALSA lib", "AL lib:", "GL video sink")
        tail = [ln for ln in self.output().splitlines() if ln.strip() and not any(n in ln for n in noise)][-25:]
        return (f"app processes left: {apps or 'none'}, web processes left: {webs or 'none'}; "
                "the app's log ends:\n  " + "\n  ".join(tail or ["(nothing)"]))

    def threads_report(self):
        """Writes the stacks of the app's and its web processes' threads (through gdb, when
        installed) to a file in OUT_DIR; answers a sentence naming it."""
        pids = self.app_pids() + self.web_pids()
        if not pids:
            return "no process of the app is left"
        if not shutil.which("gdb"):
            return "gdb is not installed, so no stacks were taken"
        os.makedirs(OUT_DIR, exist_ok=True)
        path = os.path.join(OUT_DIR, f"stacks-{self.tag}.txt")
        with open(path, "w") as f:
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/comm") as c:
                        f.write(f"==== {pid} {c.read().strip()}\n")
                    f.flush()
                    subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt 40"], stdout=f,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
                except (OSError, subprocess.TimeoutExpired) as e:
                    f.write(f"(no stacks: {e})\n")
        # The main threads' innermost frames in the message itself: a run's output is often
        # all that is kept of it.
        with open(path, errors="replace") as f:
            text = f.read()
        tops = []
        for block in text.split("==== ")[1:]:
            head, _, rest = block.partition("\n")
            at = rest.find("\nThread 1 ")
            if at < 0:
                at = rest.find("Thread 1 ")
            frames = [ln for ln in rest[at:].splitlines()[1:] if ln.startswith("#")][:12] if at >= 0 else []
            tops.append(f"{head}:\n  " + "\n  ".join(frames or ["(no main thread stack)"]))
        return f"the stacks of its processes are in {path}; main threads:\n" + "\n".join(tops)

    def stop(self):
        if SANITIZER_LOG_DIR:
            # A sanitizer build leaves through its loop on SIGTERM and runs the leak check on the
            # way out: give it that chance before anything is killed.
            pids = self.app_pids()
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            end = time.monotonic() + 30
            while time.monotonic() < end and any(_alive(pid) for pid in pids):
                time.sleep(0.1)
        if self.session:
            try:
                self._req("DELETE", f"/session/{self.session}", timeout=10, report=False)
            except Exception:
                pass
            self.session = None
        for p in (self.proc, self.wd):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=8)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Whatever the driver started goes too, and is waited for: a killed copy keeps its
        # single-instance lock until the kernel has taken it down (longer under load, or inside
        # a disk write), and a copy started before that would hand over to it and end.
        for pid in self.app_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 60
        while self.app_pids() and time.monotonic() < deadline:
            time.sleep(0.05)
        if getattr(self, "log", None):
            self.log.close()

    def output(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def wait_exit(self, timeout=20):
        """Exit code of a driver=False run."""
        return self.proc.wait(timeout=timeout)

    def app_pids(self):
        """Pids of quillmoor processes started for this run (found by the run's tag in their environment)."""
        pids = []
        needle = f"QM_TEST_TAG={self.tag}".encode()
        exe = os.path.realpath(self.binary)
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                if os.path.realpath(f"/proc/{d}/exe") != exe:
                    continue
                with open(f"/proc/{d}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        pids.append(int(d))
            except OSError:
                continue
        return pids

    def web_pids(self):
        """Pids of the web processes this run's app started (their parent is one of its pids)."""
        roots = set(self.app_pids())
        out = []
        for pid, fields in process_stats():
            if int(fields[1]) not in roots:
                continue
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if "WebKitWebProces" in f.read():
                        out.append(pid)
            except OSError:
                continue
        return out

    # the main page ---------------------------------------------------------------
    def eval(self, body, *args, timeout=60):
        """Runs body (an async function body; may `await` and `return`) in the current page; returns its value."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async (...args) => {" + body + "\n})(...Array.from(arguments).slice(0, -1))"
                  ".then((v) => done({ok: true, v}), (e) => done({ok: false, e: " + _THROWN + "}));")
        # The driver ends a script after its own script timeout (30 s unless set): set to this
        # call's bound, so a slow machine gets the time the caller gave.
        if getattr(self, "_script_timeout", None) != timeout:
            self._req("POST", f"/session/{self.session}/timeouts", {"script": int(timeout * 1000)})
            self._script_timeout = timeout
        res = self._req("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)},
                        timeout=timeout + 5)
        v = res["value"]
        if not v.get("ok"):
            raise RuntimeError("page script failed: " + describe_thrown(v.get("e"), body))
        return v.get("v")

    def wait(self, expr, timeout=60, what=None):
        """Waits until the JS expression is truthy in the page; returns its value."""
        return wait_until(lambda: self.eval("return (" + expr + ");"), timeout=timeout, interval=0.1,
                          what=what or expr)

    def settle(self, timeout=60):
        """Returns after the page has drawn two more frames and run what those queued: what an
        event just handled set off (a re-render on scroll, a resize's layout) is done by then."""
        self.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));"
                  "return true;", timeout=timeout)

    def pointer_barrier(self, desk, timeout=60):
        """Returns once the page has handled every pointer event sent to it before (a click, a
        release): the pointer moves by a few pixels to a place no earlier event had, the page
        is waited on to see that move (pointer events reach it in order), then it settles."""
        loc = dict(kv.split(":", 1) for kv in desk.xdotool("getmouselocation").split() if ":" in kv)
        x, y = int(loc["x"]), int(loc["y"])
        tx, ty = (x + 3 if x < 100 else x - 3), (y + 2 if y < 100 else y - 2)
        self.eval("""
            window.__qmMoves = [];
            if (!window.__qmMoveHook) {
              window.__qmMoveHook = true;
              window.addEventListener('mousemove', (e) => { (window.__qmMoves ||= []).push([e.screenX, e.screenY]); }, true);
            }
            return true;""")
        desk.xdotool("mousemove", tx, ty)
        self.wait("(window.__qmMoves || []).some(([x, y]) => Math.abs(x * devicePixelRatio - %d) <= 2 && "
                  "Math.abs(y * devicePixelRatio - %d) <= 2)" % (tx, ty), timeout=timeout,
                  what="the page to handle the pointer events sent before")
        self.settle(timeout)

    def page_screenshot(self, path):
        import base64
        res = self._req("GET", f"/session/{self.session}/screenshot")
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(res["value"]))
        return path

    # elements and frames (WebDriver's own input, so a click is a real user gesture) -------------
    def find(self, css):
        """The element matching css in the current frame (a WebDriver element reference)."""
        return self._req("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})["value"]

    def click(self, element):
        # Brought into view first and drawn there: with compositing, a scroll the driver makes
        # itself may not have reached the page's hit testing when it checks the element is
        # under its centre ("element not interactable").
        # Then aimed at once it has stopped moving, as a user aims: a page still filling in what
        # it asked for (a folder's path, a status) can move it between the driver's aim and its
        # click, and the click then lands beside it.
        self.eval("""args[0].scrollIntoView({block: 'nearest', inline: 'nearest'});
                  const frame = () => new Promise((r) => requestAnimationFrame(r));
                  const at = () => { const b = args[0].getBoundingClientRect(); return [b.x, b.y, b.width, b.height].join(); };
                  await frame(); await frame();
                  const end = performance.now() + 10000;
                  let last = at(), still = 0, since = performance.now();
                  while (performance.now() < end && (still < 5 || performance.now() - since < 250)) {
                    await frame();
                    const now = at();
                    if (now === last) still++;
                    else { last = now; still = 0; since = performance.now(); }
                  }
                  return 1""", element)
        eid = next(iter(element.values()))
        self._req("POST", f"/session/{self.session}/element/{eid}/click", {})

    def enter_frame(self, element=None):
        """Scripts and finds go to the given frame element; None: back to the top page."""
        self._req("POST", f"/session/{self.session}/frame", {"id": element})

    def current_url(self):
        return self._req("GET", f"/session/{self.session}/url")["value"]

    def handles(self):
        return self._req("GET", f"/session/{self.session}/window/handles")["value"]

    def switch_to(self, handle):
        self._req("POST", f"/session/{self.session}/window", {"handle": handle})


FAKE_YOUTUBE = os.path.join(BUILD_DIR, "tests", "fake_youtube")


class FakeAccountYouTube:
    """The fake YouTube with one channel of three videos and a Google account to sign in with
    (the sign-in window's pages, the account's answers and a log of what they were asked)."""

    def __init__(self):
        self.proc = subprocess.Popen([FAKE_YOUTUBE, "--channels", "1", "--videos", "3", "--account"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        _, self.web, self.accounts = self.proc.stdout.readline().split()
        self.proc.stdout.readline()  # the channel

    def env(self):
        return {"QM_YOUTUBE_WEB_BASE": self.web, "QM_YOUTUBE_IMAGE_BASE": f"http://127.0.0.1:{self.port}",
                "QM_GOOGLE_ACCOUNTS_BASE": self.accounts}

    def options(self, **o):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/_fake/account", data=json.dumps(o).encode(),
                                     method="POST")
        urllib.request.urlopen(req, timeout=10).read()

    def log(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/_fake/account/log", timeout=10) as r:
            return json.loads(r.read())

    def pings(self, case):
        """The numbers of the sign-in page's signs of life for case, in order."""
        return [int(e.split(":")[-1]) for e in self.log()["events"] if e.startswith("ping:" + case + ":")]

    def close(self):
        end_fake(self.proc)


class FakeYouTube:
    """The fake YouTube CLI on 127.0.0.1 with `channels` channels of `videos` videos each.

    env() points the app at it; channels holds (index, channel id, handle) per channel.
    """

    def __init__(self, channels, videos=30, extra=()):
        self.proc = subprocess.Popen([FAKE_YOUTUBE, "--channels", str(channels), "--videos", str(videos), *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.base = f"http://127.0.0.1:{self.port}"
        self.channels = []
        for _ in range(channels):
            _, index, cid, handle = self.proc.stdout.readline().split()
            self.channels.append((int(index), cid, handle))

    def env(self):
        return {"QM_YOUTUBE_WEB_BASE": self.base, "QM_YOUTUBE_IMAGE_BASE": self.base}

    def asked(self, index, list_name):
        """When the further pages of channel index's list were asked for: milliseconds since the fake started."""
        self.proc.stdin.write(f"ASKED {index} {list_name}\n")
        self.proc.stdin.flush()
        while True:
            words = self.proc.stdout.readline().split()
            if not words:
                raise RuntimeError("the fake YouTube ended")
            if words[0] == "ASKED":
                return [int(w) for w in words[2:]]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        end_fake(self.proc)


def write_sources(desk, channels):
    """A followed-channel list of the given (index, channel id, handle) rows in the desk's config folder."""
    os.makedirs(desk.config_dir, exist_ok=True)
    sources = [{"id": "yt:" + cid, "platform": "youtube", "name": f"Channel {i}", "handle": handle,
                "url": f"https://www.youtube.com/channel/{cid}", "channelId": cid, "addedAt": 1700000000 + i}
               for i, cid, handle in channels]
    with open(os.path.join(desk.config_dir, "sources.json"), "w") as f:
        json.dump(sources, f)
