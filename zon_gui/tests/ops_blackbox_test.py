"""Black-box runs of the main window's buttons, as a user works them: clicks,
typed text and answers to the questions, all through the accessibility bus,
with the simulator as the tool and a simulated EVK on the USB bus (run under
umockdev-run, so that the controls unlock).

  ops_blackbox_test.py APP_DIR FIRMWARE memory   download, read back, write, erase
  ops_blackbox_test.py APP_DIR FIRMWARE device   reset, step, PC, Var, Start, Unlock
  ops_blackbox_test.py APP_DIR FIRMWARE nonutf8  download of an image whose name is
                                                  not UTF-8, asked over the bus

With ZON_TEST_SCREENSHOT set, the memory run leaves a picture of the whole
screen there at its end."""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

from zon_gui_window import RunningGui, find, find_app, text_of


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def click(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "click":
            action.doAction(i)
            return
    raise Failure("no click action on " + node.name)


def type_into(node, text):
    node.queryEditableText().setTextContents(text)


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


class Window:
    def __init__(self, app):
        self.app = app
        self.log = self.need(pyatspi.ROLE_TEXT, "Log")

    def need(self, role, name):
        node = find(self.app, role, name)
        if node is None:
            raise Failure("no %s named %r" % (role, name))
        return node

    def button(self, name):
        return self.need(pyatspi.ROLE_PUSH_BUTTON, name)

    def log_text(self):
        return text_of(self.log)

    def dialog(self, timeout=10):
        """The message dialog that is up: (its text, the dialog)."""
        found = []

        def up():
            node = pyatspi.findDescendant(
                self.app, lambda n: n is not None and n.getRole() == pyatspi.ROLE_ALERT)
            if node is not None:
                found.append(node)
            return node is not None

        wait_for("a question", up, timeout)
        labels = pyatspi.findAllDescendants(
            found[0], lambda n: n is not None and n.getRole() == pyatspi.ROLE_LABEL)
        return "\n".join(text_of(label) for label in labels), found[0]

    def answer(self, dialog, name):
        buttons = pyatspi.findAllDescendants(
            dialog, lambda n: n is not None and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
            and n.name == name)
        if not buttons:
            raise Failure("the dialog has no %s button" % name)
        click(buttons[0])
        wait_for("the dialog to close", lambda: pyatspi.findDescendant(
            self.app, lambda n: n is not None and n.getRole() == pyatspi.ROLE_ALERT) is None)

    def press_and_answer(self, button, answer):
        """Clicks `button`, answers its question and returns the question."""
        click(self.button(button))
        text, dialog = self.dialog()
        self.answer(dialog, answer)
        return text

    def wait_log(self, part, since=0, timeout=30):
        wait_for(repr(part) + " in the log", lambda: part in self.log_text()[since:], timeout)

    def press_until(self, name, expected, since):
        """Presses the button `name` until `expected` shows in the log after
        `since`. The output of the previous command can reach the log a
        moment before the window has seen that command end; a button
        pressed in that moment finds the device busy and is dropped, as a
        button without a question is, so a user (and this test) presses it
        again."""
        button = self.button(name)
        for _ in range(10):
            wait_for(name + " to be sensitive", lambda: sensitive(button))
            click(button)
            try:
                self.wait_log(expected, since, timeout=3)
                return
            except Failure:
                continue
        raise Failure("timed out waiting for %r in the log" % expected)

    def settle(self):
        """Waits until the command just started has ended and the window
        is usable again."""
        time.sleep(0.3)
        self.wait_unlocked()

    def wait_unlocked(self):
        read = self.button("Read")
        wait_for("the controls to unlock", lambda: sensitive(read))


def hex_line(address, data):
    return "0x%08x: %s" % (address, " ".join("%02x" % b for b in data))


def run_memory(w, firmware):
    w.wait_unlocked()
    click(w.need(pyatspi.ROLE_CHECK_BOX, "Auto unlock"))

    # Download the image given on the command line, confirmed by Yes.
    question = w.press_and_answer("Download", "Yes")
    if "download : %s" % os.path.basename(firmware) not in question or "start at flash 0x0000" not in question:
        raise Failure("download question: %r" % question)
    w.wait_log("download ok")
    print("ok   download asked %r and ran" % question.splitlines()[0])

    with open(firmware, "rb") as f:
        head = f.read(16)
    w.press_until("Read", hex_line(0, head), len(w.log_text()))
    print("ok   read back the image's first bytes")

    # Write two bytes typed into the command input line at a typed address.
    type_into(w.need(pyatspi.ROLE_TEXT, "Start address"), "0x2000")
    type_into(w.need(pyatspi.ROLE_TEXT, "Size"), "2")
    type_into(w.need(pyatspi.ROLE_TEXT, "Command input"), "ab cd")
    question = w.press_and_answer("Write", "Yes")
    if "write file start at flash 0x2000\nvalue : ab cd" not in question:
        raise Failure("write question: %r" % question)
    w.settle()
    mark = len(w.log_text())
    type_into(w.need(pyatspi.ROLE_TEXT, "Size"), "16")
    w.press_until("Read", hex_line(0x2000, b"\xab\xcd" + b"\xff" * 14), mark)
    print("ok   wrote two typed bytes and read them back")

    # Erase: No leaves everything as it is, Yes erases the sector.
    before = w.log_text()
    question = w.press_and_answer("Erase", "No")
    if "Actually erased is 0x2000 - 0x3000." not in question:
        raise Failure("erase question: %r" % question)
    time.sleep(1)
    if w.log_text() != before:
        raise Failure("No ran something: %r" % w.log_text()[len(before):])
    w.press_and_answer("Erase", "Yes")
    w.wait_log("erased 4096 bytes", len(before))
    w.settle()
    w.press_until("Read", hex_line(0x2000, b"\xff" * 16), len(w.log_text()))
    print("ok   erase: No runs nothing, Yes erases the sector")

    shot = os.environ.get("ZON_TEST_SCREENSHOT")
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=False)


def run_device(w):
    w.wait_unlocked()
    steps = [
        ("Reset", "chip reset"),
        ("Step", "step to 0x00000102"),
        ("Program counter", "pc: 0x00000102"),
        ("Unlock", "flash unlocked"),
    ]
    for button, expected in steps:
        w.press_until(button, expected, len(w.log_text()))
        print("ok   %s: %s" % (button, expected))

    type_into(w.need(pyatspi.ROLE_TEXT, "Stall arguments"), "602 0a")
    w.press_until("Stall", "stall: register 602 <- 0a", len(w.log_text()))
    print("ok   Stall sends the typed register words")

    mark = len(w.log_text())
    click(w.button("Variables"))
    w.wait_log("please select .lst file!", mark)
    print("ok   Var without a listing in use asks for one")


def latin1_copy(firmware, folder):
    """A copy of the image under a name in Latin-1, as an older file system
    or a USB stick may hold it: the bytes are a file name, not UTF-8."""
    name = os.path.join(os.fsencode(folder), b"caf\xe9 fw.bin")
    with open(firmware, "rb") as src, open(name, "wb") as dst:
        dst.write(src.read())
    return name


def run_nonutf8(w, gui):
    """The question names the file by its display name: the raw name would
    reach the accessibility bus, which takes UTF-8 only, and end the
    program."""
    w.wait_unlocked()
    click(w.need(pyatspi.ROLE_CHECK_BOX, "Auto unlock"))
    question = w.press_and_answer("Download", "Yes")
    if "download : caf\ufffd fw.bin" not in question or "\nfile : " not in question:
        raise Failure("download question: %r" % question)
    w.wait_log("download ok")
    if gui.proc.poll() is not None:
        raise Failure("the program ended (status %s)" % gui.proc.returncode)
    print("ok   a Latin-1 file name is asked about and downloaded")


def main():
    app_dir, firmware, group = sys.argv[1], sys.argv[2], sys.argv[3]
    state = tempfile.mkdtemp(prefix="ops_blackbox_")
    os.environ["ZON_SIM_STATE_DIR"] = state
    os.environ["ZON_SIM_SLOW_MS"] = "10"
    args = {"memory": [firmware], "nonutf8": [latin1_copy(firmware, state)]}.get(group, [])
    gui = RunningGui(app_dir, args)
    try:
        app = find_app(gui.proc.pid)
        if app is None:
            raise Failure("zon_gui did not show its window")
        w = Window(app)
        if group == "memory":
            run_memory(w, firmware)
        elif group == "nonutf8":
            run_nonutf8(w, gui)
        else:
            run_device(w)
    except Failure as failure:
        try:
            print("log holds:\n" + w.log_text())
        except Exception:
            pass
        gui.stop()
        print("\n".join("  | " + line for line in gui.output()))
        sys.exit("FAIL: %s" % failure)
    gui.stop()
    subprocess.run(["rm", "-rf", state], check=False)


if __name__ == "__main__":
    main()
