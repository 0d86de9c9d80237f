#!/usr/bin/env python3
"""Opens the help window of OrvelBackup.exe as a user would and closes it again.

Uses the shell's driver (shell_as_user.py): the program runs through the build's wine-run.sh in a
fresh folder under --work with its temporary folder (TMP and TEMP) in that folder, its windows are
read through WindowReport.exe, command 117 is posted to the main window as its click would send it
(no control carries it), clicks go through xdotool and screenshots are saved in the case's folder.
Needs DISPLAY.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import Driver, Failure, check, log_lines, main_windows  # noqa: E402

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


def pages(folder):
    return sorted(glob.glob(os.path.join(folder, "temp", "wbf*.html")))


def post_help_command(d, folder):
    subprocess.run([d.wine_run, d.report, "--command", "ORVELBACKUP", "117"], cwd=folder, capture_output=True,
                   timeout=60)


def wait_until(what, predicate, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.5)
    raise Failure("timed out waiting for " + what)


def close_box(window):
    """The close box at the right end of the window's caption."""
    left, top, right, bottom = window.rect
    return right - 14, top + 12


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "click", "1"], check=True)


def start_with_temp(d, folder):
    """Starts the program with its temporary folder in `folder`\\temp (a command line that sets TMP
    and TEMP first: Wine takes both from its registry, not from the Linux environment)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "temp"))
    with open(os.path.join(folder, "Options.cfg"), "wb"):
        pass
    temp = windows_path(d.build, os.path.join(folder, "temp"))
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
        time.sleep(3)
        d.wait_for("the main window", main_windows)
        time.sleep(2)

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
        click(x, y)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("help_window_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    failures = []
    try:
        case_help(d, failures)
    except (Failure, OSError, IndexError, subprocess.SubprocessError) as e:
        failures.append("help: %s" % e)
    print("help: %s" % ("ok" if not failures else "FAILED"), flush=True)
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
