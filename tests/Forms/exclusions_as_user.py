#!/usr/bin/env python3
"""Drives the Options page's Exclusions panel of OrvelBackup.exe as a user would: New through the
real custom-exclusion dialog (fields typed, OK or CANCEL clicked) and Delete of a clicked row, read
back from "Excludes.cfg".

Uses the account driver (account_as_user.py): the program logs in at start to a local repository on
S:, linked to a folder of the test's own while the test runs; the account is written by a child of
ChangeLoginPanelTest.exe, "Excludes.cfg" is read back by a child of ExclusionsPanelTest.exe. Needs
DISPLAY.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import Failure, check, click_at, dialogs, driver, run_cases, wait_until  # noqa: E402
from account_as_user import Account, click_window, type_into  # noqa: E402

ROW_HEIGHT, HEADER_HEIGHT = 23, 22


def saved_rules(d, folder):
    out = d.child("ExclusionsPanelTest", "PrintExclusions", folder, text=True, check=False)
    if out.returncode != 0:
        raise Failure("Excludes.cfg could not be read back")
    return [line[len("rule="):] for line in out.stdout.splitlines() if line.startswith("rule=")]


def dialog(d, seconds=30):
    """The custom-exclusion dialog's window and its controls by id, once it shows."""
    window = d.wait_for("the custom-exclusion dialog", lambda ws: dialogs(ws), seconds=seconds)[0]
    time.sleep(0.8)
    windows = d.windows()
    return {w.id: w for w in windows if w.parent == window.handle}


def new_exclusion(a, directory, file, button):
    d = a.d
    click_window(a.control(172))
    controls = dialog(d)
    type_into(controls[1011], directory)
    type_into(controls[1012], file)
    click_window(controls[button])
    d.wait_dialog_gone()
    time.sleep(0.5)


def click_row(a, row):
    left, top, right, _ = a.control(1020).rect
    click_at(left + 80, top + HEADER_HEIGHT + ROW_HEIGHT * row + ROW_HEIGHT // 2, after=0.5)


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
    d, args = driver()
    a = Account(d)
    return run_cases(args, [("new and delete", lambda failures: case_new_and_delete(a, failures))],
                     after_all=a.unlink_drive)


if __name__ == "__main__":
    sys.exit(main())
