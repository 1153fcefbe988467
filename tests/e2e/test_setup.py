"""The setup program under Xvfb: installing into an empty home, the reinstall view,
starting the installed app, closing a running copy, and the uninstaller copy that
removes itself at exit."""

import gzip
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

from harness import BUILD_DIR, OUT_DIR, Desktop, QmApp, process_stats, wait_until
from test_window import PORTAL, gdbus

SETUP_BIN = os.environ.get("QM_SETUP_BIN") or os.path.join(BUILD_DIR, "setup", "quillmoor_setup")
MEMBERS = os.path.join(BUILD_DIR, "generated", "setup_payload", "members")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def payload_sha(index):
    with gzip.open(os.path.join(MEMBERS, f"{index}.gz"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def pids_running(path):
    """Pids of processes whose executable is the file at path."""
    want = os.stat(path)
    out = []
    for pid, fields in process_stats():
        try:
            st = os.stat(f"/proc/{pid}/exe")
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino) and fields[0] != "Z":
            out.append(pid)
    return out


class SetupRun:
    """One run of a setup program file through the driver. A wrapper records its exit code."""

    def __init__(self, desk, program, env=None):
        self.desk = desk
        self.code_file = os.path.join(desk.root, f"setup-exit-{os.getpid()}-{id(self)}")
        self.wrapper = os.path.join(desk.root, f"run-setup-{id(self)}.sh")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\n"$QM_SETUP_REAL" "$@"\necho $? > "$QM_SETUP_CODE"\n')
        os.chmod(self.wrapper, 0o755)
        self.app = QmApp(desk, binary=self.wrapper,
                         env={"QM_SETUP_REAL": program, "QM_SETUP_CODE": self.code_file, **(env or {})})

    def __enter__(self):
        self.app.start()
        self.app.wait("window.__setupPage && window.__setupPage.state.info", timeout=90, what="the setup page")
        return self

    def __exit__(self, *exc):
        self.app.stop()

    def eval(self, body, *args, **kw):
        return self.app.eval(body, *args, **kw)

    def wait(self, expr, **kw):
        return self.app.wait(expr, **kw)

    def click(self, element_id):
        # After the script has answered: a click may end the program.
        self.eval(f"const el = document.getElementById({json.dumps(element_id)});"
                  "setTimeout(() => el.click(), 50); return true;")

    def visible_view(self):
        return self.eval("return [...document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id)[0];")

    def exit_code(self, timeout=30):
        def read():
            try:
                with open(self.code_file) as f:
                    text = f.read().strip()
                return text if text else None
            except OSError:
                return None
        return int(wait_until(read, timeout=timeout, what="the setup program to end"))


def places(desk):
    share = os.path.join(desk.home, ".local", "share")
    return {
        "dir": os.path.join(desk.home, ".local", "opt", "Quillmoor"),
        "menu": os.path.join(share, "applications", "com.quillmoor.app.desktop"),
        "desktop": os.path.join(desk.home, "Desktop", "com.quillmoor.app.desktop"),
        "record": os.path.join(share, "com.quillmoor.setup", "uninstall.json"),
    }


def install(desk, **switches):
    """Runs an install through the page with the given switches; returns the leads it showed."""
    with SetupRun(desk, SETUP_BIN) as run:
        for key, on in switches.items():
            run.eval(f"document.getElementById({json.dumps(key)}).checked = {json.dumps(on)}; return true;")
        run.click("btn-go")
        run.wait("document.querySelectorAll('#steps .step').length === 3", what="the install checklist")
        run.wait("!document.getElementById('view-done').hidden", timeout=60, what="the done view")
        lead = run.eval("return document.getElementById('done-lead').textContent;")
        run.click("btn-cancel")
        assert run.exit_code() == 0
        return lead


class Installing(unittest.TestCase):
    def test_install_into_an_empty_home_then_reinstall_view_and_open(self):
        with Desktop() as desk:
            os.makedirs(os.path.join(desk.home, "Desktop"))
            p = places(desk)
            tmp = os.path.join(desk.root, "tmp")
            os.makedirs(tmp)
            with SetupRun(desk, SETUP_BIN, env={"TMPDIR": tmp}) as run:
                self.assertEqual(run.visible_view(), "view-install")
                self.assertEqual(run.eval("return document.getElementById('dir-text').textContent;"), p["dir"])
                wait_until(lambda: desk.windows_named("Quillmoor Setup"), what="the setup window")
                run.click("btn-go")
                run.wait("document.querySelectorAll('#steps .step').length === 3", what="the checklist")
                run.wait("!document.getElementById('view-done').hidden", timeout=60, what="the done view")
                self.assertEqual(run.eval("return document.getElementById('done-title').textContent;"),
                                 "Quillmoor is installed")
                self.assertEqual(run.eval("return document.getElementById('done-lead').textContent;"),
                                 "You'll find it in your app menu and on your desktop.")
                run.click("btn-cancel")
                self.assertEqual(run.exit_code(), 0)

            d = p["dir"]
            self.assertEqual(sha(os.path.join(d, "quillmoor")), payload_sha(0))
            self.assertEqual(sha(os.path.join(d, "quillmoor.png")), payload_sha(1))
            self.assertEqual(sha(os.path.join(d, "uninstall-quillmoor")), sha(SETUP_BIN))
            self.assertEqual(sorted(os.listdir(d)),
                             ["quillmoor", "quillmoor-web-extensions", "quillmoor.png", "uninstall-quillmoor"])
            # The player's web-process extension, loaded from beside the executable.
            self.assertEqual(os.listdir(os.path.join(d, "quillmoor-web-extensions")), ["quillmoor-webext.so"])
            self.assertTrue(os.stat(os.path.join(d, "quillmoor")).st_mode & stat.S_IXUSR)
            for entry in (p["menu"], p["desktop"]):
                with open(entry) as f:
                    text = f.read()
                self.assertIn(f'Exec="{d}/quillmoor"\n', text)
                self.assertIn(f"Path={d}\n", text)
                self.assertIn(f"Icon={d}/quillmoor.png\n", text)
                self.assertIn("StartupWMClass=Quillmoor\n", text)
            with open(p["record"]) as f:
                record = json.load(f)
            self.assertEqual(record["InstallLocation"], d)
            self.assertEqual(record["DisplayVersion"], "1.0.0")
            self.assertEqual(record["UninstallString"], f'"{d}/uninstall-quillmoor" --uninstall')
            # The web view kept nothing: no data of its own in the home, nothing in the temporary folder.
            self.assertFalse(os.path.exists(os.path.join(desk.home, ".local", "share", "com.quillmoor.app")))
            self.assertFalse(os.path.exists(os.path.join(desk.home, ".config", "com.quillmoor.app")))
            self.assertEqual(os.listdir(tmp), [])

            # The next start offers a reinstall of the same folder, locked.
            with SetupRun(desk, SETUP_BIN) as run:
                self.assertEqual(run.eval("return document.getElementById('install-title').textContent;"),
                                 "Reinstall Quillmoor")
                self.assertTrue(run.eval("return document.getElementById('dir-change').hidden;"))
                self.assertTrue(run.eval("return document.getElementById('dir-path').classList.contains('locked');"))
                self.assertEqual(run.eval("return document.getElementById('btn-go').textContent;"), "Reinstall")
                run.click("btn-go")
                run.wait("!document.getElementById('view-done').hidden", timeout=60, what="the done view")
                self.assertEqual(run.eval("return document.getElementById('done-title').textContent;"),
                                 "Quillmoor is up to date")
                # Open Quillmoor starts the installed app, and the setup ends with 0.
                run.click("btn-go")
                self.assertEqual(run.exit_code(), 0)
            exe = os.path.join(d, "quillmoor")
            pids = wait_until(lambda: pids_running(exe), timeout=30, what="the installed app to run")
            wait_until(lambda: desk.windows_named("Quillmoor"), timeout=90, what="the installed app's window")
            with open(f"/proc/{pids[0]}/cwd/quillmoor.png", "rb"):
                pass  # its working folder is the installation folder
            for pid in pids:
                os.kill(pid, 9)

    def test_the_running_app_is_closed_for_me_and_the_install_finishes(self):
        with Desktop() as desk:
            install(desk)
            d = places(desk)["dir"]
            env = desk.base_env()
            log = open(os.path.join(desk.root, "installed-app.log"), "wb")
            app = subprocess.Popen([os.path.join(d, "quillmoor")], cwd=d, env=env, stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            try:
                wait_until(lambda: desk.windows_named("Quillmoor"), timeout=90, what="the installed app's window")
                sock = os.path.join(desk.root, "runtime", "com.quillmoor.app", "events.sock")
                wait_until(lambda: os.path.exists(sock), timeout=30, what="the app's socket")
                with SetupRun(desk, SETUP_BIN) as run:
                    run.click("btn-go")
                    run.wait("!document.getElementById('install-notice').hidden", timeout=60, what="the offer")
                    self.assertEqual(run.eval(
                        "return document.getElementById('install-notice').firstChild.textContent;"),
                        "Quillmoor is open. Close it to carry on.")
                    self.assertEqual(app.poll(), None)
                    run.eval("document.querySelector('#install-notice button').click(); return true;")
                    self.assertEqual(app.wait(timeout=30), 0)
                    run.wait("!document.getElementById('view-done').hidden", timeout=60, what="the done view")
                    self.assertEqual(run.eval("return document.getElementById('done-title').textContent;"),
                                     "Quillmoor is up to date")
            finally:
                if app.poll() is None:
                    app.kill()
                log.close()

    def test_a_copy_that_ignores_quit_brings_the_offer_back(self):
        with Desktop() as desk:
            d = places(desk)["dir"]
            os.makedirs(d)
            shutil.copy("/bin/sleep", os.path.join(d, "quillmoor"))
            stubborn = subprocess.Popen([os.path.join(d, "quillmoor"), "300"])
            try:
                wait_until(lambda: pids_running(os.path.join(d, "quillmoor")), what="the stubborn copy")
                with SetupRun(desk, SETUP_BIN, env={"QM_TEST_CLOSE_LIMIT_MS": "300"}) as run:
                    run.click("btn-go")
                    run.wait("document.querySelector('#install-notice button')", timeout=60, what="the offer")
                    run.eval("""
                        window.__notices = [];
                        new MutationObserver(() => window.__notices.push(
                            document.getElementById('install-notice').textContent)).observe(
                            document.getElementById('install-notice'), {childList: true, subtree: true});
                        document.querySelector('#install-notice button').click();
                        return true;""")
                    run.wait("window.__notices.some((t) => t.startsWith('Quillmoor is open'))", timeout=60,
                             what="the offer again")
                    self.assertIn("Closing Quillmoor…", run.eval("return window.__notices;"))
                    self.assertEqual(stubborn.poll(), None)
                    self.assertFalse(os.path.exists(os.path.join(d, "uninstall-quillmoor")))
            finally:
                stubborn.kill()
                stubborn.wait()


class Commands(unittest.TestCase):
    def test_errors_are_plain_sentences_and_the_window_stays(self):
        with Desktop() as desk:
            with SetupRun(desk, SETUP_BIN) as run:
                call = ("try { return {ok: await __QM__.invoke(arguments[0], arguments[1])}; }"
                        " catch (e) { return {err: e}; }")
                missing = os.path.join(desk.root, "nothing-here")
                self.assertEqual(run.eval(call, "launch", {"dir": missing}),
                                 {"err": "Couldn't open Quillmoor: No such file or directory"})
                err = run.eval(call, "install", {"dir": "relative/Quillmoor", "desktop": True, "startMenu": True})
                self.assertTrue(err["err"].startswith("Couldn't make the folder relative/Quillmoor: "), err)
                # Folders of the test's own, so nothing another run left in /tmp can decide the outcome.
                odd = os.path.join(desk.root, "x\nExec=/bin/sh")
                err = run.eval(call, "install", {"dir": odd, "desktop": True, "startMenu": True})
                self.assertTrue(err["err"].startswith(f"Couldn't make the folder {odd}: "), err)
                target = os.path.join(desk.root, "x")
                self.assertEqual(run.eval(call, "install", {"dir": target, "desktop": "yes", "startMenu": True}),
                                 {"err": 'invalid args `desktop` for command `install`: invalid type: string "yes", '
                                         "expected a boolean"})
                self.assertEqual(run.eval(call, "close_app", {}),
                                 {"err": "invalid args `dir` for command `close_app`: command close_app missing "
                                         "required key dir"})
                self.assertEqual(run.eval(call, "nope", {}), {"err": "Command nope not found"})
                self.assertEqual(run.eval(call, "close_app", {"dir": ""}), {"ok": None})
                wait_until(lambda: desk.windows_named("Quillmoor Setup"), what="the setup window, still open")
                self.assertEqual(run.eval("return document.title;"), "Quillmoor Setup")
                self.assertFalse(os.path.exists(target))

    def test_without_a_display_it_cannot_start_and_ends_with_101(self):
        with Desktop(wm=False) as desk:
            env = desk.base_env()
            env.pop("DISPLAY")
            out = subprocess.run([SETUP_BIN], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 101)
            self.assertIn("couldn't start the installer", out.stderr)


class Look(unittest.TestCase):
    def test_the_page_follows_the_desktops_light_or_dark_choice(self):
        with Desktop() as desk:
            portal = subprocess.Popen([sys.executable, "-c", PORTAL, "2"], env=desk.base_env(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            desk.procs.append(portal)
            has_owner = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.portal.Desktop"]
            wait_until(lambda: "true" in gdbus(desk, *has_owner), what="the portal stand-in")
            with SetupRun(desk, SETUP_BIN) as run:
                light = "return matchMedia('(prefers-color-scheme: light)').matches;"
                bg = "return getComputedStyle(document.body).backgroundColor;"
                run.wait("matchMedia('(prefers-color-scheme: light)').matches", what="the light look")
                self.assertEqual(run.eval(bg), "rgb(246, 244, 240)")
                gdbus(desk, "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                      "/org/freedesktop/portal/desktop", "--method", "org.quillmoor.TestPortal.SetScheme", "uint32 1")
                run.wait("!matchMedia('(prefers-color-scheme: light)').matches", what="the dark look")
                self.assertFalse(run.eval(light))
                self.assertEqual(run.eval(bg), "rgb(18, 17, 16)")


class Uninstalling(unittest.TestCase):
    def test_the_uninstaller_copy_uninstalls_and_removes_itself_at_exit(self):
        with Desktop() as desk:
            os.makedirs(os.path.join(desk.home, "Desktop"))
            p = places(desk)
            install(desk)
            data = os.path.join(desk.home, ".config", "com.quillmoor.app")
            os.makedirs(data)
            with open(os.path.join(data, "sources.json"), "w") as f:
                f.write("[]")
            uninstaller = os.path.join(p["dir"], "uninstall-quillmoor")
            with SetupRun(desk, uninstaller) as run:
                self.assertEqual(run.visible_view(), "view-uninstall")
                self.assertEqual(run.eval("return __setupPage.state.info.mode;"), "uninstall")
                wait_until(lambda: desk.windows_named("Uninstall Quillmoor"), what="the uninstall window")
                run.click("btn-go")
                run.wait("document.querySelectorAll('#steps .step').length === 3", what="the checklist")
                run.wait("!document.getElementById('view-done').hidden", timeout=60, what="the done view")
                self.assertFalse(os.path.exists(os.path.join(p["dir"], "quillmoor")))
                self.assertTrue(os.path.exists(uninstaller))
                run.click("btn-go")
                self.assertEqual(run.exit_code(), 0)
            wait_until(lambda: not os.path.exists(p["dir"]), timeout=30, what="the folder to go")
            for gone in ("menu", "desktop", "record"):
                self.assertFalse(os.path.exists(p[gone]), gone)
            self.assertFalse(os.path.exists(os.path.dirname(p["record"])))
            self.assertTrue(os.path.exists(os.path.join(data, "sources.json")))


class Folders(unittest.TestCase):
    """The install folder chosen as a user chooses it: "Change…" opens the folder picker (in the
    home folder on a fresh home, where a typed folder is picked), and Install is clicked."""

    def pick(self, desk, run, folder):
        """Clicks "Change…" and answers the folder picker as a user does, typing the folder."""
        os.makedirs(folder, exist_ok=True)
        run.app.click(run.app.find("#dir-change"))
        desk.answer_folder_dialog("Where to install Quillmoor", folder)
        want = os.path.join(folder, "Quillmoor")
        run.wait(f"document.getElementById('dir-text').textContent === {json.dumps(want)}", what="the picked folder")
        return want

    def test_a_folder_with_a_percent_sign_is_refused_before_anything_is_written(self):
        with Desktop() as desk:
            p = places(desk)
            self.assertFalse(os.path.exists(os.path.dirname(p["dir"])),
                             "a fresh home: the proposed folder's parent is missing")
            with SetupRun(desk, SETUP_BIN) as run:
                folder = os.path.join(desk.home, "Apps 100%")
                want = self.pick(desk, run, folder)
                run.app.click(run.app.find("#btn-go"))
                run.wait("!document.getElementById('install-notice').hidden", timeout=60, what="the notice")
                self.assertEqual(run.eval("return document.getElementById('install-notice').textContent;"),
                                 "The app menu can't start Quillmoor from a folder with \"%\" in its name. "
                                 "Choose another folder.")
                self.assertTrue(run.eval("return document.getElementById('install-notice').classList.contains('error');"))
                self.assertEqual(run.visible_view(), "view-install")
                wait_until(lambda: desk.windows_named("Quillmoor Setup"), what="the setup window on screen")
                desk.screenshot(os.path.join(OUT_DIR, "setup_percent_refused.png"))
                self.assertFalse(os.path.exists(want))
                for made in ("menu", "desktop", "record"):
                    self.assertFalse(os.path.exists(p[made]), made)

    def test_a_folder_with_quotes_a_dollar_and_spaces_installs_and_its_menu_entry_starts_the_app(self):
        with Desktop() as desk:
            os.makedirs(os.path.join(desk.home, "Desktop"))
            p = places(desk)
            folder = os.path.join(desk.home, 'My "Apps" $HOME and `more`')
            with SetupRun(desk, SETUP_BIN) as run:
                d = self.pick(desk, run, folder)
                run.app.click(run.app.find("#btn-go"))
                run.wait("!document.getElementById('view-done').hidden", timeout=60, what="the done view")
                self.assertEqual(run.eval("return document.getElementById('done-title').textContent;"),
                                 "Quillmoor is installed")
                run.click("btn-cancel")
                self.assertEqual(run.exit_code(), 0)
            exe = os.path.join(d, "quillmoor")
            self.assertTrue(os.path.isfile(exe))
            # The desktop's own launcher starts what the menu entry names.
            # (The app it starts inherits gio's output: a file, so nothing waits for the app to end.)
            with open(os.path.join(desk.root, "gio-launch.log"), "w+") as log:
                code = subprocess.run(["gio", "launch", p["menu"]], env=desk.base_env(), stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=log, timeout=60).returncode
                log.seek(0)
                self.assertEqual(code, 0, log.read())
            pids = wait_until(lambda: pids_running(exe), timeout=60, what="the installed app to run")
            try:
                wait_until(lambda: desk.windows_named("Quillmoor"), timeout=90, what="the installed app's window")
                self.assertEqual(os.readlink(f"/proc/{pids[0]}/cwd"), d)
            finally:
                for pid in pids_running(exe):
                    os.kill(pid, 9)


if __name__ == "__main__":
    unittest.main()
