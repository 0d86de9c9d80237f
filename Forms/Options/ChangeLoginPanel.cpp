#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Forms/Pages/TypedText.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Pages/DestinationCaption.h"
#include "Forms/Pages/LoginPage.h"
#include "Forms/Pages/RepositoryChoice.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"

#include <string>
#include <vector>

// The Change Login panel: the user logs in again with another name or password, switches automatic
// login (and with it the saved credentials) and chooses the destinations, which are logged in to
// at once.

namespace {

constexpr int kUser = 3002;
constexpr int kPassword = 3004;
constexpr int kRepositoryText = 3006;
constexpr int kAutomatic = 3009;
constexpr int kLogin = 3011;
constexpr int kCancel = 3012;
constexpr int kAutomaticCaption = 3013;
constexpr int kRepository = 3020;

OrvelPanel* g_LoginRecord = nullptr;

// What was typed and not sent is replaced by the record's values.
void Fill(HWND panel)
{
    SetDlgItemTextW(panel, kUser, ToWide(g_User.name).c_str());
    SetDlgItemTextW(panel, kPassword, ToWide(g_User.password).c_str());
    SetDlgItemTextW(panel, kRepositoryText, ToWide(g_User.repositoryText).c_str());
    SetButtonText(GetDlgItem(panel, kRepository), FormatLoginDestination().c_str());
}

void OnAutomaticBox(HWND panel)
{
    const uint8_t on = PanelCheck(panel, kAutomatic);
    g_Options.autoLoginShown = on;
    g_Options.autoLogin = on;
    if (on != 0)
        return;
    // Only the name and password go; the destinations and the secret phrase stay in "User.cfg".
    if (g_User.ClearSavedLogin() != 0)
        Shell().StatusText(L"Saved credentials have been erased!");
    else
        Shell().StatusText(L"Saved credentials could not be erased!");
}

// The login runs on a thread of its own and hands its connection to the frame window, which
// completes it (logged-in flag, saved or erased credentials, the login event).
void OnLogin(HWND panel)
{
    StartLogin(TypedText(panel, kUser), TypedText(panel, kPassword));
}

void OnCancel()
{
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    Shell().StatusText(L"OptionsLogin Canceled. OptionsLogin will be requested again when required.");
    if (const HANDLE event = LoginEvent(L"OptionsLogin"))
        SetEvent(event);
}

// The login after a changed choice sends the panel's own name and password.
void OnRepository(HWND panel)
{
    const HWND button = GetDlgItem(panel, kRepository);
    ChooseRepositoryAndLogIn(button, TypedText(panel, kUser), TypedText(panel, kPassword));
    SetButtonText(button, FormatLoginDestination().c_str());
}

// Login, Cancel and Repository act once, on the release: a held button's repeat ticks would start
// a login or a chooser each.
INT_PTR OnCommand(HWND panel, WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const bool click = HIWORD(wParam) == CN_CLICK;
    switch (id) {
    case kAutomatic:
        OnAutomaticBox(panel);
        return 0;
    case kLogin:
        if (click)
            OnLogin(panel);
        return 0;
    case kCancel:
        if (click)
            OnCancel();
        return 0;
    case kRepository:
        if (click)
            OnRepository(panel);
        return 0;
    default:
        return DefWindowProcW(panel, WM_COMMAND, wParam, lParam);
    }
}

INT_PTR LoginPanelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_LoginRecord == nullptr)
        return 0;
    switch (message) {
    case WM_INITDIALOG:
        Fill(window);
        break;
    case WM_SHOWWINDOW:
        Fill(window);
        SetPanelCheck(window, kAutomatic, g_Options.autoLoginShown);
        break;
    case WM_RELOAD_PANEL:
        Fill(window);
        return 0;
    case WM_COMMAND:
        return OnCommand(window, wParam, lParam);
    default:
        break;
    }
    INT_PTR result = 0;
    HandleCommonPanelMessage(*g_LoginRecord, window, message, wParam, lParam, result);
    return result;
}

// The box sits in its template place, one pixel lower than the template makes it.
void TrimAutomaticBox(HWND panel)
{
    const HWND box = GetDlgItem(panel, kAutomatic);
    RECT place = {};
    GetWindowRect(box, &place);
    MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&place), 2);
    MoveWindow(box, place.left, place.top, place.right - place.left, place.bottom - place.top - 1, TRUE);
}

} // namespace

INT_PTR CALLBACK OptionsLoginProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsLoginProc"), window, message, wParam, lParam,
                          [&] { return LoginPanelMessage(window, message, wParam, lParam); });
}

HWND CreateChangeLoginPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    g_LoginRecord = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, IDD_OPT_LOGIN, OptionsLoginProc);
    if (panel == nullptr)
        return nullptr;
    SetPanelCheck(panel, kAutomatic, g_Options.autoLoginShown);
    TrimAutomaticBox(panel);
    StyleOptionLabel(panel, kAutomaticCaption);
    for (const int id : {kLogin, kCancel, kRepository})
        StylePanelButton(panel, id);
    LoginEvent(L"OptionsLogin");
    return panel;
}
