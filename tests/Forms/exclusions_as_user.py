#!/usr/bin/env python3
"""Drives the Options page's Exclusions panel of OrvelBackup.exe as a user would: New through the
real custom-exclusion dialog (fields typed, OK or CANCEL clicked) and Delete of a clicked row, read
back from "Excludes.cfg".

Uses the account driver (account_as_user.py): the program logs in at start to a local repository on
S:, linked to a folder of the test's own while the test runs; the account is written by a child of
ChangeLoginPanelTest.exe, "Excludes.cfg" is read back by a child of ExclusionsPanelTest.exe. Needs
DISPLAY.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import Driver, Failure, check  # noqa: E402
from account_as_user import Account, click_window, type_into, wait_until  # noqa: E402

ROW_HEIGHT, HEADER_HEIGHT = 23, 22


def saved_rules(d, folder):
    out = subprocess.run([d.wine_run, os.path.join(d.build, "tests", "ExclusionsPanelTest.exe"),
                          "--child=PrintExclusions"], cwd=folder, timeout=120, capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure("Excludes.cfg could not be read back")
    return [line[len("rule="):] for line in out.stdout.splitlines() if line.startswith("rule=")]


def dialog(d, seconds=30):
    """The custom-exclusion dialog's window and its controls by id, once it shows."""
    def find(windows):
        found = [w for w in windows if w.cls == "ORVELDLG" and w.visible]
        return found[0] if found else None
    window = d.wait_for("the custom-exclusion dialog", find, seconds=seconds)
    time.sleep(0.8)
    windows = d.windows()
    return {w.id: w for w in windows if w.parent == window.handle}


def dialog_gone(d, seconds=30):
    d.wait_for("the dialog to close", lambda ws: not any(w.cls == "ORVELDLG" and w.visible for w in ws),
               seconds=seconds)


def new_exclusion(a, directory, file, button):
    d = a.d
    click_window(a.control(172))
    controls = dialog(d)
    type_into(controls[1011], directory)
    type_into(controls[1012], file)
    click_window(controls[button])
    dialog_gone(d)
    time.sleep(0.5)


def click_row(a, row):
    left, top, right, _ = a.control(1020).rect
    x, y = left + 80, top + HEADER_HEIGHT + ROW_HEIGHT * row + ROW_HEIGHT // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "click", "1"], check=True)
    time.sleep(0.5)


def case_new_and_delete(a, failures):
    d = a.d
    folder = os.path.join(d.work, "exclusions")
    a.fixture(folder)
    process = a.start(folder)
    try:
        a.navigate(115)
        a.panel_button(11007)
        d.screenshot(folder, "1-empty.png")
        check(saved_rules(d, folder) == [], "the fixture holds exclusions", failures)

        new_exclusion(a, "S:\\Cache", "*.tmp", 157)
        check(saved_rules(d, folder) == [], "a cancelled New left %r" % saved_rules(d, folder), failures)
        d.screenshot(folder, "2-cancelled.png")

        new_exclusion(a, "S:\\Cache", "*.tmp", 156)
        new_exclusion(a, "S:\\Logs", "*.log", 156)
        rules = ["*.tmp  |  S:\\Cache", "*.log  |  S:\\Logs"]
        check(saved_rules(d, folder) == rules, "after two New: %r" % saved_rules(d, folder), failures)
        d.screenshot(folder, "3-two-rules.png")

        click_row(a, 0)
        d.screenshot(folder, "4-selected.png")
        click_window(a.control(174), hold=1.2)
        wait_until("the rule deleted", lambda: saved_rules(d, folder) == rules[1:])
        d.screenshot(folder, "5-deleted.png")
        click_row(a, 0)
        click_window(a.control(174))
        wait_until("the last rule deleted", lambda: saved_rules(d, folder) == [])
        d.screenshot(folder, "6-empty-again.png")
        # Delete is disabled again: a click deletes nothing and opens nothing.
        click_window(a.control(174))
        check(saved_rules(d, folder) == [], "a click on Delete after the last row changed the file", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "exclusions: exit code %d" % code, failures)
    check(saved_rules(d, folder) == [], "after the exit Excludes.cfg holds %r" % saved_rules(d, folder), failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("exclusions_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    a = Account(d)
    failures = []
    try:
        try:
            case_new_and_delete(a, failures)
        except (Failure, OSError, IndexError, KeyError, ValueError, subprocess.SubprocessError) as e:
            failures.append("new and delete: %s" % e)
        print("new and delete: %s" % ("ok" if not failures else "FAILED"), flush=True)
    finally:
        a.unlink_drive()
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
