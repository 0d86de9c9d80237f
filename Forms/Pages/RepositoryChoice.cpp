#include "Forms/Pages/RepositoryChoice.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/ShellGlobals.h"
#include "SSL/OpenSSL.h"

#include <string>

namespace {

// Puts the current destination back to the first on every way out.
struct DestinationReset {
    ~DestinationReset() { g_Environment.currentDestination = 0; }
};

// An empty list is no login: nothing was authorised.
bool AllAuthorised()
{
    const DestinationReset reset;
    bool all = !g_User.repositories.empty();
    for (size_t i = 0; i < g_User.repositories.size(); ++i) {
        g_Environment.currentDestination = static_cast<int32_t>(i);
        const OpenSSL connection(false, 0, false, false, false);
        all = all && connection.client != nullptr && connection.client->LoggedIn();
    }
    return all;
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

RepositoryChoice ChooseRepositoryAndLogIn()
{
    const std::string before = g_User.repositoryText;
    OrvelChooseDLG::ChooseBackupDestinations();
    g_User.UpdateEnv();
    g_User.choosingDestinations = 0;
    if (g_User.repositoryText == before)
        return RepositoryChoice::Unchanged;
    return LogInToChosenDestinations() ? RepositoryChoice::LoggedIn : RepositoryChoice::Refused;
}

bool LogInToChosenDestinations()
{
    const bool authorised = AllAuthorised();
    RefreshHomeIfAllowed();
    if (authorised) {
        g_User.loggedIn = 1;
        SaveLogin();
    } else {
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    }
    RefreshHomeIfAllowed();
    return authorised;
}
