#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Class/XString.h"
#include "Base/JobWait.h"

class XStreambuffer;

// One chunk as an index file holds it: 28 bytes, little-endian, no padding. Index files are
// nothing but a sequence of these.
#pragma pack(push, 1)
struct RepRecordBytes {
    uint8_t digest[16];
    uint32_t reserved;
    // FILETIME (UTC) when the chunk was last added, referenced or found by a scan.
    uint64_t lastSeen;
};
#pragma pack(pop)
static_assert(sizeof(RepRecordBytes) == 28, "an index record is 28 bytes");

// One chunk of the index in memory. The stamp is an atomic of its own alignment, so a lookup that
// stamps it and a writer that reads it on other threads never see half of it.
struct RepRecord {
    uint8_t digest[16];
    uint32_t reserved;
    // What the current run found of the chunk's file (XRep::NoteChunkFile); in memory only, in
    // the room the stamp's alignment leaves.
    std::atomic<uint32_t> fileCheck{0};
    std::atomic<uint64_t> lastSeen;
};
static_assert(sizeof(RepRecord) == 32, "the run's file check takes no room of its own");

// A link cell of a chain. Filled before it is linked; `next` is published with release and read
// with acquire, so a reader walking without the lock never meets a cell that isn't filled.
struct RepCell {
    RepRecord* record;
    std::atomic<RepCell*> next;
};

// The chunk index of one local repository: one record per chunk digest with the time the chunk
// was last uploaded or referenced, kept in index files "Orvel-*.idx" in the repository's DATA
// folder (its root) and rebuilt by a folder scan when there are none.
//
// It owns its chains, the pool its records and cells come from, its scan threads and their ring.
// Threads: the loading thread, the scan's consumer and up to six upload threads append (under
// `lock_`); job and connection threads look digests up without the lock; any thread may write the
// index file (one write at a time). The scan threads get the instance itself and are joined before
// it goes. Reach the current instance through CurrentRep: it is freed only once no thread holds it.
class XRep {
public:
    static constexpr int kChains = 65536;
    // One WIN32_FIND_DATAW: the record size of the scan's ring.
    static constexpr int32_t kScanRecordSize = 592;
    // 5,000 records.
    static constexpr uint32_t kReadBlockBytes = 140000;

    // An empty index for the DATA folder `root` (a trailing "\" is dropped); not ready.
    explicit XRep(std::wstring root);
    // Stops a scan under way and joins its threads.
    ~XRep();
    XRep(const XRep&) = delete;
    XRep& operator=(const XRep&) = delete;

    // Reads and merges every index file, or starts the folder scan when there is none (not
    // waiting for it). Index files that can't be the whole index start the scan too, which adds the
    // chunks they miss to what they hold and writes a whole file in their place: one that ends in
    // a partial record (a write cut short), or files holding no record at all beside chunk files.
    // Returns at once while a load or scan is under way. Deletes nothing.
    void LoadOrScan();

    // The digest's record or null; a record found is stamped with the current time, which keeps
    // every chunk an uploaded or validated inventory references from ageing.
    RepRecord* FindHash(const uint8_t* digest);
    // Adds {digest, 0, now} after a chunk was stored (no test for an existing record: duplicates
    // merge at the next load). Null when the pool is exhausted.
    RepRecord* AddHash(const uint8_t* digest);
    // Appends a copy of `record` to its digest's chain, under the lock.
    RepRecord* AddRecord(const RepRecordBytes& record);
    // Whether the digest has a record (not stamping it).
    bool Knows(const uint8_t* digest) const { return Find(digest) != nullptr; }

    // Reads the index file `name` of the root and merges it (a digest already known keeps the
    // newer time). True when the file was read to its end; a trailing partial record is logged
    // and left out.
    bool ReadIndex(const std::wstring& name);
    // Writes every record into a new index file, then deletes the files it replaces (those read
    // whole or written before). False, and nothing deleted, when the new file is not in place;
    // `error` (when given) then receives the system's error of the write that failed, 0 for none.
    bool WriteIndex(DWORD* error = nullptr);
    // Ages the index: writes it without the chunks unseen for 365 days that no kept inventory can
    // need, removes the replaced index files and then those chunks' files, and puts a freshly
    // loaded instance in the place of this one when it is the current one; this one writes no
    // index file any more. Call it only when no other thread uses the index (the backup job after
    // its uploads and validation).
    bool Refresh();

    // The chunk files' checks of one run. The inventory upload begins a round and notes what it
    // finds of each file; the run's chunk writes note the files they placed or found, so that a
    // write need not look again for a file this round found missing. The validation ends the
    // round; it trusts none of these notes: a chunk file may go at any moment (moved away,
    // removed by another computer), so it looks at every file itself.
    enum class FileCheck { Unknown, Present, Absent };
    void BeginFileCheckRound();
    void EndFileCheckRound();
    void NoteChunkFile(RepRecord& record, bool present);
    // What this round found of the record's file; Unknown when no round is open.
    FileCheck CheckedThisRound(const RepRecord& record) const;

    // Waits until the index is ready; ends early when the load or scan failed, when nothing is
    // loading it, or when the current job ends.
    WaitEnd WaitUntilReady(uint32_t sliceMilliseconds = 100) const;

    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    bool Loading() const { return loading_.load(std::memory_order_acquire); }
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    const std::wstring& Root() const { return root_; }
    // Every record as index bytes, chain 0 first, each chain in order; copied under the lock.
    std::vector<RepRecordBytes> Records() const;
    size_t RecordCount() const { return count_.load(std::memory_order_acquire); }
    // The index files this instance would replace at its next write.
    std::vector<std::wstring> ReplaceableFiles() const;

private:
    friend void RepStartScan(XRep& rep, XStreambuffer& stream);
    friend void RepStartWork(XRep& rep, XStreambuffer& stream);

    static int ChainOf(const uint8_t* digest) { return digest[1] * 256 + digest[0]; }
    // The digest's first record, without stamping it.
    RepRecord* Find(const uint8_t* digest) const;
    // Adds a record read from an index file, or gives an existing one the newer time.
    void Merge(const RepRecordBytes& record);

    // The write of WriteIndex, leaving out the records `drop` picks, under `writeLock_`; `retire`
    // makes it this instance's last. `replacedGone` tells whether every replaced file was deleted.
    bool WriteIndexFile(const std::function<bool(const RepRecordBytes&)>& drop, bool retire, bool& replacedGone,
                        DWORD* error = nullptr);
    // Reads the index files of the root that this instance has not read whole nor written; false
    // when the listing or one of them failed.
    bool ReadNewIndexFiles();

    // Whether the index files read can't be the whole index (see LoadOrScan).
    bool LoadedIndexShort() const;
    void StartScan();
    void JoinScan();
    // The scan failed: the index stays not ready, waits for it end, the job (if any) fails.
    void ScanFailed();

    mutable std::mutex lock_;
    std::unique_ptr<std::atomic<RepCell*>[]> heads_;
    std::unique_ptr<RepCell*[]> tails_;
    std::unique_ptr<XStringPool> pool_;
    std::atomic<size_t> count_{0};
    const std::wstring root_;

    std::atomic<bool> ready_{false};
    std::atomic<bool> loading_{false};
    std::atomic<bool> failed_{false};
    // The open round of file checks (0: none).
    std::atomic<uint32_t> round_{0};
    std::atomic<uint32_t> lastRound_{0};

    // Refreshed: its memory still lists chunks that ageing removed, so it never writes again.
    std::atomic<bool> retired_{false};

    // Index files: found by a load, read whole (or written here) and so replaceable by a write.
    mutable std::mutex filesLock_;
    std::vector<std::wstring> replaceable_;
    bool unreadFiles_ = false;
    // An index file read ended in a partial record: the write that made it was cut short.
    bool shortFiles_ = false;
    std::mutex writeLock_;

    // The folder scan: its ring and threads; `scanStop_` (the ring's failed flag) ends both
    // sides' waits when the scan fails or the instance goes.
    std::atomic<uint8_t> scanStop_{0};
    std::unique_ptr<XStreambuffer> scanStream_;
    std::thread scanThread_;
    std::thread workThread_;
};

// Where an index file's bytes meet the platform (WriteFile). Replaceable so that tests can make a
// write fail or come out short, as a full disk or a failing share would; the test platform never
// does on its own.
using IndexWriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                     LPOVERLAPPED overlapped);
extern IndexWriteCall g_IndexWrite;

// The current local repository's index, null until a local repository is opened. Read it each
// time it is used; an instance replaced meanwhile lives on until its last holder lets go.
std::shared_ptr<XRep> CurrentRep();
// Makes `rep` the current instance.
void SetCurrentRep(std::shared_ptr<XRep> rep);
// Puts `fresh` in the place of `old` when `old` is the current instance; false otherwise.
bool ReplaceCurrentRep(const XRep* old, std::shared_ptr<XRep> fresh);
// The current instance when its root is `root` (compared without case), else null: two local
// destinations share one current instance, and each must use only its own.
std::shared_ptr<XRep> CurrentRepFor(const std::wstring& root);
// The current instance for `root`, or a new one made current and loaded (LoadOrScan).
std::shared_ptr<XRep> OpenRep(const std::wstring& root);

// The folder of a chunk below the root: "\c0\c1\c2\" from the first three hexadecimal digits.
std::wstring ChunkFolder(const std::wstring& root, const uint8_t* digest);
