#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Class/RestoreJobFailures.h"

// The summary page of a restore: success or failure in words, the size restored, how long the run
// and each of its phases took, the rate, and whether Windows must be restarted.

// What the summary is made from, read from the job state and the scan's counters.
struct RestoreSummaryInput {
    bool failed = false;
    int32_t result = 0;
    bool fileRestore = false;
    // A whole-computer restore: when it failed, the half-restored system may not start, so the
    // summary never offers a restart into it.
    bool computerRestore = false;
    bool rebootNeeded = false;
    size_t notRestored = 0;
    // A restore from a local repository: no internet lies between it and the job, so a failure
    // names what the items not restored met (the destination's error, data missing from the
    // repository) instead.
    bool localRepository = false;
    // The items not restored, with their causes, and the reason the restore stopped (empty: it did
    // not stop).
    std::vector<NotRestoredItem> notRestoredItems;
    std::wstring stopReason;
    // For a destination folder that could not be made: the folder, the system's error code and its
    // text.
    std::wstring destination;
    uint32_t destinationError = 0;
    std::wstring destinationErrorText;
    SYSTEMTIME runStart = {};
    SYSTEMTIME runEnd = {};
    SYSTEMTIME scanStart = {};
    SYSTEMTIME scanEnd = {};
    SYSTEMTIME analyzeStart = {};
    SYSTEMTIME analyzeEnd = {};
    uint64_t analyzedBytes = 0;
    int32_t objectsScanned = 0;
    // The statistics entry of destination 0; the success forms read it only when it exists.
    bool hasEntry = false;
    uint64_t totalBytes = 0;
    uint64_t processedBytes = 0;
    SYSTEMTIME dataStart = {};
    SYSTEMTIME dataEnd = {};
};

// What the summary page and the progress page's Analyze bar are given.
struct RestoreSummaryView {
    uint32_t orbColour = 0;
    uint32_t orbHover = 0;
    std::wstring orbCaption;
    std::wstring text;
    std::wstring buttonCaption;
    // The last caption given to the Analyze bar; empty: the bar keeps its own.
    std::wstring barCaption;
};

RestoreSummaryView ComposeRestoreSummary(const RestoreSummaryInput& input);
// The summary of the finished restore in `job`, read from its state, the scan's counters and the
// user's repository. Reads only.
class XInventory;
RestoreSummaryView SummarizeRestore(const XInventory& job);

// The summary page's controls as the summaries write them. The engine can't reach the page itself:
// each member defaults to the user-interface port (Base/ShellPort.h), silent without a shell;
// tests put their own in.
struct SummaryPageControls {
    std::function<void(uint32_t colour, uint32_t hover, const std::wstring& caption)> setOrb;
    std::function<void(const std::wstring& text, uint32_t colour)> setTitle;
    std::function<void(const std::wstring& text, uint32_t colour)> setText;
    std::function<void(const std::wstring& caption)> setButton;
};
// The members that call the user-interface port.
SummaryPageControls ShellSummaryControls();
SummaryPageControls CurrentSummaryPageControls();
void SetSummaryPageControls(const SummaryPageControls& controls);

// Writes the current job state's restore summary on the summary page and shows the page. Runs on
// the job thread after the run's end time is set and before the run ends.
void ShowSummaryRestore();
