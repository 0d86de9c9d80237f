#pragma once
#include <functional>

// The General panel's "Update Now": check, ask, install, and end this program once the new one
// runs. The calls that check, install, restart and end the process are one injectable set, so that
// tests never update, restart or end anything. User-interface thread only.
struct UpdateNowCalls {
    // Checks (checkOnly) or installs; askedByUser skips the automatic-updates option. True when an
    // update was found, or when installing, once all of it is in place.
    std::function<bool(bool checkOnly, bool askedByUser)> autoUpdate;
    // Starts the new program; true when it started.
    std::function<bool()> restart;
    // Tears the windows and the process-wide state down as an exit does.
    std::function<void()> exitCleanup;
    // Ends the process with the code.
    std::function<void(int)> endProcess;
};

// From now on "Update Now" uses `calls` (null: the program's own again); not owned.
void InstallUpdateNowCalls(const UpdateNowCalls* calls);
// Runs the command: its questions and messages go through the choose dialog.
void RunUpdateNow();
