#include "Forms/Pages/RepositoryChoice.h"

#include "Class/XEnvironment.h"
#include "Class/XUser.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/ShellGlobals.h"
#include "SSL/OpenSSL.h"

#include <string>

namespace {

bool AllAuthorised()
{
    bool all = true;
    for (size_t i = 0; i < g_User.repositories.size(); ++i) {
        g_Environment.currentDestination = static_cast<int32_t>(i);
        const OpenSSL connection(false, 0, false, false, false);
        all = all && connection.client != nullptr && connection.client->LoggedIn();
    }
    g_Environment.currentDestination = 0;
    return all;
}

} // namespace

bool ChooseRepositoryAndLogIn()
{
    const std::string before = g_User.repositoryText;
    OrvelChooseDLG::ChooseBackupDestinations();
    g_User.UpdateEnv();
    g_User.choosingDestinations = 0;
    if (g_User.repositoryText == before)
        return false;
    const bool authorised = AllAuthorised();
    RefreshHomeIfAllowed();
    if (authorised) {
        g_User.loggedIn = 1;
        g_User.save();
    } else {
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    }
    RefreshHomeIfAllowed();
    return true;
}
