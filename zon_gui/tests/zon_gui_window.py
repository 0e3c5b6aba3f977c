"""Helpers for the window tests that drive the real zon_gui: start it with
its standard output collected, and find its widgets through the
accessibility bus (AT-SPI) by role and accessible name."""
import os
import subprocess
import threading
import time

import pyatspi


class RunningGui:
    """zon_gui started from `app_dir` with extra arguments; its output lines
    are collected by a reader thread."""

    def __init__(self, app_dir, args=()):
        env = dict(os.environ, NO_AT_BRIDGE="0", GTK_A11Y="atspi")
        # Under umockdev's preload a sanitizer build must accept that the
        # preload is loaded before its runtime.
        asan = env.get("ASAN_OPTIONS")
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0" + (":" + asan if asan else "")
        self.proc = subprocess.Popen(
            [os.path.join(app_dir, "zon_gui"), *args], cwd=app_dir, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self._lock:
            return list(self.lines)

    def wait_for_line(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.output()):
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)  # let the reader take the last lines
                return any(text in line for line in self.output())
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)


def find_app(pid, timeout=30):
    """The accessible application of process `pid` once its main window shows."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:  # an application going away mid-walk
                continue
        time.sleep(0.2)
    return None


def find(root, role, name=None, timeout=20):
    """First descendant of `root` with `role` (and accessible `name`)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        node = pyatspi.findDescendant(
            root, lambda n: n is not None and n.getRole() == role
            and (name is None or n.name == name))
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)
