#!/usr/bin/env python3
"""A login made by the Login page's Repository button goes Home, as the Login button's does, driven
as a person does it.

Uses the Login page's helpers (pages_as_user.py): the drive letter R: (the repository the user record
names, with nothing on it) and D: (a local repository holding the user, told to Wine's running mount
manager so that the destinations dialog lists it) are folders of the test's own while it runs, then
given back as they were. The options and the user record are written by children of
PagesWindowTest.exe (automatic login off). A screenshot of every screen is saved in the case's
folder. Needs DISPLAY.

The name and password typed and Login: R: holds no repository, and CANCEL to the question that
offers to make one leaves the person on the Login page. The Repository button, D: chosen and OK: the
login to D: is accepted, and the person is Home.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import Failure, check, driver, main_windows, run_cases, shown_pages  # noqa: E402
from pages_as_user import (PASSWORD, Pages, choose_destination, click_window, control,  # noqa: E402
                           type_into)

IDC_LOGIN_NAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_BUTTON, IDC_LOGIN_REPOSITORY = 3002, 3004, 3011, 3020


def question_cancel(p, phrase):
    """The CANCEL button of the open question whose text holds `phrase`."""
    ok = p.question(phrase)
    windows = p.d.windows()
    return [w for w in windows if w.parent == ok.parent and w.cls == "OrvelButton" and w.text == "CANCEL"][0]


def case_repository_login(p, failures):
    d = p.d
    folder = os.path.join(d.work, "repository-login")
    p.link_drive()
    p.fixture(folder)
    # The user's repository, made as a first login makes it, moved from R: to D:.
    p.child(folder, "WriteRepositoryUser")
    p.define_source_drive(folder)
    shutil.move(os.path.join(p.drive, "VUVOZAVI"), os.path.join(p.source, "VUVOZAVI"))
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        d.screenshot(folder, "1-login.png")
        type_into(control(windows, page, IDC_LOGIN_NAME), "tester")
        type_into(control(windows, page, IDC_LOGIN_PASSWORD), PASSWORD)
        click_window(control(windows, page, IDC_LOGIN_BUTTON))
        cancel = question_cancel(p, "A Local Repository does not exist on R:\\\\")
        d.screenshot(folder, "2-no-repository.png")
        click_window(cancel)
        p.d.wait_for("the question to close",
                     lambda ws: not [w for w in ws if w.cls == "ORVELDLG" and w.visible], seconds=30)
        main, page = p.login_page()
        d.screenshot(folder, "3-refused.png")

        click_window(control(d.windows(), page, IDC_LOGIN_REPOSITORY))
        choose_destination(p, folder, "D")
        try:
            p.wait_page("Home page", seconds=60)
        except Failure:
            windows = d.windows()
            found = main_windows(windows)
            check(False, "the login the Repository button made left the person on %s"
                  % (shown_pages(windows, found[0]) if found else "no main window"), failures)
        d.screenshot(folder, "4-after-repository.png")
    finally:
        code = d.end(process, folder)
    check(code == 0, "repository login: exit code %d" % code, failures)
    name, _, text = p.user_record(folder)
    check(text == "D:\\", "User.cfg's repository %r" % text, failures)
    check(name == "", "without automatic login User.cfg keeps the name %r" % name, failures)


def main():
    d, args = driver()
    p = Pages(d)
    return run_cases(args, [("repository login", lambda failures: case_repository_login(p, failures))],
                     after_each=lambda name, passed: p.restore_letters())


if __name__ == "__main__":
    sys.exit(main())
