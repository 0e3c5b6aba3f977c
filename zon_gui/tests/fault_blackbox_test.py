"""Black-box rows of the fault table: the real zon_gui from a copy of its
app directory whose tool `zon` is missing, or present but not executable.
Through the accessibility bus, as a user's assistive technology would: type
"./zon help" into the command input line and press Enter; the log must say
that the tool could not be started and why, the window must stay usable (a
click on Clear empties the log within a second) and, once the user has put
the tool right, the same command runs without a restart. Run under
umockdev-run with a simulated EVK, which unlocks the controls.
usage: fault_blackbox_test.py APP_DIR TOOL"""
import os
import shutil
import stat
import sys
import tempfile
import time

import pyatspi

from shell_blackbox_test import press_enter, wait_sensitive
from zon_gui_window import RunningGui, find, find_app, text_of

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def wait_log(log, part, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if part in text_of(log):
            return True
        time.sleep(0.05)
    return False


def click(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "click":
            return action.doAction(i)
    return False


def clear_answer_seconds(app, log):
    """Seconds from a click on Clear until the log is empty (None: never)."""
    clear = find(app, pyatspi.ROLE_PUSH_BUTTON, "Clear")
    if clear is None:
        return None
    clicked = time.monotonic()
    click(clear)
    while time.monotonic() < clicked + 5:
        if text_of(log) == "":
            return time.monotonic() - clicked
        time.sleep(0.02)
    return None


def run_row(name, app_dir, tool, break_tool, mend_tool, reason):
    print(f"-- {name}")
    with tempfile.TemporaryDirectory(prefix="zon_fault_bb.") as work:
        shutil.copy2(os.path.join(app_dir, "zon_gui"), work)
        shutil.copy2(os.path.join(app_dir, "zon_gui.glade"), work)
        shutil.copytree(os.path.join(app_dir, "icon"), os.path.join(work, "icon"))
        zon = os.path.join(work, "zon")
        break_tool(zon)
        gui = RunningGui(work)
        try:
            app = find_app(gui.proc.pid)
            check(app is not None, "the window shows without a working tool")
            if app is None:
                return
            entry = find(app, pyatspi.ROLE_TEXT, "Command input")
            log = find(app, pyatspi.ROLE_TEXT, "Log")
            check(entry is not None and log is not None, "input line and log found")
            if entry is None or log is None:
                return
            check(wait_sensitive(entry), "the input line unlocks with the EVK present")
            entry.queryEditableText().setTextContents("./zon help")
            press_enter(entry)
            message = f"Spawning child failed: Failed to execute child process \u201c{zon}\u201d ({reason})"
            check(wait_log(log, message), f"the log says: {message}")
            check(wait_sensitive(entry, 2), "the input line stays usable")
            answer = clear_answer_seconds(app, log)
            check(answer is not None and answer <= 1.0,
                  f"Clear empties the log within a second (took {answer})")
            mend_tool(zon, tool)
            entry.queryEditableText().setTextContents("./zon help")
            press_enter(entry)
            check(wait_log(log, "Usage"), "once mended, the tool's usage text reaches the log")
        finally:
            gui.stop()
            if failures:
                print("\n".join("  | " + line for line in gui.output()))


def main():
    app_dir, tool = sys.argv[1], sys.argv[2]

    def install(zon, src):
        shutil.copy2(src, zon)
        os.chmod(zon, 0o755)

    def unexecutable(zon):
        shutil.copy2(tool, zon)
        os.chmod(zon, 0o644)

    run_row("missing tool", app_dir, tool, lambda zon: None, install, "No such file or directory")
    run_row("tool not executable", app_dir, tool, unexecutable,
            lambda zon, src: os.chmod(zon, os.stat(zon).st_mode | stat.S_IXUSR),
            "Permission denied")
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")


if __name__ == "__main__":
    main()
