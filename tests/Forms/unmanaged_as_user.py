#!/usr/bin/env python3
"""OrvelBackup.exe with its windows its own (Wine's per-program "Managed" off), as tools/run.sh starts
it on a display without a window manager, seen as a person sees it.

Uses the drivers' shared module (as_user.py): the program starts in a fresh folder with the quiet
options and a user record without a saved login (the Login page), written by a child of
PagesWindowTest.exe, twice, each time after other Wine programs of the session (that child, the
setting's own registry change). The setting is put back (managed) at
the end. A screenshot of every screen is saved in the case's folder. Needs DISPLAY.

At each start the Login page shows: its name field's rectangle is the field's white, not the frame
window's dark grey (Wine raised the activated frame over the main window). After the first start's
destinations dialog is answered by one click on CANCEL, the person looks a moment later and the
dialog's former rectangle shows the page again: the name field it covered is white. A press on the
frame's edge then leaves the page in sight (and the next start, in the same session, shows it too).
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (Failure, check, click_at, click_window, control, dialogs, driver,  # noqa: E402
                     main_windows, measure, run_cases, shown_page)

IDC_LOGIN_NAME, IDC_LOGIN_BUTTON, IDC_LOGIN_REPOSITORY = 3002, 3011, 3020
SETTING = r"HKCU\Software\Wine\AppDefaults\OrvelBackup.exe\X11 Driver"
# How long a person looks at the screen after a click before deciding whether it acted.
GLANCE = 1.0
# The name field's white, as the mean grey of its rectangle (the frame's face is below 0.2).
WHITE = 0.9


def set_managed(d, value):
    subprocess.run([d.wine_run, "reg", "add", SETTING, "/v", "Managed", "/t", "REG_SZ", "/d", value, "/f"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   timeout=120)


def inside(rect, within):
    """The part of `rect` inside `within`, or None."""
    left, top = max(rect[0], within[0]), max(rect[1], within[1])
    right, bottom = min(rect[2], within[2]), min(rect[3], within[3])
    return (left, top, right, bottom) if left < right and top < bottom else None


def grey(image, rect):
    """The mean grey (0..1) of a rectangle of a screenshot, a pixel in from its edges."""
    return measure(image, (rect[0] + 1, rect[1] + 1, rect[2] - 1, rect[3] - 1), "%[fx:mean]")


def check_white(d, folder, shot, rect, what, failures):
    """A screenshot `shot` now, and a failure `what` unless the rectangle shows the name field's
    white."""
    seen = grey(d.screenshot(folder, shot), rect)
    check(seen is not None and seen >= WHITE, "%s (the name field's grey %s)" % (what, seen), failures)


def answer_destinations(d, folder, page, failures):
    """The destinations dialog opened by the Repository button and answered by one click on CANCEL;
    a moment later the name field it covered is white again."""
    windows = d.windows()
    field = control(windows, page, IDC_LOGIN_NAME).rect
    click_window(control(windows, page, IDC_LOGIN_REPOSITORY))
    dialog = d.wait_for("the destinations dialog", dialogs, seconds=60)[0]
    time.sleep(1)
    windows = d.windows()
    cancel = [w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton" and w.text == "CANCEL"]
    covered = inside(field, dialog.rect)
    shot = d.screenshot(folder, "2-destinations.png")
    if not cancel or covered is None:
        raise Failure("the destinations dialog has no CANCEL or does not cover the name field (%s, %s)"
                      % (dialog.rect, field))
    check(grey(shot, covered) < WHITE, "the dialog did not show over the name field", failures)
    click_window(cancel[0])
    time.sleep(GLANCE)
    check_white(d, folder, "3-after-cancel.png", covered, "a moment after CANCEL the dialog's rectangle does not "
                "show the page", failures)
    d.wait_dialog_gone()


def case_unmanaged(d, failures):
    try:
        for start in (1, 2):
            folder = os.path.join(d.work, "start-%d" % start)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            # An "Options.cfg" keeps the child in this folder; it writes the quiet options over it.
            open(os.path.join(folder, "Options.cfg"), "wb").close()
            d.child("PagesWindowTest", "WriteLoginFixture", folder)
            set_managed(d, "N")
            process = d.launch(folder)
            try:
                page = d.wait_for("the Login page", lambda ws: shown_page(ws, IDC_LOGIN_BUTTON), seconds=90)
                time.sleep(2)
                field = control(d.windows(), page, IDC_LOGIN_NAME).rect
                check_white(d, folder, "1-login-page.png", field, "start %d: the Login page's name field is not "
                            "shown: the frame covers the main window" % start, failures)
                if start == 1:
                    answer_destinations(d, folder, page, failures)
                    # A press on the frame's left edge, where a person takes the window to move it.
                    main, frame = main_windows(d.windows())
                    click_at(frame.rect[0], (frame.rect[1] + frame.rect[3]) // 2)
                    time.sleep(GLANCE)
                    check_white(d, folder, "4-after-edge-press.png", field,
                                "after a press on the frame's edge the name field is not shown", failures)
            finally:
                code = d.end(process, folder)
            check(code == 0, "start %d: exit code %d" % (start, code), failures)
    finally:
        # The other tests of this prefix start the program with managed windows.
        set_managed(d, "Y")


def main():
    d, args = driver()
    return run_cases(args, [("unmanaged windows", lambda failures: case_unmanaged(d, failures))])


if __name__ == "__main__":
    sys.exit(main())
