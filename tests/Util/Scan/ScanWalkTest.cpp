/*
 * Runs WalkVolume over small folder trees on disk and compares the records it puts into an
 * XStreambuffer with an expected sequence of short text tokens; SelectVolumes is checked
 * separately on a hand-built volume list. WalkTest builds the tree, the walk fills the stream, and
 * TestConsumer turns each record into a token while tracking folder depth. Most walks finish
 * before the stream is read, on one thread; the abort test instead reads while a second thread
 * walks, through a deliberately small buffer.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XStreambuffer.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/ScopedHandle.h"
#include "Class/JobState.h"
#include "tests/Util/Scan/ScanFaults.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A test consumer: the records of a stream as "R:<root name>", "D:<name>", "F:<name>", "UP" or "NL".
struct TestConsumer {
    // Reads until limit tokens are collected or TryRead has nothing to give; it does not wait. The
    // depth state stays in the object, so a stream read in pieces needs the same consumer for
    // every call.
    std::vector<std::wstring> Take(XStreambuffer& stream, size_t limit = SIZE_MAX);
    bool expectRoot = true;
    // Entered folders below the root that have not ended yet. The root itself counts as 0, so its
    // end record takes the value to -1.
    int depth = 0;
};

// Starts with a fresh consumer, so the stream must be positioned at a root record.
std::vector<std::wstring> Drain(XStreambuffer& stream)
{
    TestConsumer consumer;
    return consumer.Take(stream);
}

std::vector<std::wstring> TestConsumer::Take(XStreambuffer& stream, size_t limit)
{
    std::vector<std::wstring> out;
    std::wstring root;
    int32_t length = 0;
    const uint8_t* payload = nullptr;
    // The limit is tested before TryRead, so a record beyond it stays in the stream for the next
    // call.
    while (out.size() < limit && stream.TryRead(length, payload)) {
        if (length == XStreambuffer::kEndRecordLength) {
            // Four bytes are the two UTF-16 characters of "NL". That marker takes the place of
            // "UP" for its folder, so both lower the depth. For the fixture tree the depth runs 0,
            // 1 (empty), 0, 1 (sub), 2 (deeper), 1, 0, -1, and only the last step makes the next
            // record a root.
            out.push_back(std::memcmp(payload, L"NL", 4) == 0 ? L"NL" : L"UP");
            if (--depth < 0)
                expectRoot = true;
        } else {
            WIN32_FIND_DATAW record;
            std::memcpy(&record, payload, sizeof(record));
            if (expectRoot) {
                // The root's name comes from the stream, not from the record's cFileName, and is
                // taken before the record is committed.
                EXPECT_TRUE(stream.TakeRootName(root));
                out.push_back(L"R:" + root);
                expectRoot = false;
                depth = 0;
            } else if (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                out.push_back(L"D:" + std::wstring(record.cFileName));
                // A directory that is a reparse point is not entered and so has no end record.
                // Counting it would leave the depth one too high, and the root's end would go
                // unnoticed.
                if ((record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                    ++depth;
            } else {
                out.push_back(L"F:" + std::wstring(record.cFileName));
            }
        }
        // Commit comes last because payload points at the record being read; the tokens already
        // hold their own copies.
        stream.ReadCommit();
    }
    return out;
}

// A failed ASSERT leaves only this function, so a caller that must stop too has to wrap the call
// in ASSERT_NO_FATAL_FAILURE.
void Touch(const std::wstring& path, const std::string& bytes = "x")
{
    ASSERT_TRUE(WriteFileBytes(path, bytes));
}

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = MakeScratchDir(L"walk");
        Touch(base_ + L"\\a.txt");
        CreateDirectoryW((base_ + L"\\empty").c_str(), nullptr);
        CreateDirectoryW((base_ + L"\\sub").c_str(), nullptr);
        Touch(base_ + L"\\sub\\b.txt");
        CreateDirectoryW((base_ + L"\\sub\\deeper").c_str(), nullptr);
        Touch(base_ + L"\\sub\\deeper\\c.txt");
    }
    std::wstring base_;
};

// The tree is read from base_, yet the root token carries the volume name passed to WalkVolume.
// The last three "UP" records close deeper, sub and the root, in that order.
TEST_F(WalkTest, RecordSequenceHasNoDotEntriesAndEndsEachDirectory)
{
    XStreambuffer stream(kScanRecordSize);
    ASSERT_TRUE(WalkVolume(stream, L"X:\\", base_));
    const std::vector<std::wstring> expected = {L"R:X:\\",     L"F:a.txt",    L"D:empty", L"UP", L"D:sub",
                                                L"F:b.txt",    L"D:deeper",   L"F:c.txt", L"UP", L"UP",
                                                L"UP"};
    EXPECT_EQ(Drain(stream), expected);
}

TEST_F(WalkTest, DeepPathsAreNotCut)
{
    // Nested folders whose full path passes 519 characters.
    std::wstring path = base_;
    const std::wstring part(60, L'p');
    std::vector<std::wstring> expected = {L"R:X:\\", L"F:a.txt", L"D:empty", L"UP"};
    std::wstring deep = base_ + L"\\sub\\deeper";
    int levels = 0;
    // Each level adds 61 characters, a backslash and 60 letters. Starting from a path of 100
    // characters, nine levels reach 649, and the test then expects 4 + 9 = 13 ends.
    while (deep.size() < 600) {
        deep += L"\\" + part;
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
        ++levels;
    }
    Touch(deep + L"\\leaf.txt");
    XStreambuffer stream(kScanRecordSize);
    ASSERT_TRUE(WalkVolume(stream, L"X:\\", base_));
    const std::vector<std::wstring> records = Drain(stream);
    size_t leaf = 0;
    for (const auto& r : records)
        leaf += r == L"F:leaf.txt";
    EXPECT_EQ(leaf, 1u);
    // Every entered folder ends: root, empty, sub, deeper and the nested ones.
    size_t ends = 0;
    for (const auto& r : records)
        ends += r == L"UP";
    EXPECT_EQ(ends, static_cast<size_t>(4 + levels));
    RemoveTree(base_);
}

// A root that can't be listed still counts as a successful walk: "NL" stands where "UP" would, so
// a reader can tell it from an empty folder.
TEST_F(WalkTest, UnlistableDirectoryIsMarkedSoItsContentsAreKept)
{
    XStreambuffer stream(kScanRecordSize);
    ASSERT_TRUE(WalkVolume(stream, L"X:\\", base_ + L"\\no-such-folder"));
    EXPECT_EQ(Drain(stream), (std::vector<std::wstring>{L"R:X:\\", L"NL"}));
}

// Nothing from inside sub appears between its record and "NL", and the root still closes with a
// plain "UP".
TEST_F(WalkTest, RefusedListingEndsOnlyThatFolderMarked)
{
    UnlistableFolders locked({base_ + L"\\sub"});
    XStreambuffer stream(kScanRecordSize);
    ASSERT_TRUE(WalkVolume(stream, L"X:\\", base_));
    EXPECT_EQ(Drain(stream),
              (std::vector<std::wstring>{L"R:X:\\", L"F:a.txt", L"D:empty", L"UP", L"D:sub", L"NL", L"UP"}));
}

TEST_F(WalkTest, AbortMidWalkStopsWithoutFurtherRecords)
{
    // With these files a full walk would give 51 records: 8 up to c.txt, 40 more files and 3 ends.
    // That leaves plenty unlisted when the abort comes.
    for (int i = 0; i < 40; ++i)
        Touch(base_ + L"\\sub\\deeper\\many" + std::to_wstring(i) + L".txt");
    std::atomic<uint8_t> failed{0};
    // Room for only a few records: the walk must wait for the consumer.
    XStreambuffer stream(kScanRecordSize, &failed, kScanRecordSize * 8 + 1100);
    bool walked = true;
    std::thread producer([&] { walked = WalkVolume(stream, L"X:\\", base_); });
    // Consume until the walk is inside "deeper", then abort.
    std::vector<std::wstring> seen;
    TestConsumer consumer;
    while (std::find(seen.begin(), seen.end(), L"F:many0.txt") == seen.end()) {
        // One record at a time, so that reading stops right at many0.txt and the small buffer
        // holds the producer back.
        const auto more = consumer.Take(stream, 1);
        seen.insert(seen.end(), more.begin(), more.end());
        if (more.empty())
            std::this_thread::yield();
    }
    failed = 1;
    producer.join(); // hangs if the producer's wait ignores the abort
    EXPECT_FALSE(walked);
    // Read only after the join, when the producer can add nothing more, and with the same consumer
    // so that its depth still fits.
    const auto rest = consumer.Take(stream);
    seen.insert(seen.end(), rest.begin(), rest.end());
    // No end record after the abort, and the listing stopped well before its end.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), L"UP"), 1); // only "empty" ended
    EXPECT_LT(seen.size(), 40u);
}

// A file larger than the listing is trusted for is opened for its own data; one held open by
// another program can't be, and is left out of the walk. The job notes its path, so that the
// backup's summary names it rather than taking it for deleted without a word.
TEST_F(WalkTest, ALargeFileThatCantBeOpenedIsNoted)
{
    const auto large = [](const std::wstring& path) {
        ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.Valid());
        LARGE_INTEGER end;
        // One byte over the limit is enough to make the file count as large. Moving the end of the
        // file sets the size without writing any data.
        end.QuadPart = static_cast<LONGLONG>(kLargeFileSize) + 1;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.Get()));
    };
    const std::wstring held = base_ + L"\\held.vhd";
    const std::wstring open = base_ + L"\\open.vhd";
    ASSERT_NO_FATAL_FAILURE(large(held));
    ASSERT_NO_FATAL_FAILURE(large(open));
    // Share mode 0 makes every other open of this file fail while the handle lives, so it must
    // stay open throughout the walk.
    ScopedHandle holder(CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.Valid());
    auto job = std::make_unique<XInventory>();
    // The walk notes left-out files in the global inventory, so the test's own is installed first.
    // Results are stored and checked only after the old pointer is back; an ASSERT in between
    // would return with the global still pointing at a destroyed job.
    XInventory* const saved = g_Inventory.exchange(job.get());
    XStreambuffer stream(kScanRecordSize);
    const bool walked = WalkVolume(stream, L"X:\\", base_);
    const std::vector<std::wstring> records = Drain(stream);
    g_Inventory = saved;
    // The exclusive handle must be closed before DeleteFileW can remove the file.
    holder.Reset();
    EXPECT_TRUE(walked);
    EXPECT_EQ(std::count(records.begin(), records.end(), L"F:open.vhd"), 1);
    EXPECT_EQ(std::count(records.begin(), records.end(), L"F:held.vhd"), 0);
    // The noted path is the real one under base_, not one that starts with the volume name X:\.
    EXPECT_EQ(job->filesLeftOut, std::vector<std::wstring>{held});
    DeleteFileW(held.c_str());
    DeleteFileW(open.c_str());
}

struct SelectCase {
    // Becomes part of the test's name, so it must be unique and use only characters GoogleTest
    // accepts there.
    const char* name;
    std::vector<std::wstring> selected;
    std::vector<std::wstring> kept;
};

class SelectVolumesTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectVolumesTest, KeepsExactlyTheSelectedVolumesInOrder)
{
    XInventory inventory;
    for (const wchar_t* name : {L"C:\\", L"D:\\", L"E:\\"}) {
        // Built in place in pool memory, so the destructor has to be called explicitly and delete
        // must not be used.
        auto* drive = new (inventory.pool->Alloc(sizeof(XDrive), PoolDrive)) XDrive();
        drive->name = PackXString(name, *inventory.pool);
        // Appends at the tail: the first drive finds lastVolume null and becomes firstVolume,
        // while later ones hang on the previous drive's next.
        drive->previous = inventory.lastVolume;
        (inventory.lastVolume ? inventory.lastVolume->next : inventory.firstVolume) = drive;
        inventory.lastVolume = drive;
    }
    // Pointers are collected before SelectVolumes, because a drive it unlinks can no longer be
    // reached through the list.
    std::vector<XDrive*> all;
    for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next)
        all.push_back(drive);
    inventory.runVolumes = GetParam().selected;
    SelectVolumes(inventory);
    std::vector<std::wstring> kept;
    for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next)
        kept.push_back(XWString(drive->name));
    EXPECT_EQ(kept, GetParam().kept);
    // The tail must be null exactly when the list is empty; a stale tail would make the next
    // append link to a dropped drive.
    EXPECT_EQ(inventory.lastVolume == nullptr, kept.empty());
    // The records were only unlinked; destroy them by hand (they were made by hand).
    inventory.firstVolume = inventory.lastVolume = nullptr;
    for (XDrive* drive : all)
        drive->~XDrive();
}

INSTANTIATE_TEST_SUITE_P(
    Selections, SelectVolumesTest,
    ::testing::Values(SelectCase{"TwoOfThree", {L"E:\\", L"C:\\"}, {L"C:\\", L"E:\\"}},
                      SelectCase{"CaseDiffers", {L"c:\\", L"D:\\"}, {L"D:\\"}},
                      SelectCase{"NoneSelected", {}, {}}, SelectCase{"Unknown", {L"Q:\\"}, {}}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

} // namespace
