"""Start-up of the real zon_gui from copies of its app directory: without a
UI definition it fails with status 255 (after removing a stale
upgrade_install.sh from its working directory); with an object missing it reports it
and still shows the window; one readable argument is preselected for
download. usage: shell_startup_test.py APP_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import pyatspi

from zon_gui_window import RunningGui, find, find_app, text_of

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def copy_app(src, dst, glade):
    shutil.copy2(os.path.join(src, "zon_gui"), dst)
    shutil.copytree(os.path.join(src, "icon"), os.path.join(dst, "icon"))
    if glade is not None:
        glade.write(os.path.join(dst, "zon_gui.glade"), encoding="UTF-8", xml_declaration=True)


def glade_without(src, object_id):
    tree = ET.parse(os.path.join(src, "zon_gui.glade"))
    for parent in tree.iter():
        for child in list(parent):
            obj = child.find("object")
            if child.tag == "child" and obj is not None and obj.get("id") == object_id:
                parent.remove(child)
                return tree
    raise SystemExit(f"{object_id} not in the UI definition")


def without_ui_definition(app_dir, work):
    copy_app(app_dir, work, None)
    leftover = os.path.join(work, "upgrade_install.sh")
    with open(leftover, "w") as f:
        f.write("#!/bin/sh\n")
    run = subprocess.run([os.path.join(work, "zon_gui")], cwd=work, capture_output=True,
                         text=True, timeout=60)
    lines = run.stdout.splitlines()
    check(lines[:1] == ["Welcome, Vantor zon!"], "first line is the welcome")
    check("gtk builder add fail." in lines, "missing UI definition is reported")
    check(run.returncode == 255, f"exit status 255 (got {run.returncode})")
    check(not os.path.exists(leftover), "upgrade_install.sh in the working directory is removed")


def with_missing_object(app_dir, work):
    copy_app(app_dir, work, glade_without(app_dir, "reset_btn"))
    image = os.path.join(work, "fw.bin")
    with open(image, "wb") as f:
        f.write(b"\0" * 2048)
    gui = RunningGui(work, [image])
    try:
        check(gui.wait_for_line("have no find reset_btn"), "missing reset_btn is reported")
        app = find_app(gui.proc.pid)
        check(app is not None, "the window shows after the report")
        if app is None:
            return
        frame = find(app, pyatspi.ROLE_FRAME, "Vantor ZON")
        check(frame is not None, 'main window titled "Vantor ZON"')
        version = find(app, pyatspi.ROLE_LABEL, "Version : 2.2.1", timeout=5)
        check(version is not None, "version label")
        chooser_shows_file = find(
            app, pyatspi.ROLE_LABEL, "fw.bin", timeout=5) is not None or find(
            app, pyatspi.ROLE_PUSH_BUTTON, "fw.bin", timeout=1) is not None
        check(chooser_shows_file, "the argument is preselected in the file chooser")
        check(gui.proc.poll() is None, "still running")
        check(not any("get icon fail." in line for line in gui.output()), "window icon loads")
    finally:
        gui.stop()
        print("\n".join("  | " + line for line in gui.output()))


def main():
    app_dir = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        without_ui_definition(app_dir, work)
    with tempfile.TemporaryDirectory() as work:
        with_missing_object(app_dir, work)
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)


if __name__ == "__main__":
    main()
