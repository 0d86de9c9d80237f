#!/usr/bin/env python3
"""Drives the Home page of OrvelBackup.exe as a user would.

Uses the shell's driver (shell_as_user.py): the program runs through the build's wine-run.sh in a
working folder under --work, its windows are read through WindowReport.exe, clicks and keys go
through xdotool and a screenshot of every screen is saved in the case's folder. The options and the
user record are written by children of HomePageTest.exe. The drive letter D: (a local repository)
is linked to a folder of the test's own while a case runs. Needs DISPLAY.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import Driver, Failure, check, children, main_windows, shown_pages  # noqa: E402
from pages_as_user import click_window, control, page_holding  # noqa: E402

UP_ARROW = "\u25b2"


def colours(image, rect):
    """The (r, g, b) of every pixel of a rectangle of a screenshot, 0..255."""
    left, top, right, bottom = rect
    out = subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                          "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines()[1:]:
        try:
            values = line.split("(")[1].split(")")[0].split(",")
            found.append(tuple(int(float(v)) for v in values[:3]))
        except (IndexError, ValueError):
            continue
    return found


def yellow(rgb):
    r, g, b = rgb
    return r > 180 and g > 180 and b < 90


def has(image, rect, predicate):
    return any(predicate(c) for c in colours(image, rect))


class Home:
    def __init__(self, d):
        self.d = d
        self.links = []

    def link(self, letter, name):
        """A fresh, empty folder of the test's own as the drive `letter`."""
        folder = os.path.join(self.d.work, "drive-" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        link = os.path.join(self.d.build, "wine-prefix", "dosdevices", letter.lower() + ":")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(folder, link)
        self.links.append(link)
        return folder

    def unlink_all(self):
        """The drive letters go again: other tests take every drive of the prefix for theirs."""
        for link in self.links:
            if os.path.lexists(link):
                os.remove(link)
        self.links = []

    def child(self, folder, name):
        exe = os.path.join(self.d.build, "tests", "HomePageTest.exe")
        result = subprocess.run([self.d.wine_run, exe, "--child=" + name], cwd=folder, timeout=120,
                                capture_output=True)
        if result.returncode != 0:
            raise Failure("the child %s failed (%d)" % (name, result.returncode))

    def fixture(self, folder, child):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # An "Options.cfg" keeps the child and the program in this folder; the child writes it over.
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        self.child(folder, child)

    def start(self, folder):
        log = open(os.path.join(folder, "wine-output.txt"), "ab")
        process = subprocess.Popen([self.d.wine_run, self.d.exe], cwd=folder, stdout=log, stderr=log,
                                   stdin=subprocess.DEVNULL)
        time.sleep(3)
        self.d.wait_for("the main window", main_windows)
        return process

    def wait_page(self, name, seconds=60):
        def find(windows):
            found = main_windows(windows)
            return found if found and shown_pages(windows, found[0]) == [name] else None
        return self.d.wait_for("the " + name, find, seconds=seconds)

    def page(self, ident):
        """The main window, the page that holds the control `ident`, and all windows."""
        windows = self.d.windows()
        main, _ = main_windows(windows)
        page = page_holding(windows, main, ident)
        if page is None:
            raise Failure("no page holds the control %d" % ident)
        return main, page, windows

    def dialog(self, seconds=30):
        """The choose dialog's window and its buttons by caption, once it shows."""
        def find(windows):
            dialogs = [w for w in windows if w.cls == "ORVELDLG" and w.visible]
            return dialogs[0] if dialogs else None
        dialog = self.d.wait_for("a choose dialog", find, seconds=seconds)
        time.sleep(0.5)
        windows = self.d.windows()
        buttons = {w.text: w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"}
        return dialog, buttons, windows

    def dialog_gone(self, seconds=30):
        self.d.wait_for("the dialog to close",
                        lambda ws: not any(w.cls == "ORVELDLG" and w.visible for w in ws), seconds=seconds)

    def navigate(self, ident):
        windows = self.d.windows()
        main, _ = main_windows(windows)
        button = [b for b in children(windows, main, "OrvelButton") if b.id == ident][0]
        click_window(button)


def case_home(h, failures):
    d = h.d
    folder = os.path.join(d.work, "home")
    h.link("D", "home-d")
    h.fixture(folder, "WriteHomeFixture")
    process = h.start(folder)
    try:
        h.wait_page("Home page")
        time.sleep(2)
        main, page, windows = h.page(2001)
        shot = d.screenshot(folder, "1-home.png")
        orb = control(windows, page, 2002)
        check(orb.text == "!", "the status orb reads %r" % orb.text, failures)
        check(has(shot, orb.rect, yellow), "the status orb is not yellow", failures)
        trays = [w for w in windows if w.text == "Wine System Tray" or w.cls == "Shell_TrayWnd"]
        check(bool(trays) and has(shot, trays[0].rect, yellow), "no yellow icon in the notification area", failures)
        check(control(windows, page, 161).visible, "the last backup's line is hidden", failures)
        schedule = control(windows, page, 166)
        check(schedule.text == "  10:58 PM Local Time (Click Here To Change)",
              "the schedule line reads %r" % schedule.text, failures)

        # The schedule line opens the schedule dialog: two minutes later is 23:00.
        click_window(schedule)
        _, buttons, _ = h.dialog()
        d.screenshot(folder, "2-schedule.png")
        for _ in range(2):
            click_window(buttons[UP_ARROW])
            time.sleep(0.5)
        d.screenshot(folder, "3-eleven.png")
        click_window(buttons["OK"])
        h.dialog_gone()
        time.sleep(1)
        main, page, windows = h.page(2001)
        d.screenshot(folder, "4-home-eleven.png")
        schedule = control(windows, page, 166)
        check(schedule.text == "  11:00 PM Local Time (Click Here To Change)",
              "after the dialog the schedule line reads %r" % schedule.text, failures)

        # The status orb flips to the simple view and back.
        click_window(control(windows, page, 2002))
        time.sleep(1)
        main, page, windows = h.page(2001)
        d.screenshot(folder, "5-simple.png")
        check(not control(windows, page, 161).visible and not control(windows, page, 166).visible,
              "the simple view shows the detailed lines", failures)
        check(control(windows, page, 2003).visible, "the simple view's summary is hidden", failures)
        click_window(control(windows, page, 2002))
        time.sleep(1)
        main, page, windows = h.page(2001)
        d.screenshot(folder, "6-detailed.png")
        check(control(windows, page, 161).visible and not control(windows, page, 2003).visible,
              "the orb did not bring the detailed view back", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "home: exit code %d" % code, failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", action="append", help="run only the named case (may repeat)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("home_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    h = Home(d)
    failures = []
    cases = [
        ("home", lambda: case_home(h, failures)),
    ]
    for name, run in cases:
        if args.only and name not in args.only:
            continue
        before = len(failures)
        try:
            run()
        except (Failure, OSError, IndexError, KeyError, ValueError, subprocess.SubprocessError) as e:
            failures.append("%s: %s" % (name, e))
        finally:
            h.unlink_all()
        print("%s: %s" % (name, "ok" if len(failures) == before else "FAILED"), flush=True)
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
