"""Helpers for the window tests that drive the real zon_gui: start it with
its standard output collected, and find its widgets through the
accessibility bus (AT-SPI) by role and accessible name."""
import ctypes
import os
import shutil
import subprocess
import tempfile
import threading
import time
import weakref

import pyatspi


class RunningGui:
    """zon_gui started from `app_dir` with extra arguments; its output lines
    are collected by a reader thread."""

    def __init__(self, app_dir, args=(), extra_env=None, wrapper=()):
        """`extra_env` is added to the environment; `wrapper` is a command
        that execs the program (so the process id stays the program's)."""
        # The burn history and other state go to a directory of this run,
        # open to the other user some tests run the program as.
        self.state_dir = tempfile.mkdtemp(prefix="zon-gui-state-")
        os.chmod(self.state_dir, 0o1777)
        # Removed also when a test never calls stop().
        weakref.finalize(self, shutil.rmtree, self.state_dir, True)
        env = dict(os.environ, NO_AT_BRIDGE="0", GTK_A11Y="atspi", XDG_STATE_HOME=self.state_dir)
        env.update(extra_env or {})
        # Under umockdev's preload a sanitizer build must accept that the
        # preload is loaded before its runtime.
        asan = env.get("ASAN_OPTIONS")
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0" + (":" + asan if asan else "")
        self.proc = subprocess.Popen(
            [*wrapper, os.path.join(app_dir, "zon_gui"), *args], cwd=app_dir, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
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
        shutil.rmtree(self.state_dir, ignore_errors=True)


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


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _window_pid(x11, display, window, pid_atom):
    actual_type = ctypes.c_ulong()
    actual_format = ctypes.c_int()
    count = ctypes.c_ulong()
    after = ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    status = x11.XGetWindowProperty(display, window, pid_atom, 0, 1, False, 6,  # XA_CARDINAL
                                    ctypes.byref(actual_type), ctypes.byref(actual_format),
                                    ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    pid = data[0] if status == 0 and count.value == 1 and data else None
    if data:
        x11.XFree(data)
    return pid


def close_window(pid, title_prefix="Vantor ZON"):
    """Asks the top-level window of process `pid` whose title begins with
    `title_prefix` to close, as a window manager's close button does: a
    WM_DELETE_WINDOW message (no window manager runs under Xvfb). True when
    the message was sent."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong] + [ctypes.c_void_p] * 5
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        pid_atom = x11.XInternAtom(display, b"_NET_WM_PID", False)
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root_ret),
                       ctypes.byref(parent_ret), ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x11.XFree(children)
        for window in windows:
            name = ctypes.c_void_p()
            if not x11.XFetchName(display, window, ctypes.byref(name)) or not name.value:
                continue
            title = ctypes.string_at(name.value).decode("utf-8", "replace")
            x11.XFree(name)
            if not title.startswith(title_prefix) or _window_pid(
                    x11, display, window, pid_atom) != pid:
                continue
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.l[0] = delete
            event.xclient.l[1] = 0  # CurrentTime
            x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
            x11.XFlush(display)
            return True
        return False
    finally:
        x11.XCloseDisplay(display)
