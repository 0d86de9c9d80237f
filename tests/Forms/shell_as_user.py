#!/usr/bin/env python3
"""Starts OrvelBackup.exe as a user would and checks what appears on the display.

Each case runs the program through the build's wine-run.sh in a fresh working folder under --work,
reads the display's windows through the tests' WindowReport.exe, clicks with xdotool and saves
screenshots (import -window root) in the case's folder. Needs DISPLAY (tools/test.sh gives one).
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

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


class Failure(Exception):
    pass


class Window:
    def __init__(self, fields):
        (handle, parent, owner, ident, cls, left, top, right, bottom, visible, style, exstyle, layered, key,
         alpha, flags) = fields[:16]
        self.handle, self.parent, self.owner, self.id = int(handle), int(parent), int(owner), int(ident)
        self.cls = cls
        self.rect = (int(left), int(top), int(right), int(bottom))
        self.visible = visible == "1"
        self.style, self.exstyle = int(style), int(exstyle)
        self.layered = layered == "1"
        self.key, self.alpha, self.flags = int(key), int(alpha), int(flags)
        self.text = fields[16] if len(fields) > 16 else ""
        # BM_GETCHECK of a check box; None for other windows.
        self.checked = int(fields[17]) if len(fields) > 17 and fields[17] != "" else None


class Driver:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.wine_run = os.path.join(build, "wine-run.sh")
        # The Wine prefix the program runs in: the test display slot's own (in-slot.sh) or the build's.
        self.prefix = os.environ.get("WINEPREFIX") or os.path.join(build, "wine-prefix")
        self.exe = os.path.join(build, "OrvelBackup.exe")
        self.report = os.path.join(build, "tests", "WindowReport.exe")
        self.failures = []

    def read_report(self, arguments):
        """The window report's output. Its error output goes nowhere: the first program of a display
        that reads windows starts Wine's desktop process, which inherits that output and holds it
        open for the session, so a pipe there would never end."""
        return subprocess.run([self.wine_run, self.report] + arguments, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True, timeout=60,
                              cwd=self.work).stdout

    def windows(self):
        out = self.read_report([])
        return [Window(line.split("\t")) for line in out.splitlines() if line.count("\t") >= 15]

    def rows(self, window):
        """The rows of a tree or list window (OrvelTree, OrvelList) as its record holds them: a header
        (kind, first row, selected row, row count and, for a list, its detail text) and the rows as
        (level, flags, text), texts escaped as the window report escapes them."""
        out = self.read_report(["--rows", str(window.handle)])
        lines = out.splitlines()
        if not lines or lines[0].split("\t")[0] not in ("tree", "list"):
            raise Failure("the rows of window %d could not be read: %r" % (window.handle, out[:200]))
        fields = lines[0].split("\t")
        header = {"kind": fields[0], "first": int(fields[1]), "selected": int(fields[2]),
                  "detail": fields[4] if len(fields) > 4 else ""}
        rows = []
        for line in lines[1:]:
            level, flags, text = (line.split("\t", 2) + ["", ""])[:3]
            rows.append((int(level), int(flags), text))
        return header, rows

    def label_text(self, window):
        """The text a label (OrvelLabel) shows (its record's, not its window text), escaped as the
        window report escapes texts; None when it can't be read."""
        out = self.read_report(["--label", str(window.handle)])
        return None if out.startswith("no label") else out.rstrip("\n")

    def wait_for(self, what, predicate, seconds=90):
        deadline = time.time() + seconds
        while time.time() < deadline:
            found = predicate(self.windows())
            if found:
                return found
            time.sleep(1)
        raise Failure("timed out waiting for " + what)

    def screenshot(self, folder, name):
        path = os.path.join(folder, name)
        subprocess.run(["import", "-window", "root", path], timeout=60, check=False)
        return path

    def start(self, folder, switches, options=b"", files=None):
        """Starts the program in a fresh `folder` holding `options` as "Options.cfg" and `files`
        (relative path to bytes)."""
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in (files or {}).items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        if options is not None:
            # An "Options.cfg" keeps the program in this folder (without one it moves to its own).
            with open(os.path.join(folder, "Options.cfg"), "wb") as f:
                f.write(options)
        log = open(os.path.join(folder, "wine-output.txt"), "wb")
        return subprocess.Popen([self.wine_run, self.exe] + switches, cwd=folder, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)

    def end(self, process, folder, click=None):
        """Ends the program by a click on Exit (or a posted Exit) and returns its exit code."""
        if click is not None:
            subprocess.run(["xdotool", "mousemove", str(click[0]), str(click[1])], check=True)
            time.sleep(0.5)
            subprocess.run(["xdotool", "click", "1"], check=True)
        else:
            subprocess.run([self.wine_run, self.report, "--command", "ORVELBACKUP", "116"], cwd=folder,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.answer_exit_question(process)
        try:
            return process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failure("the program did not end after Exit")


    def answer_exit_question(self, process, seconds=8):
        """With the daily schedule on (the defaults), Exit asks first: the answer is "Exit Anyway", a
        button of the choose dialog ("ORVELDLG")."""
        deadline = time.time() + seconds
        while time.time() < deadline and process.poll() is None:
            windows = self.windows()
            for dialog in [w for w in windows if w.cls == "ORVELDLG" and w.visible]:
                for yes in [w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"
                            and w.text == "Exit Anyway" and w.visible]:
                    left, top, right, bottom = yes.rect
                    subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2)],
                                   check=True)
                    time.sleep(0.3)
                    subprocess.run(["xdotool", "click", "1"], check=True)
                    return
            time.sleep(0.5)


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def main_windows(windows):
    main = [w for w in windows if w.cls == "ORVELBACKUP" and w.parent == 0]
    frame = [w for w in windows if w.cls == "ORVEL_TRANSPARENT" and w.parent == 0]
    return (main[0], frame[0]) if main and frame else None


def children(windows, parent, cls):
    return [w for w in windows if w.parent == parent.handle and w.cls == cls]


# The pages are told apart by a control each holds.
PAGE_CONTROLS = {3011: "Login page", 9005: "Progress page", 15003: "Summary page", 11002: "Options page",
                 2001: "Home page", 6003: "Restore Explorer page"}


# Pages of a window class of their own.
PAGE_CLASSES = {"ORVELACTIVITYLOG": "Activity Log page"}


def page_name(windows, page):
    if page.cls in PAGE_CLASSES:
        return PAGE_CLASSES[page.cls]
    for ident, name in PAGE_CONTROLS.items():
        if any(c.parent == page.handle and c.id == ident for c in windows):
            return name
    return None


def shown_pages(windows, main):
    """The names of the main window's pages that are shown, sorted."""
    names = [page_name(windows, w) for w in windows if w.parent == main.handle and w.visible]
    return sorted(n for n in names if n)


def bright_pixels(image, rect, threshold=0.6):
    """The brightest level (0..1) in a rectangle of a screenshot."""
    left, top, right, bottom = rect
    out = subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                          "-colorspace", "Gray", "-format", "%[fx:maxima]", "info:"],
                         capture_output=True, text=True).stdout.strip()
    try:
        return float(out) >= threshold
    except ValueError:
        return False


def has_green(image, rect):
    left, top, right, bottom = rect
    out = subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                          "txt:-"], capture_output=True, text=True).stdout
    for line in out.splitlines()[1:]:
        try:
            values = line.split("(")[1].split(")")[0].split(",")
            r, g, b = (float(v) for v in values[:3])
        except (IndexError, ValueError):
            continue
        scale = 257.0 if max(r, g, b) > 255 else 1.0
        if g / scale > 170 and r / scale < 100 and b / scale < 100:
            return True
    return False


def log_lines(folder):
    path = os.path.join(folder, "OrvelLast.log")
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    return text.splitlines()


def events_text(folder):
    texts = []
    applog = os.path.join(folder, "AppLog")
    for name in sorted(os.listdir(applog)) if os.path.isdir(applog) else []:
        with open(os.path.join(applog, name), "rb") as f:
            texts.append(f.read().decode("utf-16", errors="replace"))
    return "\n".join(texts)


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
    trays = [w for w in windows if w.text == "Wine System Tray" or w.cls == "Shell_TrayWnd"]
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
        check(any("Already Runnning." in l for l in log_lines(folder)), "second instance log", failures)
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
    trays = [w for w in windows if w.text == "Wine System Tray" or w.cls == "Shell_TrayWnd"]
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("shell_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    failures = []
    cases = [
        ("plain", lambda: case_plain(d, failures)),
        ("-MIN", lambda: case_switch(d, failures, "min", ["-MIN"], shown=False)),
        ("x-MINx", lambda: case_switch(d, failures, "xminx", ["x-MINx"], shown=False)),
        ("-min", lambda: case_switch(d, failures, "lower-min", ["-min"], shown=True)),
        ("-PE", lambda: case_switch(d, failures, "pe", ["-PE"], shown=True, all_orbs=False)),
        ("options", lambda: case_options(d, failures)),
    ]
    for name, run in cases:
        before = len(failures)
        try:
            run()
        except Failure as e:
            failures.append("%s: %s" % (name, e))
        print("%s: %s" % (name, "ok" if len(failures) == before else "FAILED"), flush=True)
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
