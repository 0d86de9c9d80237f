#pragma once

// The help texts of the pages and option panels, in the mark-up of the label renderer: sixteen
// slots, each beginning with its heading line.
constexpr int kHelpSlotCount = 16;

// The slots of the pages and panels.
enum HelpSlot : int {
    kHelpHome = 0,
    kHelpProgress = 1,
    kHelpRestoreExplorer = 2,
    kHelpOptions = 3,
    kHelpLogin = 4,
    kHelpSummary = 5,
    kHelpGeneral = 6,
    kHelpUnused = 7,
    kHelpChangeLogin = 8,
    kHelpChangePassword = 9,
    kHelpSchedule = 10,
    kHelpBackup = 11,
    kHelpRestore = 12,
    kHelpExclusions = 13,
    kHelpAdvanced = 14,
    kHelpActivityLog = 15,
};

// Fills the slots; called once at start-up, before any page exists.
void PageHelpTexts();
// The text of a slot; empty for a slot outside 0 to 15 or before PageHelpTexts ran.
const wchar_t* PageHelpText(int slot);
