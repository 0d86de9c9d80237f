#pragma once
#include <windows.h>

#include "Base/PausedTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class XInventory;

// What the Progress page shows of a running job, as pure functions of a snapshot of the job state
// and a clock: each stage's bar caption with its elapsed time, the detail text with the stage's
// figures and the bar's position; the title, visible bars and captions of a mode; and where a
// layout puts each child.

// The figures of the current destination; each group is present only when every list it comes
// from holds the destination's entry.
struct InventoryUploadFigures {
    SYSTEMTIME start = {};
    uint64_t bytesSent = 0;
};
struct TransferFigures {
    SYSTEMTIME start = {};
    int32_t objectsRequested = 0;
    int32_t objectsTransferred = 0;
    uint64_t compressedBytesSent = 0;
    uint64_t bytesToTransfer = 0;
    uint64_t bytesTransferred = 0;
};

// The job state as one refresh reads it.
struct ProgressSnapshot {
    bool backupRunning = false;
    SYSTEMTIME scanStart = {};
    // Set once the stage ended (an end before the start is an earlier run's).
    SYSTEMTIME scanEnd = {};
    uint64_t scanProcessedBytes = 0;
    uint64_t scanEstimatedBytes = 0;
    SYSTEMTIME analyzeStart = {};
    SYSTEMTIME analyzeEnd = {};
    uint64_t analyzeDoneBytes = 0;
    uint64_t analyzeTotalBytes = 0;
    uint32_t directoriesScanned = 0;
    uint32_t filesScanned = 0;
    uint32_t newOrChangedFiles = 0;
    uint32_t objectsAnalysed = 0;
    std::optional<InventoryUploadFigures> inventoryUpload;
    std::optional<TransferFigures> transfer;
    // The destination's entry of the repository list (8-bit, as the user record holds it).
    std::optional<std::string> destinationName;
    // The spans the job stood paused: no stage's elapsed time counts them.
    std::vector<PausedSpan> paused;
};

// Reads the snapshot from a job state held by the caller, the run counters and the repository list,
// for the destination `index`; an index outside a list leaves what that list gives out.
ProgressSnapshot TakeProgressSnapshot(const XInventory& job, int32_t index, const std::vector<std::string>& names);

// What one refresh of a slot changes; a member left empty stays as it is.
struct SlotView {
    // The control whose caption and position change (9009 to 9012); 0 for none.
    int barId = 0;
    std::optional<std::wstring> caption;
    std::optional<std::wstring> detail;
    std::optional<int32_t> position;
};

// Slot 0 scan, 1 analyze, 2 saving the inventory, 3 the inventory upload (a backup) or restoring
// data (a restore), 4 the data upload; 5 and above change nothing.
SlotView ComposeProgressSlot(int64_t slot, const ProgressSnapshot& snapshot, const SYSTEMTIME& now);

// What a mode message (0 backup, 1 folder, drive or computer restore, 2 file restore) sets; other
// modes change nothing.
struct ModeView {
    std::wstring title;
    // The Scan, Analyze, third and fourth bars.
    std::array<bool, 4> visible = {};
    std::array<std::optional<std::wstring>, 4> captions;
};
std::optional<ModeView> ComposeProgressMode(int64_t mode);

// Where the layout puts a child of the Progress page: `page` and `child` are window rectangles;
// the result holds x, y, width and height.
RECT ProgressChildPlace(int id, const RECT& page, const RECT& child);
