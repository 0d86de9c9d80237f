#!/usr/bin/env python3
"""Starts OrvelBackup.exe twice, as a user (or Windows and a user) would, and checks that one
instance runs in the end: a second start brings the first forward and ends with 0, leaving the
running instance's log and event logs as they were; a start with "-RESTART" runs beside a running
instance and takes over when that one ends.

Uses the drivers' shared module (as_user.py) for starting, reading windows and ending; screenshots go
into each case's folder. Needs DISPLAY (tools/test.sh gives one).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from as_user import Failure, check, driver, run_cases, wait_log_line  # noqa: E402


def warm_up(d):
    """Reads the windows once without keeping the output: the first window program of a session
    starts Wine's desktop process, which would otherwise inherit (and hold open) the pipe of a
    report whose output the driver waits for."""
    subprocess.run([d.wine_run, d.report], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, timeout=120, cwd=d.work)


def main_handles(windows):
    return sorted(w.handle for w in windows if w.cls == "ORVELBACKUP" and w.parent == 0)


def event_logs(folder):
    applog = os.path.join(folder, "AppLog")
    return sorted(os.listdir(applog)) if os.path.isdir(applog) else []


def wait_exit(process, seconds):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def end_by_handle(d, process, folder, handle):
    """Exit (command 116) for the instance whose main window is `handle`; its exit code."""
    d.command(folder, "#%d" % handle, 116)
    d.answer_exit_question(process)
    code = wait_exit(process, 60)
    if code is None:
        process.kill()
        raise Failure("an instance did not end after Exit")
    return code


def wait_handles(d, count, seconds=120):
    return d.wait_for("%d main window(s)" % count, lambda w: main_handles(w) if len(main_handles(w)) == count
                      else None, seconds)


def case_second_start(d, failures):
    first = os.path.join(d.work, "first")
    a = d.start(first, [])
    (handle,) = wait_handles(d, 1)
    time.sleep(2)
    logs_before = event_logs(first)
    second = os.path.join(d.work, "second")
    b = d.start(second, [])
    code = wait_exit(b, 150)
    if code is None:
        b.kill()
        raise Failure("a second start kept running")
    check(code == 0, "the second start ended with %d" % code, failures)
    time.sleep(1)
    d.screenshot(second, "after-second-start.png")
    check(main_handles(d.windows()) == [handle], "not the first instance's window alone in the end", failures)
    lines = wait_log_line(first, "Already Runnning.")
    check(sum("Already Runnning." in l for l in lines) == 1, "no \"Already Runnning.\" in the running log", failures)
    check(any("Application Initialized" in l for l in lines), "the running instance's log lost its lines", failures)
    check(event_logs(first) == logs_before, "event logs changed: %s" % event_logs(first), failures)
    check(not os.path.exists(os.path.join(second, "OrvelLast.log")), "the second start wrote a log", failures)
    check(not event_logs(second), "the second start made an event log", failures)

    # A restart runs beside the running instance.
    restart = os.path.join(d.work, "restart-beside")
    c = d.start(restart, ["-RESTART"])
    handles = wait_handles(d, 2)
    d.screenshot(restart, "two-instances.png")
    check(c.poll() is None, "the restart ended", failures)
    (other,) = [h for h in handles if h != handle]
    check(end_by_handle(d, c, restart, other) == 0, "the restart's exit code", failures)
    check(end_by_handle(d, a, first, handle) == 0, "the first instance's exit code", failures)


def case_start_during_start_up(d, failures):
    first = os.path.join(d.work, "slow-first")
    a = d.start(first, [])
    # The second start comes while the first still does its start-up work (splash), before any
    # window of it exists.
    time.sleep(0.5)
    second = os.path.join(d.work, "early-second")
    b = d.start(second, [])
    code = wait_exit(b, 180)
    if code is None:
        b.kill()
        raise Failure("a second start during the first's start-up kept running")
    check(code == 0, "the early second start ended with %d" % code, failures)
    (handle,) = wait_handles(d, 1)
    time.sleep(3)
    d.screenshot(first, "one-instance.png")
    check(main_handles(d.windows()) == [handle], "more than one instance after an early second start", failures)
    check(any("Already Runnning." in l for l in wait_log_line(first, "Already Runnning.")),
          "no \"Already Runnning.\" in the log", failures)
    check(not event_logs(second), "the early second start made an event log", failures)
    check(end_by_handle(d, a, first, handle) == 0, "exit code after an early second start", failures)


def case_restart_outlives_first(d, failures):
    first = os.path.join(d.work, "old")
    a = d.start(first, [])
    wait_handles(d, 1)
    restart = os.path.join(d.work, "new")
    b = d.start(restart, ["-RESTART"])
    # The old process ends at once, as after an update, while the restart still starts up.
    time.sleep(1)
    a.kill()
    a.wait(timeout=60)
    (new,) = wait_handles(d, 1)
    time.sleep(3)
    check(b.poll() is None, "the restart ended with the old instance", failures)
    d.screenshot(restart, "restart-alone.png")
    # The restart holds the instance marker now: another start ends in its favour.
    late = os.path.join(d.work, "after-restart")
    c = d.start(late, [])
    code = wait_exit(c, 150)
    if code is None:
        c.kill()
        failures.append("a start beside the restarted instance kept running")
    else:
        check(code == 0, "a start beside the restarted instance ended with %d" % code, failures)
    check(main_handles(d.windows()) == [new], "not the restarted instance alone", failures)
    check(end_by_handle(d, b, restart, new) == 0, "the restarted instance's exit code", failures)


def case_same_moment(d, failures):
    folders = [os.path.join(d.work, "together-%d" % i) for i in (1, 2)]
    processes = [d.start(folder, []) for folder in folders]
    deadline = time.time() + 180
    while time.time() < deadline and all(p.poll() is None for p in processes):
        time.sleep(1)
    ended = [i for i, p in enumerate(processes) if p.poll() is not None]
    if len(ended) != 1:
        for p in processes:
            if p.poll() is None:
                p.kill()
        raise Failure("%d of two simultaneous starts ended" % len(ended))
    check(processes[ended[0]].returncode == 0, "the start that gave way ended with %d"
          % processes[ended[0]].returncode, failures)
    running = 1 - ended[0]
    (handle,) = wait_handles(d, 1)
    time.sleep(3)
    d.screenshot(folders[running], "one-of-two.png")
    check(main_handles(d.windows()) == [handle], "two simultaneous starts left two instances", failures)
    check(end_by_handle(d, processes[running], folders[running], handle) == 0, "exit code after two starts",
          failures)


def main():
    d, args = driver()
    started = []
    plain_start = d.start

    def start(folder, switches, options=b""):
        process = plain_start(folder, switches, options)
        started.append(process)
        return process
    d.start = start

    def end_started(name, passed):
        """A case that failed half-way leaves no instance behind for the next one."""
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=60)
        started.clear()
    return run_cases(args, [
        ("second start", lambda failures: case_second_start(d, failures)),
        ("start during start-up", lambda failures: case_start_during_start_up(d, failures)),
        ("restart outlives the first", lambda failures: case_restart_outlives_first(d, failures)),
        ("same moment", lambda failures: case_same_moment(d, failures)),
    ], before_each=lambda: warm_up(d), after_each=end_started)


if __name__ == "__main__":
    sys.exit(main())
