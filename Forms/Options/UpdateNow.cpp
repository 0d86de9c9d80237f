#include "Forms/Options/UpdateNow.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/PageSwitch.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Update/AutoUpdate.h"
#include "Util/Update/Restart.h"
#include "Base/DialogPort.h"
#include "Base/ShellPort.h"

#include <cstdlib>

namespace {

constexpr wchar_t kUpdateRefusedDuringJob[] =
    L"Orvel Backup can't be updated while a backup or restore runs. Try again when it has finished.";

const UpdateNowCalls& ProgramCalls()
{
    static const UpdateNowCalls calls = {
        [] { return LookForNewerVersion(); },
        [] { return AutoUpdate(false, true); },
        [] { return Restart(); },
        [] { ExitCleanup(); },
        [](int code) { std::exit(code); },
    };
    return calls;
}

const UpdateNowCalls* g_Installed = nullptr;

const UpdateNowCalls& Calls()
{
    return g_Installed != nullptr ? *g_Installed : ProgramCalls();
}

// The scheduler's own test: a job counts from its launch until its thread ends.
bool JobLaunchedOrRunning()
{
    if (JobLaunchActive())
        return true;
    const XInventory* job = g_Inventory.load();
    return job != nullptr && (job->backupRunning != 0 || job->restoreRunning != 0);
}

} // namespace

void InstallUpdateNowCalls(const UpdateNowCalls* calls)
{
    g_Installed = calls;
}

void RunUpdateNow()
{
    const UpdateNowCalls& calls = Calls();
    if (JobLaunchedOrRunning()) {
        ShowChooseMessage(kUpdateRefusedDuringJob);
        return;
    }
    const UpdateCheck check = calls.check();
    if (check.outcome == UpdateCheck::Outcome::CouldNotCheck) {
        ShowChooseMessage(L"Orvel Backup could not check for updates: " + check.reason);
        return;
    }
    if (check.outcome == UpdateCheck::Outcome::None) {
        ShowChooseMessage(L"Orvel Backup is up to date.");
        return;
    }
    if (!AskOkCancel(L"An Update Exists\nWould you like to update Orvel Backup now?"))
        return;
    // A job launched while the question was open (the schedule's) must not lose its process; holding
    // the slot keeps one from starting during the installation.
    if (!ClaimJobLaunch()) {
        ShowChooseMessage(kUpdateRefusedDuringJob);
        return;
    }
    const bool installed = calls.install();
    ReleaseJobLaunch();
    if (!installed) {
        ShowChooseMessage(L"Orvel Backup could not be updated.");
        return;
    }
    ShowChooseMessage(L"Orvel Backup has been updated.\n\nOrvel Backup will restart.");
    // This run's option changes go with it; a file that can't be written keeps the old one.
    SaveOptionsOnLeaving();
    if (!calls.restart()) {
        XLOG(LogLevelError, L"RunUpdateNow", L"The updated program could not be started\n");
        Shell().StatusText(L"Orvel Backup could not restart. Start it again to use the update.");
        return;
    }
    calls.exitCleanup();
    calls.endProcess(0);
}
