// The process-wide objects, defined here in the one order their constructors depend on (C++ fixes
// the order of construction only within one source file): the application log opens in the
// launch directory before the environment probe may move the working directory, the event log is
// created where the probe settled, the options after the user. They are destroyed in reverse.
// No other source file defines a namespace-scope object that uses them. They are the program's
// composition: the shell installs its side of the engine's user-interface port here.

#include "Class/Version.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Forms/Options/OptionsFrame.h"
#include "Forms/Pages/LoginPage.h"
#include "Forms/Pages/ProgressPage.h"
#include "Forms/Pages/SummaryPage.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/WindowShellPort.h"

const std::wstring g_VersionText = L"Version 3.00.003.R64";
XLog g_Log;
XEnvironment g_Environment;
XEvent g_Event;
XCache g_Cache;
CGdiPlusBitmapResource g_SplashBitmap;
OrvelPanel g_LoginPanel;
OrvelPanel g_ProgressPanel;
OrvelPanel g_SummaryPanel;
std::vector<BackupListEntry> g_BackupList;
OptionsFrame g_OptionsFrame;
OrvelChooseDLG g_ChooseDlg;
std::wstring g_HelpWindowText;
std::wstring g_CurrentHelpText;
// Before the user and the options: loading the options applies the start-with-Windows settings.
WindowShellPortInstallation g_WindowShellPort;
XUser g_User;
XOptions g_Options;
std::wstring g_StatusText;
CGdiPlusBitmapResource g_MainBitmap;

namespace {

// The user record's destruction at exit is logged; the short-lived records of the repository
// client are not.
struct UserUnloadLogging {
    UserUnloadLogging() { g_User.logUnload = true; }
} g_UserUnloadLogging;

} // namespace
