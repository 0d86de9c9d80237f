/*
 * Tests the analyze phase, which reads the queued files and directories of a job, cuts file data
 * into hashed chunks and stores security descriptors. The fixture writes real files, builds their
 * nodes by hand in a new inventory, installs that inventory globally and runs DoAnalyze as a
 * backup or a restore. Tests then compare chunks, states, lists, counters and logs with
 * independently computed values. Pause, abort and inventory pointers are process-wide, so the
 * fixture resets them around a test, and injected stream faults last only as long as their scope
 * object.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XStreamAnalyze.h"
#include "Class/XTreeLookup.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ProgressIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Platform/BackupStream.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Scan/ScanCompare.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgressPageStandIn.h"
#include "tests/support/TestFiles.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t MiB = 1024 * 1024;

// Hashes a slice with OpenSSL rather than the program's own hashing, so the expected digests are
// independent of the code under test. The result is the 16 raw bytes, the form DigestOf returns.
std::string Md5(const std::string& bytes, size_t offset, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data() + offset, length, digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

std::string DigestOf(const XHash* hash)
{
    return std::string(reinterpret_cast<const char*>(hash->digest), 16);
}

// Bytes that differ from chunk to chunk, so a chunk taken from the wrong place shows.
std::string Pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    // Writes four bytes per step and clamps the last copy: a size of 10 copies 4, 4 and 2 bytes.
    // The standard fixes the output of mt19937, so a seed gives the same bytes on each run.
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t value = random();
        std::memcpy(&bytes[i], &value, std::min<size_t>(4, size - i));
    }
    return bytes;
}

// The current time as one 64-bit count of 100-nanosecond units, the scale of the node times and of
// kHour.
uint64_t Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Links without an item are left out, so the size of the result is the number of real chunks.
std::vector<const XHash*> Chunks(const XLinkList& list)
{
    std::vector<const XHash*> chunks;
    for (const XLink* link = list.first; link != nullptr; link = link->next)
        if (link->item != nullptr)
            chunks.push_back(static_cast<const XHash*>(link->item));
    return chunks;
}

// One hour is 3600 seconds of 10,000,000 units of 100 nanoseconds each.
constexpr uint64_t kHour = 36000000000ull;

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// One analyze phase over files made on disk, with their nodes made by hand as the scan would have.
class AnalyzeTest : public ::testing::Test {
protected:
    // Some tests call TearDown and then SetUp to start another job. The pair must stay in that
    // order: without TearDown, saved_ would take the test's own inventory, which Fresh then frees.
    void SetUp() override
    {
        saved_ = g_Inventory.load();
        Fresh();
        g_Paused = 0;
        g_AbortRequested = 0;
    }
    // The global pointer is put back while inv_ is still alive; the next Fresh or the end of the
    // fixture frees it.
    void TearDown() override
    {
        g_Paused = 0;
        g_AbortRequested = 0;
        g_Options.debugLogging = 0;
        g_Inventory = saved_;
    }
    // A new job state over a new folder.
    void Fresh()
    {
        folder_ = MakeScratchDir(L"analyze-" + std::to_wstring(++counter_));
        // Frees the inventory of the previous job, so pointers into it must not be used after
        // Fresh.
        inv_ = std::make_unique<XInventory>();
        g_Inventory = inv_.get();
        drive_ = inv_->FindOrAddVolume(L"X:\\", folder_);
        inv_->firstVolume = inv_->lastVolume = drive_;
    }
    void Backup() { inv_->backupRunning = 1; }
    // A drive restore onto `folder_`: the node's restore scan path is where the files are read.
    void Restore()
    {
        // Clears the backup flag too, so a test can't run as both kinds of job at once.
        inv_->backupRunning = 0;
        inv_->restoreFlags[0] = 1;
        drive_->restoreScanPath = PackXString(folder_.c_str(), *inv_->pool);
    }

    // A file on disk and its node; `times` false leaves the times of a file that is not hot.
    XFile* MakeFile(const std::wstring& name, const std::string& bytes, bool hot = false)
    {
        // The node is put into the tree but into no work list. NewFile and ChangedFile queue it,
        // and tests of the reread lists queue it themselves.
        EXPECT_TRUE(WriteFileBytes(folder_ + L"\\" + name, bytes));
        XFile* file = inv_->NewFile(drive_->root, name.c_str());
        AppendFile(drive_->root, file);
        file->sizeHigh = static_cast<uint32_t>(uint64_t(bytes.size()) >> 32);
        file->sizeLow = static_cast<uint32_t>(bytes.size());
        // One hour old makes a file hot, 30 days old makes it cold. The creation time lies two
        // hours earlier still, so it never follows the last write.
        file->lastWriteTime = hot ? Now() - kHour : Now() - 30 * 24 * kHour;
        file->creationTime = file->lastWriteTime - 2 * kHour;
        file->state = NodeNew;
        return file;
    }
    XFile* NewFile(const std::wstring& name, const std::string& bytes, bool hot = false)
    {
        XFile* file = MakeFile(name, bytes, hot);
        inv_->newFiles.push_back(file);
        return file;
    }
    XFile* ChangedFile(const std::wstring& name, const std::string& bytes)
    {
        XFile* file = MakeFile(name, bytes);
        file->state = NodeChanged;
        inv_->changedFiles.push_back(file);
        return file;
    }
    // Records the chunks a backup made of `bytes` in `lengths` pieces.
    void Record(XFile* file, const std::string& bytes, const std::vector<uint32_t>& lengths)
    {
        // The pieces are taken from the start of `bytes` and may end before it does, which lets a
        // test record a backup shorter than the file on disk.
        size_t offset = 0;
        for (uint32_t length : lengths) {
            const std::string digest = Md5(bytes, offset, length);
            inv_->LinkHash(file, reinterpret_cast<const uint8_t*>(digest.data()), length);
            offset += length;
        }
    }
    void ExpectChunks(const XFile* file, const std::string& bytes, uint32_t piece)
    {
        const std::vector<const XHash*> chunks = Chunks(file->chunks);
        // Rounds up: 25 MiB in 10 MiB pieces gives 3 chunks, the last of 5 MiB, and empty content
        // gives none. The count is asserted first, so the loop never runs past the end of the
        // data.
        ASSERT_EQ(chunks.size(), (bytes.size() + piece - 1) / piece);
        size_t offset = 0;
        for (const XHash* chunk : chunks) {
            const size_t length = std::min<size_t>(piece, bytes.size() - offset);
            ASSERT_EQ(chunk->value, length);
            ASSERT_EQ(DigestOf(chunk), Md5(bytes, offset, length)) << "chunk at " << offset;
            offset += length;
        }
    }

    // Static because the test framework builds a new fixture object for each test; the number goes
    // on counting, so jobs in one process get different folder names.
    static int counter_;
    std::wstring folder_;
    std::unique_ptr<XInventory> inv_;
    XInventory* saved_ = nullptr;
    XDrive* drive_ = nullptr;
};
int AnalyzeTest::counter_ = 0;

TEST_F(AnalyzeTest, BackupCutsFilesIntoChunksByTheHotFileRule)
{
    Backup();
    const std::string empty;
    const std::string large = Pattern(25 * MiB, 1);
    // This makes 101572881 bytes, so at 512 KiB the hot file ends in an uneven piece: 194 chunks,
    // the last of 385297 bytes. The 25 MiB file gives 100 chunks of 256 KiB when hot, and 10, 10
    // and 5 MiB when cold.
    const std::string huge = Pattern(100000000 + 3 * 512 * 1024 + 17, 3);
    XFile* none = NewFile(L"empty.bin", empty);
    XFile* cold = NewFile(L"cold.bin", large);
    XFile* hot = NewFile(L"hot.bin", large, true);
    XFile* big = NewFile(L"big.bin", huge, true);
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);

    EXPECT_NE(none->securityIndex, kNoSecurity) << "an empty file still gets its descriptor";
    EXPECT_TRUE(Chunks(none->chunks).empty());
    ExpectChunks(cold, large, 10 * MiB);
    ExpectChunks(hot, large, 256 * 1024);
    ExpectChunks(big, huge, 512 * 1024);
    for (XFile* file : {none, cold, hot, big}) {
        EXPECT_EQ(file->state, NodeNew) << "the read mark is taken off again";
        EXPECT_NE(file->securityIndex, kNoSecurity);
    }
    // The order is that of the queue, and the cold and empty files must not appear.
    EXPECT_EQ(inv_->hotFiles, (std::vector<XFile*>{hot, big}));
    // Counts bytes read, so equal content in two files counts twice: 2 * 26214400 + 101572881 =
    // 154001681. The item counter below includes the empty file, which adds no bytes.
    EXPECT_EQ(inv_->statistics.analyzeDone, 2 * large.size() + huge.size());
    EXPECT_EQ(g_AnalyzeItemsDone.load(), 4);
    // Equal chunks are one record of the chunk index, shared by the files holding them.
    EXPECT_EQ(Chunks(cold->chunks)[0], inv_->FindHash(Chunks(cold->chunks)[0]->digest, 16));
}

TEST_F(AnalyzeTest, RestoreComparesTheDestinationWithTheBackupsChunks)
{
    Restore();
    const std::string bytes = Pattern(700 * 1024, 5);
    std::string changed = bytes;
    // Flips one bit at offset 614400. With pieces of 256, 256 and 188 KiB that lies in the third,
    // so the first two still match and the comparison has to reach the last one.
    changed[600 * 1024] ^= 1;
    struct Case {
        const wchar_t* name;
        std::string onDisk;
        std::vector<uint32_t> recorded; // the backup's chunk lengths
        bool restore;
    };
    const std::vector<Case> cases = {
        {L"same.bin", bytes, {700 * 1024}, false},
        {L"byte.bin", changed, {700 * 1024}, true},
        // Hot at backup time, cold now: cut where the backup cut it, so it still compares equal.
        {L"was-hot.bin", bytes, {256 * 1024, 256 * 1024, 188 * 1024}, false},
        {L"byte-hot.bin", changed, {256 * 1024, 256 * 1024, 188 * 1024}, true},
        // The backup's list ends early: the destination has one chunk more.
        {L"extra.bin", bytes, {256 * 1024, 256 * 1024}, true},
        // Nothing recorded: there is nothing to restore it from.
        {L"unrecorded.bin", bytes, {}, false},
    };
    std::vector<XFile*> files;
    for (const Case& c : cases) {
        XFile* file = ChangedFile(c.name, c.onDisk);
        // The record is made from the unchanged bytes while the disk holds c.onDisk, so the two
        // differ just where the case wants it.
        Record(file, bytes, c.recorded);
        // An arbitrary index that the phase must leave alone; a restore that stored the
        // destination's descriptor would change it.
        file->securityIndex = 7;
        files.push_back(file);
    }
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        // Requiring exactly one entry also catches a file that is listed twice.
        const bool listed = std::count(inv_->filesToRestore.begin(), inv_->filesToRestore.end(), files[i]) == 1;
        EXPECT_EQ(listed, cases[i].restore) << cases[i].name;
        EXPECT_EQ(files[i]->securityIndex, 7) << "the backup's descriptor is what the restore writes back";
        EXPECT_EQ(files[i]->state, NodeChanged) << cases[i].name;
        EXPECT_EQ(Chunks(files[i]->chunks).size(), cases[i].recorded.size()) << "the record is left alone";
    }
}

TEST_F(AnalyzeTest, RestoreListsDestinationFilesItCannotVouchFor)
{
    Restore();
    const std::string bytes = Pattern(300 * 1024, 9);
    // Unreadable: its state keeps the failed mark and the thread goes on to the next file.
    XFile* locked = ChangedFile(L"locked.bin", bytes);
    Record(locked, bytes, {300 * 1024});
    // The disk holds four bytes more than the record covers, while the node keeps the old size, so
    // only reading the file can reveal the growth.
    XFile* grown = ChangedFile(L"grown.bin", bytes + "more");
    Record(grown, bytes, {300 * 1024});
    grown->sizeLow = static_cast<uint32_t>(bytes.size()); // the size the backup and the scan saw
    // There are no chunks to compare here, yet the file is expected in the restore list, unlike
    // the unrecorded file with content in the test above.
    XFile* empty = ChangedFile(L"empty.bin", "");
    XFile* same = ChangedFile(L"same.bin", bytes);
    Record(same, bytes, {300 * 1024});
    // Gone since the scan: it can't be opened.
    ASSERT_TRUE(DeleteFileW((folder_ + L"\\locked.bin").c_str()));
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    // The mark is added to the state rather than replacing it, so the node can still be recognized
    // as changed.
    EXPECT_EQ(locked->state, NodeChanged + kReadFailedMark);
    EXPECT_EQ(grown->sizeLow, bytes.size()) << "the backup's record keeps its size";
    // Vector equality checks the order as well and shows that the matching file stays out.
    EXPECT_EQ(inv_->filesToRestore, (std::vector<XFile*>{locked, grown, empty}));
}

// Lists long enough for the helper threads that open files ahead of the reader: every file's
// chunks are its own (the ring keeps the list's order) and every failure lands on its own file.
TEST_F(AnalyzeTest, FilesOpenedAheadKeepTheListsOrderAndEachFilesOutcome)
{
    Backup();
    std::vector<XFile*> files;
    std::vector<std::string> contents;
    for (int i = 0; i < 70; ++i) {
        // Every seventh file is 300 times larger, from 300000 bytes at i = 0 to 999300 at i = 63,
        // so files take unequal time to read. All stay below 10 MiB and so give one chunk each.
        contents.push_back(Pattern(static_cast<size_t>(1000 + 37 * i) * (i % 7 == 0 ? 300 : 1), 100 + i));
        files.push_back(NewFile(L"ahead" + std::to_wstring(i) + L".bin", contents.back()));
    }
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectChunks(files[i], contents[i], 10 * MiB);
        EXPECT_EQ(files[i]->state, NodeNew);
        EXPECT_NE(files[i]->securityIndex, kNoSecurity);
    }
    EXPECT_EQ(g_AnalyzeItemsDone.load(), 70);

    // A restore goes on past files it can't open; each is marked failed and listed, in order.
    TearDown();
    // Starts a second job with a new inventory and folder, so that nothing of the backup above
    // reaches the restore.
    SetUp();
    Restore();
    std::vector<XFile*> expected;
    std::vector<XFile*> gone;
    for (int i = 0; i < 50; ++i) {
        const std::string bytes = Pattern(4096 + 11 * i, 200 + i);
        XFile* file = ChangedFile(L"r" + std::to_wstring(i) + L".bin", bytes);
        // Ten of the fifty files, i = 2, 7, 12 and so on, get a record of the same length but
        // other content, so only the digest tells them apart.
        if (i % 5 == 2) {
            const std::string other = Pattern(bytes.size(), 900 + i); // differs: restored
            Record(file, other, {static_cast<uint32_t>(other.size())});
            expected.push_back(file);
        } else {
            Record(file, bytes, {static_cast<uint32_t>(bytes.size())});
        }
        if (i % 9 == 4) {
            ASSERT_TRUE(DeleteFileW((folder_ + L"\\r" + std::to_wstring(i) + L".bin").c_str()));
            gone.push_back(file);
            // File 22 meets both conditions and is already in the list; the other five deleted
            // files are added here. That makes 15 expected entries, in queue order.
            if (i % 5 != 2)
                expected.push_back(file);
        }
    }
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    for (XFile* file : gone)
        EXPECT_EQ(file->state, NodeChanged + kReadFailedMark);
    EXPECT_EQ(inv_->filesToRestore, expected);
}

TEST_F(AnalyzeTest, AReadFailingMidFileEndsOnlyThatFile)
{
    Restore();
    const std::string first = Pattern(3 * MiB, 11);
    const std::string second = Pattern(2 * MiB, 12);
    XFile* broken = ChangedFile(L"broken.bin", first);
    // Three pieces of 1 MiB, so the error hits after two pieces have compared equal. The file must
    // be listed although what could be read of it matched.
    Record(broken, first, {MiB, MiB, MiB});
    XFile* after = ChangedFile(L"after.bin", second);
    Record(after, second, {MiB, MiB});
    BackupStreamFaults faults;
    faults.dataErrorAt = 2 * MiB + 5; // inside the third piece of the first file only
    // The faults are in force while this object lives, so it has to be created before DoAnalyze
    // and outlast it.
    BackupStreamFaultScope scope(faults);
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->filesToRestore, (std::vector<XFile*>{broken}))
        << "the second file is compared with its own records, not the first file's rest";
}

TEST_F(AnalyzeTest, StreamsOfOtherKindsArePassedOver)
{
    Backup();
    const std::string bytes = Pattern(12 * MiB, 8);
    XFile* file = NewFile(L"f.bin", bytes);
    XDir* dir = inv_->NewDir(drive_->root, L"sub");
    AppendDir(drive_->root, dir);
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr));
    inv_->newDirs.push_back(dir);
    BackupStreamFaults faults;
    // Puts a stream of another kind ahead of the usual ones. The phase has to step over it to find
    // the descriptor and the data, for the file as well as for the directory.
    faults.leadingStreamId = BACKUP_ALTERNATE_DATA;
    {
        BackupStreamFaultScope scope(faults);
        DoAnalyze();
    }
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    // Cut as 10 MiB and 2 MiB; bytes of the extra stream mixed into the data would change the
    // digests.
    ExpectChunks(file, bytes, 10 * MiB);
    for (uint16_t index : {file->securityIndex, dir->securityIndex}) {
        ASSERT_NE(index, kNoSecurity);
        BackupStreamHeader header;
        // A stored entry begins with the 20-byte backup stream header: id, attributes, 64-bit size
        // and name length. Its id shows which stream was kept.
        ASSERT_TRUE(DecodeStreamHeader(inv_->securityTable.At(index).data(), 20, header));
        EXPECT_EQ(header.id, DWORD(BACKUP_SECURITY_DATA));
    }
}

TEST_F(AnalyzeTest, BackupFailsRatherThanRecordAFileItCouldNotReadWhole)
{
    struct Case {
        const char* name;
        BackupStreamFaults faults;
        const char* logged;
    };
    // Starts from default faults and lets the given function set one field, so a case differs from
    // an undisturbed run in a single way.
    const auto make = [](auto set) {
        BackupStreamFaults faults;
        set(faults);
        return faults;
    };
    // The first two faults strike inside the 3 MiB file. The descriptor of 59981 bytes is one byte
    // above the largest size that the next test expects to be stored.
    const std::vector<Case> cases = {
        {"shrinks while read", make([](BackupStreamFaults& f) { f.shrinkAfter = 1500000; }), "BackupReadFile failed"},
        {"read error", make([](BackupStreamFaults& f) { f.dataErrorAt = 2 * MiB; }), "BackupReadFile failed"},
        {"another stream first", make([](BackupStreamFaults& f) { f.firstStreamId = BACKUP_ALTERNATE_DATA; }),
         "BackupRead SID"},
        {"descriptor too big", make([](BackupStreamFaults& f) { f.descriptorSize = 59981; }), "WTF ACL too big: 59981"},
        {"cannot open", make([](BackupStreamFaults& f) { f.openError = ERROR_ACCESS_DENIED; }), "Error opening file"},
    };
    const std::string bytes = Pattern(3 * MiB, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed job leaves its result in the inventory, so each case needs a new one. The log
        // is opened after this, because SetUp also changes folder_.
        TearDown();
        SetUp();
        Backup();
        XFile* file = NewFile(L"f.bin", bytes);
        XFile* next = NewFile(L"g.bin", bytes);
        LogCapture log(folder_ + L"\\job.log");
        {
            BackupStreamFaultScope scope(c.faults);
            DoAnalyze();
        }
        const std::string text = Joined(log.Messages());
        EXPECT_EQ(inv_->statistics.failed.load(), 1);
        EXPECT_EQ(inv_->statistics.result.load(), JOB_READ_ERROR);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_NE(text.find("failed read on"), std::string::npos);
        EXPECT_LT(Chunks(file->chunks).size(), 3u) << "no file is recorded as whole";
        // A backup stops at the first file it can't read, so the second file must have no chunks.
        // A restore would have gone on to it.
        EXPECT_TRUE(Chunks(next->chunks).empty());
    }
}

TEST_F(AnalyzeTest, DescriptorsAreStoredWholeUpToTheInventorysFieldSize)
{
    // An entry is the 20-byte header plus the descriptor, so 10221 gives 10241 bytes and 59980
    // gives 60000. The sizes lie around 10240 both with and without the header, and at the upper
    // limit.
    for (uint32_t size : {10221u, 10239u, 10240u, 59980u}) {
        SCOPED_TRACE(size);
        TearDown();
        SetUp();
        Backup();
        XFile* file = NewFile(L"f.bin", "data");
        XDir* dir = inv_->NewDir(drive_->root, L"sub");
        AppendDir(drive_->root, dir);
        ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr));
        inv_->newDirs.push_back(dir);
        BackupStreamFaults faults;
        faults.descriptorSize = size;
        {
            BackupStreamFaultScope scope(faults);
            DoAnalyze();
        }
        ASSERT_EQ(inv_->statistics.failed.load(), 0);
        for (uint16_t index : {file->securityIndex, dir->securityIndex}) {
            ASSERT_NE(index, kNoSecurity);
            const std::vector<uint8_t> entry = inv_->securityTable.At(index);
            // A truncated descriptor would show here; the check of header.size below shows that
            // the header was not left with another length.
            ASSERT_EQ(entry.size(), 20u + size);
            BackupStreamHeader header;
            ASSERT_TRUE(DecodeStreamHeader(entry.data(), 20, header));
            EXPECT_EQ(header.id, DWORD(BACKUP_SECURITY_DATA));
            EXPECT_EQ(header.size, size) << "the header and the bytes stored agree";
        }
    }
}

TEST_F(AnalyzeTest, DirectoryDescriptorsAndRefreshedFiles)
{
    Backup();
    // The directory on disk is named just "link", while its node below has the longer stored name.
    // Opening it works only if the extra text is cut off first.
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\link").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\plain").c_str(), nullptr));
    // A junction's stored name carries its reparse text; its descriptor is read at its real path.
    XDir* junction = inv_->NewDir(drive_->root, L"link:?|0|0|0|0|0|0|0|0|\\??\\C:\\x|C:\\x||");
    AppendDir(drive_->root, junction);
    XDir* plain = inv_->NewDir(drive_->root, L"plain");
    AppendDir(drive_->root, plain);
    // Never created on disk, so opening it fails. The index 3 set below stands for an earlier
    // backup's descriptor and has to survive the failure.
    XDir* missing = inv_->NewDir(drive_->root, L"missing");
    AppendDir(drive_->root, missing);
    missing->securityIndex = 3;
    inv_->changedDirs = {junction, missing};
    inv_->dirsToRereadSecurity = {plain};
    inv_->refreshSecurity = 1;
    XFile* refreshed = MakeFile(L"r.txt", "r");
    inv_->filesToRereadSecurity = {refreshed};
    LogCapture log(folder_ + L"\\job.log");
    DoAnalyze();
    const std::string text = Joined(log.Messages());
    EXPECT_EQ(inv_->statistics.failed.load(), 0) << "a directory that can't be read only keeps its old index";
    EXPECT_NE(junction->securityIndex, kNoSecurity);
    EXPECT_NE(plain->securityIndex, kNoSecurity);
    EXPECT_NE(refreshed->securityIndex, kNoSecurity);
    EXPECT_EQ(missing->securityIndex, 3);
    EXPECT_NE(text.find("ACL Fix: "), std::string::npos) << text;
    // The log shows the stored name with its reparse text, not the shortened path that was opened.
    EXPECT_NE(text.find("\\link:?|0|"), std::string::npos) << text;
    EXPECT_NE(text.find("Error opening file"), std::string::npos) << text;
    EXPECT_NE(text.find("\\missing"), std::string::npos) << text;
    // Two changed directories, one reread directory and one reread file. The missing directory
    // counts too, or the progress would stop short of its total.
    EXPECT_EQ(g_AnalyzeItemsDone.load(), 4);
}

// "Processed N Objects of M Total Objects": whatever the run holds, the phase ends with the items
// done equal to the total it announced, never above it.
TEST_F(AnalyzeTest, TheItemsDoneEndAtTheTotal)
{
    // The rows mix the work lists in different ways, since a list counted in the total but not in
    // the items done, or the other way round, shows only in a run that uses it.
    const struct {
        const char* what;
        bool backup;
        int newFiles, changedFiles, newDirs, changedDirs, refreshedDirs, refreshedFiles;
    } cases[] = {
        {"a first backup of files in new folders", true, 3, 0, 4, 0, 0, 0},
        {"a backup of changed files and folders", true, 1, 2, 1, 2, 0, 0},
        {"a backup that reads the descriptors again", true, 1, 1, 2, 1, 2, 3},
        {"a restore over changed files", false, 0, 3, 0, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the inventory and folder are renewed. saved_ still holds the pointer from before
        // the test, so TearDown restores the right one after the last row.
        Fresh();
        if (c.backup)
            Backup();
        else
            Restore();
        int made = 0;
        // One counter serves all kinds of names, so no two files or folders of a row can collide.
        const auto name = [&made](const wchar_t* kind) { return kind + std::to_wstring(++made); };
        for (int i = 0; i < c.newFiles; ++i)
            NewFile(name(L"new") + L".bin", Pattern(1000 + i, i));
        for (int i = 0; i < c.changedFiles; ++i)
            ChangedFile(name(L"changed") + L".bin", Pattern(2000 + i, i));
        // An ASSERT needs a function returning void and leaves only this lambda when it fails; the
        // rest of the row still runs.
        const auto dirs = [&](int count, std::vector<XDir*>& list) {
            for (int i = 0; i < count; ++i) {
                const std::wstring folder = name(L"dir");
                ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\" + folder).c_str(), nullptr));
                XDir* dir = inv_->NewDir(drive_->root, folder.c_str());
                AppendDir(drive_->root, dir);
                list.push_back(dir);
            }
        };
        dirs(c.newDirs, inv_->newDirs);
        dirs(c.changedDirs, inv_->changedDirs);
        dirs(c.refreshedDirs, inv_->dirsToRereadSecurity);
        for (int i = 0; i < c.refreshedFiles; ++i)
            inv_->filesToRereadSecurity.push_back(MakeFile(name(L"kept") + L".txt", "k"));
        inv_->refreshSecurity = c.refreshedDirs + c.refreshedFiles > 0 ? 1 : 0;
        // The scan counts the files it queues before the phase.
        g_FilesToAnalyze = c.newFiles + c.changedFiles;
        DoAnalyze();
        EXPECT_EQ(inv_->statistics.failed.load(), 0);
        // Without this check a phase that did nothing would pass the comparison with zero on both
        // sides.
        EXPECT_GT(g_AnalyzeItemsDone.load(), 0);
        EXPECT_EQ(g_AnalyzeItemsDone.load(), g_FilesToAnalyze.load());
    }
}

TEST_F(AnalyzeTest, AnAbortEndsAllThreads)
{
    Backup();
    for (int i = 0; i < 40; ++i)
        NewFile(L"f" + std::to_wstring(i) + L".bin", Pattern(MiB, i));
    // Both flags are set before the phase starts, so the outcome doesn't depend on timing. Being
    // paused must not keep the threads from seeing the abort, or DoAnalyze would never return.
    g_Paused = 1;
    g_AbortRequested = 1;
    DoAnalyze();
    EXPECT_EQ(inv_->statistics.failed.load(), 1);
    EXPECT_EQ(inv_->statistics.result.load(), JOB_ABORTED);
    // The shared analyzer pointer must be cleared and the reader must have reported its end, so no
    // later code waits for this job or uses its analyzer.
    EXPECT_EQ(g_StreamAnalyze.load(), nullptr);
    EXPECT_EQ(g_AnalyzeReadDone.load(), 1);
}

TEST_F(AnalyzeTest, WaitingForTheReaderEndsByItsMarkAndPausesDoNotCount)
{
    XFile* file = MakeFile(L"w.bin", "w");
    g_AnalyzeReadDone = 0;
    // No mark, no finished reader and no failed job: only the limit can end this wait.
    EXPECT_EQ(WaitForReaderMark(*inv_, file, 10, 50, 150), ReaderMark::TimedOut);

    // Paused far longer than the limit, then marked: the wait ends with the mark, not a failure.
    g_Paused = 1;
    // The pause of 600 ms is twice the limit of 300, while the 50 ms after it are well within. The
    // wait succeeds only if paused time is left out of the count.
    std::thread reader([&] {
        Sleep(600);
        g_Paused = 0;
        Sleep(50);
        file->state += kReadMark;
    });
    EXPECT_EQ(WaitForReaderMark(*inv_, file, 10, 50, 300), ReaderMark::Read);
    // The thread uses local variables by reference and changes the file's state, so it has to end
    // before the state is set again below.
    reader.join();

    file->state = NodeNew;
    g_AnalyzeReadDone = 1;
    // With a limit of 100000 the remaining waits can't pass by timing out. Here the reader has
    // finished without marking the file, so no mark can follow.
    EXPECT_EQ(WaitForReaderMark(*inv_, file, 10, 50, 100000), ReaderMark::NotRead);
    file->state = NodeNew + kReadFailedMark;
    // A failed mark also ends the wait as Read: the result says that the reader is done with the
    // file, not that the data is good.
    EXPECT_EQ(WaitForReaderMark(*inv_, file, 10, 50, 100000), ReaderMark::Read);
    file->state = NodeNew;
    g_AnalyzeReadDone = 0;
    // The reader is still active and the file unmarked, so the failed job alone has to end the
    // wait.
    inv_->statistics.failed = 1;
    EXPECT_EQ(WaitForReaderMark(*inv_, file, 10, 50, 100000), ReaderMark::JobEnded);
}

TEST_F(AnalyzeTest, EachKindOfRunReadsFilesWhereTheScanListedThem)
{
    // Only nodes are made, nothing on disk: AnalyzeReadPath is checked by the text it builds.
    XDir* docs = inv_->NewDir(drive_->root, L"docs");
    AppendDir(drive_->root, docs);
    XDir* sub = inv_->NewDir(docs, L"sub");
    AppendDir(docs, sub);
    XFile* file = inv_->NewFile(sub, L"a.txt");
    AppendFile(sub, file);
    // Set before the backup case as well, which shows that a backup ignores it and reads below
    // folder_.
    drive_->restoreScanPath = PackXString(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5", *inv_->pool);
    std::wstring path;

    Backup();
    ASSERT_TRUE(AnalyzeReadPath(*inv_, file, path));
    EXPECT_EQ(path, folder_ + L"\\docs\\sub\\a.txt");

    inv_->backupRunning = 0;
    inv_->restoreFlags[0] = 1; // drive restore: the destination volume as the backup had it
    ASSERT_TRUE(AnalyzeReadPath(*inv_, file, path));
    EXPECT_EQ(path, L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5\\docs\\sub\\a.txt");

    // Folder restore of docs into D:\Restored: below the destination folder, as the scan walked it.
    inv_->restoreFlags[0] = 0;
    inv_->restoreRoot = docs;
    inv_->restoreDestination = L"D:\\Restored";
    // The drive letter gives way to the scan path and the restored folder's own name drops out:
    // docs\sub\a.txt is read as Restored\sub\a.txt.
    ASSERT_TRUE(AnalyzeReadPath(*inv_, file, path));
    EXPECT_EQ(path, L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5\\Restored\\sub\\a.txt");
}

TEST_F(AnalyzeTest, RunListsAreWrittenOnlyWithDetailedLoggingAndNoFailure)
{
    const std::wstring history = folder_ + L"\\history\\";
    ASSERT_TRUE(CreateDirectoryW(history.c_str(), nullptr));
    g_Environment.historyFolders = {history};
    g_Environment.currentDestination = 0;
    // Lists the folder anew on each call, so the same helper serves before and after the logs are
    // written.
    const auto lists = [&] { return ListNames(history, L"*.log"); };
    const std::vector<std::wstring> suffixes = {L"-HOT.log", L"-NEW.log", L"-CHANGED.log", L"-DELETED-FILES.log",
                                                L"-DELETED-DIRS.log", L"-SAFE-RESTORE-DELETE.log",
                                                L"-FILES-TO-RESTORE-.log"};
    Backup();
    inv_->runName = L"RUN";
    XFile* hot = NewFile(L"hot.txt", "hot", true);
    NewFile(L"cold.txt", "cold");
    // These entries are plain paths rather than nodes, so they must appear in the log exactly as
    // given.
    inv_->safeRestoreDeletions = {L"C:\\a.ORVEL.1"};
    XDir* gone = inv_->NewDir(drive_->root, L"gone");
    AppendDir(drive_->root, gone);
    inv_->deletedDirs = {gone};

    DoAnalyze();
    EXPECT_TRUE(lists().empty()) << "not without detailed logging";

    g_Options.debugLogging = 1;
    // The same nodes are analyzed a second time. Chunks and hot files of the first run are
    // cleared, or the second would add to them and list the hot file twice.
    for (XFile* file : inv_->newFiles)
        file->chunks = XLinkList();
    inv_->hotFiles.clear();
    DoAnalyze();
    ASSERT_EQ(inv_->statistics.failed.load(), 0);
    std::vector<std::wstring> expected;
    for (const std::wstring& suffix : suffixes)
        expected.push_back(L"RUN" + suffix);
    std::vector<std::wstring> found = lists();
    // The order in which a folder is listed is not what is tested, so both sides are sorted before
    // the comparison.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ReadFileBytes(history + L"RUN-NEW.log"), "X:\\hot.txt\r\nX:\\cold.txt\r\n");
    EXPECT_EQ(ReadFileBytes(history + L"RUN-HOT.log"), "X:\\hot.txt\r\n");
    EXPECT_EQ(ReadFileBytes(history + L"RUN-DELETED-DIRS.log"), "X:\\gone\r\n");
    EXPECT_EQ(ReadFileBytes(history + L"RUN-SAFE-RESTORE-DELETE.log"), "C:\\a.ORVEL.1\r\n");
    // An empty list still produces its file, with no content.
    EXPECT_EQ(ReadFileBytes(history + L"RUN-FILES-TO-RESTORE-.log"), "");
    (void)hot;

    // A failed job writes none.
    inv_->runName = L"FAILED";
    inv_->statistics.failed = 1;
    // Writing nothing for a failed job is not an error, so the call still returns true; the
    // missing file is the proof.
    EXPECT_TRUE(WriteRunLists(*inv_, history));
    EXPECT_FALSE(FileExists(history + L"FAILED-HOT.log"));
}

TEST_F(AnalyzeTest, TheProgressPageShowsTheAnalyzeStage)
{
    ProgressPageStandIn page;
    ASSERT_TRUE(page.Valid()) << "windows need a display (DISPLAY)";
    g_ProgressPage = page.window;

    Backup();
    NewFile(L"a.bin", Pattern(3 * MiB, 2));
    // The bar counts whole MiB, so the 20 extra bytes must not change the expected maximum of 3.
    inv_->statistics.analyzeTotal = 3 * MiB + 20;
    // The phase sends messages to windows of this thread, so they have to be handled while it
    // runs; a plain call could block.
    ASSERT_TRUE(RunWhilePumping([] { DoAnalyze(); }));
    // Cleared before `page` is destroyed at the end of the test, so no later code reaches a dead
    // window.
    g_ProgressPage = nullptr;

    const LabelState label = LabelStateOf(page.Child(IDC_PROGRESS_EXPLANATION));
    EXPECT_EQ(label.text, L"Explanation: Analyze will identify all of the new or changed data.");
    EXPECT_EQ(label.colour, 0xFFF0F0C8u);
    // The whole sequence is compared, so a missing, repeated or reordered message fails. The
    // analyze bar goes from 0 to 3, and then the next stage's bar is set up.
    const std::vector<BarMessage> expected = {{IDC_BAR_ANALYZE, WM_BAR_SETMAX, 3},
                                              {IDC_BAR_ANALYZE, WM_BAR_SETBASE, 0},
                                              {IDC_BAR_ANALYZE, WM_BAR_SETPOS, 3},
                                              {IDC_BAR_STAGE3, WM_BAR_SETMAX, 10},
                                              {IDC_BAR_STAGE3, WM_BAR_SETBASE, 0}};
    EXPECT_EQ(page.BarMessages(), expected);
    const std::wstring caption = page.Caption(IDC_BAR_ANALYZE);
    // Only the first 31 characters are compared, up to and including "00:00"; what follows depends
    // on how long the run took.
    EXPECT_EQ(caption.substr(0, 31), L"    Analyze (Completed in 00:00") << caption.c_str();
}

} // namespace
