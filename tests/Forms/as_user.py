"""What the as-user drivers share: starting OrvelBackup.exe (or a test program's child mode) through
the build's wine-run.sh, reading the display's windows through the tests' WindowReport.exe, clicks
and keys through xdotool, screenshots (import -window root), waits with a deadline and the run of a
driver's named cases.

A driver keeps its own road and ends with run_cases, which prints "<case>: ok" or "<case>: FAILED"
for each case and a "FAILURE: ..." line for each failure, and returns 1 when any case failed.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback


class Failure(Exception):
    pass


# What ends a case: a failed step of its own, or a step the machine refused (a file, a missing
# window or control, an answer that did not parse, a program that timed out).
CASE_ERRORS = (Failure, OSError, IndexError, KeyError, ValueError, subprocess.SubprocessError)


def check(condition, message, failures):
    if not condition:
        failures.append(message)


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
        # The display's (X) window that shows this window's top-level window; 0 when unknown.
        self.display = int(fields[18]) if len(fields) > 18 and fields[18] != "" else 0


# Clicks and keys, as a person gives them: the pointer rests on the place a moment (`settle`)
# before the press, and after it the program is given `after` seconds to answer.

def move_to(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)


def centre(window):
    left, top, right, bottom = window.rect
    return (left + right) // 2, (top + bottom) // 2


def click_at(x, y, hold=0.0, settle=0.3, after=0.0):
    """One click at (x, y); with `hold`, the button is held down that long before its release."""
    move_to(x, y)
    time.sleep(settle)
    if hold > 0:
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        time.sleep(hold)
        release()
    else:
        subprocess.run(["xdotool", "click", "1"], check=True)
    if after > 0:
        time.sleep(after)


def display_window_under_pointer():
    """The X window the display finds under its pointer: the one a press there goes to."""
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("WINDOW="):
            return int(line[7:])
    return 0


def click_window(window, hold=0.0, settle=0.3, after=0.0, shown_within=10.0):
    """One click on the centre of `window`, pressed once the display shows that window's top-level
    window under the pointer, as a person sees what they click: a window shown a moment ago is on the
    screen only when its program has drawn it and handed the picture over (a layered window takes
    its shape from it), and a press before that goes to whatever the display still has there. After
    `shown_within` seconds it is pressed anyway (the case then shows what that press did)."""
    x, y = centre(window)
    if window.display:
        move_to(x, y)
        deadline = time.time() + shown_within
        while display_window_under_pointer() != window.display and time.time() < deadline:
            time.sleep(0.1)
    click_at(x, y, hold, settle, after)


def press(x, y, settle=0.3):
    """The left button pressed at (x, y) and held until release()."""
    move_to(x, y)
    time.sleep(settle)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)


def release():
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def type_into(window, text, clear=True, settle=0.3, after=0.4):
    """A click into the field `window`, then, with `clear`, its text selected and deleted, then `text`
    typed key by key. Wine gives a key to the window that has the focus when the key comes, so the
    keys wait `after` seconds for the click to have moved the focus into the field."""
    click_window(window, settle=settle, after=after)
    if clear:
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)


# Waits: a person looks again until the effect shows, up to a deadline.

def wait_until(what, predicate, seconds=30):
    """Waits until `predicate()` holds; a Failure when it did not by the deadline."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.5)
    raise Failure("timed out waiting for " + what)


def settle(what, answer, done=bool, seconds=30, interval=0.3):
    """Reads `answer()` until `done` says it shows what was waited for, as a person waits to see the
    effect of a click before the next one; returns the last answer, also when the deadline passed
    first (the caller's check then fails on it)."""
    deadline = time.time() + seconds
    while True:
        found = answer()
        if done(found) or time.time() > deadline:
            if not done(found):
                print("still not seen after %d s: %s (last seen: %s)" % (seconds, what, found), flush=True)
            return found
        time.sleep(interval)


# The program's windows.

def main_windows(windows):
    main = [w for w in windows if w.cls == "ORVELBACKUP" and w.parent == 0]
    frame = [w for w in windows if w.cls == "ORVEL_TRANSPARENT" and w.parent == 0]
    return (main[0], frame[0]) if main and frame else None


def children(windows, parent, cls):
    return [w for w in windows if w.parent == parent.handle and w.cls == cls]


def button(windows, main, ident):
    """The main window's button `ident` (an IndexError when it has none)."""
    return [b for b in children(windows, main, "OrvelButton") if b.id == ident][0]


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


def page_holding(windows, main, ident):
    """The page (a child of the main window) that holds the control `ident`."""
    for page in [w for w in windows if w.parent == main.handle]:
        if any(c.parent == page.handle and c.id == ident for c in windows):
            return page
    return None


def shown_page(windows, ident):
    """The main window's page holding the control `ident` while it is shown, else None."""
    found = main_windows(windows)
    page = page_holding(windows, found[0], ident) if found else None
    return page if page is not None and page.visible else None


def options_page(windows, main):
    """The Options page: the child of the main window holding the General button."""
    page = page_holding(windows, main, 11002)
    if page is None:
        raise Failure("no Options page")
    return page


def control(windows, page, ident):
    found = [w for w in windows if w.parent == page.handle and w.id == ident]
    if not found:
        raise Failure("no control %d" % ident)
    return found[0]


def dialogs(windows):
    """The shown choose dialogs ("ORVELDLG")."""
    return [w for w in windows if w.cls == "ORVELDLG" and w.visible]


def tray_windows(windows):
    """Wine's notification-area window."""
    return [w for w in windows if w.text == "Wine System Tray" or w.cls == "Shell_TrayWnd"]


# Screenshots: measures of a rectangle, never a comparison of pictures.

def crop(rect):
    left, top, right, bottom = rect
    return "%dx%d+%d+%d" % (right - left, bottom - top, left, top)


def measure(image, rect, expression, options=("-colorspace", "Gray")):
    """ImageMagick's `expression` (such as "%[fx:mean]") over a rectangle of a screenshot; None when
    it gave no number."""
    out = subprocess.run(["convert", image, "-crop", crop(rect)] + list(options) + ["-format", expression, "info:"],
                         capture_output=True, text=True).stdout.strip()
    try:
        return float(out)
    except ValueError:
        return None


def pixels(image, rect):
    """Every pixel of a rectangle of a screenshot as (x, y, (r, g, b)), x and y within the rectangle,
    colours 0..255."""
    out = subprocess.run(["convert", image, "-crop", crop(rect), "-depth", "8", "txt:-"], capture_output=True,
                         text=True).stdout
    found = []
    for line in out.splitlines()[1:]:
        try:
            where, colour = line.split(":", 1)
            x, y = (int(v) for v in where.split(","))
            values = colour.split("(")[1].split(")")[0].split(",")
            found.append((x, y, tuple(int(float(v)) for v in values[:3])))
        except (IndexError, ValueError):
            continue
    return found


def green(rgb):
    """The program's icon's green (and the summary's green orb)."""
    r, g, b = rgb
    return g > 170 and r < 100 and b < 100


def has(image, rect, predicate):
    return any(predicate(rgb) for _, _, rgb in pixels(image, rect))


# The program's files.

def log_lines(folder):
    path = os.path.join(folder, "OrvelLast.log")
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    return text.splitlines()


def wait_log_line(folder, text, seconds=30):
    """The log's lines once one holds `text` (a busy program writes a posted note's line when it next
    takes its messages), or as they are after `seconds`."""
    deadline = time.time() + seconds
    while True:
        lines = log_lines(folder)
        if any(text in line for line in lines) or time.time() >= deadline:
            return lines
        time.sleep(0.25)


def events_text(folder):
    texts = []
    applog = os.path.join(folder, "AppLog")
    for name in sorted(os.listdir(applog)) if os.path.isdir(applog) else []:
        with open(os.path.join(applog, name), "rb") as f:
            texts.append(f.read().decode("utf-16", errors="replace"))
    return "\n".join(texts)


def exit_meaning(code):
    """A process's exit code as subprocess gives it, a signal named: Wine's server ends with SIGKILL a
    process whose threads have all ended but which is still there half a second later."""
    if code >= 0:
        return "exit code %d" % code
    try:
        return "ended by signal %d, %s" % (-code, signal.Signals(-code).name)
    except ValueError:
        return "ended by signal %d" % -code


# Wine's per-program setting of whether the program's windows are handed to a window manager.
MANAGED_SETTING = r"HKCU\Software\Wine\AppDefaults\OrvelBackup.exe\X11 Driver"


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

    def command(self, folder, target, ident):
        """Posts the command `ident` to the top-level window `target` (a class name, or "#<handle>"),
        as a click on a control that sends it would."""
        subprocess.run([self.wine_run, self.report, "--command", target, str(ident)], cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=60)

    def wait_for(self, what, predicate, seconds=90):
        deadline = time.time() + seconds
        while time.time() < deadline:
            found = predicate(self.windows())
            if found:
                return found
            time.sleep(1)
        raise Failure("timed out waiting for " + what)

    def wait_page(self, name, seconds=30):
        """The main windows once the page `name` is the one shown."""
        def find(windows):
            found = main_windows(windows)
            return found if found and shown_pages(windows, found[0]) == [name] else None
        return self.wait_for("the " + name, find, seconds=seconds)

    def wait_page_holding(self, what, ident, seconds):
        """The main window's page holding the control `ident`, once it is shown."""
        return self.wait_for(what, lambda windows: shown_page(windows, ident), seconds=seconds)

    def wait_dialog(self, seconds=90):
        """The choose dialog, once one shows."""
        return self.wait_for("a choose dialog", lambda windows: dialogs(windows), seconds=seconds)[0]

    def wait_dialog_gone(self, seconds=30):
        self.wait_for("the dialog to close", lambda windows: not dialogs(windows), seconds=seconds)

    def wait_main_window(self):
        """The main windows once they exist. A window reader started with the program can inherit the
        output of the Wine processes the program's start brings up, and then waits for them: the
        first reading comes once they are up."""
        time.sleep(3)
        return self.wait_for("the main window", main_windows)

    def set_managed(self, value):
        """OrvelBackup.exe's windows managed ("Y", the tests' setting) or its own ("N", as tools/run.sh
        starts it on a display without a window manager); read at each start of the program."""
        subprocess.run([self.wine_run, "reg", "add", MANAGED_SETTING, "/v", "Managed", "/t", "REG_SZ", "/d", value,
                        "/f"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=120)

    def screenshot(self, folder, name):
        path = os.path.join(folder, name)
        subprocess.run(["import", "-window", "root", path], timeout=60, check=False)
        return path

    def child(self, program, name, folder, env=None, text=False, check=True):
        """The child mode `name` of the test program `program` (in the build's tests folder), run to
        its end in `folder`; with `check`, a Failure when it did not end with 0. No terminal reaches it, as
        none reaches the other programs the drivers start: a console program whose input is a terminal
        gets a console of its own from Wine (conhost.exe on the terminal), which its server then ends
        with SIGKILL at the program's end, and on a busy machine the program with it (-9)."""
        started = time.time()
        result = subprocess.run([self.wine_run, os.path.join(self.build, "tests", program + ".exe"),
                                 "--child=" + name], cwd=folder, timeout=120, capture_output=True, text=text,
                                env=env, stdin=subprocess.DEVNULL)
        if check and result.returncode != 0:
            said = result.stderr if text else result.stderr.decode("utf-8", "replace")
            printed = result.stdout if text else result.stdout.decode("utf-8", "replace")
            raise Failure("the child %s failed (%s) after %.1f s, having printed %d lines; its errors: %s" % (
                name, exit_meaning(result.returncode), time.time() - started, len(printed.splitlines()),
                said.strip()[-500:] or "none"))
        return result

    def launch(self, folder, switches=(), program=None, env=None):
        """Starts `program` (the build's OrvelBackup.exe) in `folder` as it is, its output appended to
        the folder's "wine-output.txt"."""
        log = open(os.path.join(folder, "wine-output.txt"), "ab")
        return subprocess.Popen([self.wine_run, program or self.exe] + list(switches), cwd=folder, stdout=log,
                                stderr=log, stdin=subprocess.DEVNULL, env=env)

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
        return self.launch(folder, switches)

    def end(self, process, folder, click=None):
        """Ends the program by a click on Exit (or a posted Exit) and returns its exit code."""
        if click is not None:
            click_at(click[0], click[1], settle=0.5)
        else:
            self.command(folder, "ORVELBACKUP", 116)
        self.answer_exit_question(process)
        try:
            return process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failure("the program did not end after Exit")

    def answer_exit_question(self, process, seconds=60):
        """With the daily schedule on (the defaults), Exit asks first: the answer is "Exit Anyway", a
        button of the choose dialog ("ORVELDLG"). Waited for until the program ends without one: on a
        loaded machine the question came after the 8 s this once allowed, was never answered, and the
        program, rightly waiting in it, was taken for one that ignored Exit."""
        deadline = time.time() + seconds
        while time.time() < deadline and process.poll() is None:
            windows = self.windows()
            for dialog in dialogs(windows):
                for yes in [w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"
                            and w.text == "Exit Anyway" and w.visible]:
                    click_window(yes)
                    return
            time.sleep(0.5)


def driver(*options):
    """The driver for this run, from the command line: --build, --work, --only (a case to run alone,
    may repeat) and `options`, each (name, help) of a further argument every run gives. Ends the run
    without a display."""
    program = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", action="append", help="run only the named case (may repeat)")
    for name, text in options:
        parser.add_argument(name, required=True, help=text)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("%s: needs a display (DISPLAY)" % program)
        sys.exit(1)
    os.makedirs(args.work, exist_ok=True)
    return Driver(os.path.abspath(args.build), os.path.abspath(args.work)), args


def run_cases(args, cases, before_each=None, after_each=None, after_all=None):
    """Runs the named cases in turn (those given by --only alone, when given), each as run(failures):
    prints "<case>: ok" or "<case>: FAILED", then a "FAILURE: ..." line for each failure; returns the
    exit code, 1 when any case failed. `before_each()` comes first in each case; `after_each(name,
    passed)` follows each case, also a failed one; `after_all()` follows the last (a failure there
    counts as one of the run)."""
    failures = []

    def attempt(name, step):
        try:
            step()
        except CASE_ERRORS as e:
            if not isinstance(e, Failure):
                traceback.print_exc(file=sys.stdout)
            failures.append("%s: %s" % (name, e))

    try:
        for name, run in cases:
            if args.only and name not in args.only:
                continue
            before = len(failures)

            def case():
                if before_each is not None:
                    before_each()
                run(failures)
            attempt(name, case)
            if after_each is not None:
                passed = len(failures) == before
                attempt(name, lambda: after_each(name, passed))
            print("%s: %s" % (name, "ok" if len(failures) == before else "FAILED"), flush=True)
    finally:
        if after_all is not None:
            attempt("after the cases", after_all)
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0
