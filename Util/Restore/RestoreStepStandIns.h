#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Util/Restore/RestoreSummary.h"

// Stand-ins for the main window's navigation buttons and the summary page's controls, as the
// restore jobs use them, and the record they keep: each call as one line of text. Any thread; the
// record is kept under a lock.

// "SetButtonDisabled <id> <0|1>" recorded.
void SetNavigationDisabled(int32_t id, bool disabled);
// The summary page's controls: "SetOrbCaption <colour> <hover> <caption>", "SetLabelText Title
// <colour> <text>", "SetLabelText Text <colour> <text>", "SetButtonText <caption>" (colours in
// hexadecimal, upper case).
SummaryPageControls SummaryPageStandIns();

// Adds a call to the record.
void NoteRestoreStandInCall(const std::wstring& call);
// The calls so far, and emptying the record.
std::vector<std::wstring> RestoreStandInCalls();
void ResetRestoreStandIns();
