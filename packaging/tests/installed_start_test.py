"""Black-box start of zon_gui as the package installs it, from a scratch root
where the package was unpacked: started through its command link
ROOT/usr/bin/zon_gui, it must find its program directory, load its UI
definition and window icon, show its window, and run its device tool (the
simulator) for a command typed into the command line. The controls unlock
only with an EVK on USB, so this runs under umockdev-run with a simulated
EVK. usage: installed_start_test.py ROOT"""
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "zon_gui", "tests"))
from zon_gui_window import RunningGui, find, find_app, text_of  # noqa: E402

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def wait_for_window(gui, timeout=60):
    """The accessible application of the started window; None when the time
    runs out or the process ends first (a failed start-up ends it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and gui.proc.poll() is None:
        app = find_app(gui.proc.pid, timeout=1)
        if app is not None:
            return app
    return None


def press_enter(entry):
    action = entry.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "activate":
            return action.doAction(i)
    return False


def check_window(gui):
    check(gui.wait_for_line("Welcome, Vantor zon!"), "zon_gui starts through usr/bin/zon_gui")
    app = wait_for_window(gui)
    check(app is not None, "its window shows (the UI definition was found)")
    if app is None:
        return
    check(find(app, pyatspi.ROLE_FRAME, "Vantor ZON") is not None, 'window titled "Vantor ZON"')
    check(find(app, pyatspi.ROLE_LABEL, "Version : 2.2.1", timeout=5) is not None, "version label")
    lines = gui.output()
    check(not any("get icon fail." in line for line in lines), "the window icon loads")
    check(not any(line.startswith("have no find") for line in lines),
          "every object of the UI definition is found")

    entry = find(app, pyatspi.ROLE_TEXT, "Command input")
    log = find(app, pyatspi.ROLE_TEXT, "Log")
    check(entry is not None and log is not None, "command line and log")
    if entry is None or log is None:
        return
    unlocked = wait_for(lambda: entry.getState().contains(pyatspi.STATE_SENSITIVE))
    check(unlocked, "the simulated EVK unlocks the controls")
    if not unlocked:
        return
    entry.queryEditableText().setTextContents("./zon help")
    press_enter(entry)
    check(wait_for(lambda: "Usage: zon" in text_of(log)),
          "the device tool beside the window runs and its output reaches the log")


def main():
    gui = RunningGui(os.path.join(sys.argv[1], "usr", "bin"))
    try:
        check_window(gui)
    finally:
        gui.stop()
        print("\n".join("  | " + line for line in gui.output()))
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)


if __name__ == "__main__":
    main()
