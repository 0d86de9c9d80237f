#include "tests/Class/RepFixture.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Class/XRepWriterMarks.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

namespace {

// Dates a file's creation and last write, as a run at `written` leaves them.
void SetWritten(const std::wstring& path, uint64_t written)
{
    const FILETIME time = CountToFileTime(written);
    const ScopedHandle file(
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(SetFileTime(file.Get(), &time, nullptr, &time));
}

class XRepIndexTest : public RepFixture {
protected:
    std::shared_ptr<XRep> Load()
    {
        auto rep = std::make_shared<XRep>(data_);
        rep->LoadOrScan();
        EXPECT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
        // A load that scanned writes its index after it is ready: that write must not race the
        // case's own (under load it once took the case's last name back between two writes).
        for (int waited = 0; rep->Loading() && waited < 3000; ++waited)
            Sleep(10);
        EXPECT_FALSE(rep->Loading());
        return rep;
    }
    // The current instance after a refresh of `rep` made current first.
    std::shared_ptr<XRep> Refreshed(const std::shared_ptr<XRep>& rep)
    {
        SetCurrentRep(rep);
        EXPECT_TRUE(rep->Refresh());
        std::shared_ptr<XRep> fresh = CurrentRep();
        EXPECT_NE(fresh, rep);
        EXPECT_TRUE(fresh != nullptr && fresh->Ready());
        return fresh;
    }
    // A kept inventory "USER\<relative>" that lists `digests`, as the inventory writer makes it.
    void WriteKeptInventory(const std::wstring& relative, const std::vector<std::vector<uint8_t>>& digests)
    {
        const std::wstring history = repository_ + L"\\history\\";
        CreateDirectoryW(history.c_str(), nullptr);
        g_Environment.historyFolders = {history};
        g_Environment.currentDestination = 0;
        XInventory inventory;
        XDrive* drive = inventory.FindOrAddVolume(L"C:\\", L"C:\\");
        ASSERT_NE(drive, nullptr);
        if (inventory.firstVolume == nullptr)
            inventory.firstVolume = inventory.lastVolume = drive;
        XFile* file = inventory.NewFile(drive->root, L"kept.bin");
        AppendFile(drive->root, file);
        for (const std::vector<uint8_t>& digest : digests)
            inventory.LinkHash(file, digest.data(), 1);
        std::wstring name = L"kept";
        ASSERT_TRUE(inventory.SaveBinaryStream(name));
        CreateDirectoryW((repository_ + L"\\USER\\" + relative.substr(0, relative.find(L'\\'))).c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((history + name).c_str(), (repository_ + L"\\USER\\" + relative).c_str(), FALSE));
        DeleteFileW((history + name).c_str());
    }
    static bool Holds(XRep& rep, const std::vector<uint8_t>& digest, uint64_t* lastSeen = nullptr)
    {
        for (const RepRecordBytes& record : rep.Records()) {
            if (std::memcmp(record.digest, digest.data(), 16) == 0) {
                if (lastSeen != nullptr)
                    *lastSeen = record.lastSeen;
                return true;
            }
        }
        return false;
    }
};

TEST_F(XRepIndexTest, IndexFileComesBackByteForByteInChainOrder)
{
    const uint64_t seen = now_ - 3 * kDay;
    // Written out of chain order; `reserved` is copied, never interpreted.
    const std::vector<RepRecordBytes> file = {
        Record(Digest(0x0102, 1), seen + 1, 0xDEADBEEF), Record(Digest(0x0000, 2), seen + 2, 0xDEADBEEF),
        Record(Digest(0xFFFF, 3), seen + 3, 0xDEADBEEF), Record(Digest(0x0102, 4), seen + 4, 0xDEADBEEF),
        Record(Digest(0x0000, 5), seen + 5, 0xDEADBEEF),
    };
    const std::vector<RepRecordBytes> chainOrder = {file[1], file[4], file[0], file[3], file[2]};
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {{"whole records", ""}, {"5 bytes of a record more", "12345"}, {"27 bytes more", std::string(27, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteIndexFile(L"Orvel-2031-02-01-10-00-00-7.idx", file, c.tail);
        LogCapture log(repository_ + L"\\load.log");
        std::shared_ptr<XRep> rep = Load();
        const std::vector<std::string> messages = log.Messages();
        EXPECT_EQ(rep->Records(), chainOrder);
        const bool partialLogged = std::any_of(messages.begin(), messages.end(), [](const std::string& line) {
            return line.find("ends in a partial record") != std::string::npos;
        });
        EXPECT_EQ(partialLogged, !c.tail.empty());

        ASSERT_TRUE(rep->WriteIndex());
        const std::vector<std::wstring> names = IndexFiles();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(names[0], L"Orvel-2031-02-01-10-00-00-7.idx");
        EXPECT_EQ(ReadFileBytes(data_ + L"\\" + names[0]), Bytes(chainOrder));
    }
}

TEST_F(XRepIndexTest, RecordsOfOneChunkMergeKeepingTheNewestTime)
{
    const std::vector<uint8_t> digest = Digest(0x0303, 9);
    const uint64_t fresh = now_ - 2 * kDay;
    const uint64_t aged = now_ - 400 * kDay;
    const struct {
        const char* name;
        std::vector<RepRecordBytes> first;
        std::vector<RepRecordBytes> second;
    } cases[] = {
        {"one file, newest last", {Record(digest, aged), Record(digest, fresh)}, {}},
        {"one file, newest first", {Record(digest, fresh), Record(digest, aged)}, {}},
        {"two files, fresh one read first", {Record(digest, aged)}, {Record(digest, fresh)}},
        {"two files, aged one read first", {Record(digest, fresh)}, {Record(digest, aged)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        MakeChunk(digest, false);
        WriteIndexFile(L"Orvel-2031-02-01-10-00-00-1.idx", c.first);
        if (!c.second.empty())
            WriteIndexFile(L"Orvel-2031-02-02-10-00-00-2.idx", c.second);
        std::shared_ptr<XRep> rep = Load();
        uint64_t seen = 0;
        EXPECT_EQ(rep->RecordCount(), 1u);
        EXPECT_TRUE(Holds(*rep, digest, &seen));
        EXPECT_EQ(seen, fresh);
        // A shared repository's fresher record keeps the chunk.
        std::shared_ptr<XRep> refreshed = Refreshed(rep);
        EXPECT_TRUE(FileExists(ChunkPath(digest, false)));
        EXPECT_TRUE(Holds(*refreshed, digest, &seen));
        EXPECT_EQ(seen, fresh);
        EXPECT_EQ(IndexFiles().size(), 1u);
    }
}

TEST_F(XRepIndexTest, AChunkAddedTwiceMergesAtTheNextLoad)
{
    std::shared_ptr<XRep> rep = Load();
    const std::vector<uint8_t> digest = Digest(0x0404, 1);
    ASSERT_NE(rep->AddHash(digest.data()), nullptr);
    ASSERT_NE(rep->AddHash(digest.data()), nullptr);
    EXPECT_EQ(rep->RecordCount(), 2u);
    ASSERT_TRUE(rep->WriteIndex());
    EXPECT_EQ(OnlyIndex().size(), 2u);
    EXPECT_EQ(Load()->RecordCount(), 1u);
}

TEST_F(XRepIndexTest, ChunksAgeAtARefreshNeverAtALoad)
{
    const uint64_t year = 365 * kDay;
    const struct {
        const char* name;
        uint64_t lastSeen;
        bool encrypted;
        bool lookedUp;     // referenced by an upload or validation since the load
        bool freshCopy;    // uploaded again since the load (a second, fresh record)
        bool kept;
    } cases[] = {
        {"exactly 365 days", now_ - year, false, false, false, true},
        {"exactly 365 days, encrypted", now_ - year, true, false, false, true},
        {"one interval older", now_ - year - 1, false, false, false, false},
        {"one interval older, encrypted", now_ - year - 1, true, false, false, false},
        {"a day old", now_ - kDay, false, false, false, true},
        {"aged, then looked up", now_ - 2 * year, false, true, false, true},
        {"aged, then uploaded again", now_ - 2 * year, true, false, true, true},
    };
    std::vector<RepRecordBytes> index;
    for (size_t i = 0; i < std::size(cases); ++i) {
        MakeChunk(Digest(static_cast<uint16_t>(0x1000 + i), 1), cases[i].encrypted);
        index.push_back(Record(Digest(static_cast<uint16_t>(0x1000 + i), 1), cases[i].lastSeen));
    }
    WriteIndexFile(L"Orvel-2030-02-01-10-00-00-1.idx", index);

    std::shared_ptr<XRep> rep = Load();
    EXPECT_EQ(rep->RecordCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<uint8_t> digest = Digest(static_cast<uint16_t>(0x1000 + i), 1);
        EXPECT_TRUE(FileExists(ChunkPath(digest, cases[i].encrypted))) << cases[i].name << ": a load deletes nothing";
        if (cases[i].lookedUp) {
            EXPECT_NE(rep->FindHash(digest.data()), nullptr);
        }
        if (cases[i].freshCopy)
            rep->AddHash(digest.data());
    }
    std::shared_ptr<XRep> fresh = Refreshed(rep);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<uint8_t> digest = Digest(static_cast<uint16_t>(0x1000 + i), 1);
        EXPECT_EQ(FileExists(ChunkPath(digest, cases[i].encrypted)), cases[i].kept);
        EXPECT_EQ(Holds(*fresh, digest), cases[i].kept);
    }
    EXPECT_EQ(IndexFiles().size(), 1u);
    // The refreshed copy writes no more: it still lists the chunks that went.
    EXPECT_FALSE(rep->WriteIndex());
}

TEST_F(XRepIndexTest, KeptInventoriesHoldTheirChunksAndAnUndatedOneStopsTheAgeing)
{
    // A year-old inventory, validated on 2030-01-20 at 10:00 local time: its chunks were stamped
    // then, more than 365 days ago.
    const std::vector<uint8_t> used = Digest(0x2001, 1);
    const std::vector<uint8_t> unused = Digest(0x2002, 2);
    const uint64_t validated = Utc(2030, 1, 20, 10, 5);
    const uint64_t older = Utc(2029, 12, 1);
    const struct {
        const char* name;
        std::vector<std::wstring> inventories;
        bool usedKept;
        bool unusedKept;
    } cases[] = {
        {"no kept inventory", {}, false, false},
        {"kept in another user's folder", {L"bob\\bob-2030-01-20-10-00-00.(C).0123456789ABCDEF.OBFUV.zip"}, true,
         false},
        {"a user name with a dash", {L"al-x\\al-x-2030-01-20-10-00-00.(D).ABV.zip"}, true, false},
        {"one inventory without a date", {L"bob\\bob-2030-01-20-10-00-00.(C).01V.zip", L"bob\\bob-lastV.zip"}, true,
         true},
        {"a date that can't be", {L"bob\\bob-2030-13-20-10-00-00.(C).01V.zip"}, true, true},
        {"another user's name", {L"bob\\alice-2030-01-20-10-00-00.(C).01V.zip"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CreateDirectoryW((repository_ + L"\\USER\\alice").c_str(), nullptr);
        for (const std::wstring& inventory : c.inventories)
            WriteKeptInventory(inventory, {used});
        MakeChunk(used, false);
        MakeChunk(unused, true);
        WriteIndexFile(L"Orvel-2030-02-01-10-00-00-1.idx", {Record(used, validated), Record(unused, older)});
        Refreshed(Load());
        EXPECT_EQ(FileExists(ChunkPath(used, false)), c.usedKept);
        EXPECT_EQ(FileExists(ChunkPath(unused, true)), c.unusedKept);
        EXPECT_EQ(IndexFiles().size(), 1u);
    }
}

// Stamps alone can be wrong (every stamp zeroed by a damaged or half-copied index): a chunk that a
// kept inventory lists is kept and stamped; one that none lists goes; a kept inventory that can't
// be read keeps everything.
TEST_F(XRepIndexTest, ZeroedStampsKeepWhatAKeptInventoryLists)
{
    const std::vector<uint8_t> listed = Digest(0x2101, 1);
    const std::vector<uint8_t> unlisted = Digest(0x2102, 2);
    const std::wstring alice = L"alice\\alice-2031-02-01-10-00-00.(C).01V.zip";
    const std::wstring bob = L"bob\\bob-2031-02-02-10-00-00.(C).02V.zip";
    const struct {
        const char* name;
        std::vector<std::wstring> listing;     // kept inventories that list the chunk
        std::vector<std::wstring> notListing;  // kept inventories that don't
        std::vector<std::wstring> unreadable;
        bool listedKept;
        bool unlistedKept;
    } cases[] = {
        {"listed by the user's kept inventory", {alice}, {}, {}, true, false},
        {"listed by another user's", {bob}, {alice}, {}, true, false},
        {"listed by none", {}, {alice, bob}, {}, false, false},
        {"a kept inventory that can't be read", {alice}, {}, {bob}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const std::wstring& inventory : c.listing)
            WriteKeptInventory(inventory, {listed, Digest(0x2103, 3)});
        for (const std::wstring& inventory : c.notListing)
            WriteKeptInventory(inventory, {Digest(0x2103, 3)});
        for (const std::wstring& inventory : c.unreadable) {
            CreateDirectoryW((repository_ + L"\\USER\\" + inventory.substr(0, inventory.find(L'\\'))).c_str(), nullptr);
            ASSERT_TRUE(WriteFileBytes(repository_ + L"\\USER\\" + inventory, "PK\x03\x04 cut short"));
        }
        MakeChunk(listed, false);
        MakeChunk(unlisted, true);
        WriteIndexFile(L"Orvel-2031-02-02-10-00-00-1.idx", {Record(listed, 0), Record(unlisted, 0)});
        std::shared_ptr<XRep> fresh = Refreshed(Load());
        EXPECT_EQ(FileExists(ChunkPath(listed, false)), c.listedKept);
        EXPECT_EQ(FileExists(ChunkPath(unlisted, true)), c.unlistedKept);
        uint64_t seen = 1;
        EXPECT_EQ(Holds(*fresh, listed, &seen), c.listedKept);
        if (c.listedKept) {
            EXPECT_EQ(seen, c.unreadable.empty() ? now_ : 0) << "a chunk kept for a listing is stamped";
        }
    }
}

// The temporary files of interrupted writes go at a refresh once a day old: "~upload-*" in the
// chunk folders, "~Orvel-*.tmp" of index writes in DATA. Nothing else goes, however old.
TEST_F(XRepIndexTest, StaleTemporariesGoAtARefresh)
{
    MakeChunk(Digest(0x4101, 1), false);
    const std::wstring chunks = ChunkFolder(data_, Digest(0x4101, 1).data());
    const uint64_t old = now_ - kDay - 10000000ULL;
    const uint64_t recent = now_ - kDay / 24;
    struct Case {
        std::wstring path;
        uint64_t written;
        bool goes;
    };
    std::vector<Case> cases = {
        {chunks + L"~upload-12-3-0123456789ABCDEF0123456789ABCDEF.zip", old, true},
        {chunks + L"~upload-12-4-0123456789ABCDEF0123456789ABCDEF.zip", recent, false},
        {data_ + L"\\~Orvel-12-7-0.tmp", old, true},
        {data_ + L"\\~Orvel-12-7-1.tmp", recent, false},
        {chunks + L"~Orvel-12-7-2.tmp", old, false},   // index files are written in DATA only
        {data_ + L"\\~Orvel-12-7-3.idx", old, false},
        {data_ + L"\\Orvel-12-7-4.tmp", old, false},
        {chunks + L"upload-12-5-x.zip", old, false},
        {chunks + L"notes ~upload-12-6.txt", old, false},
        {repository_ + L"\\USER\\~upload-12-7-x.zip", old, false},
    };
    // One under every first-level folder: the sweep shares those out among threads.
    for (const wchar_t digit : std::wstring(L"0123456789ABCDEF")) {
        std::wstring folder = data_;
        for (const wchar_t level : {digit, L'E', L'7'}) {
            folder += L'\\';
            folder += level;
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        cases.push_back({folder + L"\\~upload-12-8-" + digit + L"E7.zip", old, true});
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileBytes(c.path, "partial"));
        SetWritten(c.path, c.written);
    }
    Refreshed(Load());
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(c.path), !c.goes) << ToNarrow(c.path);
    EXPECT_TRUE(FileExists(ChunkPath(Digest(0x4101, 1), false)));
}

// An encrypted chunk's name and an upload temporary's name carry the phrase's token: the refresh's
// log lines about them show it masked, as every log line does.
TEST_F(XRepIndexTest, TheRefreshLogsNoPhraseToken)
{
    const std::string token = "B8E1D6C5A1F40C7E2D3A49B0C1E2F3A4"; // the fixture's encrypted names
    struct Restore {
        std::string phrase = g_User.phraseMd5Hex;
        uint8_t detailed = g_Log.detailed.load();
        ~Restore()
        {
            g_User.phraseMd5Hex = phrase;
            g_Log.detailed = detailed;
        }
    } restore;
    g_User.phraseMd5Hex = token;
    g_Log.detailed = 1;
    const std::vector<uint8_t> aged = Digest(0x5101, 1);
    MakeChunk(aged, true);
    WriteIndexFile(L"Orvel-2030-02-01-10-00-00-1.idx", {Record(aged, now_ - 2 * 365 * kDay)});
    const std::wstring temporary =
        ChunkFolder(data_, aged.data()) + L"~upload-12-3-" + HashToHex(aged.data()) + L"." + ToWide(token) + L".zip";
    ASSERT_TRUE(WriteFileBytes(temporary, "partial"));
    SetWritten(temporary, now_ - 2 * kDay);
    LogCapture log(repository_ + L"\\refresh.log");
    Refreshed(Load());
    const std::vector<std::string> lines = log.Finish();
    EXPECT_FALSE(FileExists(ChunkPath(aged, true)));
    EXPECT_FALSE(FileExists(temporary));
    bool agedLine = false, temporaryLine = false;
    for (const std::string& line : lines) {
        std::string upper = line;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(toupper(c)); });
        EXPECT_EQ(upper.find(token), std::string::npos) << line;
        if (line.find("Deleting Aged Chunk " + ToNarrow(HashToHex(aged.data())) + ".********.") != std::string::npos)
            agedLine = true;
        if (line.find("Deleting stale temporary file") != std::string::npos &&
            line.find(".********.zip") != std::string::npos)
            temporaryLine = true;
    }
    EXPECT_TRUE(agedLine) << "the aged encrypted chunk's line, masked";
    EXPECT_TRUE(temporaryLine) << "the stale temporary's line, masked";
}

// The chunk folders are swept only when a run may have left temporaries there: once for a
// repository without writer marks, then when another writer's mark is there (a run of it ended part
// way, or runs now) or a temporary of this process was left behind. A mark of this process goes at
// the end of a clean refresh; another writer's goes only after a complete sweep two days after its
// last renewal.
TEST_F(XRepIndexTest, OnlyARunThatMayHaveLeftTemporariesMakesARefreshSweep)
{
    MakeChunk(Digest(0x4201, 1), false);
    const std::wstring chunks = ChunkFolder(data_, Digest(0x4201, 1).data());
    const std::wstring marks = repository_ + L"\\WRITERS";
    const std::wstring own = marks + L"\\" + OwnWriterMarkName();
    const std::wstring other = marks + L"\\OTHER-77.run";
    int serial = 0;
    // A temporary two days old, as an interrupted upload leaves it.
    const auto leftOver = [&] {
        const std::wstring path = chunks + L"~upload-12-" + std::to_wstring(++serial) + L"-00112233.zip";
        EXPECT_TRUE(WriteFileBytes(path, "partial"));
        SetWritten(path, now_ - 2 * kDay);
        return path;
    };
    struct Step {
        const char* what;
        std::function<void()> before;
        bool swept;
        bool otherMarkStays;
    };
    const std::vector<Step> steps = {
        {"a repository without marks is swept once", [] {}, true, false},
        {"a clean repository is not swept", [] {}, false, false},
        {"another writer's recent mark: swept, the mark stays",
         [&] {
             ASSERT_TRUE(WriteFileBytes(other, ""));
             SetWritten(other, now_ - kDay / 24);
         },
         true, true},
        {"another writer's mark two days old: swept, the mark goes", [&] { SetWritten(other, now_ - 3 * kDay); }, true,
         false},
        {"this process's clean writes: not swept, its mark goes",
         [&] {
             TemporaryWrite write(data_);
             EXPECT_TRUE(FileExists(own)) << "the mark is set before the temporary";
             write.Settled();
         },
         false, false},
        {"this process's write left behind: swept, its mark stays", [&] { TemporaryWrite write(data_); }, true,
         false},
    };
    std::shared_ptr<XRep> rep = Load();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::wstring temporary = leftOver();
        step.before();
        rep = Refreshed(rep);
        EXPECT_EQ(FileExists(temporary), !step.swept);
        EXPECT_EQ(FileExists(other), step.otherMarkStays);
        if (!step.swept)
            DeleteFileW(temporary.c_str());
    }
    EXPECT_TRUE(FileExists(own)) << "a temporary left behind keeps this process's mark";
    EXPECT_TRUE(FileExists(ChunkPath(Digest(0x4201, 1), false)));
}

// The first writer of a repository without marks owes a sweep only where an unmarked run could
// have left a temporary: a new repository has no chunk folder yet, and its first backup would
// otherwise list the 4,369 folders it has just made. A temporary planted after the first mark
// stands for what a sweep would remove.
TEST_F(XRepIndexTest, ANewRepositoryOwesNoSweepAndOneWrittenBeforeMarksDoes)
{
    const struct {
        const char* name;
        bool chunkBefore; // a chunk from before the marks is in the repository
        bool swept;
    } cases[] = {{"a new repository", false, false}, {"chunks from before the marks", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ForgetWriterStatesForTests();
        const std::vector<uint8_t> digest = Digest(0x4301, 1);
        if (c.chunkBefore)
            MakeChunk(digest, false);
        std::shared_ptr<XRep> rep = Load();
        {
            TemporaryWrite write(data_);
            write.Settled();
        }
        ASSERT_TRUE(FileExists(repository_ + L"\\WRITERS\\" + OwnWriterMarkName()));
        const std::wstring folder = ChunkFolder(data_, digest.data());
        for (size_t at = data_.size() + 1; at < folder.size(); ++at) {
            if (folder[at] == L'\\')
                CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
        }
        const std::wstring temporary = folder + L"~upload-12-1-00112233.zip";
        ASSERT_TRUE(WriteFileBytes(temporary, "partial"));
        SetWritten(temporary, now_ - 2 * kDay);
        rep = Refreshed(rep);
        EXPECT_EQ(FileExists(temporary), !c.swept);
        ClearWriterMark(data_);
        ForgetWriterStatesForTests();
    }
}

// A run cut off in its upload leaves its mark and its temporaries. The next process of the same id
// (under Wine every process has one id; Windows reuses them) must not take that mark for its own:
// the mark stays a left-over, so a run a day later still sweeps, until the mark expires. The
// temporaries of writes still going on (this process's, another computer's) are never touched.
TEST_F(XRepIndexTest, TemporariesOfAnInterruptedRunGoOnceStaleWhoeverFindsItsMark)
{
    const std::wstring chunks = data_ + L"\\1\\2\\3";
    const std::wstring marks = repository_ + L"\\WRITERS";
    const std::wstring ownMark = marks + L"\\" + OwnWriterMarkName();
    int serial = 0;
    // A temporary as an upload writes it at `written`.
    const auto temporary = [&](uint64_t written) {
        const std::wstring path = chunks + L"\\~upload-12-" + std::to_wstring(++serial) + L"-12300112233.zip";
        EXPECT_TRUE(WriteFileBytes(path, std::string(4096, 'p')));
        SetWritten(path, written);
        return path;
    };
    const struct {
        const char* name;
        bool writesFirst; // the next run writes a chunk before its refresh
    } cases[] = {{"the next run writes before its refresh", true}, {"the next run only refreshes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CreateDirectoryW((data_ + L"\\1").c_str(), nullptr);
        CreateDirectoryW((data_ + L"\\1\\2").c_str(), nullptr);
        CreateDirectoryW(chunks.c_str(), nullptr);
        // The interrupted run: its mark set, its temporary never settled, the process gone.
        ForgetWriterStatesForTests();
        std::shared_ptr<XRep> rep = Load();
        {
            TemporaryWrite cut(data_);
        }
        const std::wstring interrupted = temporary(now_);
        ForgetWriterStatesForTests();

        // The next process, same id, an hour later: nothing is stale yet.
        SetUtcNow(now_ + kDay / 24);
        if (c.writesFirst) {
            TemporaryWrite clean(data_);
            clean.Settled();
        }
        rep = Refreshed(rep);
        EXPECT_TRUE(FileExists(interrupted));
        EXPECT_FALSE(FileExists(ownMark)) << "a clean run's own mark goes at its end";
        EXPECT_EQ(ListNames(marks, L"*.run").size(), 1u) << "the left-over mark stays";
        ForgetWriterStatesForTests();

        // A later process, once the interrupted run's temporary is a day old, refreshes while it
        // writes a chunk of its own.
        const uint64_t later = now_ + kDay + kDay / 12;
        SetUtcNow(later);
        {
            TemporaryWrite writing(data_);
            const std::wstring own = temporary(later);
            rep = Refreshed(rep);
            EXPECT_TRUE(FileExists(own)) << "the temporary being written";
            EXPECT_TRUE(FileExists(ownMark)) << "the mark of a write going on";
            ASSERT_TRUE(DeleteFileW(own.c_str()));
            writing.Settled();
        }
        EXPECT_FALSE(FileExists(interrupted)) << "swept once stale";
        ClearWriterMark(data_);
        ForgetWriterStatesForTests();

        // Two days after its run ended the left-over mark goes in a sweep, while another computer
        // writes: its mark and temporary stay.
        SetUtcNow(now_ + 3 * kDay);
        const std::wstring other = marks + L"\\OTHER-9.run";
        ASSERT_TRUE(WriteFileBytes(other, ""));
        SetWritten(other, now_ + 3 * kDay);
        const std::wstring others = temporary(now_ + 3 * kDay);
        rep = Refreshed(rep);
        EXPECT_EQ(ListNames(marks, L"*.run"), std::vector<std::wstring>{L"OTHER-9.run"});
        EXPECT_TRUE(FileExists(others)) << "another computer's temporary being written";
        ForgetWriterStatesForTests();
    }
}

// Index writes that fail part way, as a full disk or a failing share would.
BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI ShortButSaysWhole(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    DWORD wrote = 0;
    const BOOL ok = WriteFile(file, bytes, length / 2, &wrote, overlapped);
    *written = length;
    return ok;
}

BOOL WINAPI HalfThenDiskFull(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    WriteFile(file, bytes, length / 2, written, overlapped);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

class IndexWriteFault {
public:
    explicit IndexWriteFault(IndexWriteCall call) : saved_(g_IndexWrite) { g_IndexWrite = call; }
    ~IndexWriteFault() { g_IndexWrite = saved_; }

private:
    IndexWriteCall saved_;
};

TEST_F(XRepIndexTest, AnIndexThatIsNotWrittenWholeDeletesNothing)
{
    const std::vector<uint8_t> aged = Digest(0x3001, 1);
    const std::vector<RepRecordBytes> index = {Record(aged, now_ - 400 * kDay), Record(Digest(0x3002, 2), now_)};
    const std::wstring name = L"Orvel-2030-02-01-10-00-00-1.idx";
    for (IndexWriteCall fault : {IndexWriteCall(DiskFull), IndexWriteCall(ShortButSaysWhole)}) {
        TearDown();
        SetUp();
        MakeChunk(aged, false);
        WriteIndexFile(name, index);
        std::shared_ptr<XRep> rep = Load();
        SetCurrentRep(rep);
        {
            IndexWriteFault scope(fault);
            EXPECT_FALSE(rep->WriteIndex());
            EXPECT_FALSE(rep->Refresh());
        }
        EXPECT_EQ(CurrentRep(), rep);
        EXPECT_TRUE(FileExists(ChunkPath(aged, false)));
        EXPECT_EQ(IndexFiles(), std::vector<std::wstring>{name});
        EXPECT_EQ(ReadFileBytes(data_ + L"\\" + name), Bytes(index));
        EXPECT_EQ(ListNames(data_, L"*.tmp"), std::vector<std::wstring>{}) << "no half-written file stays";
    }
}

// An index write that fails midway leaves no file under an index name, nor its temporary: the
// earlier index stays as it was, and the next run knows every chunk it lists.
TEST_F(XRepIndexTest, AnIndexWriteThatFailsMidwayLeavesTheEarlierIndexAsItWas)
{
    const std::vector<uint8_t> a = Digest(0x5101, 1), b = Digest(0x5102, 2), c = Digest(0x5103, 3);
    for (const std::vector<uint8_t>& digest : {a, b, c})
        MakeChunk(digest, false);
    const std::wstring earlier = L"Orvel-2031-02-01-10-00-00-1.idx";
    const std::vector<RepRecordBytes> records = {Record(a, now_ - 10 * kDay), Record(b, now_ - 20 * kDay)};
    WriteIndexFile(earlier, records);
    std::shared_ptr<XRep> rep = Load();
    ASSERT_NE(rep->AddHash(c.data()), nullptr);
    {
        IndexWriteFault scope(HalfThenDiskFull);
        EXPECT_FALSE(rep->WriteIndex());
    }
    rep.reset();
    EXPECT_EQ(IndexFiles(), std::vector<std::wstring>{earlier});
    EXPECT_EQ(ReadFileBytes(data_ + L"\\" + earlier), Bytes(records));
    EXPECT_EQ(ListNames(data_, L"~*"), std::vector<std::wstring>{}) << "no temporary stays";
    std::shared_ptr<XRep> next = Load();
    for (const RepRecordBytes& record : records) {
        uint64_t seen = 0;
        EXPECT_TRUE(Holds(*next, std::vector<uint8_t>(record.digest, record.digest + 16), &seen));
        EXPECT_EQ(seen, record.lastSeen);
    }
}

// Index files that can't be the whole index are not taken for it: one cut in a record (as a write
// cut short by a full disk left it under its name), or one with no record beside chunk files. The
// load scans: every chunk of the folder is known, those the files held keep their stamps, and one
// whole index takes their place. An empty index of a folder without chunks is whole.
TEST_F(XRepIndexTest, AShortOrEmptyIndexIsNotTakenForTheWholeIndex)
{
    const std::vector<uint8_t> a = Digest(0x5201, 1), b = Digest(0x5202, 2), c = Digest(0x5203, 3);
    const std::vector<RepRecordBytes> whole = {Record(a, now_ - 10 * kDay), Record(b, now_ - 20 * kDay),
                                               Record(c, now_ - 30 * kDay)};
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, std::string>> files;
        bool chunks;
        std::vector<RepRecordBytes> known; // lastSeen 0: found by the scan, stamped now
        bool scanned;
    };
    const std::string first = Bytes({whole[0]});
    const std::vector<Case> cases = {
        {"an index cut in a record beside a whole one",
         {{L"Orvel-2031-02-01-10-00-00-1.idx", first},
          {L"Orvel-2031-02-02-10-00-00-2.idx", Bytes(whole).substr(0, 2 * sizeof(RepRecordBytes) + 11)}},
         true,
         {whole[0], whole[1], Record(c, 0)},
         true},
        {"the only index empty beside chunk files",
         {{L"Orvel-2031-02-02-10-00-00-2.idx", ""}},
         true,
         {Record(a, 0), Record(b, 0), Record(c, 0)},
         true},
        {"the only index empty in a folder without chunks", {{L"Orvel-2031-02-02-10-00-00-2.idx", ""}}, false, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        for (const auto& [name, bytes] : k.files)
            ASSERT_TRUE(WriteFileBytes(data_ + L"\\" + name, bytes));
        if (k.chunks)
            for (const std::vector<uint8_t>& digest : {a, b, c})
                MakeChunk(digest, false);
        std::shared_ptr<XRep> rep = Load();
        EXPECT_EQ(rep->RecordCount(), k.known.size());
        for (const RepRecordBytes& record : k.known) {
            uint64_t seen = 0;
            EXPECT_TRUE(Holds(*rep, std::vector<uint8_t>(record.digest, record.digest + 16), &seen));
            EXPECT_EQ(seen, record.lastSeen != 0 ? record.lastSeen : now_);
        }
        rep.reset(); // the scan's threads, and the index file they write, have ended
        if (!k.scanned) {
            EXPECT_EQ(IndexFiles().size(), k.files.size()) << "read, not replaced";
            continue;
        }
        const std::vector<RepRecordBytes> written = OnlyIndex();
        EXPECT_EQ(written.size(), k.known.size());
    }
}

TEST_F(XRepIndexTest, AnOldIndexFileThatStaysKeepsTheAgedChunks)
{
    const std::vector<uint8_t> aged = Digest(0x3101, 1);
    MakeChunk(aged, false);
    const std::wstring name = L"Orvel-2030-02-01-10-00-00-1.idx";
    WriteIndexFile(name, {Record(aged, now_ - 400 * kDay)});
    std::shared_ptr<XRep> rep = Load();
    {
        // Held open without delete sharing, as another program reading it would.
        const ScopedHandle held(CreateFileW((data_ + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        Refreshed(rep);
    }
    EXPECT_TRUE(FileExists(ChunkPath(aged, false)));
    EXPECT_EQ(IndexFiles().size(), 2u);
    // Once it can go, the next refresh finishes the ageing.
    Refreshed(CurrentRep());
    EXPECT_FALSE(FileExists(ChunkPath(aged, false)));
    EXPECT_EQ(IndexFiles().size(), 1u);
}

TEST_F(XRepIndexTest, WritesNeverReuseANameOrLoseAFile)
{
    std::shared_ptr<XRep> rep = Load();
    rep->AddHash(Digest(0x0501, 1).data());
    // Several writes within one second draw the same first number: each takes a name that no file
    // has (never the one it replaces), and each replaces the one before.
    std::wstring previous;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(rep->WriteIndex());
        EXPECT_EQ(OnlyIndex().size(), 1u);
        ASSERT_EQ(IndexFiles().size(), 1u);
        EXPECT_NE(IndexFiles()[0], previous);
        previous = IndexFiles()[0];
    }
    EXPECT_EQ(rep->ReplaceableFiles(), IndexFiles());
}

TEST_F(XRepIndexTest, EachDestinationFindsOnlyItsOwnIndex)
{
    const std::shared_ptr<XRep> rep = OpenRep(data_ + L"\\");
    EXPECT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
    EXPECT_EQ(CurrentRep(), rep);
    std::wstring other = data_;
    std::transform(other.begin(), other.end(), other.begin(), ::towlower);
    EXPECT_EQ(CurrentRepFor(other), rep);
    EXPECT_EQ(OpenRep(other), rep);
    EXPECT_EQ(CurrentRepFor(repository_ + L"\\OTHER"), nullptr);
}

} // namespace
