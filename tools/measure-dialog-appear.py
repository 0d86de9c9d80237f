#!/usr/bin/env python3
"""Measures how a floating window appears after the press that opens it: whether the screen shows it
being built (an empty box, a caption of the platform's own, buttons without their texts) before its
first whole picture, and for how long, for one or more builds of the program, run in turn (A, B, A,
B, ...) on the same display, with busy processes beside it when asked.

Run it as tools/measure-dialog-hide.py is run (its head says how: a display of its own without a
window manager, a copy of a build's Wine prefix, the tests built), e.g.

    cp -a build/wine-prefix /tmp/measure-prefix
    bash -c 'source tools/xvfb.sh; trap "WINEPREFIX=/tmp/measure-prefix wineserver -k; orvel_stop_xvfb" EXIT
             WINEPREFIX=/tmp/measure-prefix tools/measure-dialog-appear.py --build build \\
             --work build/measure-appear --dialogs exit,login --program before=/tmp/before/OrvelBackup.exe \\
             --program after=build/OrvelBackup.exe --rounds 3 --presses 4 --burn 8'

The program's windows are its own (Wine's "Managed" off, as tools/run.sh starts it on such a
display). The dialogs:
  exit      the question Exit asks with the daily schedule on (the defaults, on the Login page);
  login     the Login page's destinations dialog, opened by the Repository button;
  home      Home's destinations dialog (measure-dialog-hide.py's account and repository).
Each start of a program opens the dialog once to learn its rectangle and answers it by CANCEL;
then, `--presses` times: the rectangle's picture is read (the page), the opener is pressed through
XTest and the rectangle is read every few milliseconds for `--capture` seconds; once the dialog has
settled a second its picture is read (whole), and it is answered by CANCEL. Of the points where the
whole dialog differs from the page: the first picture where a twentieth of them changed is the
dialog's first sight, and the first picture from which on every picture shows the whole dialog at
`--share` of them is its first whole one. A press's figures: the time from the first sight to the
first whole picture (0 when the dialog appeared whole), the share of the whole dialog the first
sight showed, and the distinct pictures in between. Per dialog and program it prints the presses
seen being built, the highest and median building time, and the pictures in between.
"""
import argparse
import importlib.util
import multiprocessing
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "Forms"))
import as_user  # noqa: E402

_found = importlib.util.spec_from_file_location("measure_dialog_hide", os.path.join(HERE, "measure-dialog-hide.py"))
_hide = importlib.util.module_from_spec(_found)
_found.loader.exec_module(_hide)

IDC_EXIT, IDC_LOGIN_BUTTON, IDC_LOGIN_REPOSITORY, IDC_HOME_DEST = 116, 3011, 3020, 165
# The first sight: this share of the dialog's points changed from the page.
FIRST_SIGHT = 0.05


class ExitScene(_hide.Scene):
    name = "exit question"

    def start(self, folder):
        os.makedirs(folder, exist_ok=True)
        # An empty "Options.cfg": the defaults (the daily schedule on), and the program stays here.
        open(os.path.join(folder, "Options.cfg"), "wb").close()
        process = self.d.launch(folder)
        self.d.wait_main_window()
        self.d.wait_page_holding("the Login page", IDC_LOGIN_BUTTON, 60)
        return process, folder

    def opener(self):
        main = as_user.main_windows(self.d.windows())[0]
        return as_user.button(self.d.windows(), main, IDC_EXIT)


class LoginScene(_hide.LoginScene):
    def opener(self):
        windows = self.d.windows()
        return as_user.control(windows, as_user.shown_page(windows, IDC_LOGIN_BUTTON), IDC_LOGIN_REPOSITORY)


class HomeScene(_hide.HomeScene):
    def opener(self):
        windows = self.d.windows()
        return as_user.control(windows, as_user.shown_page(windows, 2001), IDC_HOME_DEST)


SCENES = {"exit": ExitScene, "login": LoginScene, "home": HomeScene}


def shown_dialog(d):
    return d.wait_for("the dialog", as_user.dialogs, seconds=30)[0]


def cancel(d, dialog):
    windows = d.windows()
    as_user.click_window([w for w in windows if w.parent == dialog.handle and w.cls == "OrvelButton"
                          and w.text == "CANCEL"][0])
    d.wait_dialog_gone(seconds=30)
    time.sleep(1.0)


def shares(frame, page, whole, points):
    """Of `points`: the share that changed from the page, and the share that shows the whole dialog."""
    changed = showing = 0
    for i in points:
        pixel = (frame[0][i], frame[1][i], frame[2][i])
        if pixel != (page[0][i], page[1][i], page[2][i]):
            changed += 1
        if pixel == (whole[0][i], whole[1][i], whole[2][i]):
            showing += 1
    return changed / len(points), showing / len(points)


def appearing(frames, page, whole, share):
    """(seconds from the first sight to the first whole picture, share of the whole dialog at the
    first sight, distinct pictures in between); None when the dialog was not seen whole."""
    points = [i for i in range(len(whole[0])) if any(page[c][i] != whole[c][i] for c in range(3))]
    if not points:
        return None
    seen = [(seconds, frame) + shares(frame, page, whole, points) for seconds, frame in frames]
    first = next((i for i, (_, _, changed, _) in enumerate(seen) if changed >= FIRST_SIGHT), None)
    if first is None:
        return None
    whole_from = None
    for i in range(len(seen) - 1, first - 1, -1):
        if seen[i][3] < share:
            break
        whole_from = i
    if whole_from is None:
        return None
    between = {frame for _, frame, _, _ in seen[first:whole_from]}
    return seen[whole_from][0] - seen[first][0], seen[first][3], len(between)


def save_pictures(folder, rect, frames, page, whole, step=5):
    """The distinct pictures of a press, in order, as PPM files of the grid (every `step`-th point)."""
    os.makedirs(folder, exist_ok=True)
    width = (rect[2] - rect[0] + step - 1) // step
    seen = []
    for seconds, frame in [(-1.0, page)] + frames + [(99.0, whole)]:
        if seen and seen[-1] == frame:
            continue
        seen.append(frame)
        height = len(frame[0]) // width
        pixels = bytearray()
        for i in range(width * height):
            pixels += bytes((frame[2][i], frame[1][i], frame[0][i]))
        with open(os.path.join(folder, "%02d-%+.3f.ppm" % (len(seen), seconds)), "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + bytes(pixels))


def measure_press(d, screen, scene, rect, capture, share, pictures=None):
    opener = scene.opener()
    as_user.move_to(*as_user.centre(opener))
    time.sleep(0.5)
    page = screen.grid(rect)
    frames = []
    start = screen.click()
    while time.monotonic() - start < capture:
        frames.append((time.monotonic() - start, screen.grid(rect)))
        time.sleep(0.002)
    dialog = shown_dialog(d)
    time.sleep(1.0)
    whole = screen.grid(rect)
    cancel(d, dialog)
    if pictures:
        save_pictures(pictures, rect, frames, page, whole)
    return appearing(frames, page, whole, share)


def run(d, screen, scene, program, presses, folder, capture, share, pictures=None):
    d.exe = program
    process, folder = scene.start(folder)
    found = []
    try:
        time.sleep(2)
        as_user.click_window(scene.opener())
        dialog = shown_dialog(d)
        time.sleep(1.0)
        windows = d.windows()
        rect = [w for w in windows if w.handle == dialog.handle][0].rect
        # The frame's whole rectangle as well: what it showed beyond its shape (the platform's caption
        # above the pane) is part of the dialog's appearing.
        for frame in [w for w in windows if w.cls == "ORVELTRANSDLG" and w.display]:
            rect = (min(rect[0], frame.rect[0]), min(rect[1], frame.rect[1]),
                    max(rect[2], frame.rect[2]), max(rect[3], frame.rect[3]))
        cancel(d, dialog)
        for press in range(presses):
            result = measure_press(d, screen, scene, rect, capture, share,
                                   os.path.join(pictures, "press-%d" % (press + 1)) if pictures else None)
            found.append(result)
            print("  %s" % ("not seen whole within %g s" % capture if result is None else
                            "built for %.3f s; first sight showed %.0f%% of it; %d pictures between" %
                            (result[0], 100 * result[1], result[2])), flush=True)
            time.sleep(1.0)
    finally:
        d.end(process, folder)
    return found


def figures(results):
    seen = [r for r in results if r is not None]
    if not seen:
        return "%d presses, none seen whole" % len(results)
    built = sorted(r[0] for r in seen)
    partial = [r for r in seen if r[0] > 0]
    return ("%d presses: %d seen being built; building time median %.3f s, highest %.3f s; first sight "
            "lowest %.0f%% of the dialog; pictures in between at most %d%s" % (
                len(results), len(partial), statistics.median(built), built[-1], 100 * min(r[1] for r in seen),
                max(r[2] for r in seen),
                "" if len(seen) == len(results) else "; %d not seen whole" % (len(results) - len(seen))))


def burn(stop):
    while not stop.is_set():
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--presses", type=int, default=4, help="measured presses a start of a program")
    parser.add_argument("--rounds", type=int, default=1, help="starts of each program, taking turns")
    parser.add_argument("--dialogs", default="exit", help="of " + ",".join(SCENES) + ", in order")
    parser.add_argument("--program", action="append", help="label=path; several take turns (default: the build's)")
    parser.add_argument("--capture", type=float, default=2.0, help="seconds the screen is read after a press")
    parser.add_argument("--share", type=float, default=0.99, help="share of the points that must show the dialog")
    parser.add_argument("--pictures", help="a folder: each press's distinct pictures saved there as PPM")
    parser.add_argument("--burn", type=int, default=0, help="busy processes beside the program")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("WINEPREFIX"):
        raise SystemExit("measure: needs DISPLAY and WINEPREFIX (a copy of the build's prefix)")
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    wine_run = os.path.join(work, "wine-run.sh")
    with open(wine_run, "w") as f:
        f.write("#!/bin/sh\nexport WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=en_US.UTF-8 "
                "LC_ALL=en_US.UTF-8\nexec wine \"$@\"\n")
    os.chmod(wine_run, 0o755)
    d = as_user.Driver(build, work)
    d.wine_run = wine_run
    d.prefix = os.environ["WINEPREFIX"]
    programs = _hide.take_programs(args.program, build, work)
    screen = _hide.Screen()
    stop = multiprocessing.Event()
    burners = [multiprocessing.Process(target=burn, args=(stop,), daemon=True) for _ in range(args.burn)]
    for burner in burners:
        burner.start()
    print("load average at the start: %s" % open("/proc/loadavg").read().split()[:3], flush=True)
    results = {}
    try:
        for name in args.dialogs.split(","):
            scene = SCENES[name](d)
            try:
                _hide.set_managed(wine_run, "N")
                d.exe = programs[0][1]
                scene.prepare(work)
                for round_ in range(args.rounds):
                    for label, program in programs:
                        folder = os.path.join(work, name, label)
                        print("%s, %s, round %d:" % (scene.name, label, round_ + 1), flush=True)
                        results.setdefault((scene.name, label), []).extend(
                            run(d, screen, scene, program, args.presses, folder, args.capture, args.share,
                                os.path.join(args.pictures, name, label, "round-%d" % (round_ + 1))
                                if args.pictures else None))
            finally:
                scene.finish()
    finally:
        stop.set()
        for burner in burners:
            burner.join(timeout=5)
    print("load average at the end: %s" % open("/proc/loadavg").read().split()[:3], flush=True)
    for (scene_name, label), found in results.items():
        print("%s, %s: %s" % (scene_name, label, figures(found)))


if __name__ == "__main__":
    main()
