/*
 * Turns a plain snapshot of inputs into the texts, colours and icon number of one page, without
 * touching a window or a global. ComposeHome settles the recovery case first, then lets
 * ComposeLastBackup judge the newest backup's age from the date inside its file name, and adds the
 * drives and schedule lines only if that worked. On failure the view comes back with composed
 * still false and a reason in failure, so a caller has to test composed before it uses the rest.
 */
#include "Forms/Pages/HomeComposer.h"

#include "Forms/Shell/ResourceIds.h"
#include "SSL/InventoryNames.h"
#include "Base/TextConvert.h"

#include <cstdio>

namespace {

// FILETIME counts steps of 100 nanoseconds: 24 * 3600 seconds * 10,000,000 steps gives
// 864,000,000,000 for a day.
constexpr uint64_t kDay = 864000000000ULL;
constexpr uint64_t kWeek = 7 * kDay;

constexpr uint32_t kGreen = 0xFF00F000, kGreenHover = 0xFF00FF00;
constexpr uint32_t kYellow = 0xFFF0F000, kYellowHover = 0xFFFFFF00;
constexpr uint32_t kRed = 0xFFF00000, kRedHover = 0xFFFF0000;

// A recent backup shows the program's own green icon: resource 137 is the tree's folder icon.
constexpr int kIconGreen = IDI_ORVEL_PROGRAM, kIconYellow = IDI_ORVEL_TRAY_OLD, kIconRed = IDI_ORVEL_TRAY_STALE;

const wchar_t kNotLoggedIn[] = L"No one is logged in.\nYour backups show here after a login.\n\n";
const wchar_t kRecoveryHeading[] = L"\nOrvel Recovery Environment.\n\n";
const wchar_t kRecoveryText[] = L"The Orvel Backup Recovery Environment uses the Microsoft \nWindows Preinstallation "
                                L"environment.\n\nPlease Note: Drive Mappings can be different.\nYour C: drive may be "
                                L"mapped to D: or another drive letter.";

// Joins the two halves of a FILETIME into one number that can be compared and subtracted. No time
// zone is applied, so the times compared must be of the same kind; here both are local.
// SystemTimeToFileTime is also the range check: a month of 13 returns false and leaves value
// alone.
bool ToFileTime(const SYSTEMTIME& time, uint64_t& value)
{
    FILETIME file = {};
    if (!SystemTimeToFileTime(&time, &file))
        return false;
    value = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    return true;
}

// The run prefix "NAME-YYYY-MM-DD-hh-mm-ss" as a local time; the user's name may hold "-".
bool ReadRunTime(const std::string& prefix, size_t userLength, SYSTEMTIME& time)
{
    int fields[6] = {};
    // Skips the user's name and the dash after it: for user "ann" and "ann-2024-03-05-14-30-00"
    // the scan starts at offset 4. All six numbers must be read; their ranges are checked later by
    // ToFileTime.
    if (std::sscanf(prefix.c_str() + userLength + 1, "%d-%d-%d-%d-%d-%d", &fields[0], &fields[1], &fields[2],
                    &fields[3], &fields[4], &fields[5]) != 6)
        return false;
    time = {};
    time.wYear = static_cast<WORD>(fields[0]);
    time.wMonth = static_cast<WORD>(fields[1]);
    time.wDay = static_cast<WORD>(fields[2]);
    time.wHour = static_cast<WORD>(fields[3]);
    time.wMinute = static_cast<WORD>(fields[4]);
    time.wSecond = static_cast<WORD>(fields[5]);
    return true;
}

// "C:, D:" from the ".(C,D)" part that follows the run prefix; false when the part is missing.
bool ReadDriveLetters(const std::string& name, size_t end, std::wstring& letters)
{
    // The caller passes the prefix's length as end, so name[end] is the first character after it;
    // the size test comes first to keep both reads inside the string.
    if (end + 1 >= name.size() || name[end] != '.' || name[end + 1] != '(')
        return false;
    const size_t close = name.find(')', end + 2);
    if (close == std::string::npos)
        return false;
    letters.clear();
    // Each character other than a comma counts as one drive, so ".(C,D)" gives "C:, D:"; empty
    // brackets give an empty list and still true.
    for (size_t at = end + 2; at < close; ++at) {
        if (name[at] == ',')
            continue;
        if (!letters.empty())
            letters += L", ";
        letters += static_cast<wchar_t>(static_cast<unsigned char>(name[at]));
        letters += L':';
    }
    return true;
}

bool ComposeLastBackup(const HomeInputs& inputs, HomeView& view)
{
    // Without a login the name is disregarded even when one was given. Both cases count as
    // success, so ComposeHome goes on to the other lines.
    if (!inputs.loggedIn || inputs.inventoryName.empty()) {
        view.lastBackup = inputs.loggedIn ? L"You have not completed a backup yet.\n\n" : kNotLoggedIn;
        view.orbColour = kYellow;
        view.orbHover = kYellowHover;
        view.orbCaption = L"!";
        view.trayIcon = kIconYellow;
        return true;
    }
    const std::wstring name = ToWide(inputs.inventoryName);
    std::string prefix;
    SYSTEMTIME taken = {};
    uint64_t backup = 0, now = 0;
    if (!RunPrefixOfName(inputs.inventoryName, inputs.user, prefix) ||
        !ReadRunTime(prefix, inputs.user.size(), taken) || !ToFileTime(taken, backup)) {
        view.failure = L"The newest backup's name holds no date: " + name;
        return false;
    }
    std::wstring letters;
    if (!ReadDriveLetters(inputs.inventoryName, prefix.size(), letters)) {
        view.failure = L"The newest backup's name holds no drives: " + name;
        return false;
    }
    if (!ToFileTime(inputs.now, now)) {
        view.failure = L"The clock's time does not convert";
        return false;
    }
    view.lastBackup = L"Your Last Successful Backup of (" + letters;
    view.orbCaption = L"!";
    // Testing now against kDay first keeps the unsigned subtraction from wrapping below zero. The
    // comparison is strict: a backup exactly 24 hours old falls to the next branch, while one
    // dated ahead of the clock still counts as recent.
    if (now < kDay || backup > now - kDay) {
        view.lastBackup += L")\nCompleted within the last 24 hours.\n\n";
        view.orbColour = kGreen;
        view.orbHover = kGreenHover;
        view.trayIcon = kIconGreen;
    } else if (now < kWeek || backup > now - kWeek) {
        view.lastBackup += L")\nCompleted over 24 hours ago.\n\n";
        view.orbColour = kYellow;
        view.orbHover = kYellowHover;
        view.trayIcon = kIconYellow;
    } else {
        view.lastBackup += L")\nCompleted over a week ago.\n\n";
        view.orbColour = kRed;
        view.orbHover = kRedHover;
        view.orbCaption = L"X";
        view.trayIcon = kIconRed;
    }
    return true;
}

std::wstring ComposeDrivesLine(const std::vector<std::wstring>& drives)
{
    std::wstring line = drives.size() == 1 ? L"  Drive (" : L"  Drives (";
    for (size_t i = 0; i < drives.size(); ++i) {
        if (i > 0)
            line += L", ";
        line += drives[i];
    }
    return line + L") (Click Here To Change)";
}

} // namespace

std::wstring FormatScheduleClock(int hour, int minute)
{
    wchar_t text[32];
    // Hours 0 and 12 both leave remainder 0 and are shown as 12; 13 leaves 1, so 13:05 reads "1:05
    // PM".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    std::swprintf(text, 32, L"%i:%02i %ls", shown, minute, hour < 12 ? L"AM" : L"PM");
    return text;
}

HomeView ComposeHome(const HomeInputs& inputs)
{
    HomeView view;
    // Returns before any backup name is read; trayIcon stays 0 and the drives and schedule texts
    // stay empty.
    if (inputs.recoveryEnvironment) {
        view.composed = true;
        view.recoveryEnvironment = true;
        view.lastBackup = kRecoveryHeading;
        view.recoveryText = kRecoveryText;
        view.orbColour = kGreen;
        view.orbHover = kGreenHover;
        view.orbCaption = L"!";
        return view;
    }
    if (!ComposeLastBackup(inputs, view))
        return view;
    view.drivesLine = ComposeDrivesLine(inputs.drives);
    if (inputs.dailyBackup) {
        view.scheduleHeading = L"Orvel Backup is currently scheduled to backup daily at:";
        view.scheduleLine =
            L"  " + FormatScheduleClock(inputs.scheduleHour, inputs.scheduleMinute) + L" Local Time (Click Here To Change)";
    } else {
        view.scheduleHeading = L"Orvel Backup is NOT scheduled to backup your computer.\n";
        view.scheduleLine = L"  (Click Here to Schedule Automatic Backups)\n";
    }
    view.summary = view.scheduleLine;
    if (inputs.loggedIn && inputs.inventoryName.empty())
        view.summary += L"\n\nYou can exclude files and directories from your backups\n by right clicking in restore "
                        L"explorer.";
    view.composed = true;
    return view;
}

std::wstring ComposeAccountLine(bool loggedIn, const std::string& user)
{
    return loggedIn ? L"Account: " + ToWide(user) : std::wstring(L"Account: not logged in");
}

bool HomeMayEnableNavigation(bool jobLaunched, bool backupRunning, bool restoreRunning, int currentPage)
{
    constexpr int kProgressPage = 108, kExplorerPage = 114;
    return !jobLaunched && !backupRunning && !restoreRunning && currentPage != kProgressPage &&
           currentPage != kExplorerPage;
}
