#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// What the Home page shows, composed from what it reads: the newest validated inventory's name,
// the user, the schedule and drives of the options, the local clock and whether the program runs in
// the recovery environment. Pure text work; the page sets its controls from the result on the
// user-interface thread.

struct HomeInputs {
    // The newest validated inventory's file name; empty when no backup has completed.
    std::string inventoryName;
    std::string user;
    // Without a login the history of no account is known: the page says so rather than read one.
    bool loggedIn = true;
    bool dailyBackup = false;
    int scheduleHour = 0;
    int scheduleMinute = 0;
    std::vector<std::wstring> drives;
    // The local time now.
    SYSTEMTIME now = {};
    bool recoveryEnvironment = false;
};

// The composed texts, colours and icon. Owned by the caller.
struct HomeView {
    // False when the inventory's name holds no date: nothing is to be set, and `failure` says why.
    bool composed = false;
    std::wstring failure;
    bool recoveryEnvironment = false;
    std::wstring lastBackup;   // the last-backup label
    std::wstring recoveryText; // the recovery environment's explanation
    uint32_t orbColour = 0;
    uint32_t orbHover = 0;
    std::wstring orbCaption;
    // The notification-area icon's resource id; 0 leaves the icon as it is.
    int trayIcon = 0;
    std::wstring drivesLine;
    std::wstring scheduleHeading;
    std::wstring scheduleLine;
    // The simple view's summary: the schedule line, with the exclusion hint before any backup.
    std::wstring summary;
};

// "12:05 AM", "12:30 PM", "11:00 PM": the scheduled time as the schedule line shows it.
std::wstring FormatScheduleClock(int hour, int minute);

HomeView ComposeHome(const HomeInputs& inputs);

// "Account: " and the user's name; without a login, that no one is logged in.
std::wstring ComposeAccountLine(bool loggedIn, const std::string& user);

// Whether a refresh may enable the Full Backup and Restore Explorer buttons: no job is launched
// (one waiting for its login or index has no running flag yet) or running, and neither the
// Progress page (108) nor the Restore Explorer (114) is the current page.
bool HomeMayEnableNavigation(bool jobLaunched, bool backupRunning, bool restoreRunning, int currentPage);
