#!/usr/bin/env python3
"""Measures how long a floating window's picture stays on the screen after a press answers it, with
the program's windows managed and unmanaged by Wine, on a display without a window manager.

Run it on a display of its own without a window manager (DISPLAY, e.g. a private Xvfb), in a copy
of a build's Wine prefix (WINEPREFIX) that it may change, with its work folder inside the build
(drive T: of the prefix), after tools/test.sh built the tests (it uses PagesWindowTest.exe and
WindowReport.exe):

    cp -a build/wine-prefix /tmp/measure-prefix
    bash -c 'source tools/xvfb.sh; trap "WINEPREFIX=/tmp/measure-prefix wineserver -k; orvel_stop_xvfb" EXIT
             WINEPREFIX=/tmp/measure-prefix tools/measure-dialog-hide.py --build build \
             --work build/measure-dialog --presses 6'

For each setting (Wine's per-program "Managed" of OrvelBackup.exe, Y then N) it starts the program
on the Login page (the quiet options and a user record naming R:\\ with no saved login, written by
PagesWindowTest.exe's child), then opens the destinations dialog with the Repository button and
answers it, as many times as asked, alternately with CANCEL and OK (the choice left as it was, so
nothing logs in). Before each opening it reads the screen; after the press it reads the dialog's
rectangle every few milliseconds until, at 95 of 100 points where the dialog differed from the page,
the screen shows the page again, and prints that time. It also prints the X stacking of the program's
frame and main window for each setting.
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


def measure_press(d, screen, page, answer, seconds=15):
    """Opens the destinations dialog, answers it with `answer` and returns the seconds from the press
    until the dialog's rectangle shows the page again."""
    before = screen.read((0, 0, 1280, 1024))
    as_user.click_window(as_user.control(d.windows(), page, 3020))
    dialog = d.wait_for("the destinations dialog", lambda ws: as_user.dialogs(ws), seconds=30)[0]
    time.sleep(1.0)
    windows = d.windows()
    dialog = [w for w in windows if w.handle == dialog.handle][0]
    rect = dialog.rect
    shown = screen.read(rect)
    points = []
    step = 7
    for y in range(rect[1] + 3, rect[3] - 3, step):
        for x in range(rect[0] + 3, rect[2] - 3, step):
            page_colour = Screen.pixel(before, (0, 0, 1280, 1024), (x, y))
            if Screen.pixel(shown, rect, (x, y)) != page_colour:
                points.append(((x, y), page_colour))
    if len(points) > 100:
        points = points[::len(points) // 100][:100]
    button = [w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton" and w.text == answer][0]
    x, y = as_user.centre(button)
    as_user.move_to(x, y)
    time.sleep(0.5)
    start = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], check=True)
    while time.monotonic() - start < seconds:
        now = screen.read(rect)
        same = sum(1 for point, colour in points if Screen.pixel(now, rect, point) == colour)
        if same >= 0.95 * len(points):
            took = time.monotonic() - start
            d.wait_dialog_gone(seconds=30)
            return took
        time.sleep(0.005)
    d.wait_dialog_gone(seconds=30)
    return None


def run(d, screen, wine_run, managed, presses, folder):
    set_managed(wine_run, managed)
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "Options.cfg"), "wb").close()
    d.child("PagesWindowTest", "WriteLoginFixture", folder)
    process = d.launch(folder)
    times = []
    try:
        d.wait_main_window()
        page = d.wait_page_holding("the Login page", 3011, 60)
        time.sleep(2)
        windows = d.windows()
        order = stacking(d, windows)
        d.screenshot(folder, "login-managed-%s.png" % managed)
        for i in range(presses):
            answer = "CANCEL" if i % 2 == 0 else "OK"
            took = measure_press(d, screen, page, answer)
            times.append((answer, took))
            print("managed %s: %s: %s" % (managed, answer, "%.3f s" % took if took is not None else "not within 15 s"),
                  flush=True)
            time.sleep(1.5)
        windows = d.windows()
        order += ", after the presses " + stacking(d, windows)
        d.screenshot(folder, "after-presses-managed-%s.png" % managed)
        # A click on the frame's edge (outside the main window), where a person drags the window.
        main, frame = as_user.main_windows(windows)
        as_user.click_at((frame.rect[0] + main.rect[0]) // 2, (frame.rect[1] + frame.rect[3]) // 2)
        time.sleep(3)
        order += ", after a click on the frame's edge " + stacking(d, d.windows())
        d.screenshot(folder, "after-edge-click-managed-%s.png" % managed)
    finally:
        code = d.end(process, folder)
    return order, times, code


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--presses", type=int, default=6)
    parser.add_argument("--settings", default="Y,N", help="the Managed values to measure, in order")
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
    screen = Screen()
    summary = []
    for managed in args.settings.split(","):
        order, times, code = run(d, screen, wine_run, managed, args.presses, os.path.join(work, "managed-" + managed))
        seen = [t for _, t in times if t is not None]
        summary.append("managed %s: %s; exit %d; page again after %s s (median %s, most %s)%s" % (
            managed, order, code, ", ".join("%.2f" % t if t is not None else ">15" for _, t in times),
            "%.2f" % statistics.median(seen) if seen else "-", "%.2f" % max(seen) if seen else "-",
            "" if len(seen) == len(times) else "; %d not within 15 s" % (len(times) - len(seen))))
    print("\n".join(summary))


if __name__ == "__main__":
    main()
