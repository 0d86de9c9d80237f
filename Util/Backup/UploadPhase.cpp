/*
 * Runs the two upload steps of a job. Sending the inventory leaves in the job the list of chunks
 * still wanted, and the data step then looks those chunks up in the inventory, plans them into
 * lists and hands the lists to the upload threads. The inventory step must come first, since the
 * data step plans from requestedChunks as it finds it. Both hold the shared job for their whole
 * run and write times and counters into its statistics, in the entry of the current destination.
 */
#include "Util/Backup/UploadPhase.h"

#include "Class/JobResult.h"
#include "Base/LogFormat.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "SSL/HashList.h"
#include "SSL/OpenSSL.h"
#include "Util/Backup/BackupSummary.h"
#include "Base/ElapsedTime.h"
#include "Base/PausedTime.h"
#include "Class/JobState.h"
#include "Base/Progress.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "Util/Backup/UploadThreads.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace {

constexpr size_t kUploadThreads = 6;
// A request of 20 chunks still goes up as one list; 21 are dealt over six, provided
// multipleUploadThreads is on.
constexpr size_t kSingleThreadMost = 20;
constexpr int kInventoryTries = 3;
constexpr uint64_t kMiB = 1ULL << 20;

// The size of the vector stands for "no entry": a negative or too large currentDestination gives
// it, and SetEntry then drops the write. With 3 entries, destination 2 gives 2, while -1 or 5
// gives 3.
size_t DestinationIndex(const std::vector<SYSTEMTIME>& entries)
{
    const int32_t current = g_Environment.currentDestination;
    return current >= 0 && static_cast<size_t>(current) < entries.size() ? static_cast<size_t>(current)
                                                                           : entries.size();
}

// Checks the index against this vector's own size, because callers take one index from a
// start-time vector and use it on several others.
template <typename T>
void SetEntry(std::vector<T>& entries, size_t index, const T& value)
{
    if (index < entries.size())
        entries[index] = value;
}

SYSTEMTIME Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// Callers append the run name directly, so an entry has to end with its own separator. Without a
// valid destination the result is empty.
std::wstring HistoryFolder()
{
    const int32_t current = g_Environment.currentDestination;
    const auto& folders = g_Environment.historyFolders;
    return current >= 0 && static_cast<size_t>(current) < folders.size() ? folders[static_cast<size_t>(current)]
                                                                          : std::wstring();
}

void SetCompletedCaption(ProgressBar bar, const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end)
{
    wchar_t caption[kElapsedTextMax + 1];
    FormatElapsedTime(caption, format, start, end, PausedSpans());
    SetBarCaption(bar, caption);
}

// Turns 32 hex digits into 16 bytes, two digits a byte: "0aff..." starts 0x0a, 0xff. The text is
// checked first because std::stoul throws on a pair that is not a number. `digest` needs room for
// 16 bytes and is left untouched on false.
bool ParseDigest(const std::string& text, uint8_t* digest)
{
    if (!IsDigestText(text))
        return false;
    for (size_t i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(std::stoul(text.substr(i * 2, 2), nullptr, 16));
    return true;
}

// Null covers both a name that is no digest and a digest the inventory does not hold; callers
// treat the two alike.
const XHash* LookUp(const XInventory& job, const std::string& name)
{
    uint8_t digest[16];
    return ParseDigest(name, digest) ? job.FindHash(digest, 16) : nullptr;
}

// Charges the chunk's bytes to the first file in its list only, so a chunk shared by several files
// is counted once. A chunk with no file, or whose path can't be built, is left out of the totals.
void AddFileTotal(UploadPlan& plan, const XHash& hash)
{
    const XFile* first = hash.files.first != nullptr ? static_cast<const XFile*>(hash.files.first->item) : nullptr;
    std::wstring path;
    if (first == nullptr || !NodeFullPath(first, path))
        return;
    plan.fileTotals[path] += hash.value;
}

// Sends the saved inventory, reconnecting between tries; the requested list is filled on success.
bool SendInventory(XInventory& job, OpenSSL& connection)
{
    const std::wstring name = job.runName;
    const std::wstring path = HistoryFolder() + name;
    for (int attempt = 0; attempt < kInventoryTries; ++attempt) {
        // A connection that can't be made ends the attempts at once; only a failed exchange is
        // tried again.
        if (!connection.CheckConnection() || !connection.client)
            return false;
        // Cleared on each try, so that names left by a broken exchange don't mix with the next
        // answer.
        job.requestedChunks.clear();
        std::string list;
        if (connection.client->SendInventory(path, name, list) == 1)
            return true;
        connection.DropSession();
        // The pause checkpoint between tries: an abort that ended the exchange is the job's outcome.
        WaitWhilePaused();
        if (job.statistics.failed != 0)
            return false;
    }
    return false;
}

// Fails the job with the upload code only when no other code is set, so that a failed save or an
// abort keeps its own outcome.
bool UploadInventory(XInventory& job)
{
    XRunStats& statistics = job.statistics;
    const size_t entry = DestinationIndex(statistics.inventoryUploadStart);
    // Stamped before the save, so the time shown in the completed caption covers saving as well as
    // sending.
    SetEntry(statistics.inventoryUploadStart, entry, Now());
    // Emptied before anything can fail: an early return then leaves no older list for the data
    // step to plan from.
    job.requestedChunks.clear();
    SetEntry(statistics.inventoryUploadDone, entry, uint64_t{0});
    SetEntry(statistics.inventoryUploadTotal, entry, uint64_t{0});
    // Only a running backup has a new inventory to save; otherwise the upload goes straight to
    // sending.
    if (job.backupRunning != 0) {
        PostProgressText(L"Saving Inventory...", 2);
        SetProgressExplanation(L"Explanation: Orvel Backup is saving your backup inventory.");
        // A save that failed set its own code: nothing half-saved goes up.
        if (!job.SaveInventory() || statistics.failed != 0)
            return false;
        PostProgressText(L"Uploading Inventory...", 3);
    }
    OpenSSL connection(false, 0, true, false, false, -1, OpenSSL::Folders::MakeNone);
    XLOG(LogLevelLifecycle, L"DoUploadInventory", L"Upload Inventory Started.\n");
    SetProgressExplanation(L"Explanation: Orvel Backup is uploading your backup inventory.");
    if (!SendInventory(job, connection)) {
        if (statistics.failed == 0) {
            XLOG(LogLevelError, L"DoUploadInventory", L"Upload Inventory Communication Failed.\n");
            statistics.Fail(JOB_INVENTORY_UPLOAD_FAILED);
        }
        return false;
    }
    SetEntry(statistics.inventoryUploadEnd, entry, Now());
    // The bound is checked on the start times alone, so inventoryUploadEnd must be at least as
    // long as inventoryUploadStart.
    if (entry < statistics.inventoryUploadStart.size() && statistics.inventoryUploadStart[entry].wYear != 0)
        SetCompletedCaption(ProgressBar::Stage3, L"    Upload Inventory (Completed in %02i:%02i:%02i)",
                            statistics.inventoryUploadStart[entry], statistics.inventoryUploadEnd[entry]);
    XLOG(LogLevelLifecycle, L"DoUploadInventory", L"Upload Inventory Requested %i chunks to be uploaded.\n",
         static_cast<int>(job.requestedChunks.size()));
    XLOG(LogLevelLifecycle, L"DoUploadInventory", L"Upload Inventory Finished.\n");
    return true;
}

} // namespace

std::wstring HeldExplanation(uint64_t totalBytes, uint64_t requestedBytes)
{
    // The subtraction is unsigned and would wrap if more were requested than the total, so held is
    // then 0. With 10 MiB in total and 4 MiB requested, the text says 6 MB out of 10 MB; parts of
    // a MiB are cut off.
    const uint64_t held = requestedBytes < totalBytes ? totalBytes - requestedBytes : 0;
    wchar_t text[300];
    FormatBounded(text, std::size(text), L"Explanation: Orvel Backup already has %I64u MB out of %I64u MB of your data or (%.2f %%)",
                  held / kMiB, totalBytes / kMiB, static_cast<double>(AlreadyHeldPercent(totalBytes, requestedBytes)));
    return text;
}

// `weights` runs parallel to `names`, and listCount must not be 0, as it divides and the lightest
// list is looked for. Weights 5, 9, 5, 2 over two lists: 9 goes to the first, both 5s to the
// second (0, then 5, against 9), and 2 to the first (9 against 10), ending at 11 and 10.
std::vector<std::vector<std::string>> DealLargestFirst(const std::vector<std::string>& names,
                                                       const std::vector<uint64_t>& weights, size_t listCount)
{
    // The largest chunks go first, each to the list with the fewest bytes so far: the lists end
    // within about one chunk of each other, so no thread idles while another still has seconds
    // of work. Ties keep the request's order and go to the first such list.
    std::vector<size_t> order(names.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&weights](size_t a, size_t b) { return weights[a] > weights[b]; });
    std::vector<std::vector<std::string>> lists(listCount);
    std::vector<uint64_t> loads(listCount, 0);
    // An even share is only a guess at the length: one list may take many small chunks while
    // another takes a few large ones, and it then grows.
    for (std::vector<std::string>& list : lists)
        list.reserve(names.size() / listCount + 1);
    for (size_t k : order) {
        const size_t lightest = static_cast<size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        lists[lightest].push_back(names[k]);
        loads[lightest] += weights[k];
    }
    return lists;
}

// Changes no chunk list of the job: the plan gets copies of the names, along with the byte total
// and the explanation text. Per-file totals are gathered only for debug logging.
UploadPlan PlanUpload(XInventory& job, bool multipleThreads, bool debugLogging)
{
    UploadPlan plan;
    const std::vector<std::string>& requested = job.requestedChunks;
    const XRunStats& statistics = job.statistics;
    if (multipleThreads && requested.size() > kSingleThreadMost) {
        std::vector<uint64_t> weights(requested.size(), 0);
        for (size_t k = 0; k < requested.size(); ++k) {
            const XHash* hash = LookUp(job, requested[k]);
            if (hash == nullptr) {
                XLOG(LogLevelError, L"DoUploadData", L"Hash Not Found in Inventory %s.\n",
                     ToWide(requested[k].substr(0, 64)).c_str());
                job.statistics.Fail(JOB_INVENTORY_UPLOAD_FAILED);
                // The name keeps weight 0, so the weights stay in step with the names; it is still
                // dealt, after all chunks that have bytes.
                continue;
            }
            weights[k] = hash->value;
            plan.requestedBytes += hash->value;
            if (debugLogging)
                AddFileTotal(plan, *hash);
        }
        plan.lists = DealLargestFirst(requested, weights, kUploadThreads);
        plan.explanation =
            HeldExplanation(BackupSize(statistics), plan.requestedBytes);
        return plan;
    }
    plan.lists.resize(1);
    std::vector<std::string>& list = plan.lists[0];
    list.reserve(requested.size());
    // The single list holds the request reversed: a, b, c becomes c, b, a. The loop below only
    // sums bytes, so its order doesn't matter to the list.
    for (auto name = requested.rbegin(); name != requested.rend(); ++name)
        list.push_back(*name);
    for (const std::string& name : requested) {
        const XHash* hash = LookUp(job, name);
        if (hash == nullptr) {
            XLOG(LogLevelError, L"DoUploadData", L"File for hash %s NOT FOUND\n", ToWide(name.substr(0, 64)).c_str());
            continue;
        }
        plan.requestedBytes += hash->value;
        if (debugLogging)
            AddFileTotal(plan, *hash);
    }
    plan.explanation = HeldExplanation(BackupSize(statistics), plan.requestedBytes);
    return plan;
}

// Writes one line per file, path, space and bytes, in the map's path order. The paths are
// converted to the ANSI code page, and a character it lacks becomes "?" rather than a lookalike.
bool AppendFilesUploadLog(const std::wstring& path, const std::map<std::wstring, uint32_t>& totals)
{
    std::string text;
    for (const auto& [file, bytes] : totals) {
        std::string narrow;
        // WideCharToMultiByte fails on a length of 0, so an empty path skips it.
        if (!file.empty()) {
            const int length = static_cast<int>(file.size());
            // The first call only measures. As the length is passed explicitly, no terminator is
            // counted and the buffer fits the text exactly.
            const int needed =
                WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, file.data(), length, nullptr, 0, "?", nullptr);
            narrow.resize(needed > 0 ? static_cast<size_t>(needed) : 0);
            if (needed > 0)
                WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, file.data(), length, &narrow[0], needed, "?",
                                    nullptr);
        }
        text += narrow + " " + std::to_string(bytes) + "\n";
    }
    // With append access alone, writes land at the end of the file, so lines from an earlier call
    // stay. The file is created if it isn't there.
    ScopedHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    // With no totals the file is still opened or created, and that counts as success; a write cut
    // short counts as failure.
    return text.empty() ||
           (WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size());
}

bool DoUploadInventory()
{
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr)
        return false;
    // Anything thrown while saving or sending ends here as a failed inventory upload, so no
    // exception reaches the caller.
    try {
        return UploadInventory(*job);
    } catch (const std::exception& error) {
        XLOG(LogLevelError, L"DoUploadInventory", L"Exception: %s\n", ToWide(error.what()).c_str());
    } catch (...) {
        XLOG(LogLevelError, L"DoUploadInventory", L"Unknown Exception\n");
    }
    XLOG(LogLevelError, L"DoUploadInventory", L"Upload Inventory Communication Failed.\n");
    job->statistics.Fail(JOB_INVENTORY_UPLOAD_FAILED);
    return false;
}

// Returns true with or without a job, so the result doesn't tell whether data was sent.
bool DoUploadData()
{
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr)
        return true;
    XRunStats& statistics = job->statistics;
    const size_t entry = DestinationIndex(statistics.dataStart);
    SetEntry(statistics.dataStart, entry, Now());
    const int32_t requested = static_cast<int32_t>(job->requestedChunks.size());
    SetEntry(statistics.dataObjectsTotal, entry, requested);
    // The counters are reset before the threads start, because the final bar position is read back
    // from dataObjectsDone once they are done.
    SetEntry(statistics.dataObjectsDone, entry, int32_t{0});
    SetEntry(statistics.dataBytesDone, entry, uint64_t{0});
    SetEntry(statistics.dataBytesTotal, entry, uint64_t{0});
    SetEntry(statistics.dataBytesHeld, entry, uint64_t{0});
    SetEntry(statistics.dataBytesSent, entry, uint64_t{0});
    // With nothing requested the bar runs from 0 to 1, and the position is raised to 1 at the end
    // so that it finishes full.
    const uint64_t barMaximum = requested == 0 ? 1 : static_cast<uint64_t>(requested);
    PostBarMessage(ProgressBar::Stage4, BarCommand::SetMax, barMaximum);
    PostBarMessage(ProgressBar::Stage4, BarCommand::SetBase, 0);
    PostProgressText(L"Calculating Upload Data Size...", 4);
    XLOG(LogLevelLifecycle, L"DoUploadData", L"Calculating Upload Data Size.\n");

    // Repeats PlanUpload's own test to pick the messages; the two conditions have to change
    // together.
    const bool six = g_Options.multipleUploadThreads != 0 && static_cast<size_t>(requested) > kSingleThreadMost;
    if (!six) {
        SetProgressExplanation(L"Explanation: Orvel Backup is organizing the data for upload.");
    }
    UploadPlan plan = PlanUpload(*job, g_Options.multipleUploadThreads != 0, g_Options.debugLogging != 0);
    SetEntry(statistics.dataBytesTotal, entry, plan.requestedBytes);
    if (g_Options.debugLogging != 0 &&
        !AppendFilesUploadLog(HistoryFolder() + job->runName + L"-FILES-UPLOAD.log", plan.fileTotals))
        XLOG(LogLevelError, L"DoUploadData", L"Could not write the list of files to upload.\n");
    SetProgressExplanation(plan.explanation.c_str());
    if (six) {
        PostProgressText(L"Uploading Data...", 4);
        XLOG(LogLevelLifecycle, L"DoUploadData", L"Upload Data Started.\n");
    }
    // The lists are moved out, so the plan's other parts are used before this call. What follows
    // takes the upload as ended.
    RunUploadThreads(std::move(plan.lists));

    int32_t uploaded = entry < statistics.dataObjectsDone.size() ? statistics.dataObjectsDone[entry] : 0;
    if (uploaded == 0 && barMaximum == 1)
        uploaded = 1;
    PostBarMessage(ProgressBar::Stage4, BarCommand::SetPos, static_cast<uint64_t>(uploaded));
    SetEntry(statistics.dataEnd, entry, Now());
    if (entry < statistics.dataStart.size() && statistics.dataStart[entry].wYear != 0)
        SetCompletedCaption(ProgressBar::Stage4, L"    Upload Data (Completed in %02i:%02i:%02i)",
                            statistics.dataStart[entry], statistics.dataEnd[entry]);
    XLOG(LogLevelLifecycle, L"DoUploadData", L"Upload Data Finished.\n");
    return true;
}
