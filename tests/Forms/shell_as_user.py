#!/usr/bin/env python3
"""Starts OrvelBackup.exe as a user would and checks what appears on the display.

Each case runs the program through the build's wine-run.sh in a fresh working folder under --work,
reads the display's windows through the tests' WindowReport.exe, clicks with xdotool and saves
screenshots (import -window root) in the case's folder. Needs DISPLAY (tools/test.sh gives one).
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import (check, children, driver, events_text, green, has, log_lines, main_windows,  # noqa: E402
                     measure, run_cases, tray_windows, wait_log_line)

SCREEN_W, SCREEN_H = 1280, 1024
COLOUR_KEY = 30 | (0 << 8) | (30 << 16)  # RGB(30, 0, 30) as a COLORREF
LWA_COLORKEY, LWA_ALPHA = 1, 2
WS_VISIBLE = 0x10000000
WS_EX_LAYERED, WS_EX_TOPMOST = 0x80000, 0x8
ORBS = [".", "-", "+", "X", "O"]
BUTTONS = {107: "Home", 108: "Full\\r\\nBackup", 114: "Restore\\r\\nExplorer", 115: "Options",
           119: "Activity\\r\\nLog", 116: "Exit", 120: ">\\nH\\nE\\nL\\nP\\n>"}
INIT_LINES = [
    "Initializing Common Controls", "Initializing OrvelButton", "Initializing OrvelProgressBar",
    "Initializing OrvelLabel", "Initializing OrvelOrb", "Initializing OrvelTree", "Initializing OrvelList",
    "Initializing OrvelSplit", "Initializing OrvelChooseDLG", "Initializing OrvelDriveTools",
    "Initializing OrvelHelp", "Initializing New Inventory", "Loading Options", "Loading User", "Test",
    "Launching Init Drives Thread", "Launching Init Orvel Thread", "Creating Login window",
    "Creating Home window", "Creating Progress window", "Creating Explorer window",
    "Creating Activity Log window", "Creating Summary window", "Creating Options window",
    "Application Initialized",
]


def bright_pixels(image, rect, threshold=0.6):
    """Whether the brightest level (0..1) in a rectangle of a screenshot reaches `threshold`."""
    level = measure(image, rect, "%[fx:maxima]")
    return level is not None and level >= threshold


def has_green(image, rect):
    return has(image, rect, green)


def check_init_log(folder, failures):
    lines = [l for l in log_lines(folder) if "[[InitInstance @" in l]
    messages = [l.split("]]", 1)[1].strip() for l in lines]
    position = 0
    for expected in INIT_LINES:
        while position < len(messages) and messages[position] != expected:
            position += 1
        if position == len(messages):
            failures.append("InitInstance's log line missing or out of order: " + expected)
            return
        position += 1


def case_plain(d, failures):
    folder = os.path.join(d.work, "plain")
    process = d.start(folder, [])
    time.sleep(2.5)
    d.screenshot(folder, "1-splash.png")
    main, frame = d.wait_for("the main window", main_windows)
    time.sleep(2)
    windows = d.windows()
    main, frame = main_windows(windows)
    shot = d.screenshot(folder, "2-main.png")
    x, y = (SCREEN_W - 700) // 2, (SCREEN_H - 600) // 2
    check(frame.rect == (x, y, x + 700, y + 600), "frame not centred: %s" % (frame.rect,), failures)
    check(main.rect == (x, y, x + 683, y + 590), "main window not on the frame: %s" % (main.rect,), failures)
    check(frame.layered and frame.flags & LWA_ALPHA and frame.alpha == 210, "frame opacity %d" % frame.alpha,
          failures)
    # Made topmost (above the splash), the frame drops that state with its first keyboard focus.
    check(frame.exstyle & WS_EX_LAYERED and not frame.exstyle & WS_EX_TOPMOST, "frame styles", failures)
    check(main.layered and main.flags & LWA_COLORKEY and main.key == COLOUR_KEY,
          "main colour key %x flags %d" % (main.key, main.flags), failures)
    check(main.owner == frame.handle, "the main window is owned by the frame", failures)
    check(frame.visible and main.visible, "windows visible", failures)
    orbs = children(windows, main, "OrvelOrb")
    check(sorted(o.text for o in orbs) == sorted(ORBS), "orbs: %s" % [o.text for o in orbs], failures)
    buttons = {b.id: b for b in children(windows, main, "OrvelButton")}
    for ident, caption in BUTTONS.items():
        button = buttons.get(ident)
        check(button is not None and button.text == caption, "button %d: %s" % (ident, button and button.text),
              failures)
        if button is not None:
            check(bright_pixels(shot, button.rect), "no caption pixels on button %d" % ident, failures)
    # The label keeps its text to itself: it is read from the screen.
    labels = [l for l in children(windows, main, "OrvelLabel")
              if (l.rect[0] - main.rect[0], l.rect[1] - main.rect[1]) == (40, 33)]
    check(len(labels) == 1 and bright_pixels(shot, labels[0].rect), "the title label's text", failures)
    check(not any(w.cls == "ORVELSPLASH" for w in windows), "a splash window is left", failures)
    trays = tray_windows(windows)
    check(bool(trays), "no notification area window", failures)
    if trays:
        check(has_green(shot, trays[0].rect), "the program's icon is not in the notification area", failures)
    check_init_log(folder, failures)
    check("Orvel Backup Launched" in events_text(folder), "no \"Orvel Backup Launched\" event", failures)

    # A second start brings the first forward and ends with 0.
    second = os.path.join(d.work, "second")
    other = d.start(second, [])
    try:
        code = other.wait(timeout=90)
        check(code == 0, "the second instance ended with %d" % code, failures)
        # The running instance logs the second start; the second start writes no log of its own.
        check(any("Already Runnning." in l for l in wait_log_line(folder, "Already Runnning.")), "second instance log",
              failures)
        check(not os.path.exists(os.path.join(second, "OrvelLast.log")), "the second start wrote a log", failures)
    except subprocess.TimeoutExpired:
        other.kill()
        failures.append("a second instance kept running")

    exit_button = buttons.get(116)
    if exit_button is None:
        process.kill()
        return
    left, top, right, bottom = exit_button.rect
    code = d.end(process, folder, click=((left + right) // 2, (top + bottom) // 2))
    check(code == 0, "exit code %d after Exit" % code, failures)
    applog = os.path.join(folder, "AppLog")
    check(any(n.endswith("-Finished.log") for n in os.listdir(applog)), "event log not finished", failures)


def case_switch(d, failures, name, switches, shown, all_orbs=True):
    folder = os.path.join(d.work, name)
    process = d.start(folder, switches)
    d.wait_for("the main window", main_windows)
    time.sleep(2)
    windows = d.windows()
    main, frame = main_windows(windows)
    shot = d.screenshot(folder, "main.png")
    trays = tray_windows(windows)
    check(bool(trays) and has_green(shot, trays[0].rect), "%s: the icon in the notification area" % name,
          failures)
    check(main.visible == shown and frame.visible == shown, "%s: windows visible %s, wanted %s"
          % (name, main.visible, shown), failures)
    # Topmost only while starting up shown: the first keyboard focus drops it.
    check(not frame.exstyle & WS_EX_TOPMOST, "%s: still topmost" % name, failures)
    captions = sorted(o.text for o in children(windows, main, "OrvelOrb"))
    wanted = sorted(ORBS) if all_orbs else sorted(["X", "O"])
    check(captions == wanted, "%s: orbs %s" % (name, captions), failures)
    code = d.end(process, folder)
    check(code == 0, "%s: exit code %d" % (name, code), failures)


def case_options(d, failures):
    # A user's file, from a run of the program, held open without sharing by another program
    # while this one starts: it is still the user's afterwards, also after Exit.
    source = os.path.join(d.work, "plain", "Options.cfg")
    with open(source, "rb") as f:
        users = f.read()
    check(users[:2] == b"PK", "the first run wrote its options", failures)
    folder = os.path.join(d.work, "held")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "Options.cfg"), "wb") as f:
        f.write(users)
    holder = subprocess.Popen([d.wine_run, d.report, "--hold", "Options.cfg", "12"], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    check(holder.stdout.readline().strip() == b"held", "could not hold Options.cfg", failures)
    process = subprocess.Popen([d.wine_run, d.exe], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    d.wait_for("the main window", main_windows)
    holder.wait(timeout=60)
    code = d.end(process, folder)
    check(code == 0, "held: exit code %d" % code, failures)
    with open(os.path.join(folder, "Options.cfg"), "rb") as f:
        check(f.read() == users, "a held Options.cfg was overwritten", failures)

    folder = os.path.join(d.work, "corrupt")
    process = d.start(folder, [], options=b"this is not an options file")
    d.wait_for("the main window", main_windows)
    code = d.end(process, folder)
    with open(os.path.join(folder, "Options.cfg"), "rb") as f:
        check(f.read()[:2] == b"PK", "a corrupt Options.cfg was not replaced by the defaults", failures)


def main():
    d, args = driver()
    return run_cases(args, [
        ("plain", lambda failures: case_plain(d, failures)),
        ("-MIN", lambda failures: case_switch(d, failures, "min", ["-MIN"], shown=False)),
        ("x-MINx", lambda failures: case_switch(d, failures, "xminx", ["x-MINx"], shown=False)),
        ("-min", lambda failures: case_switch(d, failures, "lower-min", ["-min"], shown=True)),
        ("-PE", lambda failures: case_switch(d, failures, "pe", ["-PE"], shown=True, all_orbs=False)),
        ("options", lambda failures: case_options(d, failures)),
    ])


if __name__ == "__main__":
    sys.exit(main())
