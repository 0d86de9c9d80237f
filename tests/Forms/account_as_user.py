#!/usr/bin/env python3
"""Drives the Options page's account panels of OrvelBackup.exe as a user would: Change Login
(automatic login, a login with typed credentials) and Change Password, read back from "User.cfg"
and from the local repository.

Uses the shell's driver (shell_as_user.py): the program runs through the build's wine-run.sh in a
working folder under --work, its windows are read through WindowReport.exe (which shows password
fields as "(hidden)"), clicks and keys go through xdotool and a screenshot of every screen is saved
in the case's folder. The local repository lies on the drive letter S:, linked to a folder of the
test's own while the test runs. The account, the options and the repository with the user in it
are written, and read back, by children of ChangeLoginPanelTest.exe. Needs DISPLAY.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import Driver, Failure, check, children, main_windows, shown_pages  # noqa: E402

NEW_PASSWORD = "Newpass22"  # as the children know it
CHILD = ("tests", "ChangeLoginPanelTest.exe")


def click_window(window, hold=0.0):
    left, top, right, bottom = window.rect
    subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2)], check=True)
    time.sleep(0.3)
    if hold > 0:
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        time.sleep(hold)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
    else:
        subprocess.run(["xdotool", "click", "1"], check=True)
    time.sleep(0.4)


def type_into(window, text):
    click_window(window)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)


def wait_until(what, predicate, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.5)
    raise Failure("timed out waiting for " + what)


class Account:
    def __init__(self, d):
        self.d = d
        self.drive = os.path.join(d.work, "drive-s")
        self.letter = os.path.join(d.build, "wine-prefix", "dosdevices", "s:")

    def link_drive(self):
        shutil.rmtree(self.drive, ignore_errors=True)
        os.makedirs(self.drive)
        self.unlink_drive()
        os.symlink(self.drive, self.letter)

    def unlink_drive(self):
        if os.path.lexists(self.letter):
            os.remove(self.letter)

    def child(self, folder, name):
        out = subprocess.run([self.d.wine_run, os.path.join(self.d.build, *CHILD), "--child=" + name], cwd=folder,
                             timeout=120, capture_output=True, text=True)
        if out.returncode != 0:
            raise Failure("the child %s failed (%d)" % (name, out.returncode))
        return dict(line.split("=", 1) for line in out.stdout.splitlines() if "=" in line)

    def fixture(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # An "Options.cfg" keeps the child in this folder; it is written over.
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        self.link_drive()
        self.child(folder, "WriteAccountFixture")
        return self.child(folder, "PrintUserRecord")

    def start(self, folder):
        log = open(os.path.join(folder, "wine-output.txt"), "ab")
        process = subprocess.Popen([self.d.wine_run, self.d.exe], cwd=folder, stdout=log, stderr=log,
                                   stdin=subprocess.DEVNULL)
        time.sleep(3)
        self.d.wait_for("the main window", main_windows)
        # The automatic login at start-up shows the Home page.
        self.wait_page("Home page", seconds=60)
        return process

    def wait_page(self, name, seconds=30):
        def find(windows):
            found = main_windows(windows)
            return found if found and shown_pages(windows, found[0]) == [name] else None
        return self.d.wait_for("the " + name, find, seconds=seconds)

    def main(self):
        return main_windows(self.d.windows())[0]

    def navigate(self, ident):
        windows = self.d.windows()
        click_window([b for b in children(windows, main_windows(windows)[0], "OrvelButton") if b.id == ident][0])
        time.sleep(0.6)

    def options_page(self, windows):
        main = main_windows(windows)[0]
        for page in (w for w in windows if w.parent == main.handle):
            if any(w.parent == page.handle and w.id == 11002 for w in windows):
                return page
        raise Failure("no Options page")

    def panel_button(self, ident):
        windows = self.d.windows()
        page = self.options_page(windows)
        click_window([w for w in windows if w.parent == page.handle and w.id == ident][0])
        time.sleep(0.6)

    def control(self, ident):
        """The shown control `ident` of the shown panel of the Options page."""
        windows = self.d.windows()
        page = self.options_page(windows)
        panels = {w.handle for w in windows if w.parent == page.handle and w.visible}
        found = [w for w in windows if w.parent in panels and w.id == ident and w.visible]
        if not found:
            raise Failure("no control %d on the shown panel" % ident)
        return found[0]


def case_change_login(a, failures):
    d = a.d
    folder = os.path.join(d.work, "change-login")
    before = a.fixture(folder)
    check(before.get("name") == "TESTER" and before.get("phrase") == "set", "the fixture's record %r" % before,
          failures)
    process = a.start(folder)
    try:
        a.navigate(115)
        a.panel_button(11009)
        check(a.control(3002).text == "TESTER", "the user name field reads %r" % a.control(3002).text, failures)
        check(a.control(3004).text == "(hidden)", "the password field is no password field", failures)
        check(a.control(3009).checked == 1, "automatic login is not ticked", failures)
        d.screenshot(folder, "1-change-login.png")

        # Unticked: the saved name and password go at once, the phrase stays.
        click_window(a.control(3009))
        wait_until("the credentials erased", lambda: a.child(folder, "PrintUserRecord").get("name") == "")
        erased = a.child(folder, "PrintUserRecord")
        check(erased.get("password") == "", "the password stayed in User.cfg", failures)
        check(erased.get("phrase") == "set" and erased.get("md5") == before.get("md5"),
              "erasing the credentials changed the phrase: %r" % erased, failures)
        check(a.control(3009).checked == 0, "automatic login is still ticked", failures)
        d.screenshot(folder, "2-unticked.png")

        # A login with what the user types, without automatic login, held down a moment: one login.
        type_into(a.control(3002), "tester")
        type_into(a.control(3004), "Pass1word")
        d.screenshot(folder, "3-typed.png")
        click_window(a.control(3011), hold=1.2)
        a.wait_page("Home page", seconds=60)
        d.screenshot(folder, "4-logged-in.png")
    finally:
        code = d.end(process, folder)
    check(code == 0, "change login: exit code %d" % code, failures)
    after = a.child(folder, "PrintUserRecord")
    check(after.get("name") == "" and after.get("password") == "",
          "without automatic login the credentials were saved: %r" % after, failures)
    check(after.get("phrase") == "set" and after.get("md5") == before.get("md5"),
          "the login lost the secret phrase: %r" % after, failures)
    check(after.get("repository") == "S:\\", "the repository text %r" % after.get("repository"), failures)


def case_change_password(a, failures):
    d = a.d
    folder = os.path.join(d.work, "change-password")
    a.fixture(folder)
    accepted = a.child(folder, "PrintAcceptedPasswords")
    check(accepted == {"old": "1", "new": "0"}, "the repository starts with %r" % accepted, failures)
    process = a.start(folder)
    try:
        a.navigate(115)
        a.panel_button(11010)
        check(a.control(3002).text == "TESTER", "the user name field reads %r" % a.control(3002).text, failures)
        # Two different texts: refused, nothing changed.
        type_into(a.control(11901), NEW_PASSWORD)
        type_into(a.control(11902), NEW_PASSWORD + "x")
        click_window(a.control(3011))
        time.sleep(2)
        d.screenshot(folder, "1-refused.png")
        check(a.child(folder, "PrintAcceptedPasswords") == {"old": "1", "new": "0"},
              "refused texts changed the password", failures)
        type_into(a.control(11901), NEW_PASSWORD)
        type_into(a.control(11902), NEW_PASSWORD)
        click_window(a.control(3011))
        wait_until("the password changed", lambda: a.child(folder, "PrintAcceptedPasswords").get("new") == "1")
        time.sleep(1)
        d.screenshot(folder, "2-changed.png")
    finally:
        code = d.end(process, folder)
    check(code == 0, "change password: exit code %d" % code, failures)
    accepted = a.child(folder, "PrintAcceptedPasswords")
    check(accepted == {"old": "0", "new": "1"}, "after the change the repository accepts %r" % accepted, failures)
    after = a.child(folder, "PrintUserRecord")
    check(after.get("password") == NEW_PASSWORD, "User.cfg keeps the password %r" % after.get("password"), failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", action="append", help="run only the named case (may repeat)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("account_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    a = Account(d)
    failures = []
    cases = [("change login", lambda: case_change_login(a, failures)),
             ("change password", lambda: case_change_password(a, failures))]
    try:
        for name, run in cases:
            if args.only and name not in args.only:
                continue
            before = len(failures)
            try:
                run()
            except (Failure, OSError, IndexError, ValueError, subprocess.SubprocessError) as e:
                failures.append("%s: %s" % (name, e))
            print("%s: %s" % (name, "ok" if len(failures) == before else "FAILED"), flush=True)
    finally:
        a.unlink_drive()
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
