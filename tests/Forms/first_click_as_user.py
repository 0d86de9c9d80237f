#!/usr/bin/env python3
"""Floating windows of OrvelBackup.exe answered by one click each, the way a hand gives it: the
pointer comes from another window in a few steps and presses within a fraction of a second, and the
person looks a moment later. Nothing waits for the program between the move and the press, and no
click is given twice: a dialog still on the screen when the person looks ignored the click.

Uses the shell's driver (shell_as_user.py): the program starts in a fresh folder with default options
(the daily schedule on, so Exit asks first) and no user record (the Login page). A screenshot of
every screen is saved in the case's folder. Needs DISPLAY.

1. The Login page's Repository button opens the destinations dialog; one click on CANCEL closes it.
2. Exit asks whether to exit with the schedule on; one click on "Exit Anyway" closes the question
   and the program ends.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import Failure, check, children, driver, main_windows, run_cases  # noqa: E402

IDC_LOGIN_REPOSITORY, IDC_LOGIN_BUTTON, NAV_EXIT = 3020, 3011, 116
FLOATING_CLASSES = ("ORVELDLG", "ORVELTRANSDLG")
# How long a person looks at the screen after a click before deciding whether it acted.
GLANCE = 1.0


def centre(window):
    left, top, right, bottom = window.rect
    return (left + right) // 2, (top + bottom) // 2


def hand_click(start, target):
    """The pointer from `start` to `target` in three steps a few hundredths of a second apart, a
    press 0.3 s after it arrives, as one xdotool command: nothing in between waits for the program."""
    (x0, y0), (x1, y1) = start, target
    steps = []
    for fraction in (0.35, 0.7, 1.0):
        steps += ["mousemove", str(int(x0 + (x1 - x0) * fraction)), str(int(y0 + (y1 - y0) * fraction)),
                  "sleep", "0.04"]
    subprocess.run(["xdotool", "mousemove", str(x0), str(y0), "sleep", "0.1"] + steps[:-2] +
                   ["sleep", "0.3", "click", "1"], check=True)


def open_floating(windows):
    return [w for w in windows if w.cls in FLOATING_CLASSES and w.visible]


def dialog_buttons(d, seconds=60):
    """The open choose dialog and its buttons by caption, once it shows."""
    def find(windows):
        dialogs = [w for w in windows if w.cls == "ORVELDLG" and w.visible]
        if not dialogs:
            return None
        buttons = {w.text: w for w in windows if w.parent == dialogs[0].handle and w.cls == "OrvelButton"
                   and w.visible}
        return (dialogs[0], buttons) if buttons else None
    return d.wait_for("a floating window", find, seconds=seconds)


def seen_on_screen(rects):
    """Those of the windows at `rects` (left, top, right, bottom) that the X server shows: mapped and
    with a shape that is not empty. Read from the server itself, so the answer never waits for the
    program (the window report's questions go through the program's thread)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    wanted = {"%dx%d+%d+%d" % (r[2] - r[0], r[3] - r[1], r[0], r[1]) for r in rects}
    seen = []
    for line in tree.splitlines():
        fields = line.split()
        if not fields or not fields[0].startswith("0x") or "Orvel Backup" not in line:
            continue
        geometry = [f for f in fields if "x" in f and "+" in f and not f.startswith("0x")]
        if not geometry or geometry[0] not in wanted:
            continue
        info = subprocess.run(["xwininfo", "-shape", "-id", fields[0]], capture_output=True, text=True).stdout
        shape = [l.split(":", 1)[1].strip() for l in info.splitlines() if "Window shape extents" in l]
        if "IsViewable" in info and not (shape and shape[0].startswith("0x0")):
            seen.append(geometry[0])
    return seen


def glance(d, folder, shot, rects):
    """What the person sees a moment after the click: which of the floating windows the screen still
    shows."""
    time.sleep(GLANCE)
    seen = seen_on_screen(rects)
    d.screenshot(folder, shot)
    return seen


def floating_rects(windows):
    return [w.rect for w in open_floating(windows)]


def login_page_control(d, ident):
    def find(windows):
        found = main_windows(windows)
        if not found:
            return None
        controls = [w for w in windows if w.id == ident and w.visible and w.cls == "OrvelButton"]
        return controls[0] if controls else None
    return d.wait_for("the Login page's control %d" % ident, find, seconds=90)


def case_first_clicks(d, failures):
    folder = os.path.join(d.work, "first-click")
    process = d.start(folder, [])
    try:
        repository = login_page_control(d, IDC_LOGIN_REPOSITORY)
        time.sleep(2)
        login = login_page_control(d, IDC_LOGIN_BUTTON)
        d.screenshot(folder, "1-login-page.png")
        hand_click((40, 40), centre(repository))
        _, buttons = dialog_buttons(d)
        rects = floating_rects(d.windows())
        d.screenshot(folder, "2-destinations.png")
        # From the Login button, under the dialog's edge, onto CANCEL.
        hand_click(centre(login), centre(buttons["CANCEL"]))
        still = glance(d, folder, "3-after-cancel.png", rects)
        check(not still, "one click on CANCEL left the destinations dialog on the screen: %s" % still, failures)
        if still:
            # The person's click was ignored: the case ends here, without a second one.
            return

        main, _ = main_windows(d.windows())
        exit_button = [b for b in children(d.windows(), main, "OrvelButton") if b.id == NAV_EXIT][0]
        hand_click(centre(login), centre(exit_button))
        _, buttons = dialog_buttons(d)
        rects = floating_rects(d.windows())
        d.screenshot(folder, "4-exit-question.png")
        if "Exit Anyway" not in buttons:
            raise Failure("the Exit question has no \"Exit Anyway\": %s" % sorted(buttons))
        hand_click(centre(exit_button), centre(buttons["Exit Anyway"]))
        still = glance(d, folder, "5-after-exit-anyway.png", rects)
        check(not still, "one click on \"Exit Anyway\" left the question on the screen: %s" % still, failures)
        if not still:
            check(process.wait(timeout=60) == 0, "the program's exit code after Exit Anyway", failures)
    finally:
        if process.poll() is None:
            # The case's own clean-up after a failure: the open windows close first.
            d.wait_for("the floating windows to close", lambda ws: not open_floating(ws), seconds=30)
            try:
                d.end(process, folder)
            except Failure:
                pass


def main():
    d, args = driver()
    return run_cases(args, [("first clicks", lambda failures: case_first_clicks(d, failures))])


if __name__ == "__main__":
    sys.exit(main())
