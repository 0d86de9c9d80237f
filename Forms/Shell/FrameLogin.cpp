#include "Forms/Shell/FrameLogin.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Forms/Pages/LoginPage.h"
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "SSL/OpenSSL.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"
#include "Base/ShellPort.h"
#include "Base/ThreadGuard.h"

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace {

void ShowHome()
{
    RefreshHomeIfAllowed();
    if (CurrentPageId() != kNavHome)
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
}

// A login is complete without an inventory: the Home page then shows none.
void LoadNewestQuietly()
{
    try {
        LoadNewestInventory();
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"TransWndProc", L"The newest inventory could not be loaded: %S\n", e.what());
    }
}

void LoginSucceeded()
{
    const bool automatic = g_Options.autoLogin != 0;
    const int saved = automatic ? g_User.save() : g_User.ClearSavedLogin();
    EnterLoggedIn();
    // The person who logged in learns that the next start won't find what they chose.
    if (saved == 0)
        Shell().StatusText(automatic ? L"Logged in, but the login could not be saved for automatic login!"
                                     : L"Saved credentials could not be erased!");
}

// A text of nothing but line ends and blanks tells no reason.
bool SaysNothing(const std::wstring& text)
{
    return text.find_first_not_of(L" \t\r\n") == std::wstring::npos;
}

// The user stays logged out; a job launched later (a scheduled one, Full Backup) still finds a job
// state to run with.
void LoginFailed(const std::wstring& reason)
{
    const std::wstring shown = SaysNothing(reason) ? std::wstring(L"Failed to connect.") : reason;
    Shell().StatusText(shown.c_str());
    // The status line clears after a few seconds; the Login page keeps the reason.
    ShowLoginReason(shown.substr(0, shown.find_last_not_of(L" \t\r\n") + 1));
    if (!JobLaunchActive())
        ReplaceInventory(std::make_shared<XInventory>());
}

// Ending the connection's session may take a while; the user-interface thread does not wait.
void DeleteAway(OpenSSL* connection)
{
    try {
        std::thread([connection] {
            RunThreadGuarded(L"StartDeleteOpenSSL", [connection] { StartDeleteOpenSSL(connection); });
        }).detach();
    } catch (const std::system_error&) {
        XLOG(LogLevelError, L"TransWndProc", L"No thread for closing the login connection.\n");
        StartDeleteOpenSSL(connection);
    }
}

} // namespace

void EnterLoggedIn()
{
    Shell().StatusText(L"Login Successful!");
    g_User.loggedIn = 1;
    if (!JobLaunchActive()) {
        ReplaceInventory(std::make_shared<XInventory>());
        LoadNewestQuietly();
    }
    ShowHome();
    if (const HANDLE event = LoginEvent(L"Login"))
        SetEvent(event);
}

void OnLoginResult(HWND frame, OpenSSL* connection)
{
    (void)frame;
    // Whatever the outcome, the Login page may start another login.
    LoginResultArrived();
    if (connection == nullptr)
        return;
    try {
        if (connection->connected != 0 && connection->authorised != 0) {
            LoginSucceeded();
            if (!connection->notice.empty())
                Shell().StatusText(connection->notice.c_str());
        } else
            LoginFailed(connection->statusText);
    } catch (...) {
        DeleteAway(connection);
        throw;
    }
    DeleteAway(connection);
}

void ReportLoginResult(OpenSSL* connection)
{
    if (DialogPortDouble* stand = InstalledDialogPortDouble()) {
        stand->ReportLoginResult(connection);
        return;
    }
    const HWND frame = g_FrameWindow.load();
    if (frame != nullptr && PostMessageW(frame, WM_LOGIN_RESULT, reinterpret_cast<WPARAM>(connection), 0))
        return;
    // No frame to take it (the program is ending): the connection still ends its session.
    XLOG(LogLevelError, L"ReportLoginResult", L"No frame window takes the login result; it is dropped.\n");
    DeleteAway(connection);
}
