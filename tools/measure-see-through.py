#!/usr/bin/env python3
"""Measures how often the Progress page shows an old text through its see-through colour while a
backup runs: with Wine the main window's key colour is a hole in its X shape, and a label that draws
a new text opens holes where the old text was; until the frame beneath has been drawn there again,
the screen keeps the old text's pixels in those holes (new text over old).

Run it through tools/measure-see-through.sh, which gives it a private display without a window
manager and a copy of the build's Wine prefix as a display slot of its own:

    tools/measure-see-through.sh --runs 3 before/OrvelBackup.exe build/OrvelBackup.exe

Each run starts a program (the given ones in turn: A, B, A, B, ...) logged in to a local repository
on R:\\ with the drive D:\\ (300 files of 1 MiB and 6,000 of 24 KiB) to back up, presses Full Backup
and, until the Summary page shows, takes pictures of the Progress page's labels with the X server
grabbed, so that each picture and the shapes of the windows belong to one moment. A point of a label
that lies in a hole of the main window's shape, under no window above it, shows the frame, which is
dark there; a bright point there is an old picture. It prints, per program, the pictures taken, those
with such points, and the longest time they lasted (the first three are kept as old-text-N.ppm).

It also counts the labels' refreshes and blinks: a label that showed text (bright points) and shows a
changed picture is refreshed; one that showed text, then none for less than BLINK seconds, then text
again blinked blank (pictures of the moment are kept as blank-N.ppm). It prints the blinks, the
blank pictures in them and the refreshes per program.
"""
import argparse
import ctypes
import ctypes.util
import importlib.util
import os
import re
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "Forms"))
import as_user  # noqa: E402
import pages_as_user  # noqa: E402

_found = importlib.util.spec_from_file_location("measure_dialog_hide", os.path.join(HERE, "measure-dialog-hide.py"))
_hide = importlib.util.module_from_spec(_found)
_found.loader.exec_module(_hide)

SHAPE_BOUNDING = 0
# A label blank for less than this between two texts blinked; longer, it was emptied on purpose.
BLINK = 0.3
# A text point: every channel above this; the frame beneath the page is near black (10, 10, 10).
BRIGHT = 120


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2


class Moment:
    """The screen and the shapes of the top-level windows as one moment of the X server."""

    def __init__(self):
        self.screen = _hide.Screen()
        x = self.screen.x
        self.x = x
        self.ext = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xext"))
        self.ext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
        self.ext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        x.XGrabServer.argtypes = [ctypes.c_void_p]
        x.XUngrabServer.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]

    def shape(self, window):
        """The window's shape in screen points, or None when it is not on the screen."""
        display = self.screen.display
        attributes = XWindowAttributes()
        if not self.x.XGetWindowAttributes(display, window, ctypes.byref(attributes)) or \
                attributes.map_state != IS_VIEWABLE:
            return None
        count, order = ctypes.c_int(), ctypes.c_int()
        found = self.ext.XShapeGetRectangles(display, window, SHAPE_BOUNDING, ctypes.byref(count),
                                             ctypes.byref(order))
        rects = [(found[i].x + attributes.x, found[i].y + attributes.y, found[i].width, found[i].height)
                 for i in range(count.value)] if found else []
        if found:
            self.x.XFree(found)
        return rects

    def above(self, window):
        """The top-level windows over `window`, lowest first."""
        display = self.screen.display
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(display, self.screen.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        order = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return order[order.index(window) + 1:] if window in order else []

    def take(self, window, rect):
        """(picture of `rect` on the screen, the shape of `window`, the shapes of the windows over it)."""
        display = self.screen.display
        self.x.XGrabServer(display)
        try:
            shape = self.shape(window) or []
            over = [r for upper in self.above(window) for r in (self.shape(upper) or [])]
            picture = self.screen.read(rect)
        finally:
            self.x.XUngrabServer(display)
            self.x.XSync(display, 0)
        return picture, shape, over


def stale_points(picture, rect, shape, over, areas):
    """The bright points of `areas` (screen rectangles inside `rect`) that lie in a hole of `shape` and
    under none of the rectangles `over`."""
    data, line = picture
    bands = {}
    for x, y, w, h in shape + over:
        for row in range(y, y + h):
            bands.setdefault(row, []).append((x, x + w))
    level = b"[\\x%02x-\\xff]" % (BRIGHT + 1)
    bright = re.compile(b"(?=" + level * 3 + b")", re.S)
    stale = 0
    for left, top, right, bottom in areas:
        for row in range(top, bottom):
            start = (row - rect[1]) * line + (left - rect[0]) * 4
            segment = data[start:start + (right - left) * 4]
            covered = bands.get(row, [])
            for match in bright.finditer(segment):
                if match.start() % 4:
                    continue
                column = left + match.start() // 4
                if not any(a <= column < b for a, b in covered):
                    stale += 1
    return stale


def area_picture(picture, rect, area):
    """(bytes of `area` in the picture, whether any of its points is bright)."""
    data, line = picture
    left, top, right, bottom = area
    rows = b"".join(data[(row - rect[1]) * line + (left - rect[0]) * 4:(row - rect[1]) * line + (right - rect[0]) * 4]
                    for row in range(top, bottom))
    level = b"[\\x%02x-\\xff]" % (BRIGHT + 1)
    bright = any(m.start() % 4 == 0 for m in re.finditer(b"(?=" + level * 3 + b")", rows, re.S))
    return rows, bright


class Blinks:
    """Per label: its last picture with text, and since when it shows none."""

    def __init__(self, areas):
        self.areas = areas
        self.last = [None] * len(areas)
        self.blank_since = [None] * len(areas)
        self.blank_pictures = [0] * len(areas)
        self.refreshes = self.blinks = self.pictures_in_blinks = 0

    def see(self, picture, rect, now, folder):
        for i, area in enumerate(self.areas):
            rows, bright = area_picture(picture, rect, area)
            if not bright:
                if self.last[i] is not None:
                    if self.blank_since[i] is None:
                        self.blank_since[i] = now
                        if self.blinks < 3:
                            write_picture(picture, rect, os.path.join(folder, "blank-%d.ppm" % self.blinks))
                    self.blank_pictures[i] += 1
                continue
            if self.blank_since[i] is not None:
                if now - self.blank_since[i] < BLINK:
                    self.blinks += 1
                    self.pictures_in_blinks += self.blank_pictures[i]
                self.refreshes += 1
            elif self.last[i] is not None and rows != self.last[i]:
                self.refreshes += 1
            self.blank_since[i] = None
            self.blank_pictures[i] = 0
            self.last[i] = rows


def write_picture(picture, rect, path):
    data, line = picture
    width, height = rect[2] - rect[0], rect[3] - rect[1]
    out = bytearray()
    for y in range(height):
        row = data[y * line:y * line + width * 4]
        for x in range(width):
            out += bytes((row[4 * x + 2], row[4 * x + 1], row[4 * x]))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + bytes(out))


def write_tree(folder):
    """Many small files and some larger ones: the backup's texts change often for half a minute."""
    pages_as_user.write_tree(os.path.join(folder, "large"), "l", 300, 1 << 20)
    for group in range(40):
        pages_as_user.write_tree(os.path.join(folder, "small", "g%02d" % group), "s", 150, 24 << 10)


def progress_labels(d, page):
    windows = d.windows()
    return [w.rect for w in windows if w.parent == page.handle and w.cls == "OrvelLabel" and w.visible]


def one_run(d, p, moment, program, folder):
    p.fixture(folder, "WriteLocalBackupFixture")
    p.link_drive()
    p.child(folder, "WriteRepositoryUser")
    p.define_source_drive(folder)
    write_tree(p.source)
    process = d.launch(folder, program=os.path.abspath(program))
    try:
        d.wait_main_window()
        p.wait_page("Home page", seconds=90)
        windows = d.windows()
        main, frame = as_user.main_windows(windows)
        buttons = {b.id: b for b in as_user.children(windows, main, "OrvelButton")}
        as_user.click_window(buttons[108])
        page = pages_as_user.progress_page(d)
        areas = [r for r in progress_labels(d, page) if r[2] > r[0] and r[3] > r[1]]
        rect = main.rect
        areas = [(max(a[0], rect[0]), max(a[1], rect[1]), min(a[2], rect[2]), min(a[3], rect[3])) for a in areas]
        done = threading.Event()

        def watch():
            try:
                pages_as_user.summary_page(d, seconds=600)
            finally:
                done.set()
        threading.Thread(target=watch, daemon=True).start()
        taken, seen, run, longest = 0, 0, None, 0.0
        blinks = Blinks(areas)
        started = time.monotonic()
        while not done.is_set():
            now = time.monotonic()
            picture, shape, over = moment.take(main.display, rect)
            taken += 1
            blinks.see(picture, rect, now, folder)
            if stale_points(picture, rect, shape, over, areas) > 0:
                if seen < 3:
                    write_picture(picture, rect, os.path.join(folder, "old-text-%d.ppm" % seen))
                seen += 1
                run = now if run is None else run
                longest = max(longest, now - run)
            else:
                run = None
            time.sleep(0.002)
        d.screenshot(folder, "summary.png")
        print("  the backup's pictures took %.1f s; label refreshes %d, blinks blank %d (%d pictures)"
              % (time.monotonic() - started, blinks.refreshes, blinks.blinks, blinks.pictures_in_blinks), flush=True)
        return taken, seen, longest, blinks
    finally:
        d.end(process, folder)
        p.restore_letters()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--program", action="append", required=True, help="a program to measure (may repeat)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program, alternating")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("measure: needs a display (DISPLAY)")
    os.makedirs(args.work, exist_ok=True)
    d = as_user.Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    p = pages_as_user.Pages(d)
    _hide.set_managed(d.wine_run, "N")
    moment = Moment()
    results = {program: [] for program in args.program}
    for run in range(args.runs):
        for program in args.program:
            folder = os.path.join(d.work, "run-%d-program-%d" % (run + 1, args.program.index(program) + 1))
            taken, seen, longest, blinks = one_run(d, p, moment, program, folder)
            results[program].append((taken, seen, longest, blinks))
            print("%s run %d: %d pictures, %d with an old text showing, longest %.3f s"
                  % (program, run + 1, taken, seen, longest), flush=True)
    for program, rows in results.items():
        shares = [seen / taken if taken else 0.0 for taken, seen, _, _ in rows]
        print("%s: pictures with an old text showing %.1f%% (median of %d runs, %s), longest %.3f s"
              % (program, 100 * statistics.median(shares), len(rows),
                 ", ".join("%d of %d" % (s, t) for t, s, _, _ in rows), max(l for _, _, l, _ in rows)))
        print("%s: labels blinking blank %d times in %d refreshes (%d pictures; runs: %s)"
              % (program, sum(b.blinks for *_, b in rows), sum(b.refreshes for *_, b in rows),
                 sum(b.pictures_in_blinks for *_, b in rows),
                 ", ".join("%d of %d" % (b.blinks, b.refreshes) for *_, b in rows)))


if __name__ == "__main__":
    main()
