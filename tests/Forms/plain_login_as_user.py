#!/usr/bin/env python3
"""Backups to a local repository stay in sight after logins without automatic login, as a person
meets them: logged in by name and password at the Login page (automatic login off, the default),
and after unticking automatic login on the Options page's Change Login panel.

Uses the shell's driver (shell_as_user.py) and the Home page's helpers (home_as_user.py): the drive
letter D: (the local repository, empty at first) and N: (the source, told to Wine's running mount
manager as a volume) are linked to folders of the test's own while it runs, then given back as they
were; the options and the user record are written by a child of HomePageTest.exe. A screenshot of
every screen is saved in the test's folder. Needs DISPLAY.

1. Log in at the Login page (creating the repository and the user), two Full Backups, the second
   with a folder more.
2. Change Login: automatic login ticked, then unticked (the saved login is cleared); the Restore
   Explorer still shows both backups.
3. Exit, start, log in at the Login page with automatic login off: Home names the last backup and
   the Restore Explorer shows both backups.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import Failure, check, driver, main_windows, run_cases, shown_page  # noqa: E402
from pages_as_user import click_at, click_window, control, page_holding, type_into  # noqa: E402
from home_as_user import (Home, answer_questions, full_backup, open_row,  # noqa: E402
                          text_of, tree_row)

IDC_EXPLORER_RESTORE, IDC_EXPLORER_TREE = 6003, 6016
IDC_LOGIN_NAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_AUTOMATIC, IDC_LOGIN_BUTTON = 3002, 3004, 3009, 3011
IDC_OPTIONS_CHANGE_LOGIN, IDC_OPTIONS_MARK = 11009, 11002
NAV_OPTIONS, NAV_EXPLORER, NAV_EXIT = 115, 114, 116
PASSWORD = "Pa ss#1"
ROW_IN_BACKUP = 0x20


def login_shown(windows):
    """The main window and its Login page, once the page shows."""
    page = shown_page(windows, 3011)
    return (main_windows(windows)[0], page) if page is not None else None


def write_folder(root, name):
    os.makedirs(os.path.join(root, name))
    with open(os.path.join(root, name, name.lower() + ".txt"), "wb") as f:
        f.write((name + " backed up\r\n").encode("ascii") * 200)


def log_in(h, folder, shot):
    """Name and password typed on the Login page, whose automatic login box is unticked, and Login."""
    d = h.d
    main, page = d.wait_for("the Login page", login_shown, seconds=90)
    windows = d.windows()
    d.screenshot(folder, shot + "-login.png")
    box = control(windows, page, IDC_LOGIN_AUTOMATIC)
    if box.checked != 0:
        raise Failure("%s: automatic login is ticked on the Login page" % shot)
    type_into(control(windows, page, IDC_LOGIN_NAME), "tester")
    type_into(control(windows, page, IDC_LOGIN_PASSWORD), PASSWORD)
    click_window(control(windows, page, IDC_LOGIN_BUTTON))


def folders_of_backup(d, tree):
    """The folders below N:\\ that the loaded backup holds, the drive's row opened by a click (the
    tree lists the drive as it is now and marks what the backup holds)."""
    open_row(d, tree, 0, "N:\\\\", 7)
    _, rows = d.rows(tree)
    return sorted(r[2] for r in rows if r[0] == 1 and r[1] & ROW_IN_BACKUP)


def explorer_backups(h, folder, shot, failures):
    """The Restore Explorer: the folders of the newest backup and of the one behind it (its card's
    header clicked), each as its tree shows them."""
    d = h.d
    click_window([w for w in d.windows() if w.cls == "OrvelButton" and w.id == NAV_EXPLORER and w.visible][0])
    h.wait_page("Restore Explorer page")
    time.sleep(2)
    main, page, windows = h.page(IDC_EXPLORER_RESTORE)
    d.screenshot(folder, shot + "-explorer.png")
    tree = control(windows, page, IDC_EXPLORER_TREE)
    try:
        tree_row(d, tree, 0, "N:\\\\")
    except Failure:
        _, rows = d.rows(tree)
        check(False, "%s: the explorer shows no backup of N: (rows %s)" % (shot, [r[2] for r in rows]), failures)
        return None, None
    newest = folders_of_backup(d, tree)
    left, top, right, _ = page.rect
    click_at((left + 40 + right - 20) // 2, top + 70 - 3)
    time.sleep(3)
    d.screenshot(folder, shot + "-explorer-older.png")
    main, page, windows = h.page(IDC_EXPLORER_RESTORE)
    older = folders_of_backup(d, control(windows, page, IDC_EXPLORER_TREE))
    return newest, older


def check_both_backups(h, folder, shot, failures):
    newest, older = explorer_backups(h, folder, shot, failures)
    if newest is None:
        return
    check(newest == ["First", "Second"], "%s: the newest backup holds %s" % (shot, newest), failures)
    check(older == ["First"], "%s: the backup behind the newest holds %s" % (shot, older), failures)


def untick_on_change_login(h, folder, failures):
    """Options, Change Login: automatic login ticked, then unticked, each by one click."""
    d = h.d
    h.navigate(NAV_OPTIONS)
    time.sleep(1)

    def shown(ident):
        windows = d.windows()
        main = main_windows(windows)[0]
        page = page_holding(windows, main, IDC_OPTIONS_MARK)
        panels = {w.handle for w in windows if w.parent == page.handle and w.visible} | {page.handle}
        found = [w for w in windows if w.parent in panels and w.id == ident and w.visible]
        if not found:
            raise Failure("no control %d shown on the Options page" % ident)
        return found[0]

    click_window(shown(IDC_OPTIONS_CHANGE_LOGIN))
    time.sleep(1)
    box = shown(IDC_LOGIN_AUTOMATIC)
    check(box.checked == 0, "Change Login: automatic login is ticked after a login without it", failures)
    click_window(box)
    time.sleep(1)
    check(shown(IDC_LOGIN_AUTOMATIC).checked == 1, "Change Login: the click did not tick automatic login", failures)
    click_window(shown(IDC_LOGIN_AUTOMATIC))
    time.sleep(1)
    d.screenshot(folder, "05-unticked.png")
    check(shown(IDC_LOGIN_AUTOMATIC).checked == 0, "Change Login: the click did not untick automatic login",
          failures)


def case_plain_login(h, failures):
    d = h.d
    folder = os.path.join(d.work, "plain-login")
    source = h.link("N", "source", volume=True)
    write_folder(source, "First")
    h.link("D", "repository")
    h.fixture(folder, "WriteMainRoadFixture")
    process = h.start(folder)
    try:
        log_in(h, folder, "01")
        questions = answer_questions(h, folder, "02")
        check(len(questions) == 2, "the first login asked %s" % questions, failures)
        h.wait_page("Home page", seconds=90)
        full_backup(h, folder, "03-first", failures)
        time.sleep(1.5)
        write_folder(source, "Second")
        full_backup(h, folder, "04-second", failures)

        untick_on_change_login(h, folder, failures)
        check_both_backups(h, folder, "06-after-untick", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "first run: exit code %d" % code, failures)

    process = h.start(folder)
    try:
        log_in(h, folder, "07")
        h.wait_page("Home page", seconds=90)
        time.sleep(2)
        main, page, windows = h.page(2001)
        d.screenshot(folder, "08-home.png")
        last = text_of(d, control(windows, page, 161))
        check("within the last 24 hours" in last, "after a login without automatic login Home reads %r" % last,
              failures)
        check_both_backups(h, folder, "09-after-login", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "second run: exit code %d" % code, failures)


def main():
    d, args = driver()
    h = Home(d)
    return run_cases(args, [("plain login", lambda failures: case_plain_login(h, failures))],
                     after_each=lambda name, passed: h.unlink_all())


if __name__ == "__main__":
    sys.exit(main())
