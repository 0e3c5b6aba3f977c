"""Takes the user guide's screenshots from the real window: starts zon_gui
through zon_demo_usb (a simulated EVK on a simulated USB bus) from a fresh
copy of the ready-to-run directory, sets up each scene through the
accessibility bus as a user would, and saves the window as a PNG. Run it on
a display of its own (scripts/make-screenshots.sh does).

Each shot is one function in SHOTS: it gets the running Demo, prepares the
scene and returns the accessible window to capture. Shots of further windows
are added there.

usage: screenshots.py APP_DIR OUT_DIR [SHOT...]"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "zon_gui", "tests"))
from zon_gui_window import find, text_of  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
DEMO_FIRMWARE = os.path.join(ROOT, "zon_sim", "examples", "demo_fw.bin")
DEMO_LISTING = os.path.join(ROOT, "zon_sim", "examples", "demo_fw.lst")
DEMO_RECIPE = os.path.join(ROOT, "zon_sim", "examples", "demo_recipe.ini")


def wait_until(condition, timeout=30, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise SystemExit(f"screenshots: timed out waiting for {what}")


class Demo:
    """zon_demo_usb started from a private copy of the app directory, with
    the simulator's memories kept in a private state directory, so that every
    run starts from the same window and the same chip."""

    def __init__(self, app_dir, extra_env=None, settings=None):
        self.work = tempfile.mkdtemp(prefix="zon-shots-")
        self.app = os.path.join(self.work, "app")
        shutil.copytree(app_dir, self.app, symlinks=True,
                        ignore=shutil.ignore_patterns("app_config.ini"))
        for example in (DEMO_FIRMWARE, DEMO_LISTING, DEMO_RECIPE):
            shutil.copy(example, self.work)
        if settings:
            with open(os.path.join(self.app, "app_config.ini"), "w") as f:
                f.write("[History]\n" + "".join(
                    "%s=%s\n" % (key, value.replace("{work}", self.work))
                    for key, value in settings.items()))
        env = dict(os.environ, ZON_SIM_STATE_DIR=os.path.join(self.work, "state"),
                   XDG_STATE_HOME=os.path.join(self.work, "xdg-state"),
                   NO_AT_BRIDGE="0", GTK_A11Y="atspi", **(extra_env or {}))
        self.proc = subprocess.Popen(
            [os.path.join(self.app, "zon_demo_usb"), "demo_fw.bin"], cwd=self.work, env=env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        self.gui = None
        wait_until(self._find_gui, what="the main window")

    def _find_gui(self):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.name == "zon_gui" and app.childCount > 0:
                    self.gui = app
                    return True
            except Exception:  # an application going away mid-walk
                continue
        return False

    def say(self, command):
        """Types a command into the launcher's terminal (plug, unplug)."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.say("quit")
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.send_signal(signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def click(node):
    node.queryAction().doAction(0)


def answer_question(demo, answer):
    """Answers the question dialog that is up with the button `answer`."""
    dialog = find(demo.gui, pyatspi.ROLE_ALERT)
    if dialog is None:
        raise SystemExit("screenshots: no question came up")
    click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, answer))
    wait_until(lambda: pyatspi.findDescendant(
        demo.gui, lambda n: n is not None and n.getRole() == pyatspi.ROLE_ALERT) is None,
        what="the question to close")


def shoot_main_window(demo):
    """The main window after downloading the demo firmware (given as the
    program's argument) with Auto unlock ticked and reading its first bytes
    back: the log shows the tool's output, the bar its end."""
    read = find(demo.gui, pyatspi.ROLE_PUSH_BUTTON, "Read")
    wait_until(lambda: read.getState().contains(pyatspi.STATE_SENSITIVE),
               what="the controls to unlock (the simulated EVK)")
    click(find(demo.gui, pyatspi.ROLE_CHECK_BOX, "Auto unlock"))
    click(find(demo.gui, pyatspi.ROLE_PUSH_BUTTON, "Download"))
    answer_question(demo, "Yes")
    log = find(demo.gui, pyatspi.ROLE_TEXT, "Log")
    wait_until(lambda: "download ok" in text_of(log), what="the download to finish")
    # The download's output can reach the log a moment before the window
    # has seen it end; a Read pressed then finds the device busy and is
    # dropped, so it is pressed again until its bytes show.
    for _ in range(10):
        wait_until(lambda: read.getState().contains(pyatspi.STATE_SENSITIVE),
                   what="the controls to unlock after the download")
        click(read)
        try:
            wait_until(lambda: "0x00000000:" in text_of(log), timeout=3, what="the read")
            break
        except SystemExit:
            continue
    bar = find(demo.gui, pyatspi.ROLE_PROGRESS_BAR)
    wait_until(lambda: read.getState().contains(pyatspi.STATE_SENSITIVE)
               and bar.queryValue().currentValue >= bar.queryValue().maximumValue,
               what="the read to finish")
    return main_frame(demo)


def main_frame(demo):
    """The main window, whose title is "Vantor ZON" followed by the chosen
    EVK's label in brackets."""
    for _ in range(100):
        frame = pyatspi.findDescendant(
            demo.gui, lambda n: n is not None and n.getRole() == pyatspi.ROLE_FRAME
            and n.name.startswith("Vantor ZON"))
        if frame is not None:
            return frame
        time.sleep(0.2)
    raise SystemExit("screenshots: no main window")


def wait_controls(demo):
    read = find(demo.gui, pyatspi.ROLE_PUSH_BUTTON, "Read")
    wait_until(lambda: read.getState().contains(pyatspi.STATE_SENSITIVE),
               what="the controls to unlock (the simulated EVK)")


def bar_says(demo, look):
    """True once the main window's bar shows `look` (its accessible
    description: running, succeeded, failed, cancelled)."""
    bar = find(demo.gui, pyatspi.ROLE_PROGRESS_BAR)
    return bar is not None and bar.description == look


def shoot_main_failed(demo):
    """A download without Auto unlock: the simulated chip's flash is locked,
    the tool says so in a red [ERROR] line and the bar ends on Failed."""
    wait_controls(demo)
    click(find(demo.gui, pyatspi.ROLE_PUSH_BUTTON, "Download"))
    answer_question(demo, "Yes")
    wait_until(lambda: bar_says(demo, "failed"), what="the download to fail")
    log = find(demo.gui, pyatspi.ROLE_TEXT, "Log")
    wait_until(lambda: "Command ended" in text_of(log), what="the failure in the log")
    return main_frame(demo)


def shoot_main_cancelled(demo):
    """A slow download (the simulator takes its time) cancelled half-way:
    the bar ends on Cancelled in grey."""
    wait_controls(demo)
    click(find(demo.gui, pyatspi.ROLE_CHECK_BOX, "Auto unlock"))
    click(find(demo.gui, pyatspi.ROLE_PUSH_BUTTON, "Download"))
    answer_question(demo, "Yes")
    bar = find(demo.gui, pyatspi.ROLE_PROGRESS_BAR)
    value = bar.queryValue()
    wait_until(lambda: value.currentValue >= 0.3 * value.maximumValue,
               what="the download to get going")
    click(find(demo.gui, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
    wait_until(lambda: bar_says(demo, "cancelled"), what="the download to be cancelled")
    return main_frame(demo)


def choose_menu_item(demo, label):
    """Activates a menu item by its label, as a click on it would."""
    item = find(demo.gui, pyatspi.ROLE_MENU_ITEM, label)
    if item is None:
        raise SystemExit(f"screenshots: no menu item {label!r}")
    item.queryAction().doAction(0)


def find_frame(demo, title):
    frame = find(demo.gui, pyatspi.ROLE_FRAME, title)
    if frame is None:
        raise SystemExit(f"screenshots: the window {title!r} did not open")
    return frame


def shoot_variable_viewer(demo):
    """The variable viewer on the demo firmware's listing, which the window
    picked up beside the image it was started with."""
    choose_menu_item(demo, "Global var")
    frame = find_frame(demo, "global var")
    wait_until(lambda: find(frame, pyatspi.ROLE_TABLE_CELL, timeout=1) is not None,
               what="the variables to be listed")
    return frame


def shoot_multi_download(demo):
    """A multi-device download window with two images in its table."""
    demo.say("plug")
    choose_menu_item(demo, "Mutiple download")
    frame = find_frame(demo, "mutiple downloads")
    for _ in range(2):
        find(frame, pyatspi.ROLE_PUSH_BUTTON, "add").queryAction().doAction(0)
    return frame


def shoot_multi_download_auto(demo):
    """A multi-device download window in its automatic mode, on the demo
    recipe that the window reopens: the EVK there at the start and a second
    one plugged in meanwhile each burned once, with their serial numbers."""
    choose_menu_item(demo, "Mutiple download")
    frame = find_frame(demo, "mutiple downloads")
    switch = find(frame, pyatspi.ROLE_TOGGLE_BUTTON, "automatic mode")
    click(switch)
    labels = lambda: [text_of(n) for n in walk(frame) if n.getRole() == pyatspi.ROLE_LABEL]
    wait_until(lambda: any("passed 1" in t for t in labels()), timeout=60,
               what="the first EVK to be burned")
    demo.say("plug")
    wait_until(lambda: any("passed 2" in t for t in labels()), timeout=60,
               what="the EVK plugged in to be burned")
    return frame


def shoot_evk_upgrade(demo):
    """The EVK upgrade window after reading the simulated EVK's version."""
    choose_menu_item(demo, "Upgrade EVK")
    frame = find_frame(demo, "Upgrade Burning EVK Firmware")
    read = find(frame, pyatspi.ROLE_PUSH_BUTTON, "read version")
    wait_until(lambda: read.getState().contains(pyatspi.STATE_SENSITIVE),
               what="the upgrade window to find the EVK")
    read.queryAction().doAction(0)
    wait_until(lambda: any(n.getRole() == pyatspi.ROLE_TEXT and "2.1" in text_of(n)
                           for n in walk(frame)),
               what="the version to be read")
    return frame


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


SHOTS = {
    "main-window": shoot_main_window,
    "main-failed": shoot_main_failed,
    "main-cancelled": shoot_main_cancelled,
    "variable-viewer": shoot_variable_viewer,
    "multi-download": shoot_multi_download,
    "multi-download-auto": shoot_multi_download_auto,
    "evk-upgrade": shoot_evk_upgrade,
}


# The simulator's knobs per shot: the cancelled download is slow enough to
# be caught half-way.
SHOT_ENV = {"main-cancelled": {"ZON_SIM_SLOW_MS": "150"}}

# The remembered choices a shot starts with: the automatic mode's window
# reopens the demo recipe and unlocks the simulated chip's flash first.
SHOT_SETTINGS = {"multi-download-auto": {"mdl_recipe_1": "{work}/demo_recipe.ini",
                                         "mdl_unlock_first": "true"}}


def grab(frame):
    """The window's pixels from the screen, once two grabs in a row agree
    (the window has finished drawing)."""
    x, y, width, height = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    root = Gdk.get_default_root_window()
    previous = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.5)
        shot = Gdk.pixbuf_get_from_window(root, x, y, width, height)
        if previous is not None and shot.get_pixels() == previous.get_pixels():
            return shot
        previous = shot
    return previous


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    app_dir, out_dir = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(SHOTS)
    os.makedirs(out_dir, exist_ok=True)
    for name in names:
        demo = Demo(app_dir, SHOT_ENV.get(name), SHOT_SETTINGS.get(name))
        try:
            frame = SHOTS[name](demo)
            path = os.path.join(out_dir, name + ".png")
            grab(frame).savev(path, "png", [], [])
            print(f"wrote {path}")
        finally:
            demo.stop()


if __name__ == "__main__":
    main()
