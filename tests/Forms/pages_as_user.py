#!/usr/bin/env python3
"""Drives the Login, Progress and Summary pages of OrvelBackup.exe as a user would.

Uses the drivers' shared module (as_user.py): the program runs through the build's wine-run.sh in a
working folder under --work, its windows are read through WindowReport.exe, clicks and keys go
through xdotool and a screenshot of every screen is saved in the case's folder. The local
repository lies on the drive letter R: and the tree the backups read on D:, each linked to a folder
of the test's own while the test runs (R:'s earlier link is put back at its end; D:, which the
mount manager is told of so that the program finds it among its volumes, goes again); D: also holds
the second repository the destinations dialog chooses. The
backups go to the repository test server (tests/SSL/repo_server.py) given by --server, scripted over
its control connection. The user record, the options and the repository with the user in it are
written by children of PagesWindowTest.exe. Needs DISPLAY.

With the program's windows its own (unmanaged), as tools/run.sh starts it on a display without a
window manager, a login of seconds after the destinations dialog's OK (the server answers the login
4 s late): a moment after the OK, while the login is still under way, the page is on the screen
again where the dialog stood (its pixels as the page showed them before the dialog, the Repository
button's new name aside), and the Repository button shows another name than before.
"""
import functools
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_user  # noqa: E402
from as_user import (Failure, button, check, children, click_at, click_window, control, crop, dialogs,  # noqa: E402
                     driver, events_text, log_lines, main_windows, page_holding, run_cases, shown_page, shown_pages)

LOCAL_CAPTION = "  Local (R:\\\\)\\n(Click Here To Change)"  # as WindowReport escapes it
CHOSEN_CAPTION = "  Local (D:\\\\)\\n(Click Here To Change)"
IDC_CHOOSE_MAIN, IDC_CHOOSE_EDIT = 154, 1011
ROW_CHECKED = 0x8
PASSWORD = "Pa ss#1"

# A field is given 0.2 s after the click into it before the keys come.
type_into = functools.partial(as_user.type_into, after=0.2)


class RepoServer:
    """The repository test server, scripted over its control connection."""

    def __init__(self, address, folder):
        self.address = address
        self.folder = folder

    def request(self, line):
        with socket.create_connection((self.address, 4443), timeout=30) as connection:
            connection.sendall((line + "\n").encode("latin-1"))
            answer = connection.makefile("rb").readline().decode("latin-1").strip()
        if not answer.startswith("OK"):
            raise Failure("the server answered %r to %r" % (answer, line))
        return urllib.parse.unquote(answer[3:])

    def store(self, user):
        return os.path.join(self.folder, "store", user)

    def chunks(self, user):
        """How many chunks the server has received and stored."""
        folder = os.path.join(self.store(user), "DATA")
        return len([n for n in os.listdir(folder) if not n.endswith(".part")]) if os.path.isdir(folder) else 0


class Pages:
    def __init__(self, d):
        self.d = d
        self.drive = os.path.join(d.work, "drive-r")
        self.source = os.path.join(d.work, "drive-d")
        self.earlier = {}

    def link_letter(self, letter, folder):
        """A fresh, empty folder of the test's own as the drive `letter`; the letter's earlier link is
        kept for restore_letters."""
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        link = os.path.join(self.d.prefix, "dosdevices", letter + ":")
        if link not in self.earlier:
            self.earlier[link] = os.readlink(link) if os.path.islink(link) else None
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(folder, link)

    def define_source_drive(self, folder):
        """The source tree's folder as the drive D:, a volume the program finds."""
        self.link_letter("d", self.source)
        os.environ["ORVEL_SOURCE_FOLDER"] = self.source
        self.child(folder, "DefineSourceDrive")
        self.source_defined = folder

    def restore_letters(self):
        """Other tests take these letters for their own volumes or for drives that don't exist: the
        links go back as they were."""
        if getattr(self, "source_defined", None):
            self.child(self.source_defined, "RemoveSourceDrive")
            self.source_defined = None
        for link, target in self.earlier.items():
            if os.path.lexists(link):
                os.remove(link)
            if target is not None:
                os.symlink(target, link)
        self.earlier = {}

    def link_drive(self):
        self.link_letter("r", self.drive)

    def child(self, folder, name):
        self.d.child("PagesWindowTest", name, folder)

    def fixture(self, folder, child="WriteLoginFixture"):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # An "Options.cfg" keeps the child in this folder; it is written over.
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        self.child(folder, child)

    def question(self, phrase, seconds=60):
        """The OK button of the choose dialog's question (OK or CANCEL) whose text holds `phrase`."""
        def find(windows):
            for dialog in dialogs(windows):
                inside = [w for w in windows if w.parent == dialog.handle]
                buttons = {w.text: w for w in inside if w.cls == "OrvelButton" and w.visible}
                texts = [self.d.label_text(w) or "" for w in inside if w.cls == "OrvelLabel"]
                if "OK" in buttons and "CANCEL" in buttons and any(phrase in t for t in texts):
                    return buttons["OK"]
            return None
        return self.d.wait_for("the question " + phrase, find, seconds=seconds)

    def user_record(self, folder):
        path = os.path.join(folder, "user-record.txt")
        if os.path.exists(path):
            os.remove(path)
        self.child(folder, "ReadUserRecord")
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\n")[:3]

    def start(self, folder):
        process = self.d.launch(folder)
        self.d.wait_main_window()
        return process

    def login_page(self):
        return login_page(self.d)

    def wait_page(self, name, seconds=30):
        return self.d.wait_page(name, seconds)

    def local_logins(self, folder):
        return sum(1 for line in log_lines(folder) if line.rstrip().endswith("Local Repository"))


def login_page(d):
    """The main window and its Login page, once the page shows."""
    def find(windows):
        page = shown_page(windows, 3011)
        return (main_windows(windows)[0], page) if page is not None else None
    return d.wait_for("the Login page", find, seconds=60)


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

        # Neither the repository nor the user exists yet: each is asked for in turn, and one press
        # of OK makes each.
        root = os.path.join(p.drive, "VUVOZAVI")
        user_file = os.path.join(root, "USER", "TESTER", "TESTER.usr")
        ok = p.question("A Local Repository does not exist on R:\\\\")
        d.screenshot(folder, "3-create-repository.png")
        check(not os.path.exists(root), "the repository was made before the question's answer", failures)
        click_window(ok)
        ok = p.question("Your User does not exist in the repository on R:\\\\")
        d.screenshot(folder, "4-create-user.png")
        check(os.path.isdir(os.path.join(root, "DATA")), "one OK made no repository", failures)
        check(not os.path.exists(user_file), "the user was made before the question's answer", failures)
        click_window(ok)
        p.wait_page("Home page", seconds=60)
        d.screenshot(folder, "5-logged-in.png")
        check(os.path.isfile(user_file), "one OK made no user in the repository", failures)
        check(not dialogs(d.windows()), "a question is left open",
              failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "login: exit code %d" % code, failures)
    name, password, text = p.user_record(folder)
    check(name == "TESTER" and password == PASSWORD, "User.cfg holds %r %r" % (name, password), failures)
    check(text == "R:\\", "User.cfg's repository %r" % text, failures)


def click_tree_row(d, tree, pick, at=40):
    """A click on the first row of a tree for which pick(level, flags, text) holds, `at` pixels into
    its indented part (40: on its text; 7: on its expander), scrolled into view by the tree's down
    arrow first; False when no row is picked."""
    left, top, right, bottom = tree.rect
    shown = (bottom - top) // 23 - 1  # whole rows below the header
    for _ in range(60):
        header, rows = d.rows(tree)
        found = [i for i, row in enumerate(rows) if pick(*row)]
        if not found:
            return False
        row = found[0]
        if header["first"] <= row < header["first"] + shown:
            click_at(left + 20 * rows[row][0] + at, top + 23 * (row - header["first"] + 1) + 11)
            time.sleep(0.8)
            return True
        click_at(right - 8, top + 23 + 7 if row < header["first"] else bottom - 7)
        time.sleep(0.3)
    raise Failure("a row of the tree could not be scrolled into view")


def choose_destination(p, folder, letter):
    """In the open destinations dialog: the drive `letter`'s row ticked, every other row unticked,
    then OK."""
    d = p.d
    dialog = d.wait_for("the destinations dialog",
                        lambda ws: [w for w in dialogs(ws) if any(c.parent == w.handle and c.id == IDC_CHOOSE_MAIN
                                                                  for c in ws)])[0]
    time.sleep(0.5)
    windows = d.windows()
    tree = control(windows, dialog, IDC_CHOOSE_MAIN)
    wanted = letter + ":\\\\"  # as the window report escapes it
    _, rows = d.rows(tree)
    if not any(row[2].startswith(wanted) for row in rows):
        raise Failure("the destinations dialog lists no %s: %s" % (letter, [r[2] for r in rows]))
    for _ in range(len(rows)):
        if not click_tree_row(d, tree, lambda level, flags, text: bool(flags & ROW_CHECKED) != text.startswith(wanted)):
            break
    _, rows = d.rows(tree)
    chosen = [r[2] for r in rows if r[1] & ROW_CHECKED]
    d.screenshot(folder, "8-destination-chosen.png")
    if len(chosen) != 1 or not chosen[0].startswith(wanted):
        raise Failure("the destinations dialog's ticked rows are %s" % chosen)
    buttons = {w.text: w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"}
    click_window(buttons["OK"])


# How long after a click a person looks whether the page shows again, and how late the server
# answers the login meanwhile.
GLANCE = 0.5
SLOW_LOGIN = "4"
# The part of the dialog's rectangle that may differ from the page as drawn before: the Repository
# button's new name; and the part of the button its new name changes at least.
STALE_SHARE = 0.05
RENAMED_SHARE = 0.005


def differing_share(folder, before, after, rect):
    """The share of the pixels of `rect` that differ (beyond a small fuzz) between two screenshots."""
    parts = []
    for name, image in (("before", before), ("after", after)):
        part = os.path.join(folder, "part-%s.png" % name)
        subprocess.run(["convert", image, "-crop", crop(rect), "+repage", part], check=True, timeout=60)
        parts.append(part)
    # compare prints the count of differing pixels on its error output.
    out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%"] + parts + ["null:"], capture_output=True,
                         text=True, timeout=60).stderr.split()
    if not out:
        raise Failure("the screenshots could not be compared")
    return float(out[0]) / ((rect[2] - rect[0]) * (rect[3] - rect[1]))


def case_home_without_login(p, failures):
    """Started with no saved login, the Login page's Home button shows Home: it says no one is
    logged in, on its last-backup line and its account line."""
    d = p.d
    folder = os.path.join(d.work, "home-without-login")
    p.link_drive()
    p.fixture(folder)
    p.child(folder, "WriteRepositoryUser")
    process = p.start(folder)
    try:
        main, _ = p.login_page()
        d.screenshot(folder, "1-login.png")
        click_window(button(d.windows(), main, 107))
        p.wait_page("Home page")
        windows = d.windows()
        page = shown_page(windows, 2007)
        d.screenshot(folder, "2-home.png")
        last = d.label_text(control(windows, page, 161)) or ""
        account = d.label_text(control(windows, page, 2007)) or ""
        check(last.startswith("No one is logged in."), "Home without a login reads %r" % last, failures)
        check(account == "Account: not logged in", "Home's account line without a login reads %r" % account,
              failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "home without a login: exit code %d" % code, failures)


def case_page_during_login(p, server, failures):
    d = p.d
    folder = os.path.join(d.work, "page-during-login")
    # A user of its own, whose store the other cases' backups leave alone.
    server.request("RESET")
    server.request("USER SLOWTESTER " + urllib.parse.quote(PASSWORD, safe=""))
    shutil.rmtree(server.store("SLOWTESTER"), ignore_errors=True)
    server.request("KNOB login_delay " + SLOW_LOGIN)
    p.link_drive()
    p.fixture(folder)
    d.set_managed("N")
    try:
        process = p.start(folder)
    finally:
        # The other cases start the program with managed windows.
        d.set_managed("Y")
    try:
        main, page = p.login_page()
        windows = d.windows()
        type_into(control(windows, page, 3002), "slowtester")
        type_into(control(windows, page, 3004), PASSWORD)
        time.sleep(0.5)
        before = d.screenshot(folder, "1-typed.png")
        repository = control(windows, page, 3020)
        click_window(repository)
        dialog = d.wait_for("the destinations dialog",
                            lambda ws: [w for w in dialogs(ws) if any(c.parent == w.handle and c.id == IDC_CHOOSE_MAIN
                                                                      for c in ws)])[0]
        time.sleep(0.5)
        windows = d.windows()
        type_into(control(windows, dialog, IDC_CHOOSE_EDIT), server.address)
        d.screenshot(folder, "2-server-typed.png")
        click_window([w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton" and w.text == "OK"][0])
        time.sleep(GLANCE)
        # The window report is not read while the login holds the program's thread: it would wait
        # for the program's answers. Had the login ended, the page would be another (the Home page).
        after = d.screenshot(folder, "3-a-moment-after-ok.png")
        share = differing_share(folder, before, after, dialog.rect)
        check(share < STALE_SHARE, "a moment after OK, while the login runs, %.0f%% of the dialog's rectangle still "
              "differs from the page" % (100 * share), failures)
        renamed = differing_share(folder, before, after, repository.rect)
        check(renamed > RENAMED_SHARE, "a moment after OK, while the login runs, the Repository button still shows "
              "its former name (%.1f%% of it changed)" % (100 * renamed), failures)
        p.wait_page("Home page", seconds=60)
        d.screenshot(folder, "4-logged-in.png")
    finally:
        server.request("KNOB login_delay 0")
        code = d.end(process, folder)
    check(code == 0, "page during login: exit code %d" % code, failures)


def case_wrong_password(p, failures):
    d = p.d
    folder = os.path.join(d.work, "login")
    p.child(folder, "TurnAutomaticLoginOff")
    user_file = os.path.join(folder, "User.cfg")
    with open(user_file, "rb") as f:
        before = f.read()
    # A second local repository, on D:, which the mount manager is told of so that the destinations
    # dialog lists it: a copy of R:'s, with the user in it.
    p.define_source_drive(folder)
    shutil.copytree(os.path.join(p.drive, "VUVOZAVI"), os.path.join(p.source, "VUVOZAVI"))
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
        d.screenshot(folder, "6-wrong-password.png")
        check(p.local_logins(folder) == logins + 1, "the wrong password made no login", failures)
        check(page is not None and page.visible, "a wrong password left the Login page", failures)
        check(shown_pages(windows, main) == ["Login page"], "a wrong password showed %s" % shown_pages(windows, main),
              failures)
        reason = d.label_text(control(windows, page, 3021)) if page is not None else None
        check(bool(reason), "the Login page does not say why the password was refused (%r)" % reason, failures)

        # Held down for a second, Login repeats its command: one login all the same.
        logins = p.local_logins(folder)
        click_window(control(windows, page, 3011), hold=1.2)
        time.sleep(4)
        d.screenshot(folder, "7-held-login.png")
        check(p.local_logins(folder) == logins + 1, "a held Login made %d logins" % (p.local_logins(folder) - logins),
              failures)

        # The Repository button, with D: chosen in the destinations dialog instead of R:: the
        # caption names D:, after a login to it with the password typed above, which it refuses.
        windows = d.windows()
        logins = p.local_logins(folder)
        click_window(control(windows, page, 3020))
        choose_destination(p, folder, "D")
        deadline = time.time() + 30
        while time.time() < deadline and control(d.windows(), page, 3020).text != CHOSEN_CAPTION:
            time.sleep(0.5)
        windows = d.windows()
        d.screenshot(folder, "9-repository-changed.png")
        caption = control(windows, page, 3020).text
        check(caption == CHOSEN_CAPTION, "after D: was chosen the Repository caption reads %r" % caption, failures)
        check(p.local_logins(folder) == logins + 1, "choosing D: made %d logins" % (p.local_logins(folder) - logins),
              failures)
        check(shown_pages(windows, main) == ["Login page"], "the refused login showed %s" % shown_pages(windows, main),
              failures)
        reason = d.label_text(control(windows, page, 3021)) or ""
        check(reason.startswith("D:\\\\: ") and len(reason) > len("D:\\\\: "),
              "the Login page does not say why D: refused the login (%r)" % reason, failures)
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
    p.child(folder, "WriteRepositoryUser")
    before = repository_files(p.drive)
    process = p.start(folder)
    try:
        main, page = p.login_page()
        windows = d.windows()
        click_window(button(windows, main, 108))
        # The job shows its progress, tries the destination and then asks for the login.
        deadline = time.time() + 30
        while time.time() < deadline and p.local_logins(folder) == 0:
            time.sleep(0.5)
        main, page = p.login_page()
        time.sleep(1)
        d.screenshot(folder, "1-login-asked.png")
        click_window(control(d.windows(), page, 3012))
        page = summary_page(d, seconds=60)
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


BARS = (9009, 9010, 9011, 9012)
CHUNK_REPLY_DELAY = "1.0"


def write_tree(folder, prefix, count, size=1 << 20):
    """`count` files of `size` random bytes (each a chunk of its own)."""
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, "%s-%02d.bin" % (prefix, i)), "wb") as f:
            f.write(os.urandom(size))


def validated_inventories(*folders):
    """The validated inventories ("*V.zip") below the folders, with their bytes."""
    found = {}
    for top in folders:
        for path in glob.glob(os.path.join(top, "**", "*V.zip"), recursive=True):
            with open(path, "rb") as f:
                found[path] = f.read()
    return found


def progress_page(d):
    return d.wait_page_holding("the Progress page", 9005, 60)


def summary_page(d, seconds=120):
    return d.wait_page_holding("the Summary page", 15003, seconds)


def wait_chunks(server, more_than, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if server.chunks("TESTER") > more_than:
            return server.chunks("TESTER")
        time.sleep(0.2)
    raise Failure("the server received no chunk past %d" % more_than)


def processed(d, page):
    """The figures of the detail's "Upload Data Processed <n> MB of <m> MB" and "Processed <k>
    Objects of <t> Total Objects" lines."""
    def read(windows):
        found = [w for w in windows if w.parent == page.handle and w.id == 9002]
        text = d.label_text(found[0]) if found else None
        figures = re.search(r"Upload Data Processed (\d+) MB of (\d+) MB\\nProcessed (\d+) Objects of (\d+)",
                            text or "")
        return tuple(int(n) for n in figures.groups()) if figures else None
    return d.wait_for("the detail's processed figures", read, seconds=5)


def check_paused(p, server, page, failures, what):
    """Two seconds after a press of Pause nothing more is sent: the server's chunk count, the
    detail's processed figures and the upload's elapsed time stay the same until six seconds after
    it, and the page offers Continue and Abort."""
    d = p.d
    time.sleep(2)
    start = time.time()
    held = server.chunks("TESTER")
    figures = processed(d, page)
    windows = d.windows()
    elapsed = control(windows, page, 9012).text
    pause = control(windows, page, 9005)
    abort = control(windows, page, 9006)
    check(pause.text == "Continue", "%s: the Pause button reads %r" % (what, pause.text), failures)
    check(abort.visible, "%s: Abort is hidden while paused" % what, failures)
    time.sleep(4 - min(time.time() - start, 3.5))
    check(server.chunks("TESTER") == held, "%s: %d chunks sent while paused" % (what, server.chunks("TESTER") - held),
          failures)
    later = processed(d, page)
    check(later == figures and figures[0] > 0 and figures[2] > 0, "%s: processed %s, then %s while paused" % (what, figures, later),
          failures)
    # The upload's elapsed time stands still while paused.
    still = control(d.windows(), page, 9012).text
    check(still == elapsed, "%s: the upload's caption read %r, then %r while paused" % (what, elapsed, still), failures)
    return held


def case_backup_pause_abort(p, server, failures):
    d = p.d
    folder = os.path.join(d.work, "backup")
    server.request("RESET")
    server.request("USER TESTER " + urllib.parse.quote(PASSWORD, safe=""))
    shutil.rmtree(server.store("TESTER"), ignore_errors=True)
    # Each stored chunk is answered after a pause: the backup runs for as long as the test needs.
    server.request("KNOB chunk_reply_delay " + CHUNK_REPLY_DELAY)
    p.fixture(folder, "WriteServerBackupFixture")
    p.define_source_drive(folder)
    write_tree(os.path.join(p.source, "first"), "a", 60)
    history = os.path.join(folder, "TESTER-History")
    process = p.start(folder)
    try:
        # Automatic login with the saved login: Home.
        p.wait_page("Home page", seconds=90)
        windows = d.windows()
        main, _ = main_windows(windows)
        buttons = {b.id: b for b in children(windows, main, "OrvelButton")}
        d.screenshot(folder, "1-home.png")
        click_window(buttons[108])
        page = progress_page(d)
        windows = d.windows()
        pause = control(windows, page, 9005)
        title = d.label_text(control(windows, page, 9004))
        check(title == "Performing Backup", "the Progress page's title reads %r" % title, failures)
        # Pause while the chunks go up, then Continue: the backup completes.
        wait_chunks(server, 0)
        click_window(pause)
        paused_at = check_paused(p, server, page, failures, "pause")
        windows = d.windows()
        captions = [control(windows, page, i).text for i in BARS if control(windows, page, i).visible]
        d.screenshot(folder, "2-paused.png")
        # Every stage of a backup shows, with its time: the stages before, completed; the upload,
        # under way.
        timed = r"\((Elapsed Time|Completed in) \d\d:\d\d:\d\d\)$"
        stages = ["Scan", "Analyze", "Upload Inventory", "Upload Data to " + server.address]
        check(len(captions) == 4 and all(c.strip().startswith(stage) and re.search(timed, c)
                                         for c, stage in zip(captions, stages))
              and "Elapsed Time" in captions[-1], "the backup's bar captions: %s" % captions, failures)
        click_window(control(windows, page, 9005))
        d.screenshot(folder, "3-continued.png")
        wait_chunks(server, paused_at, seconds=30)
        page = summary_page(d)
        time.sleep(1)
        windows = d.windows()
        d.screenshot(folder, "4-summary.png")
        orb = control(windows, page, 15004)
        check(orb.text == "!", "the first backup's orb reads %r" % orb.text, failures)
        events = events_text(folder)
        check("Backup Completed Successfully" in events, "the first backup did not complete successfully", failures)
        first = validated_inventories(server.store("TESTER"), history)
        in_store = [path for path in first if path.startswith(server.store("TESTER"))]
        in_history = [path for path in first if path.startswith(history)]
        check(len(in_store) == 1 and len(in_history) == 1,
              "validated inventories after the first backup: %s" % sorted(first), failures)
        click_window(control(windows, page, 15003))
        p.wait_page("Home page")

        # A second run over new files: Pause held for a second pauses once, then Abort.
        write_tree(os.path.join(p.source, "second"), "b", 60)
        before = server.chunks("TESTER")
        windows = d.windows()
        main, _ = main_windows(windows)
        buttons = {b.id: b for b in children(windows, main, "OrvelButton")}
        click_window(buttons[108])
        page = progress_page(d)
        pause = control(d.windows(), page, 9005)
        wait_chunks(server, before)
        click_window(pause, hold=1.2)
        check_paused(p, server, page, failures, "held pause")
        d.screenshot(folder, "5-held-pause.png")
        click_window(control(d.windows(), page, 9006))
        page = summary_page(d)
        time.sleep(1)
        windows = d.windows()
        d.screenshot(folder, "6-aborted.png")
        orb = control(windows, page, 15004)
        check(orb.text == "X", "the aborted backup's orb reads %r" % orb.text, failures)
        check("The Backup was aborted by the user" in events_text(folder)[len(events):],
              "no event of a backup aborted by the user", failures)
        summary_button = control(windows, page, 15003)
        check(summary_button.text == "Ok", "the summary's button reads %r" % summary_button.text, failures)
        after = validated_inventories(server.store("TESTER"), history, folder, p.source)
        check(after == first, "after the abort the validated inventories are %s" % sorted(after), failures)
        click_window(summary_button)
        p.wait_page("Home page")
        time.sleep(1)
        windows = d.windows()
        main, _ = main_windows(windows)
        d.screenshot(folder, "7-home.png")
        # The navigation works again: each click shows its page.
        buttons = {b.id: b for b in children(windows, main, "OrvelButton")}
        for ident, name in ((115, "Options page"), (107, "Home page"), (119, "Activity Log page")):
            click_window(buttons[ident])
            p.wait_page(name)
        check_activity_log(d, folder, failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "backup: exit code %d" % code, failures)


ABORTED_ROW = "Backup did NOT complete successfully: The Backup was aborted by the user"


def check_activity_log(d, folder, failures):
    """On the Activity Log page: this run's log, opened by its expander, lists the program's start;
    opened, the start lists both backups, each named by how it ended (the first completed, the second
    aborted); a click on the aborted one shows its whole message beside the tree."""
    windows = d.windows()
    main, _ = main_windows(windows)
    page = [w for w in windows if w.parent == main.handle and w.cls == "ORVELACTIVITYLOG"][0]
    tree = control(windows, page, 7001)
    time.sleep(1)
    _, rows = d.rows(tree)
    if not rows or not rows[0][2].startswith("Orvel Log at "):
        raise Failure("the Activity Log lists %s" % [r[2] for r in rows])
    # The newest log is this run's.
    click_tree_row(d, tree, lambda level, flags, text: level == 0, at=7)
    if not click_tree_row(d, tree, lambda level, flags, text: level == 1 and "Launched" in text, at=7):
        raise Failure("this run's log lists no start: %s" % [r[2] for r in d.rows(tree)[1]])
    _, rows = d.rows(tree)
    backups = [text for level, _, text in rows if level == 2]
    ends = [text for text in backups if not text.startswith("Backup Started")]
    d.screenshot(folder, "8-activity-log.png")
    check(len(ends) == 2 and ends[0].startswith("Backup Completed Successfully (") and ends[1] == ABORTED_ROW,
          "the Activity Log names the backups' ends %s" % ends, failures)
    check(not any(text.startswith("Backup Completed.") for text in backups),
          "a backup's row reads \"Backup Completed.\": %s" % backups, failures)
    click_tree_row(d, tree, lambda level, flags, text: text == ABORTED_ROW)
    detail = d.rows(control(d.windows(), page, 7002))[0]["detail"]
    d.screenshot(folder, "9-aborted-detail.png")
    check("Backup did NOT complete successfully" in detail and "The Backup was aborted by the user" in detail,
          "the aborted backup's detail reads %r" % detail, failures)


def main():
    d, args = driver(("--server", "the repository test server's address"),
                     ("--server-dir", "the repository test server's folder"))
    p = Pages(d)
    server = RepoServer(args.server, os.path.abspath(args.server_dir))
    # The fixture child reads the server's address.
    os.environ["ORVEL_REPO_SERVER"] = args.server
    return run_cases(args, [
        ("login", lambda failures: case_login(p, failures)),
        ("wrong password", lambda failures: case_wrong_password(p, failures)),
        ("cancel releases a job", lambda failures: case_cancel_releases_job(p, failures)),
        ("home without a login", lambda failures: case_home_without_login(p, failures)),
        ("page during a login", lambda failures: case_page_during_login(p, server, failures)),
        ("pause and abort a backup", lambda failures: case_backup_pause_abort(p, server, failures)),
    ], after_all=p.restore_letters)


if __name__ == "__main__":
    sys.exit(main())
