/*
 * Keeps a repository's chunk records in hash chains that grow under a lock while lookups walk them
 * without it. LoadOrScan fills the chains from the index files through Merge, or hands over to a
 * folder scan when those files are absent or cannot be the whole index. Three flags for ready,
 * loading and failed carry the outcome to WaitUntilReady. The free functions at the end manage one
 * shared current instance, which can be replaced while other threads still hold the old one.
 */
#include "Class/XRep.h"

#include "Class/XLog.h"
#include "Class/XStreambuffer.h"
#include "Class/XTreeLookup.h"
#include "Class/RepFolders.h"
#include "Base/ScopedHandle.h"
#include "Base/UtcClock.h"

#include <cstring>
#include <cwctype>
#include <new>

namespace {

// Reached through the std::atomic_ functions for shared_ptr below; a plain read or assignment
// beside them would be a data race.
std::shared_ptr<XRep> g_Rep;

std::wstring WithoutTrailingBackslash(std::wstring path)
{
    // Paths are built as root plus a backslash, and CurrentRepFor compares roots as text, so both
    // need a single form: "D:\DATA\" and "D:\DATA" must be equal.
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Whether a chunk folder below `folder` (three levels of one hexadecimal digit) holds a file
// other than a temporary; stops at the first.
bool HoldsAChunkFile(const std::wstring& folder, int depth)
{
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find.Valid())
        return false;
    do {
        const std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The one-digit test also keeps "." and ".." out of the recursion. Depth 0 is the
            // root, so files are looked for down to depth 3.
            const bool chunkFolder = depth < 3 && name.size() == 1 && std::iswxdigit(name[0]) != 0;
            if (chunkFolder && HoldsAChunkFile(folder + L"\\" + name, depth + 1))
                return true;
        } else if (depth > 0 && !name.empty() && name[0] != L'~') {
            // Files directly in the root, such as the index files themselves, are no sign of a
            // chunk; hence depth above 0.
            return true;
        }
    } while (FindNextFileW(find.Get(), &entry));
    return false;
}

} // namespace

XRep::XRep(std::wstring root)
    : heads_(new std::atomic<RepCell*>[kChains]), tails_(new RepCell*[kChains]), pool_(new XStringPool()),
      root_(WithoutTrailingBackslash(std::move(root)))
{
    for (int i = 0; i < kChains; ++i) {
        // The array's new expression gives no initial values, and Find treats null as the end of a
        // chain.
        heads_[i].store(nullptr, std::memory_order_relaxed);
        tails_[i] = nullptr;
    }
}

XRep::~XRep()
{
    // Must precede the join, which would otherwise wait for a scan that was never told to stop.
    scanStop_.store(1);
    JoinScan();
}

RepRecord* XRep::Find(const uint8_t* digest) const
{
    for (RepCell* cell = heads_[ChainOf(digest)].load(std::memory_order_acquire); cell != nullptr;
         cell = cell->next.load(std::memory_order_acquire)) {
        // The first match wins: with duplicate records of a digest, FindHash stamps the earliest
        // in the chain and leaves the later ones as they are.
        if (std::memcmp(cell->record->digest, digest, 16) == 0)
            return cell->record;
    }
    return nullptr;
}

RepRecord* XRep::FindHash(const uint8_t* digest)
{
    RepRecord* record = Find(digest);
    if (record != nullptr)
        record->lastSeen.store(UtcNow(), std::memory_order_relaxed);
    return record;
}

RepRecord* XRep::AddRecord(const RepRecordBytes& bytes)
{
    // The first two digest bytes pick the chain: 0x12 then 0x34 gives 0x34 * 256 + 0x12 = 13330.
    const int chain = ChainOf(bytes.digest);
    std::lock_guard<std::mutex> guard(lock_);
    // Records and cells are multiples of 16 bytes and the only things this pool holds, so every
    // allocation stays aligned for the atomics in them.
    static_assert(sizeof(RepRecord) % 16 == 0 && sizeof(RepCell) % 16 == 0, "pool items keep 16-byte alignment");
    void* recordMemory = pool_->Alloc(sizeof(RepRecord), PoolHash);
    void* cellMemory = recordMemory != nullptr ? pool_->Alloc(sizeof(RepCell), PoolLink) : nullptr;
    // Tested before anything is linked, so a failed allocation leaves the chains and the count as
    // they were.
    if (cellMemory == nullptr) {
        XLOG(LogLevelError, L"XRep::AddRecord", L"Out of memory for the chunk index\n");
        return nullptr;
    }
    auto* record = new (recordMemory) RepRecord;
    std::memcpy(record->digest, bytes.digest, 16);
    record->reserved = bytes.reserved;
    record->fileCheck.store(0, std::memory_order_relaxed);
    record->lastSeen.store(bytes.lastSeen, std::memory_order_relaxed);
    auto* cell = new (cellMemory) RepCell;
    cell->record = record;
    cell->next.store(nullptr, std::memory_order_relaxed);
    // New records go to the end of their chain; the cell is published only once it is filled.
    if (tails_[chain] == nullptr)
        heads_[chain].store(cell, std::memory_order_release);
    else
        tails_[chain]->next.store(cell, std::memory_order_release);
    tails_[chain] = cell;
    count_.fetch_add(1, std::memory_order_release);
    return record;
}

void XRep::BeginFileCheckRound()
{
    // fetch_add returns the old value, so the first round is 1 and 0 stays free for "none". The
    // separate counter survives EndFileCheckRound, so notes of an earlier round don't match a
    // later one.
    round_.store(lastRound_.fetch_add(1) + 1, std::memory_order_release);
}

void XRep::EndFileCheckRound()
{
    round_.store(0, std::memory_order_release);
}

void XRep::NoteChunkFile(RepRecord& record, bool present)
{
    const uint32_t round = round_.load(std::memory_order_acquire);
    // Round and result share one word: in round 3 a present file is stored as 7, an absent one as
    // 6. CheckedThisRound takes 7 / 2 = 3 as the round and the low bit as the result; a 5 left
    // from round 2 reads as Unknown.
    if (round != 0)
        record.fileCheck.store(round * 2 + (present ? 1 : 0), std::memory_order_relaxed);
}

XRep::FileCheck XRep::CheckedThisRound(const RepRecord& record) const
{
    const uint32_t round = round_.load(std::memory_order_acquire);
    const uint32_t check = record.fileCheck.load(std::memory_order_relaxed);
    if (round == 0 || check / 2 != round)
        return FileCheck::Unknown;
    return (check & 1) != 0 ? FileCheck::Present : FileCheck::Absent;
}

RepRecord* XRep::AddHash(const uint8_t* digest)
{
    RepRecordBytes bytes = {};
    std::memcpy(bytes.digest, digest, 16);
    bytes.lastSeen = UtcNow();
    return AddRecord(bytes);
}

void XRep::Merge(const RepRecordBytes& bytes)
{
    RepRecord* known = Find(bytes.digest);
    if (known == nullptr) {
        AddRecord(bytes);
        return;
    }
    // Of several records of one chunk the newest counts, in whatever order the files were read.
    uint64_t seen = known->lastSeen.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored an equal
    // or newer time.
    while (bytes.lastSeen > seen &&
           !known->lastSeen.compare_exchange_weak(seen, bytes.lastSeen, std::memory_order_relaxed)) {
    }
}

std::vector<RepRecordBytes> XRep::Records() const
{
    // Holds off appends, so the reserved count matches the chains; stamps may still change, as
    // FindHash takes no lock.
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<RepRecordBytes> records;
    records.reserve(count_.load(std::memory_order_relaxed));
    for (int chain = 0; chain < kChains; ++chain) {
        for (RepCell* cell = heads_[chain].load(std::memory_order_acquire); cell != nullptr;
             cell = cell->next.load(std::memory_order_acquire)) {
            RepRecordBytes bytes;
            std::memcpy(bytes.digest, cell->record->digest, 16);
            bytes.reserved = cell->record->reserved;
            bytes.lastSeen = cell->record->lastSeen.load(std::memory_order_relaxed);
            records.push_back(bytes);
        }
    }
    return records;
}

std::vector<std::wstring> XRep::ReplaceableFiles() const
{
    std::lock_guard<std::mutex> guard(filesLock_);
    return replaceable_;
}

void XRep::LoadOrScan()
{
    bool idle = false;
    if (!loading_.compare_exchange_strong(idle, true))
        return;
    // The threads of an earlier scan of this instance have ended or are about to.
    JoinScan();
    failed_.store(false);
    // Cleared only after the join, or threads of the earlier scan could miss their stop.
    scanStop_.store(0);
    std::vector<std::wstring> names;
    if (!ListFileNames(root_ + L"\\Orvel-*.idx", names)) {
        XLOG(LogLevelError, L"XRep::LoadOrScan", L"Cannot list the chunk index files of %s: error %u\n", root_.c_str(),
             static_cast<unsigned>(GetLastError()));
        // Set before `loading_` is cleared, so whoever sees the load ended also sees that it
        // failed.
        failed_.store(true, std::memory_order_release);
        loading_.store(false, std::memory_order_release);
        return;
    }
    for (const std::wstring& name : names)
        ReadIndex(name);
    if (!names.empty() && !LoadedIndexShort()) {
        // Ready comes first: with the order reversed, WaitUntilReady could find the index neither
        // loading nor ready and give up.
        ready_.store(true, std::memory_order_release);
        loading_.store(false, std::memory_order_release);
        return;
    }
    if (!names.empty())
        XLOG(LogLevelError, L"XRep::LoadOrScan", L"The chunk index files of %s are not whole: the folder is scanned\n",
             root_.c_str());
    StartScan();
}

bool XRep::LoadedIndexShort() const
{
    {
        // The inner block releases the lock before the folder walk, which can take long.
        std::lock_guard<std::mutex> guard(filesLock_);
        if (shortFiles_)
            return true;
    }
    // Files with no record are the index of an empty folder only: beside a chunk file they are
    // what a write that failed before its first record left.
    return RecordCount() == 0 && HoldsAChunkFile(root_, 0);
}

WaitEnd XRep::WaitUntilReady(uint32_t sliceMilliseconds) const
{
    return JobWait()
        .Slice(sliceMilliseconds)
        .PeerEnded([this] { return Failed() || (!Loading() && !Ready()); })
        .Until([this] { return Ready(); });
}

std::wstring ChunkFolder(const std::wstring& root, const uint8_t* digest)
{
    // Hexadecimal text beginning "123" gives root\1\2\3\, ready for a file name to be appended.
    const std::wstring hex = HashToHex(digest);
    return root + L"\\" + hex[0] + L"\\" + hex[1] + L"\\" + hex[2] + L"\\";
}

std::shared_ptr<XRep> CurrentRep()
{
    return std::atomic_load(&g_Rep);
}

void SetCurrentRep(std::shared_ptr<XRep> rep)
{
    std::atomic_store(&g_Rep, std::move(rep));
}

bool ReplaceCurrentRep(const XRep* old, std::shared_ptr<XRep> fresh)
{
    // Holding this reference keeps the instance alive, so its address can't be reused between the
    // comparison and the exchange. The exchange fails if another thread replaced the instance
    // meanwhile.
    std::shared_ptr<XRep> expected = CurrentRep();
    if (expected.get() != old)
        return false;
    return std::atomic_compare_exchange_strong(&g_Rep, &expected, std::move(fresh));
}

std::shared_ptr<XRep> CurrentRepFor(const std::wstring& root)
{
    std::shared_ptr<XRep> rep = CurrentRep();
    if (rep == nullptr || _wcsicmp(rep->Root().c_str(), WithoutTrailingBackslash(root).c_str()) != 0)
        return nullptr;
    return rep;
}

std::shared_ptr<XRep> OpenRep(const std::wstring& root)
{
    // An instance already current is returned as it stands, even if still loading or failed; no
    // new load is started.
    if (std::shared_ptr<XRep> rep = CurrentRepFor(root))
        return rep;
    auto rep = std::make_shared<XRep>(root);
    // Made current before loading, so that later callers for this root share this instance and its
    // load. It may still be scanning on return.
    SetCurrentRep(rep);
    rep->LoadOrScan();
    return rep;
}
