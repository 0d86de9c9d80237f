#pragma once

// The backup job: one whole backup of the chosen drives to every destination of the user, on a
// thread of its own. Its phases are called through the table of Util/JobPhases.h.

// Starts StartBackup on a new thread unless there is no job state or a backup or restore is being
// launched or runs. Always true.
bool LaunchBackupThread();
// The job itself, on the calling thread; returns 1. Nothing it calls can end the process: a throw
// fails the job and the closing sequence (release, summary, run end, job log, fresh job state)
// still runs.
unsigned StartBackup();

// Writes the volume records of the job state to the log (the shadow-copy phase uses it).
void LogDrives();
// Writes the restore's source volume names and destination roots to the log.
void LogSrcDest();
// Deletes the safe-restore copies that the scan listed, when the option to delete them is on.
void DeleteSafeRestoreCopies();
