#pragma once
#include <windows.h>

// One instance of the program per session. The first thing a start does, before its log or event
// log is opened, is to take a named kernel object. A start that finds it taken without "-RESTART"
// waits a bounded time for the running instance's windows, brings them forward, has the running
// instance log "Already Runnning." and ends with 0, touching no file of its own; should the running
// instance end meanwhile, it carries on as the only one. A start with "-RESTART" (an update's
// restart, while the old process may still be ending) always carries on, and takes the object over
// when its holder ends.

enum class InstanceRole {
    // This process holds the marker.
    Only,
    // A restart running beside the holder; it takes the marker when the holder ends.
    Beside,
    // Another instance holds the marker.
    Second,
};

// Takes (or waits in the background for, with `restart`) the marker. Any start calls it once.
InstanceRole TakeInstanceMarker(bool restart);

enum class SecondStartOutcome {
    // The running instance's windows were brought forward: this start ends.
    BroughtForward,
    // The running instance ended before showing its windows; this process holds the marker now.
    TookOver,
    // Neither happened within the limit: this start ends all the same.
    TimedOut,
};

// For a second start: waits up to `limitMs` for the running instance's windows or its end.
SecondStartOutcome MeetRunningInstance(const wchar_t* mainClassName, DWORD limitMs);

// The whole rule for the process's command line (the program's path skipped): -1 when this start
// carries on, else the exit code it ends with.
int EnforceSingleInstance(const wchar_t* fullCommandLine, DWORD limitMs);

// The command line after the program's own path.
const wchar_t* ArgumentsOf(const wchar_t* fullCommandLine);

// The message a second start posts to the running frame window so that the running instance logs
// the start in its own log (registered: both processes agree on it by name).
UINT AlreadyRunningNoteMessage();
