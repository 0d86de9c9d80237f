#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A recording double of the main window's page switching, help text and login wait
// (Base/PagePort.h), for the tests of the jobs: it keeps the current page id and the current help
// text, sets the navigation buttons that were registered, and records every step as one line of
// text; the login wait does its first steps as the real one and then, instead of waiting for the
// Login page, answers what the test set (by default: cancelled). Any thread may call it; the
// record is kept under a lock.

// Puts the double in place of the main window's page switching (it stays for the rest of the
// program), empties the record, forgets the registered buttons, sets the current page id to -1 and
// the current help text to empty, and the login wait's answer to `loginAnswer`.
void ResetPageSwitchStandIns(bool loginAnswer = false);
// The steps so far, one line each: "ShowPanel <page> <id> <key> <force>", "SetButtonSelected <id>
// <0|1>", "HidePages", "ShowPage <page>", "SetButtonDisabled <id> 1", "ShowContextHelp <slot>",
// "SaveOptions", "WaitForLogin <0|1>".
std::vector<std::wstring> PageSwitchCalls();
// The current help text.
std::wstring CurrentContextHelp();
// The help text of a slot (0 to 15; empty outside).
std::wstring HelpSlotText(int slot);
// Makes `button` the navigation button `id`: the page switches set its look from now on.
void RegisterNavigationButton(int32_t id, HWND button);
// The login event ("Login", auto-reset); null until the first login wait made it.
HANDLE LoginEventHandle();
