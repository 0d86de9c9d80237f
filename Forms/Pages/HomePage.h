#pragma once
#include <windows.h>

#include <string>

// The Home page: when the newest backup completed and of which drives, the drives, destinations and
// schedule (each line opens its choose dialog), the status orb and the notification-area icon by
// the newest backup's age. A detailed view and a simple one, flipped by the status orb. In the
// recovery environment it shows a fixed explanation instead. User-interface thread only.

// Control ids of the detailed view, made the first time it shows.
constexpr int IDC_HOME_ICON_SCHEDULE = 150;
constexpr int IDC_HOME_ICON_DEST = 151;
constexpr int IDC_HOME_ICON_DRIVES = 154;
constexpr int IDC_HOME_LASTBACKUP = 161;
constexpr int IDC_HOME_DRIVES_TEXT = 162;
constexpr int IDC_HOME_DEST_TEXT = 163;
constexpr int IDC_HOME_DRIVES = 164;
constexpr int IDC_HOME_DEST = 165;
constexpr int IDC_HOME_SCHEDULE = 166;
constexpr int IDC_HOME_SCHEDULE_TEXT = 167;

INT_PTR CALLBACK HomeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Shows the detailed view (true) or the simple one; the first detailed showing makes its controls.
void ShowHomeDetail(bool detailed);
// True while the page shows its detailed view: only then is it refreshed.
bool HomeShowsDetail();

// Composes and sets every text, the status orb and the notification-area icon, and frees the Full
// Backup and Restore Explorer buttons when nothing runs. Callers go through RefreshHomeIfAllowed
// (Forms/Dialogs/RefreshHome.h), which calls it only while it may change what the user sees.
void UpdateHomeFancy();

// "  Local (D:\) (Click Here To Change)" and the other forms of the destination line, and
// "Account: NAME", for the current user record.
std::wstring FormatDestinationLine();
std::wstring FormatAccountLine();
