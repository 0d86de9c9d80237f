/*
 * Feeds hand-made find records and reparse bytes to the scan's comparison functions and checks
 * which lists, node states and stored fields result. The fixture builds a small inventory tree,
 * and each test using it sets backupRunning before it compares, because the same record is handled
 * differently in a backup and in a restore. The parameterised tests run tables of records through
 * the file and directory rules, and separate tests cover junctions, new directories and deleted
 * subtrees. Options and lookup caches live outside the inventory, so the fixture resets or
 * restores them around every test. The tests at the end for safe-restore names and reparse text
 * need no tree.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Util/Scan/ScanCompare.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Splits a 64-bit time into the two 32-bit halves of a FILETIME; 200 gives low 200 and high 0.
FILETIME Ft(uint64_t value)
{
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Builds the record a directory enumeration would deliver. The size is split over two fields, so
// (1ull << 32) + 5000 becomes high 1 and low 5000. The access time defaults to 0 and only matters
// to the cases that show it is ignored.
WIN32_FIND_DATAW Record(const wchar_t* name, uint32_t attributes, uint64_t created, uint64_t written, uint64_t size,
                        uint64_t accessed = 0)
{
    WIN32_FIND_DATAW record = {};
    record.dwFileAttributes = attributes;
    record.ftCreationTime = Ft(created);
    record.ftLastWriteTime = Ft(written);
    record.ftLastAccessTime = Ft(accessed);
    record.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    record.nFileSizeLow = static_cast<DWORD>(size);
    // At most MAX_PATH - 1 characters are copied into the zeroed record, so even a name cut at
    // that limit stays terminated.
    wcsncpy(record.cFileName, name, MAX_PATH - 1);
    return record;
}

// A root directory with one file "a.txt" (created 100, written 200, 0x20, 5000 bytes), a directory
// "dir" (100, 200, 0x10) and a junction "link" stored with its reparse text.
class CompareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inv_ = std::make_unique<XInventory>();
        root_ = inv_->NewDir(nullptr, L"X:\\");
        root_->isRoot = 1;
        file_ = inv_->NewFile(root_, L"a.txt");
        file_->creationTime = 100;
        file_->lastWriteTime = 200;
        file_->attributes = 0x20;
        file_->sizeLow = 5000;
        AppendFile(root_, file_);
        dir_ = inv_->NewDir(root_, L"dir");
        dir_->creationTime = 100;
        dir_->lastWriteTime = 200;
        dir_->attributes = 0x10;
        AppendDir(root_, dir_);
        // The stored name is the junction's name, a colon, then the reparse text. A find record
        // carries only "link", so a lookup has to match the part before the colon, which Windows
        // does not allow in a file name.
        link_ = inv_->NewDir(root_, L"link:?|old|");
        link_->creationTime = 100;
        link_->lastWriteTime = 200;
        // 0x410 is the directory bit 0x10 plus the reparse point bit 0x400.
        link_->attributes = 0x410;
        AppendDir(root_, link_);
        // Must run after the three children are appended. A child that no record matches then
        // still shows NodeUnseen, which the renamed-file cases rely on.
        MarkChildrenUnseen(root_);
        // The caches are not part of inv_, and each test builds new nodes, so entries from an
        // earlier test's tree must not survive into this one.
        ClearLookupCaches();
        savedTrust_ = g_Options.trustTimeStamps;
    }
    void TearDown() override { g_Options.trustTimeStamps = savedTrust_; }

    // The raw pointers below come from this inventory and are never freed here; they are usable
    // only while it exists.
    std::unique_ptr<XInventory> inv_;
    XDir* root_ = nullptr;
    XDir* dir_ = nullptr;
    XDir* link_ = nullptr;
    XFile* file_ = nullptr;
    uint8_t savedTrust_ = 1;
};

struct FileCase {
    const char* name;
    bool backup;
    // When false, even a record that matches the inventory in every field is queued as changed.
    bool trust;
    WIN32_FIND_DATAW record;
    // Where the record's file ends: 'S' nowhere (unchanged), 'C' changed files, 'R' files to
    // restore, 'N' new files.
    char list;
    // A restore leaves NodeSame even when the file is queued as changed or to be restored; only a
    // backup sets NodeChanged. In the 'N' cases the record matched another name, so "a.txt" stays
    // NodeUnseen.
    uint8_t state;          // of the inventory's "a.txt" afterwards
    // Only a backup takes over the record's size: 7000 replaces 5000 there, while a restore that
    // sees 6000 keeps 5000.
    uint32_t sizeLowAfter;  // of the inventory's "a.txt" afterwards
};

class FileRuleTest : public CompareTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRuleTest, RecordLandsInTheRightListAndState)
{
    const FileCase& c = GetParam();
    inv_->backupRunning = c.backup ? 1 : 0;
    g_Options.trustTimeStamps = c.trust ? 1 : 0;
    // The total is compared as a difference, so the check does not depend on its starting value.
    const uint64_t before = inv_->statistics.analyzeTotal;
    CompareFile(*inv_, root_, c.record, nullptr);
    // The sum over all three lists shows that the file landed in the expected list and in no
    // other.
    const size_t queued = inv_->changedFiles.size() + inv_->filesToRestore.size() + inv_->newFiles.size();
    switch (c.list) {
    case 'S':
        EXPECT_EQ(queued, 0u);
        EXPECT_EQ(inv_->statistics.analyzeTotal, before);
        break;
    case 'C':
        ASSERT_EQ(inv_->changedFiles.size(), 1u);
        EXPECT_EQ(inv_->changedFiles[0], file_);
        EXPECT_EQ(queued, 1u);
        break;
    case 'R':
        ASSERT_EQ(inv_->filesToRestore.size(), 1u);
        EXPECT_EQ(inv_->filesToRestore[0], file_);
        EXPECT_EQ(queued, 1u);
        break;
    case 'N':
        ASSERT_EQ(inv_->newFiles.size(), 1u);
        EXPECT_TRUE(XStringEquals(inv_->newFiles[0]->name, c.record.cFileName));
        EXPECT_EQ(inv_->newFiles[0]->state, NodeNew);
        EXPECT_EQ(inv_->newFiles[0]->parent, root_);
        // A backup takes the new file into its tree; a restore leaves the backup's tree as it is.
        EXPECT_EQ(root_->lastFile, c.backup ? inv_->newFiles[0] : file_);
        EXPECT_EQ(queued, 1u);
        break;
    }
    if (c.list != 'S') {
        // Each queued file adds its full 64-bit size plus 20 to the total: 5000 bytes add 5020,
        // and 6000 add 6020. The high half must be included, or the case with a size above 4 GB
        // would fail.
        EXPECT_EQ(inv_->statistics.analyzeTotal - before,
                  ((static_cast<uint64_t>(c.record.nFileSizeHigh) << 32) | c.record.nFileSizeLow) + 20);
    }
    EXPECT_EQ(file_->state, c.state);
    EXPECT_EQ(file_->sizeLow, c.sizeLowAfter);
}

// "a.txt" is stored with times 100 and 200, attributes 0x20 and 5000 bytes, and most cases alter
// one of these. HighSizeHalfChanged keeps the low half at 5000, so only a comparison of the high
// half can notice it. "A.TXT" counts as a new file because names are matched with case. In a
// restore, a different size sends the file to filesToRestore, while a different write time with
// the same size sends it to changedFiles.
INSTANTIATE_TEST_SUITE_P(
    Rules, FileRuleTest,
    ::testing::Values(
        FileCase{"Unchanged", true, true, Record(L"a.txt", 0x20, 100, 200, 5000), 'S', NodeSame, 5000},
        FileCase{"AccessTimeOnly", true, true, Record(L"a.txt", 0x20, 100, 200, 5000, 999), 'S', NodeSame, 5000},
        FileCase{"TrustOffUntouched", true, false, Record(L"a.txt", 0x20, 100, 200, 5000), 'C', NodeChanged, 5000},
        FileCase{"WriteTimeChanged", true, true, Record(L"a.txt", 0x20, 100, 300, 5000), 'C', NodeChanged, 5000},
        FileCase{"AttributesChanged", true, true, Record(L"a.txt", 0x21, 100, 200, 5000), 'C', NodeChanged, 5000},
        FileCase{"SizeChangedBackup", true, true, Record(L"a.txt", 0x20, 100, 200, 7000), 'C', NodeChanged, 7000},
        FileCase{"HighSizeHalfChanged", true, true, Record(L"a.txt", 0x20, 100, 200, (1ull << 32) + 5000), 'C',
                 NodeChanged, 5000},
        FileCase{"RenamedInPlace", true, true, Record(L"b.txt", 0x20, 100, 200, 5000), 'N', NodeUnseen, 5000},
        FileCase{"NameCaseDiffers", true, true, Record(L"A.TXT", 0x20, 100, 200, 5000), 'N', NodeUnseen, 5000},
        FileCase{"RestoreSameSizeOtherTime", false, true, Record(L"a.txt", 0x20, 100, 300, 5000), 'C', NodeSame,
                 5000},
        FileCase{"RestoreOtherSize", false, true, Record(L"a.txt", 0x20, 100, 200, 6000), 'R', NodeSame, 5000},
        FileCase{"RestoreUnchanged", false, true, Record(L"a.txt", 0x20, 100, 200, 5000), 'S', NodeSame, 5000},
        FileCase{"RestoreNewFile", false, true, Record(L"z.txt", 0x20, 1, 2, 3), 'N', NodeUnseen, 5000}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Covers the fields the table does not check: a changed file in a backup has its attributes, both
// times and size overwritten in the existing node.
TEST_F(CompareTest, ChangedFileInABackupTakesTheRecordsFields)
{
    inv_->backupRunning = 1;
    CompareFile(*inv_, root_, Record(L"a.txt", 0x21, 111, 222, 333), nullptr);
    EXPECT_EQ(file_->attributes, 0x21u);
    EXPECT_EQ(file_->creationTime, 111u);
    EXPECT_EQ(file_->lastWriteTime, 222u);
    EXPECT_EQ(file_->sizeLow, 333u);
}

struct DirCase {
    const char* name;
    bool backup;
    WIN32_FIND_DATAW record;
    char list; // 'S' same, 'C' changed dirs, 'N' new dirs
};

class DirRuleTest : public CompareTest, public ::testing::WithParamInterface<DirCase> {};

TEST_P(DirRuleTest, DirectoryRecordFindsOrMakesItsNode)
{
    const DirCase& c = GetParam();
    inv_->backupRunning = c.backup ? 1 : 0;
    XDir* subFile = dir_; // the found node's children must be marked unseen for the replay
    XFile* inner = inv_->NewFile(subFile, L"inner");
    // Set to NodeSame first, so that the NodeUnseen expected later can only come from CompareDir
    // resetting the children of the directory it found.
    inner->state = NodeSame;
    AppendFile(subFile, inner);
    XDir* node = CompareDir(*inv_, root_, c.record, nullptr);
    ASSERT_NE(node, nullptr);
    switch (c.list) {
    case 'S':
        EXPECT_EQ(node, dir_);
        EXPECT_EQ(node->state, NodeSame);
        EXPECT_TRUE(inv_->changedDirs.empty());
        EXPECT_EQ(inner->state, NodeUnseen);
        break;
    case 'C':
        EXPECT_EQ(node, dir_);
        EXPECT_EQ(node->state, NodeChanged);
        ASSERT_EQ(inv_->changedDirs.size(), 1u);
        // With the record's 0x12, a backup stores 0x12 in the node, while a restore reports the
        // change but keeps the inventory's 0x10.
        EXPECT_EQ(node->attributes, c.backup ? c.record.dwFileAttributes : 0x10u);
        EXPECT_EQ(inner->state, NodeUnseen);
        break;
    case 'N':
        EXPECT_NE(node, dir_);
        EXPECT_EQ(node->state, NodeNew);
        ASSERT_EQ(inv_->newDirs.size(), 1u);
        // Only a backup links it into the tree.
        EXPECT_EQ(root_->lastDir == node, c.backup);
        break;
    }
}

// The access time 77 and the size 4096 must not count as changes for a directory, whereas a
// creation time of 101 instead of 100 is enough.
INSTANTIATE_TEST_SUITE_P(
    Rules, DirRuleTest,
    ::testing::Values(DirCase{"Unchanged", true, Record(L"dir", 0x10, 100, 200, 0, 77), 'S'},
                      DirCase{"SizeIgnored", true, Record(L"dir", 0x10, 100, 200, 4096), 'S'},
                      DirCase{"AttributesChanged", true, Record(L"dir", 0x12, 100, 200, 0), 'C'},
                      DirCase{"AttributesChangedRestore", false, Record(L"dir", 0x12, 100, 200, 0), 'C'},
                      DirCase{"CreationChanged", true, Record(L"dir", 0x10, 101, 200, 0), 'C'},
                      DirCase{"NewBackup", true, Record(L"fresh", 0x10, 1, 2, 0), 'N'},
                      DirCase{"NewRestore", false, Record(L"fresh", 0x10, 1, 2, 0), 'N'}),
    [](const ::testing::TestParamInfo<DirCase>& info) { return std::string(info.param.name); });

TEST_F(CompareTest, NewDirectorysEntriesAreNewWithoutLookingUp)
{
    inv_->backupRunning = 1;
    XDir* fresh = CompareDir(*inv_, root_, Record(L"fresh", 0x10, 1, 2, 0), nullptr);
    // "a.txt" exists elsewhere; inside a new directory it is new all the same.
    EXPECT_EQ(CompareFile(*inv_, fresh, Record(L"a.txt", 0x20, 100, 200, 5000), nullptr), nullptr);
    // Name, times and attributes equal those of dir_ under the root, yet the result is new because
    // its parent is new.
    XDir* inner = CompareDir(*inv_, fresh, Record(L"dir", 0x10, 100, 200, 0), nullptr);
    EXPECT_EQ(inner->state, NodeNew);
    EXPECT_EQ(fresh->firstFile->state, NodeNew);
}

// The target text differs but times and attributes match the node, so the junction counts as the
// same and the new text is dropped.
TEST_F(CompareTest, JunctionWhoseTargetChangedAloneKeepsItsOldText)
{
    inv_->backupRunning = 1;
    CompareJunction(*inv_, root_, Record(L"link", 0x410, 100, 200, 0), L"?|new|");
    EXPECT_EQ(link_->state, NodeSame);
    EXPECT_EQ(XWString(link_->name), L"link:?|old|");
    EXPECT_TRUE(inv_->changedDirs.empty());
}

// A write time of 201 against the stored 200 makes the junction changed, and only then does the
// backup replace the text after the colon.
TEST_F(CompareTest, JunctionWithChangedTimesTakesTheNewTextInABackup)
{
    inv_->backupRunning = 1;
    CompareJunction(*inv_, root_, Record(L"link", 0x410, 100, 201, 0), L"?|new|");
    EXPECT_EQ(link_->state, NodeChanged);
    EXPECT_EQ(XWString(link_->name), L"link:?|new|");
    ASSERT_EQ(inv_->changedDirs.size(), 1u);
}

// The false argument reports unreadable reparse data. The known junction then stays NodeSame with
// its old text although its write time is 999 instead of 200. An unknown one is still added, with
// nothing after the colon.
TEST_F(CompareTest, JunctionWhoseDataCantBeReadIsKeptOrAddedWithEmptyText)
{
    inv_->backupRunning = 1;
    CompareJunction(*inv_, root_, Record(L"link", 0x410, 100, 999, 0), L"", false);
    EXPECT_EQ(link_->state, NodeSame);
    EXPECT_EQ(XWString(link_->name), L"link:?|old|");
    CompareJunction(*inv_, root_, Record(L"other", 0x410, 1, 2, 0), L"", false);
    ASSERT_EQ(inv_->newDirs.size(), 1u);
    EXPECT_EQ(XWString(inv_->newDirs[0]->name), L"other:");
}

// Unlike an ordinary directory, which a restore still lists in newDirs, an unknown junction is
// neither listed nor linked into the tree.
TEST_F(CompareTest, NewJunctionInARestoreIsIgnored)
{
    inv_->backupRunning = 0;
    CompareJunction(*inv_, root_, Record(L"other", 0x410, 1, 2, 0), L"?|x|");
    EXPECT_TRUE(inv_->newDirs.empty());
    EXPECT_EQ(root_->lastDir, link_);
}

// The marker must appear with both dots and in upper case: "report.ORVEL1.doc" lacks the second
// dot and "report.doc.orvel.1.doc" has the wrong case.
TEST(SafeRestoreCopyTest, OnlyTheExactMarkerIsCollected)
{
    XInventory inventory;
    const struct {
        const wchar_t* name;
        bool collected;
    } cases[] = {{L"report.doc.ORVEL.1.doc", true}, {L".ORVEL.", true}, {L"report.doc.orvel.1.doc", false},
                 {L"report.ORVEL1.doc", false}, {L"plain.txt", false}};
    for (const auto& c : cases) {
        // The list is emptied for each case, so the expected size is exactly 0 or 1.
        inventory.safeRestoreDeletions.clear();
        CollectSafeRestoreCopy(inventory, L"C:\\docs", c.name);
        ASSERT_EQ(inventory.safeRestoreDeletions.size(), c.collected ? 1u : 0u);
        if (c.collected) {
            EXPECT_EQ(inventory.safeRestoreDeletions[0], std::wstring(L"C:\\docs\\") + c.name);
        }
    }
}

// The starting directory itself is not listed, only what lies below it. The expected order also
// fixes the walk: the file in the subdirectory comes before the directory's own file.
TEST_F(CompareTest, DeletedSubtreeListsEveryDirectoryAndFileBelow)
{
    XDir* deep = inv_->NewDir(dir_, L"deep");
    AppendDir(dir_, deep);
    XFile* deepFile = inv_->NewFile(deep, L"d.txt");
    AppendFile(deep, deepFile);
    XFile* dirFile = inv_->NewFile(dir_, L"f.txt");
    AppendFile(dir_, dirFile);
    ListDeletedSubtree(*inv_, dir_);
    EXPECT_EQ(inv_->deletedDirs, (std::vector<XDir*>{deep}));
    EXPECT_EQ(inv_->deletedFiles, (std::vector<XFile*>{deepFile, dirFile}));
}

// Mount-point reparse data: header, then the path buffer at byte 16 with the two names.
std::vector<uint8_t> MountPointData(const std::wstring& substitute, const std::wstring& print)
{
    const uint16_t subLength = static_cast<uint16_t>(substitute.size() * 2);
    const uint16_t printOffset = static_cast<uint16_t>(subLength + 2);
    const uint16_t printLength = static_cast<uint16_t>(print.size() * 2);
    // For the sample names this is 16 + 18 + 8 + 2 = 44 bytes, the last 2 being the print name's
    // terminator.
    std::vector<uint8_t> data(16 + printOffset + printLength + 2, 0);
    // The Windows tag for a mount point, which appears in the text as decimal 2684354563.
    const uint32_t tag = 0xA0000003;
    // The length field leaves out the first 8 bytes, so 44 bytes of data give 36.
    const uint16_t dataLength = static_cast<uint16_t>(data.size() - 8);
    const uint16_t zero = 0;
    std::memcpy(&data[0], &tag, 4);
    std::memcpy(&data[4], &dataLength, 2);
    std::memcpy(&data[8], &zero, 2);
    std::memcpy(&data[10], &subLength, 2);
    std::memcpy(&data[12], &printOffset, 2);
    std::memcpy(&data[14], &printLength, 2);
    std::memcpy(&data[16], substitute.data(), subLength);
    std::memcpy(&data[16 + printOffset], print.data(), printLength);
    return data;
}

TEST(ReparseTextTest, MountPointDataGivesFieldsAndNames)
{
    const std::vector<uint8_t> data = MountPointData(L"\\??\\D:\\t", L"D:\\t");
    std::wstring text;
    ASSERT_TRUE(BuildReparseText(data.data(), data.size(), text));
    // The four bytes at offset 16 are also expected as a number in the text, although here they
    // are already the first two characters of the substitute name.
    uint32_t first = 0;
    std::memcpy(&first, &data[16], 4);
    EXPECT_EQ(text, L"?|2684354563|" + std::to_wstring(data.size() - 8) + L"|0|0|16|18|8|" + std::to_wstring(first) +
                        L"|\\??\\D:\\t|D:\\t||");
}

TEST(ReparseTextTest, OffsetsPastTheReturnedSizeGiveEmptyNames)
{
    std::vector<uint8_t> data = MountPointData(L"\\??\\D:\\t", L"D:\\t");
    // Far beyond the 44 bytes of data, so the print name cannot be read and must come out empty
    // without failing the call.
    const uint16_t farOffset = 60000;
    std::memcpy(&data[12], &farOffset, 2);
    std::wstring text;
    ASSERT_TRUE(BuildReparseText(data.data(), data.size(), text));
    // The tail is the 8 characters of the substitute name plus three bars, the empty print name
    // lying between the first two.
    EXPECT_EQ(text.substr(text.size() - 11), L"\\??\\D:\\t|||");
    // Truncated data: the first name now reaches past the end too.
    ASSERT_TRUE(BuildReparseText(data.data(), 24, text));
    // The first name needs bytes 16 to 31 but only 24 are given, so both names are empty and just
    // the four bars remain.
    EXPECT_EQ(text.substr(text.size() - 4), L"||||");
    // With 19 bytes the four-byte number at offset 16 is cut short, and the call must fail rather
    // than return partial text.
    EXPECT_FALSE(BuildReparseText(data.data(), 19, text));
}

} // namespace
