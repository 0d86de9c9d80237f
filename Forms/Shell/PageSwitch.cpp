#include "Forms/Shell/PageSwitch.h"

#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Controls/SeeThroughRefresh.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/StartupOptions.h"
#include "Base/ShellPort.h"

#include <array>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>

namespace {

std::atomic<int32_t> g_CurrentPage{kNoPage};
std::atomic<PagePortDouble*> g_Double{nullptr};

struct HelpTextStore {
    std::mutex lock;
    std::wstring text;
};

HelpTextStore& HelpStore()
{
    // Never destroyed: a job thread may still hand over a text while the process ends.
    static HelpTextStore* const store = new HelpTextStore();
    return *store;
}

std::mutex& LoginEventLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}
HANDLE g_LoginEvent = nullptr;

HWND PageWindow(Page page)
{
    switch (page) {
    case Page::Login:
        return g_Pages.login;
    case Page::Home:
        return g_Pages.home;
    case Page::Progress:
        return g_Pages.progress;
    case Page::RestoreExplorer:
        return g_Pages.explorer;
    case Page::Summary:
        return g_Pages.summary;
    case Page::Options:
        return g_Pages.options;
    case Page::ActivityLog:
        return g_Pages.activityLog;
    }
    return nullptr;
}

// Only a navigation button is highlighted or cleared: the Login page's id 0 is also the id of every
// title-bar orb, which is made without one.
void SelectNavigation(int32_t id, bool selected)
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr || !IsNavigationPageId(id))
        return;
    SetButtonSelected(GetDlgItem(main, id), selected ? 1 : 0);
}

void DisableNavigationForJob()
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr)
        return;
    for (const int32_t id : {kNavHome, kNavRestoreExplorer, kNavOptions, kNavActivityLog})
        SetButtonDisabled(GetDlgItem(main, id), 1);
}

std::array<HWND, 7> PageWindows()
{
    return {g_Pages.login, g_Pages.home, g_Pages.progress, g_Pages.explorer, g_Pages.activityLog, g_Pages.summary,
            g_Pages.options};
}

// The page going away showed its texts where the new one shows its see-through colour. First in a
// switch: covering takes the messages other threads send.
void CoverLeavingPages(Page page)
{
    const HWND shown = PageWindow(page);
    for (const HWND window : PageWindows())
        if (window != nullptr && window != shown)
            CoverWithWhatLiesBeneath(window);
}

void ShowOnly(Page page)
{
    for (const HWND window : PageWindows())
        if (window != nullptr)
            ShowWindow(window, SW_HIDE);
    if (const HWND shown = PageWindow(page))
        ShowWindow(shown, SW_SHOW);
}

void HandOverHelp(int32_t key)
{
    // While a job runs the user can't leave its progress.
    if (key == kNavFullBackup)
        DisableNavigationForJob();
    const int slot = HelpSlotOfKey(key);
    if (slot >= 0)
        ShowContextHelp(PageHelpText(slot));
}

bool SwitchHere(Page page, int32_t id, int32_t key, bool force)
{
    if (id == g_CurrentPage.load() && !force)
        return true;
    CoverLeavingPages(page);
    const int32_t current = g_CurrentPage.load();
    if (current != kNoPage)
        SelectNavigation(current, false);
    if (id != kNavLogin)
        SelectNavigation(id, true);
    ShowOnly(page);
    HandOverHelp(key);
    if (current == kNavOptions)
        SaveOptionsOnLeaving();
    g_CurrentPage = id;
    return true;
}

bool OnMainWindowThread(HWND main)
{
    return GetWindowThreadProcessId(main, nullptr) == GetCurrentThreadId();
}

// A switch travels in the message itself: page and force in wParam, id and key in lParam.
WPARAM PackPage(Page page, bool force)
{
    return static_cast<WPARAM>(page) | (force ? 0x100u : 0u);
}
LPARAM PackIds(int32_t id, int32_t key)
{
    return static_cast<LPARAM>((static_cast<uint64_t>(static_cast<uint32_t>(id)) << 32) |
                               static_cast<uint32_t>(key));
}

} // namespace

void InstallPagePortDouble(PagePortDouble* stand)
{
    g_Double = stand;
}

bool ShowPanel(Page page, int32_t id, int32_t key, bool force)
{
    if (PagePortDouble* stand = g_Double.load())
        return stand->ShowPanel(page, id, key, force);
    const HWND main = g_MainWindow.load();
    if (main != nullptr && !OnMainWindowThread(main)) {
        // A window gone with its queue has no pages left to switch.
        PostMessageW(main, WM_SWITCH_PAGE, PackPage(page, force), PackIds(id, key));
        return true;
    }
    return SwitchHere(page, id, key, force);
}

void RunPostedPageSwitch(WPARAM wParam, LPARAM lParam)
{
    const auto page = static_cast<Page>(wParam & 0xFF);
    if (page < Page::Login || page > Page::ActivityLog)
        return;
    const uint64_t ids = static_cast<uint64_t>(lParam);
    SwitchHere(page, static_cast<int32_t>(static_cast<uint32_t>(ids >> 32)),
               static_cast<int32_t>(static_cast<uint32_t>(ids & 0xFFFFFFFFu)), (wParam & 0x100u) != 0);
}

void ForgetCurrentPage()
{
    g_CurrentPage = kNoPage;
}

int32_t CurrentPageId()
{
    if (PagePortDouble* stand = g_Double.load())
        return stand->CurrentPageId();
    return g_CurrentPage.load();
}

void ShowContextHelp(const std::wstring& text)
{
    if (PagePortDouble* stand = g_Double.load()) {
        stand->ShowContextHelp(text);
        return;
    }
    HelpTextStore& store = HelpStore();
    {
        std::lock_guard<std::mutex> hold(store.lock);
        store.text = text;
    }
    const HWND pane = g_CoolHelp.pane.load();
    if (pane == nullptr)
        return;
    auto copy = std::make_unique<wchar_t[]>(text.size() + 1);
    wmemcpy(copy.get(), text.c_str(), text.size() + 1);
    if (PostMessageW(pane, WM_HELP_TEXT, reinterpret_cast<WPARAM>(copy.get()), 0))
        copy.release(); // the pane frees it
}

std::wstring CurrentHelpText()
{
    HelpTextStore& store = HelpStore();
    std::lock_guard<std::mutex> hold(store.lock);
    return store.text;
}

HANDLE LoginEvent(const wchar_t* name)
{
    std::lock_guard<std::mutex> hold(LoginEventLock());
    if (g_LoginEvent == nullptr)
        g_LoginEvent = CreateEventW(nullptr, FALSE, FALSE, name);
    return g_LoginEvent;
}

bool WaitForLogin()
{
    if (PagePortDouble* stand = g_Double.load())
        return stand->WaitForLogin();
    const HANDLE event = LoginEvent(L"Login");
    if (event != nullptr)
        ResetEvent(event);
    if (g_User.loggedIn != 0)
        return true;
    // The job logs in with the saved credentials itself.
    if (g_Options.autoLogin != 0)
        return true;
    // Asked for whatever page is current now: the job's own switch to its progress may still be
    // on its way to the main window, and the switch itself skips a Login page already shown.
    ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    if (event != nullptr)
        WaitForSingleObject(event, INFINITE);
    return g_User.loggedIn != 0;
}

int HelpSlotOfKey(int32_t key)
{
    switch (key) {
    case kNavHome:
        return kHelpHome;
    case kNavFullBackup:
        return kHelpProgress;
    case kNavRestoreExplorer:
        return kHelpRestoreExplorer;
    case kNavOptions:
        return kHelpOptions;
    case kNavActivityLog:
        return kHelpActivityLog;
    case kHelpKeyLogin:
        return kHelpLogin;
    case kHelpKeySummary:
        return kHelpSummary;
    default:
        return -1;
    }
}

bool IsNavigationPageId(int32_t id)
{
    return id == kNavHome || id == kNavFullBackup || id == kNavRestoreExplorer || id == kNavOptions ||
           id == kNavActivityLog;
}

bool SaveOptionsOnLeaving()
{
    // Defaults used in place of an options file that could not be read never replace it.
    if (!StartupOptionsSavable())
        return true;
    if (g_Options.save() != 0)
        return true;
    // The old file stays; the options stay in memory for the next save.
    Shell().StatusText(L"Options could not be saved!");
    return false;
}
