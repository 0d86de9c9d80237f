#!/usr/bin/env python3
"""Drives the Home page of OrvelBackup.exe as a user would, and the main road end to end: the first
login, two backups, and a folder of the first backup restored through the Restore Explorer.

Uses the drivers' shared module (as_user.py): the program runs through the build's wine-run.sh in a
working folder under --work, its windows are read through WindowReport.exe, clicks and keys go
through xdotool and a screenshot of every screen is saved in the case's folder. The options and the
user record are written by children of HomePageTest.exe. The drive letter D: (a local repository)
and, on the main road, N: (the source, told to Wine's running mount manager as a volume) are linked
to folders of the test's own while a case runs, then given back as they were. Needs DISPLAY.
"""
import hashlib
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (Failure, button, check, click_at, click_window, control, driver, green, has,  # noqa: E402
                     main_windows, page_holding, run_cases, shown_page, tray_windows)
from pages_as_user import login_page, type_into  # noqa: E402

UP_ARROW = "\u25b2"
# The main road's drive letters: the source and the local repository.
SOURCE, REPOSITORY = "N", "D"
IDC_EXPLORER_RESTORE, IDC_EXPLORER_TREE, IDC_EXPLORER_DEST, IDC_EXPLORER_CHANGE = 6003, 6016, 6019, 6020
IDC_CHOOSE_MAIN = 154
IDC_CHOOSE_EDIT = 1011
IDC_LOGIN_CANCEL, IDC_LOGIN_REASON = 3012, 3021
# A local repository path on a drive the prefix does not have.
NO_SUCH_REPOSITORY = "Q:\\NoSuchFolder"


def yellow(rgb):
    r, g, b = rgb
    return r > 180 and g > 180 and b < 90


class Home:
    def __init__(self, d):
        self.d = d
        self.links = []

    def link(self, letter, name, volume=False):
        """A fresh, empty folder of the test's own as the drive `letter`; with `volume`, Wine's
        running mount manager is told the letter too (it reads the prefix's links only when it
        starts, and a letter it doesn't know is no volume for a backup)."""
        folder = os.path.join(self.d.work, "drive-" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        link = os.path.join(self.d.prefix, "dosdevices", letter.lower() + ":")
        before = os.readlink(link) if os.path.islink(link) else None
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(folder, link)
        self.links.append((link, before, volume))
        if volume:
            self.tell_mount_manager(letter, folder)
        return folder

    def tell_mount_manager(self, letter, folder):
        env = dict(os.environ, ORVEL_DRIVE_FOLDERS="%s=%s" % (letter.upper(), folder))
        result = self.d.child("RawDeviceTest", "DefineDriveFolders", self.d.work, env=env, check=False)
        if result.returncode != 0:
            raise Failure("the mount manager was not told %s: (%d) %s" % (letter, result.returncode,
                                                                        result.stderr[-300:]))

    def unlink_all(self):
        """The drive letters are given back as they were, to the mount manager too: other tests
        take every drive of the prefix for theirs."""
        for link, before, volume in reversed(self.links):
            if os.path.lexists(link):
                os.remove(link)
            if before is not None:
                os.symlink(before, link)
                if volume:
                    target = os.path.join(os.path.dirname(link), before)
                    self.tell_mount_manager(os.path.basename(link)[0], os.path.realpath(target))
        self.links = []

    def child(self, folder, name):
        self.d.child("HomePageTest", name, folder)

    def fixture(self, folder, child):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # An "Options.cfg" keeps the child and the program in this folder; the child writes it over.
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        self.child(folder, child)

    def start(self, folder):
        process = self.d.launch(folder)
        self.d.wait_main_window()
        return process

    def wait_page(self, name, seconds=60):
        return self.d.wait_page(name, seconds)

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
        dialog = self.d.wait_dialog(seconds)
        time.sleep(0.5)
        windows = self.d.windows()
        buttons = {w.text: w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"}
        return dialog, buttons, windows

    def dialog_gone(self, seconds=30):
        self.d.wait_dialog_gone(seconds)

    def navigate(self, ident):
        windows = self.d.windows()
        main, _ = main_windows(windows)
        click_window(button(windows, main, ident))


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
        trays = tray_windows(windows)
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


def case_refused_destination(h, failures):
    """A repository path that does not exist, typed in Home's destinations dialog: the Login page
    opens and says why, and keeps saying it after the status line has cleared, until the person
    acts there (Cancel)."""
    d = h.d
    folder = os.path.join(d.work, "refused")
    h.link("D", "refused-d")
    h.fixture(folder, "WriteHomeFixture")
    process = h.start(folder)
    try:
        h.wait_page("Home page")
        time.sleep(1)
        main, page, windows = h.page(2001)
        click_window(control(windows, page, 165))
        dialog, buttons, windows = h.dialog()
        field = [w for w in windows if w.parent == dialog.handle and w.id == IDC_CHOOSE_EDIT][0]
        type_into(field, NO_SUCH_REPOSITORY)
        d.screenshot(folder, "1-typed.png")
        click_window(buttons["OK"])
        h.dialog_gone()
        main, page = login_page(d)
        time.sleep(1)
        windows = d.windows()
        d.screenshot(folder, "2-login.png")
        expected = NO_SUCH_REPOSITORY.replace("\\", "\\\\") + ": Repository Not Available."
        reason = control(windows, page, IDC_LOGIN_REASON)
        said = d.label_text(reason)
        check(said == expected, "the Login page's reason reads %r, not %r" % (said, expected), failures)
        check(reason.visible, "the Login page's reason is hidden", failures)
        # The status line clears ten seconds after its last text; the page still says why.
        time.sleep(11)
        windows = d.windows()
        shot = d.screenshot(folder, "3-login-later.png")
        said = d.label_text(control(windows, page, IDC_LOGIN_REASON))
        check(said == expected, "after the status line cleared the reason reads %r" % said, failures)
        check(has(shot, control(windows, page, IDC_LOGIN_REASON).rect, lambda rgb: min(rgb) > 0xA0),
              "no text drawn in the reason's rectangle", failures)
        click_window(control(windows, page, IDC_LOGIN_CANCEL))
        h.wait_page("Home page")
        windows = d.windows()
        said = d.label_text(control(windows, page, IDC_LOGIN_REASON))
        check(said == "", "after Cancel the Login page keeps the reason %r" % said, failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "refused destination: exit code %d" % code, failures)


SOURCE_FILES = {
    "a.txt": b"the first version\r\n",
    "empty.bin": b"",
    "\u0394\u03bf\u03ba\u03b9\u03bc\u03ae.txt": "\u03ba\u03b5\u03af\u03bc\u03b5\u03bd\u03bf".encode("utf-8"),
    os.path.join("Sub", "b.txt"): b"b" * 5000,
    os.path.join("Sub", "Deeper", "c.txt"): b"c" * 70000,
}


MANY_FILES = 1500


def source_tree(root):
    """The source drive: the folder "Docs" (nested folders, an empty folder and file, a 25 MiB random
    file, a name outside the code page, a folder of many small files) and a folder beside it."""
    docs = os.path.join(root, "Docs")
    os.makedirs(os.path.join(docs, "Sub", "Deeper"))
    os.makedirs(os.path.join(docs, "Empty Folder"))
    for name, data in dict(SOURCE_FILES, **{"big.bin": os.urandom(25 * 1024 * 1024)}).items():
        with open(os.path.join(docs, name), "wb") as f:
            f.write(data)
    # Many small files: the restore lasts a few seconds, long enough to watch its progress.
    os.makedirs(os.path.join(docs, "Many"))
    for i in range(MANY_FILES):
        with open(os.path.join(docs, "Many", "m%04d.txt" % i), "wb") as f:
            f.write(b"small file %d\r\n" % i)
    os.makedirs(os.path.join(root, "Other"))
    with open(os.path.join(root, "Other", "x.txt"), "wb") as f:
        f.write(b"beside the folder\r\n")
    return docs


def snapshot(folder):
    """Every folder and file below `folder`: name to size, contents' digest and time of change (whole
    seconds; folders: their names alone)."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(parent, name), folder) + os.sep] = None
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found[os.path.relpath(path, folder)] = (os.path.getsize(path), digest, int(os.stat(path).st_mtime))
    return found


def text_of(d, window):
    """What a control shows: a label's record text (its window text may be stale), else its window
    text."""
    if window.cls == "OrvelLabel":
        text = d.label_text(window)
        return text if text is not None else window.text
    return window.text


def answer_questions(h, folder, shots):
    """OK to each question the login asks (a repository and a user to create), until none comes."""
    answered = []
    while True:
        try:
            dialog, buttons, windows = h.dialog(seconds=15)
        except Failure:
            return answered
        texts = [text_of(h.d, w) for w in windows if w.parent == dialog.handle and w.cls == "OrvelLabel" and w.visible]
        answered.append(" ".join(texts))
        h.d.screenshot(folder, "%s-question-%d.png" % (shots, len(answered)))
        if "OK" not in buttons:
            raise Failure("a dialog without OK: %s" % texts)
        click_window(buttons["OK"])
        h.dialog_gone()


def summary_page(h, seconds):
    return h.d.wait_page_holding("the Summary page", 15003, seconds)


def full_backup(h, folder, shots, failures):
    """Full Backup, its summary (green), Ok, and the Home page that follows."""
    d = h.d
    h.navigate(108)
    page = summary_page(h, 600)
    time.sleep(1)
    windows = d.windows()
    shot = d.screenshot(folder, shots + "-summary.png")
    orb = control(windows, page, 15004)
    check(has(shot, orb.rect, green),
          "%s: the summary's orb is not green (%r)" % (shots, orb.text), failures)
    text = text_of(d, control(windows, page, 15002))
    click_window(control(windows, page, 15003))
    h.wait_page("Home page")
    time.sleep(1)
    main, page, windows = h.page(2001)
    d.screenshot(folder, shots + "-home.png")
    last = text_of(d, control(windows, page, 161))
    check("within the last 24 hours" in last, "%s: after the backup Home reads %r (summary %r)"
          % (shots, last, text), failures)


def tree_row(d, tree, level, text):
    """The header, the rows and the index of the row `text` at `level`, scrolled into view by the
    tree's down arrow when it lies below the shown rows."""
    left, top, right, bottom = tree.rect
    shown = (bottom - top - 22) // 23
    for _ in range(60):
        header, rows = d.rows(tree)
        found = [i for i, row in enumerate(rows) if row[0] == level and row[2] == text]
        if not found:
            raise Failure("no row %r at level %d: %s" % (text, level, [r[2] for r in rows]))
        if found[0] < header["first"] + shown:
            return header, rows, found[0]
        click_at(right - 8, bottom - 7)
        time.sleep(0.3)
    raise Failure("the row %r could not be scrolled into view" % text)


def click_row(tree, header, row, level, dx):
    left, top, _, _ = tree.rect
    click_at(left + 20 * level + dx, top + 23 * (row - header["first"] + 1) + 11)
    time.sleep(1.5)


def open_row(d, tree, level, text, dx):
    header, _, row = tree_row(d, tree, level, text)
    click_row(tree, header, row, level, dx)


def restore_title(h, folder):
    """The Progress page's title while the restore runs: the page keeps the last run's title until
    the job says its mode and takes the backup's back at the run's end, so it is read until it
    names the restore or the summary shows (a restore of a few seconds)."""
    d = h.d
    seen = None
    deadline = time.time() + 120
    while time.time() < deadline:
        windows = d.windows()
        found = main_windows(windows)
        if not found or shown_page(windows, 15003) is not None:
            break
        page = page_holding(windows, found[0], 9005)
        if page is not None and page.visible:
            title = [w for w in windows if w.parent == page.handle and w.id == 9004]
            seen = text_of(d, title[0]) if title else None
            if seen == "Performing Restore":
                d.screenshot(folder, "11-restoring.png")
                return seen
        time.sleep(0.1)
    return seen


def case_main_road(h, failures):
    """From a fresh folder and an empty repository: log in, two backups with a file changed between
    them, and the first backup's folder restored through the Restore Explorer, byte for byte."""
    d = h.d
    folder = os.path.join(d.work, "main-road")
    source = h.link(SOURCE, "main-source", volume=True)
    docs = source_tree(source)
    h.link(REPOSITORY, "main-repository")
    h.fixture(folder, "WriteMainRoadFixture")
    process = h.start(folder)
    try:
        main, page = login_page(d)
        windows = d.windows()
        d.screenshot(folder, "01-login.png")
        type_into(control(windows, page, 3002), "tester")
        type_into(control(windows, page, 3004), "Pa ss#1")
        click_window(control(windows, page, 3011))
        questions = answer_questions(h, folder, "02")
        check(len(questions) == 2, "the first login asked %s" % questions, failures)
        h.wait_page("Home page")
        d.screenshot(folder, "03-home.png")

        full_backup(h, folder, "04-first", failures)
        first = snapshot(docs)
        # A change between the backups, a second later than the file's time.
        time.sleep(1.5)
        with open(os.path.join(docs, "a.txt"), "wb") as f:
            f.write(b"the second version, longer than the first\r\n")
        full_backup(h, folder, "05-second", failures)

        h.navigate(114)
        h.wait_page("Restore Explorer page")
        time.sleep(2)
        main, page, windows = h.page(IDC_EXPLORER_RESTORE)
        d.screenshot(folder, "06-explorer.png")
        # The header of the card behind the front one: the first backup.
        left, top, right, _ = page.rect
        click_at((left + 40 + right - 20) // 2, top + 70 - 3)
        time.sleep(3)
        d.screenshot(folder, "07-first-backup.png")
        main, page, windows = h.page(IDC_EXPLORER_RESTORE)
        tree = control(windows, page, IDC_EXPLORER_TREE)
        open_row(d, tree, 0, SOURCE + ":\\\\", 7)
        open_row(d, tree, 1, "Docs", 40)
        main, page, windows = h.page(IDC_EXPLORER_RESTORE)
        d.screenshot(folder, "08-folder-chosen.png")
        caption = text_of(d, control(windows, page, IDC_EXPLORER_RESTORE))
        check(caption == "Restore Folder", "the Restore button reads %r" % caption, failures)
        destination = d.label_text(control(windows, page, IDC_EXPLORER_DEST))
        check(destination == SOURCE + ":\\\\Docs\\\\", "the destination reads %r" % destination, failures)
        if caption != "Restore Folder":
            return

        # Change... to an empty folder beside the source's.
        os.makedirs(os.path.join(source, "Restored"))
        click_window(control(windows, page, IDC_EXPLORER_CHANGE))
        dialog, buttons, windows = h.dialog()
        d.screenshot(folder, "09-destination-dialog.png")
        targets = [w for w in windows if w.parent == dialog.handle and w.id == IDC_CHOOSE_MAIN][0]
        open_row(d, targets, 0, SOURCE + ":\\\\", 7)
        open_row(d, targets, 1, "Restored", 40)
        d.screenshot(folder, "10-destination-chosen.png")
        click_window(buttons["OK"])
        h.dialog_gone()
        main, page, windows = h.page(IDC_EXPLORER_RESTORE)
        label = control(windows, page, IDC_EXPLORER_DEST)
        destination = d.label_text(label) or ""
        check(destination.rstrip("\\") == SOURCE + ":\\\\Restored",
              "after Change... the destination reads %r" % destination, failures)
        click_window(control(windows, page, IDC_EXPLORER_RESTORE))

        title = restore_title(h, folder)
        check(title == "Performing Restore", "while restoring the progress title reads %r" % title, failures)
        # The label says where the folder goes: the chosen folder plus the folder's name.
        destination = d.label_text(label)
        check(destination == SOURCE + ":\\\\Restored\\\\Docs\\\\",
              "the restore's destination reads %r" % destination, failures)
        page = summary_page(h, 600)
        time.sleep(1)
        windows = d.windows()
        d.screenshot(folder, "12-restored.png")
        text = text_of(d, control(windows, page, 15002))
        check("Restore Completed Successfully" in text, "the restore's summary reads %r" % text, failures)
        click_window(control(windows, page, 15003))
        h.wait_page("Home page")
        d.screenshot(folder, "13-home.png")
        # Under the chosen folder plus the folder's name, as the first backup held it.
        into = os.path.join(source, "Restored", "Docs")
        restored = snapshot(into) if os.path.isdir(into) else {}
        differ = sorted(k for k in set(first) | set(restored) if first.get(k, "missing") != restored.get(k, "missing"))
        check(not differ, "the restored folder differs from the first backup's: %s" %
              [(k, first.get(k, "missing"), restored.get(k, "missing")) for k in differ[:6]], failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "main road: exit code %d" % code, failures)


def main():
    d, args = driver()
    h = Home(d)
    return run_cases(args, [
        ("home", lambda failures: case_home(h, failures)),
        ("refused destination", lambda failures: case_refused_destination(h, failures)),
        ("main road", lambda failures: case_main_road(h, failures)),
    ], after_each=lambda name, passed: h.unlink_all())


if __name__ == "__main__":
    sys.exit(main())
