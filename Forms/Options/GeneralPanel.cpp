#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Controls/Notifications.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Options/UpdateNow.h"
#include "Base/ShellPort.h"

// The General panel: automatic updates, start with Windows, the desktop shortcut, and "Update Now".

namespace {

constexpr int kStartWithWindows = 11104;
constexpr int kAutomaticUpdates = 11106;
constexpr int kUpdateNow = 11109;
constexpr int kDesktopShortcut = 11111;

OrvelPanel* g_GeneralRecord = nullptr;

// The system's entries follow the boxes at once; a failure is told, and the box keeps the user's
// choice, which the next start applies again.
void ApplyStartSettings()
{
    if (Shell().ApplyAutoStart(g_Options.startWithWindows, g_Environment.xpMode, g_Options.useScheduledTasks,
                               g_Options.desktopShortcut) == 0)
        Shell().StatusText(L"Start with Windows could not be set.");
}

INT_PTR OnGeneralCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case kStartWithWindows:
        g_Options.startWithWindows = PanelCheck(window, kStartWithWindows);
        ApplyStartSettings();
        return 0;
    case kAutomaticUpdates:
        g_Options.autoUpdate = PanelCheck(window, kAutomaticUpdates);
        return 0;
    case kDesktopShortcut:
        g_Options.desktopShortcut = PanelCheck(window, kDesktopShortcut);
        ApplyStartSettings();
        return 0;
    case kUpdateNow:
        // A held button repeats; the blocking check runs once, on the release.
        if (HIWORD(wParam) == CN_CLICK)
            RunUpdateNow();
        return 0;
    default:
        return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    }
}

INT_PTR GeneralMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = 0;
    if (g_GeneralRecord != nullptr &&
        HandleCommonPanelMessage(*g_GeneralRecord, window, message, wParam, lParam, result))
        return result;
    return message == WM_COMMAND ? OnGeneralCommand(window, wParam, lParam) : 0;
}

} // namespace

INT_PTR CALLBACK OptionsGeneralProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsGeneralProc"), window, message, wParam, lParam,
                          [&] { return GeneralMessage(window, message, wParam, lParam); });
}

HWND CreateGeneralPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    g_GeneralRecord = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, IDD_OPT_GENERAL, OptionsGeneralProc);
    if (panel == nullptr)
        return nullptr;
    SetPanelCheck(panel, kStartWithWindows, g_Options.startWithWindows);
    SetPanelCheck(panel, kAutomaticUpdates, g_Options.autoUpdate);
    SetPanelCheck(panel, kDesktopShortcut, g_Options.desktopShortcut);
    for (const int label : {11103, 11105, 11110})
        StyleOptionLabel(panel, label);
    StylePanelButton(panel, kUpdateNow);
    // The "Automatic Updates" label runs on under the button and, made before it, lies above it:
    // the button goes on top, or a click on its middle would reach the label and update nothing.
    SetWindowPos(GetDlgItem(panel, kUpdateNow), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    PlaceOptionPanel(panel, 195, 30);
    return panel;
}
