#!/usr/bin/env python3
"""Drives the main window of OrvelBackup.exe as a user would: navigation clicks and the ways out.

Uses the drivers' shared module (as_user.py): the program runs through the build's wine-run.sh in a
fresh folder under --work, its windows are read through WindowReport.exe, clicks go through
xdotool and screenshots are saved in each case's folder. Needs DISPLAY.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (Failure, button, check, children, click_at, click_window, dialogs, driver,  # noqa: E402
                     events_text, green, log_lines, main_windows, measure, move_to, page_name, pixels, run_cases,
                     shown_pages, tray_windows)

NAVIGATION = {107: "Home page", 114: "Restore Explorer page", 115: "Options page", 119: "Activity Log page"}


def mean_level(image, rect):
    level = measure(image, rect, "%[fx:mean]")
    return -1.0 if level is None else level


def face_strip(rect):
    """A strip of a button's face above its caption."""
    left, top, right, bottom = rect
    return left + 12, top + 6, right - 12, top + 16


def highlighted(image, buttons):
    """The navigation button whose face is clearly lighter than the others' (the selected look)."""
    levels = {ident: mean_level(image, face_strip(b.rect)) for ident, b in buttons.items()}
    brightest = max(levels, key=levels.get)
    others = [v for k, v in levels.items() if k != brightest]
    return brightest if others and levels[brightest] > max(others) + 0.01 else None


def black_share(image, rect):
    """The share (0..1) of pixels of a rectangle that are pure black: what no window here paints (the
    frame's darkest is RGB(10, 10, 10)), only an empty surface shows."""
    share = measure(image, rect, "%[fx:1-mean]",
                    options=("-fuzz", "0", "-fill", "white", "+opaque", "black", "-colorspace", "Gray"))
    return 1.0 if share is None else share


def status_band(frame):
    """The frame's status band below the pages, where the status line is drawn (the frame's shape
    ends 28 pixels above its window's bottom)."""
    left, top, right, bottom = frame.rect
    return left + 40, bottom - 54, right - 60, bottom - 32


def check_painted(d, folder, name, failures):
    """The shown page's area holds no black surface and the status band is drawn, not covered."""
    time.sleep(1.5)
    windows = d.windows()
    main, frame = main_windows(windows)
    shot = d.screenshot(folder, name + ".png")
    pages = [w for w in windows if w.parent == main.handle and w.visible and page_name(windows, w)]
    if not main.visible or not frame.visible:
        failures.append("%s: the windows are not shown" % name)
        return
    if not pages:
        failures.append("%s: no page is shown" % name)
        return
    left, top, right, bottom = pages[0].rect
    # The part of the page on the main window, on the screen.
    area = (max(left, main.rect[0]), max(top, main.rect[1]), min(right, main.rect[2], 1280),
            min(bottom, main.rect[3], 1024))
    share = black_share(shot, area)
    check(share < 0.05, "%s: %.0f%% of the page area is black" % (name, 100 * share), failures)
    band = status_band(frame)
    check(black_share(shot, band) < 0.05 and mean_level(shot, band) > 0.1,
          "%s: the status line is covered (level %.2f)" % (name, mean_level(shot, band)), failures)


def orb(windows, main, caption):
    found = [o for o in children(windows, main, "OrvelOrb") if o.text == caption]
    if not found:
        raise Failure("no orb \"%s\"" % caption)
    return found[0]


def case_shown_again(d, failures):
    """Each way the windows come back paints the page area and the status line: the maximise orb
    twice, the notification area's icon after the tray orb."""
    folder = os.path.join(d.work, "shown-again")
    process = start_shown(d, folder, b"")
    try:
        check_painted(d, folder, "1-started", failures)
        windows = d.windows()
        main, _ = main_windows(windows)
        click_window(orb(windows, main, "+"))
        check_painted(d, folder, "2-maximised", failures)
        windows = d.windows()
        main, frame = main_windows(windows)
        check(frame.rect[2] - frame.rect[0] >= 1200, "the \"+\" orb did not maximise: %s" % (frame.rect,), failures)
        click_window(orb(windows, main, "+"))
        check_painted(d, folder, "3-restored", failures)
        windows = d.windows()
        main, _ = main_windows(windows)
        click_window(orb(windows, main, "."))
        main, frame = shown_within(d, False)
        check(not main.visible and not frame.visible, "the \".\" orb left the windows shown", failures)
        x, y = tray_icon_point(d, folder, d.windows())
        click_at(x, y)
        check_painted(d, folder, "4-from-tray", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "shown again: exit code %d" % code, failures)


def case_started_hidden(d, failures):
    """Started with "-MIN", the windows first show at a click on the icon: painted like any other."""
    folder = os.path.join(d.work, "started-hidden")
    process = d.start(folder, ["-MIN"])
    try:
        d.wait_main_window()
        time.sleep(2)
        main, frame = main_windows(d.windows())
        check(not main.visible and not frame.visible, "-MIN showed the windows", failures)
        x, y = tray_icon_point(d, folder, d.windows())
        click_at(x, y)
        check_painted(d, folder, "1-from-tray", failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "started hidden: exit code %d" % code, failures)


def shown_within(d, shown, seconds=30):
    """The main window and frame once both are shown (or both hidden), as a person watches them go or
    come back; as they are after `seconds` otherwise. On two processors hiding them took longer than
    the second and a half this once waited."""
    deadline = time.time() + seconds
    while True:
        found = main_windows(d.windows())
        if found is None:
            # Not in the window report: said as a failure once the watch is over, not as the
            # driver's own error.
            if time.time() >= deadline:
                raise Failure("the main window and frame are not among the windows")
            time.sleep(0.5)
            continue
        main, frame = found
        if (main.visible and frame.visible) if shown else (not main.visible and not frame.visible):
            return main, frame
        if time.time() >= deadline:
            return main, frame
        time.sleep(0.5)


def question_button(d, caption):
    """The button `caption` of the exit question (a choose dialog, "ORVELDLG"), once it is there."""
    def find(windows):
        for dialog in dialogs(windows):
            found = [w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"
                     and w.text == caption and w.visible]
            if found:
                return found[0]
        return None
    return d.wait_for("the exit question", find, seconds=30)


def tray_icon_point(d, folder, windows):
    """A point of the program's (green) icon in Wine's notification-area window."""
    trays = tray_windows(windows)
    if not trays:
        raise Failure("no notification area window")
    shot = d.screenshot(folder, "tray.png")
    left, top, _, _ = trays[0].rect
    for x, y, rgb in pixels(shot, trays[0].rect):
        if green(rgb):
            return left + x + 2, top + y + 2
    raise Failure("the program's icon is not in the notification area")


def start_shown(d, folder, options):
    process = d.start(folder, [], options=options)
    d.wait_main_window()
    time.sleep(2)
    return process


def options_without_schedule(d, folder):
    os.makedirs(folder, exist_ok=True)
    # An "Options.cfg" keeps the child in this folder; it is written over.
    with open(os.path.join(folder, "Options.cfg"), "wb"):
        pass
    d.child("MainWindowTest", "WriteOptionsWithoutSchedule", folder, check=False)
    with open(os.path.join(folder, "Options.cfg"), "rb") as f:
        data = f.read()
    if data[:2] != b"PK":
        raise Failure("could not write options without a schedule")
    return data


def log_record(title, depth, phase, message):
    return ("2010-05-13 14:22:05 XEvent.cpp 120 [0042] |%s|%d|1|%d|1|%s|\r\n" % (title, depth, phase, message))


def fixture_log(day):
    """An event log of one program run with one backup, as the event log writes it."""
    text = (log_record("EventLog Started", 0, 0, "log opened") + log_record("Program Started", 1, 0, "started") +
            log_record("Backup Started", 2, 0, day + " started") + log_record("Backup Finished", 2, 1, day + " done") +
            log_record("Program Exit", 1, 1, "exit"))
    return b"\xff\xfe" + text.encode("utf-16-le")


FIXTURE_LOGS = {"AppLog/Orvel-2010-05-11-08-00-00-Finished.log": fixture_log("monday"),
                "AppLog/Orvel-2010-05-12-08-00-00-Finished.log": fixture_log("tuesday"),
                "AppLog/Orvel-2010-05-13-08-00-00-Finished.log": fixture_log("wednesday")}


def log_row_text(name):
    """A log's row: "Orvel Log at MM/DD/YYYY hh:mm:ss" from "Orvel-YYYY-MM-DD-hh-mm-ss-<state>.log"."""
    parts = name.split("-")
    return "Orvel Log at %s/%s/%s %s:%s:%s" % (parts[2], parts[3], parts[1], parts[4], parts[5], parts[6])


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def running_log_titles(folder):
    """The titles of the program starts and exits of the running program's own log."""
    applog = os.path.join(folder, "AppLog")
    name = [n for n in os.listdir(applog) if n.endswith("-Started.log")][0]
    with open(os.path.join(applog, name), "rb") as f:
        text = f.read()[2:].decode("utf-16-le", "replace")
    titles = []
    for record in text.split("|\r\n"):
        pieces = record.split("|")
        if len(pieces) == 7 and pieces[2] == "1":
            titles.append(escaped(pieces[1]))
    return name, titles


def click_row(d, tree, rows, first, row, dx):
    """A click into a tree's row: dx pixels right of where its level's indentation begins (its "+"
    lies in the first 14)."""
    left, top, _, _ = tree.rect
    level = rows[row][0]
    click_at(left + 20 * level + dx, top + 23 * (row - first + 1) + 11, after=1)
    return d.rows(tree)


def check_activity_log(d, folder, failures):
    """The Activity Log page with three logs of earlier runs and the running program's own: the logs
    newest first; a log opens on its program starts and exits, a start on its backups; a click on a
    backup shows its message."""
    windows = d.windows()
    main, _ = main_windows(windows)
    page = [w for w in windows if w.parent == main.handle and w.cls == "ORVELACTIVITYLOG"][0]
    tree = [w for w in windows if w.parent == page.handle and w.id == 7001][0]
    detail = [w for w in windows if w.parent == page.handle and w.id == 7002][0]
    running, _ = running_log_titles(folder)
    header, rows = d.rows(tree)
    texts = [r[2] for r in rows]
    check(texts == [log_row_text(running), "Orvel Log at 05/13/2010 08:00:00", "Orvel Log at 05/12/2010 08:00:00",
                    "Orvel Log at 05/11/2010 08:00:00"], "the logs listed: %s" % texts, failures)
    if len(rows) != 4:
        return
    d.screenshot(folder, "5-activity-logs.png")

    header, rows = click_row(d, tree, rows, header["first"], 1, 7)
    texts = [r[2] for r in rows]
    check(texts[2:4] == ["Program Started", "Program Exit"] and rows[2][0] == 1 and rows[1][1] & 0x2,
          "the opened log shows %s" % texts, failures)
    d.screenshot(folder, "6-log-opened.png")
    if texts[2:4] != ["Program Started", "Program Exit"]:
        return
    header, rows = click_row(d, tree, rows, header["first"], 2, 7)
    texts = [r[2] for r in rows]
    # A backup's row is named by the headline its message holds.
    check(texts[3:5] == ["Backup Started", "wednesday done"] and rows[3][0] == 2,
          "the opened start shows %s" % texts, failures)
    d.screenshot(folder, "7-start-opened.png")
    if texts[3:5] != ["Backup Started", "wednesday done"]:
        return
    header, rows = click_row(d, tree, rows, header["first"], 4, 60)
    list_header, _ = d.rows(detail)
    check(header["selected"] == 4, "the click selected row %d" % header["selected"], failures)
    check(list_header["detail"] == "wednesday done", "the detail list reads %r" % list_header["detail"], failures)
    d.screenshot(folder, "8-message.png")

    # The running program's log is read while it is being written.
    header, rows = click_row(d, tree, rows, header["first"], 0, 7)
    _, running_titles = running_log_titles(folder)
    below = []
    for level, _, text in rows[1:]:
        if level == 0:
            break
        below.append(text)
    check(bool(running_titles) and below == running_titles,
          "the running log opened on %s, its file holds %s" % (below, running_titles), failures)
    d.screenshot(folder, "9-running-log.png")


def case_navigation(d, failures):
    folder = os.path.join(d.work, "navigation")
    process = d.start(folder, [], options=b"", files=FIXTURE_LOGS)
    d.wait_main_window()
    time.sleep(2)
    try:
        windows = d.windows()
        main, _ = main_windows(windows)
        buttons = {b.id: b for b in children(windows, main, "OrvelButton") if b.id in (107, 108, 114, 115, 119)}
        check(shown_pages(windows, main) == ["Login page"], "first page: %s" % shown_pages(windows, main), failures)
        check(highlighted(d.screenshot(folder, "0-login.png"), buttons) is None, "Login highlights no button",
              failures)
        for step, (ident, page) in enumerate(NAVIGATION.items(), 1):
            click_window(buttons[ident])
            # The pointer leaves the button: its glow is no highlight.
            move_to((main.rect[0] + main.rect[2]) // 2, (main.rect[1] + main.rect[3]) // 2)
            time.sleep(1.5)
            windows = d.windows()
            shot = d.screenshot(folder, "%d-%s.png" % (step, page.replace(" ", "-").lower()))
            check(shown_pages(windows, main) == [page], "after %d: %s" % (ident, shown_pages(windows, main)),
                  failures)
            check(highlighted(shot, buttons) == ident, "after %d the highlight is on %s"
                  % (ident, highlighted(shot, buttons)), failures)
        # The last page shown is the Activity Log's.
        check_activity_log(d, folder, failures)
    finally:
        code = d.end(process, folder)
    check(code == 0, "navigation: exit code %d" % code, failures)


def case_exit_without_schedule(d, failures):
    folder = os.path.join(d.work, "exit-plain")
    options = options_without_schedule(d, os.path.join(d.work, "options-source"))
    process = start_shown(d, folder, options)
    # Saved at exit: the file is written again.
    path = os.path.join(folder, "Options.cfg")
    os.utime(path, (1000000000, 1000000000))
    windows = d.windows()
    main, _ = main_windows(windows)
    exit_button = button(windows, main, 116)
    click_window(exit_button)
    try:
        code = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure("Exit without a schedule did not end the program")
    check(code == 0, "exit code %d" % code, failures)
    check(os.stat(path).st_mtime > 1000000000 + 10, "Options.cfg was not saved", failures)
    check(any("Application Exit" in line for line in log_lines(folder)), "no \"Application Exit\" line", failures)
    check("Orvel Backup shutdown" in events_text(folder), "no \"Orvel Backup shutdown\" event", failures)
    applog = os.path.join(folder, "AppLog")
    check(any(n.endswith("-Finished.log") for n in os.listdir(applog)), "event log not finished", failures)


def case_exit_with_schedule(d, failures):
    folder = os.path.join(d.work, "exit-scheduled")
    process = start_shown(d, folder, b"")  # the defaults: daily backup on
    try:
        windows = d.windows()
        main, _ = main_windows(windows)
        exit_button = button(windows, main, 116)

        click_window(exit_button)
        cancel = question_button(d, "CANCEL")
        d.screenshot(folder, "1-question.png")
        click_window(cancel)
        time.sleep(1.5)
        check(process.poll() is None, "Cancel ended the program", failures)
        main, frame = d.wait_for("the main window", main_windows)
        check(main.visible and frame.visible, "Cancel hid the windows", failures)

        click_window(exit_button)
        click_window(question_button(d, "Minimize (TaskTray)"))
        main, frame = shown_within(d, False)
        d.screenshot(folder, "2-in-tray.png")
        check(process.poll() is None, "Minimize ended the program", failures)
        check(not main.visible and not frame.visible, "Minimize left windows shown", failures)

        x, y = tray_icon_point(d, folder, d.windows())
        click_at(x, y)
        main, frame = shown_within(d, True)
        d.screenshot(folder, "3-back.png")
        check(main.visible and frame.visible, "a click on the icon did not bring the windows back", failures)

        click_window(exit_button)
        click_window(question_button(d, "Exit Anyway"))
        code = process.wait(timeout=60)
        check(code == 0, "Exit Anyway: exit code %d" % code, failures)
    finally:
        if process.poll() is None:
            process.kill()


def main():
    d, args = driver()
    return run_cases(args, [
        ("navigation", lambda failures: case_navigation(d, failures)),
        ("exit without schedule", lambda failures: case_exit_without_schedule(d, failures)),
        ("exit with schedule", lambda failures: case_exit_with_schedule(d, failures)),
        ("shown again", lambda failures: case_shown_again(d, failures)),
        ("started hidden", lambda failures: case_started_hidden(d, failures)),
    ])


if __name__ == "__main__":
    sys.exit(main())
