#include "Forms/Options/UpdateNow.h"

#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/PageSwitch.h"
#include "Util/Update/AutoUpdate.h"
#include "Util/Update/Restart.h"
#include "Base/DialogPort.h"
#include "Base/ShellPort.h"

#include <cstdlib>

namespace {

const UpdateNowCalls& ProgramCalls()
{
    static const UpdateNowCalls calls = {
        [](bool checkOnly, bool askedByUser) { return AutoUpdate(checkOnly, askedByUser); },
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

} // namespace

void InstallUpdateNowCalls(const UpdateNowCalls* calls)
{
    g_Installed = calls;
}

void RunUpdateNow()
{
    const UpdateNowCalls& calls = Calls();
    if (!calls.autoUpdate(true, true)) {
        ShowChooseMessage(L"Orvel Backup is up to date.");
        return;
    }
    if (!AskOkCancel(L"An Update Exits\nWould you like to update Orvel Backup now?"))
        return;
    if (!calls.autoUpdate(false, true)) {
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
