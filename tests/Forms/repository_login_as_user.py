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

A first run (no "User.cfg"), the name and password typed, then the Repository button, an empty D:
chosen and OK: the login sends what was typed, asks to make the repository and the user (OK to
each), and the person is Home with the user in D:'s repository. The same with nothing typed: D: is
kept, the page asks for the name and password (no refusal, no login, no question); typed then, Login
makes the repository and the user on D:.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_user  # noqa: E402
from as_user import (Failure, check, dialogs, driver, log_lines, main_windows, run_cases,  # noqa: E402
                     shown_pages)
from pages_as_user import (CHOSEN_CAPTION, PASSWORD, Pages, choose_destination, click_window, control,  # noqa: E402
                           type_into)

IDC_LOGIN_NAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_BUTTON, IDC_LOGIN_REPOSITORY = 3002, 3004, 3011, 3020
IDC_LOGIN_REASON = 3021
ASK = "Enter your user name and password to log in."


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


def first_run(p, folder):
    """The quiet options without "User.cfg", and D: an empty folder the destinations dialog lists."""
    p.fixture(folder)
    os.remove(os.path.join(folder, "User.cfg"))
    p.define_source_drive(folder)


def create_repository_and_user(p, folder):
    """OK to the question that offers to make the repository on D:, then to the one for the user."""
    for number, phrase in ((1, "A Local Repository does not exist on D:\\\\"),
                           (2, "Your User does not exist in the repository on D:\\\\")):
        ok = p.question(phrase)
        p.d.screenshot(folder, "question-%d.png" % number)
        click_window(ok)


def check_user_made(p, folder, failures, what):
    user_file = os.path.join(p.source, "VUVOZAVI", "USER", "TESTER", "TESTER.usr")
    check(os.path.isfile(user_file), "%s: no user TESTER in D:'s repository" % what, failures)
    refused = [line for line in log_lines(folder) if "User name refused" in line]
    check(not refused, "%s: the log says %s" % (what, refused), failures)


def case_first_run(p, failures):
    d = p.d
    folder = os.path.join(d.work, "first-run")
    first_run(p, folder)
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        type_into(control(windows, page, IDC_LOGIN_NAME), "tester")
        type_into(control(windows, page, IDC_LOGIN_PASSWORD), PASSWORD)
        d.screenshot(folder, "1-typed.png")
        click_window(control(windows, page, IDC_LOGIN_REPOSITORY))
        choose_destination(p, folder, "D")
        create_repository_and_user(p, folder)
        try:
            p.wait_page("Home page", seconds=60)
        except Failure:
            windows = d.windows()
            found = main_windows(windows)
            reason = d.label_text(control(windows, page, IDC_LOGIN_REASON))
            check(False, "the first run's Repository login left the person on %s (%r)"
                  % (shown_pages(windows, found[0]) if found else "no main window", reason), failures)
        d.screenshot(folder, "2-home.png")
        check_user_made(p, folder, failures, "first run")
    finally:
        code = d.end(process, folder)
    check(code == 0, "first run: exit code %d" % code, failures)
    name, _, text = p.user_record(folder)
    check(text == "D:\\", "User.cfg's repository %r" % text, failures)
    check(name == "", "without automatic login User.cfg keeps the name %r" % name, failures)


def case_nothing_typed(p, failures):
    d = p.d
    folder = os.path.join(d.work, "nothing-typed")
    first_run(p, folder)
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        # The window report does not read a password field.
        typed = control(windows, page, IDC_LOGIN_NAME).text
        check(typed == "", "a first run's Login page holds the name %r" % typed, failures)
        click_window(control(windows, page, IDC_LOGIN_REPOSITORY))
        choose_destination(p, folder, "D")
        # The person looks until the button names D:.
        caption = as_user.settle("the Repository button naming D:",
                                 lambda: control(d.windows(), page, IDC_LOGIN_REPOSITORY).text,
                                 lambda text: text == CHOSEN_CAPTION)
        reason = as_user.settle("the page asking for the name", lambda: d.label_text(control(d.windows(), page,
                                                                                         IDC_LOGIN_REASON)),
                                lambda text: bool(text))
        windows = d.windows()
        d.screenshot(folder, "1-asked.png")
        check(caption == CHOSEN_CAPTION, "after D: was chosen the Repository caption reads %r" % caption, failures)
        check(reason == ASK, "with nothing typed the Login page says %r" % reason, failures)
        check(shown_pages(windows, main) == ["Login page"], "nothing typed showed %s" % shown_pages(windows, main),
              failures)
        check(not dialogs(windows), "a question opened with nothing typed", failures)
        check(not os.path.exists(os.path.join(p.source, "VUVOZAVI")), "a repository was made on D:", failures)
        check(p.local_logins(folder) == 0, "a login was tried with nothing typed", failures)

        # Typed then, Login uses the destination chosen before.
        type_into(control(windows, page, IDC_LOGIN_NAME), "tester")
        type_into(control(windows, page, IDC_LOGIN_PASSWORD), PASSWORD)
        click_window(control(windows, page, IDC_LOGIN_BUTTON))
        create_repository_and_user(p, folder)
        p.wait_page("Home page", seconds=60)
        d.screenshot(folder, "2-home.png")
        check_user_made(p, folder, failures, "nothing typed, then Login")
    finally:
        code = d.end(process, folder)
    check(code == 0, "nothing typed: exit code %d" % code, failures)
    _, _, text = p.user_record(folder)
    check(text == "D:\\", "User.cfg's repository %r" % text, failures)


def main():
    d, args = driver()
    p = Pages(d)
    return run_cases(args, [("repository login", lambda failures: case_repository_login(p, failures)),
                            ("first run", lambda failures: case_first_run(p, failures)),
                            ("nothing typed", lambda failures: case_nothing_typed(p, failures))],
                     after_each=lambda name, passed: p.restore_letters())


if __name__ == "__main__":
    sys.exit(main())
