"""The harness itself: what a sanitizer run keeps must outlive the desktop a test ran on."""

import os
import shutil
import tempfile
import unittest

import harness
from harness import Desktop, QmApp, wait_until


class SanitizerLog(unittest.TestCase):
    def test_the_apps_log_is_kept_when_the_app_stops_after_its_desktop(self):
        logs = tempfile.mkdtemp(prefix="qm-logs-")
        self.addCleanup(shutil.rmtree, logs, True)
        self.addCleanup(setattr, harness, "SANITIZER_LOG_DIR", harness.SANITIZER_LOG_DIR)
        harness.SANITIZER_LOG_DIR = logs
        desk = Desktop(wm=False).__enter__()
        app = QmApp(desk, driver=False, binary="/bin/sh", args=["-c", "echo started; sleep 600"]).start()
        wait_until(lambda: "started" in app.output(), timeout=30, what="the program's first line")
        # As with a stop from addCleanup: the desktop (and its folder) went first.
        desk.__exit__(None, None, None)
        app.stop()
        self.assertEqual(os.path.dirname(app.log_path), logs)
        with open(app.log_path) as f:
            self.assertIn("started", f.read())


if __name__ == "__main__":
    unittest.main()
