#pragma once

// The one job of the process: a backup or restore counts from its launch until its job thread
// ends. The launchers claim it before they start the thread and refuse a second launch meanwhile,
// so no second job thread can replace the job state under a running one.

// Claims the job slot and clears the pause and abort of an earlier job; false (flags untouched)
// when a job is being launched or runs.
bool ClaimJobLaunch();
// Frees the slot; the job thread does it as its last step (or the launcher, when no thread
// could be started).
void ReleaseJobLaunch();
// True while a job is being launched or runs.
bool JobLaunchActive();
