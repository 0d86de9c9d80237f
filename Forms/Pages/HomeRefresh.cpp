// The Home page's refresh: what the composer makes of the newest backup, the user and the options
// goes into the page's controls, the status orb and the notification-area icon.
#include "Forms/Pages/HomePage.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Pages/DestinationCaption.h"
#include "Forms/Pages/HomeComposer.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/TrayIcon.h"
#include "Base/TextConvert.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"

#include <exception>

namespace {

constexpr Argb kWhite = 0xFFF0F0F0;

// Null before the page exists and also for a control not made yet, such as the detailed ones
// before their first showing.
HWND Item(int id)
{
    return g_Pages.home != nullptr ? GetDlgItem(g_Pages.home, id) : nullptr;
}

void Show(int id, bool shown)
{
    if (const HWND item = Item(id))
        ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}

// The newest validated backup's name; empty (and logged) when the lookup itself failed.
std::string NewestInventoryName()
{
    // No standard or other C++ exception leaves this method, so a failed lookup does not stop the
    // refresh of the drives, schedule and account lines.
    try {
        return ToNarrow(FindNewestInventory());
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"UpdateHomeFancy", L"C Exception %s\n", ToWide(e.what()).c_str());
    } catch (...) {
        XLOG(LogLevelError, L"UpdateHomeFancy", L"Unknown Exception\n");
    }
    return std::string();
}

// Copies what the composer needs out of the globals, which keeps ComposeHome free of them: the
// same inputs give the same view.
HomeInputs ReadInputs()
{
    HomeInputs inputs;
    inputs.recoveryEnvironment = g_Environment.peMode != 0;
    // The lookup is skipped in the recovery environment, where ComposeHome returns before it reads
    // the name.
    if (!inputs.recoveryEnvironment)
        inputs.inventoryName = NewestInventoryName();
    inputs.user = g_User.name;
    inputs.loggedIn = g_User.loggedIn != 0;
    inputs.dailyBackup = g_Options.dailyBackup != 0;
    inputs.scheduleHour = g_Options.scheduleTime.wHour;
    inputs.scheduleMinute = g_Options.scheduleTime.wMinute;
    inputs.drives = g_Options.backupDrives;
    // Local time, because the times inside backup names are read as local too; UTC would shift
    // each age by the zone's offset.
    GetLocalTime(&inputs.now);
    return inputs;
}

void ShowRecoveryView(const HomeView& view)
{
    SetLabelText(Item(IDC_HOME_LASTBACKUP), view.lastBackup.c_str(), kWhite);
    SetOrbCaption(Item(IDC_HOME_STATUS), view.orbColour, view.orbHover, view.orbCaption.c_str());
    Show(IDC_HOME_LASTBACKUP, true);
    if (const HWND explanation = Item(IDC_HOME_DRIVES_TEXT)) {
        RECT place = {};
        GetWindowRect(explanation, &place);
        // GetWindowRect gives screen coordinates, while MoveWindow takes those of the parent's
        // client area. The rectangle is converted as two points, its top left and bottom right
        // corners.
        MapWindowPoints(nullptr, g_Pages.home, reinterpret_cast<POINT*>(&place), 2);
        // Place and width are kept; the height becomes 60 because the explanation runs over
        // several lines, while CreateDetail makes this label 20 high.
        MoveWindow(explanation, place.left, place.top, place.right - place.left, 60, TRUE);
        SetLabelText(explanation, view.recoveryText.c_str(), kWhite);
        ShowWindow(explanation, SW_SHOW);
    }
    for (const int id : {IDC_HOME_DRIVES, IDC_HOME_DEST_TEXT, IDC_HOME_DEST, IDC_HOME_SCHEDULE_TEXT, IDC_HOME_SCHEDULE,
                         IDC_HOME_SUMMARY, IDC_HOME_ICON_DRIVES, IDC_HOME_ICON_DEST, IDC_HOME_ICON_SCHEDULE})
        Show(id, false);
}

void ShowTrayIcon(int icon)
{
    const HWND main = g_MainWindow.load();
    if (icon == 0 || main == nullptr)
        return;
    if (!ShowTrayIconImage(main, icon))
        XLOG(LogLevelError, L"UpdateHomeFancy", L"The notification-area icon %i could not be shown.\n", icon);
}

// Full Backup and Restore Explorer come free only when no job is launched or runs.
void FreeNavigation()
{
    // The shared pointer keeps the job's record alive while both flags are read. A null one counts
    // as nothing running.
    const std::shared_ptr<XInventory> job = HoldInventory();
    const bool backupRunning = job != nullptr && job->backupRunning != 0;
    const bool restoreRunning = job != nullptr && job->restoreRunning != 0;
    const HWND main = g_MainWindow.load();
    // This method only enables: when the answer is no, the buttons keep the state they have and
    // nothing is disabled here.
    if (main == nullptr || !HomeMayEnableNavigation(JobLaunchActive(), backupRunning, restoreRunning, CurrentPageId()))
        return;
    SetButtonDisabled(GetDlgItem(main, kNavFullBackup), 0);
    SetButtonDisabled(GetDlgItem(main, kNavRestoreExplorer), 0);
}

} // namespace

std::wstring FormatDestinationLine()
{
    return FormatDestination(g_User.repositoryText, g_User.repositories, L" ");
}

std::wstring FormatAccountLine()
{
    return ComposeAccountLine(g_User.loggedIn != 0, g_User.name);
}

void UpdateHomeFancy()
{
    const HomeView view = ComposeHome(ReadInputs());
    // Tested before composed, which is true for this view as well. The notification-area icon and
    // the navigation buttons are not touched on this path.
    if (view.recoveryEnvironment) {
        ShowRecoveryView(view);
        return;
    }
    // The return below also skips FreeNavigation, so a name that cannot be read leaves the two
    // navigation buttons as they were.
    if (!view.composed) {
        // What was set before stays; a name without a date is never taken for an age.
        XLOG(LogLevelError, L"UpdateHomeFancy", L"%s\n", view.failure.c_str());
        return;
    }
    SetLabelText(Item(IDC_HOME_LASTBACKUP), view.lastBackup.c_str(), kWhite);
    SetOrbCaption(Item(IDC_HOME_STATUS), view.orbColour, view.orbHover, view.orbCaption.c_str());
    // The icon and the orb's colours come from the same age branch of the composer, so the two
    // agree after a refresh.
    ShowTrayIcon(view.trayIcon);
    SetButtonText(Item(IDC_HOME_DRIVES), view.drivesLine.c_str());
    SetButtonText(Item(IDC_HOME_DEST), FormatDestinationLine().c_str());
    SetLabelText(Item(IDC_HOME_SCHEDULE_TEXT), view.scheduleHeading.c_str(), kWhite);
    SetButtonText(Item(IDC_HOME_SCHEDULE), view.scheduleLine.c_str());
    FreeNavigation();
    SetLabelText(Item(IDC_HOME_SUMMARY), view.summary.c_str(), kWhite);
    SetLabelText(Item(IDC_HOME_ACCOUNT), FormatAccountLine().c_str(), kWhite);
    // Outside the recovery environment ShowHomeDetail neither shows nor hides this line, so the
    // refresh makes it visible once its text is set.
    Show(IDC_HOME_ACCOUNT, true);
}
