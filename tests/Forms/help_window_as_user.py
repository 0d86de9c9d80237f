#!/usr/bin/env python3
"""Opens the help window and the side help panel of OrvelBackup.exe as a user would and closes them
again.

Uses the drivers' shared module (as_user.py): the program runs through the build's wine-run.sh in a
fresh folder under --work with its temporary folder (TMP and TEMP) in that folder, its windows are
read through WindowReport.exe, command 117 is posted to the main window as its click would send it
(no control carries it), clicks and drags go through xdotool and screenshots are saved in the case's
folder. Needs DISPLAY.
"""
import functools
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_user  # noqa: E402
from as_user import (Failure, check, children, click_at, click_window, driver, log_lines, main_windows,  # noqa: E402
                     move_to, press, release, run_cases, settle)

HELP_CLASS = "OrvelHelp"
HELP_TITLE = "Orvel Backup Help"
BROWSER_ID = 0x67
# The page in view at the start is the Login page: its help text's heading.
LOGIN_HEADING = "<h1><b>Orvel Login Page:</b></h1>".encode("utf-16-le")


def windows_path(build, path):
    """The Windows path of a folder under the build tree (the build is drive T: in its prefix)."""
    relative = os.path.relpath(path, build)
    return None if relative.startswith("..") else "T:\\" + relative.replace("/", "\\")


def help_windows(windows):
    return [w for w in windows if w.cls == HELP_CLASS and w.parent == 0 and w.visible]


SYSTEM_TEMP = "system-temp"


def pages(folder):
    return sorted(glob.glob(os.path.join(folder, SYSTEM_TEMP, "wbf*.html")))


def post_help_command(d, folder):
    d.command(folder, "ORVELBACKUP", 117)


# A window opens or closes within 20 s.
wait_until = functools.partial(as_user.wait_until, seconds=20)


def close_box(window):
    """The close box at the right end of the window's caption."""
    left, top, right, bottom = window.rect
    return right - 14, top + 12


# The side help panel: its frame and its pane, which lies on the frame less its shadow edges.
PANEL_FRAME, PANEL_PANE = "ORVELTRANSCH", "ORVELCH"
PANEL_WIDTH = 500
# The test display's width.
SCREEN_WIDTH = 1280
# The panel overlaps the main frame's right edge by the frame-edge offset of the systems after
# Windows XP (Wine reports a later one).
EDGE_OFFSET = 27
HELP_TAB = 120
EXIT_BUTTON = 116
# The pages' top in the main window, which lies on the main frame's top-left corner: above it lie the
# title row's orbs and the navigation buttons.
PAGES_TOP = 110
WS_DISABLED = 0x08000000


def panel_windows(windows):
    """The panel's frame and pane, or None while there is no panel."""
    frames = [w for w in windows if w.cls == PANEL_FRAME and w.parent == 0]
    panes = [w for w in windows if w.cls == PANEL_PANE and w.parent == 0]
    return (frames[0], panes[0]) if frames and panes else None


def docked_place(frame_rect):
    """Where a docked panel lies: at the main frame's right edge less the offset, as high as the frame,
    unless that runs off the screen: then its right edge is the screen's and it reaches from the
    pages' top to the frame's bottom."""
    left, top, right, bottom = frame_rect
    x = right - EDGE_OFFSET
    if x + PANEL_WIDTH <= SCREEN_WIDTH:
        return x, top, x + PANEL_WIDTH, bottom
    x = SCREEN_WIDTH - PANEL_WIDTH
    return x, top + PAGES_TOP, x + PANEL_WIDTH, bottom


def moved(rect, dx, dy):
    return rect[0] + dx, rect[1] + dy, rect[2] + dx, rect[3] + dy


def grab_point(rect):
    """A point of a floating frame's caption, between its menu orb and its title, where nothing but
    the frame takes the press."""
    return rect[0] + 40, rect[1] + 40


def places(d):
    """The main frame's rectangle and the panel frame's (None without a panel)."""
    windows = d.windows()
    found = main_windows(windows)
    if found is None:
        raise Failure("the main windows went")
    panel = panel_windows(windows)
    return found[1].rect, panel[0].rect if panel else None


def wait_for_places(d, what, wanted, seconds=30):
    """Waits until the main frame and the panel lie where `wanted` (frame rectangle, panel rectangle)
    says, as a person waits to see a drag arrive; returns the last places seen."""
    return settle("%s at %s" % (what, wanted), lambda: places(d), done=lambda seen: seen == wanted, seconds=seconds)


def press_and_move(x, y, dx, dy, steps=10):
    """Presses the left button at (x, y) and moves the pointer by (dx, dy) in steps, holding it."""
    press(x, y)
    for step in range(1, steps + 1):
        move_to(x + dx * step // steps, y + dy * step // steps)
        time.sleep(0.05)


def drag_frame(d, frame_rect, panel_rect, dx, dy, panel_follows, failures):
    """Drags the main frame by its caption by (dx, dy), released once it got there; the panel goes
    along or stays as `panel_follows` says. Returns the places seen after the release."""
    if panel_rect is None:
        raise Failure("the panel went before a drag of the frame")
    x, y = grab_point(frame_rect)
    press_and_move(x, y, dx, dy)
    frame_after = moved(frame_rect, dx, dy)
    wanted = (frame_after, docked_place(frame_after) if panel_follows else panel_rect)
    wait_for_places(d, "the frame drag", wanted)
    release()
    seen = wait_for_places(d, "the frame drag's release", wanted)
    check(seen[0] == wanted[0], "a drag of the frame by %s left it at %s, not %s" % ((dx, dy), seen[0], wanted[0]),
          failures)
    return seen


def settled_panel(d, start):
    """The panel frame's rectangle once it left `start` and two readings in a row agree (the drag's
    moves so far have arrived)."""
    deadline = time.time() + 30
    last = None
    while time.time() < deadline:
        now = places(d)[1]
        if now is None or (now != start and now == last):
            return now
        last = now
    raise Failure("the panel did not come to rest after its drag (last at %s)" % (last,))


def drag_panel_off(d, frame_rect, panel_rect, distance):
    """Drags the panel by its caption to the right until it lies `distance` pixels off where it was,
    as a person pulls on while the snap holds it at first; returns the places seen after the
    release."""
    if panel_rect is None:
        raise Failure("the panel went before its drag")
    x, y = grab_point(panel_rect)
    press_and_move(x, y, distance, 0)
    pulled = distance
    for _ in range(5):
        now = settled_panel(d, panel_rect)
        short = panel_rect[0] + distance - now[0] if now else 0
        if short <= 0:
            break
        pulled += short
        move_to(x + pulled, y)
    release()
    return wait_for_places(d, "the panel drag's release", (frame_rect, moved(panel_rect, distance, 0)))


def click_orb_x(d):
    found = panel_windows(d.windows())
    if found is None:
        raise Failure("the panel went before its \"X\" was clicked")
    orbs = [o for o in children(d.windows(), found[1], "OrvelOrb") if o.text == "X"]
    if not orbs:
        raise Failure("the panel has no \"X\" orb")
    click_window(orbs[0])


def click_help_tab(d):
    main, _ = main_windows(d.windows())
    tabs = [b for b in children(d.windows(), main, "OrvelButton") if b.id == HELP_TAB]
    if not tabs:
        raise Failure("no help tab")
    click_window(tabs[0])


def check_panel_place(d, what, wanted, failures):
    """The panel's frame lies at `wanted` and its pane on it."""
    found = panel_windows(d.windows())
    check(found is not None, "%s: no panel" % what, failures)
    if found is None:
        return
    frame, pane = found
    check(frame.rect == wanted, "%s: the panel lies at %s, not %s" % (what, frame.rect, wanted), failures)
    check(pane.rect == (wanted[0], wanted[1], wanted[2] - 17, wanted[3] - 10),
          "%s: the panel's pane lies at %s beside its frame %s" % (what, pane.rect, frame.rect), failures)
    check(frame.visible and pane.visible, "%s: the panel is hidden" % what, failures)


def run_help_panel(d, folder, failures):
    """The help tab opens the panel at the main frame's edge; a drag of the frame carries it; dragged
    50 pixels off it stays there, also at the next drag of the frame; its "X" closes it, the main
    windows still answer and the tab opens it docked again."""
    click_help_tab(d)
    d.wait_for("the side help panel", lambda ws: panel_windows(ws), seconds=30)
    d.screenshot(folder, "panel-1-open.png")
    frame_rect, panel_rect = places(d)
    check_panel_place(d, "opened", docked_place(frame_rect), failures)

    # To the left, so that the panel and its orbs lie on the screen for the next steps.
    frame_rect, panel_rect = drag_frame(d, frame_rect, panel_rect, -240, 20, True, failures)
    d.screenshot(folder, "panel-2-carried.png")
    check_panel_place(d, "after a drag of the frame", docked_place(frame_rect), failures)

    frame_rect, panel_rect = drag_panel_off(d, frame_rect, panel_rect, 50)
    d.screenshot(folder, "panel-3-pulled-off.png")
    undocked = moved(docked_place(frame_rect), 50, 0)
    check_panel_place(d, "dragged 50 pixels off", undocked, failures)

    frame_rect, panel_rect = drag_frame(d, frame_rect, panel_rect, 30, 40, False, failures)
    d.screenshot(folder, "panel-4-left-behind.png")
    check_panel_place(d, "undocked, after a drag of the frame", undocked, failures)

    click_orb_x(d)
    wait_until("the panel to close", lambda: panel_windows(d.windows()) is None)
    d.screenshot(folder, "panel-5-closed.png")
    windows = d.windows()
    main, frame = main_windows(windows)
    check(not main.style & WS_DISABLED and not frame.style & WS_DISABLED,
          "the main windows are disabled after the panel closed", failures)
    check(not any(w.cls in (PANEL_FRAME, PANEL_PANE) for w in windows), "a panel window stayed", failures)

    # The main window still answers: its tab opens the panel again, docked where the frame is now.
    click_help_tab(d)
    d.wait_for("the side help panel again", lambda ws: panel_windows(ws), seconds=30)
    d.screenshot(folder, "panel-6-again.png")
    check_panel_place(d, "opened again", docked_place(frame_rect), failures)
    click_help_tab(d)
    wait_until("the tab to close the panel", lambda: panel_windows(d.windows()) is None)


def start_with_temp(d, folder):
    """Starts the program with the system's temporary folder in `folder`\\system-temp (a command line
    that sets TMP and TEMP first: Wine takes both from its registry, not from the Linux environment).
    Not "temp": Wine's names are case-blind, and that is the program's own "Temp" folder beside
    "Options.cfg", which it keeps for the administrators."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, SYSTEM_TEMP))
    with open(os.path.join(folder, "Options.cfg"), "wb"):
        pass
    temp = windows_path(d.build, os.path.join(folder, SYSTEM_TEMP))
    exe = windows_path(d.build, d.exe)
    if temp is None or exe is None:
        raise Failure("the work folder is not under the build tree")
    log = open(os.path.join(folder, "wine-output.txt"), "wb")
    return subprocess.Popen([d.wine_run, "cmd", "/c", "set TMP=%s&& set TEMP=%s&& start /wait %s" % (temp, temp, exe)],
                            cwd=folder, stdout=log, stderr=log, stdin=subprocess.DEVNULL)


# No window manager runs on the tests' display, so nothing would draw a caption: for this program
# Wine draws the captions itself (as Windows does), while this test runs.
DECORATION_KEY = "HKCU\\Software\\Wine\\AppDefaults\\OrvelBackup.exe\\X11 Driver"


def own_captions(d, on):
    if on:
        command = ["reg", "add", DECORATION_KEY, "/v", "Decorated", "/t", "REG_SZ", "/d", "N", "/f"]
    else:
        command = ["reg", "delete", DECORATION_KEY, "/v", "Decorated", "/f"]
    subprocess.run([d.wine_run] + command, cwd=d.work, capture_output=True, timeout=60)


def case_help(d, failures):
    folder = os.path.join(d.work, "help")
    own_captions(d, True)
    try:
        run_help(d, folder, failures)
    finally:
        own_captions(d, False)


def run_help(d, folder, failures):
    process = start_with_temp(d, folder)
    try:
        d.wait_main_window()
        time.sleep(2)

        run_help_panel(d, folder, failures)

        # Command 117: the help window appears, with its page of the Login page's help.
        post_help_command(d, folder)
        found = d.wait_for("the help window", lambda ws: help_windows(ws) or None, seconds=30)
        check(len(found) == 1, "%d help windows" % len(found), failures)
        help_window = found[0]
        check(help_window.text == HELP_TITLE, "help window title %r" % help_window.text, failures)
        windows = d.windows()
        browsers = [w for w in windows if w.parent == help_window.handle and w.cls == "WebformClass"]
        check(len(browsers) == 1 and browsers[0].id == BROWSER_ID,
              "browser children: %s" % [(w.cls, w.id) for w in browsers], failures)
        d.screenshot(folder, "1-help.png")
        wait_until("the help page", lambda: len(pages(folder)) == 1)
        with open(pages(folder)[0], "rb") as f:
            page = f.read()
        check(page[:2] == b"\xff\xfe", "the page has no byte-order mark", failures)
        check(LOGIN_HEADING in page, "the page does not hold the Login page's heading", failures)

        # A click on its close box: the window and its page go.
        x, y = close_box(help_window)
        click_at(x, y)
        wait_until("the help window to close", lambda: not help_windows(d.windows()))
        d.screenshot(folder, "2-closed.png")
        wait_until("the page to go", lambda: not pages(folder))
        check(process.poll() is None, "closing the help window ended the program", failures)

        # Help again, then Exit with the help window open: the program ends cleanly, no page stays.
        post_help_command(d, folder)
        d.wait_for("the help window again", lambda ws: help_windows(ws) or None, seconds=30)
        wait_until("the second page", lambda: len(pages(folder)) == 1)
        d.screenshot(folder, "3-help-again.png")
        code = d.end(process, folder)
        check(code == 0, "exit code %d" % code, failures)
        applog = os.path.join(folder, "AppLog")
        check(os.path.isdir(applog) and any(n.endswith("-Finished.log") for n in os.listdir(applog)),
              "event log not finished", failures)
        check(not pages(folder), "a page stayed after the exit: %s" % pages(folder), failures)
        check(not any("did not end" in line for line in log_lines(folder)), "the help thread did not end",
              failures)
    finally:
        if process.poll() is None:
            process.kill()


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def case_panel_leaves_exit_free(d, failures):
    """The program's frame in the middle of the screen leaves no room right of it: the panel the
    help tab opens covers neither the title row's orbs nor Exit, and one click on Exit ends the
    program."""
    folder = os.path.join(d.work, "panel-exit")
    process = d.start(folder, [])
    try:
        d.wait_main_window()
        time.sleep(2)
        click_help_tab(d)
        d.wait_for("the side help panel", lambda ws: panel_windows(ws), seconds=30)
        time.sleep(1)
        windows = d.windows()
        main, frame = main_windows(windows)
        panel = panel_windows(windows)[0]
        d.screenshot(folder, "1-panel-open.png")
        check(frame.rect[2] - EDGE_OFFSET + PANEL_WIDTH > SCREEN_WIDTH,
              "the frame at %s leaves room for the panel beside it" % (frame.rect,), failures)
        orbs = children(windows, main, "OrvelOrb")
        exits = [b for b in children(windows, main, "OrvelButton") if b.id == EXIT_BUTTON]
        if len(orbs) < 4 or not exits:
            raise Failure("the main window shows %d orbs and %d Exit buttons" % (len(orbs), len(exits)))
        covered = [w.text or str(w.id) for w in orbs + exits if overlaps(panel.rect, w.rect)]
        check(not covered, "the panel at %s covers %s" % (panel.rect, covered), failures)
        click_window(exits[0])
        d.answer_exit_question(process)
        try:
            code = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            d.screenshot(folder, "2-exit-not-taken.png")
            raise Failure("one click on Exit beside the open panel did not end the program")
        check(code == 0, "exit code %d" % code, failures)
    finally:
        if process.poll() is None:
            d.end(process, folder)


def main():
    d, args = driver()
    return run_cases(args, [("help", lambda failures: case_help(d, failures)),
                            ("panel leaves exit free", lambda failures: case_panel_leaves_exit_free(d, failures))])


if __name__ == "__main__":
    sys.exit(main())
