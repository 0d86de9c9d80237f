#include "Forms/Shell/ProgramEntry.h"

#include "Class/Version.h"
#include "Class/XLog.h"
#include "Controls/GdiPlus.h"
#include "Forms/Shell/CommandSwitches.h"
#include "Forms/Shell/InitInstance.h"
#include "Forms/Shell/MessageLoop.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Shell/ShellState.h"

namespace {

#define ENTRY_LOG(level, ...) XLOG((level), L"wWinMain", __VA_ARGS__)

// GDI+ stays up for the life of the process: the painters may run until the end, and pictures the
// process holds are freed before the process's objects go (FreeShellResources).
void StartGdiPlus()
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok)
        ENTRY_LOG(LogLevelLifecycle, L"GDIPlus Started\n");
    else
        ENTRY_LOG(LogLevelError, L"GDIPlus Startup Failed\n");
}

} // namespace

int RunProgram(HINSTANCE instance, const wchar_t* commandLine)
{
    ENTRY_LOG(LogLevelLifecycle, L"Initializing Application Orvel Backup %s\n", g_VersionText.c_str());
    StartGdiPlus();
    LoadShellResources(instance);
    RegisterMainClasses(instance);
    ENTRY_LOG(LogLevelLifecycle, L"Main windows Classes Registered\n");
    // A second instance never gets here: the process's first object ends it (Forms/Shell/SingleInstance.h).
    ApplyCommandSwitches(ReadCommandSwitches(commandLine));
    if (!InitInstance(instance))
        return 0;
    ENTRY_LOG(LogLevelLifecycle, L"Application Instance Initialized\n");
    const HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_ORVEL_ACCELERATORS));
    ENTRY_LOG(LogLevelLifecycle, L"Accelerators Loaded\n");
    return RunMessageLoop(accelerators);
}
