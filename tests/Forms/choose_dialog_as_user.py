#!/usr/bin/env python3
"""Drives the schedule and custom-exclusion dialogs of the choose dialog as a user would: a child
mode of ChooseDialogTest.exe shows them as the program does; clicks on the up arrow, the check box
and OK, and keys typed into the exclusion's fields, are read back from "Options.cfg" and
"Excludes.cfg".

Windows are read through WindowReport.exe, clicks and keys go through xdotool and a screenshot per
dialog is saved in the case's folder (the shell's driver, shell_as_user.py). Needs DISPLAY.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import Driver, Failure, check  # noqa: E402

CHILD = ("tests", "ChooseDialogTest.exe")
UP, CHECK, TIME, OK, EDIT, EDIT2 = 169, 171, 168, 156, 1011, 1012


def run_child(d, folder, name):
    out = subprocess.run([d.wine_run, os.path.join(d.build, *CHILD), "--child=" + name], cwd=folder,
                         timeout=120, capture_output=True, text=True)
    return out.returncode, out.stdout


def dialog_with(d, ident):
    """The shown choose dialog holding control `ident`, and that control."""
    def find(windows):
        for dialog in (w for w in windows if w.cls == "ORVELDLG" and w.visible):
            for control in windows:
                if control.parent == dialog.handle and control.id == ident and control.visible:
                    return dialog, control
        return None
    return d.wait_for("a choose dialog with control %d" % ident, find, seconds=90)


def control_of(d, dialog, ident):
    for control in d.windows():
        if control.parent == dialog.handle and control.id == ident:
            return control
    raise Failure("no control %d in the dialog" % ident)


def settle(d, what, answer, seconds=30):
    """Waits until `answer()` (read from the windows) is true, as a person waits to see the effect of
    a click before the next one; returns the last answer."""
    deadline = time.time() + seconds
    while True:
        found = answer()
        if found or time.time() > deadline:
            if not found:
                print("still not seen after %d s: %s" % (seconds, what), flush=True)
            return found
        time.sleep(0.3)


def click(window):
    left, top, right, bottom = window.rect
    subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2)], check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "click", "1"], check=True)


def type_into(window, text):
    click(window)
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)


def escaped(text):
    """A text as the window report prints it (a backslash doubled)."""
    return text.replace("\\", "\\\\")


def case_settings(d, failures):
    folder = os.path.join(d.work, "settings")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    code, _ = run_child(d, folder, "WriteStartingSettings")
    if code != 0:
        raise Failure("could not write the starting options")
    log = open(os.path.join(folder, "child-output.txt"), "wb")
    process = subprocess.Popen([d.wine_run, os.path.join(d.build, *CHILD), "--child=ShowSettingsDialogs"],
                               cwd=folder, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        dialog, up = dialog_with(d, UP)
        time_label = control_of(d, dialog, TIME)
        check(settle(d, "10:00 AM", lambda: d.label_text(time_label) == "10:00 AM"),
              "the schedule shows the saved time 10:00 AM: %r" % d.label_text(time_label), failures)
        d.screenshot(folder, "schedule.png")
        for shown in ("10:01 AM", "10:02 AM"):
            click(up)
            check(settle(d, shown, lambda: d.label_text(time_label) == shown),
                  "a click on the up arrow shows %s: %r" % (shown, d.label_text(time_label)), failures)
        click(control_of(d, dialog, CHECK))
        check(settle(d, "the check box ticked", lambda: control_of(d, dialog, CHECK).checked == 1),
              "the daily check box is checked after its click", failures)
        d.screenshot(folder, "schedule-stepped.png")
        click(control_of(d, dialog, OK))
        dialog, edit = dialog_with(d, EDIT)
        d.screenshot(folder, "exclusion.png")
        for ident, text in ((EDIT, "C:\\Data\\*"), (EDIT2, "*.bak")):
            type_into(control_of(d, dialog, ident), text)
            check(settle(d, text, lambda: control_of(d, dialog, ident).text == escaped(text)),
                  "the field %d shows what was typed: %r" % (ident, control_of(d, dialog, ident).text), failures)
        d.screenshot(folder, "exclusion-typed.png")
        click(control_of(d, dialog, OK))
        code = process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
    check(code == 0, "the dialogs' program ended with %s" % code, failures)
    code, out = run_child(d, folder, "PrintSettings")
    if code != 0:
        raise Failure("the settings could not be read back")
    lines = out.splitlines()
    check("dailyBackup=1" in lines, "the check box turned the daily backup on: %s" % lines, failures)
    check("hour=10" in lines and "minute=2" in lines, "two clicks on the up arrow made 10:02: %s" % lines,
          failures)
    check("exclusion=C:\\Data\\*|*.bak" in lines, "Excludes.cfg holds the typed exclusion: %s" % lines, failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("choose_dialog_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    failures = []
    before = len(failures)
    try:
        case_settings(d, failures)
    except Failure as e:
        failures.append("settings: %s" % e)
    print("settings: %s" % ("ok" if len(failures) == before else "FAILED"), flush=True)
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
