#!/usr/bin/env python3
"""Starts OrvelBackup.exe as a user would with automatic login on and a local repository on a drive
that holds none yet: the questions that create the repository and the user, at start-up and on a
Full Backup's job thread.

Uses the drivers' shared module (as_user.py) and the Home page's helpers (home_as_user.py): the drive
letter D: (the local repository) and N: (the source, told to Wine's running mount manager as a
volume) are linked to empty folders of the test's own while it runs, then given back as they were;
the options and the user record are written by a child of HomePageTest.exe. A screenshot of every
question is saved in the test's folder. Needs DISPLAY.

Two starts of the program:
1. The start-up login asks whether to create the repository before any main window exists; CANCEL
   leaves the drive empty and the program comes up on its Login page.
2. Started again, OK held down past the button's repeat ticks answers the first question only, at
   its release; OK to the second creates the user. With the repository's folder then removed,
   Full Backup asks again from its job thread: CANCEL ends the job with a summary that names the
   missing repository folder, with nothing written; a second Full Backup with OK, OK completes and stores its chunks.
3. With the program closed, the repository's DATA folder is moved away; started again, the automatic
   login leaves it missing, and a Full Backup completes saying the repository had lost its data,
   without the green orb.
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (Failure, centre, check, click_window, control, driver, green, has,  # noqa: E402
                     main_windows, page_holding, press, release, run_cases, shown_pages)
from home_as_user import Home, text_of  # noqa: E402

REPOSITORY_QUESTION = "A Local Repository does not exist on D:"
USER_QUESTION = "Your User does not exist in the repository on D:"
# The summary's text as read from the window escapes its backslashes: the folder's own name is
# matched with what follows it.
NOT_MADE = "VUVOZAVI is missing and was not made anew"
IDC_SUMMARY_TEXT, IDC_SUMMARY_BUTTON, IDC_SUMMARY_ORB = 15002, 15003, 15004
MAIN_CLASSES = ("ORVEL_TRANSPARENT", "ORVELBACKUP")


def questions(d, windows):
    """The open choose dialogs as (dialog, its buttons by caption, its labels' texts)."""
    found = []
    for dialog in [w for w in windows if w.cls in ("ORVELDLG", "ORVELTRANSDLG") and w.visible]:
        inside = [w for w in windows if w.parent == dialog.handle]
        buttons = {w.text: w for w in inside if w.cls == "OrvelButton" and w.visible}
        texts = [text_of(d, w) or "" for w in inside if w.cls == "OrvelLabel"]
        found.append((dialog, buttons, texts))
    return found


def wait_question(d, phrase, seconds=90, other_than=None):
    """The question (OK and CANCEL) whose text holds `phrase`, once it shows, and the windows then."""
    def find(windows):
        for dialog, buttons, texts in questions(d, windows):
            if other_than is not None and dialog.handle == other_than:
                continue
            if "OK" in buttons and "CANCEL" in buttons and any(phrase in t for t in texts):
                return dialog, buttons, windows
        return None
    return d.wait_for("the question " + phrase, find, seconds=seconds)


def any_main(windows):
    return [w for w in windows if w.cls in MAIN_CLASSES and w.parent == 0]


def files_under(folder):
    found = []
    for parent, folders, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(parent, n), folder) + os.sep for n in folders]
        found += [os.path.relpath(os.path.join(parent, n), folder) for n in files]
    return sorted(found)


def start_up_question(d, folder, shot, failures):
    """The start-up login's first question: it shows before any main window."""
    dialog, buttons, windows = wait_question(d, REPOSITORY_QUESTION)
    d.screenshot(folder, shot)
    check(not any_main(windows), "%s: a main window exists beside the start-up question: %s"
          % (shot, [w.cls for w in any_main(windows)]), failures)
    return dialog, buttons


def held_press(window, seconds):
    """The button `window` pressed and held `seconds` (until release())."""
    press(*centre(window))
    time.sleep(seconds)


def summary(h, folder, shot):
    """The Summary page after a job: its text, whether its orb is green; Ok leads back Home. A
    question that opens instead fails the wait."""
    d = h.d

    def find(windows):
        if any(w.cls in ("ORVELDLG", "ORVELTRANSDLG") and w.visible for w in windows):
            d.screenshot(folder, "asked-again.png")
            raise Failure("a question opened before the summary: %s" % [q[2] for q in questions(d, windows)])
        found = main_windows(windows)
        page = page_holding(windows, found[0], IDC_SUMMARY_BUTTON) if found else None
        return page if page is not None and page.visible else None
    page = d.wait_for("the Summary page", find, seconds=300)
    time.sleep(1)
    windows = d.windows()
    image = d.screenshot(folder, shot)
    text = text_of(d, control(windows, page, IDC_SUMMARY_TEXT))
    success = has(image, control(windows, page, IDC_SUMMARY_ORB).rect, green)
    click_window(control(windows, page, IDC_SUMMARY_BUTTON))
    h.wait_page("Home page")
    return text, success


def first_start(h, folder, drive, failures):
    """CANCEL to the start-up question: nothing on the drive, the program comes up logged out."""
    d = h.d
    process = d.launch(folder)
    try:
        _, buttons = start_up_question(d, folder, "1-start-up-question.png", failures)
        check(files_under(drive) == [], "the drive holds %s before the answer" % files_under(drive), failures)
        click_window(buttons["CANCEL"])
        main, _ = h.wait_page("Login page", seconds=90)
        windows = d.windows()
        d.screenshot(folder, "2-cancelled-login-page.png")
        check(not questions(d, windows), "a question is open after CANCEL", failures)
        check(files_under(drive) == [], "after CANCEL the drive holds %s" % files_under(drive), failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "first start: exit code %d" % code, failures)


def second_start(h, folder, drive, failures):
    d = h.d
    root = os.path.join(drive, "VUVOZAVI")
    user_file = os.path.join(root, "USER", "TESTER", "TESTER.usr")
    process = d.launch(folder)
    try:
        # OK held past its repeat ticks answers nothing until its release, and then this question only.
        first, buttons = start_up_question(d, folder, "3-start-up-question.png", failures)
        held_press(buttons["OK"], 1.2)
        try:
            windows = d.windows()
            d.screenshot(folder, "4-ok-held.png")
            check(any(q[0].handle == first.handle for q in questions(d, windows)),
                  "the held OK closed the question before its release", failures)
            check(not os.path.exists(root), "the held OK made the repository before its release", failures)
        finally:
            release()
        second, buttons, windows = wait_question(d, USER_QUESTION, other_than=first.handle)
        d.screenshot(folder, "5-user-question.png")
        check(not any_main(windows), "a main window exists beside the second start-up question", failures)
        check(os.path.isdir(os.path.join(root, "DATA")), "OK made no repository: %s" % files_under(drive), failures)
        time.sleep(1)
        windows = d.windows()
        check(any(q[0].handle == second.handle for q in questions(d, windows)),
              "the held OK's one press answered the second question too", failures)
        check(not os.path.exists(user_file), "the user was made before the second OK", failures)
        click_window(buttons["OK"])
        h.wait_page("Home page", seconds=90)
        d.screenshot(folder, "6-logged-in.png")
        check(os.path.isfile(user_file), "OK made no user file: %s" % files_under(drive), failures)
        check(not questions(d, d.windows()), "a question is open after the second OK", failures)

        # The repository goes away while the program runs; a Full Backup's own login asks again.
        shutil.rmtree(root)
        h.navigate(108)
        _, buttons, windows = wait_question(d, REPOSITORY_QUESTION, seconds=120)
        d.screenshot(folder, "7-backup-question.png")
        found = main_windows(windows)
        check(found is not None and shown_pages(windows, found[0]) == ["Progress page"],
              "the job's question shows over %s" % (shown_pages(windows, found[0]) if found else "no main window"),
              failures)
        click_window(buttons["CANCEL"])
        text, success = summary(h, folder, "8-cancelled-summary.png")
        check(NOT_MADE in text and not success,
              "after CANCEL the summary reads %r (green: %s)" % (text, success), failures)
        check(files_under(drive) == [], "after CANCEL the drive holds %s" % files_under(drive), failures)

        # Again, with OK to both questions: the backup completes into the new repository.
        h.navigate(108)
        first, buttons, _ = wait_question(d, REPOSITORY_QUESTION, seconds=120)
        d.screenshot(folder, "9-backup-question.png")
        click_window(buttons["OK"])
        _, buttons, _ = wait_question(d, USER_QUESTION, other_than=first.handle)
        d.screenshot(folder, "10-backup-user-question.png")
        click_window(buttons["OK"])
        text, success = summary(h, folder, "11-summary.png")
        check(success and "Completed Successfully" in text,
              "after OK, OK the summary reads %r (green: %s)" % (text, success), failures)
        check(os.path.isfile(user_file), "the backup's OK made no user file", failures)
        # The chunk of the one file (a zip below DATA, beside the index) and the validated inventory.
        data = os.path.join(root, "DATA")
        chunks = [n for n in files_under(data) if n.endswith(".zip")] if os.path.isdir(data) else []
        check(bool(chunks), "no chunk under VUVOZAVI\\DATA: %s" % files_under(drive), failures)
        inventories = [n for n in os.listdir(os.path.dirname(user_file)) if n.endswith(".OBFV.zip")]
        check(len(inventories) == 1, "validated inventories in the repository: %s" % inventories, failures)
        check(not questions(d, d.windows()), "a question is open after the backup", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "second start: exit code %d" % code, failures)


def third_start(h, folder, drive, failures):
    """DATA moved away while the program is closed: the start-up's automatic login leaves the loss on
    disk, and the next Full Backup says it, with no green orb."""
    d = h.d
    root = os.path.join(drive, "VUVOZAVI")
    data = os.path.join(root, "DATA")
    shutil.move(data, os.path.join(drive, "DATA-away"))
    process = d.launch(folder)
    try:
        h.wait_page("Home page", seconds=90)
        d.screenshot(folder, "12-logged-in-without-data.png")
        check(not os.path.exists(data), "the start-up's login made DATA anew: %s" % files_under(root), failures)
        h.navigate(108)
        text, success = summary(h, folder, "13-lost-data-summary.png")
        check("had lost its data" in text and "Completed Successfully" in text and not success,
              "after DATA was lost the summary reads %r (green: %s)" % (text, success), failures)
        check(os.path.isdir(data), "the backup made no DATA folder: %s" % files_under(root), failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "third start: exit code %d" % code, failures)


def case_auto_login(h, failures):
    d = h.d
    folder = os.path.join(d.work, "auto-login")
    source = h.link("N", "source", volume=True)
    with open(os.path.join(source, "a.txt"), "wb") as f:
        f.write(b"backed up after the questions\r\n" * 100)
    drive = h.link("D", "repository")
    h.fixture(folder, "WriteAutoLoginFixture")
    first_start(h, folder, drive, failures)
    second_start(h, folder, drive, failures)
    third_start(h, folder, drive, failures)


def main():
    d, args = driver()
    h = Home(d)
    return run_cases(args, [("auto login", lambda failures: case_auto_login(h, failures))], after_all=h.unlink_all)


if __name__ == "__main__":
    sys.exit(main())
