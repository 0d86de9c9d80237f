/*
 * Runs the panel's dialog procedure, from creation to the two buttons. CreateChangePasswordPanel
 * stores the record in g_PasswordRecord before it makes the dialog, because PasswordMessage
 * ignores every message until that pointer is set. Sizing and commands are handled here; other
 * messages, the two that fill the fields included, go on to the common panel handler. A change
 * attempt that passes the input checks and a Cancel both end by signalling the login event, so a
 * waiting job is not left hanging.
 */
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Forms/Pages/TypedText.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Options/PasswordChange.h"
#include "Forms/Options/PasswordRules.h"
#include "Forms/Shell/PageSwitch.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"

#include <string>

// The Change Password panel: the account's password changed on every repository of the user's
// list at once. The new password's characters never reach a log.

namespace {

constexpr int kUser = 3002;
constexpr int kPassword = 3004;
constexpr int kNew = 11901;
constexpr int kNewAgain = 11902;
constexpr int kChange = 3011;
constexpr int kCancel = 3012;

OrvelPanel* g_PasswordRecord = nullptr;

void Fill(HWND panel)
{
    SetDlgItemTextW(panel, kUser, ToWide(g_User.name).c_str());
    SetDlgItemTextW(panel, kPassword, ToWide(g_User.password).c_str());
}

// A job waiting for a login is released whatever the change came to.
void ReleaseLoginWait()
{
    if (const HANDLE event = LoginEvent(L"OptionsPassword"))
        SetEvent(event);
}

void OnChange(HWND panel)
{
    const std::wstring user = TypedText(panel, kUser);
    const std::wstring current = TypedText(panel, kPassword);
    // Only these two fields are measured here; the new password is judged by NewPasswordRejection.
    // Either refusal returns before anything is sent, leaves the typed text in place for
    // correction and does not signal the login event.
    if (user.size() > kMostTyped || current.size() > kMostTyped) {
        Shell().StatusText(kTypedTooLong);
        return;
    }
    const std::wstring fresh = TypedText(panel, kNew);
    const std::wstring rejection = NewPasswordRejection(fresh, TypedText(panel, kNewAgain));
    if (!rejection.empty()) {
        Shell().StatusText(rejection.c_str());
        return;
    }
    const PasswordChangeOutcome outcome =
        ChangePasswordEverywhere(ToNarrow(user), ToNarrow(current), ToNarrow(fresh));
    Shell().StatusText(outcome.status.c_str());
    // After a success the current-password field must hold the new password, or a second change
    // from the open panel would send the old one. The two entry fields are emptied whatever the
    // outcome.
    if (outcome.changed)
        SetDlgItemTextW(panel, kPassword, fresh.c_str());
    SetDlgItemTextW(panel, kNew, L"");
    SetDlgItemTextW(panel, kNewAgain, L"");
    ReleaseLoginWait();
}

void OnCancel()
{
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    Shell().StatusText(L"OptionsPassword Canceled. OptionsPassword will be requested again when required.");
    ReleaseLoginWait();
}

void OnSize(OrvelPanel& record)
{
    // A size message that comes before the record is initialised is dropped, so
    // LayoutPasswordChild does not take its lasting offsets from it.
    if (record.initialised == 0)
        return;
    RECT main = {};
    GetClientRect(GetAncestor(record.parent, GA_ROOT), &main);
    record.currentRect = main;
    EnumChildWindows(record.window, LayoutPasswordChild, reinterpret_cast<LPARAM>(&main));
}

INT_PTR PasswordMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_PasswordRecord == nullptr)
        return 0;
    OrvelPanel& record = *g_PasswordRecord;
    switch (message) {
    case WM_INITDIALOG:
        Fill(window);
        break;
    case WM_SHOWWINDOW:
        Fill(window);
        break;
    case WM_SIZE:
        OnSize(record);
        return 0;
    case WM_COMMAND:
        // One-shot buttons: a held button's repeat ticks do nothing, the release acts once.
        if (HIWORD(wParam) != CN_CLICK)
            return 0;
        if (LOWORD(wParam) == kChange)
            OnChange(window);
        else if (LOWORD(wParam) == kCancel)
            OnCancel();
        return 0;
    default:
        break;
    }
    INT_PTR result = 0;
    HandleCommonPanelMessage(record, window, message, wParam, lParam, result);
    return result;
}

} // namespace

BOOL CALLBACK LayoutPasswordChild(HWND child, LPARAM rectangle)
{
    // EnumChildWindows also visits the children of controls; only direct children are placed.
    // Returning TRUE keeps the enumeration going.
    if (g_PasswordRecord == nullptr || GetParent(child) != g_PasswordRecord->window)
        return TRUE;
    const RECT& main = *reinterpret_cast<const RECT*>(rectangle);
    RECT panel = {};
    RECT own = {};
    GetWindowRect(g_PasswordRecord->window, &panel);
    GetWindowRect(child, &own);
    const int id = GetDlgCtrlID(child);
    auto& offsets = g_PasswordRecord->controlOffsets;
    // The offset is stored at a control's first layout and reused afterwards. Measuring again
    // after a move would add each shift to the last one.
    if (offsets.find(id) == offsets.end())
        offsets[id] = POINT{own.left - panel.left, own.top - panel.top};
    const POINT offset = offsets[id];
    // Half the difference between the panel's and the root window's client size shifts the
    // control: with offset 150, a panel 700 wide and a client area 900 wide, x is 150 + (700 -
    // 900) / 2 = 50.
    const int x = offset.x + ((panel.right - panel.left) - (main.right - main.left)) / 2;
    const int y = offset.y + ((panel.bottom - panel.top) - (main.bottom - main.top)) / 2;
    MoveWindow(child, x, y, own.right - own.left, own.bottom - own.top, TRUE);
    return TRUE;
}

INT_PTR CALLBACK OptionsPasswordProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsPasswordProc"), window, message, wParam, lParam,
                          [&] { return PasswordMessage(window, message, wParam, lParam); });
}

HWND CreateChangePasswordPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    g_PasswordRecord = &record;
    const HWND panel =
        CreateOptionPanel(record, instance, frame, context, IDD_OPT_PASSWORD, OptionsPasswordProc);
    if (panel == nullptr)
        return nullptr;
    StylePanelButton(panel, kChange);
    StylePanelButton(panel, kCancel);
    LoginEvent(L"OptionsPassword");
    return panel;
}
