#include "Forms/Pages/HomeDestinations.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/PageSwitch.h"
#include "SSL/OpenSSL.h"
#include "Base/ShellPort.h"
#include "Util/Jobs/JobLaunch.h"

#include <string>

namespace {

const wchar_t kJobRuns[] = L"A backup or restore is already running.";

// Logs in to every destination in turn (each login lists that destination's backups); true when
// every one accepted the user.
bool LogInToEachDestination()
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

void ChooseHomeDestinations()
{
    if (JobLaunchActive()) {
        Shell().StatusText(kJobRuns);
        return;
    }
    const std::string before = g_User.repositoryText;
    OrvelChooseDLG::ChooseBackupDestinations();
    g_User.choosingDestinations = 0;
    g_User.UpdateEnv();
    if (g_User.repositoryText == before || g_User.repositoryText.empty())
        return;
    if (JobLaunchActive()) {
        XLOG(LogLevelError, L"HomeProc", L"A job started while the destinations were chosen: no logins now.\n");
        Shell().StatusText(kJobRuns);
        RefreshHomeIfAllowed();
        return;
    }
    const bool authorised = LogInToEachDestination();
    RefreshHomeIfAllowed();
    if (authorised) {
        g_User.loggedIn = 1;
        g_User.save();
        return;
    }
    const int32_t current = CurrentPageId();
    if (current != kNoPage && current != kNavLogin)
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
}
