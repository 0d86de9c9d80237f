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

A press on a row of a tree or list inside a dialog, before the dialog is answered, leaves the dialog
in front: the display stacks the dialog (its pane, then its frame) over the main window and the main
window over the frame, and the page shows beside the dialog (the main window's green menu orb); the
display saw the frame neither raised nor moved meanwhile (xev on the root window), not even for a
moment. A click on the program's icon in the notification area while the dialog is open, which
activates the frame, leaves the same stacking, the frame not raised meanwhile either. Unmanaged, as
tools/run.sh starts the program here, and managed (the other tests' setting): the destinations
dialog from the Login page (its tree, and the icon).

A click on a page's empty background, where the display shows the frame through the page's
see-through colour (a click there activates the frame), neither raises the frame nor leaves it over
the main window: the Login page (unmanaged and managed).

A click on a dialog's empty background, where the display shows the dialog's own frame through its
pane's see-through colour, at three places found as a person finds them (the pointer moved there),
one after the other: the display saw neither the dialog's frame nor the main frame raised meanwhile,
and stacks the dialog's pane over its frame over the main window over the main frame after each.
Every kind of floating window: the Login page's destinations dialog (unmanaged and managed), the
question whether to make a local repository on R: (the Login button, R: a folder of the test's own
with nothing on it; unmanaged and managed), the side help panel (its pane over its frame; the main
window over the main frame), and the question Exit asks with the daily schedule on (the defaults).

The floating windows and pages a logged-in person meets are its sibling's
(unmanaged_logged_in_as_user.py), which runs beside it with the checks shared from here: the
functions below that take the driver and a case's folder.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (Failure, button, check, click_at, click_window, control, dialogs,  # noqa: E402
                     display_window_under_pointer, driver, green, has, main_windows, measure, move_to, run_cases,
                     shown_page, type_into)
from main_window_as_user import tray_icon_point  # noqa: E402
from pages_as_user import PASSWORD, Pages  # noqa: E402

IDC_LOGIN_NAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_BUTTON, IDC_LOGIN_REPOSITORY = 3002, 3004, 3011, 3020
IDC_CHOOSE_MAIN = 154
IDC_HELP_TAB, IDC_EXIT = 120, 116
# The panes of the floating windows: the choose dialogs, Drive Tools and the side help panel.
DIALOG_PANE, TOOLS_PANE, HELP_PANE = "ORVELDLG", "ORVELDT", "ORVELCH"
# The rows of the trees and lists lie below a header of one row's height.
ROW_HEIGHT = 23
# How long a person looks at the screen after a click before deciding whether it acted.
GLANCE = 1.0
# The name field's white, as the mean grey of its rectangle (the frame's face is below 0.2).
WHITE = 0.9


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
            d.set_managed("N")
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
        d.set_managed("Y")


def display_order(windows):
    """`windows` (top-level) as the display stacks them now, the top one first (xwininfo lists the
    root's children top first); those it does not show are left out."""
    shown = {w.display: w for w in windows if w.display}
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=60).stdout
    order = []
    for line in listing.splitlines():
        words = line.split()
        if words and words[0].startswith("0x") and int(words[0], 16) in shown:
            order.append(shown[int(words[0], 16)])
    return order


def stacking(d):
    """The window report, and the program's shown top-level windows as the display stacks them, the
    top one first (xwininfo lists the root's children top first)."""
    windows = d.windows()
    return windows, display_order([w for w in windows if w.parent == 0 and w.visible])


def check_in_front(d, folder, shot, what, failures, pane_class="ORVELDLG"):
    """A moment after `what`: the dialog's pane (of `pane_class`) over its frame over the main window
    over the frame, and the page beside the dialog shows (the main window's green menu orb); a
    screenshot `shot`."""
    time.sleep(GLANCE)
    windows, order = stacking(d)
    image = d.screenshot(folder, shot)
    found = main_windows(windows)
    panes = [w for w in order if w.cls == pane_class]
    if found is None or not panes:
        raise Failure("%s: no main window or no dialog shown" % what)
    main, frame = found
    frames = [w for w in order if w.handle == panes[0].owner]
    expected = [panes[0]] + frames + [main, frame]
    seen = [w for w in order if w in expected]
    names = {id(panes[0]): "dialog", id(main): "main window", id(frame): "frame"}
    names.update({id(w): "dialog's frame" for w in frames})
    check(seen == expected, "%s: the display stacks %s" % (what, [names[id(w)] for w in seen]), failures)
    left, top = main.rect[0], main.rect[1]
    check(has(image, (left + 13, top + 32, left + 33, top + 52), green),
          "%s: the page does not show beside the dialog (no green menu orb)" % what, failures)


def restacked(log):
    """The display's windows that xev's log of the root's substructure saw restacked or moved."""
    with open(log, "rb") as f:
        text = f.read().decode("latin-1")
    configured = r"ConfigureNotify event.*?\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+)"
    return {int(m.group(1), 16) for m in re.finditer(configured, text)}


def click_unraised(d, folder, name, point, what, failures, watched=None):
    """One click at `point` while xev watches the display: the frame (or each of the `watched`
    windows, (window, name) pairs) is not raised meanwhile (it would show over the page, however
    briefly, until put back); xev's log is `name`."""
    if watched is None:
        watched = [(main_windows(d.windows())[1], "frame")]
    log = os.path.join(folder, name)
    with open(log, "wb") as out:
        watch = subprocess.Popen(["xev", "-root", "-event", "substructure"], stdout=out, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)
            click_at(*point)
            time.sleep(GLANCE)
        finally:
            watch.terminate()
            watch.wait(timeout=30)
    seen = restacked(log)
    for window, called in watched:
        check(window.display not in seen, "%s: the click raised the %s" % (what, called), failures)


def press_row(d, folder, dialog, ident, what, failures):
    """One press (a click) on the first row of the dialog's tree or list `ident`, the frame not raised."""
    left, top, right, bottom = control(d.windows(), dialog, ident).rect
    click_unraised(d, folder, "restacking-%d.txt" % ident, (left + 60, top + ROW_HEIGHT + ROW_HEIGHT // 2), what,
                   failures)


def see_through_point(d, what):
    """A point of the page's empty lower left where the display shows the frame through the page's
    see-through colour, found as a person finds an empty spot: the pointer moved there."""
    main, frame = main_windows(d.windows())
    for up in (70, 110, 150, 200):
        for right in (25, 60, 95):
            point = (main.rect[0] + right, main.rect[3] - up)
            move_to(*point)
            if display_window_under_pointer() == frame.display:
                return point
    raise Failure("%s: no point of the page's lower left shows the frame" % what)


def background_points(pane, frame, count=3):
    """Up to `count` points of `pane` where the display shows its own frame through the pane's
    see-through colour, found as a person finds an empty spot (the pointer moved there), one in each
    of the pane's bands from below its caption down."""
    left, top, right, bottom = pane.rect
    points = []
    for down in (0.2, 0.45, 0.7, 0.88):
        for across in (0.5, 0.1, 0.9, 0.3, 0.7):
            point = (left + int((right - left) * across), top + int((bottom - top) * down))
            move_to(*point)
            if display_window_under_pointer() == frame.display:
                points.append(point)
                break
        if len(points) == count:
            break
    return points


def click_window_background(d, folder, pane_class, what, failures, modal=True):
    """One click on each of three empty places of the shown floating window whose pane is of
    `pane_class`: after each the display saw neither its frame nor the main frame raised, and
    stacks its pane over its frame, and the main window over the main frame; a modal window lies
    over the main window. A screenshot after each."""
    windows = d.windows()
    panes = [w for w in windows if w.cls == pane_class and w.parent == 0 and w.visible]
    found = main_windows(windows)
    if not panes or found is None:
        raise Failure("%s: no %s or no main window shown" % (what, pane_class))
    pane = panes[-1]
    frame = [w for w in windows if w.handle == pane.owner][0]
    main, main_frame = found
    points = background_points(pane, frame)
    if not points:
        raise Failure("%s: no place of its pane shows its frame" % what)
    name = re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-")
    names = {id(pane): "pane", id(frame): "its frame", id(main): "main window", id(main_frame): "main frame"}
    for n, point in enumerate(points):
        where = "%s, a click on its background at %s" % (what, point)
        click_unraised(d, folder, "background-%s-%d.txt" % (name, n), point, where, failures,
                       watched=[(frame, "window's own frame"), (main_frame, "main frame")])
        order = display_order([pane, frame, main, main_frame])
        d.screenshot(folder, "background-%s-%d.png" % (name, n))
        seen = [names[id(w)] for w in order]
        if modal:
            stacked = seen == ["pane", "its frame", "main window", "main frame"]
        else:
            pairs = (["pane", "its frame"], ["main window", "main frame"])
            stacked = all([w for w in seen if w in pair] == pair for pair in pairs)
        check(stacked, "%s: the display stacks %s" % (where, seen), failures)


def click_background(d, folder, page, failures):
    """One click on the empty, see-through background of `page`: the frame is not raised, and the
    display stacks the main window over it (the page stays in sight)."""
    what = "a click on the %s's background" % page
    name = page.replace(" ", "-").lower()
    click_unraised(d, folder, "restacking-%s.txt" % name, see_through_point(d, what), what, failures)
    windows, order = stacking(d)
    d.screenshot(folder, "background-%s.png" % name)
    main, frame = main_windows(windows)
    seen = ["main window" if w is main else "frame" for w in order if w in (main, frame)]
    check(seen == ["main window", "frame"], "%s: the display stacks %s" % (what, seen), failures)


def cancel(d, dialog):
    click_window([w for w in d.windows() if w.parent == dialog.handle and w.cls == "OrvelButton"
                  and w.text == "CANCEL"][0])
    d.wait_dialog_gone()


def dialog_with(d, ident):
    """The shown dialog holding the control `ident`, once it is drawn."""
    dialog = d.wait_for("a dialog with control %d" % ident,
                        lambda ws: [w for w in dialogs(ws) if any(c.parent == w.handle and c.id == ident
                                                                  for c in ws)], seconds=60)[0]
    time.sleep(1)
    return dialog


def help_panel_shown(windows):
    return [w for w in windows if w.cls == HELP_PANE and w.parent == 0 and w.visible]


def click_help_tab(d):
    main = main_windows(d.windows())[0]
    click_window(button(d.windows(), main, IDC_HELP_TAB))


def login_road(d, managed, failures):
    """The Login page's destinations dialog: its background, a press on its tree, then the
    notification-area icon; the question Login asks about R:, and the side help panel: their
    backgrounds."""
    folder = os.path.join(d.work, "presses-login-" + managed)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    open(os.path.join(folder, "Options.cfg"), "wb").close()
    d.child("PagesWindowTest", "WriteLoginFixture", folder)
    d.set_managed(managed)
    # The user record's repository R:, a folder of the test's own with nothing on it.
    letters = Pages(d)
    letters.link_drive()
    process = d.launch(folder)
    try:
        page = d.wait_for("the Login page", lambda ws: shown_page(ws, IDC_LOGIN_BUTTON), seconds=90)
        time.sleep(2)
        windows = d.windows()
        type_into(control(windows, page, IDC_LOGIN_NAME), "tester")
        type_into(control(windows, page, IDC_LOGIN_PASSWORD), PASSWORD)
        click_background(d, folder, "Login page", failures)
        click_window(control(windows, page, IDC_LOGIN_REPOSITORY))
        dialog = dialog_with(d, IDC_CHOOSE_MAIN)
        click_window_background(d, folder, DIALOG_PANE, "the Login page's destinations", failures)
        what = "the Login page's destinations, a row pressed"
        press_row(d, folder, dialog, IDC_CHOOSE_MAIN, what, failures)
        check_in_front(d, folder, "1-destinations-row.png", what, failures)
        what = "the Login page's destinations, the icon clicked"
        click_unraised(d, folder, "restacking-tray.txt", tray_icon_point(d, folder, d.windows()), what, failures)
        check_in_front(d, folder, "2-tray-icon.png", what, failures)
        cancel(d, dialog)

        click_window(control(d.windows(), page, IDC_LOGIN_BUTTON))
        ok = letters.question("A Local Repository does not exist on R:\\")
        time.sleep(1)
        click_window_background(d, folder, DIALOG_PANE, "the question whether to make a repository", failures)
        cancel(d, [w for w in d.windows() if w.handle == ok.parent][0])

        click_help_tab(d)
        d.wait_for("the side help panel", help_panel_shown, seconds=30)
        time.sleep(1)
        click_window_background(d, folder, HELP_PANE, "the side help panel", failures, modal=False)
        # Docked at the screen's edge, the panel lies over the help tab: its "X" closes it.
        panel = help_panel_shown(d.windows())[0]
        click_window([w for w in d.windows() if w.parent == panel.handle and w.cls == "OrvelOrb" and w.text == "X"][0])
        d.wait_for("the side help panel to close", lambda ws: not help_panel_shown(ws), seconds=30)
    finally:
        try:
            code = d.end(process, folder)
        finally:
            letters.restore_letters()
    check(code == 0, "the Login page's road: exit code %d" % code, failures)


def exit_road(d, failures):
    """Exit with the daily schedule on (the defaults) asks first: the question's background, then
    "Exit Anyway"."""
    folder = os.path.join(d.work, "presses-exit")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    open(os.path.join(folder, "Options.cfg"), "wb").close()
    d.set_managed("N")
    process = d.launch(folder)
    try:
        d.wait_main_window()
        time.sleep(2)
        main = main_windows(d.windows())[0]
        click_window(button(d.windows(), main, IDC_EXIT))

        def anyway(windows):
            return [w for w in windows for dialog in dialogs(windows) if w.parent == dialog.handle
                    and w.cls == "OrvelButton" and w.text == "Exit Anyway" and w.visible]
        d.wait_for("the exit question", anyway, seconds=30)
        time.sleep(1)
        click_window_background(d, folder, DIALOG_PANE, "the exit question", failures)
        click_window(anyway(d.windows())[0])
        code = process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
    check(code == 0, "the exit question's road: exit code %d" % code, failures)


def case_presses_in_dialogs(d, managed, failures):
    try:
        login_road(d, managed, failures)
        if managed == "N":
            exit_road(d, failures)
    finally:
        d.set_managed("Y")


def main():
    d, args = driver()
    return run_cases(args, [
        ("unmanaged windows", lambda failures: case_unmanaged(d, failures)),
        ("presses in dialogs, unmanaged", lambda failures: case_presses_in_dialogs(d, "N", failures)),
        ("presses in dialogs, managed", lambda failures: case_presses_in_dialogs(d, "Y", failures)),
    ])


if __name__ == "__main__":
    sys.exit(main())
