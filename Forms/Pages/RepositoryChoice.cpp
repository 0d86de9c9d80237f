#include "Forms/Pages/RepositoryChoice.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Forms/Pages/DestinationCaption.h"
#include "Forms/Pages/LoginPage.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Dialogs/FloatingWindow.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/ShellGlobals.h"
#include "SSL/OpenSSL.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Puts the current destination back to the first on every way out.
struct DestinationReset {
    ~DestinationReset() { g_Environment.currentDestination = 0; }
};

// What the client said of a refused login, up to the prompt or line that may follow it, behind the
// destination's name.
std::wstring RefusalLine(const std::string& destination, const OSSL* client)
{
    std::wstring message = client != nullptr ? client->Message() : std::wstring();
    message.resize(std::min(message.size(), message.find_first_of(L"\r\n")));
    message.erase(message.find_last_not_of(L" \t") + 1);
    if (message.empty())
        message = L"Could not connect.";
    return ToWide(destination) + L": " + message;
}

// The Login page, saying why the person is there until they act on it.
void ShowOnLoginPage(const std::wstring& reason)
{
    ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    // The status line says it for a few seconds; the page keeps it until the person acts.
    ShowLoginReason(reason);
}

// The credentials reach "User.cfg" only when the user asked for automatic login; otherwise the
// file keeps the destinations and the phrase without them.
void SaveLogin()
{
    const int written = g_Options.autoLogin != 0 ? g_User.save() : g_User.ClearSavedLogin();
    if (written == 0)
        XLOG(LogLevelError, L"ChooseRepositoryAndLogIn", L"User.cfg could not be written\n");
}

} // namespace

DestinationLogins LogInToEachDestination()
{
    const DestinationReset reset;
    DestinationLogins logins;
    logins.all = !g_User.repositories.empty();
    for (size_t i = 0; i < g_User.repositories.size(); ++i) {
        g_Environment.currentDestination = static_cast<int32_t>(i);
        const OpenSSL connection(false, 0, false, false, false);
        if (connection.client != nullptr && connection.client->LoggedIn())
            continue;
        logins.all = false;
        if (!logins.refusals.empty())
            logins.refusals += L"\n";
        logins.refusals += RefusalLine(g_User.repositories[i], connection.client.get());
    }
    return logins;
}

RepositoryChoice ChooseRepositoryAndLogIn(HWND repositoryButton, const std::wstring& typedName,
                                          const std::wstring& typedPassword)
{
    const std::string before = g_User.repositoryText;
    OrvelChooseDLG::ChooseBackupDestinations();
    g_User.UpdateEnv();
    g_User.choosingDestinations = 0;
    if (g_User.repositoryText == before)
        return RepositoryChoice::Unchanged;
    if (repositoryButton != nullptr)
        SetButtonText(repositoryButton, FormatLoginDestination().c_str());
    ShowMainWindowChanges();
    // A first run has no stored name: a login with it would only be refused. The page's fields show
    // the record's name and password; it asks only for what they lack.
    if (LoginInputRefusal(typedName, typedPassword)) {
        RefreshHomeIfAllowed();
        ShowOnLoginPage(LoginPageRequest(g_User.name, g_User.password));
        return RepositoryChoice::LoginAsked;
    }
    TakeTypedLogin(typedName, typedPassword);
    return LogInToChosenDestinations() ? RepositoryChoice::LoggedIn : RepositoryChoice::Refused;
}

bool LogInToChosenDestinations()
{
    const DestinationLogins logins = LogInToEachDestination();
    RefreshHomeIfAllowed();
    if (logins.all) {
        g_User.loggedIn = 1;
        SaveLogin();
    } else {
        ShowOnLoginPage(logins.refusals);
    }
    RefreshHomeIfAllowed();
    return logins.all;
}
