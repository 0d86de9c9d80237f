/*
 * Fills the Login page from g_User, keeps its controls centred, and turns its buttons into a
 * login, a cancel or a change of repository. A login runs from OnLogin through StartLogin, which
 * checks the input, stores it in g_User and creates an OpenSSL object; g_LoginUnderWay stays set
 * from then until LoginResultArrived. CreateLoginWindow calls Prepare before the dialog exists,
 * because WM_INITDIALOG already sets fields that Prepare would clear again.
 */
#include "Forms/Pages/LoginPage.h"

#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Pages/DestinationCaption.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Pages/RepositoryChoice.h"
#include "Forms/Shell/FrameLogin.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "SSL/OpenSSL.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "Forms/Pages/TypedText.h"

#include <exception>
#include <vector>

std::atomic<bool> g_LoginUnderWay{false};

namespace {

constexpr Argb kReasonColour = 0xFFF0F0F0;

// Every showing fills the fields from the user record again: what was typed and not sent is gone.
void FillFields(HWND page)
{
    SetDlgItemTextW(page, IDC_LOGIN_NAME, ToWide(g_User.name).c_str());
    SetDlgItemTextW(page, IDC_LOGIN_PASSWORD, ToWide(g_User.password).c_str());
    SetDlgItemTextW(page, IDC_LOGIN_REPOSITORY_TEXT, ToWide(g_User.repositoryText).c_str());
    SetButtonText(GetDlgItem(page, IDC_LOGIN_REPOSITORY), FormatLoginDestination().c_str());
}

// Changing the record repaints nothing by itself, so the button is invalidated afterwards; without
// a record only the repaint is requested.
void CentreButtonCaption(HWND button)
{
    if (OrvelButtonState* record = ButtonRecord(button)) {
        record->alignment = 1;
        record->lineAlignment = 1;
    }
    InvalidateRect(button, nullptr, TRUE);
}

// Null until the page's window is recorded, which makes ClearReason and ShowLoginReason do nothing
// before then.
HWND ReasonLabel()
{
    return g_LoginPanel.window != nullptr ? GetDlgItem(g_LoginPanel.window, IDC_LOGIN_REASON) : nullptr;
}

// The person acted on the page (or left it): the last reason no longer stands.
void ClearReason()
{
    if (const HWND label = ReasonLabel())
        SetLabelText(label, L"", kReasonColour);
}

// Copies the box's own state instead of toggling a stored one, so a repeated command does no harm.
// Both options change together: the page checks the box from autoLoginShown, and a stale value
// there would undo the choice at the next showing.
void OnAutomaticBox(HWND page)
{
    const uint8_t on = IsDlgButtonChecked(page, IDC_LOGIN_AUTOMATIC) == BST_CHECKED ? 1 : 0;
    g_Options.autoLoginShown = on;
    g_Options.autoLogin = on;
}

void OnLogin(HWND page)
{
    // Cleared before the login starts, so a reason that this login brings is not wiped.
    ClearReason();
    StartLogin(TypedText(page, IDC_LOGIN_NAME), TypedText(page, IDC_LOGIN_PASSWORD));
}

void OnCancel()
{
    ClearReason();
    if (CurrentPageId() != kNavHome)
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
    Shell().StatusText(L"Login Canceled. Login will be requested again when required.");
    // Signalled last and whichever page was current, so a waiting job goes on once the status text
    // is set.
    if (const HANDLE event = LoginEvent(L"Login"))
        SetEvent(event);
}

// A login that this button makes sends what is typed on the page and goes Home, as the Login
// button's does.
void OnRepository(HWND page)
{
    ClearReason();
    const HWND button = GetDlgItem(page, IDC_LOGIN_REPOSITORY);
    const RepositoryChoice choice =
        ChooseRepositoryAndLogIn(button, TypedText(page, IDC_LOGIN_NAME), TypedText(page, IDC_LOGIN_PASSWORD));
    if (choice == RepositoryChoice::Unchanged)
        return;
    // Both remaining results need a new caption; LoggedIn alone goes on to EnterLoggedIn.
    SetButtonText(button, FormatLoginDestination().c_str());
    if (choice == RepositoryChoice::LoggedIn)
        EnterLoggedIn();
}

INT_PTR OnCommand(HWND page, WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const bool click = HIWORD(wParam) == CN_CLICK;
    switch (id) {
    case IDC_LOGIN_AUTOMATIC:
        OnAutomaticBox(page);
        return 0;
    case IDC_LOGIN_BUTTON:
        // A held button repeats its command: only the release logs in.
        if (click)
            OnLogin(page);
        return 0;
    case IDC_LOGIN_CANCEL:
        if (click)
            OnCancel();
        return 0;
    case IDC_LOGIN_REPOSITORY:
        if (click)
            OnRepository(page);
        return 0;
    }
    return DefWindowProcW(page, WM_COMMAND, wParam, lParam);
}

void OnSize(HWND page)
{
    // Sizes are ignored until WM_INITDIALOG has set the flag. After creation the first non-empty
    // main rectangle is merely stored; children move from the next different one on.
    if (g_LoginPanel.initialised == 0)
        return;
    if (g_LoginPanel.TakeMainRect(MainClientRect(g_LoginPanel)))
        EnumChildWindows(page, LayoutLoginChild, 0);
}

INT_PTR LoginMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // CreateDialogParamW has not returned yet, so the handle is recorded here for the
        // functions that read it from the record.
        g_LoginPanel.window = page;
        FillFields(page);
        g_LoginPanel.initialised = 1;
        return 1;
    case WM_SHOWWINDOW:
        // Hiding sends this message too: the fields are refilled both times, but the reason goes
        // only when the page is left.
        if (wParam == FALSE)
            ClearReason();
        FillFields(page);
        CheckDlgButton(page, IDC_LOGIN_AUTOMATIC, g_Options.autoLoginShown != 0 ? BST_CHECKED : BST_UNCHECKED);
        g_LoginPanel.initialised = 1;
        return 0;
    case WM_SIZE:
        OnSize(page);
        return 0;
    case WM_PAINT:
        PaintPageBackground(g_LoginPanel, page);
        return 0;
    // WM_PAINT covers the whole client area, so a separate erase would only flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_COMMAND:
        return OnCommand(page, wParam, lParam);
    }
    return 0;
}

} // namespace

void ShowLoginReason(const std::wstring& reason)
{
    // A caller that also changes page must do that first: a reason given while another page is
    // current is dropped, not kept for later.
    if (CurrentPageId() != kNavLogin)
        return;
    if (const HWND label = ReasonLabel())
        SetLabelText(label, reason.c_str(), kReasonColour);
}

std::wstring LoginReason()
{
    return LabelStateOf(ReasonLabel()).text;
}

void LoginResultArrived()
{
    // Needed after a refused or failed login as well, or StartLogin keeps returning at its first
    // test.
    g_LoginUnderWay = false;
}

void StartLogin(const std::wstring& name, const std::wstring& password)
{
    // Testing here and setting below are separate steps, which is enough while one thread alone
    // starts logins.
    if (g_LoginUnderWay.load())
        return;
    if (const std::optional<std::wstring> refusal = LoginInputRefusal(name, password)) {
        Shell().StatusText(refusal->c_str());
        return;
    }
    // The constructor below is given neither name nor password, so g_User must hold them first.
    // Refused input has returned by now and left the user record as it was.
    TakeTypedLogin(name, password);
    // Set before the object exists: its thread could deliver a result before `new` returns, and
    // setting the flag afterwards would undo the clearing.
    g_LoginUnderWay = true;
    try {
        // It logs in on a thread of its own and hands itself to the frame window, which owns it.
        new OpenSSL(true, 0, false, true, false);
    } catch (...) {
        // An object that was not built brings no result, so the flag is cleared here before the
        // exception goes on.
        g_LoginUnderWay = false;
        throw;
    }
}

void TakeTypedLogin(const std::wstring& name, const std::wstring& password)
{
    g_User.name = ToUpper(ToNarrow(name));
    g_User.password = ToNarrow(password);
    g_User.loggedIn = 0;
}

std::wstring LoginPageRequest(const std::string& shownName, const std::string& shownPassword)
{
    // One field alone is not enough: a shown name with an empty password still gets the request
    // for both.
    if (!shownName.empty() && !shownPassword.empty())
        return L"Press Login to log in.";
    return L"Enter your user name and password to log in.";
}

std::optional<std::wstring> LoginInputRefusal(const std::wstring& name, const std::wstring& password)
{
    // Tested before the conversion below, which returns 0 for an empty text and would give the
    // wrong refusal.
    if (name.empty() || password.empty())
        return std::wstring(L"Enter your user name and password to log in.");
    if (name.size() > kMostTyped || password.size() > kMostTyped)
        return std::wstring(kTypedTooLong);
    for (const std::wstring* text : {&name, &password}) {
        BOOL lost = FALSE;
        // With no output buffer this only measures. WC_NO_BEST_FIT_CHARS makes a character that
        // has just a lookalike in the code page count as lost instead of being swapped silently,
        // which would change a password.
        const int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text->data(),
                                               static_cast<int>(text->size()), nullptr, 0, nullptr, &lost);
        if (needed <= 0 || lost)
            return std::wstring(
                L"The user name and password can only hold characters of this computer's character set.");
    }
    return std::nullopt;
}

POINT LoginChildPosition(POINT offset, const RECT& initial, const RECT& page)
{
    // Shifts the child by half the difference in size. With an initial width of 700, a page 900
    // wide and an offset of 60, x is (900 - 700) / 2 + 60 = 160; at 600 wide the shift is -50 and
    // x is 10.
    return POINT{(initial.left + page.right - initial.right - page.left) / 2 + offset.x,
                 offset.y + (initial.top + page.bottom - initial.bottom - page.top) / 2};
}

BOOL CALLBACK LayoutLoginChild(HWND child, LPARAM)
{
    const HWND page = g_LoginPanel.window;
    // EnumChildWindows also reaches children of children; those are skipped, and TRUE keeps the
    // enumeration going.
    if (page == nullptr || GetParent(child) != page)
        return TRUE;
    RECT place = {}, pageRect = {};
    GetWindowRect(child, &place);
    GetWindowRect(page, &pageRect);
    // The measured place counts only the first time. Later the child has already been shifted, and
    // measuring again would add the shift twice.
    const POINT offset =
        g_LoginPanel.OffsetOf(GetDlgCtrlID(child), POINT{place.left - pageRect.left, place.top - pageRect.top});
    const POINT at = LoginChildPosition(offset, g_LoginPanel.initialRect, pageRect);
    MoveWindow(child, at.x, at.y, place.right - place.left, place.bottom - place.top, TRUE);
    return TRUE;
}

INT_PTR CALLBACK LoginProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"LoginProc"), window,
                          [&] { return LoginMessage(window, message, wParam, lParam); });
}

HWND CreateLoginWindow(HWND parent)
{
    g_LoginPanel.Prepare(parent, &g_SharedDrawingContext);
    const HWND page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LOGIN), parent, LoginProc, 0);
    g_LoginPanel.window = page;
    // Drops whatever sizes arrived during creation, so the next one supplies the initial rectangle
    // that the centring starts from.
    g_LoginPanel.currentRect = RECT{};
    g_LoginPanel.initialRect = RECT{};
    g_Pages.login = page;
    if (page == nullptr)
        return nullptr;
    CheckDlgButton(page, IDC_LOGIN_AUTOMATIC, g_Options.autoLoginShown != 0 ? BST_CHECKED : BST_UNCHECKED);
    const HWND box = GetDlgItem(page, IDC_LOGIN_AUTOMATIC);
    RECT place = {};
    GetWindowRect(box, &place);
    // Turns both corners from screen to page coordinates for MoveWindow, which then keeps the
    // place and takes one pixel off the height.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&place), 2);
    MoveWindow(box, place.left, place.top, place.right - place.left, place.bottom - place.top - 1, TRUE);
    if (OrvelLabelState* caption = LabelRecord(GetDlgItem(page, IDC_LOGIN_AUTOMATIC_CAPTION))) {
        caption->alignment = 0;
        caption->lineAlignment = 1;
        caption->fontSize = 12;
    }
    for (const int id : {IDC_LOGIN_BUTTON, IDC_LOGIN_CANCEL, IDC_LOGIN_REPOSITORY})
        CentreButtonCaption(GetDlgItem(page, id));
    // Centred under the buttons, from its top, in the captions' size; a longer reason wraps.
    if (OrvelLabelState* reason = LabelRecord(GetDlgItem(page, IDC_LOGIN_REASON))) {
        reason->alignment = 1;
        reason->lineAlignment = 0;
        reason->fontSize = 12;
        reason->textColour = kReasonColour;
    }
    MoveWindow(page, 0, 135, 700, 540, TRUE);
    LoginEvent(L"Login");
    return page;
}
