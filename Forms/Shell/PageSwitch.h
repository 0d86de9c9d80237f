#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Base/PagePort.h"

// The main window's page switching, the current help text and the login wait of the jobs
// (ShowPanel, CurrentPageId, ShowContextHelp and WaitForLogin of Base/PagePort.h), over the shell's
// windows. Any thread may call them: off the main window's thread a switch is handed to that thread
// in a posted message (showing and hiding its windows from another thread would wait on it), and
// the current page id is atomic. ShowContextHelp keeps a copy as the current help text and posts
// another copy (WM_HELP_TEXT) to the side help panel when that is open.

// Another implementation of the four calls, for the tests of the jobs without the main window.
class PagePortDouble {
public:
    virtual ~PagePortDouble() = default;
    virtual bool ShowPanel(Page page, int32_t id, int32_t key, bool force) = 0;
    virtual int32_t CurrentPageId() = 0;
    virtual void ShowContextHelp(const std::wstring& text) = 0;
    virtual bool WaitForLogin() = 0;
};
// From now on the four calls go to `stand` (null: to the main window again); not owned.
void InstallPagePortDouble(PagePortDouble* stand);

// Saves the options as leaving the Options page does: not over an options file that could not be
// read at start-up; a failed save posts "Options could not be saved!" and keeps the old file. True
// when nothing was left unsaved.
bool SaveOptionsOnLeaving();
// The current help text (a copy).
std::wstring CurrentHelpText();
// The pages went with the main window: the next switch is the first again (current page id -1).
void ForgetCurrentPage();
// The main window's side of WM_SWITCH_PAGE: runs the switch a thread asked for.
void RunPostedPageSwitch(WPARAM wParam, LPARAM lParam);
// The process-wide login event (auto-reset, not signalled when made): made under `name` by the
// first that asks; never closed. Null when it could not be made.
HANDLE LoginEvent(const wchar_t* name);
// The help slot of a page's help key; -1 for a key without a text.
int HelpSlotOfKey(int32_t key);
// True for the ids of the main window's navigation buttons with a page (107, 108, 114, 115, 119).
bool IsNavigationPageId(int32_t id);
