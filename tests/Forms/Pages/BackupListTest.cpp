/*
 * Puts small files into scratch folders and checks the list that BuildBackupList makes from them.
 * The list merges the folders: a name appears once, with a flag for each folder in the order they
 * were passed. The fixture starts from empty folders for each test, so the expected lists are
 * complete.
 */
#include <gtest/gtest.h>

#include "Forms/Pages/BackupList.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two history folders in a scratch folder of the test's working folder, removed afterwards.
class BackupListTest : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::current_path() / L"BackupListScratch";
        // Clears what an interrupted run may have left; a missing folder is no error here.
        fs::remove_all(root_);
        fs::create_directories(root_ / L"one");
        fs::create_directories(root_ / L"two");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Ends in a backslash; the first test also passes a folder without one.
    std::wstring Folder(const wchar_t* name) const { return (root_ / name).wstring() + L"\\"; }
    // The stream is a temporary, so the file is closed at the end of the statement, before a list
    // is built.
    void File(const wchar_t* folder, const wchar_t* name) const { std::ofstream(root_ / folder / name) << "x"; }

    fs::path root_;
};

std::vector<bool> Flags(std::initializer_list<int> bits)
{
    std::vector<bool> flags;
    for (int bit : bits)
        flags.push_back(bit != 0);
    return flags;
}

TEST_F(BackupListTest, NamesInOrderWithOneFlagPerFolder)
{
    File(L"one", L"ANNA-2026-12-01-10-00-00.(C).aV.zip");
    File(L"two", L"ANNA-2026-12-01-10-00-00.(C).aV.zip"); // one name in two folders
    File(L"two", L"ANNA-2026-12-02-10-00-00.(C).bV.zip");
    File(L"one", L"ANNA-2026-12-02-10-00-00.(C).bV.zip.xV.zip"); // a prefix of it comes first
    File(L"one", L"ANNA-2026-12-03-10-00-00.(C).cU.zip");         // not validated
    fs::create_directories(root_ / L"one" / L"xV.zip");            // a folder named like one

    // The stale entry shows that the list is replaced and not added to.
    std::vector<BackupListEntry> list = {{L"stale", {true}}};
    // The missing third folder finds nothing but keeps its place, so each entry still has three
    // flags.
    BuildBackupList(list, {Folder(L"one"), (root_ / L"two").wstring(), Folder(L"missing")});

    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, L"ANNA-2026-12-01-10-00-00.(C).aV.zip");
    // One file in both folders gives a single entry marked 1, 1, 0.
    EXPECT_EQ(list[0].destinations, Flags({1, 1, 0}));
    EXPECT_EQ(list[1].name, L"ANNA-2026-12-02-10-00-00.(C).bV.zip");
    EXPECT_EQ(list[1].destinations, Flags({0, 1, 0}));
    EXPECT_EQ(list[2].name, L"ANNA-2026-12-02-10-00-00.(C).bV.zip.xV.zip");
    EXPECT_EQ(list[2].destinations, Flags({1, 0, 0}));
}

// Neither a missing folder, a path on a drive that may not exist, nor an empty set of folders
// yields entries.
TEST_F(BackupListTest, MissingFoldersGiveAnEmptyList)
{
    File(L"one", L"xV.zip");
    std::vector<BackupListEntry> list;
    BuildBackupList(list, {Folder(L"missing"), L"Q:\\nowhere\\"});
    EXPECT_TRUE(list.empty());
    BuildBackupList(list, {});
    EXPECT_TRUE(list.empty());
}

// The counterpart of the directory in the first test: the same name counts when it belongs to a
// file.
TEST_F(BackupListTest, AFileNamedLikeTheFolderIsABackup)
{
    File(L"two", L"xV.zip");
    std::vector<BackupListEntry> list;
    BuildBackupList(list, {Folder(L"one"), Folder(L"two")});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, L"xV.zip");
    EXPECT_EQ(list[0].destinations, Flags({0, 1}));
}

TEST_F(BackupListTest, RestoresTheErrorModeItFound)
{
    // SetErrorMode returns the mode it replaces, so the last call both reads what the listing left
    // behind and puts the original mode back.
    const UINT before = SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
    std::vector<BackupListEntry> list;
    BuildBackupList(list, {Folder(L"one")});
    EXPECT_EQ(SetErrorMode(before), static_cast<UINT>(SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX));
}

} // namespace
