#include "Controls/Tree/OrvelTree.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Shell/Messages.h"

// The Backup panel: the tree of drives in which the user picks what to back up. The tree itself
// keeps the options' drive list; the panel only rebuilds it with a fresh scan of the drives each
// time the frame shows or hides it, so a drive plugged in meanwhile appears.

namespace {

constexpr int kDrivesTree = 11401;

OrvelPanel* g_BackupRecord = nullptr;

// The destinations chooser makes a hidden instance of this panel's template with this procedure:
// whichever instance gets the message, the Backup panel's own tree is the one rebuilt.
void Rescan()
{
    BuildTreeRows(GetDlgItem(g_BackupRecord->window, kDrivesTree), true);
}

INT_PTR BackupMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_BackupRecord == nullptr)
        return 0;
    if (message == WM_RELOAD_PANEL) {
        Rescan();
        return 0;
    }
    INT_PTR result = 0;
    if (HandleCommonPanelMessage(*g_BackupRecord, window, message, wParam, lParam, result)) {
        if (message == WM_SHOWWINDOW)
            Rescan();
        return result;
    }
    return message == WM_COMMAND ? DefWindowProcW(window, message, wParam, lParam) : 0;
}

// The template holds the tree's place; the tree of the drives kind is made there with the
// shared drawing context.
void MakeDrivesTree(HWND panel, HDC* context)
{
    const HWND placeholder = GetDlgItem(panel, kDrivesTree);
    RECT place = {};
    GetWindowRect(placeholder, &place);
    MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&place), 2);
    DestroyWindow(placeholder);
    CreateOrvelTree(panel, kDrivesTree, RECT{place.left, place.top, place.right - place.left, place.bottom - place.top},
                    GetSysColor(COLOR_WINDOWTEXT), 0xFF141414, TREE_BACKUP_DRIVES,
                    context != nullptr ? *context : nullptr);
}

} // namespace

INT_PTR CALLBACK OptionsBackupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsBackupProc"), window, message, wParam, lParam,
                          [&] { return BackupMessage(window, message, wParam, lParam); });
}

HWND CreateBackupPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    g_BackupRecord = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, IDD_OPT_BACKUP, OptionsBackupProc);
    if (panel != nullptr)
        MakeDrivesTree(panel, context);
    return panel;
}
