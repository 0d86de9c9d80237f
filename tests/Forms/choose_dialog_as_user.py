#!/usr/bin/env python3
"""Drives the schedule and custom-exclusion dialogs of the choose dialog as a user would: a child
mode of ChooseDialogTest.exe shows them as the program does; clicks on the up arrow, the check box
and OK, and keys typed into the exclusion's fields, are read back from "Options.cfg" and
"Excludes.cfg".

Windows are read through WindowReport.exe, clicks and keys go through xdotool and a screenshot per
dialog is saved in the case's folder (the drivers' shared module, as_user.py). Needs DISPLAY.
"""
import functools
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import Failure, check, click_window, dialogs, driver, run_cases, settle, type_into  # noqa: E402

CHILD = "ChooseDialogTest"
UP, CHECK, TIME, OK, EDIT, EDIT2 = 169, 171, 168, 156, 1011, 1012


def run_child(d, folder, name):
    out = d.child(CHILD, name, folder, text=True, check=False)
    return out.returncode, out.stdout


def dialog_with(d, ident):
    """The shown choose dialog holding control `ident`, and that control."""
    def find(windows):
        for dialog in dialogs(windows):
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


# The dialog's controls are small and near: the pointer rests on one 0.2 s before the click.
click = functools.partial(click_window, settle=0.2)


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
    process = subprocess.Popen([d.wine_run, os.path.join(d.build, "tests", CHILD + ".exe"),
                                "--child=ShowSettingsDialogs"],
                               cwd=folder, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        dialog, up = dialog_with(d, UP)
        time_label = control_of(d, dialog, TIME)
        check(settle("10:00 AM", lambda: d.label_text(time_label) == "10:00 AM"),
              "the schedule shows the saved time 10:00 AM: %r" % d.label_text(time_label), failures)
        d.screenshot(folder, "schedule.png")
        for shown in ("10:01 AM", "10:02 AM"):
            click(up)
            check(settle(shown, lambda: d.label_text(time_label) == shown),
                  "a click on the up arrow shows %s: %r" % (shown, d.label_text(time_label)), failures)
        click(control_of(d, dialog, CHECK))
        check(settle("the check box ticked", lambda: control_of(d, dialog, CHECK).checked == 1),
              "the daily check box is checked after its click", failures)
        d.screenshot(folder, "schedule-stepped.png")
        click(control_of(d, dialog, OK))
        dialog, edit = dialog_with(d, EDIT)
        d.screenshot(folder, "exclusion.png")
        for ident, text in ((EDIT, "C:\\Data\\*"), (EDIT2, "*.bak")):
            type_into(control_of(d, dialog, ident), text, clear=False, settle=0.2)
            check(settle(text, lambda: control_of(d, dialog, ident).text == escaped(text)),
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
    d, args = driver()
    return run_cases(args, [("settings", lambda failures: case_settings(d, failures))])


if __name__ == "__main__":
    sys.exit(main())
