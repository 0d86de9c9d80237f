/*
 * Runs the destinations dialog and, if the repository text came out different and not empty, logs
 * in to each destination. If all accept, the login is recorded and saved; otherwise the reasons
 * for the refusals are shown on the Login page. The job check is made twice because a job can
 * start while the dialog is open.
 */
#include "Forms/Pages/HomeDestinations.h"

#include "Forms/Pages/LoginPage.h"
#include "Forms/Pages/RepositoryChoice.h"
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

} // namespace

void ChooseHomeDestinations()
{
    if (JobLaunchActive()) {
        Shell().StatusText(kJobRuns);
        return;
    }
    // A copy from before the dialog; comparing with it below avoids new logins when nothing
    // changed.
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
    const DestinationLogins logins = LogInToEachDestination();
    RefreshHomeIfAllowed();
    if (logins.all) {
        g_User.loggedIn = 1;
        g_User.save();
        return;
    }
    const int32_t current = CurrentPageId();
    // With no current page, or with the Login page already open, no switch is made and only the
    // reason is shown.
    if (current != kNoPage && current != kNavLogin)
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    // The status line says it for a few seconds as the page opens; the page keeps it until the
    // person acts there.
    ShowLoginReason(logins.refusals);
}
