#!/usr/bin/env python3
"""The automatic update as a user meets it: the program, copied into a fresh folder, logs in
automatically to the repository test server, which offers a newer package; the program installs it
over itself, shows no window, ends and starts again with "-RESTART".

The program here is the build's update probe (the program as it is, with the update host named by
ORVEL_UPDATE_HOST for this test alone). Uses the shell's driver for windows and screenshots.
"""
import argparse
import io
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_as_user import Driver, Failure, check, main_windows  # noqa: E402

PACKAGE = "Orvel.3.00.009.R64.zip"
MARKER = b"installed by the update\r\n"


def control(address, line):
    with socket.create_connection((address, 4443), timeout=30) as s:
        s.sendall((line + "\n").encode("latin-1"))
        answer = b""
        while not answer.endswith(b"\n"):
            part = s.recv(65536)
            if not part:
                break
            answer += part
    if not answer.startswith(b"OK"):
        raise Failure("the test server refused %r: %r" % (line, answer))


def quote(text):
    return urllib.parse.quote(text, safe="")


def restart_processes(folder):
    """The Wine processes whose command line names this folder's program with "-RESTART"."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().decode("latin-1").split("\0")
        except OSError:
            continue
        if "-RESTART" in words and any(w.endswith("OrvelBackup.exe") for w in words):
            found.append(int(pid))
    return found


def case_update_and_restart(d, args, failures):
    folder = os.path.join(d.work, "update-install")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    probe = os.path.join(d.build, "tests", "OrvelBackupUpdateProbe.exe")
    program = os.path.join(folder, "OrvelBackup.exe")
    shutil.copyfile(probe, program)
    with open(program, "rb") as f:
        old_bytes = f.read()
    # An "Options.cfg" keeps the writer in the folder; it writes the options and the user record.
    open(os.path.join(folder, "Options.cfg"), "wb").close()
    env = dict(os.environ, ORVEL_REPO_SERVER=args.server)
    subprocess.run([d.wine_run, os.path.join(d.build, "tests", "AutoUpdateTest.exe"), "--child=WriteAutoLoginFiles"],
                   cwd=folder, env=env, timeout=120, capture_output=True, check=True)

    control(args.server, "RESET")
    control(args.server, "USER %s %s" % (quote("ALICE"), quote("secret")))
    control(args.server, "USER %s %s" % (quote("DAVEDU"), quote("DAVEDU")))
    store = os.path.join(args.server_dir, "store", "DAVEDU")
    os.makedirs(store, exist_ok=True)
    package = io.BytesIO()
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("OrvelBackup.exe", old_bytes)
        z.writestr("UpdateMarker.txt", MARKER)
    with open(os.path.join(store, PACKAGE), "wb") as f:
        f.write(package.getvalue())
    control(args.server, "KNOB updates %s" % quote("Orvel.3.00.002.R64.zip\r\n%s\r\nEND\r\n" % PACKAGE))

    log = open(os.path.join(folder, "wine-output.txt"), "wb")
    first = subprocess.Popen([d.wine_run, program], cwd=folder, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                             env=dict(os.environ, ORVEL_UPDATE_HOST=args.server))
    restarted = []
    try:
        # A window reader started with the program can inherit the output of the Wine processes
        # the program's start brings up, and then waits for them: it starts once they are up.
        time.sleep(3)
        deadline = time.time() + 150
        saw_window = False
        while first.poll() is None and time.time() < deadline:
            saw_window = saw_window or (main_windows(d.windows()) is not None and not restart_processes(folder))
            time.sleep(1)
        if first.poll() is None:
            raise Failure("the updating program did not end")
        check(not saw_window, "the updating program showed its main window", failures)
        check(first.returncode == 0, "the updating program's exit code %d" % first.returncode, failures)
        d.screenshot(folder, "1-after-update.png")
        with open(os.path.join(folder, "UpdateMarker.txt"), "rb") as f:
            check(f.read() == MARKER, "the new file's bytes", failures)
        with open(program + ".old", "rb") as f:
            check(f.read() == old_bytes, "OrvelBackup.exe.old is not the program that ran", failures)
        names = os.listdir(os.path.join(folder, "AppLog"))
        check(any(n.endswith("-Finished.log") for n in names), "no finished event log: %s" % names, failures)
        deadline = time.time() + 60
        while not restarted and time.time() < deadline:
            restarted = restart_processes(folder)
            time.sleep(1)
        check(bool(restarted), "no process runs the program with -RESTART", failures)
        if restarted:
            d.wait_for("the restarted program's main window", main_windows)
            d.screenshot(folder, "2-restarted.png")
            subprocess.run([d.wine_run, d.report, "--command", "ORVELBACKUP", "116"], cwd=folder,
                           capture_output=True, timeout=60)
            deadline = time.time() + 60
            while restart_processes(folder) and time.time() < deadline:
                time.sleep(1)
            check(not restart_processes(folder), "the restarted program did not end after Exit", failures)
    finally:
        if first.poll() is None:
            first.kill()
        for pid in restart_processes(folder):
            os.kill(pid, 9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--server-dir", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("update_as_user: needs a display (DISPLAY)")
        return 1
    os.makedirs(args.work, exist_ok=True)
    d = Driver(os.path.abspath(args.build), os.path.abspath(args.work))
    failures = []
    try:
        case_update_and_restart(d, args, failures)
    except (Failure, OSError, subprocess.SubprocessError) as e:
        failures.append("update and restart: %s" % e)
    print("update and restart: %s" % ("ok" if not failures else "FAILED"), flush=True)
    if not failures:
        # The program's copies are large: they go once the case has passed (the pictures stay).
        folder = os.path.join(d.work, "update-install")
        for path in (os.path.join(folder, "OrvelBackup.exe"), os.path.join(folder, "OrvelBackup.exe.old"),
                     os.path.join(args.server_dir, "store", "DAVEDU", PACKAGE)):
            try:
                os.remove(path)
            except OSError:
                pass
    for failure in failures:
        print("FAILURE: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
