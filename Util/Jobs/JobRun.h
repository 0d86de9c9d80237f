#pragma once
#include <windows.h>

#include <cstdint>

// Opening and closing a job's run on the calling thread (as a rule the job thread): the computer
// kept awake, the counters and run lists of the job state behind g_Inventory cleared, the
// process's privileges, the progress page's mode, the running flags, the run's name and the job's
// own log. g_Inventory must not be null.

// The call that keeps the computer awake; replaceable so that tests can watch it and make it fail
// as it does where away mode is not supported.
using ExecutionStateCall = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE flags);
extern ExecutionStateCall g_SetThreadExecutionState;

// Opens a backup run. True when the job log "<history folder><inventory name>-Backup.log" of the
// current destination was opened; false when the current destination has no history folder (the
// run is open, its lines stay in the application log).
bool StartBackupRun();
// Opens a restore run: mode 1 folder, drive or computer restore, 2 file restore. True when its
// job log ("-Restore.log") was opened.
bool StartRestoreRun(int32_t mode);
// Closes the run: the keep-awake request ends, both running flags are cleared, the run lists go.
// The job log stays open: the job closes it after the summary.
void EndBackupRun();
void EndRestoreRun();
