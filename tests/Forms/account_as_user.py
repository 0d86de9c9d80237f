#!/usr/bin/env python3
"""Drives the Options page's account panels of OrvelBackup.exe as a user would: Change Login
(automatic login, a login with typed credentials, the Repository button with the fields emptied,
after which the Login page shows the stored login and asks only for the press on Login) and Change
Password, read back from "User.cfg"
and from the local repository; and the Advanced panel's secret phrase, with a Full Backup whose
chunks are encrypted under it and a folder restored from it through the Restore Explorer.

Uses the drivers' shared module (as_user.py): the program runs through the build's wine-run.sh in a
working folder under --work, its windows are read through WindowReport.exe (which shows password
fields as "(hidden)"), clicks and keys go through xdotool and a screenshot of every screen is saved
in the case's folder. The local repository lies on the drive letter S:, linked to a folder of the
test's own while the test runs; the secret phrase case backs up the drive D:, a folder of its own
that Wine's running mount manager is told of (PagesWindowTest.exe's children), given back as it
was at its end. The account, the options and the repository with the user in it are written, and
read back, by children of ChangeLoginPanelTest.exe. Needs DISPLAY.
"""
import functools
import hashlib
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_user  # noqa: E402
from as_user import (Failure, button, check, click_at, dialogs, driver, main_windows, options_page,  # noqa: E402
                     run_cases, shown_page, wait_until)
from pages_as_user import IDC_CHOOSE_MAIN, click_tree_row  # noqa: E402

NEW_PASSWORD = "Newpass22"  # as the children know it
CHILD = "ChangeLoginPanelTest"
# The secret phrases the user sets: A keys the backup, B is another.
PHRASE_A, PHRASE_B = "Orvel #secret_A (1)", "another phrase B"
IDC_NAV_ADVANCED = 11008
IDC_EXPLORER_RESTORE, IDC_EXPLORER_TREE = 6003, 6016
PRIVATE_KEY_MESSAGE = "This Backup Inventory was created with Private Key Encryption."

# A click on a control of a page is given 0.4 s for the page to answer.
click_window = functools.partial(as_user.click_window, after=0.4)
type_into = functools.partial(as_user.type_into, after=0.4)


class Account:
    def __init__(self, d):
        self.d = d
        self.drive = os.path.join(d.work, "drive-s")
        self.letter = os.path.join(d.prefix, "dosdevices", "s:")

    def link_drive(self):
        shutil.rmtree(self.drive, ignore_errors=True)
        os.makedirs(self.drive)
        self.unlink_drive()
        os.symlink(self.drive, self.letter)

    def unlink_drive(self):
        if os.path.lexists(self.letter):
            os.remove(self.letter)

    def child(self, folder, name):
        out = self.d.child(CHILD, name, folder, text=True)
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
        process = self.d.launch(folder)
        self.d.wait_main_window()
        # The automatic login at start-up shows the Home page.
        self.wait_page("Home page", seconds=60)
        return process

    def wait_page(self, name, seconds=30):
        return self.d.wait_page(name, seconds)

    def main(self):
        return main_windows(self.report())[0]

    def report(self):
        """The window report once it holds the main windows: a report read while the program is
        busy can come back without them; the third without them fails the case."""
        for _ in range(3):
            windows = self.d.windows()
            if main_windows(windows) is not None:
                return windows
            time.sleep(0.5)
        raise Failure("the window report holds no main window")

    def navigate(self, ident):
        windows = self.report()
        click_window(button(windows, main_windows(windows)[0], ident))
        time.sleep(0.6)

    def options_page(self, windows):
        return options_page(windows, main_windows(windows)[0])

    def panel_button(self, ident):
        windows = self.report()
        page = self.options_page(windows)
        click_window([w for w in windows if w.parent == page.handle and w.id == ident][0])
        time.sleep(0.6)

    def control(self, ident):
        """The shown control `ident` of the shown panel of the Options page."""
        windows = self.report()
        page = self.options_page(windows)
        panels = {w.handle for w in windows if w.parent == page.handle and w.visible}
        found = [w for w in windows if w.parent in panels and w.id == ident and w.visible]
        if not found:
            raise Failure("no control %d on the shown panel" % ident)
        return found[0]


class SourceDrive:
    """The drive D: the secret phrase case backs up: a folder of the test's own, which Wine's running
    mount manager is told of so that the program finds it among its volumes; the letter goes back as
    it was."""

    def __init__(self, d):
        self.d = d
        self.folder = os.path.join(d.work, "drive-d")
        self.link = os.path.join(d.prefix, "dosdevices", "d:")
        self.earlier = None
        self.defined = False

    def child(self, folder, name):
        self.d.child("PagesWindowTest", name, folder, env=dict(os.environ, ORVEL_SOURCE_FOLDER=self.folder))

    def define(self, folder):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.earlier = os.readlink(self.link) if os.path.islink(self.link) else None
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.folder, self.link)
        self.defined = True
        self.child(folder, "DefineSourceDrive")

    def give_back(self, folder):
        if not self.defined:
            return
        self.defined = False
        self.child(folder, "RemoveSourceDrive")
        if os.path.lexists(self.link):
            os.remove(self.link)
        if self.earlier is not None:
            os.symlink(self.earlier, self.link)


def source_files(root):
    """The folder "Docs" of the source drive: files of a chunk or several each, and one beside it."""
    files = {"a.bin": os.urandom(3 << 20), "b.txt": b"the second file\r\n" * 4000,
             os.path.join("Sub", "c.bin"): os.urandom(700000)}
    docs = os.path.join(root, "Docs")
    os.makedirs(os.path.join(docs, "Sub"))
    for name, data in files.items():
        with open(os.path.join(docs, name), "wb") as f:
            f.write(data)
    with open(os.path.join(root, "beside.txt"), "wb") as f:
        f.write(b"beside the folder\r\n")
    return docs, files


def phrase_digests(phrase):
    data = phrase.encode("ascii")
    return hashlib.md5(data).hexdigest().upper(), hashlib.sha256(data).hexdigest().upper()


def set_phrase(a, folder, phrase, shot, replacing=None):
    """On the Advanced panel: the phrase typed in both fields and "Set Secret", until "User.cfg"
    holds its digests. `replacing`, the MD5 text of the phrase stored before: "Set Secret" asks
    first, saying older backups need the old phrase; CANCEL keeps the old one and empties both
    fields, then the person types the phrase again, clicks again and answers OK."""
    md5, sha256 = phrase_digests(phrase)
    type_into(a.control(11712), phrase)
    type_into(a.control(11714), phrase)
    check_masked = [a.control(i).text for i in (11712, 11714)]
    a.d.screenshot(folder, shot)
    click_window(a.control(1022))
    if replacing is not None:
        for answer in ("CANCEL", "OK"):
            texts, buttons = question_dialog(a)
            a.d.screenshot(folder, shot.replace(".png", "-asked-%s.png" % answer.lower()))
            if not any("older" in t.lower() or "old phrase" in t.lower() for t in texts):
                raise Failure("replacing the phrase asked %r, saying nothing of the older backups" % texts)
            click_window(buttons[answer])
            a.d.wait_for("the question to close",
                         lambda ws: not [w for w in ws if w.cls == "ORVELDLG" and w.visible])
            if answer == "CANCEL":
                time.sleep(1)
                kept = a.child(folder, "PrintUserRecord").get("md5")
                if kept != replacing:
                    raise Failure("after CANCEL User.cfg holds the MD5 text %r, not the old phrase's" % kept)
                left = [a.control(i).text for i in (11712, 11714)]
                if left != ["", ""]:
                    raise Failure("after CANCEL the phrase fields still hold the refused phrase: %r" % left)
                type_into(a.control(11712), phrase)
                type_into(a.control(11714), phrase)
                click_window(a.control(1022))
    wait_until("the phrase's digests in User.cfg", lambda: a.child(folder, "PrintUserRecord").get("md5") == md5)
    record = a.child(folder, "PrintUserRecord")
    if record.get("sha256") != sha256:
        raise Failure("User.cfg holds the SHA-256 text %r, not hashlib's" % record.get("sha256"))
    if check_masked != ["(hidden)", "(hidden)"]:
        raise Failure("the phrase fields are not masked: %r" % check_masked)


def shown_dialog_texts(d, windows):
    """The shown choose dialog's windows and its label texts, once it says more than its caption (what
    a person reads there); None before."""
    for dialog in [w for w in windows if w.cls == "ORVELDLG" and w.visible]:
        inside = [w for w in windows if w.parent == dialog.handle]
        texts = [d.label_text(w) or "" for w in inside if w.cls == "OrvelLabel"]
        if any(t and t != "Orvel Backup" for t in texts):
            return inside, texts
    return None


def question_dialog(a):
    """The open choose dialog's label texts and its buttons by caption."""
    inside, texts = a.d.wait_for("a choose dialog's question", lambda ws: shown_dialog_texts(a.d, ws))
    return texts, {w.text: w for w in inside if w.cls == "OrvelButton"}


def chunk_files(repository):
    """The chunk files of a local repository: the files three folders below its DATA folder."""
    data = os.path.join(repository, "VUVOZAVI", "DATA")
    found = []
    for parent, _, files in os.walk(data):
        if os.path.relpath(parent, data).count(os.sep) == 2 and parent != data:
            found += [os.path.join(parent, f) for f in files]
    return found


def files_holding(tops, needles):
    """The files below `tops` whose bytes hold any of `needles`."""
    found = []
    for top in tops:
        for parent, _, files in os.walk(top):
            for name in files:
                path = os.path.join(parent, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(n in data for n in needles):
                    found.append(path)
    return found


def summary(a, seconds=600):
    page = a.d.wait_page_holding("the Summary page", 15003, seconds)
    time.sleep(1)
    return page


def summary_text(a, page):
    """The summary's result line and figures, as its label shows them. The event logs are no witness
    here: the children run in the working folder, and each run leaves an event log there, of which
    only the newest are kept."""
    found = [w for w in a.d.windows() if w.parent == page.handle and w.id == 15002]
    return (a.d.label_text(found[0]) or "") if found else ""


def dismiss_summary(a, page):
    windows = a.d.windows()
    click_window([w for w in windows if w.parent == page.handle and w.id == 15003][0])
    a.wait_page("Home page", seconds=60)


def explorer_folder(a, folder, shot, navigate=True):
    """On the Restore Explorer (navigated to, unless it shows already), the newest backup's D:\\Docs
    chosen: the page, ready to restore."""
    d = a.d
    if navigate:
        a.navigate(114)
        a.wait_page("Restore Explorer page", seconds=60)
        time.sleep(2)
    windows = d.windows()
    page = shown_page(windows, IDC_EXPLORER_RESTORE)
    if page is None:
        raise Failure("the Restore Explorer page is not shown")
    tree = [w for w in windows if w.parent == page.handle and w.id == IDC_EXPLORER_TREE][0]
    left, top, _, _ = tree.rect
    for level, text, dx in ((0, "D:\\\\", 7), (1, "Docs", 40)):
        header, rows = d.rows(tree)
        found = [i for i, row in enumerate(rows) if row[0] == level and row[2] == text]
        if not found:
            raise Failure("the explorer's tree has no row %r: %s" % (text, [r[2] for r in rows]))
        click_at(left + 20 * level + dx, top + 23 * (found[0] - header["first"] + 1) + 11)
        time.sleep(1.5)
    d.screenshot(folder, shot)
    restore = [w for w in d.windows() if w.parent == page.handle and w.id == IDC_EXPLORER_RESTORE][0]
    if restore.text != "Restore Folder":
        raise Failure("with Docs chosen the Restore button reads %r" % restore.text)
    return restore


def message_dialog(a):
    """The open choose dialog's label texts and OK button."""
    inside, texts = a.d.wait_for("a choose dialog's message", lambda ws: shown_dialog_texts(a.d, ws))
    ok = [w for w in inside if w.cls == "OrvelButton" and w.text == "OK"]
    return texts, ok[0] if ok else None


def case_secret_phrase(a, source, failures):
    """Phrase A set on the Advanced panel keys a Full Backup: its chunks carry A's MD5 and are no zip
    archives, and neither A nor its SHA-256 text is written anywhere. With phrase B the Restore
    Explorer refuses the backup; with A again a folder of it restores byte for byte."""
    d = a.d
    folder = os.path.join(d.work, "secret-phrase")
    # The fixture's record holds a phrase of its own, which phrase A replaces.
    fixture_md5 = a.fixture(folder).get("md5")
    source.define(folder)
    docs, files = source_files(source.folder)
    md5_a, sha256_a = phrase_digests(PHRASE_A)
    process = a.start(folder)
    try:
        a.navigate(115)
        a.panel_button(IDC_NAV_ADVANCED)
        check(a.control(11708).checked == 0, "private key encryption starts ticked", failures)
        # Detailed logging on: not even it writes the phrase.
        click_window(a.control(11705))
        click_window(a.control(11708))
        check(a.control(11708).checked == 1 and a.control(11712).visible, "the phrase fields did not show", failures)
        set_phrase(a, folder, PHRASE_A, "5-phrase-a.png", replacing=fixture_md5)
        a.navigate(107)
        a.wait_page("Home page")

        a.navigate(108)
        page = summary(a)
        d.screenshot(folder, "6-backup-summary.png")
        text = summary_text(a, page)
        check("Backup Completed Successfully" in text, "the encrypted backup's summary reads %r" % text, failures)
        dismiss_summary(a, page)
        chunks = chunk_files(a.drive)
        named = re.compile(r"^[0-9A-F]{32}\.%s\.[0-9A-F]{32}$" % md5_a)
        check(len(chunks) >= len(files), "the backup stored %d chunks" % len(chunks), failures)
        check(all(named.match(os.path.basename(c)) for c in chunks),
              "chunk names without phrase A's digest: %s" % [os.path.basename(c) for c in chunks][:4], failures)
        plain = [c for c in chunks if open(c, "rb").read(2) == b"PK"]
        check(not plain, "zip archives among the chunks: %s" % plain[:4], failures)
        written = files_holding([folder, a.drive], [PHRASE_A.encode(), sha256_a.encode(), sha256_a.lower().encode()])
        check(not written, "files holding phrase A or its SHA-256 text: %s" % written, failures)

        # Phrase B: the backup is refused with the private key message.
        a.navigate(115)
        a.panel_button(IDC_NAV_ADVANCED)
        set_phrase(a, folder, PHRASE_B, "7-phrase-b.png", replacing=md5_a)
        restore = explorer_folder(a, folder, "8-explorer-b.png")
        click_window(restore)
        texts, ok = message_dialog(a)
        d.screenshot(folder, "9-refused.png")
        check(any(PRIVATE_KEY_MESSAGE in t for t in texts), "with phrase B the explorer said %s" % texts, failures)
        if ok is not None:
            click_window(ok)

        # Phrase A again: Docs, changed meanwhile, restores as it was backed up.
        with open(os.path.join(docs, "a.bin"), "wb") as f:
            f.write(b"changed after the backup")
        os.remove(os.path.join(docs, "b.txt"))
        a.navigate(115)
        a.panel_button(IDC_NAV_ADVANCED)
        set_phrase(a, folder, PHRASE_A, "10-phrase-a-again.png", replacing=phrase_digests(PHRASE_B)[0])
        restore = explorer_folder(a, folder, "11-explorer-a.png")
        click_window(restore)
        page = summary(a)
        d.screenshot(folder, "12-restore-summary.png")
        text = summary_text(a, page)
        check("Restore Completed Successfully" in text, "the restore's summary reads %r" % text, failures)
        dismiss_summary(a, page)
        for name, data in files.items():
            path = os.path.join(docs, name)
            restored = open(path, "rb").read() if os.path.exists(path) else None
            check(restored == data, "after the restore %s holds %s" % (
                name, "nothing" if restored is None else "%d other bytes" % len(restored)), failures)
    finally:
        code = d.end(process, folder)
        source.give_back(folder)
    check(code == 0, "secret phrase: exit code %d" % code, failures)
    written = files_holding([folder, a.drive], [PHRASE_A.encode(), PHRASE_B.encode(), sha256_a.encode()])
    check(not written, "after the run, files holding a phrase or its SHA-256 text: %s" % written, failures)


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


def case_change_login_nothing_typed(a, failures):
    """Change Login's fields emptied, then the Repository button and another destination ticked: the
    Login page shows the stored name and password and asks only for the press on Login."""
    d = a.d
    folder = os.path.join(d.work, "change-login-nothing-typed")
    a.fixture(folder)
    process = a.start(folder)
    try:
        a.navigate(115)
        a.panel_button(11009)
        for ident in (3002, 3004):
            type_into(a.control(ident), "")
        click_window(a.control(3020))
        dialog = d.wait_for("the destinations dialog", lambda ws: [
            w for w in dialogs(ws) if any(c.parent == w.handle and c.id == IDC_CHOOSE_MAIN for c in ws)])[0]
        time.sleep(0.5)
        windows = d.windows()
        tree = [w for w in windows if w.parent == dialog.handle and w.id == IDC_CHOOSE_MAIN][0]
        if not click_tree_row(d, tree, lambda level, flags, text: text.startswith("C:")):
            raise Failure("the destinations dialog lists no C:")
        click_window([w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton" and w.text == "OK"][0])
        page = d.wait_page_holding("the Login page", 3011, seconds=60)
        time.sleep(1)
        d.screenshot(folder, "1-login-page.png")
        windows = d.windows()
        shown = [[w for w in windows if w.parent == page.handle and w.id == i][0] for i in (3002, 3004, 3021)]
        reason = d.label_text(shown[2])
        check(shown[0].text == "TESTER" and shown[1].text == "(hidden)",
              "the Login page's fields read %r and %r" % (shown[0].text, shown[1].text), failures)
        check(reason == "Press Login to log in.", "the Login page, showing the stored login, says %r" % reason,
              failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "change login, nothing typed: exit code %d" % code, failures)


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
    d, args = driver()
    a = Account(d)
    source = SourceDrive(d)
    return run_cases(args, [
        ("change login", lambda failures: case_change_login(a, failures)),
        ("change login, nothing typed", lambda failures: case_change_login_nothing_typed(a, failures)),
        ("change password", lambda failures: case_change_password(a, failures)),
        ("secret phrase", lambda failures: case_secret_phrase(a, source, failures)),
    ], after_all=a.unlink_drive)


if __name__ == "__main__":
    sys.exit(main())
