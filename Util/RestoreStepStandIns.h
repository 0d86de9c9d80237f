#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Util/RestoreSummary.h"

// Stand-ins for the restore steps and controls that are not built yet: the file steps, the link,
// descriptor and new-file steps, the main window's navigation buttons and the summary page's
// controls. Each records its call as one line of text. None reports a success it did not have: the file and link steps list every item they were given
// as not restored, so a restore made with them never counts as completed. Any thread; the record
// is kept under a lock.

// The file steps: "RestoreFiles" and "RestoreFilesT" recorded, each missing and changed file listed
// as not restored.
void RestoreFiles();
void RestoreFilesT();
// "RestoreLinks" recorded, each junction directory listed as not restored.
void RestoreLinks();
// "RestoreACLS", "RestoreDeleteNewFiles" recorded.
void RestoreACLS();
void RestoreDeleteNewFiles();
// "SetButtonDisabled <id> <0|1>" recorded.
void SetNavigationDisabled(int32_t id, bool disabled);
// The summary page's controls: "SetOrbCaption <colour> <hover> <caption>", "SetLabelText Title
// <colour> <text>", "SetLabelText Text <colour> <text>", "SetButtonText <caption>" (colours in
// hexadecimal, upper case).
SummaryPageControls SummaryPageStandIns();

// The calls so far, and emptying the record.
std::vector<std::wstring> RestoreStandInCalls();
void ResetRestoreStandIns();
