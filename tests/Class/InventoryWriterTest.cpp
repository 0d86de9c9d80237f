/*
 * Saves a small hand-made tree and compares the unzipped stream byte for byte with one assembled
 * here, then loads it back. Other tests make saves fail, through a missing folder, too many chunks
 * or replaced write and flush calls, and check what is left in the history folder. The order is to
 * make the run name, build the tree and then save, since saving completes the archive's name. The
 * fixture sets the global options, user and folders that a save reads, and resets most of them
 * afterwards.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Zip/ZipReader.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

namespace {

// Assembles the expected bytes, low byte first, without using the writer under test. A mistake in
// the writer's field order or width therefore can't repeat itself in the expectation.
struct Bytes {
    std::string b;
    Bytes& raw(const std::string& s) { b += s; return *this; }
    Bytes& u8(uint8_t v) { b.push_back(static_cast<char>(v)); return *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
};

class InventoryWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"Writer-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        history_ = scratch_ + L"\\hist\\";
        CreateDirectoryW(history_.c_str(), nullptr);
        g_Environment.historyFolders = {history_};
        g_Environment.currentDestination = 0;
        // The drive list is shared by the whole process, so the earlier one is kept for TearDown.
        savedDrives_ = g_Options.backupDrives;
        // These letters end up in the archive's name as (C,D), although the tree built below holds
        // only C.
        g_Options.backupDrives = {L"C:\\", L"D:\\"};
        g_Options.privateKeyEncryption = 0;
        g_User.name = "ALICE";
    }
    void TearDown() override
    {
        g_Options.backupDrives = savedDrives_;
        g_Options.privateKeyEncryption = 0;
        g_User.phraseMd5Hex.clear();
        g_Environment.historyFolders = {L""};
        scope_.reset();
    }

    // A small tree: one volume whose root holds an empty directory, a UTF-16 directory with a
    // file, and files with and without chunks, one chunk shared by two files.
    void BuildTree(XInventory& inv)
    {
        // Built in place in memory from the inventory's pool, so the test doesn't delete it.
        XDrive* drive = new (inv.pool->Alloc(sizeof(XDrive), PoolDrive)) XDrive();
        drive->name = PackXString(L"C:\\", *inv.pool);
        drive->label = L"Sys";
        drive->serialText = L"0000ABCD";
        // Each field gets a value of its own, so that two fields written in the wrong order change
        // the expected bytes.
        drive->rootCreationTime = 0x1111;
        drive->rootLastWriteTime = 0x2222;
        drive->rootAttributes = 0x10;
        drive->rootSecurityIndex = 0;
        drive->root = inv.NewDir(drive, L"C:\\");
        drive->root->isRoot = 1;
        inv.firstVolume = inv.lastVolume = drive;
        const uint8_t acl[4] = {1, 2, 3, 4};
        // The first descriptor of a new table gets index 0, the index that the volume, directories
        // and files here use.
        inv.InternAcl(acl, 4);
        XDir* empty = inv.NewDir(drive->root, L"empty");
        empty->creationTime = 5;
        empty->lastWriteTime = 6;
        empty->attributes = 0x10;
        empty->securityIndex = 0;
        AppendDir(drive->root, empty);
        // The second character doesn't fit a narrow name, so this directory is written as an H
        // record, while the one before it becomes a G record.
        XDir* wide = inv.NewDir(drive->root, L"w\u0100");
        wide->creationTime = 7;
        wide->lastWriteTime = 8;
        wide->attributes = 0x10;
        wide->securityIndex = 0;
        AppendDir(drive->root, wide);
        XFile* inner = inv.NewFile(wide, L"in");
        inner->sizeLow = 3;
        inner->securityIndex = 0;
        AppendFile(wide, inner);
        uint8_t digest[16];
        for (int i = 0; i < 16; ++i)
            digest[i] = static_cast<uint8_t>(0xA0 + i);
        XFile* a = inv.NewFile(drive->root, L"a");
        a->sizeLow = 10;
        a->securityIndex = 0;
        AppendFile(drive->root, a);
        inv.LinkHash(a, digest, 10);
        XFile* b = inv.NewFile(drive->root, L"b");
        b->sizeLow = 10;
        b->securityIndex = 0;
        AppendFile(drive->root, b);
        // The same digest and value as for the file before, so both links lead to one hash record.
        // The reload in the first test relies on that.
        inv.LinkHash(b, digest, 10);
    }

    std::string Expected(const std::string& digestText)
    {
        Bytes e;
        // The digest text fills the fifth header line, which stays as <> when there is none.
        e.raw("OB\n<>\n<>\n<MD5>\n<" + digestText + ">\n<2.05.000>\n<ACL>\n");
        e.u32(1).u32(4).raw("\x01\x02\x03\x04").raw("<VOL>\n");
        // The label stands between exclamation marks. The partition key before the serial number
        // and the last field are empty, but their bars are still written.
        const std::string identity = "C:\\!Sys!||0000ABCD||";
        e.u8('O').u64(0x1111).u64(0x2222).u32(0x10).raw(std::string(16, '\0')).u16(0);
        e.u16(static_cast<uint16_t>(identity.size())).raw(identity);
        e.u8('G').u64(5).u64(6).u32(0x10).u16(0).u16(5).raw("empty").u8('I');
        // The length of 4 is given because the text contains zero bytes, at which a plain literal
        // would end. In 16-bit units, low byte first, w is 77 00 and U+0100 is 00 01.
        e.u8('H').u64(7).u64(8).u32(0x10).u16(0).u16(4).raw(std::string("w\0\0\x01", 4));
        e.u8('C').u64(0).u64(0).u32(0).u32(0).u32(3).u16(0).u16(2).raw("in").u16(0).u8('I');
        std::string digest;
        for (int i = 0; i < 16; ++i)
            digest.push_back(static_cast<char>(0xA0 + i));
        e.u8('C').u64(0).u64(0).u32(0).u32(0).u32(10).u16(0).u16(1).raw("a").u16(1).u32(10).raw(digest);
        // The shared chunk is written in full again: the stream has no references between files,
        // and sharing is restored on loading.
        e.u8('C').u64(0).u64(0).u32(0).u32(0).u32(10).u16(0).u16(1).raw("b").u16(1).u32(10).raw(digest);
        e.u8('I');
        return e.b;
    }

    // The single entry of the saved archive.
    std::string Unzip(const std::wstring& archive, std::wstring& entry)
    {
        ZipHandle* zip = ZipReader::Open((history_ + archive).c_str(), 0, ZipFromFile, nullptr);
        EXPECT_NE(zip, nullptr);
        // The EXPECT above only records the failure, so this return keeps a null archive away from
        // the calls below.
        if (zip == nullptr)
            return {};
        ZipEntryInfo info;
        EXPECT_EQ(ZipReader::GetItem(zip, 0, &info), ZipOk);
        entry = info.name;
        std::string data(info.uncompressedSize, '\0');
        // The size passed includes the terminator that a std::string keeps behind its characters,
        // so the extra byte still lies in the string's storage.
        EXPECT_EQ(ZipReader::ExtractToMemory(zip, data.data(), static_cast<uint32_t>(data.size()) + 1), ZipOk);
        ZipClose(zip);
        return data;
    }

    std::wstring scratch_, history_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
    std::vector<std::wstring> savedDrives_;
};

TEST_F(InventoryWriterTest, GoldenStreamAndNames)
{
    XInventory inv;
    inv.MakeRunName();
    // The name is the user, a four-digit year and five groups of two digits, as in
    // ALICE-2031-01-01-00-00-00.
    EXPECT_TRUE(std::regex_match(std::string(inv.runName.begin(), inv.runName.end()),
                                 std::regex(R"(ALICE-\d{4}(-\d\d){5})")));
    BuildTree(inv);
    ASSERT_TRUE(inv.SaveInventory());
    const std::string run(inv.baseRunName.begin(), inv.baseRunName.end());
    // Read after the save, which has extended runName with the drives, 32 hex digits and the
    // extensions. baseRunName keeps the part in front of them.
    const std::string archive(inv.runName.begin(), inv.runName.end());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(archive, m, std::regex(R"((.*)\.\(C,D\)\.([0-9A-F]{32})\.OBFU\.zip)"))) << archive;
    EXPECT_EQ(m[1].str(), run);
    std::wstring entry;
    const std::string stream = Unzip(inv.runName, entry);
    EXPECT_EQ(entry + L".zip", inv.runName);
    EXPECT_EQ(stream, Expected(""));
    EXPECT_EQ(stream.substr(0, 35), std::string("OB\n<>\n<>\n<MD5>\n<>\n<2.05.000>\n<ACL>\n"));
    // Only the archive is left in the history folder.
    EXPECT_EQ(ListNames(history_), std::vector<std::wstring>{inv.runName});

    // Written and loaded again: the same tree.
    XInventory loaded;
    ASSERT_TRUE(loaded.FLoadB(inv.runName));
    ASSERT_NE(loaded.firstVolume, nullptr);
    EXPECT_EQ(XWString(loaded.firstVolume->name), L"C:\\");
    EXPECT_EQ(loaded.firstVolume->label, L"Sys");
    const XFile* a = loaded.firstVolume->root->firstFile;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(XWString(a->name), L"a");
    EXPECT_EQ(a->chunks.first->item, a->next->chunks.first->item);
    EXPECT_EQ(XWString(loaded.firstVolume->root->firstDir->next->name), L"w\u0100");
}

TEST_F(InventoryWriterTest, HeaderWithThePhraseDigest)
{
    g_Options.privateKeyEncryption = 1;
    g_User.phraseMd5Hex = std::string(32, 'E');
    XInventory inv;
    inv.MakeRunName();
    BuildTree(inv);
    ASSERT_TRUE(inv.SaveInventory());
    std::wstring entry;
    const std::string stream = Unzip(inv.runName, entry);
    // The 35 bytes of the header without a digest and the 32 digits make 67.
    EXPECT_EQ(stream.substr(0, 67), "OB\n<>\n<>\n<MD5>\n<" + std::string(32, 'E') + ">\n<2.05.000>\n<ACL>\n");
    EXPECT_EQ(stream, Expected(std::string(32, 'E')));
}

TEST_F(InventoryWriterTest, FailuresAreReportedNotShipped)
{
    XInventory inv;
    inv.MakeRunName();
    BuildTree(inv);
    // The folder doesn't exist, so the save fails when it tries to create its first file.
    g_Environment.historyFolders = {scratch_ + L"\\missing\\"};
    EXPECT_FALSE(inv.SaveInventory());
    EXPECT_EQ(inv.statistics.result, JOB_STREAM_ERROR);
    EXPECT_EQ(inv.statistics.failed, 1);

    // A file with more chunks than the format's 16-bit count holds.
    g_Environment.historyFolders = {history_};
    XInventory many;
    many.MakeRunName();
    BuildTree(many);
    // This is file b, which already has one link. The loop brings it to 32,769, above the 32,767
    // that a signed 16-bit count can hold.
    XFile* big = many.firstVolume->root->lastFile;
    for (int i = 0; i < 32768; ++i) {
        // The two low bytes of i make each digest different, so the loop adds 32,768 separate
        // chunks and not one chunk many times.
        uint8_t digest[16] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7};
        many.LinkHash(big, digest, 1);
    }
    EXPECT_FALSE(many.SaveInventory());
    EXPECT_EQ(many.statistics.result, JOB_STREAM_ERROR);
    EXPECT_TRUE(ListNames(history_, L"*.zip").empty());
}

// Saves that fail part way, as a full disk or a failing share would.
BOOL WINAPI HalfThenDiskFull(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    // Half of the bytes really reach the file, so the failed save has a partial file to clean up
    // and not just an empty one.
    WriteFile(file, bytes, length / 2, written, overlapped);
    // Set after the write, which could otherwise replace the error code with its own.
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI FlushDiskFull(HANDLE)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A save that fails midway leaves no file of an inventory's name and no temporary: the earlier
// archive stays as it was. The archive takes its name only after its flush. What a save killed
// part way left is removed by the next save.
TEST_F(InventoryWriterTest, AFailedSaveLeavesNoFileUnderAnInventorysName)
{
    XInventory earlier;
    earlier.MakeRunName();
    BuildTree(earlier);
    ASSERT_TRUE(earlier.SaveInventory());
    const std::string earlierBytes = ReadFileBytes(history_ + earlier.runName);
    struct Case {
        const char* name;
        InventoryWriteCall write;
        InventoryFlushCall flush;
    };
    const std::vector<Case> cases = {
        {"the stream's write fails midway", HalfThenDiskFull, FlushFileBuffers},
        {"the archive's flush fails", WriteFile, FlushDiskFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XInventory inv;
        inv.MakeRunName();
        // The run name only has a resolution of one second, so a second run may get the same one.
        // The suffix goes into baseRunName, from which the archive's name is formed, and keeps the
        // two archives apart.
        inv.baseRunName += L"-next";
        BuildTree(inv);
        g_InventoryWrite = c.write;
        g_InventoryFlush = c.flush;
        const bool saved = inv.SaveInventory();
        // The real calls are put back before the first check, so the replacements cover this one
        // save and nothing later in the process.
        g_InventoryWrite = WriteFile;
        g_InventoryFlush = FlushFileBuffers;
        EXPECT_FALSE(saved);
        EXPECT_EQ(inv.statistics.result, JOB_STREAM_ERROR);
        EXPECT_EQ(ListNames(history_), std::vector<std::wstring>{earlier.runName}) << "nothing else is left";
        EXPECT_EQ(ReadFileBytes(history_ + earlier.runName), earlierBytes);
    }

    // A save killed part way: its stream and its archive under their temporary names.
    const std::vector<std::wstring> left = {L"~orvel-inventory-ALICE-2031-01-01-00-00-00.(C,D).stream.part",
                                            L"~orvel-inventory-ALICE-2031-01-01-00-00-00.(C,D).0A.OBFU.zip.part"};
    // These names carry a date other than the next run's, so the following save has to recognise
    // them by their form and not by its own run name.
    for (const std::wstring& name : left)
        ASSERT_TRUE(WriteFileBytes(history_ + name, "cut short"));
    XInventory next;
    next.MakeRunName();
    next.baseRunName += L"-next";
    BuildTree(next);
    ASSERT_TRUE(next.SaveInventory());
    std::vector<std::wstring> names = ListNames(history_);
    std::sort(names.begin(), names.end());
    std::vector<std::wstring> expected = {earlier.runName, next.runName};
    // Both lists are sorted because the order of a folder listing isn't part of what is tested.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace
