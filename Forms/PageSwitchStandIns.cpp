/*
 * Carries out page switches as bookkeeping: it tracks the current page id, sets the state of
 * registered navigation buttons, keeps the help text and writes the steps down as text lines that
 * can be read back. ShowPanel drives a switch, and WaitForLogin uses it to bring up the login page
 * before giving a preset answer. The lists and texts sit behind one mutex, while the current page
 * is a separate atomic. A reset clears the registered buttons too, so they must be registered
 * after it.
 */
#include "Forms/PageSwitchStandIns.h"

#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Util/PagePort.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace {

constexpr int kHelpSlots = 16;

// The heading lines of the help texts, slot by slot; the pages bring the bodies.
const std::array<const wchar_t*, kHelpSlots> kHelpTexts = {
    L"<Bold><H1>Orvel Backup:</Bold>\n</H1>",
    L"<Bold><H1>Orvel Progress:</Bold>\n</H1>",
    L"<Bold><H1>Orvel Restore Explorer:</Bold>\n</H1>",
    L"<Bold><H1>Orvel Options Page:</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Login Page:</Bold>\n</H1>",
    L"<Bold><H1>Orvel Summary Page:</Bold>\n</H1>",
    L"<Bold><H1>Orvel Options General Page:</Bold>\n\n</H1>",
    L"",
    L"<Bold><H1>Orvel Options Change Login</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Options Change Password</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Options Schedule:</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Options Backup:</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Options Restore:</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Options Exclusions:</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Options Advanced:</Bold>\n\n</H1>",
    L"<Bold><H1>Orvel Activity Log:</Bold>\n\n</H1>",
};

// `lock` guards the other members. It isn't recursive, so Record, ButtonOf, ShowContextHelp and
// ShowPanel must not be called while it is held.
struct StandInState {
    std::mutex lock;
    std::vector<std::wstring> calls;
    std::map<int32_t, HWND> buttons;
    std::wstring helpText;
    bool loginAnswer = false;
    HANDLE loginEvent = nullptr;
};

StandInState& State()
{
    // Never destroyed: a job thread may still switch pages while the process ends.
    static StandInState* const state = new StandInState();
    return *state;
}

// Kept outside the lock so that it can be read without waiting; kNoPage means that no page was
// shown since the start or the last reset.
std::atomic<int32_t> g_CurrentPage{kNoPage};

void Record(std::wstring line)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.calls.push_back(std::move(line));
}

// Null for an id that was never registered. The lock is released on return, so the button calls
// made with the handle don't run under it.
HWND ButtonOf(int32_t id)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto found = state.buttons.find(id);
    return found == state.buttons.end() ? nullptr : found->second;
}

void SelectButton(int32_t id, bool selected)
{
    // The line is recorded even when no button is registered under the id, so the record doesn't
    // depend on real windows.
    SetButtonSelected(ButtonOf(id), selected ? 1 : 0);
    Record(L"SetButtonSelected " + std::to_wstring(id) + (selected ? L" 1" : L" 0"));
}

void DisableButton(int32_t id)
{
    SetButtonDisabled(ButtonOf(id), 1);
    Record(L"SetButtonDisabled " + std::to_wstring(id) + L" 1");
}

// A value without a case of its own is named "ActivityLog".
const wchar_t* PageName(Page page)
{
    switch (page) {
    case Page::Login:
        return L"Login";
    case Page::Home:
        return L"Home";
    case Page::Progress:
        return L"Progress";
    case Page::RestoreExplorer:
        return L"RestoreExplorer";
    case Page::Summary:
        return L"Summary";
    case Page::Options:
        return L"Options";
    default:
        return L"ActivityLog";
    }
}

// The help slot of a page's key; -1 for a key without a text.
int HelpSlotOf(int32_t key)
{
    switch (key) {
    case kNavHome:
        return 0;
    case kNavFullBackup:
        return 1;
    case kNavRestoreExplorer:
        return 2;
    case kNavOptions:
        return 3;
    case kNavActivityLog:
        return 15;
    case kHelpKeyLogin:
        return 4;
    case kHelpKeySummary:
        return 5;
    default:
        return -1;
    }
}

void HandOverHelp(int32_t key)
{
    if (key == kNavFullBackup) {
        // While a job runs the user can't leave its progress.
        for (const int32_t id : {kNavHome, kNavRestoreExplorer, kNavOptions, kNavActivityLog})
            DisableButton(id);
    }
    // Slots don't follow the order of the keys: the activity log has the last one, 15. A key
    // without a slot leaves the earlier help text standing and records nothing.
    const int slot = HelpSlotOf(key);
    if (slot < 0)
        return;
    ShowContextHelp(kHelpTexts[static_cast<size_t>(slot)]);
    Record(L"ShowContextHelp " + std::to_wstring(slot));
}

} // namespace

bool ShowPanel(Page page, int32_t id, int32_t key, bool force)
{
    const int32_t current = g_CurrentPage;
    // Asking for the page already shown succeeds without recording a line. With `force` the whole
    // sequence runs again, so the same button is deselected and then selected.
    if (id == current && !force)
        return true;
    // The first switch to the home page after a reset records "ShowPanel Home" with both ids and
    // the force flag, "SetButtonSelected" for the home id with 1, "HidePages", "ShowPage Home" and
    // "ShowContextHelp 0".
    Record(std::wstring(L"ShowPanel ") + PageName(page) + L" " + std::to_wstring(id) + L" " + std::to_wstring(key) +
           (force ? L" 1" : L" 0"));
    if (current != kNoPage)
        SelectButton(current, false);
    // The login page selects no button when it is entered.
    if (id != kNavLogin)
        SelectButton(id, true);
    Record(L"HidePages");
    Record(std::wstring(L"ShowPage ") + PageName(page));
    HandOverHelp(key);
    // Tests the id read at the start, so the options are saved when their page is left, and also
    // when it is forced to show again.
    if (current == kNavOptions) {
        g_Options.save();
        Record(L"SaveOptions");
    }
    // Stored last: until here CurrentPageId still answers with the page being left.
    g_CurrentPage = id;
    return true;
}

int32_t CurrentPageId()
{
    return g_CurrentPage;
}

// Records no line itself; the line for a page's help comes from HandOverHelp, so a direct call
// changes only the text.
void ShowContextHelp(const std::wstring& text)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.helpText = text;
}

// Doesn't block: the result is the answer set by the last reset, or true at once when a user is
// logged in or automatic login is on.
bool WaitForLogin()
{
    StandInState& state = State();
    bool answer = false;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        // An auto-reset event, created unsignalled once and kept for later calls. The name may
        // open an event that already exists and is signalled, which is why it is reset afterwards.
        if (state.loginEvent == nullptr)
            state.loginEvent = CreateEventW(nullptr, FALSE, FALSE, L"Login");
        if (state.loginEvent != nullptr)
            ResetEvent(state.loginEvent);
        // Copied while the lock is held, because the block must end before ShowPanel and Record
        // take the same lock.
        answer = state.loginAnswer;
    }
    if (g_User.loggedIn != 0 || g_Options.autoLogin != 0)
        return true;
    if (CurrentPageId() != kNavLogin)
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    Record(std::wstring(L"WaitForLogin ") + (answer ? L"1" : L"0"));
    return answer;
}

// The login event survives a reset, so a handle obtained earlier stays valid.
void ResetPageSwitchStandIns(bool loginAnswer)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.calls.clear();
    state.buttons.clear();
    state.helpText.clear();
    state.loginAnswer = loginAnswer;
    g_CurrentPage = kNoPage;
}

std::vector<std::wstring> PageSwitchCalls()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.calls;
}

std::wstring CurrentContextHelp()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.helpText;
}

std::wstring HelpSlotText(int slot)
{
    if (slot < 0 || slot >= kHelpSlots)
        return {};
    return kHelpTexts[static_cast<size_t>(slot)];
}

void RegisterNavigationButton(int32_t id, HWND button)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.buttons[id] = button;
}

// Null until WaitForLogin has run once. The handle stays owned by the state, so callers must not
// close it.
HANDLE LoginEventHandle()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.loginEvent;
}
