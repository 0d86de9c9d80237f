#include "Forms/Shell/StartupThread.h"

#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelProgressBar.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/Splash.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"
#include "Base/ThreadGuard.h"
#include "Util/Update/AutoUpdate.h"

#include <shellapi.h>

#include <mutex>

namespace {

std::mutex g_StepsLock;
StartupSteps g_Steps;

StartupSteps CurrentSteps()
{
    std::lock_guard<std::mutex> hold(g_StepsLock);
    StartupSteps steps = g_Steps;
    const StartupSteps defaults = DefaultStartupSteps();
    if (!steps.loadIcons)
        steps.loadIcons = defaults.loadIcons;
    if (!steps.login)
        steps.login = defaults.login;
    if (!steps.checkUpdate)
        steps.checkUpdate = defaults.checkUpdate;
    return steps;
}

HICON ExtractOne(const wchar_t* file, int index, bool large)
{
    HICON icon = nullptr;
    if (large)
        ExtractIconExW(file, index, &icon, nullptr, 1);
    else
        ExtractIconExW(file, index, nullptr, &icon, 1);
    return icon;
}

// The open-state icon of "C:\" taken from file attributes, so no disk is touched.
HICON DriveIcon(UINT size)
{
    SHFILEINFOW info = {};
    SHGetFileInfoW(L"C:\\", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                   SHGFI_ICON | SHGFI_OPENICON | SHGFI_USEFILEATTRIBUTES | size);
    return info.hIcon;
}

void LoadSharedIcons()
{
    g_SharedIcons.shell15Small = ExtractOne(L"SHELL32.DLL", 15, false);
    g_SharedIcons.shell4Small = ExtractOne(L"SHELL32.DLL", 4, false);
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    g_SharedIcons.driveLarge = DriveIcon(SHGFI_LARGEICON);
    g_SharedIcons.driveSmall = DriveIcon(SHGFI_SMALLICON);
    SetErrorMode(previousMode);
    g_SharedIcons.networkLarge = ExtractOne(L"NETSHELL.DLL", 86, true);
    g_SharedIcons.migrationLarge = ExtractOne(L"MIGUIRESOURCE.DLL", 1, true);
    const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
    g_SharedIcons.treeRow = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_TREE_ROW));
}

void SetStatus(const wchar_t* status)
{
    g_Splash.status = status;
    PaintSplashStatus(g_Splash.window);
}

// What the automatic login said when it did not log in: the frame that shows the connection's own
// lines is made only after the start-up work, so without this the program would come up on its
// Login page with nothing said.
std::mutex g_LoginNoticeLock;
std::wstring g_LoginNotice;

void NoteLoginNotice(const std::wstring& notice)
{
    std::lock_guard<std::mutex> hold(g_LoginNoticeLock);
    g_LoginNotice = notice;
}

// The repository's reason on one line, without the prompt a server may send after it.
std::wstring OneLine(std::wstring message)
{
    const size_t end = message.find_first_of(L"\r\n");
    if (end != std::wstring::npos)
        message.resize(end);
    while (!message.empty() && message.back() == L' ')
        message.pop_back();
    return message;
}

void LogInAutomatically()
{
    NoteLoginNotice(L"");
    if (!g_Options.autoLogin)
        return;
    SetStatus(L"Loading... (Authenticating User)");
    const std::wstring missed = L"Automatic login did not log in: ";
    if (g_User.repositories.empty()) {
        NoteLoginNotice(missed + L"no backup destination is chosen.");
        return;
    }
    OpenSSL connection(true, 0, true, false, false);
    if (connection.client != nullptr && connection.client->LoggedIn()) {
        g_User.loggedIn = 1;
        return;
    }
    // The walk's last destination is the one the login's outcome comes from.
    const std::wstring host = ToWide(g_User.repositories.back());
    const std::wstring reason = connection.client != nullptr ? OneLine(connection.client->Message()) : L"";
    NoteLoginNotice(missed + (reason.empty() ? L"could not connect to " + host + L"." : host + L": " + reason));
}

void CheckForUpdate()
{
    if (g_User.loggedIn)
        AutoUpdate(false, false);
}

// One step of the splash bar: on while below its maximum, painted at once.
void Step(int count = 1)
{
    for (int i = 0; i < count; ++i) {
        OrvelProgressBarState* bar = ProgressBarRecord(g_Splash.bar);
        if (bar == nullptr || bar->position >= bar->maximum)
            continue;
        ++bar->position;
        if (const HDC context = GetDC(g_Splash.bar)) {
            PaintProgressBar(*bar, context);
            ReleaseDC(g_Splash.bar, context);
        }
    }
}

void StartSplashBar()
{
    OrvelProgressBarState* bar = ProgressBarRecord(g_Splash.bar);
    if (bar == nullptr)
        return;
    bar->maximum = 50;
    bar->position = 0;
    if (const HDC context = GetDC(g_Splash.bar)) {
        PaintProgressBar(*bar, context);
        ReleaseDC(g_Splash.bar, context);
    }
}

void RunStartupWork(const StartupSteps& steps)
{
    steps.loadIcons();
    CreateSplash();
    StartSplashBar();
    Step(2);
    steps.login();
    Step(3);
    SetStatus(L"Loading... (Checking for updates)");
    Step(3);
    steps.checkUpdate();
    g_Splash.status = L"Loading...";
    Step(4);
    PaintSplashStatus(g_Splash.window);
    Step(3);
    PaintSplashStatus(g_Splash.window);
    Step(5);
    for (int i = 0; i < 30; ++i) {
        Sleep(5);
        Step();
    }
}

} // namespace

StartupSteps DefaultStartupSteps()
{
    return StartupSteps{LoadSharedIcons, LogInAutomatically, CheckForUpdate};
}

std::wstring StartupLoginNotice()
{
    std::lock_guard<std::mutex> hold(g_LoginNoticeLock);
    return g_LoginNotice;
}

void SetStartupSteps(const StartupSteps& steps)
{
    std::lock_guard<std::mutex> hold(g_StepsLock);
    g_Steps = steps;
}

DWORD WINAPI StartupThread(LPVOID)
{
    // Without this a fault in the work would pass the catch below and the wait would never end.
    InstallSeTranslator();
    RunThreadGuarded(L"StartupThread", [] { RunStartupWork(CurrentSteps()); });
    RunThreadGuarded(L"StartupThread", [] { DestroySplash(); });
    g_InitDone = 1;
    return 0;
}

void LaunchStartupThread()
{
    g_InitDone = 0;
    const HANDLE thread = CreateThread(nullptr, 0, StartupThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        XLOG(LogLevelError, L"InitInstance", L"Could not start the start-up thread, Error %lu\n", GetLastError());
        g_InitDone = 1;
        return;
    }
    CloseHandle(thread);
}

void WaitForStartup()
{
    while (!g_InitDone)
        Sleep(100);
}
