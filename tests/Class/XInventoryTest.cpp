/*
 * Builds small catalogues in memory and checks how volumes, files, chunk hashes and security
 * descriptors are linked and found again. A catalogue test first asks for a volume, creates files
 * under its root, appends them to the tree and then links digests to them. The fixture gives such
 * a test a fresh inventory inside its own scratch directory. The descriptor table and the volume
 * identity text are also tested on their own, without an inventory.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Class/XVolume.h"
#include "tests/support/TestFiles.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

class XInventoryTest : public ::testing::Test {
protected:
    // The current directory is switched before the inventory is constructed, so a relative path
    // used by its constructor resolves inside the scratch directory.
    void SetUp() override
    {
        scratch_ = MakeScratchDir(L"Inventory");
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        inventory_ = std::make_unique<XInventory>();
    }
    // Undoes SetUp in reverse, so the inventory is destroyed while the scratch directory is still
    // the current one.
    void TearDown() override
    {
        inventory_.reset();
        scope_.reset();
    }
    std::wstring scratch_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
    std::unique_ptr<XInventory> inventory_;
};

TEST_F(XInventoryTest, SharedChunkIsOneHashWithBothFilesInLinkOrder)
{
    XInventory& inv = *inventory_;
    XDrive* drive = inv.FindOrAddVolume(L"C:\\", L"C:\\");
    ASSERT_NE(drive, nullptr);
    XFile* a = inv.NewFile(drive->root, L"a.txt");
    XFile* b = inv.NewFile(drive->root, L"b.txt");
    AppendFile(drive->root, a);
    AppendFile(drive->root, b);
    EXPECT_EQ(a->securityIndex, kNoSecurity);
    EXPECT_EQ(drive->root->securityIndex, kNoSecurity);
    uint8_t shared[16], other[16];
    // The digests start as 0..15 and 100..115. Copying the first two bytes below turns the second
    // into 0, 1, 102, 103 and so on.
    for (int i = 0; i < 16; ++i) {
        shared[i] = static_cast<uint8_t>(i);
        other[i] = static_cast<uint8_t>(100 + i);
    }
    other[0] = shared[0];
    other[1] = shared[1]; // same bucket, other digest
    inv.LinkHash(a, shared, 10);
    inv.LinkHash(a, other, 20);
    // Links a digest that is already known. It must reach the existing record, or the file list
    // read below would hold a single file.
    inv.LinkHash(b, shared, 10);
    XHash* hash = inv.FindHash(shared, 16);
    ASSERT_NE(hash, nullptr);
    // Both digests sit in one bucket, so getting 20 back shows that the search compares beyond the
    // two bytes that choose the bucket.
    EXPECT_EQ(inv.FindHash(other, 16)->value, 20u);
    std::vector<XFile*> files;
    for (XLink* link = hash->files.first; link != nullptr; link = link->next)
        files.push_back(static_cast<XFile*>(link->item));
    EXPECT_EQ(files, (std::vector<XFile*>{a, b}));
    std::vector<XHash*> chunks;
    for (XLink* link = a->chunks.first; link != nullptr; link = link->next)
        chunks.push_back(static_cast<XHash*>(link->item));
    // Compares pointers, not digests: the file's chunk list must refer to the same records that
    // FindHash returns, in the order they were linked.
    EXPECT_EQ(chunks, (std::vector<XHash*>{hash, inv.FindHash(other, 16)}));
    int inBucket = 0;
    // The bucket number comes from the first two digest bytes, here 0 + 256 * 1 = 256. Two entries
    // also mean that linking the shared digest twice added no second record.
    for (XLink* link = inv.hashIndex[shared[0] + 256 * shared[1]].first; link != nullptr; link = link->next)
        ++inBucket;
    EXPECT_EQ(inBucket, 2);
}

TEST_F(XInventoryTest, ManyFilesSharingOneDigest)
{
    XInventory& inv = *inventory_;
    XDrive* drive = inv.FindOrAddVolume(L"D:\\", L"D:\\");
    uint8_t digest[16] = {1, 2, 3};
    XFile* last = nullptr;
    // If each link walked the digest's file list to reach its end, this loop would take about 5
    // billion steps (0 + 1 + ... + 99,999).
    for (int i = 0; i < 100000; ++i) {
        last = inv.NewFile(drive->root, L"same");
        AppendFile(drive->root, last);
        inv.LinkHash(last, digest, 7);
    }
    XHash* hash = inv.FindHash(digest, 16);
    ASSERT_NE(hash, nullptr);
    // The tail pointer must follow every append, since it gives the end of the list without a
    // walk.
    EXPECT_EQ(hash->files.last->item, last);
}

TEST_F(XInventoryTest, InternAcl)
{
    XInventory& inv = *inventory_;
    uint8_t descriptor[20];
    for (int i = 0; i < 20; ++i)
        descriptor[i] = static_cast<uint8_t>(i);
    // The first index is kept rather than assumed, and the later expectations are relative to it.
    const uint16_t first = inv.InternAcl(descriptor, 20);
    EXPECT_EQ(inv.InternAcl(descriptor, 20), first);
    // Flips the lowest bit of the last byte, 19 to 18, so the new descriptor differs from the
    // stored one in a single bit.
    descriptor[19] ^= 1;
    EXPECT_EQ(inv.InternAcl(descriptor, 20), first + 1);
    EXPECT_EQ(inv.InternAcl(descriptor, 19), first + 2) << "a shorter descriptor is another one";
    EXPECT_EQ(inv.securityTable.At(static_cast<uint16_t>(first + 1)).back(), descriptor[19]);
    // An index that was never handed out yields an empty descriptor, not a failure.
    EXPECT_TRUE(inv.securityTable.At(9999).empty());
}

TEST(XAclTableTest, EachDescriptorIsFoundAgainUntilTheIndexesRunOut)
{
    XAclTable table;
    // Every 16-bit index but "none": each descriptor differs from the others in one byte.
    auto descriptor = [](uint32_t i) {
        // The low two bytes carry the number itself, so 0x1234 gives 34 12 5A 01 and no two
        // numbers below 65536 give the same bytes.
        return std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A, 0x01};
    };
    for (uint32_t i = 0; i < kNoSecurity; ++i) {
        const std::vector<uint8_t> d = descriptor(i);
        ASSERT_EQ(table.Intern(d.data(), 4), i);
    }
    // Samples every 97th entry of the filled table. Interning must return the old index here,
    // because there is no free index left for a new entry.
    for (uint32_t i = 0; i < kNoSecurity; i += 97) {
        const std::vector<uint8_t> d = descriptor(i);
        ASSERT_EQ(table.Intern(d.data(), 4), i) << "found again";
        ASSERT_EQ(table.At(static_cast<uint16_t>(i)), d);
    }
    const uint8_t fresh[5] = {1, 2, 3, 4, 5};
    // A full table answers with the same value that marks a file without a descriptor. Append
    // reports false, and neither call may change the size.
    EXPECT_EQ(table.Intern(fresh, 5), kNoSecurity) << "the table is full";
    EXPECT_FALSE(table.Append(fresh, 5));
    EXPECT_EQ(table.Size(), size_t(kNoSecurity));
}

TEST(XAclTableTest, AppendedRepeatsStayEntriesOfTheirOwn)
{
    XAclTable table;
    const uint8_t a[3] = {'a', 'a', 'a'}, b[2] = {'b', 'b'};
    // Append keeps repeats, so an entry's index is its position: a, b, a, empty, empty take 0 to
    // 4. Dropping a repeat would shift the entries after it.
    ASSERT_TRUE(table.Append(a, 3));
    ASSERT_TRUE(table.Append(b, 2));
    ASSERT_TRUE(table.Append(a, 3));
    ASSERT_TRUE(table.Append(nullptr, 0));
    ASSERT_TRUE(table.Append(nullptr, 0));
    EXPECT_EQ(table.Size(), 5u);
    EXPECT_EQ(table.At(2), std::vector<uint8_t>(a, a + 3));
    EXPECT_TRUE(table.At(4).empty());
    EXPECT_EQ(table.Intern(a, 3), 0) << "the first of the equal entries";
    EXPECT_EQ(table.Intern(b, 2), 1);
    EXPECT_EQ(table.Intern(nullptr, 0), 3);
    // Length is part of the comparison. The two-byte prefix matches nothing stored and becomes the
    // sixth entry, index 5.
    EXPECT_EQ(table.Intern(a, 2), 5) << "a prefix is another descriptor";
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    // Index 0 shows that Clear also forgets what Intern searches by. A leftover match would have
    // returned the old index 1.
    EXPECT_EQ(table.Intern(b, 2), 0);
}

TEST_F(XInventoryTest, ResetEmptiesTheCatalogueAndKeepsTheJobState)
{
    XInventory& inv = *inventory_;
    XDrive* drive = inv.FindOrAddVolume(L"E:\\", L"E:\\");
    XFile* file = inv.NewFile(drive->root, L"f");
    AppendFile(drive->root, file);
    uint8_t digest[16] = {9};
    inv.LinkHash(file, digest, 1);
    inv.InternAcl(digest, 16);
    inv.newFiles.push_back(file);
    inv.runName = L"run";
    inv.backupRunning = 1;
    inv.statistics.scannedBytes = 1234;
    inv.statistics.result = JOB_READ_ERROR;
    inv.statistics.destinationResults = {5};
    // Read before the reset, so the test doesn't depend on how many rules a new inventory starts
    // with.
    const int rules = inv.exclusions.count;
    // The lookup caches now point at this inventory's nodes.
    EXPECT_EQ(FindXFile(file, L"f"), file);

    // Reset drops volumes, hashes, descriptors, the new file list and the run name. The running
    // flag, the statistics and the exclusions belong to the job and must survive.
    inv.Reset();
    EXPECT_EQ(inv.firstVolume, nullptr);
    EXPECT_EQ(inv.FindHash(digest, 16), nullptr);
    EXPECT_EQ(inv.securityTable.Size(), 0u);
    EXPECT_TRUE(inv.newFiles.empty());
    EXPECT_TRUE(inv.runName.empty());
    EXPECT_EQ(inv.backupRunning, 1);
    EXPECT_EQ(inv.statistics.scannedBytes, 1234u);
    EXPECT_EQ(inv.statistics.result, JOB_READ_ERROR);
    EXPECT_EQ(inv.exclusions.count, rules);
    // A lookup after the reset doesn't use the freed nodes.
    XDrive* again = inv.FindOrAddVolume(L"E:\\", L"E:\\");
    XFile* fresh = inv.NewFile(again->root, L"g");
    AppendFile(again->root, fresh);
    EXPECT_EQ(FindXFile(fresh, L"f"), nullptr);
    EXPECT_EQ(FindXFile(fresh, L"g"), fresh);

    // Resetting the statistics is a separate step: it clears the result and the byte count but
    // leaves the per-destination results alone.
    inv.statistics.Reset();
    EXPECT_EQ(inv.statistics.result, JOB_OK);
    EXPECT_EQ(inv.statistics.scannedBytes, 0u);
    EXPECT_EQ(inv.statistics.destinationResults, std::vector<int32_t>{5});
}

TEST_F(XInventoryTest, VolumeRecords)
{
    XInventory& inv = *inventory_;
    XDrive* c = inv.FindOrAddVolume(L"C:\\", L"\\\\?\\shadow1");
    EXPECT_EQ(c->state, 1);
    EXPECT_EQ(c->serialText.size(), 8u) << "the volume was queried";
    // The volume is found by its name, the first argument. The second call returns the same
    // record, moves its state from 1 to 2 and replaces the shadow path.
    XDrive* again = inv.FindOrAddVolume(L"C:\\", L"\\\\?\\shadow2");
    EXPECT_EQ(again, c);
    EXPECT_EQ(c->state, 2);
    EXPECT_EQ(XWString(c->shadowPath), L"\\\\?\\shadow2");
    XDrive* d = inv.FindOrAddVolume(L"D:\\", L"D:\\");
    XDrive* e = inv.FindOrAddVolume(L"E:\\", L"E:\\");
    EXPECT_EQ(inv.firstVolume, c);
    EXPECT_EQ(inv.lastVolume, e);
    EXPECT_EQ(e->previous, d);
    EXPECT_EQ(d->previous, c);
    EXPECT_EQ(c->next, d);
    EXPECT_EQ(XWString(c->root->name), L"C:\\");
    EXPECT_TRUE(c->root->isRoot);
}

TEST(VolumeIdentity, ComposeAndSplit)
{
    // Declared before the drives, so it is destroyed after them and packed text lives as long as
    // the records that may refer to it.
    XStringPool pool;
    XDrive drive;
    drive.label = L"System";
    drive.partitionKey = L"1-1048576-2097152-";
    drive.serialText = L"0A1B2C3D";
    drive.volumeName = L"\\\\?\\Volume{x}";
    EXPECT_EQ(VolumeIdentity(L"C:\\", drive), L"C:\\!System!|1-1048576-2097152-|0A1B2C3D|\\\\?\\Volume{x}|");
    XDrive unknown;
    unknown.serialText = L"00000001";
    // Empty fields keep their separators, so a reader can still tell by position that 00000001 is
    // the serial.
    EXPECT_EQ(VolumeIdentity(L"D:\\", unknown), L"D:\\!!||00000001||");

    // The label runs from the first exclamation mark to the last one before the fields, so My!Disk
    // survives whole. A missing last field reads as empty, and text without marks becomes the
    // name.
    const struct {
        const wchar_t* identity;
        const wchar_t* name;
        const wchar_t* label;
        const wchar_t* key;
        const wchar_t* serial;
        const wchar_t* volume;
    } cases[] = {
        {L"C:\\!System!|1-2-3-|0A1B2C3D|\\\\?\\Volume{x}|", L"C:\\", L"System", L"1-2-3-", L"0A1B2C3D",
         L"\\\\?\\Volume{x}"},
        {L"D:\\!!||00000001||", L"D:\\", L"", L"", L"00000001", L""},
        {L"E:\\!My!Disk!|k|s|v|", L"E:\\", L"My!Disk", L"k", L"s", L"v"},
        {L"F:\\!L!|k|s|", L"F:\\", L"L", L"k", L"s", L""},
        {L"no marks at all", L"no marks at all", L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        XDrive loaded;
        SplitVolumeIdentity(&loaded, PackXString(c.identity, pool), pool);
        // The identity must stay exactly as it was read, even where composing it again from the
        // parts would give other text.
        EXPECT_EQ(loaded.identity, c.identity);
        EXPECT_EQ(XWString(loaded.name), c.name);
        EXPECT_EQ(loaded.label, c.label);
        EXPECT_EQ(loaded.partitionKey, c.key);
        EXPECT_EQ(loaded.serialText, c.serial);
        EXPECT_EQ(loaded.volumeName, c.volume);
    }
    // Six hex digits are padded with zeros to eight, the length the volume test expects of a
    // serial.
    EXPECT_EQ(FormatSerial(0xABCDEF), L"00ABCDEF");
}

} // namespace
