#!/usr/bin/env python3
"""Drives the Options page of OrvelBackup.exe as a user would: navigation, check boxes and the
schedule's arrows by clicks, read back from "Options.cfg" and from a second start.

Uses the drivers' shared module (as_user.py): the program runs through the build's wine-run.sh in a
fresh folder under --work, its windows are read through WindowReport.exe, clicks go through
xdotool and screenshots are saved in each case's folder. Needs DISPLAY.
"""
import functools
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_user  # noqa: E402
from as_user import Failure, button, check, click_at, driver, main_windows, options_page, run_cases  # noqa: E402

NAV = {"General": 11002, "Backup": 11003, "Schedule": 11004, "Restore": 11005}
CHILD = "OptionsPageTest"
# The drive the Backup panel ticks: the build's folder, linked in the prefix as a drive of the
# tests' own (a letter linked while the program runs is no volume of the system's yet).
TEST_DRIVE = "T:"
ROW_CHECKED = 0x8

# A click on a control of the page is given 0.4 s for the page to answer.
click_window = functools.partial(as_user.click_window, after=0.4)
# What a click changes on the system shows within 20 s.
wait_until = functools.partial(as_user.wait_until, seconds=20)


def run_child(d, folder, name):
    out = d.child(CHILD, name, folder, text=True, check=False)
    if out.returncode != 0:
        print("child %s ended with %d; its errors: %s" % (name, out.returncode, out.stderr.strip()[-2000:]))
    return out.returncode, out.stdout


def starting_options(d):
    folder = os.path.join(d.work, "options-source")
    os.makedirs(folder, exist_ok=True)
    # The helper that writes the file is taken twice before the case fails: a whole run once found
    # the file empty after it, with no log of the helper's start (its errors are printed now).
    for attempt in range(2):
        with open(os.path.join(folder, "Options.cfg"), "wb"):
            pass
        code, _ = run_child(d, folder, "WriteStartingOptions")
        with open(os.path.join(folder, "Options.cfg"), "rb") as f:
            data = f.read()
        if code == 0 and data[:2] == b"PK":
            return data
        print("the starting options were not written (exit code %d, %d bytes)" % (code, len(data)))
    raise Failure("could not write the starting options")


def saved_options(d, folder):
    code, out = run_child(d, folder, "PrintOptions")
    if code != 0:
        raise Failure("Options.cfg could not be read back")
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def panel_control(windows, page, ident):
    """A control of one of the page's panels (panels are the page's children holding controls)."""
    panels = {w.handle for w in windows if w.parent == page.handle}
    found = [w for w in windows if w.parent in panels and w.id == ident]
    if not found:
        raise Failure("no control %d on the Options page" % ident)
    return found[0]


class Session:
    """One start of the program, shown, with the Options page at hand."""

    def __init__(self, d, folder, options):
        self.d, self.folder = d, folder
        self.process = d.start(folder, [], options=options)
        d.wait_main_window()
        time.sleep(2)

    def windows(self):
        return self.d.windows()

    def main(self):
        return main_windows(self.windows())[0]

    def navigate(self, ident):
        windows = self.windows()
        click_window(button(windows, self.main(), ident))
        time.sleep(1)

    def page_windows(self):
        """One window report and the Options page in it. A report has once come back without the
        page while its screenshot showed it: the report is taken again (three times at most) before
        the page counts as missing."""
        for attempt in range(3):
            windows = self.windows()
            found = main_windows(windows)
            try:
                if not found:
                    raise Failure("no main window")
                return windows, options_page(windows, found[0])
            except Failure:
                if attempt == 2:
                    raise
            time.sleep(1)

    def page_button(self, ident):
        windows, page = self.page_windows()
        click_window([w for w in windows if w.parent == page.handle and w.id == ident][0])
        time.sleep(0.8)

    def control(self, ident):
        windows, page = self.page_windows()
        return panel_control(windows, page, ident)

    def click(self, ident):
        click_window(self.control(ident))

    def shot(self, name):
        return self.d.screenshot(self.folder, name)

    def end(self):
        return self.d.end(self.process, self.folder)


def tick_test_drive(s, failures):
    """A click on the test drive's row of the Backup panel's tree ticks it. With the disk tests'
    volumes the tree lists more drives than it shows: the row is first scrolled into view by the
    tree's down arrow, as a user would."""
    tree = s.control(11401)
    wanted = TEST_DRIVE + "\\\\"  # as the window report escapes it
    left, top, right, bottom = tree.rect
    shown = (bottom - top) // 23 - 1  # whole rows below the header
    for _ in range(60):
        header, rows = s.d.rows(tree)
        found = [i for i, row in enumerate(rows) if row[2] == wanted]
        if not found:
            raise Failure("the Backup panel lists no %s: %s" % (TEST_DRIVE, [r[2] for r in rows]))
        row = found[0]
        if row < header["first"] + shown:
            break
        click_at(right - 8, bottom - 7, settle=0.2, after=0.3)
    else:
        raise Failure("the row of %s could not be scrolled into view" % TEST_DRIVE)
    s.shot("4-backup-scrolled.png")
    click_at(left + 20 * rows[row][0] + 40, top + 23 * (row - header["first"] + 1) + 11, after=1)
    header, rows = s.d.rows(tree)
    check(rows[row][1] & ROW_CHECKED and rows[row][2].startswith(wanted) and rows[row][2] != wanted,
          "the ticked drive's row reads %r, flags %x" % (rows[row][2], rows[row][1]), failures)


def case_changes_saved(d, failures):
    folder = os.path.join(d.work, "changes")
    s = Session(d, folder, starting_options(d))
    try:
        s.navigate(115)
        s.shot("0-options.png")
        s.page_button(NAV["General"])
        check(s.control(11106).checked == 1, "Automatic Updates starts ticked", failures)
        s.click(11106)
        check(s.control(11106).checked == 0, "Automatic Updates did not untick", failures)
        s.shot("1-general.png")
        s.page_button(NAV["Schedule"])
        for ident in (11305, 11305, 11305, 11306):
            s.click(ident)
        s.shot("2-schedule.png")
        s.page_button(NAV["Restore"])
        s.click(11804)
        check(s.control(11804).checked == 0, "Safe Restore did not untick", failures)
        s.shot("3-restore.png")
        s.page_button(NAV["Backup"])
        s.shot("4-backup.png")
        tick_test_drive(s, failures)
        s.shot("4-backup-ticked.png")
        s.navigate(107)
        saved = saved_options(d, folder)
        expected = {"autoUpdate": "0", "safeRestore": "0", "hour": "10", "minute": "2", "second": "17",
                    "dailyBackup": "0",
                    # The starting options' drive and the one ticked.
                    "drives": "C:\\|" + TEST_DRIVE + "\\|"}
        for key, value in expected.items():
            check(saved.get(key) == value, "after Home, %s is %s, not %s" % (key, saved.get(key), value), failures)
    finally:
        code = s.end()
    check(code == 0, "exit code %d" % code, failures)

    # Started again, the program shows the same boxes; a change made with the Options page current
    # is saved by the exit.
    with open(os.path.join(folder, "Options.cfg"), "rb") as f:
        options = f.read()
    folder = os.path.join(d.work, "changes-restarted")
    s = Session(d, folder, options)
    try:
        s.navigate(115)
        s.page_button(NAV["General"])
        check(s.control(11106).checked == 0, "after a new start Automatic Updates is ticked", failures)
        s.page_button(NAV["Restore"])
        check(s.control(11804).checked == 0, "after a new start Safe Restore is ticked", failures)
        s.shot("5-restarted.png")
        s.click(11804)
    finally:
        code = s.end()
    check(code == 0, "second exit code %d" % code, failures)
    saved = saved_options(d, folder)
    check(saved.get("safeRestore") == "1", "Exit with the Options page current did not save", failures)
    check(saved.get("minute") == "2", "the schedule changed at the second start", failures)


def public_link(d):
    return os.path.join(d.prefix, "drive_c", "users", "Public", "Desktop", "Orvel Backup.lnk")


def log_text(folder):
    try:
        with open(os.path.join(folder, "OrvelLast.log"), "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\x00", "")
    except OSError:
        return ""


def case_start_with_windows(d, failures):
    """The two start boxes act on the system at once: the task (which Wine can't register) and the
    public desktop's link."""
    folder = os.path.join(d.work, "start-with-windows")
    s = Session(d, folder, starting_options(d))
    try:
        wait_until("the desktop link made at start", lambda: os.path.exists(public_link(d)))
        s.navigate(115)
        s.page_button(NAV["General"])
        s.click(11104)
        wait_until("\"Task Deleted\"", lambda: "Task Deleted" in log_text(folder))
        check(os.path.exists(public_link(d)), "unticking start with Windows removed the desktop link", failures)
        failures_before = log_text(folder).count("SetAutoStartVista")
        s.click(11104)
        wait_until("the refused task logged", lambda: log_text(folder).count("SetAutoStartVista") > failures_before)
        s.shot("1-start-ticked.png")
        check(s.control(11104).checked == 1, "the refused box did not keep the user's tick", failures)
        s.click(11111)
        wait_until("the desktop link removed", lambda: not os.path.exists(public_link(d)))
        s.click(11111)
        wait_until("the desktop link made again", lambda: os.path.exists(public_link(d)))
        s.navigate(107)
        saved = saved_options(d, folder)
        check(saved.get("startWithWindows") == "1", "the refused task changed the user's choice", failures)
        check(saved.get("desktopShortcut") == "1", "the shortcut option was not kept", failures)
    finally:
        code = s.end()
    check(code == 0, "exit code %d" % code, failures)


def main():
    d, args = driver()
    return run_cases(args, [("changes saved", lambda failures: case_changes_saved(d, failures)),
                            ("start with Windows", lambda failures: case_start_with_windows(d, failures))])


if __name__ == "__main__":
    sys.exit(main())
