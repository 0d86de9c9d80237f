/*
 * Puts the program's icon in the notification area, changes it and takes it away. Each request is
 * built anew from the same window and id, the pair by which the taskbar finds the icon again, so
 * nothing is remembered here. Whether the icon is there is learned by trying to change it. When
 * adding fails, a timer on the owner window stands for the work still to do, until an attempt
 * succeeds or the icon is removed.
 */
#include "Forms/Shell/TrayIcon.h"

#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellState.h"

#include <shellapi.h>

namespace {

NOTIFYICONDATAW IconData(HWND owner)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = owner;
    data.uID = kTrayIconId;
    return data;
}

} // namespace

bool AddTrayIcon(HWND owner)
{
    NOTIFYICONDATAW data = IconData(owner);
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    // Without a g_Instance the handle of the running executable serves, so the icon resource is
    // still looked up in the program itself.
    const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
    data.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_PROGRAM));
    lstrcpynW(data.szTip, L"Orvel Backup", static_cast<int>(sizeof(data.szTip) / sizeof(data.szTip[0])));
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

bool ShowTrayIconImage(HWND owner, int resourceId)
{
    const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
    const HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(resourceId));
    if (owner == nullptr || icon == nullptr)
        return false;
    NOTIFYICONDATAW data = IconData(owner);
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    data.hIcon = icon;
    lstrcpynW(data.szTip, L"Orvel Backup", static_cast<int>(sizeof(data.szTip) / sizeof(data.szTip[0])));
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void KeepTrayIcon(HWND owner)
{
    if (owner == nullptr)
        return;
    // Adding fails too when the icon is already there, so the second test keeps a repeated call
    // from starting the timer for nothing. Setting a timer that already runs replaces it, so there
    // is one at most.
    if (AddTrayIcon(owner) || TrayIconPresent(owner))
        KillTimer(owner, IDT_TRAY_RETRY);
    else
        SetTimer(owner, IDT_TRAY_RETRY, kTrayRetryMs, nullptr);
}

void RetryTrayIcon(HWND owner)
{
    KeepTrayIcon(owner);
}

UINT TaskbarCreatedMessage()
{
    // The system gives the same number for the same string in every process, so this equals what
    // the taskbar broadcasts.
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

void ClearTrayBalloon(HWND owner)
{
    NOTIFYICONDATAW data = IconData(owner);
    // With NIF_INFO as the only flag, the picture, tip and callback message stay as they are.
    data.uFlags = NIF_INFO;
    data.szInfo[0] = L'\0';
    data.szInfoTitle[0] = L'\0';
    data.dwInfoFlags = NIIF_INFO;
    data.uTimeout = 4;
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool TrayIconPresent(HWND owner)
{
    // Changing the tip of an icon that is not there fails.
    NOTIFYICONDATAW data = IconData(owner);
    data.uFlags = NIF_TIP;
    lstrcpynW(data.szTip, L"Orvel Backup", static_cast<int>(sizeof(data.szTip) / sizeof(data.szTip[0])));
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void RemoveTrayIcon(HWND owner)
{
    // Stopped first, as a later tick would put the icon back.
    KillTimer(owner, IDT_TRAY_RETRY);
    NOTIFYICONDATAW data = IconData(owner);
    Shell_NotifyIconW(NIM_DELETE, &data);
}
