#pragma once

// The end of the process after the message loop. A backup or restore that still runs ends with the
// process; the process's global objects must not be destroyed under its working threads, so the
// event log is closed (and named "-Finished.log" as after any exit) and the process ends at once.
// Without a running job it returns `exitCode` for the normal exit.
int EndProgram(int exitCode);
