/*
 * Runs XRep against real folders and checks how it finds or rebuilds its index file, how it
 * behaves when the scan fails, is held or is cut off, and how adding, looking up and writing go on
 * together. A typical test puts chunks on disk, calls LoadOrScan, waits with WaitUntilReady, then
 * destroys the instance and reads the index file back. Faults come in through the global
 * g_OpenListing, and job results go out through the global g_Inventory. Both are shared by the
 * whole process, so a test sets them before its XRep starts and puts them back only once that
 * instance is gone.
 */
#include "tests/Class/RepFixture.h"

#include "Class/JobResult.h"
#include "Class/XInventory.h"
#include "Class/XRepWriterMarks.h"
#include "Base/ScanListing.h"
#include "Base/ScopedHandle.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace {

// For its lifetime the listing of one folder is refused (access denied), throws, or waits for a
// gate: faults the test platform never makes on its own.
class ListingFault {
public:
    // Refuse and Throw strike at each listing of the folder. Gate holds a listing until Release.
    enum Kind { Refuse, Throw, Gate };
    ListingFault(Kind kind, std::wstring folder) : saved_(g_OpenListing)
    {
        // The fault's settings are static because Open is a plain function pointer without an
        // instance, so just one ListingFault can be alive at a time. They are filled in before the
        // opener is swapped, since a scan may call Open right after that.
        kind_ = kind;
        folder_ = std::move(folder);
        // A manual-reset event, closed at first: once set it stays set, so each later listing
        // passes too and a second Release changes nothing.
        gate_ = ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        g_OpenListing = Open;
    }
    ~ListingFault()
    {
        // Opens the gate first, so that no thread stays blocked in Open after the fault is gone.
        Release();
        g_OpenListing = saved_;
    }
    ListingFault(const ListingFault&) = delete;
    ListingFault& operator=(const ListingFault&) = delete;
    void Release() { SetEvent(gate_.Get()); }

private:
    static HANDLE Open(const std::wstring& pattern, WIN32_FIND_DATAW* first)
    {
        // Only the listing of exactly this folder is hit. Its parents and subfolders have other
        // patterns and go on to the real OpenListing.
        if (pattern == folder_ + L"\\*") {
            if (kind_ == Refuse) {
                // The scan reports the last error: access denied is 5, the "Error 5" that the
                // failure test looks for in the log.
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            if (kind_ == Throw)
                throw L"listing fault";
            WaitForSingleObject(gate_.Get(), INFINITE);
        }
        return OpenListing(pattern, first);
    }

    static inline Kind kind_ = Refuse;
    static inline std::wstring folder_;
    static inline ScopedHandle gate_;
    ListingOpener saved_;
};

bool Logged(const std::vector<std::string>& messages, const std::string& text)
{
    // A substring is enough, because a captured line may carry more than the text looked for.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class XRepScanTest : public RepFixture {
protected:
    // The digests of `records`, in any order.
    static std::set<std::vector<uint8_t>> Digests(const std::vector<RepRecordBytes>& records)
    {
        // A set makes the comparison independent of order but also swallows duplicates, so tests
        // that care compare the record count as well.
        std::set<std::vector<uint8_t>> digests;
        for (const RepRecordBytes& record : records)
            digests.emplace(record.digest, record.digest + 16);
        return digests;
    }
};

TEST_F(XRepScanTest, AnEmptyChunkFolderScansToAnEmptyIndexFileOnce)
{
    auto rep = std::make_unique<XRep>(data_);
    rep->LoadOrScan();
    EXPECT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
    EXPECT_EQ(rep->RecordCount(), 0u);
    // The index file may be written after the instance reports ready, so the instance is destroyed
    // before the folder is listed.
    rep.reset();
    const std::vector<std::wstring> files = IndexFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFileBytes(data_ + L"\\" + files[0]), "");

    // The next load reads that file: ready at once, no scan, no other file.
    XRep next(data_);
    next.LoadOrScan();
    EXPECT_TRUE(next.Ready());
    EXPECT_FALSE(next.Loading());
    EXPECT_EQ(IndexFiles(), files);
}

// A load that rebuilds the index (none there, or one cut short) writes it under this process's
// writer mark, as a restore's login does. The load's writes end with that file, whatever the job
// (a restore refreshes nothing), and the mark goes with them: no later run takes it for a run
// that may have left temporaries behind.
TEST_F(XRepScanTest, ALoadThatRebuiltTheIndexLeavesNoWriterMark)
{
    const struct {
        const char* name;
        bool cutIndex;
    } cases[] = {{"no index", false}, {"an index cut short", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one test body, so the fixture is taken down and set up by hand to give
        // the second case fresh folders.
        TearDown();
        SetUp();
        ForgetWriterStatesForTests();
        const std::vector<uint8_t> digest = Digest(0x5101, 1);
        MakeChunk(digest, false);
        // The cut file already lists the right digest, so the case turns on the damage to the file
        // and not on a missing record.
        if (c.cutIndex)
            WriteIndexFile(L"Orvel-2031-02-01-00-00-00-1.idx", {Record(digest, now_ - kDay)}, "cut");
        std::shared_ptr<XRep> rep = OpenRep(data_);
        ASSERT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
        // The index file is written once the index is ready; the load ends after it.
        while (rep->Loading())
            Sleep(10);
        EXPECT_EQ(Digests(OnlyIndex()), (std::set<std::vector<uint8_t>>{digest}));
        EXPECT_TRUE(FileExists(repository_ + L"\\WRITERS")) << "the index was written under a mark";
        EXPECT_FALSE(FileExists(repository_ + L"\\WRITERS\\" + OwnWriterMarkName()));
        // The current instance is cleared before the next case replaces the folders beneath it.
        SetCurrentRep(nullptr);
        rep.reset();
    }
}

TEST_F(XRepScanTest, OnlyChunkFileNamesBecomeRecords)
{
    const std::vector<uint8_t> plain = Digest(0x1234, 1);
    const std::vector<uint8_t> encrypted = Digest(0xABCD, 2);
    const std::vector<uint8_t> lowerCase = Digest(0x0F0F, 3);
    MakeChunk(plain, false);
    MakeChunk(encrypted, true);
    const std::wstring folder = ChunkFolder(data_, plain.data());
    const std::wstring hex = HashToHex(plain.data());
    // Names of either case count; anything not 32 hexadecimal digits and a "." does not.
    std::wstring lower = HashToHex(lowerCase.data());
    std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
    // Shares the prefix 0x0F0F with the lower-case digest, so making this chunk also provides the
    // folder into which the lower-case file is written by hand.
    const std::vector<uint8_t> neighbour = Digest(0x0F0F, 4);
    MakeChunk(neighbour, false);
    ASSERT_TRUE(WriteFileBytes(ChunkFolder(data_, lowerCase.data()) + lower + L".zip", "x"));
    // In turn: no "." after the 32 digits, 33 digits, a first character that is not hexadecimal,
    // 31 digits, and a plain name. They lie in a real chunk folder, so only their names can rule
    // them out.
    for (const std::wstring& name : {hex, hex + L"0.zip", L"G" + hex.substr(1) + L".zip", hex.substr(0, 31) + L".zip",
                                     std::wstring(L"readme.txt")})
        ASSERT_TRUE(WriteFileBytes(folder + name, "x"));
    ASSERT_TRUE(WriteFileBytes(data_ + L"\\notes.txt", "x"));

    auto rep = std::make_unique<XRep>(data_);
    rep->LoadOrScan();
    ASSERT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
    const std::vector<RepRecordBytes> records = rep->Records();
    EXPECT_EQ(Digests(records), (std::set<std::vector<uint8_t>>{plain, encrypted, lowerCase, neighbour}));
    // The set above would hide a chunk recorded twice; the count does not.
    EXPECT_EQ(records.size(), 4u);
    for (const RepRecordBytes& record : records) {
        // The scan stamps its records with the fixture's present time.
        EXPECT_EQ(record.lastSeen, now_);
        EXPECT_EQ(record.reserved, 0u);
    }
    rep.reset();
    EXPECT_EQ(Digests(OnlyIndex()), Digests(records));
}

TEST_F(XRepScanTest, AFailedScanEndsTheWaitAndWritesNoIndex)
{
    // The digest begins with the digit 1, which leads to the folder where the second fault throws.
    MakeChunk(Digest(0x1111, 1), false);
    const struct {
        const char* name;
        ListingFault::Kind kind;
        std::wstring folder;
        std::string logged;
    } faults[] = {
        {"the chunk folder can't be listed", ListingFault::Refuse, data_,
         " Error on Scan: Cannot list the chunk folder, Error 5 "},
        {"a listing throws", ListingFault::Throw, data_ + L"\\1", " Error on Scan: listing fault "},
    };
    for (const auto& fault : faults) {
        for (bool job : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (job ? " during a job" : " without a job"));
            auto inventory = std::make_unique<XInventory>();
            inventory->backupRunning = job ? 1 : 0;
            g_Inventory = inventory.get();
            LogCapture log(repository_ + L"\\scan.log");
            {
                // Declared before the instance and so destroyed after it: the fault stays in place
                // until the scan's threads have ended.
                ListingFault scope(fault.kind, fault.folder);
                auto rep = std::make_unique<XRep>(data_);
                rep->LoadOrScan();
                const WaitEnd end = rep->WaitUntilReady(20);
                // During a job the job's own failure may be seen first.
                EXPECT_NE(end, WaitEnd::Ready);
                // Without a job nothing else can end the wait, so the result must be that the scan
                // ended without getting ready.
                if (!job) {
                    EXPECT_EQ(end, WaitEnd::PeerEnded);
                }
                EXPECT_TRUE(rep->Failed());
                EXPECT_FALSE(rep->Ready());
            }
            g_Inventory = nullptr;
            EXPECT_TRUE(Logged(log.Messages(), fault.logged));
            // An index file left by a failed scan would be read by the next load as the whole
            // truth, hiding the chunks the scan did not reach.
            EXPECT_EQ(IndexFiles(), std::vector<std::wstring>{});
            // A failed scan counts against a running job only. With no job the statistics stay
            // untouched.
            EXPECT_EQ(inventory->statistics.failed.load(), job ? 1 : 0);
            EXPECT_EQ(inventory->statistics.result.load(), job ? JOB_READ_ERROR : JOB_OK);
        }
    }
}

TEST_F(XRepScanTest, LoadOrScanDuringAScanReturnsAtOnce)
{
    MakeChunk(Digest(0x2222, 1), false);
    ListingFault gate(ListingFault::Gate, data_);
    auto rep = std::make_unique<XRep>(data_);
    rep->LoadOrScan();
    const ULONGLONG start = GetTickCount64();
    // Should it wait for the scan held at the gate, the release below would come only after it.
    std::thread release([&] {
        Sleep(2000);
        gate.Release();
    });
    rep->LoadOrScan();
    // A call that waited for the scan would take about 2000 ms, until the helper thread opens the
    // gate, so it breaks this limit instead of hanging the test.
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_TRUE(rep->Loading());
    EXPECT_FALSE(rep->Ready());
    gate.Release();
    // The helper refers to the gate, so it must end before the gate goes out of scope, even though
    // its own release comes too late to matter.
    release.join();
    EXPECT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
    rep.reset();
    // One chunk gives one record: the second call added no second scan's results.
    EXPECT_EQ(OnlyIndex().size(), 1u);
}

TEST_F(XRepScanTest, AnInstanceGoingMidScanJoinsItsThreadsAndWritesNothing)
{
    MakeChunk(Digest(0x3333, 1), false);
    ListingFault gate(ListingFault::Gate, data_);
    LogCapture log(repository_ + L"\\scan.log");
    auto rep = std::make_unique<XRep>(data_);
    rep->LoadOrScan();
    std::thread release([&] {
        Sleep(300);
        gate.Release();
    });
    // The scan is still held at the gate, so this blocks until the helper opens it after 300 ms.
    // Going away in mid-scan is no error and leaves no partial index.
    rep.reset();
    release.join();
    EXPECT_EQ(IndexFiles(), std::vector<std::wstring>{});
    EXPECT_FALSE(Logged(log.Messages(), " Error on "));
}

// Digests spread over all chains, one per (thread, number).
std::vector<uint8_t> Spread(uint64_t n)
{
    std::vector<uint8_t> digest(16);
    for (int half = 0; half < 2; ++half) {
        // Each n feeds two different inputs, 2n and 2n + 1 plus a constant. The steps below are
        // the SplitMix64 mixer, which can be reversed, so different numbers never give the same
        // digest.
        uint64_t z = n * 2 + static_cast<uint64_t>(half) + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::memcpy(digest.data() + 8 * half, &z, 8);
    }
    return digest;
}

TEST_F(XRepScanTest, UploadsAppendWhileLookupsAndWritesGoOn)
{
    constexpr int kAdders = 6;
    constexpr int kPerAdder = 20000;
    // An empty index file makes the load ready at once without a scan, so the index starts with no
    // records.
    WriteIndexFile(L"Orvel-2031-01-01-00-00-00-1.idx", {});
    XRep rep(data_);
    rep.LoadOrScan();
    ASSERT_TRUE(rep.Ready());

    // How many digests each adder has finished. The release store after AddHash pairs with the
    // acquire load in the lookup threads, so each number below the count must be found.
    std::atomic<int> published[kAdders] = {};
    std::atomic<int> addersLeft{kAdders};
    std::atomic<int> misses{0};
    std::atomic<int> lookups{0};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerAdder; ++i) {
                // The thread goes into the upper 32 bits and the number into the lower, so no two
                // adders share a digest.
                if (rep.AddHash(Spread(uint64_t(t) << 32 | uint32_t(i)).data()) == nullptr)
                    ++misses;
                published[t].store(i + 1, std::memory_order_release);
            }
            --addersLeft;
        });
    }
    for (int l = 0; l < 2; ++l) {
        threads.emplace_back([&, l] {
            uint32_t state = 12345u + static_cast<uint32_t>(l);
            while (addersLeft.load() > 0) {
                for (int t = 0; t < kAdders; ++t) {
                    const int known = published[t].load(std::memory_order_acquire);
                    // Nothing is known of this adder yet, and the remainder below would divide by
                    // zero.
                    if (known == 0)
                        continue;
                    state = state * 1664525u + 1013904223u;
                    // With 5 published, this picks a number from 0 to 4.
                    const int i = static_cast<int>(state % static_cast<uint32_t>(known));
                    if (rep.FindHash(Spread(uint64_t(t) << 32 | uint32_t(i)).data()) == nullptr)
                        ++misses;
                    ++lookups;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (addersLeft.load() > 0) {
            // Writes back to back while records arrive. What these files hold depends on timing,
            // so only their success is checked here.
            if (!rep.WriteIndex())
                ++failedWrites;
        }
    });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(misses.load(), 0);
    // Shows that lookups did run beside the adders; otherwise zero misses would prove nothing.
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(rep.RecordCount(), size_t(kAdders) * kPerAdder);
    std::set<std::vector<uint8_t>> added;
    for (int t = 0; t < kAdders; ++t) {
        for (int i = 0; i < kPerAdder; ++i) {
            const std::vector<uint8_t> digest = Spread(uint64_t(t) << 32 | uint32_t(i));
            EXPECT_NE(rep.FindHash(digest.data()), nullptr);
            added.insert(digest);
        }
    }
    // All threads have ended, so this last file must hold each of the 6 * 20000 = 120000 records
    // exactly once.
    ASSERT_TRUE(rep.WriteIndex());
    const std::vector<RepRecordBytes> written = OnlyIndex();
    EXPECT_EQ(written.size(), added.size());
    EXPECT_EQ(Digests(written), added);
}

} // namespace
