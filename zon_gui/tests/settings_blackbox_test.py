"""The remembered choices of the real zon_gui across restarts, through the
accessibility bus and the window's close button (a WM_DELETE_WINDOW
message, as a window manager sends it), each run from a copy of the app
directory:
- a writable directory: the settings file beside the executable is read,
  what the user changed is saved on close and comes back; "sram" is saved
  but the window starts with "flash"; a killed program saves nothing;
- a read-only directory: the file beside the executable is still read,
  but the window saves under $XDG_CONFIG_HOME/zon_gui/ and reads from there
  on the next start, leaving the file beside it alone.
usage: settings_blackbox_test.py APP_DIR"""
import os
import shutil
import signal
import stat
import sys
import tempfile
import time

import pyatspi

from zon_gui_window import RunningGui, close_window, find, find_app, text_of

failures = []
# Root writes into any directory; without these capabilities it obeys the
# directory's mode like any user.
AS_PLAIN_USER = (["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"]
                 if os.geteuid() == 0 else [])


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def copy_app(src, dst):
    for name in ("zon_gui", "zon_gui.glade"):
        shutil.copy2(os.path.join(src, name), dst)
    shutil.copytree(os.path.join(src, "icon"), os.path.join(dst, "icon"))


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def selected_item(combo):
    """Label of the selected item of an accessible combo box."""
    if combo is None:
        return None
    try:
        item = combo.querySelection().getSelectedChild(0)
    except NotImplementedError:
        return None
    return item.name if item is not None else None


class Session:
    """One run of the window: started, found, and ended by its close button
    (or killed)."""

    def __init__(self, work, **kwargs):
        self.gui = RunningGui(work, **kwargs)
        self.app = find_app(self.gui.proc.pid)
        if self.app is None:
            self.gui.stop()
            raise SystemExit("zon_gui did not show its window")
        self.address = find(self.app, pyatspi.ROLE_TEXT, "Start address")
        self.size = find(self.app, pyatspi.ROLE_TEXT, "Size")

    def set_address(self, text):
        # Controls stay locked until the scan has seen the simulated EVK.
        deadline = time.monotonic() + 20
        while (not self.address.getState().contains(pyatspi.STATE_SENSITIVE)
               and time.monotonic() < deadline):
            time.sleep(0.2)
        self.address.queryEditableText().setTextContents(text)
        deadline = time.monotonic() + 10
        while text_of(self.address) != text and time.monotonic() < deadline:
            time.sleep(0.1)

    def close(self):
        sent = close_window(self.gui.proc.pid)
        try:
            status = self.gui.proc.wait(timeout=20)
        except Exception:
            status = None
        self.gui.stop()
        self.show_output()
        return sent and status == 0

    def kill(self):
        self.gui.proc.send_signal(signal.SIGKILL)
        self.gui.proc.wait(timeout=10)
        self.show_output()

    def show_output(self):
        print("\n".join("  | " + line for line in self.gui.output()))


def writable_directory(app_dir, work):
    copy_app(app_dir, work)
    config = os.path.join(work, "app_config.ini")
    image, listing = os.path.join(work, "fw.bin"), os.path.join(work, "other.lst")
    write(image, "image")
    write(os.path.join(work, "fw.lst"), "listing")
    write(listing, "other listing")
    write(config, "[History]\nchip=RM7\nstora=sram\naddr=0xc0001234\nnum=512\n"
                  f"lst={listing}\ndownload_bin_path={image}\n")

    run = Session(work)
    check(run.gui.wait_for_line("History: RM7 sram 0xc0001234 512"), "saved values printed")
    check(selected_item(find(run.app, pyatspi.ROLE_COMBO_BOX, "Chip")) == "RM7",
          "the saved chip is selected")
    check(selected_item(find(run.app, pyatspi.ROLE_COMBO_BOX, "Memory kind")) == "flash",
          "the memory kind starts as flash")
    check(text_of(run.size) == "512", "the saved size 512 is shown")
    check(text_of(run.address) == "0xc0001234", "the saved address is shown")
    check(find(run.app, pyatspi.ROLE_PUSH_BUTTON, "fw.bin", timeout=5) is not None
          or find(run.app, pyatspi.ROLE_LABEL, "fw.bin", timeout=1) is not None,
          "the chooser shows the saved download file")
    run.set_address("0x42")
    check(run.close(), "the close button ends the program with status 0")
    saved = read(config)
    check("addr=0x42\n" in saved and "stora=flash\n" in saved and "num=512\n" in saved
          and f"lst={listing}\n" in saved and f"download_bin_path={image}\n" in saved,
          "the current choices are saved on close:\n" + saved)

    run = Session(work)
    check(run.gui.wait_for_line("History: RM7 flash 0x42 512"), "they are read on the next start")
    check(text_of(run.address) == "0x42", "the changed address came back")
    run.set_address("0x99")
    run.kill()
    check(read(config) == saved, "a killed program saves nothing")


def read_only_directory(app_dir, work, user_config):
    copy_app(app_dir, work)
    beside = os.path.join(work, "app_config.ini")
    write(beside, "[History]\nchip=QN44\nstora=flash\naddr=0x20000\nnum=4k\n")
    os.chmod(work, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP)
    env = {"XDG_CONFIG_HOME": user_config}
    user_file = os.path.join(user_config, "zon_gui", "app_config.ini")
    try:
        run = Session(work, extra_env=env, wrapper=AS_PLAIN_USER)
        check(run.gui.wait_for_line("History: QN44 flash 0x20000 4k"),
              "the file beside a read-only executable is still read")
        run.set_address("0x77")
        check(run.close(), "the window closes")
        check(os.path.exists(user_file) and "addr=0x77\n" in read(user_file),
              "saved under XDG_CONFIG_HOME/zon_gui/")
        check("addr=0x20000\n" in read(beside), "the file beside the executable is untouched")

        run = Session(work, extra_env=env, wrapper=AS_PLAIN_USER)
        check(run.gui.wait_for_line("History: QN44 flash 0x77 4k"),
              "the next start reads the user's file")
        check(text_of(run.address) == "0x77", "the address saved there came back")
        check(run.close(), "the window closes again")
    finally:
        os.chmod(work, stat.S_IRWXU)


def main():
    app_dir = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        writable_directory(app_dir, work)
    with tempfile.TemporaryDirectory() as work, tempfile.TemporaryDirectory() as config:
        read_only_directory(app_dir, work, config)
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
