#!/usr/bin/env python3
"""Measures how often the Progress page shows its see-through colour itself (the main window's colour
key, a dark purple) instead of what lies beneath it: with Wine the key colour is a hole in the main
window's X shape, so a point of the screen that shows exactly that colour is one the display never
cut out, a window drawn in the key colour outside what the shape follows, or a picture put on the
screen before its hole was made.

Run it through tools/measure-see-through.sh, which gives it a private display without a window
manager and a copy of the build's Wine prefix as a display slot of its own:

    tools/measure-see-through.sh --tool key-colour --runs 3 --burn 6 before/OrvelBackup.exe build/OrvelBackup.exe

Each run starts a program (the given ones in turn: A, B, A, B, ...) logged in to a local repository
on R:\\ with the drive D:\\ (`--large` files of 1 MiB and 6,000 of 24 KiB) to back up and presses Full
Backup. From then on the screen over the page is read every few milliseconds: a picture with at
least SOME points of the key colour inside the rectangle of one of the page's labels (the title,
the explanation line, the status box under it, the detail) shows the rectangle. Meanwhile
the explanation's text is read over and over (each reading takes a Wine process, a few tenths of
a second, more on a busy machine); once they say the data upload started, Pause and then Continue
are pressed `--continues` times (a second and a half apart, while the upload lasts); after the
Summary page, its Continue is pressed and the Home page is read a few seconds more. Each run of
pictures with the rectangle is put down to what came just before it: a press of Continue (up to
CAUSE seconds before its first picture), the start of the data upload (between the last reading
without it and CAUSE seconds after the first with it), another change of the explanation's text
(likewise), the Summary's Continue, or nothing known. It prints, per program, the pictures with the
rectangle per Continue and per start of the data upload, and the pictures with key-coloured points
elsewhere on the page (the first pictures of each kind are kept as key-N.ppm in the run's folder).
"""
import argparse
import array
import importlib.util
import multiprocessing
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "Forms"))
import as_user  # noqa: E402
import pages_as_user  # noqa: E402


def _load(name, file):
    found = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


_hide = _load("measure_dialog_hide", "measure-dialog-hide.py")
_through = _load("measure_see_through", "measure-see-through.py")

# The main window's colour key, RGB(30, 0, 30), as a 32-bit point of the screen read (blue, green,
# red, and a fourth byte that Xvfb leaves 0 or 255).
KEY_POINTS = (0x001E001E, 0xFF1E001E)
# A picture shows the rectangle when this many points of a label's rectangle are key-coloured
# (text edges blend the key with the text's colour; they never are the key itself).
SOME = 50
# A run of pictures with the rectangle is put down to an event this many seconds before its start.
CAUSE = 1.5
# The explanation's texts of the data upload's start.
UPLOAD_TEXTS = ("organizing the data for upload", "already has")
PAUSE_ID, EXPLANATION_ID, SUMMARY_BUTTON_ID = 9005, 9014, 15003
LABELS = {9001: "status", 9002: "detail", 9004: "title", 9014: "explanation"}


def key_points(data, line, rect, area):
    """Key-coloured points of `area` (screen rectangle inside `rect`) in a picture of `rect`."""
    left, top, right, bottom = area
    found = 0
    for row in range(top, bottom):
        start = (row - rect[1]) * line + (left - rect[0]) * 4
        points = array.array("I", data[start:start + (right - left) * 4])
        found += sum(points.count(k) for k in KEY_POINTS)
    return found


def everywhere_points(data, line, rect):
    """Key-coloured points of a whole picture of `rect`."""
    width = rect[2] - rect[0]
    if line == width * 4:
        points = array.array("I", data[:line * (rect[3] - rect[1])])
        return sum(points.count(k) for k in KEY_POINTS)
    return key_points(data, line, rect, rect)


class Sampler(threading.Thread):
    """Reads the page's rectangle until stopped: per picture its time, the key points inside each of
    the `areas` (the page's labels) and elsewhere on the page; the first pictures with key points
    are kept."""

    def __init__(self, screen, page_rect, areas, folder):
        super().__init__(daemon=True)
        self.screen, self.rect, self.areas, self.folder = screen, page_rect, areas, folder
        self.samples = []
        self.kept = 0
        self.stop = threading.Event()

    def run(self):
        rect = self.rect
        while not self.stop.is_set():
            now = time.monotonic()
            data, line = self.screen.read(rect)
            inside = [key_points(data, line, rect, area) for area in self.areas.values()]
            elsewhere = everywhere_points(data, line, rect) - sum(inside)
            self.samples.append((now, dict(zip(self.areas, inside)), elsewhere))
            if (max(inside, default=0) >= SOME or elsewhere >= SOME) and self.kept < 6:
                _through.write_picture((data, line), rect, os.path.join(self.folder, "key-%d.ppm" % self.kept))
                self.kept += 1
            time.sleep(0.002)


def episodes(samples, shows):
    """Runs of consecutive pictures for which `shows(sample)` holds: (start time, pictures)."""
    found, start, count = [], None, 0
    for sample in samples:
        if shows(sample):
            if start is None:
                start = sample[0]
            count += 1
        elif start is not None:
            found.append((start, count))
            start, count = None, 0
    if start is not None:
        found.append((start, count))
    return found


def cause_of(start, events):
    """The event a run of pictures starting at `start` is put down to: the latest one that may have
    come before it. A text change is known to lie between two readings: (kind, earliest, seen)."""
    best = None
    for kind, earliest, seen in events:
        if earliest <= start <= seen + CAUSE and (best is None or earliest > best[1]):
            best = (kind, earliest)
    return best[0] if best else "unknown"


class Texts(threading.Thread):
    """Reads the explanation's text until stopped; a change is an event (kind, time of the reading
    before, time of the reading that saw it). The readings are written to texts.txt."""

    def __init__(self, d, explanation, events, folder):
        super().__init__(daemon=True)
        self.d, self.explanation, self.events = d, explanation, events
        self.record = os.path.join(folder, "texts.txt")
        self.stop = threading.Event()
        self.upload = threading.Event()
        self.readings = 0

    def run(self):
        last, before = None, time.monotonic()
        while not self.stop.is_set():
            shown = self.d.label_text(self.explanation)
            now = time.monotonic()
            self.readings += 1
            with open(self.record, "a") as f:
                f.write("%.3f\t%r\n" % (now, shown))
            if shown is None:
                continue
            upload = any(t in shown for t in UPLOAD_TEXTS)
            if last is not None and shown != last and not (upload and not self.upload.is_set()):
                self.events.append(("explanation", before, now))
            if upload and not self.upload.is_set():
                self.events.append(("upload", before, now))
                self.upload.set()
            last, before = shown, now


def write_tree(folder, large):
    """`large` files of 1 MiB (the data upload lasts a while) and 6,000 of 24 KiB."""
    pages_as_user.write_tree(os.path.join(folder, "large"), "l", large, 1 << 20)
    for group in range(40):
        pages_as_user.write_tree(os.path.join(folder, "small", "g%02d" % group), "s", 150, 24 << 10)


def one_run(d, p, screen, program, folder, continues, large):
    p.fixture(folder, "WriteLocalBackupFixture")
    p.link_drive()
    p.child(folder, "WriteRepositoryUser")
    p.define_source_drive(folder)
    write_tree(p.source, large)
    process = d.launch(folder, program=os.path.abspath(program))
    events = []
    sampler = texts = None
    try:
        d.wait_main_window()
        p.wait_page("Home page", seconds=90)
        windows = d.windows()
        main, _ = as_user.main_windows(windows)
        buttons = {b.id: b for b in as_user.children(windows, main, "OrvelButton")}
        as_user.click_window(buttons[108])
        began = time.monotonic()
        events.append(("full backup", began, began))
        page = pages_as_user.progress_page(d)
        windows = d.windows()
        rect = tuple(max(a, b) if i < 2 else min(a, b) for i, (a, b) in enumerate(zip(page.rect, main.rect)))
        explanation = as_user.control(windows, page, EXPLANATION_ID)
        areas = {}
        for label in windows:
            if label.parent == page.handle and label.cls == "OrvelLabel" and label.visible:
                area = (max(label.rect[0], rect[0]), max(label.rect[1], rect[1]), min(label.rect[2], rect[2]),
                        min(label.rect[3], rect[3]))
                if area[2] > area[0] and area[3] > area[1]:
                    areas[LABELS.get(label.id, str(label.id))] = area
        sampler = Sampler(screen, rect, areas, folder)
        sampler.start()
        texts = Texts(d, explanation, events, folder)
        texts.start()
        if not texts.upload.wait(600):
            raise as_user.Failure("the data upload was not seen starting (%d readings)" % texts.readings)
        pressed = 0
        pause = as_user.control(d.windows(), page, PAUSE_ID)
        for _ in range(continues):
            time.sleep(1.5)
            if [w for w in d.windows() if w.id == SUMMARY_BUTTON_ID and w.visible]:
                break
            as_user.click_window(pause)
            time.sleep(1.5)
            before = time.monotonic()
            as_user.click_window(pause)
            events.append(("continue", before, time.monotonic()))
            pressed += 1
        summary = pages_as_user.summary_page(d, seconds=600)
        texts.stop.set()
        time.sleep(1)
        as_user.click_window(as_user.control(d.windows(), summary, SUMMARY_BUTTON_ID))
        now = time.monotonic()
        events.append(("summary continue", now, now))
        p.wait_page("Home page")
        time.sleep(3)
    finally:
        for thread in (sampler, texts):
            if thread is not None:
                thread.stop.set()
                thread.join(timeout=10)
        d.end(process, folder)
        p.restore_letters()
    shown = episodes(sampler.samples, lambda sample: max(sample[1].values(), default=0) >= SOME)
    elsewhere = episodes(sampler.samples, lambda sample: sample[2] >= SOME)
    by_cause = {}
    for start, count in shown:
        by_cause.setdefault(cause_of(start, events), []).append(count)
    began = events[0][1]

    def where(start, count):
        run = [sample for sample in sampler.samples if start <= sample[0]][:count]
        return "+".join(name for name in sampler.areas if any(sample[1][name] >= SOME for sample in run))
    print("  events: %s" % ", ".join("%s %.2f-%.2f s" % (kind, earliest - began, seen - began)
                                      for kind, earliest, seen in events))
    print("  %d pictures in %.1f s; %d Continue pressed; the rectangle over a label: %s; key points elsewhere "
          "on the page: %s" % (
              len(sampler.samples), sampler.samples[-1][0] - sampler.samples[0][0] if sampler.samples else 0.0,
              pressed,
              ", ".join("%s at %.2f s (%d pictures, %s)" % (cause_of(s, events), s - began, c, where(s, c))
                        for s, c in shown) or "none",
              ", ".join("at %.2f s (%d pictures)" % (s - began, c) for s, c in elsewhere) or "none"), flush=True)
    return {"pictures": len(sampler.samples), "continues": pressed, "by_cause": by_cause,
            "elsewhere": sum(c for _, c in elsewhere)}


def burn(stop, parent):
    # Ends with the measure too when that is killed.
    while not stop.is_set() and os.getppid() == parent:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--program", action="append", required=True, help="a program to measure (may repeat)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program, alternating")
    parser.add_argument("--continues", type=int, default=3, help="Pause and Continue pressed in a run's upload")
    parser.add_argument("--burn", type=int, default=0, help="busy processes beside the program")
    parser.add_argument("--large", type=int, default=900, help="files of 1 MiB to back up")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("measure: needs a display (DISPLAY)")
    os.makedirs(args.work, exist_ok=True)
    d = as_user.Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    p = pages_as_user.Pages(d)
    _hide.set_managed(d.wine_run, "N")
    screen = _hide.Screen()
    stop = multiprocessing.Event()
    burners = [multiprocessing.Process(target=burn, args=(stop, os.getpid()), daemon=True) for _ in range(args.burn)]
    for burner in burners:
        burner.start()
    print("load average at the start: %s" % open("/proc/loadavg").read().split()[:3], flush=True)
    results = {program: [] for program in args.program}
    try:
        for run in range(args.runs):
            for n, program in enumerate(args.program):
                folder = os.path.join(d.work, "run-%d-program-%d" % (run + 1, n + 1))
                print("%s run %d:" % (program, run + 1), flush=True)
                results[program].append(one_run(d, p, screen, program, folder, args.continues, args.large))
    finally:
        stop.set()
        for burner in burners:
            burner.join(timeout=5)
    print("load average at the end: %s" % open("/proc/loadavg").read().split()[:3], flush=True)
    for program, rows in results.items():
        continues = sum(r["continues"] for r in rows)
        after_continue = [c for r in rows for c in r["by_cause"].get("continue", [])]
        at_upload = [c for r in rows for c in r["by_cause"].get("upload", [])]
        other = {k: sum(sum(v) for r in rows for kk, v in r["by_cause"].items() if kk == k)
                 for k in {k for r in rows for k in r["by_cause"]} - {"continue", "upload"}}
        print("%s: %d runs, %d pictures; the rectangle: %d pictures after %d Continue (%.2f a press; runs of "
              "pictures %s), %d pictures at %d upload starts (%.2f a start; %s); other: %s; pictures with key "
              "points elsewhere on the page: %d" % (
                  program, len(rows), sum(r["pictures"] for r in rows), sum(after_continue), continues,
                  sum(after_continue) / continues if continues else 0.0, after_continue or "none", sum(at_upload),
                  len(rows), sum(at_upload) / len(rows), at_upload or "none", other or "none",
                  sum(r["elsewhere"] for r in rows)), flush=True)
        if rows:
            print("%s: median pictures with the rectangle a run %.1f" % (
                program, statistics.median(sum(sum(v) for v in r["by_cause"].values()) for r in rows)))


if __name__ == "__main__":
    main()
