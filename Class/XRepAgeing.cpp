// The ageing of a local repository: which chunks no kept backup can need, and their removal after
// the index that no longer lists them is in place.

#include "Class/XRep.h"

#include "Class/InventoryStreaming.h"
#include "Class/LogMask.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XRepWriterMarks.h"
#include "Class/XTreeLookup.h"
#include "Base/JobFlags.h"
#include "Base/Progress.h"
#include "Class/RepFolders.h"
#include "Base/ThreadGuard.h"
#include "Zip/ZipHandle.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// One day in FILETIME units: a name's local time is never further than that from UTC.
constexpr uint64_t kOneDay = 864000000000ULL;

// "...\VUVOZAVI" of its "...\VUVOZAVI\DATA".
std::wstring RepositoryFolder(const std::wstring& root)
{
    const size_t last = root.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : root.substr(0, last);
}

// A field of one to four digits at `at`, which moves past it.
bool ReadField(const std::wstring& text, size_t& at, WORD& value)
{
    size_t digits = 0;
    value = 0;
    while (at < text.size() && digits < 4 && std::iswdigit(text[at])) {
        value = static_cast<WORD>(value * 10 + (text[at] - L'0'));
        ++at;
        ++digits;
    }
    return digits > 0 && (at == text.size() || !std::iswdigit(text[at]));
}

// The validated inventory `name` of `user` ("NAME-YYYY-MM-DD-hh-mm-ss..." in local time): the UTC
// time before which none of its chunks was stamped, its start less a day.
bool KeptSince(const std::wstring& name, const std::wstring& user, uint64_t& since)
{
    if (name.size() <= user.size() || _wcsnicmp(name.c_str(), user.c_str(), user.size()) != 0 ||
        name[user.size()] != L'-')
        return false;
    size_t at = user.size() + 1;
    WORD fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && (at >= name.size() || name[at++] != L'-'))
            return false;
        if (!ReadField(name, at, fields[i]))
            return false;
    }
    SYSTEMTIME start = {};
    start.wYear = fields[0];
    start.wMonth = fields[1];
    start.wDay = fields[2];
    start.wHour = fields[3];
    start.wMinute = fields[4];
    start.wSecond = fields[5];
    FILETIME time;
    if (!SystemTimeToFileTime(&start, &time))
        return false;
    const uint64_t count = FileTimeCount(time);
    since = count > kOneDay ? count - kOneDay : 0;
    return true;
}

// The earliest KeptSince of every user's validated inventories (UINT64_MAX when there are none),
// and their paths. False when a folder can't be listed or an inventory can't be dated: then
// nothing may age.
bool OldestKeptInventory(const std::wstring& repository, uint64_t& oldest, std::vector<std::wstring>& kept)
{
    oldest = UINT64_MAX;
    kept.clear();
    const std::wstring users = repository + L"\\USER\\";
    std::vector<std::wstring> names;
    if (!ListSubfolders(users, names)) {
        XLOG(LogLevelError, L"XRep::Refresh", L"Cannot list the users of %s: no chunk is aged\n", repository.c_str());
        return false;
    }
    bool dated = true;
    for (const std::wstring& user : names) {
        const bool listed = ForEachEntry(users + user + L"\\*V.zip", [&](const WIN32_FIND_DATAW& entry) {
            kept.push_back(users + user + L"\\" + entry.cFileName);
            uint64_t since = 0;
            if (!KeptSince(entry.cFileName, user, since)) {
                XLOG(LogLevelError, L"XRep::Refresh",
                     L"Cannot read the date of the kept inventory %s: no chunk is aged\n", entry.cFileName);
                dated = false;
            } else if (since < oldest) {
                oldest = since;
            }
        });
        if (!listed) {
            XLOG(LogLevelError, L"XRep::Refresh", L"Cannot list the inventories of %s: no chunk is aged\n",
                 user.c_str());
            return false;
        }
    }
    return dated;
}

// Removes a chunk's file: "HEX.zip", or when there is none every file of its folder that begins
// with its digits (its encrypted forms).
void DeleteAgedChunk(const std::wstring& root, const uint8_t* digest)
{
    const std::wstring folder = ChunkFolder(root, digest);
    const std::wstring hex = HashToHex(digest);
    if (DeleteFileW((folder + hex + L".zip").c_str())) {
        XLOG(LogLevelDetail, L"XRep::Refresh", L"Deleting Aged Chunk %s\n", hex.c_str());
        return;
    }
    std::vector<std::wstring> names;
    ListFileNames(folder + hex + L"*.*", names);
    for (const std::wstring& name : names) {
        DeleteFileW((folder + name).c_str());
        // An encrypted chunk's name carries the phrase's token.
        XLOG(LogLevelDetail, L"XRep::Refresh", L"Deleting Aged Chunk %s\n", MaskedForLog(name).c_str());
    }
}

// The checkpoint of the refresh's long walks: a job's pause holds them, an abort ends them (what
// was not done is done at a later refresh). A job that failed otherwise still refreshes.
bool RefreshGoesOn()
{
    WaitWhilePaused();
    return g_AbortRequested.load() == 0;
}

std::string DigestKey(const uint8_t* digest)
{
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The ring of a kept inventory's load, in steps of 1,000,000 bytes: the load runs on the job's
// thread beside the job's own catalogue.
constexpr size_t kKeptLoadSteps = 8;

// Takes every chunk the kept inventory at `path` lists out of `candidates` into `spared`. False
// when the inventory can't be read whole: what it needs is then unknown.
bool SpareListedChunks(const std::wstring& path, std::unordered_set<std::string>& candidates,
                       std::vector<std::string>& spared)
{
    XInventory kept;
    kept.ResetParser();
    int32_t zipResult = ZipOk;
    const bool streamed = StreamArchiveEntry(
        path, [&kept](const uint8_t* bytes, size_t length) { return kept.FParseBinaryStream(bytes, length); },
        zipResult, kKeptLoadSteps);
    if (!streamed || !kept.ParseComplete()) {
        XLOG(LogLevelError, L"XRep::Refresh", L"Cannot read the kept inventory %s: no chunk is aged\n", path.c_str());
        return false;
    }
    for (const XLinkList& chain : kept.hashIndex) {
        for (const XLink* link = chain.first; link != nullptr && !candidates.empty(); link = link->next) {
            const auto found = candidates.find(DigestKey(static_cast<const XHash*>(link->item)->digest));
            if (found == candidates.end())
                continue;
            spared.push_back(*found);
            candidates.erase(found);
        }
    }
    return true;
}

// The stamps alone can be wrong (an index damaged or copied without them): a chunk that a kept
// inventory lists stays, and is stamped so the index says so from now on. False when a kept
// inventory can't be read; nothing may age then.
bool KeepListedCandidates(XRep& rep, const std::vector<std::wstring>& kept, std::unordered_set<std::string>& aged)
{
    std::vector<std::string> spared;
    for (const std::wstring& path : kept) {
        if (aged.empty())
            break;
        if (!RefreshGoesOn()) {
            XLOG(LogLevelError, L"XRep::Refresh", L"The job ended before every kept inventory was read: no chunk is aged\n");
            return false;
        }
        PostProgressText(path.c_str(), 0);
        if (!SpareListedChunks(path, aged, spared))
            return false;
    }
    for (const std::string& digest : spared)
        rep.FindHash(reinterpret_cast<const uint8_t*>(digest.data()));
    if (!spared.empty())
        XLOG(LogLevelError, L"XRep::Refresh", L"Chunks kept because a kept inventory lists them: %i\n",
             static_cast<int>(spared.size()));
    return true;
}

constexpr wchar_t kUploadPrefix[] = L"~upload-";
constexpr wchar_t kIndexPrefix[] = L"~Orvel-";
constexpr wchar_t kIndexSuffix[] = L".tmp";

bool BeginsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool EndsWith(const std::wstring& text, const wchar_t* suffix)
{
    const size_t length = std::wcslen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// A day after its last write a temporary file belongs to no write still going on: on a shared
// repository another computer's write takes seconds, not days.
bool StaleTemporary(const WIN32_FIND_DATAW& entry)
{
    const uint64_t written = std::max(FileTimeCount(entry.ftLastWriteTime), FileTimeCount(entry.ftCreationTime));
    const uint64_t now = UtcNow();
    return now > written && now - written > kOneDay;
}

// Removes the temporary files of interrupted writes in `folder` (the DATA folder at `depth` 0,
// then the chunk folders): "~upload-*" of chunk uploads anywhere, "~Orvel-*.tmp" of index writes
// in DATA itself. Nothing else is touched. Both begin with "~": only such names are listed, so
// the chunk files beside them are never looked at.
void RemoveStaleTemporariesOf(const std::wstring& folder, int depth)
{
    ForEachEntry(folder + L"\\~*", [&](const WIN32_FIND_DATAW& entry) {
        const std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return;
        const bool temporary = BeginsWith(name, kUploadPrefix) ||
                               (depth == 0 && BeginsWith(name, kIndexPrefix) && EndsWith(name, kIndexSuffix));
        if (!temporary || !StaleTemporary(entry))
            return;
        const std::wstring path = folder + L"\\" + name;
        // An upload's temporary is named after its chunk, which carries the phrase's token.
        if (DeleteFileW(path.c_str()))
            XLOG(LogLevelDetail, L"XRep::Refresh", L"Deleting stale temporary file %s\n", MaskedForLog(path).c_str());
        else
            XLOG(LogLevelError, L"XRep::Refresh", L"Cannot delete the stale temporary file %s: %d\n",
                 MaskedForLog(path).c_str(), static_cast<int>(GetLastError()));
    });
}

// The chunk folders below `folder` (three levels of one hexadecimal digit).
std::vector<std::wstring> ChunkSubfolders(const std::wstring& folder, int depth)
{
    std::vector<std::wstring> names, hex;
    if (depth >= 3 || !ListSubfolders(folder + L"\\", names))
        return hex;
    for (const std::wstring& name : names) {
        if (name.size() == 1 && std::iswxdigit(name[0]))
            hex.push_back(folder + L"\\" + name);
    }
    return hex;
}

void RemoveStaleTemporaries(const std::wstring& folder, int depth)
{
    RemoveStaleTemporariesOf(folder, depth);
    for (const std::wstring& subfolder : ChunkSubfolders(folder, depth))
        RemoveStaleTemporaries(subfolder, depth + 1);
}

// A sweep lists all 4,369 folders, each a listing of its own that mostly waits on the system:
// the first level's folders are shared out among a few threads.
constexpr unsigned kSweepThreads = 4;

// True when every folder was swept; false when the job ended first.
bool SweepStaleTemporaries(const std::wstring& root)
{
    RemoveStaleTemporariesOf(root, 0);
    const std::vector<std::wstring> firstLevel = ChunkSubfolders(root, 0);
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto sweep = [&] {
        for (size_t at = next++; at < firstLevel.size(); at = next++) {
            if (stopped.load() || !RefreshGoesOn()) {
                stopped.store(true);
                return;
            }
            PostProgressText(firstLevel[at].c_str(), 0);
            RemoveStaleTemporaries(firstLevel[at], 1);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned count = 1; count < kSweepThreads; ++count) {
        try {
            helpers.emplace_back([&sweep] { RunThreadGuarded(L"XRep::Refresh", sweep); });
        } catch (const std::system_error&) {
            break; // fewer helpers: the calling thread sweeps what they would have
        }
    }
    RunThreadGuarded(L"XRep::Refresh", sweep);
    for (std::thread& helper : helpers)
        helper.join();
    return !stopped.load();
}

} // namespace

bool XRep::Refresh()
{
    if (!Ready()) {
        XLOG(LogLevelError, L"XRep::Refresh", L"The chunk index of %s is not ready: not refreshed\n", root_.c_str());
        return false;
    }
    // Every index file must be in memory: a record left on the disk would bring a deleted chunk
    // back into the index.
    bool ageing = ReadNewIndexFiles();
    if (!ageing)
        XLOG(LogLevelError, L"XRep::Refresh", L"Chunk index files of %s unread: no chunk is aged\n", root_.c_str());
    // Only a run that may have left temporaries makes the chunk folders worth a sweep.
    const SweepPlan sweep = PlanTemporarySweep(root_);
    if (sweep.sweep)
        TemporarySweepDone(root_, sweep, SweepStaleTemporaries(root_));
    uint64_t keptSince = 0;
    std::vector<std::wstring> kept;
    ageing = ageing && OldestKeptInventory(RepositoryFolder(root_), keptSince, kept);

    // A chunk ages when every record of it is unseen for 365 days and older than every kept
    // inventory: uploading and validating an inventory stamps all the chunks it references.
    std::unordered_set<std::string> aged;
    if (ageing) {
        const std::vector<RepRecordBytes> records = Records();
        const auto isAged = [&](const RepRecordBytes& record) {
            return IsAged(record.lastSeen) && record.lastSeen < keptSince;
        };
        for (const RepRecordBytes& record : records) {
            if (isAged(record))
                aged.insert(DigestKey(record.digest));
        }
        for (const RepRecordBytes& record : records) {
            if (!isAged(record))
                aged.erase(DigestKey(record.digest));
        }
        if (!aged.empty() && !KeepListedCandidates(*this, kept, aged))
            aged.clear();
    }
    bool replacedGone = false;
    if (!WriteIndexFile([&](const RepRecordBytes& record) { return aged.count(DigestKey(record.digest)) != 0; }, true,
                        replacedGone))
        return false;
    if (!aged.empty() && !replacedGone) {
        XLOG(LogLevelError, L"XRep::Refresh", L"Old chunk index files of %s remain: %i aged chunks kept\n",
             root_.c_str(), static_cast<int>(aged.size()));
    } else if (!aged.empty()) {
        for (const std::string& digest : aged)
            DeleteAgedChunk(root_, reinterpret_cast<const uint8_t*>(digest.data()));
        XLOG(LogLevelError, L"XRep::Refresh", L"Aged chunks deleted from %s: %i\n", root_.c_str(),
             static_cast<int>(aged.size()));
    }
    // Nothing of this process is being written into the repository now: its mark goes.
    ClearWriterMark(root_);
    auto fresh = std::make_shared<XRep>(root_);
    fresh->LoadOrScan();
    ReplaceCurrentRep(this, std::move(fresh));
    return true;
}
