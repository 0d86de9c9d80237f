#!/usr/bin/env python3
"""The automatic update as a user meets it: the program, copied into a fresh folder, logs in
automatically to the repository test server, which offers a newer package; the program installs it
over itself, shows no window, ends and starts again with "-RESTART". And "Update Now" on the
Options page against the same server: "up to date" while nothing newer is offered, then, with
Automatic Updates unticked, the question, the installation and the restart.

The program here is the build's update probe (the program as it is, with the update host named by
ORVEL_UPDATE_HOST for this test alone). Uses the drivers' shared module (as_user.py) for windows and
screenshots.
"""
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
from as_user import (Failure, button, check, driver, events_text, main_windows, options_page, run_cases,  # noqa: E402
                     shown_pages)
from options_as_user import click_window, panel_control  # noqa: E402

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


def prepared_folder(d, args, name, offered):
    """A fresh folder holding a copy of the update probe as "OrvelBackup.exe", with options and a user
    record that log in automatically to the test server, which offers the versions `offered` and
    holds a newer package made of the program's own bytes and a marker file. Returns the folder,
    the program's path and its bytes."""
    folder = os.path.join(d.work, name)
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
    d.child("AutoUpdateTest", "WriteAutoLoginFiles", folder, env=env)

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
    offer(args, offered)
    return folder, program, old_bytes


def offer(args, versions):
    control(args.server, "KNOB updates %s" % quote("".join(v + "\r\n" for v in versions) + "END\r\n"))


def start_program(d, args, folder, program):
    return d.launch(folder, program=program, env=dict(os.environ, ORVEL_UPDATE_HOST=args.server))


def check_installed(folder, program, old_bytes, failures):
    """The new files in the program's folder, the program that ran kept aside, its event log ended."""
    with open(os.path.join(folder, "UpdateMarker.txt"), "rb") as f:
        check(f.read() == MARKER, "the new file's bytes", failures)
    with open(program + ".old", "rb") as f:
        check(f.read() == old_bytes, "OrvelBackup.exe.old is not the program that ran", failures)
    names = os.listdir(os.path.join(folder, "AppLog"))
    check(any(n.endswith("-Finished.log") for n in names), "no finished event log: %s" % names, failures)


def check_restarted(d, folder, shot, failures):
    """A process runs the program with "-RESTART", shows its windows and ends at Exit."""
    restarted = []
    deadline = time.time() + 60
    while not restarted and time.time() < deadline:
        restarted = restart_processes(folder)
        time.sleep(1)
    check(bool(restarted), "no process runs the program with -RESTART", failures)
    if not restarted:
        return
    d.wait_for("the restarted program's main window", main_windows)
    d.screenshot(folder, shot)
    d.command(folder, "ORVELBACKUP", 116)
    deadline = time.time() + 60
    while restart_processes(folder) and time.time() < deadline:
        time.sleep(1)
    check(not restart_processes(folder), "the restarted program did not end after Exit", failures)


def end_all(process, folder):
    if process.poll() is None:
        process.kill()
    for pid in restart_processes(folder):
        os.kill(pid, 9)


def case_update_and_restart(d, args, failures):
    folder, program, old_bytes = prepared_folder(d, args, "update-install", ["Orvel.3.00.002.R64.zip", PACKAGE])
    first = start_program(d, args, folder, program)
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
        check_installed(folder, program, old_bytes, failures)
        check_restarted(d, folder, "2-restarted.png", failures)
    finally:
        end_all(first, folder)


def dialog_parts(d, folder, seconds=60):
    """The shown choose dialog: the texts its labels show (its title and its message) and its buttons
    by caption."""
    try:
        dialog = d.wait_dialog(seconds)
    except Failure:
        d.screenshot(folder, "no-dialog.png")
        with open(os.path.join(folder, "no-dialog-windows.txt"), "w") as f:
            f.write("\n".join("%d %d %s %d %s %s" % (w.handle, w.parent, w.cls, w.id, w.visible, w.text)
                              for w in d.windows()))
        raise
    time.sleep(0.8)
    windows = d.windows()
    inside = {dialog.handle}
    for w in windows:
        if w.parent in inside:
            inside.add(w.handle)
    labels = [d.label_text(w) for w in windows if w.handle in inside and w.cls == "OrvelLabel"]
    labels = [text for text in labels if text]
    buttons = {w.text: w for w in windows if w.handle in inside and w.cls == "OrvelButton" and w.visible}
    return labels, buttons


def folder_files(folder):
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and name.lower().endswith((".exe", ".txt", ".old", ".dll")) \
                and name != "wine-output.txt":
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def case_update_now(d, args, failures):
    """"Update Now" on the Options page: with no newer version, "up to date" and nothing changes; with
    Automatic Updates unticked and a newer version offered, the question, the installation into the
    program's own folder, the restart, and this run's option change saved."""
    folder, program, old_bytes = prepared_folder(d, args, "update-now", ["Orvel.3.00.002.R64.zip"])
    process = start_program(d, args, folder, program)
    try:
        main, _ = d.wait_main_window()
        # The automatic login ends on the Home page.
        d.wait_for("the Home page", lambda ws: shown_pages(ws, main) == ["Home page"], seconds=90)
        windows = d.windows()
        click_window(button(windows, main, 115))
        d.wait_for("the Options page", lambda ws: shown_pages(ws, main) == ["Options page"])
        windows = d.windows()
        click_window([w for w in windows if w.parent == options_page(windows, main).handle and w.id == 11002][0])
        time.sleep(1)
        d.screenshot(folder, "0-general.png")
        general = lambda ident: panel_control(d.windows(), options_page(d.windows(), main), ident)  # noqa: E731
        before = folder_files(folder)

        # The update account refused: the check could not run, and the panel says so with the
        # reason, never "up to date".
        control(args.server, "USER %s %s" % (quote("DAVEDU"), quote("refused")))
        click_window(general(11109))
        text, buttons = dialog_parts(d, folder)
        d.screenshot(folder, "1-could-not-check.png")
        check(any(t.startswith("Orvel Backup could not check for updates: ") for t in text)
              and not any("up to date" in t for t in text),
              "with the login refused the dialog reads %r" % text, failures)
        click_window(buttons["OK"])
        d.wait_dialog_gone(60)
        control(args.server, "USER %s %s" % (quote("DAVEDU"), quote("DAVEDU")))

        click_window(general(11109))
        text, buttons = dialog_parts(d, folder)
        d.screenshot(folder, "1-up-to-date.png")
        check("Orvel Backup is up to date." in text, "with nothing newer the dialog reads %r" % text, failures)
        click_window(buttons["OK"])
        d.wait_dialog_gone(60)
        check(folder_files(folder) == before, "\"up to date\" changed the program's folder", failures)
        check(process.poll() is None, "\"up to date\" ended the program", failures)

        # The user's own request checks whatever the box says.
        click_window(general(11106))
        check(general(11106).checked == 0, "Automatic Updates did not untick", failures)
        offer(args, ["Orvel.3.00.002.R64.zip", PACKAGE])
        click_window(general(11109))
        text, buttons = dialog_parts(d, folder)
        d.screenshot(folder, "2-update-found.png")
        check("An Update Exists\\nWould you like to update Orvel Backup now?" in text,
              "the question reads %r" % text, failures)
        click_window(buttons["OK"])
        text, buttons = dialog_parts(d, folder, seconds=120)
        d.screenshot(folder, "3-updated.png")
        check("Orvel Backup has been updated.\\n\\nOrvel Backup will restart." in text,
              "after the installation the dialog reads %r" % text, failures)
        click_window(buttons["OK"])
        try:
            code = process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            raise Failure("the updated program did not end")
        check(code == 0, "the updated program's exit code %d" % code, failures)
        check_installed(folder, program, old_bytes, failures)
        check("Orvel Backup shutdown" in events_text(folder), "no \"Orvel Backup shutdown\" event", failures)
        saved = d.child("OptionsPageTest", "PrintOptions", folder, text=True, check=False)
        check("autoUpdate=0" in saved.stdout.splitlines(), "the unticked box was not saved: %r" % saved.stdout,
              failures)
        check_restarted(d, folder, "4-restarted.png", failures)
    finally:
        end_all(process, folder)


def main():
    d, args = driver(("--server", None), ("--server-dir", None))
    folders = {"update and restart": "update-install", "update now": "update-now"}

    def remove_copies(name, passed):
        """The program's copies are large: they go once the case has passed (the pictures stay)."""
        if not passed:
            return
        folder = os.path.join(d.work, folders[name])
        for path in (os.path.join(folder, "OrvelBackup.exe"), os.path.join(folder, "OrvelBackup.exe.old"),
                     os.path.join(args.server_dir, "store", "DAVEDU", PACKAGE)):
            try:
                os.remove(path)
            except OSError:
                pass
    return run_cases(args, [("update and restart", lambda failures: case_update_and_restart(d, args, failures)),
                            ("update now", lambda failures: case_update_now(d, args, failures))],
                     after_each=remove_copies)


if __name__ == "__main__":
    sys.exit(main())
