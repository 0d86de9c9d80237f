#!/usr/bin/env python3
"""OrvelBackup.exe logged in to a local repository, with its windows its own (Wine's per-program
"Managed" off), as tools/run.sh starts it on a display without a window manager: the floating windows
a logged-in person opens, their empty backgrounds clicked and their trees and lists pressed, the
pages' see-through backgrounds clicked. The sibling of unmanaged_as_user.py (the Login page's
windows, the Exit question, the main window at each start), whose checks it shares; the two run
side by side.

Uses the drivers' shared module (as_user.py): the account, its options and the local repository on
S: (a folder of the test's own) are written by children of ChangeLoginPanelTest.exe, the drive D: the
backup reads is a folder of the test's own told to Wine's running mount manager, given back at the
end (account_as_user.py). A screenshot of every screen is saved in the case's folder. Needs DISPLAY.

Logged in: a click on the see-through background of the Home, Restore Explorer, Activity Log and
Options pages leaves the page over the frame; Drive Tools opened by the Restore Explorer's drive orb,
the Home page's destinations dialog and the custom-exclusion dialog (Options, Exclusions) show over
the page, their empty backgrounds clicked at three places each and their trees and lists pressed
leave them there, the frame never raised meanwhile.

The restore's road: a Full Backup of D:\\Docs, then, the program closed, the repository's key
removed. The next start's login makes the key anew, and this computer's history of the repository
starts in a new folder: the Restore Explorer asks "Your computer is missing backup inventories." and
lists exactly the backups the repository keeps in "Select Missing Backups To Download"; with SELECT
ALL and OK they are downloaded into the new history folder and the explorer shows the backup. With
Docs chosen, Change... opens "Select Restore Destination". The chooser's and Select Restore
Destination's empty backgrounds are clicked at up to three places each (the question is of the kind
unmanaged_as_user.py clicks), and a row of Select Restore Destination's tree is pressed: each leaves
the dialog over the page, its frame and the main frame never raised meanwhile.
"""
import glob
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (Failure, check, click_window, control, dialogs, driver, run_cases, shown_page,  # noqa: E402
                     wait_until)
from account_as_user import (Account, SourceDrive, dismiss_summary, explorer_folder, question_dialog,  # noqa: E402
                             source_files, summary, summary_text)
from unmanaged_as_user import (DIALOG_PANE, IDC_CHOOSE_MAIN, ROW_HEIGHT, TOOLS_PANE, cancel,  # noqa: E402
                               check_in_front, click_background, click_unraised, click_window_background,
                               dialog_with, press_row)

IDC_HOME_DEST, IDC_NAV_OPTIONS, IDC_NAV_EXCLUSIONS, IDC_EXCLUSION_NEW = 165, 115, 11007, 172
IDC_NAV_HOME, IDC_NAV_EXPLORER, IDC_NAV_ACTIVITY, IDC_EXPLORER_RESTORE, IDC_EXPLORER_TREE = 107, 114, 119, 6003, 6016
IDC_CHOOSE_TREE, IDC_CHOOSE_FILES = 175, 176
IDC_NAV_BACKUP, IDC_EXPLORER_CHANGE = 108, 6020
# A tree row's flag: the row has a drive tools orb at its right end.
ROW_TOOLS = 0x200
SCROLL_BAR_WIDTH = 17
MISSING_QUESTION = "Your computer is missing backup inventories."
MISSING_CHOOSER = "Select Missing Backups To Download"
RESTORE_DESTINATION = "Select Restore Destination"


def drive_tools_from_orb(d, folder, failures):
    """On the Restore Explorer, one click on the first drive row's tools orb: Drive Tools opens over
    the page, the frame not raised meanwhile; closed by its Close button."""
    windows = d.windows()
    tree = control(windows, shown_page(windows, IDC_EXPLORER_RESTORE), IDC_EXPLORER_TREE)
    header, rows = d.rows(tree)
    found = [i for i, row in enumerate(rows) if row[1] & ROW_TOOLS and i >= header["first"]]
    if not found:
        raise Failure("the explorer's tree has no row with a drive tools orb: %s" % [r[2] for r in rows])
    what = "Drive Tools from the explorer's drive orb"
    # The orbs lie at the rows' right end, left of the scroll bar when the rows do not all fit.
    left, top, right, bottom = tree.rect
    if len(rows) > (bottom - top) // ROW_HEIGHT - 1:
        right -= SCROLL_BAR_WIDTH
    orb = (right - 9, top + ROW_HEIGHT * (found[0] - header["first"] + 1) + ROW_HEIGHT // 2)
    click_unraised(d, folder, "restacking-drive-tools.txt", orb, what, failures)
    tools = d.wait_for("Drive Tools", lambda ws: [w for w in ws if w.cls == "ORVELDT" and w.visible], seconds=60)[0]
    check_in_front(d, folder, "3-drive-tools.png", what, failures, pane_class="ORVELDT")
    click_window_background(d, folder, TOOLS_PANE, "Drive Tools", failures)
    click_window([w for w in d.windows() if w.parent == tools.handle and w.text == "Close"][0])
    d.wait_for("Drive Tools to close", lambda ws: not [w for w in ws if w.cls == "ORVELDT" and w.visible])


def logged_in_road(d, failures):
    """Logged in: the Home page's destinations dialog and the custom-exclusion dialog."""
    a = Account(d)
    folder = os.path.join(d.work, "presses-home")
    try:
        a.fixture(folder)
        d.set_managed("N")
        process = a.start(folder)
        try:
            click_background(d, folder, "Home page", failures)
            a.navigate(IDC_NAV_EXPLORER)
            a.wait_page("Restore Explorer page", seconds=60)
            click_background(d, folder, "Restore Explorer page", failures)
            drive_tools_from_orb(d, folder, failures)
            a.navigate(IDC_NAV_ACTIVITY)
            a.wait_page("Activity Log page", seconds=60)
            click_background(d, folder, "Activity Log page", failures)
            a.navigate(IDC_NAV_HOME)
            a.wait_page("Home page")
            windows = d.windows()
            click_window(control(windows, shown_page(windows, 2001), IDC_HOME_DEST))
            dialog = dialog_with(d, IDC_CHOOSE_MAIN)
            click_window_background(d, folder, DIALOG_PANE, "Home's destinations", failures)
            what = "the Home page's destinations, a row pressed"
            press_row(d, folder, dialog, IDC_CHOOSE_MAIN, what, failures)
            check_in_front(d, folder, "1-home-destinations-row.png", what, failures)
            cancel(d, dialog)
            a.navigate(IDC_NAV_OPTIONS)
            click_background(d, folder, "Options page", failures)
            a.panel_button(IDC_NAV_EXCLUSIONS)
            click_window(a.control(IDC_EXCLUSION_NEW))
            dialog = dialog_with(d, IDC_CHOOSE_TREE)
            click_window_background(d, folder, DIALOG_PANE, "the custom exclusion dialog", failures)
            for ident, part in ((IDC_CHOOSE_TREE, "tree"), (IDC_CHOOSE_FILES, "list of files")):
                what = "the custom exclusion's %s pressed" % part
                press_row(d, folder, dialog, ident, what, failures)
                check_in_front(d, folder, "2-exclusion-%d.png" % ident, what, failures)
            cancel(d, dialog)
        finally:
            code = d.end(process, folder)
        check(code == 0, "the logged-in road: exit code %d" % code, failures)
    finally:
        a.unlink_drive()


def kept_inventories(a):
    """The validated inventories the local repository on S: keeps for the user."""
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(a.drive, "VUVOZAVI", "USER", "TESTER",
                                                                     "*.OBFV.zip")))


def shown_backup_name(name):
    """How a list of backups shows an inventory's name "USER-YYYY-MM-DD-hh-mm-ss...":
    "Backup at MM/DD/YYYY hh:mm:ss"."""
    year, month, day, hour, minute, second = name.split("-")[1:7]
    return "Backup at %s/%s/%s %s:%s:%s" % (month, day, year, hour, minute, second[:2])


def histories_holding(folder, names):
    """The history folders of the working folder that hold every one of `names`."""
    return sorted(os.path.basename(h) for h in glob.glob(os.path.join(folder, "TESTER-History*"))
                  if all(os.path.exists(os.path.join(h, n)) for n in names))


def dialog_saying(d, text, seconds=60):
    """The shown choose dialog one of whose labels reads `text` (what a person reads there), and the
    windows inside it."""
    def find(windows):
        for dialog in dialogs(windows):
            inside = [w for w in windows if w.parent == dialog.handle]
            if any(text in (d.label_text(w) or "") for w in inside if w.cls == "OrvelLabel"):
                return dialog, inside
        return None
    found = d.wait_for("a dialog saying %r" % text, find, seconds=seconds)
    time.sleep(1)
    return found


def button_of(inside, caption):
    found = [w for w in inside if w.cls == "OrvelButton" and w.text == caption and w.visible]
    if not found:
        raise Failure("the dialog has no %s button" % caption)
    return found[0]


def full_backup(a, folder, failures):
    """The program started, a Full Backup of D:\\ from the Home page, the program ended: the
    inventories the repository then keeps."""
    d = a.d
    process = a.start(folder)
    try:
        a.navigate(IDC_NAV_BACKUP)
        page = summary(a)
        d.screenshot(folder, "1-backup-summary.png")
        text = summary_text(a, page)
        check("Backup Completed Successfully" in text, "the backup's summary reads %r" % text, failures)
        dismiss_summary(a, page)
    finally:
        code = d.end(process, folder)
    check(code == 0, "the backup's start: exit code %d" % code, failures)
    kept = kept_inventories(a)
    if not kept:
        raise Failure("after the backup the repository keeps no inventory")
    return kept


def offer_kept_backups(a, folder, kept, failures):
    """On the Restore Explorer after a key made anew: the question whether to download the missing
    inventories, then the chooser listing the kept ones, its background clicked; SELECT ALL and OK
    download them into a history folder of their own and the explorer shows the backup."""
    d = a.d
    before = histories_holding(folder, kept)
    a.navigate(IDC_NAV_EXPLORER)
    texts, buttons = question_dialog(a)
    d.screenshot(folder, "2-missing-question.png")
    check(any(MISSING_QUESTION in t for t in texts), "the explorer asked %s" % texts, failures)
    click_window(buttons["OK"])
    dialog, inside = dialog_saying(d, MISSING_CHOOSER)
    rows = d.rows([w for w in inside if w.id == IDC_CHOOSE_MAIN][0])[1]
    d.screenshot(folder, "3-missing-chooser.png")
    check(sorted(r[2] for r in rows) == sorted(shown_backup_name(n) for n in kept),
          "the chooser of missing backups lists %s, the repository keeps %s" % ([r[2] for r in rows], kept), failures)
    click_window_background(d, folder, DIALOG_PANE, "the chooser of missing backups", failures)
    click_window(button_of(inside, "SELECT ALL"))
    time.sleep(0.5)
    click_window(button_of(inside, "OK"))
    d.wait_dialog_gone(seconds=60)
    page = d.wait_page_holding("the Restore Explorer page", IDC_EXPLORER_RESTORE, 60)
    tree = control(d.windows(), page, IDC_EXPLORER_TREE)
    wait_until("the explorer's tree to show the downloaded backup's D:",
               lambda: any(r[0] == 0 and r[2] == "D:\\\\" for r in d.rows(tree)[1]))
    after = histories_holding(folder, kept)
    check(len(after) == len(before) + 1 and set(before) <= set(after),
          "the kept inventories lie in the history folders %s before and %s after the download" % (before, after),
          failures)


def restore_road(d, failures):
    """A Full Backup; the repository's key removed with the program closed; at the next start the
    Restore Explorer offers the kept backup, and Select Restore Destination, opened by Change...
    with the backup's Docs chosen: backgrounds clicked, a row of its tree pressed."""
    a = Account(d)
    source = SourceDrive(d)
    folder = os.path.join(d.work, "presses-restore")
    try:
        a.fixture(folder)
        source.define(folder)
        source_files(source.folder)
        d.set_managed("N")
        kept = full_backup(a, folder, failures)
        os.remove(os.path.join(a.drive, "VUVOZAVI", "RepKey.cfg"))
        process = a.start(folder)
        try:
            offer_kept_backups(a, folder, kept, failures)
            explorer_folder(a, folder, "4-docs-chosen.png", navigate=False)
            page = shown_page(d.windows(), IDC_EXPLORER_RESTORE)
            click_window(control(d.windows(), page, IDC_EXPLORER_CHANGE))
            dialog, _ = dialog_saying(d, RESTORE_DESTINATION)
            click_window_background(d, folder, DIALOG_PANE, RESTORE_DESTINATION, failures)
            what = RESTORE_DESTINATION + ", a row pressed"
            press_row(d, folder, dialog, IDC_CHOOSE_MAIN, what, failures)
            check_in_front(d, folder, "5-restore-destination-row.png", what, failures)
            cancel(d, dialog)
        finally:
            code = d.end(process, folder)
        check(code == 0, "the restore's road: exit code %d" % code, failures)
    finally:
        source.give_back(folder)
        a.unlink_drive()


def run_unmanaged(d, road, failures):
    """`road`, which starts the program with its windows its own; the prefix's setting is put back
    after it (managed, the other tests' setting)."""
    try:
        road(d, failures)
    finally:
        d.set_managed("Y")


def main():
    d, args = driver()
    return run_cases(args, [
        ("logged in, unmanaged", lambda failures: run_unmanaged(d, logged_in_road, failures)),
        ("the restore's road, unmanaged", lambda failures: run_unmanaged(d, restore_road, failures)),
    ])


if __name__ == "__main__":
    sys.exit(main())
