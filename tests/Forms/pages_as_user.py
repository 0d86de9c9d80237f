#!/usr/bin/env python3
"""Drives the Login, Progress and Summary pages of OrvelBackup.exe as a user would.

Uses the shell's driver (shell_as_user.py): the program runs through the build's wine-run.sh in a
working folder under --work, its windows are read through WindowReport.exe, clicks and keys go
through xdotool and a screenshot of every screen is saved in the case's folder. The local
repository lies on the drive letter R:, linked to a folder of the test's own. The user record, the
options and the repository with the user in it are written by a child of PagesWindowTest.exe.
Needs DISPLAY.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import (Driver, Failure, check, children, events_text, log_lines, main_windows,  # noqa: E402
                           shown_pages)

LOCAL_CAPTION = "  Local (R:\\\\)\\n(Click Here To Change)"  # as WindowReport escapes it
PASSWORD = "Pa ss#1"


def click_at(x, y, hold=0.0):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    time.sleep(0.3)
    if hold > 0:
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        time.sleep(hold)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
    else:
        subprocess.run(["xdotool", "click", "1"], check=True)


def click_window(window, hold=0.0):
    left, top, right, bottom = window.rect
    click_at((left + right) // 2, (top + bottom) // 2, hold)


def type_into(window, text):
    click_window(window)
    time.sleep(0.2)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)


def page_holding(windows, main, ident):
    """The page (a child of the main window) that holds the control `ident`."""
    for page in [w for w in windows if w.parent == main.handle]:
        if any(c.parent == page.handle and c.id == ident for c in windows):
            return page
    return None


def control(windows, page, ident):
    found = [w for w in windows if w.parent == page.handle and w.id == ident]
    if not found:
        raise Failure("no control %d" % ident)
    return found[0]


class Pages:
    def __init__(self, d):
        self.d = d
        self.drive = os.path.join(d.work, "drive-r")
        self.letter = os.path.join(d.build, "wine-prefix", "dosdevices", "r:")

    def link_drive(self):
        shutil.rmtree(self.drive, ignore_errors=True)
        os.makedirs(self.drive)
        if os.path.lexists(self.letter):
            os.remove(self.letter)
        os.symlink(self.drive, self.letter)

    def child(self, folder, name):
        exe = os.path.join(self.d.build, "tests", "PagesWindowTest.exe")
        result = subprocess.run([self.d.wine_run, exe, "--child=" + name], cwd=folder, timeout=120,
                                capture_output=True)
        if result.returncode != 0:
            raise Failure("the child %s failed (%d)" % (name, result.returncode))

    def fixture(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # An "Options.cfg" keeps the child in this folder; it is written over.
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        self.child(folder, "WriteLoginFixture")

    def user_record(self, folder):
        path = os.path.join(folder, "user-record.txt")
        if os.path.exists(path):
            os.remove(path)
        self.child(folder, "ReadUserRecord")
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\n")[:3]

    def start(self, folder):
        log = open(os.path.join(folder, "wine-output.txt"), "ab")
        process = subprocess.Popen([self.d.wine_run, self.d.exe], cwd=folder, stdout=log, stderr=log,
                                   stdin=subprocess.DEVNULL)
        time.sleep(3)
        self.d.wait_for("the main window", main_windows)
        return process

    def login_page(self):
        def find(windows):
            found = main_windows(windows)
            if not found:
                return None
            page = page_holding(windows, found[0], 3011)
            return (found[0], page) if page is not None and page.visible else None
        return self.d.wait_for("the Login page", find, seconds=60)

    def wait_page(self, name, seconds=30):
        def find(windows):
            found = main_windows(windows)
            return found if found and shown_pages(windows, found[0]) == [name] else None
        return self.d.wait_for("the " + name, find, seconds=seconds)

    def local_logins(self, folder):
        return sum(1 for line in log_lines(folder) if line.rstrip().endswith("Local Repository"))


def repository_files(drive):
    """The files of the repository (its key file, written by any login, aside)."""
    found = []
    for folder, _, files in os.walk(drive):
        found += [os.path.relpath(os.path.join(folder, f), drive) for f in files if f != "RepKey.cfg"]
    return sorted(found)


def case_login(p, failures):
    d = p.d
    folder = os.path.join(d.work, "login")
    p.link_drive()
    p.fixture(folder)
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        repository = control(windows, page, 3020)
        check(repository.text == LOCAL_CAPTION, "the Repository caption: %r" % repository.text, failures)
        d.screenshot(folder, "1-login.png")
        type_into(control(windows, page, 3002), "tester")
        type_into(control(windows, page, 3004), PASSWORD)
        click_window(control(windows, page, 3009))
        time.sleep(0.5)
        d.screenshot(folder, "2-typed.png")
        click_window(control(windows, page, 3011))
        p.wait_page("Home page", seconds=60)
        d.screenshot(folder, "3-logged-in.png")
    finally:
        code = d.end(process, folder)
    check(code == 0, "login: exit code %d" % code, failures)
    name, password, text = p.user_record(folder)
    check(name == "TESTER" and password == PASSWORD, "User.cfg holds %r %r" % (name, password), failures)
    check(text == "R:\\", "User.cfg's repository %r" % text, failures)


def case_wrong_password(p, failures):
    d = p.d
    folder = os.path.join(d.work, "login")
    p.child(folder, "TurnAutomaticLoginOff")
    user_file = os.path.join(folder, "User.cfg")
    with open(user_file, "rb") as f:
        before = f.read()
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        type_into(control(windows, page, 3004), "wrong password")
        logins = p.local_logins(folder)
        click_window(control(windows, page, 3011))
        deadline = time.time() + 30
        while time.time() < deadline and p.local_logins(folder) == logins:
            time.sleep(0.5)
        time.sleep(2)
        windows = d.windows()
        main, _ = main_windows(windows)
        page = page_holding(windows, main, 3011)
        d.screenshot(folder, "4-wrong-password.png")
        check(p.local_logins(folder) == logins + 1, "the wrong password made no login", failures)
        check(page is not None and page.visible, "a wrong password left the Login page", failures)
        check(shown_pages(windows, main) == ["Login page"], "a wrong password showed %s" % shown_pages(windows, main),
              failures)

        # Held down for a second, Login repeats its command: one login all the same.
        logins = p.local_logins(folder)
        click_window(control(windows, page, 3011), hold=1.2)
        time.sleep(4)
        d.screenshot(folder, "5-held-login.png")
        check(p.local_logins(folder) == logins + 1, "a held Login made %d logins" % (p.local_logins(folder) - logins),
              failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "wrong password: exit code %d" % code, failures)
    with open(user_file, "rb") as f:
        check(f.read() == before, "a wrong password changed User.cfg", failures)


def case_cancel_releases_job(p, failures):
    d = p.d
    folder = os.path.join(d.work, "cancel")
    p.link_drive()
    p.fixture(folder)
    before = repository_files(p.drive)
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        backup = [b for b in children(windows, main, "OrvelButton") if b.id == 108][0]
        click_window(backup)
        # The job shows its progress, tries the destination and then asks for the login.
        deadline = time.time() + 30
        while time.time() < deadline and p.local_logins(folder) == 0:
            time.sleep(0.5)
        main, page = p.login_page()
        time.sleep(1)
        d.screenshot(folder, "1-login-asked.png")
        click_window(control(d.windows(), page, 3012))

        def summary(windows):
            found = main_windows(windows)
            if not found:
                return None
            page = page_holding(windows, found[0], 15003)
            return page if page is not None and page.visible else None
        page = d.wait_for("the Summary page", summary, seconds=60)
        windows = d.windows()
        orb = control(windows, page, 15004)
        d.screenshot(folder, "2-summary.png")
        check(orb.text == "X", "the summary's orb reads %r" % orb.text, failures)
        check("not authenticated" in events_text(folder), "no event of a backup not authenticated", failures)
        click_window(control(windows, page, 15003))
        p.wait_page("Home page")
        d.screenshot(folder, "3-home.png")
        windows = d.windows()
        main, _ = main_windows(windows)
        buttons = {b.id: b for b in children(windows, main, "OrvelButton")}
        check(all(buttons[i].visible for i in (107, 114, 115, 119)), "navigation buttons", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "cancel: exit code %d" % code, failures)
    added = sorted(set(repository_files(p.drive)) - set(before))
    check(added == [], "the backup wrote into the repository: %s" % added, failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", action="append", help="run only the named case (may repeat)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("pages_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    p = Pages(d)
    failures = []
    cases = [
        ("login", lambda: case_login(p, failures)),
        ("wrong password", lambda: case_wrong_password(p, failures)),
        ("cancel releases a job", lambda: case_cancel_releases_job(p, failures)),
    ]
    for name, run in cases:
        if args.only and name not in args.only:
            continue
        before = len(failures)
        try:
            run()
        except (Failure, OSError, IndexError, ValueError, subprocess.SubprocessError) as e:
            failures.append("%s: %s" % (name, e))
        print("%s: %s" % (name, "ok" if len(failures) == before else "FAILED"), flush=True)
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
