/*
 * Takes the records the reader puts in the ring, hashes them, and either links the chunks to the
 * file (backup) or compares them with the recorded ones to choose what to restore. HashAll must
 * walk the same lists in the same order as the reader, because a record does not name its file.
 * For each file HashOne waits for the reader's mark, then AnalyzeHashRecords takes the descriptor
 * record and the data records up to the file's size or an empty record. The threads meet only
 * through the ring, the file's state, the job's failure flag and the flag that the reader has
 * ended.
 */
#include "Util/Analyze/Analyze.h"

#include "Class/HotFileRule.h"
#include "Base/LogFormat.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XStreamAnalyze.h"
#include "Class/XTreeLookup.h"
#include "Base/ElapsedTime.h"
#include "Base/PausedTime.h"
#include "Util/Analyze/AnalyzeShared.h"
#include "Class/FileHash.h"
#include "Base/Progress.h"
#include "Base/TextConvert.h"
#include "Base/ThreadGuard.h"
#include "Base/JobWait.h"

#include <cstdarg>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>

using namespace AnalyzeShared;

namespace {

// PeerEnded becomes NotRead: the reader ended without the wait seeing a mark on this file.
ReaderMark MarkOf(WaitEnd end)
{
    switch (end) {
    case WaitEnd::Ready:
        return ReaderMark::Read;
    case WaitEnd::JobEnded:
        return ReaderMark::JobEnded;
    case WaitEnd::PeerEnded:
        return ReaderMark::NotRead;
    default:
        return ReaderMark::TimedOut;
    }
}

} // namespace

// Waits in two stretches so that a slow file gets one log line: with logAfter 4000 it waits 4000
// ms, logs, then waits limit - 4000 ms more. Read is also returned for a file marked as failed, so
// the caller must look at the state again before taking records.
ReaderMark WaitForReaderMark(XInventory& inventory, XFile* file, uint32_t step, uint32_t logAfter, uint32_t limit)
{
    const auto marked = [file] { return LoadState(file) >= kReadFailedMark; };
    if (marked())
        return ReaderMark::Read;
    // Must be alive before the first wait: without it SignalReader does not signal, and a mark
    // would be noticed only when a slice runs out.
    const HasherWaits waiting;
    // Time spent paused does not count: a pause must never fail a job.
    const auto wait = [&](uint32_t milliseconds) {
        return JobWait()
            .WakeOn(ReaderSignal())
            .Slice(step)
            .WatchFailed(&inventory.statistics.failed)
            .PeerEnded([] { return g_AnalyzeReadDone != 0; })
            .Limit(milliseconds, false)
            .Until(marked);
    };
    // No second stretch is left in this case, and the unsigned limit - logAfter below would wrap
    // to a huge wait when logAfter is the larger.
    if (logAfter >= limit)
        return MarkOf(wait(limit));
    const WaitEnd end = wait(logAfter);
    if (end != WaitEnd::TimedOut)
        return MarkOf(end);
    XLOG(LogLevelDetail, L"AnalyzeWork", L"Sleep Analyze...\n");
    return MarkOf(wait(limit - logAfter));
}

namespace {

// The next record of the ring; false once the job has failed.
bool NextRecord(XInventory& inventory, XStreamAnalyze& ring, uint8_t*& payload, int32_t& length)
{
    for (;;) {
        if (ring.Read(payload, length))
            return true;
        if (JobFailed(inventory))
            return false;
        // The reader has ended: a record still missing now will never come.
        if (g_AnalyzeReadDone) {
            // The reader may have committed its last record between the Read above and the check
            // of the flag. It sets the flag after its last commit, so this second Read settles the
            // matter.
            if (ring.Read(payload, length))
                return true;
            XLOG(LogLevelError, L"AnalyzeWork", L" Error on AnalyzeWork: the reader ended inside a file\n");
            FailRead(inventory);
            return false;
        }
    }
}

// Hashes one file's records. `restoreChunks` null: the backup form, which records the chunks in the
// file's list and the chunk index; otherwise the restore form, which collects them there.
int AnalyzeHashRecords(XInventory& inventory, const wchar_t* progressText, XFile* file, XLinkList* restoreChunks)
{
    XStreamAnalyze* ring = g_StreamAnalyze;
    if (ring == nullptr)
        return ERROR_INVALID_HANDLE;
    uint8_t* payload = nullptr;
    int32_t length = 0;
    // The first record of a marked file is its descriptor; the data follows.
    if (!NextRecord(inventory, *ring, payload, length))
        return ERROR_CANCELLED;
    // The restore keeps the backup's descriptor index: it is what the restore writes back.
    if (restoreChunks == nullptr && length >= 0)
        file->securityIndex = inventory.InternAcl(payload, static_cast<uint32_t>(length));
    // The size is final by now: in a backup the reader may replace it with the stream's size, but
    // does so before it marks the file.
    uint64_t remaining = FileSize(file);
    // An empty file has the descriptor record alone, so waiting for another would take the next
    // file's.
    if (remaining == 0) {
        ring->ReadCommit();
        return 0;
    }
    if (IsRecentlyChanged(*file)) {
        inventory.hotFiles.push_back(file);
        DebugOutput(L"IS HOT %s\n", progressText);
    }
    // The descriptor is given back only here, after InternAcl has used the payload.
    ring->ReadCommit();
    int lastError = 0;
    // Every record of the file is taken, also after a failure, so the next file starts on its own.
    while (remaining > 0) {
        // lastError may still be 0 although the file is unfinished; the caller goes by the job's
        // failure, not by this result.
        if (JobFailed(inventory) || !NextRecord(inventory, *ring, payload, length))
            return lastError;
        inventory.statistics.AddAnalyzedBytes(static_cast<uint64_t>(length));
        WaitWhilePaused();
        if (JobFailed(inventory))
            return 0;
        // An earlier hashing error is reported in preference to the early end. The empty record
        // must be committed too, or the next file would take it for its descriptor.
        if (length == 0) {
            // The reader ended the file early.
            ring->ReadCommit();
            return lastError != 0 ? lastError : ERROR_HANDLE_EOF;
        }
        // The reader cuts each piece to the rest of the file, so with 100 bytes remaining a record
        // of 4096 means the threads are out of step. No later record could be matched to its file,
        // hence the whole job fails.
        if (length < 0 || static_cast<uint64_t>(length) > remaining) {
            XLOG(LogLevelError, L"AnalyzeHash", L"Analyze Stream Error %i\n", length);
            FailRead(inventory);
            return ERROR_INVALID_DATA;
        }
        Hashing::Md5Digest digest;
        // An error is only remembered: the record is still committed and subtracted below, which
        // keeps the ring aligned with the files.
        if (const int error = HashMem(digest, static_cast<uint32_t>(length), payload)) {
            lastError = error;
        } else if (restoreChunks != nullptr) {
            if (!inventory.AppendChunk(*restoreChunks, digest, static_cast<uint32_t>(length)))
                lastError = ERROR_NOT_ENOUGH_MEMORY;
        } else if (inventory.backupRunning) {
            inventory.LinkHash(file, digest, static_cast<uint32_t>(length));
        }
        PostProgressText(progressText, 1);
        ring->ReadCommit();
        remaining -= static_cast<uint64_t>(length);
    }
    return lastError;
}

// A first link without an item counts as empty, just like no link at all.
bool ListEmpty(const XLinkList& list)
{
    return list.first == nullptr || list.first->item == nullptr;
}

// Whether the destination's chunks differ from the backup's.
bool ChunksDiffer(const XLinkList& found, const XLinkList& recorded)
{
    // Walks both lists in step, so order matters as well as content: a chunk matches only with the
    // same digest and the same length at the same place.
    const XLink* a = found.first;
    const XLink* b = recorded.first;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        const auto* left = static_cast<const XHash*>(a->item);
        const auto* right = static_cast<const XHash*>(b->item);
        // A link without an item ends the comparison: two at the same place count as equal, one
        // against a chunk as different.
        if (left == nullptr || right == nullptr)
            return left != right;
        if (std::memcmp(left->digest, right->digest, sizeof(left->digest)) != 0 || left->value != right->value)
            return true;
    }
    // One list ran out first: two equal chunks against three differ by the third.
    return a != nullptr || b != nullptr;
}

// Restore: decides whether the destination's copy must be restored.
void CompareWithBackup(XInventory& inventory, XFile* file, const XLinkList& found, const std::wstring& logText)
{
    // An empty file has no chunks to compare, so it is listed for restore whatever the destination
    // holds.
    if (FileSize(file) == 0) {
        inventory.filesToRestore.push_back(file);
        return;
    }
    XLOG(LogLevelDetail, L"AnalyzeWork", L"Compare HASH...%s\n", logText.c_str());
    bool restore;
    if (ListEmpty(file->chunks)) {
        // The backup holds no chunks of it: there is nothing to restore it from.
        restore = false;
    } else if (ListEmpty(found)) {
        // Not read (locked, unreadable, or changed since the scan): what it holds is unknown, so
        // the backup's copy is put back; a locked file is then replaced at the next start.
        restore = true;
    } else {
        restore = ChunksDiffer(found, file->chunks);
    }
    if (restore) {
        XLOG(LogLevelDetail, L"AnalyzeWork", L"Adding File to Restore...%s\n", logText.c_str());
        inventory.filesToRestore.push_back(file);
    } else {
        XLOG(LogLevelDetail, L"AnalyzeWork", L"File was the same...%s\n", logText.c_str());
    }
}

// One file of the hashing thread; false when the thread must end.
bool HashOne(XInventory& inventory, XFile* file, bool newFile)
{
    const bool backup = inventory.backupRunning != 0;
    WaitWhilePaused();
    if (JobFailed(inventory))
        return false;
    std::wstring logText, progressText;
    if (backup) {
        // These paths serve messages only, so one that cannot be built does not stop the hashing.
        NodeFullPath(file, logText);
        NodeChainPath(file, progressText);
    } else {
        AnalyzeReadPath(inventory, file, logText);
        NodePath(file, progressText);
    }
    PostProgressLine(progressText.c_str(), 1);
    if (newFile)
        PostProgressText(progressText.c_str(), 1);
    // Filled in a restore only. If the read ends early it holds just the chunks so far: 2 found
    // against 5 recorded differ, and the file is restored.
    XLinkList found;
    if (backup)
        file->chunks = XLinkList(); // the new chunks replace the old ones

    const ReaderMark mark = newFile ? WaitForReaderMark(inventory, file, 100, 4000, kReaderWaitLimit)
                                    : WaitForReaderMark(inventory, file, 50, 5000, kReaderWaitLimit);
    // NotRead is not handled here; the test of the state below sends such a file down the skipped
    // branch.
    if (mark == ReaderMark::JobEnded)
        return false;
    // A timeout fails a restore as well as a backup: the reader could still queue this file's
    // records later, and they would be taken for another file's.
    if (mark == ReaderMark::TimedOut) {
        if (newFile)
            XLOG(LogLevelDetail, L"AnalyzeWork", L"Analyze Hash Failed on %s\n", logText.c_str());
        FailRead(inventory);
        return false;
    }
    // Only a file marked read has records in the ring. Taking records for one marked as failed
    // would use up those of the next file.
    if (LoadState(file) >= kReadMark) {
        const int result = AnalyzeHashRecords(inventory, progressText.c_str(), file, backup ? nullptr : &found);
        // The mark was added on top of the scan's state, so subtracting the same amount brings
        // that state back.
        SubtractState(file, kReadMark);
        if (result != 0 && !JobFailed(inventory)) {
            XLOG(backup ? LogLevelDetail : LogLevelError, L"AnalyzeWork", L"Failed Analyze...%s\n", logText.c_str());
            // A backup must not record a file whose chunks are missing as saved.
            if (backup)
                FailRead(inventory);
        }
    } else if (backup) {
        XLOG(LogLevelDetail, L"AnalyzeWork", newFile ? L"Analyze Hash Skipped on %s\n" : L"Skipped Analyze...%s\n",
             logText.c_str());
    } else {
        XLOG(LogLevelError, L"AnalyzeWork", L"skipped bad FileSize Analyze...%s\n", logText.c_str());
    }
    if (!backup)
        CompareWithBackup(inventory, file, found, logText);
    ++g_AnalyzeItemsDone;
    // Also ends the thread when this file itself failed the job above.
    return !JobFailed(inventory);
}

// Bytes to whole megabytes, at least 1 so that the bar's range is not empty: 5,500,000 bytes give
// 5, and 300,000 give 0, raised to 1.
uint64_t AnalyzeMegabytes(const XInventory& inventory)
{
    const uint64_t megabytes = inventory.statistics.analyzeTotal >> 20;
    return megabytes == 0 ? 1 : megabytes;
}

void FinishProgress(XInventory& inventory)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    DebugOutput(L" Analyze Work Finished - %02d:%02d:%02d\r\n", now.wHour, now.wMinute, now.wSecond);
    inventory.statistics.analyzeEnd = now;
    // The same value HashAll set as the maximum, so the bar ends full even if the bytes counted
    // fell short of the total.
    PostBarMessage(ProgressBar::Analyze, BarCommand::SetPos, static_cast<uint64_t>(AnalyzeMegabytes(inventory)));
    const SYSTEMTIME& start = inventory.statistics.analyzeStart;
    // A zero year means no start time was recorded, so there is no span to show.
    if (start.wYear != 0) {
        wchar_t caption[kElapsedTextMax + 1];
        FormatElapsedTime(caption, L"    Analyze (Completed in %02i:%02i:%02i)", start, now, PausedSpans());
        SetBarCaption(ProgressBar::Analyze, caption);
    }
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetMax, 10);
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetBase, 0);
}

// Appends lines to a run list, each ending in exactly CR LF.
template <typename Items, typename Line>
bool WriteList(const std::wstring& path, const Items& items, Line line)
{
    // Binary mode keeps the "\r\n" written below from becoming "\r\r\n"; append mode keeps lines
    // already in the file.
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::app);
    if (!out)
        return false;
    // Reused for each item. An item whose path cannot be built is left out and does not make the
    // write fail.
    std::wstring text;
    for (const auto& item : items)
        if (line(item, text))
            out << ToNarrow(text) << "\r\n";
    return static_cast<bool>(out);
}

} // namespace

namespace {

// The hashing thread's work: every changed file, then (in a backup) every new one.
void HashAll(XInventory& inventory)
{
    const bool backup = inventory.backupRunning != 0;
    XLOG(LogLevelLifecycle, L"AnalyzeWork", L"Analyze Work Processing %i files.\n",
         static_cast<int>(inventory.changedFiles.size() + inventory.newFiles.size()));
    GetLocalTime(&inventory.statistics.analyzeStart);
    PostBarMessage(ProgressBar::Analyze, BarCommand::SetMax, static_cast<uint64_t>(AnalyzeMegabytes(inventory)));
    PostBarMessage(ProgressBar::Analyze, BarCommand::SetBase, 0);
    SetProgressExplanation(backup ? L"Explanation: Analyze will identify all of the new or changed data."
                                  : L"Explanation: Analyze will identify all of the Existing Data.");
    // An early return skips FinishProgress, so a failed job is not shown as completed.
    for (XFile* file : inventory.changedFiles)
        if (!HashOne(inventory, file, false))
            return;
    if (backup)
        for (XFile* file : inventory.newFiles)
            if (!HashOne(inventory, file, true))
                return;
    FinishProgress(inventory);
    XLOG(LogLevelLifecycle, L"AnalyzeWork", L"Analyze Finished\n");
    // The lists are a debugging aid: a destination index out of range skips them, and a failed
    // write is logged without failing the job.
    if (g_Options.debugLogging && inventory.statistics.failed == 0) {
        const auto& folders = g_Environment.historyFolders;
        const int32_t index = g_Environment.currentDestination;
        if (index >= 0 && static_cast<size_t>(index) < folders.size() &&
            !WriteRunLists(inventory, folders[static_cast<size_t>(index)]))
            XLOG(LogLevelError, L"AnalyzeWork", L"Could not write the run lists\n");
    }
}

} // namespace

// Writes one log per list and returns false if a list could not be written. The folder and the run
// name are joined as they are, so the folder must end in a separator: "D:\Hist\" and "Run1" give
// "D:\Hist\Run1-HOT.log".
bool WriteRunLists(const XInventory& inventory, const std::wstring& folder)
{
    const std::wstring base = folder + inventory.runName;
    const auto filePath = [](const XFile* file, std::wstring& text) { return NodeChainPath(file, text); };
    const auto dirPath = [](const XDir* dir, std::wstring& text) { return NodePath(dir, text); };
    const auto asIs = [](const std::wstring& path, std::wstring& text) {
        text = path;
        return true;
    };
    bool written = true;
    // Returns whether the job still stands, not whether the write worked. If the list of new files
    // cannot be opened, `written` turns false for good, yet the remaining lists are still
    // attempted.
    const auto write = [&](bool ok) {
        written = written && ok;
        return inventory.statistics.failed == 0;
    };
    // The leading write(true) checks the job before the first file is opened; after that && stops
    // the chain once the job has failed.
    write(true) && write(WriteList(base + L"-HOT.log", inventory.hotFiles, filePath)) &&
        write(WriteList(base + L"-NEW.log", inventory.newFiles, filePath)) &&
        write(WriteList(base + L"-CHANGED.log", inventory.changedFiles, filePath)) &&
        write(WriteList(base + L"-DELETED-FILES.log", inventory.deletedFiles, filePath)) &&
        write(WriteList(base + L"-DELETED-DIRS.log", inventory.deletedDirs, dirPath)) &&
        write(WriteList(base + L"-SAFE-RESTORE-DELETE.log", inventory.safeRestoreDeletions, asIs)) &&
        write(WriteList(base + L"-FILES-TO-RESTORE-.log", inventory.filesToRestore, filePath));
    return written;
}

// The result is 0 even on failure, which is reported through the job's statistics. The failure
// callback sets it there, and this also releases a reader waiting in Reserve for room in the ring.
int AnalyzeWork(XInventory& inventory)
{
    RunThreadGuarded(
        L"AnalyzeWork", [&] { HashAll(inventory); }, [&] { FailRead(inventory); }, ThreadFailureText::ErrorOn);
    return 0;
}
