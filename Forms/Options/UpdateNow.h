#pragma once
#include <functional>

#include "Util/Update/AutoUpdate.h"

// The General panel's "Update Now": check, ask, install, and end this program once the new one
// runs. The calls that check, install, restart and end the process are one injectable set, so that
// tests never update, restart or end anything. User-interface thread only.
struct UpdateNowCalls {
    // Looks for a newer version whatever the automatic-updates option says: one, none, or why
    // nothing could be known.
    std::function<UpdateCheck()> check;
    // Installs the newer version; true once all of it is in place.
    std::function<bool()> install;
    // Starts the new program; true when it started.
    std::function<bool()> restart;
    // Tears the windows and the process-wide state down as an exit does.
    std::function<void()> exitCleanup;
    // Ends the process with the code.
    std::function<void(int)> endProcess;
};

// From now on "Update Now" uses `calls` (null: the program's own again); not owned.
void InstallUpdateNowCalls(const UpdateNowCalls* calls);
// Runs the command: its questions and messages go through the choose dialog. Refused while a
// backup or restore is being launched or runs (an installation ends the process under it); the
// job slot is held through the installation so that no scheduled job starts meanwhile.
void RunUpdateNow();
