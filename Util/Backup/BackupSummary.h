#pragma once
#include <cstdint>
#include <string>
#include <vector>

class XInventory;
struct XRunStats;

// What the end of a backup tells the user: one text (why the backup did not complete, or each
// destination's outcome with the timings and sizes of every phase), the status orb's colours and
// caption (colours as 32-bit ARGB), and the state of the event-log entry (EventFinished or EventFailed).
struct BackupSummary {
    std::wstring text;
    uint32_t orbColour = 0;
    uint32_t orbHoverColour = 0;
    std::wstring orbCaption;
    int eventState = 0;
};

// The summary of the finished backup in `job`, with `objectsScanned` (the scan's files and folders
// listed) and the destinations' display names in order. Reads only; any thread.
BackupSummary SummarizeBackup(const XInventory& job, int32_t objectsScanned, const std::vector<std::wstring>& names);

// The percentage of a backup of `totalBytes` that a destination already held when it lacked
// `requestedBytes`: computed on whole MiB, or on the bytes themselves for a backup under 1 MiB
// (an empty backup is held whole); never below 0.
float AlreadyHeldPercent(uint64_t totalBytes, uint64_t requestedBytes);
// The backup's size, the one figure its summary and its upload explanations give: the bytes of the
// files the scan kept (the excluded ones are counted apart, the volumes' used space is no measure).
uint64_t BackupSize(const XRunStats& statistics);

// Shows the summary of the backup in the current job state: the application log and the event log
// get its text as a message (never as a format), the Summary page's controls (Util/Restore/RestoreSummary.h)
// get the title, the text and the orb, and the page is switched to.
void ShowSummaryBackup();
// The summary at the end of any job: the backup's while a backup runs, else the restore's.
void ShowJobSummary();
