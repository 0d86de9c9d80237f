#pragma once
#include <windows.h>

// The program's icon in the notification area: owned by the main window, id 128, clicks arrive as
// WM_TRAY_NOTIFY, tip "Orvel Backup".
constexpr UINT_PTR IDT_TRAY_RETRY = 20010;
constexpr UINT kTrayRetryMs = 5000;

// Adds the icon; false when the taskbar took it not.
bool AddTrayIcon(HWND owner);
// Adds the icon and, when that fails (no taskbar yet), keeps trying on the owner's timer
// IDT_TRAY_RETRY until it is there: a program started hidden is reachable only through its icon.
void KeepTrayIcon(HWND owner);
// The owner's timer IDT_TRAY_RETRY: tries again, stopping the timer once the icon is there.
void RetryTrayIcon(HWND owner);
// The message a restarted taskbar broadcasts ("TaskbarCreated"); its icons are gone then.
UINT TaskbarCreatedMessage();
// Shows the program's icon resource `resourceId` in the notification area (NIM_MODIFY, with the
// callback message and the tip). False, the icon left as it is, when the resource can't be loaded:
// a blank icon would leave a hidden program unreachable.
bool ShowTrayIconImage(HWND owner, int resourceId);
// Takes a balloon off the icon (an empty balloon).
void ClearTrayBalloon(HWND owner);
// True while the icon is in the notification area.
bool TrayIconPresent(HWND owner);
void RemoveTrayIcon(HWND owner);
