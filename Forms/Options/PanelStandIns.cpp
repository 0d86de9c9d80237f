#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"

#include <map>

// A stand-in for the panel not built yet (Exclusions): it is made from its
// template and answers only the messages every panel answers, so the frame's
// navigation, layout and help work over all eight.

namespace {

std::map<HWND, OrvelPanel*>& StandInRecords()
{
    static std::map<HWND, OrvelPanel*> records;
    return records;
}

OrvelPanel* g_Creating = nullptr;

INT_PTR StandInMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG && g_Creating != nullptr)
        StandInRecords()[window] = g_Creating;
    const auto found = StandInRecords().find(window);
    if (found == StandInRecords().end())
        return 0;
    INT_PTR result = 0;
    if (HandleCommonPanelMessage(*found->second, window, message, wParam, lParam, result))
        return result;
    if (message == WM_NCDESTROY)
        StandInRecords().erase(window);
    return 0;
}

INT_PTR CALLBACK OptionPanelStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionPanelStandInProc"), window, message, wParam, lParam,
                          [&] { return StandInMessage(window, message, wParam, lParam); });
}

HWND CreateStandIn(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context, int templateId)
{
    g_Creating = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, templateId, OptionPanelStandInProc);
    g_Creating = nullptr;
    return panel;
}

} // namespace

HWND CreateExclusionsPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    return CreateStandIn(record, instance, frame, context, IDD_OPT_EXCLUSIONS);
}

