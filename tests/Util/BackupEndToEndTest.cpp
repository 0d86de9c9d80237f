#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "Forms/DialogStandIns.h"
#include "tests/support/RecordingPages.h"
#include "SSL/OSSL.h"
#include "Util/BackupJob.h"
#include "Util/BackupSummary.h"
#include "Util/FileHash.h"
#include "Util/JobPhases.h"
#include "Util/TextConvert.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The local repository's drive: its root holds "VUVOZAVI"; the backed-up tree is a folder beside it.
const char kLocal[] = "V:\\";

using Tree = std::map<std::wstring, std::string>; // relative path -> content

// The chunk digests of a tree: each file cut into 10 MiB pieces.
std::set<std::string> DigestsOf(const Tree& tree)
{
    std::set<std::string> digests;
    for (const auto& [name, bytes] : tree)
        for (size_t at = 0; at < bytes.size(); at += Hashing::kChunkSize)
            digests.insert(Md5Text(bytes.substr(at, Hashing::kChunkSize)));
    return digests;
}

std::set<std::wstring> ChunkNames(const std::set<std::string>& digests)
{
    std::set<std::wstring> names;
    for (const std::string& digest : digests)
        names.insert(ToWide(digest) + L".zip");
    return names;
}

// The names of the archives below `folder`, at any depth.
void FilesBelow(const std::wstring& folder, std::set<std::wstring>& names)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            FilesBelow(folder + L"\\" + name, names);
        else if (name.size() > 4 && name.substr(name.size() - 4) == L".zip")
            names.insert(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

bool WriteTree(const std::wstring& root, const Tree& tree)
{
    for (const auto& [name, bytes] : tree) {
        const std::wstring path = root + L"\\" + name;
        for (size_t slash = path.find(L'\\', root.size() + 1); slash != std::wstring::npos;
             slash = path.find(L'\\', slash + 1))
            CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
        if (!WriteFileBytes(path, bytes))
            return false;
    }
    return true;
}

class BackupEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server";
        tree_ = TestDriveFolder(L'V', L"tree");
        ASSERT_FALSE(tree_.empty()) << "no drive V:";
        RemoveTree(L"V:\\VUVOZAVI");
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_User.phraseMd5Hex.clear();
        g_Options.autoLogin = 0;
        g_Options.privateKeyEncryption = 0;
        g_Options.multipleUploadThreads = 1;
        g_Options.backupDrives = {L"V:\\"};
        g_Cache.ready = 1;
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        RemoveTree(server_.StoreFolder("ALICE") + L"\\DATA");
        // The local repository with the user's file (which keeps the user's destinations), made as a
        // first login makes it.
        g_User.repositoryText = std::string(kLocal) + " " + server_.Address();
        g_User.repositories = {kLocal, server_.Address()};
        g_User.repositoryKeys = {"", ""};
        g_Environment.historyFolders.assign(2, L"");
        g_Environment.currentDestination = 0;
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        {
            OSSL client;
            client.Connect(kLocal, "ALICE", "secret");
        }
        ScriptDialogs(DialogScript());
        g_User.repositories = {kLocal, server_.Address()};
        g_User.repositoryKeys = {"", ""};
        g_Environment.historyFolders.assign(2, L"");
        g_User.UpdateEnv();
        for (const std::wstring& history : g_Environment.historyFolders)
            for (const std::wstring& name : ListNames(history, L"*.zip"))
                DeleteFileW((history + name).c_str());
        ResetPageSwitchStandIns(true);
    }
    void TearDown() override { SetBackupPhases(DefaultBackupPhases()); }

    // One backup with the product's phases, the shadow copy taken as the live tree (the volume's
    // read path is the tree's folder). The summary of the run is kept.
    BackupSummary Backup()
    {
        BackupPhases phases = DefaultBackupPhases();
        const std::wstring tree = tree_;
        phases.shadowCopy = [tree] {
            XInventory* job = g_Inventory;
            job->FindOrAddVolume(L"V:\\", tree);
            job->sourceDriveNames = {L"V:\\"};
            job->runVolumes = {L"V:\\"};
        };
        // The release ends the run's time, as the real one does.
        phases.releaseShadowCopies = [] { GetLocalTime(&g_Inventory.load()->statistics.runEnd); };
        phases.readHiveList = [] {};
        BackupSummary summary;
        phases.summary = [&summary] {
            summary = SummarizeBackup(*g_Inventory, 0, {});
            ShowJobSummary();
        };
        SetBackupPhases(phases);
        std::thread job([] { StartBackup(); });
        job.join();
        return summary;
    }
    std::set<std::wstring> ServerChunks() const
    {
        std::set<std::wstring> names;
        for (const std::wstring& name : ListNames(server_.StoreFolder("ALICE") + L"\\DATA", L"*.zip"))
            names.insert(name);
        return names;
    }
    static std::set<std::wstring> LocalChunks()
    {
        std::set<std::wstring> names;
        FilesBelow(L"V:\\VUVOZAVI\\DATA", names);
        return names;
    }
    static std::vector<std::wstring> Validated(size_t destination)
    {
        return ListNames(g_Environment.historyFolders[destination], L"*.OBFV.zip");
    }
    size_t UploadCommands() const
    {
        size_t count = 0;
        for (const std::string& line : server_.Lines())
            count += line.rfind("UPLOAD FILEDATA ", 0) == 0 ? 1 : 0;
        return count;
    }

    RepoServer server_;
    std::wstring tree_;
};

// A mixed tree: empty and one-byte files, a file of two chunks, twins, a non-ASCII name, a deep
// path and many small files.
Tree MixedTree()
{
    const std::string shared = PseudoRandomBytes(7000, 5);
    Tree tree = {
        {L"empty", ""},
        {L"one", "1"},
        {L"big", PseudoRandomBytes(Hashing::kChunkSize + 1, 6)},
        {L"twinA", shared},
        {L"copy\\twinB", shared},
        {L"\u00e9t\u00e9-\u4e2d.txt", PseudoRandomBytes(300, 7)},
        {L"a\\b\\c\\deep.txt", PseudoRandomBytes(900, 8)},
    };
    for (int i = 0; i < 24; ++i)
        tree[L"many\\f" + std::to_wstring(i)] = PseudoRandomBytes(1000 + i, 100 + i);
    return tree;
}

// A first complete backup of a mixed tree to a local repository and the test server: each holds
// one chunk per distinct digest of the tree, and each destination has its validated inventory.
TEST_F(BackupEndToEndTest, FirstCompleteBackup)
{
    const Tree tree = MixedTree();
    ASSERT_TRUE(WriteTree(tree_, tree));
    ASSERT_TRUE(CreateDirectoryW((tree_ + L"\\empty-folder").c_str(), nullptr));
    const std::set<std::string> first = DigestsOf(tree);
    ASSERT_GT(first.size(), 20u);

    BackupSummary summary = Backup();
    EXPECT_EQ(summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << summary.text;
    EXPECT_EQ(summary.orbCaption, L"!");
    EXPECT_EQ(ServerChunks(), ChunkNames(first));
    EXPECT_EQ(LocalChunks(), ChunkNames(first));
    ASSERT_EQ(g_Environment.historyFolders.size(), 2u);
    ASSERT_EQ(Validated(0).size(), 1u);
    ASSERT_EQ(Validated(1).size(), 1u);
    // Each distinct chunk travelled to the server once.
    EXPECT_EQ(UploadCommands(), first.size());
}

// A second backup in the same process starts from the first one's validated inventory: after an
// edit, a growth, an addition and a deletion, only the chunks of the new digests travel, and each
// destination gains a second validated inventory.
TEST_F(BackupEndToEndTest, SecondBackupSendsOnlyNewChunks)
{
    Tree tree = MixedTree();
    ASSERT_TRUE(WriteTree(tree_, tree));
    const std::set<std::string> first = DigestsOf(tree);
    BackupSummary summary = Backup();
    ASSERT_EQ(summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << summary.text;
    ASSERT_EQ(Validated(0).size(), 1u);
    ASSERT_EQ(Validated(1).size(), 1u);
    const size_t firstUploads = UploadCommands();
    ASSERT_EQ(firstUploads, first.size());
    // Run names and file times are compared to the second: the edits come a second later.
    Sleep(1100);

    // Only the changed files are written: the others keep what the first run recorded of them.
    Tree changed = {
        {L"one", "2"},
        {L"a\\b\\c\\deep.txt", tree[L"a\\b\\c\\deep.txt"] + PseudoRandomBytes(500, 9)},
        {L"added.bin", PseudoRandomBytes(4000, 10)},
    };
    ASSERT_TRUE(WriteTree(tree_, changed));
    for (const auto& [name, bytes] : changed)
        tree[name] = bytes;
    tree.erase(L"many\\f3");
    ASSERT_TRUE(DeleteFileW((tree_ + L"\\many\\f3").c_str()));
    const std::set<std::string> second = DigestsOf(tree);
    std::set<std::string> fresh;
    for (const std::string& digest : second)
        if (first.count(digest) == 0)
            fresh.insert(digest);
    ASSERT_EQ(fresh.size(), 3u);

    summary = Backup();
    EXPECT_EQ(summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << summary.text;
    // The unchanged files are known from the first run's inventory: the two-chunk file is not read again.
    EXPECT_NE(summary.text.find(L" : 0 MB Analyzed"), std::wstring::npos) << summary.text;
    std::set<std::string> all = first;
    all.insert(fresh.begin(), fresh.end());
    EXPECT_EQ(ServerChunks(), ChunkNames(all));
    EXPECT_EQ(LocalChunks(), ChunkNames(all));
    EXPECT_EQ(UploadCommands() - firstUploads, fresh.size());
    EXPECT_EQ(Validated(0).size(), 2u);
    EXPECT_EQ(Validated(1).size(), 2u);
}

} // namespace
