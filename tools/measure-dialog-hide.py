#!/usr/bin/env python3
"""Measures how long a floating window's picture stays on the screen after a press answers it, with
the program's windows managed and unmanaged by Wine, on a display without a window manager, for one
or more builds of the program, run in turn (A, B, A, B, ...) on the same display.

Run it on a display of its own without a window manager (DISPLAY, e.g. a private Xvfb), in a copy
of a build's Wine prefix (WINEPREFIX) that it may change, with its work folder inside the build
(drive T: of the prefix), after tools/test.sh built the tests (it uses PagesWindowTest.exe,
ChangeLoginPanelTest.exe and WindowReport.exe):

    cp -a build/wine-prefix /tmp/measure-prefix
    bash -c 'source tools/xvfb.sh; trap "WINEPREFIX=/tmp/measure-prefix wineserver -k; orvel_stop_xvfb" EXIT
             WINEPREFIX=/tmp/measure-prefix tools/measure-dialog-hide.py --build build \
             --work build/measure-dialog --presses 6'

Two builds, the program of an earlier build copied aside first:

    tools/measure-dialog-hide.py --build build --work build/measure-dialog --settings N \
        --dialogs home,explorer --program before=/tmp/before/OrvelBackup.exe \
        --program after=build/OrvelBackup.exe --rounds 4 --presses 3

Each program is copied into the work folder (Wine's "Managed" goes by the program's file name, and
the prefix reaches only the build's drive). For each setting (Wine's per-program "Managed" of
OrvelBackup.exe, Y then N unless told), each dialog and each round, every program is started once
and its dialog opened and answered `--presses` times:
  login     the Login page (the quiet options and a user record naming R:\\ with no saved login,
            written by PagesWindowTest.exe's child), the destinations dialog opened by the Repository
            button, answered alternately by CANCEL and OK (the choice left as it was: nothing logs in);
  home      the Home page after the automatic login of ChangeLoginPanelTest.exe's account (its
            repository a folder linked as S:), its destinations dialog answered by CANCEL;
  explorer  the Restore Explorer with the folder D:\\Docs of that account's Full Backup chosen (the
            backup made once, at the start), Change... (Select Restore Destination) answered by OK.
Before each press the dialog's rectangle is read; the press is given through XTest, and from the
button's release on the rectangle is read every few milliseconds for `--capture` seconds (six with
managed windows); once the dialog is gone and the page has settled a second, the page's picture is
read there. The press's figure is the time from the release until the rectangle shows the settled
page for good at `--share` of the points (a grid of every fifth pixel) where the dialog's picture
differed from it; each press also says when half the rectangle no longer showed the dialog. It
prints each press, the X stacking of the program's frame and main window at each start, and per
setting, dialog and program the lowest, median and highest figure. Load the machine (other tests, a
CPU burner) to see what a busy machine shows; the programs take turns, so each meets the same load.
"""
import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Forms"))
import as_user  # noqa: E402
from account_as_user import Account, SourceDrive, dismiss_summary, explorer_folder, source_files, summary  # noqa: E402


class XImage(ctypes.Structure):
    pass


XImage._fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                   ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                   ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                   ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                   ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                   ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_char_p),
                   ("create_image", ctypes.c_void_p),
                   ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage))),
                   ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p),
                   ("add_pixel", ctypes.c_void_p)]

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class Screen:
    """Pixels of the display's root window, read with XGetImage (what is on the screen now)."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("measure: no display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.test = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
        self.test.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def click(self):
        """A press and release of the first button where the pointer is, the release's moment
        returned: a click through a program started for it (xdotool) came a tenth of a second after
        the moment taken before it, which hid the first frames."""
        self.test.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x.XSync(self.display, 0)
        time.sleep(0.05)
        self.test.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x.XSync(self.display, 0)
        return time.monotonic()

    def read(self, rect):
        """The rectangle's pixels as {(x, y): 0xRRGGBB}-readable bytes: (bytes, bytes per line)."""
        left, top, right, bottom = rect
        image = self.x.XGetImage(self.display, self.root, left, top, right - left, bottom - top, ALL_PLANES,
                                 ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * (bottom - top))
        line = image.contents.bytes_per_line
        image.contents.destroy_image(image)
        return data, line

    def grid(self, rect, step=5):
        """The colours of every `step`-th pixel of every `step`-th line of the rectangle, three
        planes (blue, green, red) of one byte a point, the points line after line."""
        data, line = self.read(rect)
        width = rect[2] - rect[0]
        planes = ([], [], [])
        for y in range(0, rect[3] - rect[1], step):
            row = data[y * line:y * line + width * 4]
            for channel in range(3):
                planes[channel].append(row[channel::4 * step])
        return tuple(b"".join(plane) for plane in planes)

    @staticmethod
    def pixel(read, rect, point):
        data, line = read
        x, y = point[0] - rect[0], point[1] - rect[1]
        offset = y * line + x * 4
        return data[offset:offset + 3]


def set_managed(wine_run, managed):
    subprocess.run([wine_run, "reg", "add", r"HKCU\Software\Wine\AppDefaults\OrvelBackup.exe\X11 Driver", "/v",
                    "Managed", "/t", "REG_SZ", "/d", managed, "/f"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def stacking(d, windows):
    """"frame over main" or "main over frame": the order of the two top-level X windows among the root's
    children (xwininfo lists them top first)."""
    found = as_user.main_windows(windows)
    if not found or not found[0].display or not found[1].display:
        return "unknown"
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    order = [int(line.split()[0], 16) for line in out.splitlines() if line.strip().startswith("0x")]
    main, frame = found[0].display, found[1].display
    if main not in order or frame not in order:
        return "unknown"
    return ("frame over main" if order.index(frame) < order.index(main) else "main over frame") + " (%x %x)" % (main, frame)


def settled_time(frames, final, share):
    """Seconds from the press until the frames show `final` for good at `share` of the points where
    `final` differs from the dialog's picture (frames[0]); None when the last frame does not."""
    shown = frames[0][1]
    points = [i for i in range(len(final[0])) if any(shown[c][i] != final[c][i] for c in range(3))]
    if not points:
        return None

    def shows(frame):
        same = sum(1 for i in points if frame[0][i] == final[0][i] and frame[1][i] == final[1][i]
                   and frame[2][i] == final[2][i])
        return same >= share * len(points)

    took = None
    for seconds, frame in reversed(frames[1:]):
        if not shows(frame):
            break
        took = seconds
    return took


def leaving_time(frames):
    """Seconds from the press until half the points no longer show the dialog's picture."""
    shown = frames[0][1]
    points = range(len(shown[0]))
    for seconds, frame in frames[1:]:
        kept = sum(1 for i in points if all(frame[c][i] == shown[c][i] for c in range(3)))
        if kept < len(points) / 2:
            return seconds
    return None


def measure_press(d, screen, open_dialog, answer, capture, share):
    """Opens the dialog with `open_dialog`, answers it with the button `answer` and returns the
    seconds from the press until the dialog's rectangle shows the page for good and until the
    dialog's picture left half of it (each None: not within `capture` seconds)."""
    open_dialog()
    dialog = d.wait_for("the dialog", as_user.dialogs, seconds=30)[0]
    time.sleep(1.0)
    windows = d.windows()
    dialog = [w for w in windows if w.handle == dialog.handle][0]
    rect = dialog.rect
    button = [w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton" and w.text == answer][0]
    as_user.move_to(*as_user.centre(button))
    time.sleep(0.5)
    frames = [(0.0, screen.grid(rect))]
    # Buttons act on the release: the time runs from it.
    start = screen.click()
    while time.monotonic() - start < capture:
        frame = screen.grid(rect)
        frames.append((time.monotonic() - start, frame))
        time.sleep(0.002)
    d.wait_dialog_gone(seconds=30)
    time.sleep(1.0)
    return settled_time(frames, screen.grid(rect), share), leaving_time(frames)


class Scene:
    """A dialog to measure: where the program starts, and the dialog's opening and answers."""
    name = ""

    def __init__(self, d):
        self.d = d

    def prepare(self, work):
        """What every run of the scene shares, made once."""

    def start(self, folder):
        """The program started and shown where the dialog opens: (process, folder it runs in)."""
        raise NotImplementedError

    def open_dialog(self):
        raise NotImplementedError

    def answer(self, press):
        raise NotImplementedError

    def finish(self):
        """What prepare made, given back."""


def click_control(d, page_ident, ident):
    windows = d.windows()
    page = as_user.shown_page(windows, page_ident)
    if page is None:
        raise as_user.Failure("the page holding %d is not shown" % page_ident)
    as_user.click_window(as_user.control(windows, page, ident))


class LoginScene(Scene):
    name = "login destinations CANCEL/OK"

    def start(self, folder):
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        self.d.child("PagesWindowTest", "WriteLoginFixture", folder)
        process = self.d.launch(folder)
        self.d.wait_main_window()
        self.d.wait_page_holding("the Login page", 3011, 60)
        return process, folder

    def open_dialog(self):
        click_control(self.d, 3011, 3020)

    def answer(self, press):
        return "CANCEL" if press % 2 == 0 else "OK"


class HomeScene(Scene):
    name = "home destinations CANCEL"

    def __init__(self, d):
        super().__init__(d)
        self.account = Account(d)

    def start(self, folder):
        self.account.fixture(folder)
        return self.account.start(folder), folder

    def open_dialog(self):
        click_control(self.d, 2001, 165)

    def answer(self, press):
        return "CANCEL"

    def finish(self):
        self.account.unlink_drive()


class ExplorerScene(Scene):
    """One account and one Full Backup for all runs, in a folder and on a repository folder of its own."""
    name = "explorer Select Restore Destination OK"

    def __init__(self, d):
        super().__init__(d)
        self.account = Account(d)
        self.account.drive = os.path.join(d.work, "drive-s-explorer")
        self.source = SourceDrive(d)
        self.folder = None

    def prepare(self, work):
        self.folder = os.path.join(work, "explorer")
        self.account.fixture(self.folder)
        self.source.define(self.folder)
        source_files(self.source.folder)
        process = self.account.start(self.folder)
        try:
            self.account.navigate(108)
            dismiss_summary(self.account, summary(self.account))
        finally:
            self.d.end(process, self.folder)

    def start(self, folder):
        self.account.unlink_drive()
        os.symlink(self.account.drive, self.account.letter)
        process = self.account.start(self.folder)
        try:
            explorer_folder(self.account, self.folder, "explorer.png")
        except BaseException:
            self.d.end(process, self.folder)
            raise
        return process, self.folder

    def open_dialog(self):
        click_control(self.d, 6003, 6020)

    def answer(self, press):
        return "OK"

    def finish(self):
        self.source.give_back(self.folder or self.d.work)
        self.account.unlink_drive()


SCENES = {"login": LoginScene, "home": HomeScene, "explorer": ExplorerScene}


def run(d, screen, scene, program, presses, folder, capture, share):
    """One start of `program`: (stacking, [(answer, seconds or None)], exit code)."""
    d.exe = program
    process, folder = scene.start(folder)
    times = []
    try:
        time.sleep(2)
        order = stacking(d, d.windows())
        for press in range(presses):
            answer = scene.answer(press)
            took, leaving = measure_press(d, screen, scene.open_dialog, answer, capture, share)
            times.append((answer, took))
            print("  %s: %s (half of the dialog gone after %s)" % (
                answer, "%.3f s" % took if took is not None else "not within %g s" % capture,
                "%.3f s" % leaving if leaving is not None else "-"), flush=True)
            time.sleep(1.5)
    finally:
        code = d.end(process, folder)
    return order, times, code


def figures(times, capture):
    seen = sorted(t for t in times if t is not None)
    if not seen:
        return "%d presses, none within %g s" % (len(times), capture)
    return "%d presses: min %.3f, median %.3f, max %.3f s%s" % (
        len(times), seen[0], statistics.median(seen), seen[-1],
        "" if len(seen) == len(times) else "; %d not within %g s" % (len(times) - len(seen), capture))


def take_programs(given, build, work):
    """(label, path) of each program, copied into the work folder as OrvelBackup.exe."""
    programs = []
    for entry in given or ["build=" + os.path.join(build, "OrvelBackup.exe")]:
        label, _, path = entry.partition("=")
        if not label or not path or not os.path.isfile(path):
            raise SystemExit("measure: --program wants label=path of an existing program: %r" % entry)
        folder = os.path.join(work, "programs", label)
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, "OrvelBackup.exe")
        with open(path, "rb") as source, open(copy, "wb") as target:
            target.write(source.read())
        programs.append((label, copy))
    return programs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--presses", type=int, default=6, help="presses a start of a program")
    parser.add_argument("--rounds", type=int, default=1, help="starts of each program, taking turns")
    parser.add_argument("--settings", default="Y,N", help="the Managed values to measure, in order")
    parser.add_argument("--dialogs", default="login", help="of " + ",".join(SCENES) + ", in order")
    parser.add_argument("--program", action="append", help="label=path; several take turns (default: the build's)")
    parser.add_argument("--capture", type=float, default=3.0, help="seconds the screen is read after a press")
    parser.add_argument("--share", type=float, default=0.99, help="share of the points that must show the page")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("WINEPREFIX"):
        raise SystemExit("measure: needs DISPLAY and WINEPREFIX (a copy of the build's prefix)")
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    # The program and its test children run in the given prefix, not the build's.
    wine_run = os.path.join(work, "wine-run.sh")
    with open(wine_run, "w") as f:
        f.write("#!/bin/sh\nexport WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=en_US.UTF-8 "
                "LC_ALL=en_US.UTF-8\nexec wine \"$@\"\n")
    os.chmod(wine_run, 0o755)
    d = as_user.Driver(build, work)
    d.wine_run = wine_run
    d.prefix = os.environ["WINEPREFIX"]
    programs = take_programs(args.program, build, work)
    screen = Screen()
    results = {}
    for name in args.dialogs.split(","):
        scene = SCENES[name](d)
        try:
            set_managed(wine_run, "N")
            d.exe = programs[0][1]
            scene.prepare(work)
            for managed in args.settings.split(","):
                set_managed(wine_run, managed)
                capture = max(args.capture, 6.0) if managed == "Y" else args.capture
                for round_ in range(args.rounds):
                    for label, program in programs:
                        folder = os.path.join(work, "managed-" + managed, name, label)
                        print("managed %s, %s, %s, round %d:" % (managed, scene.name, label, round_ + 1), flush=True)
                        order, times, code = run(d, screen, scene, program, args.presses, folder, capture,
                                                 args.share)
                        print("  %s; exit %d" % (order, code), flush=True)
                        results.setdefault((managed, scene.name, label), []).extend(t for _, t in times)
        finally:
            scene.finish()
    for (managed, scene_name, label), times in results.items():
        print("managed %s, %s, %s: %s" % (managed, scene_name, label,
                                          figures(times, max(args.capture, 6.0) if managed == "Y" else args.capture)))


if __name__ == "__main__":
    main()
