"""Black-box run of zon_gui with the simulator as its tool: type a command
into the command input line, press Enter, and find the tool's usage text in
the log. Everything goes through the accessibility bus, as a user's
assistive technology would. The window keeps its controls locked until a
burning EVK is present, so CTest runs this under umockdev-run with a
simulated EVK on the USB bus. usage: shell_blackbox_test.py APP_DIR"""
import sys
import time

import pyatspi

from zon_gui_window import RunningGui, find, find_app, text_of


def press_enter(entry):
    """Activates the entry through its accessible action, falling back to a
    synthesised Return key with the entry focused."""
    try:
        action = entry.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "activate":
                return action.doAction(i)
    except NotImplementedError:
        pass
    entry.queryComponent().grabFocus()
    pyatspi.Registry.generateKeyboardEvent(0xff0d, None, pyatspi.KEY_SYM)
    return True


def wait_sensitive(node, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if node.getState().contains(pyatspi.STATE_SENSITIVE):
            return True
        time.sleep(0.2)
    return False


def main():
    gui = RunningGui(sys.argv[1])
    try:
        app = find_app(gui.proc.pid)
        if app is None:
            sys.exit("zon_gui did not show its window")
        entry = find(app, pyatspi.ROLE_TEXT, "Command input")
        log = find(app, pyatspi.ROLE_TEXT, "Log")
        if entry is None or log is None:
            sys.exit("command input line or log not found")
        # Wait for the device scan to unlock the controls, as a user would.
        time.sleep(1.5)
        if not wait_sensitive(entry):
            sys.exit("the command input line stays locked: no EVK seen")
        entry.queryEditableText().insertText(0, "./zon help", len("./zon help"))
        if not press_enter(entry):
            sys.exit("could not press Enter on the command input line")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if "Usage" in text_of(log):
                print("ok   the tool's usage text reached the log")
                return
            time.sleep(0.2)
        print("log holds:\n" + text_of(log))
        sys.exit("FAIL: no usage text in the log")
    finally:
        gui.stop()
        print("\n".join("  | " + line for line in gui.output()))


if __name__ == "__main__":
    main()
