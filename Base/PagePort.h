#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// What the jobs ask of the main window's pages: switching the visible page, the current help text
// and the login wait. The engine calls only these; the application shell implements them over its
// windows (Forms/Shell/PageSwitch.h).

// The seven pages of the main window.
enum class Page { Login, Home, Progress, RestoreExplorer, Summary, Options, ActivityLog };

// Navigation ids: the main window's buttons and the page ids of ShowPanel. The Login page has no
// button (0); -1 means no page was shown yet.
enum NavigationId : int32_t {
    kNoPage = -1,
    kNavLogin = 0,
    kNavHome = 107,
    kNavFullBackup = 108,
    kNavRestoreExplorer = 114,
    kNavOptions = 115,
    kNavActivityLog = 119,
};
// Help keys of the pages without a button of their own.
constexpr int32_t kHelpKeyLogin = 3000;
constexpr int32_t kHelpKeySummary = 15000;

// Switches to `page`: moves the highlight of the navigation buttons to `id`, shows the page alone,
// hands the page's help text (chosen by `key`) to ShowContextHelp and saves the options when the
// Options page is left. With `force` false a switch to the current id does nothing. True.
bool ShowPanel(Page page, int32_t id, int32_t key, bool force);
// The navigation id of the page shown now (kNoPage before the first switch).
int32_t CurrentPageId();
// Keeps `text` as the current help text and passes it to the side help panel when that is open.
void ShowContextHelp(const std::wstring& text);
// For job threads: true when the user is logged in or automatic login is on; otherwise shows the
// Login page and blocks until the user logged in (true) or cancelled (false).
bool WaitForLogin();
