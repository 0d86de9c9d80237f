#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/JobState.h"
#include "Class/RestoreJobFailures.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/RawDevice.h"
#include "tests/support/RecordingPages.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Base/ShellPort.h"
#include "SSL/ValidationRetry.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Backup/BackupSummary.h"
#include "Class/FileHash.h"
#include "Util/Backup/BootRecordImages.h"
#include "Base/JobFlags.h"
#include "Util/Jobs/JobPhases.h"
#include "Base/JobWait.h"
#include "Util/Backup/ShadowCopyPhase.h"
#include "Base/TextConvert.h"
#include "Util/Backup/UploadPhase.h"
#include "Util/Backup/ValidatePhase.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestorePhases.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"
#include "tests/SSL/support/ChunkWriteFaults.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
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

// The digest of an archive's member "F", or why it has none: what a stored chunk holds.
std::string MemberDigest(const std::wstring& archive)
{
    const std::string bytes = ReadFileBytes(archive);
    ZipHandle* zip = ZipReader::Open(bytes.data(), static_cast<uint32_t>(bytes.size()), ZipFromMemory, nullptr);
    if (zip == nullptr)
        return "<not an archive>";
    std::string member(Hashing::kChunkSize + 1, '\0');
    uint32_t delivered = 0;
    const int32_t read = ZipReader::ExtractToMemory(zip, member.data(), static_cast<uint32_t>(member.size()), &delivered);
    ZipClose(zip);
    if (read != ZipOk)
        return "<member unreadable>";
    member.resize(delivered);
    return Md5Text(member);
}

// The archives below `folder` whose member does not hash to the name they stand under, and the
// leftovers of writes that never finished.
std::vector<std::wstring> UnsoundChunks(const std::wstring& folder)
{
    std::vector<std::wstring> unsound;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return unsound;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (const std::wstring& inner : UnsoundChunks(path))
                unsound.push_back(inner);
        } else if (name[0] == L'~' || (name.size() > 5 && name.substr(name.size() - 5) == L".part")) {
            unsound.push_back(path);
        } else if (name.size() == 36 && name.substr(32) == L".zip" &&
                   ToWide(MemberDigest(path)) != name.substr(0, 32)) {
            unsound.push_back(path);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return unsound;
}

// The validated inventories kept below a repository folder (chunk archives are never named so).
size_t ValidatedBelow(const std::wstring& folder)
{
    std::set<std::wstring> names;
    FilesBelow(folder, names);
    size_t count = 0;
    for (const std::wstring& name : names)
        count += name.size() > 9 && name.substr(name.size() - 9) == L".OBFV.zip" ? 1 : 0;
    return count;
}

size_t Missing(const std::set<std::wstring>& wanted, const std::set<std::wstring>& held)
{
    size_t count = 0;
    for (const std::wstring& name : wanted)
        count += held.count(name) == 0 ? 1 : 0;
    return count;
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
        // A refused validation is asked again after a pause; these runs need not wait for it.
        SetValidationRetryDelayForTests(20);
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

    // What a run left behind: its summary and each destination's outcome and requested chunks.
    struct Outcome {
        BackupSummary summary;
        std::vector<bool> failed;
        std::vector<int32_t> results;
        std::vector<int32_t> requested;
        // The job's own log.
        std::string log;
    };

    // One backup with the product's phases, the shadow copy taken as the live tree (the volume's
    // read path is the tree's folder); `adjust` may replace phases of the run.
    Outcome Backup(const std::function<void(BackupPhases&)>& adjust = {})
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
        Outcome outcome;
        std::wstring jobLog;
        phases.summary = [&outcome, &jobLog] {
            const XInventory& job = *g_Inventory;
            jobLog = g_Environment.historyFolders[0] + job.baseRunName + L"-Backup.log";
            outcome.summary = SummarizeBackup(job, 0, {L"local", L"server"});
            outcome.failed = job.statistics.destinationFailed;
            outcome.results = job.statistics.destinationResults;
            outcome.requested = job.statistics.dataObjectsDone;
            ShowJobSummary();
        };
        if (adjust)
            adjust(phases);
        SetBackupPhases(phases);
        std::thread job([] { StartBackup(); });
        job.join();
        if (!jobLog.empty())
            outcome.log = ReadFileBytes(jobLog);
        return outcome;
    }
    // The only destination: a fresh local repository in `folder` ("V:\\..."), made as a first
    // login makes it.
    void UseLocalRepositoryOnly(const std::wstring& folder)
    {
        RemoveTree(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::string chosen = ToNarrow(folder) + "\\";
        g_User.repositories = {chosen};
        g_User.repositoryKeys = {""};
        g_Environment.historyFolders.assign(1, L"");
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        {
            OSSL client;
            ASSERT_EQ(client.Connect(chosen, "ALICE", "secret"), 1);
        }
        ScriptDialogs(DialogScript());
        g_User.repositories = {chosen};
        g_User.repositoryKeys = {""};
        g_Environment.historyFolders.assign(1, L"");
        g_User.UpdateEnv();
    }
    // The chunks a destination holds: 0 the local repository, 1 the server.
    std::set<std::wstring> ChunksAt(size_t destination) const
    {
        return destination == 0 ? LocalChunks() : ServerChunks();
    }
    // Where a destination keeps its files: chunks, and the inventories it validated.
    std::wstring StoreOf(size_t destination) const
    {
        return destination == 0 ? std::wstring(L"V:\\VUVOZAVI") : server_.StoreFolder("ALICE");
    }
    std::set<std::wstring> ServerChunks() const
    {
        std::set<std::wstring> names;
        for (const std::wstring& name : ListNames(server_.StoreFolder("ALICE") + L"\\DATA", L"*.zip"))
            names.insert(name);
        return names;
    }
    static std::set<std::wstring> LocalChunks() { return LocalChunksBelow(L"V:"); }
    // The chunks of the local repository in `folder`.
    static std::set<std::wstring> LocalChunksBelow(const std::wstring& folder)
    {
        std::set<std::wstring> names;
        FilesBelow(folder + L"\\VUVOZAVI\\DATA", names);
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
            count += line.rfind(kUploadCommand, 0) == 0 ? 1 : 0;
        return count;
    }
    // The chunk names the server was asked to take, each once however often it was sent.
    std::set<std::wstring> SentChunkNames() const
    {
        std::set<std::wstring> names;
        for (const std::string& line : server_.Lines()) {
            if (line.rfind(kUploadCommand, 0) == 0)
                names.insert(ToWide(SentName(line)));
        }
        return names;
    }
    // Sends of a chunk after a send of it whose session went on (its reply had come): the chunk
    // travelled twice. A send that was the last line of its session is not counted: a reply past
    // the client's limit ends the session, and the chunk is sent again as the retry rules say.
    size_t RepeatedSends() const
    {
        const std::vector<RepoServer::Event> events = server_.Transcript();
        const auto wentOn = [&events](size_t at) {
            for (size_t i = at + 1; i < events.size(); ++i) {
                if (events[i].session == events[at].session && events[i].kind == "LINE")
                    return true;
            }
            return false;
        };
        std::map<std::string, size_t> lastSend;
        size_t repeated = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind != "LINE" || events[i].text.rfind(kUploadCommand, 0) != 0)
                continue;
            const std::string name = SentName(events[i].text);
            const auto earlier = lastSend.find(name);
            if (earlier != lastSend.end() && wentOn(earlier->second))
                ++repeated;
            lastSend[name] = i;
        }
        return repeated;
    }
    static constexpr const char* kUploadCommand = "UPLOAD FILEDATA ";
    // "UPLOAD FILEDATA <name> <count>" -> name.
    static std::string SentName(const std::string& line)
    {
        const size_t from = std::strlen(kUploadCommand);
        return line.substr(from, line.find(' ', from) - from);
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

    BackupSummary summary = Backup().summary;
    EXPECT_EQ(summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << summary.text;
    EXPECT_EQ(summary.orbCaption, L"!");
    EXPECT_EQ(ServerChunks(), ChunkNames(first));
    EXPECT_EQ(LocalChunks(), ChunkNames(first));
    ASSERT_EQ(g_Environment.historyFolders.size(), 2u);
    ASSERT_EQ(Validated(0).size(), 1u);
    ASSERT_EQ(Validated(1).size(), 1u);
    // Each distinct chunk travelled to the server once.
    EXPECT_EQ(SentChunkNames(), ChunkNames(first));
    EXPECT_EQ(RepeatedSends(), 0u);
}

// A second backup in the same process starts from the first one's validated inventory: after an
// edit, a growth, an addition and a deletion, only the chunks of the new digests travel, and each
// destination gains a second validated inventory.
TEST_F(BackupEndToEndTest, SecondBackupSendsOnlyNewChunks)
{
    Tree tree = MixedTree();
    ASSERT_TRUE(WriteTree(tree_, tree));
    const std::set<std::string> first = DigestsOf(tree);
    BackupSummary summary = Backup().summary;
    ASSERT_EQ(summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << summary.text;
    ASSERT_EQ(Validated(0).size(), 1u);
    ASSERT_EQ(Validated(1).size(), 1u);
    ASSERT_EQ(SentChunkNames(), ChunkNames(first));
    ASSERT_EQ(RepeatedSends(), 0u);
    const size_t firstUploads = UploadCommands();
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

    summary = Backup().summary;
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

// The file name of the chunk that holds `bytes` (one chunk's worth at most).
std::wstring ChunkName(const std::string& bytes)
{
    return ToWide(Md5Text(bytes)) + L".zip";
}

// Waits until the server received a line beginning with `prefix`, then runs `then`.
void OnServerLine(const RepoServer& server, const std::string& prefix, const std::function<void()>& then)
{
    const auto seen = [&server, &prefix] {
        for (const std::string& line : server.Lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    if (JobWait().IgnoreJob().Slice(50).Limit(60000).Until(seen) == WaitEnd::Ready)
        then();
}

// An abort as the progress page asks for it (the abort button shows while paused).
void Abort()
{
    g_Paused = 1;
    g_AbortRequested = 1;
}

// A fault in the middle of a backup costs only that destination: it ends failed with the fault's
// code and never reads as completed, no chunk stands under a name its bytes don't hash to, it keeps
// no validated inventory of the run, and the next backup, the fault gone, completes, validates and
// sends that destination only what it still lacks.
TEST_F(BackupEndToEndTest, FaultsFailOnlyTheirDestinationAndTheNextBackupMendsThem)
{
    const Tree tree = MixedTree();
    const std::set<std::wstring> all = ChunkNames(DigestsOf(tree));
    const std::wstring blocked = ChunkName(tree.at(L"one"));
    const std::wstring blockedFile = L"V:\\VUVOZAVI\\DATA\\" + blocked.substr(0, 1) + L"\\" + blocked.substr(1, 1) +
                                     L"\\" + blocked.substr(2, 1);
    const std::wstring chunkFile = blockedFile + L"\\" + blocked;
    struct Row {
        const char* name;
        size_t destination;
        int32_t code;
        std::function<void()> faultOn;
        std::function<void()> faultOff;
        // What happens once the server received a line beginning with `trigger` (nothing when empty).
        const char* trigger;
        std::function<void()> midUpload;
        bool keepsChunksAway;
        // The summary's line for it: the last destination's failure is the job's.
        std::wstring reason;
        // Phases of the faulted run replaced (none when empty).
        std::function<void(BackupPhases&)> adjust;
    };
    const Row rows[] = {
        {"an abort while the server stalls mid-chunk", 1, JOB_ABORTED,
         [this] { server_.Knob("stall_mid_chunk", "always"); }, [this] { server_.Knob("stall_mid_chunk", "0"); },
         "UPLOAD FILEDATA ", Abort, true, L"\n    The Backup was aborted by the user\n", {}},
        // Every send dropped and no new session let in: the one upload thread waits to reconnect
        // when the abort comes.
        {"an abort while the server can't be reached", 1, JOB_ABORTED,
         [this] {
             g_Options.multipleUploadThreads = 0;
             server_.Knob("drop_mid_chunk", "always");
         },
         [this] {
             g_Options.multipleUploadThreads = 1;
             server_.Knob("drop_mid_chunk", "0");
             server_.Knob("mode", "tls");
         },
         "UPLOAD FILEDATA ",
         [this] {
             server_.Knob("mode", "plain");
             Sleep(1500);
             Abort();
         },
         true, L"\n    The Backup was aborted by the user\n", {}},
        {"every send of one chunk dropped mid-payload", 1, JOB_VALIDATION_FAILED,
         [this, blocked] { server_.Knob("drop_chunk", ToNarrow(blocked)); },
         [this] { server_.Knob("drop_chunk", ""); }, "", {}, true, L"\n    The Backup failed validation\n", {}},
        // A file where the chunk's folder must go: the write fails whatever the account's rights,
        // and the summary names the repository's folder and the system's error.
        {"a local chunk write failure", 0, JOB_VALIDATION_FAILED,
         [blockedFile] {
             CreateDirectoryW(blockedFile.substr(0, blockedFile.size() - 4).c_str(), nullptr);
             CreateDirectoryW(blockedFile.substr(0, blockedFile.size() - 2).c_str(), nullptr);
             WriteFileBytes(blockedFile, "in the way");
         },
         [blockedFile] { DeleteFileW(blockedFile.c_str()); }, "", {}, true,
         L"  Backup to local Failed because the repository folder V:\\VUVOZAVI could not be written "
         L"(error 183).\n",
         {}},
        // A chunk file moved away after the inventory upload and the write had seen it: the
        // validation looks for itself.
        {"a local chunk file gone before the validation", 0, JOB_VALIDATION_FAILED, [] {}, [] {}, "", {}, true,
         L"  Backup to local Failed Validation.\n",
         [chunkFile](BackupPhases& phases) {
             phases.validateInventory = [chunkFile] {
                 if (g_Environment.currentDestination == 0) {
                     EXPECT_TRUE(DeleteFileW(chunkFile.c_str()));
                 }
                 DoValidateInventory();
             };
         }},
        // A folder at a chunk's name is no stored chunk: the write that finds it there fails, and
        // the summary names the chunk's path and the folder standing there (every later backup
        // would meet it too), not the disk.
        {"a folder at a local chunk's name", 0, JOB_VALIDATION_FAILED,
         [blockedFile, chunkFile] {
             CreateDirectoryW(blockedFile.substr(0, blockedFile.size() - 4).c_str(), nullptr);
             CreateDirectoryW(blockedFile.substr(0, blockedFile.size() - 2).c_str(), nullptr);
             CreateDirectoryW(blockedFile.c_str(), nullptr);
             CreateDirectoryW(chunkFile.c_str(), nullptr);
         },
         [chunkFile] { RemoveDirectoryW(chunkFile.c_str()); }, "", {}, true,
         L"  Backup to local Failed because a folder stands where the repository keeps the chunk file " + chunkFile +
             L".\n",
         {}},
        // The same folder appearing once the chunk was stored: the validation finds it, and says so
        // instead of advising another backup that would meet it again.
        {"a folder at a local chunk's name before the validation", 0, JOB_VALIDATION_FAILED, [] {},
         [chunkFile] { RemoveDirectoryW(chunkFile.c_str()); }, "", {}, true,
         L"  Backup to local Failed because a folder stands where the repository keeps the chunk file " + chunkFile +
             L".\n",
         [chunkFile](BackupPhases& phases) {
             phases.validateInventory = [chunkFile] {
                 if (g_Environment.currentDestination == 0) {
                     EXPECT_TRUE(DeleteFileW(chunkFile.c_str()));
                     EXPECT_TRUE(CreateDirectoryW(chunkFile.c_str(), nullptr));
                 }
                 DoValidateInventory();
             };
         }},
        {"a validation refusal", 1, JOB_VALIDATION_FAILED, [this] { server_.Knob("validate", "refused"); },
         [this] { server_.Knob("validate", ""); }, "", {}, false, L"\n    The Backup failed validation\n", {}},
        // The server takes the inventory upload's command and never answers it.
        {"an abort while the server stalls the inventory upload", 1, JOB_ABORTED, [] {}, [] {}, "UPLOADINV ",
         [] {
             Sleep(500);
             Abort();
         },
         true, L"\n    The Backup was aborted by the user\n",
         [this](BackupPhases& phases) {
             phases.uploadInventory = [this] {
                 // Only the server's sessions made from now on stall: the logins at the start listed.
                 if (g_Environment.currentDestination == 1)
                     server_.Knob("reply_stall", "1");
                 DoUploadInventory();
                 server_.Knob("reply_stall", "0");
             };
         }},
    };
    const std::wstring names[] = {L"local", L"server"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ASSERT_TRUE(WriteTree(tree_, tree));
        const size_t at = row.destination;
        row.faultOn();
        std::thread midUpload;
        if (row.midUpload)
            midUpload = std::thread([this, &row] { OnServerLine(server_, row.trigger, row.midUpload); });
        Outcome faulted = Backup(row.adjust);
        if (midUpload.joinable())
            midUpload.join();
        g_Paused = 0;
        g_AbortRequested = 0;
        row.faultOff();

        const std::wstring& text = faulted.summary.text;
        ASSERT_EQ(faulted.results.size(), 2u) << text;
        EXPECT_TRUE(faulted.failed[at]) << text;
        EXPECT_EQ(faulted.results[at], row.code) << text;
        EXPECT_NE(text.rfind(L"\nBackup Completed Successfully", 0), 0u) << text;
        EXPECT_EQ(text.find(L"Backup to " + names[at] + L" Completed Successfully"), std::wstring::npos) << text;
        EXPECT_NE(text.find(row.reason), std::wstring::npos) << text;
        EXPECT_EQ(UnsoundChunks(StoreOf(0)), std::vector<std::wstring>());
        EXPECT_EQ(UnsoundChunks(StoreOf(1)), std::vector<std::wstring>());
        EXPECT_TRUE(Validated(at).empty());
        EXPECT_EQ(ValidatedBelow(StoreOf(at)), 0u);

        const std::set<std::wstring> heldLocal = ChunksAt(0);
        const std::set<std::wstring> heldServer = ChunksAt(1);
        // The faulted run's sessions are closed, but on a busy machine the server may not have read
        // all they sent yet: its last commands would be counted as the next run's.
        EXPECT_TRUE(server_.WaitClosed(server_.Sessions(), 60000));
        const size_t uploadsBefore = UploadCommands();
        Sleep(1100); // a new run name
        Outcome mended = Backup();
        EXPECT_EQ(mended.summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << mended.summary.text;
        EXPECT_EQ(ChunksAt(0), all);
        EXPECT_EQ(ChunksAt(1), all);
        EXPECT_EQ(UnsoundChunks(StoreOf(0)), std::vector<std::wstring>());
        EXPECT_EQ(UnsoundChunks(StoreOf(1)), std::vector<std::wstring>());
        EXPECT_FALSE(Validated(0).empty());
        EXPECT_FALSE(Validated(1).empty());
        EXPECT_GE(ValidatedBelow(StoreOf(at)), 1u);
        ASSERT_EQ(mended.requested.size(), 2u);
        EXPECT_EQ(static_cast<size_t>(mended.requested[0]), Missing(all, heldLocal));
        EXPECT_EQ(static_cast<size_t>(mended.requested[1]), Missing(all, heldServer));
        EXPECT_EQ(UploadCommands() - uploadsBefore, Missing(all, heldServer));
        if (row.keepsChunksAway) {
            EXPECT_GT(Missing(all, at == 0 ? heldLocal : heldServer), 0u) << "the fault kept chunks away";
        }
        TearDown();
    }
}

// A phase run with a write seam replaced, as a full disk fails that write.
template <typename Call>
std::function<void()> WithSeam(Call& seam, Call replacement, const std::function<void()>& phase)
{
    return [&seam, replacement, phase] {
        const Call saved = seam;
        seam = replacement;
        phase();
        seam = saved;
    };
}

// A local repository that fills up or goes away in the middle of a backup: the summary names the
// cause with the folder the user chose, not the step that met it, and the log keeps the system's
// error of the write that failed; the next backup, the fault gone, completes. The chunks all stored,
// a full disk may still fail the chunk index, the kept copy of the inventory, or the inventory's
// save in this computer's history folder (named by that folder).
TEST_F(BackupEndToEndTest, TheSummaryNamesTheLocalRepositorysFault)
{
    const Tree tree = MixedTree();
    const std::wstring folder = L"V:\\moving";
    const std::wstring away = L"V:\\moved";
    const auto moveAway = [folder, away] { EXPECT_TRUE(MoveFileW(folder.c_str(), away.c_str())); };
    // The repository's DATA folder alone moved away (by a person or a sync tool), its drive there.
    const std::wstring data = folder + L"\\VUVOZAVI\\DATA";
    const std::wstring dataAway = folder + L"\\DATA-away";
    const auto moveDataAway = [data, dataAway] { EXPECT_TRUE(MoveFileW(data.c_str(), dataAway.c_str())); };
    const std::wstring stopped = L"\nBackup did NOT complete successfully\n";
    const auto full = [stopped](const std::wstring&) {
        return stopped + L"    The Backup failed because the repository's disk is full (V:\\moving\\)\n"
                         L"       (Space must be freed on that disk before backing up again.)\n";
    };
    const auto historyFull = [stopped](const std::wstring& history) {
        return stopped + L"    The Backup failed because the backup history's disk is full (" + history +
               L")\n       (Space must be freed on that disk before backing up again.)\n";
    };
    // Moved away from a drive that is still there: no drive or share is to be connected.
    const auto gone = [stopped](const std::wstring&) {
        return stopped + L"    The Backup failed because the repository folder V:\\moving\\ is no longer where "
                         L"it was\n       (It must be put back where it was, or the repository chosen again where "
                         L"it now is, before backing up again.)\n";
    };
    const auto dataGone = [stopped](const std::wstring&) {
        return stopped + L"    The Backup failed because the repository folder V:\\moving\\VUVOZAVI\\DATA is no "
                         L"longer where it was\n       (It must be put back where it was, or the repository chosen "
                         L"again where it now is, before backing up again.)\n";
    };
    struct Row {
        const char* name;
        int32_t code;
        // The summary's text, given the destination's history folder.
        std::function<std::wstring(const std::wstring&)> text;
        std::function<void(BackupPhases&)> adjust;
        // What the job's log says before the error of each failed write the fault met (null: not
        // looked at here).
        const char* logged;
    };
    const Row rows[] = {
        {"the disk fills during the chunk writes", JOB_VALIDATION_FAILED, full,
         [](BackupPhases& phases) {
             phases.uploadData = [] {
                 ChunkWriteFault fault(FillsPartWay);
                 DoUploadData();
             };
         },
         nullptr},
        {"the disk fills during the chunk index's write", JOB_VALIDATION_FAILED, full,
         [](BackupPhases& phases) {
             phases.validateInventory = WithSeam(g_IndexWrite, IndexWriteCall{FillsPartWay}, phases.validateInventory);
         },
         "The chunk index could not be written ("},
        {"the disk fills as the validated inventory is kept", JOB_VALIDATION_FAILED, full,
         [](BackupPhases& phases) {
             phases.validateInventory =
                 WithSeam(g_InventoryFlush, InventoryFlushCall{NoRoomToFlush}, phases.validateInventory);
         },
         "The validated inventory could not be kept: "},
        {"the history's disk fills during the inventory's save", JOB_STREAM_ERROR, historyFull,
         [](BackupPhases& phases) {
             phases.uploadInventory =
                 WithSeam(g_InventoryWrite, InventoryWriteCall{FillsPartWay}, phases.uploadInventory);
         },
         "\nError: "},
        {"the history's disk fills as the inventory's archive is built", JOB_STREAM_ERROR, historyFull,
         [](BackupPhases& phases) {
             phases.uploadInventory = WithSeam(g_ZipFileWrite, ZipFileWriteCall{FillsPartWay}, phases.uploadInventory);
         },
         "\nError: "},
        {"the history's disk fills as the inventory's archive is flushed", JOB_STREAM_ERROR, historyFull,
         [](BackupPhases& phases) {
             phases.uploadInventory =
                 WithSeam(g_InventoryFlush, InventoryFlushCall{NoRoomToFlush}, phases.uploadInventory);
         },
         "\nError: "},
        {"the folder goes before the data upload", JOB_DATA_UPLOAD_FAILED, gone,
         [moveAway](BackupPhases& phases) {
             phases.uploadData = [moveAway] {
                 moveAway();
                 DoUploadData();
             };
         },
         nullptr},
        {"the folder goes before the validation", JOB_VALIDATION_FAILED, gone,
         [moveAway](BackupPhases& phases) {
             phases.validateInventory = [moveAway] {
                 moveAway();
                 DoValidateInventory();
             };
         },
         nullptr},
        {"its DATA folder goes before the data upload", JOB_DATA_UPLOAD_FAILED, dataGone,
         [moveDataAway](BackupPhases& phases) {
             phases.uploadData = [moveDataAway] {
                 moveDataAway();
                 DoUploadData();
             };
         },
         nullptr},
        {"its DATA folder goes before the validation", JOB_VALIDATION_FAILED, dataGone,
         [moveDataAway](BackupPhases& phases) {
             phases.validateInventory = [moveDataAway] {
                 moveDataAway();
                 DoValidateInventory();
             };
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ASSERT_TRUE(WriteTree(tree_, tree));
        RemoveTree(away);
        RemoveTree(dataAway);
        ASSERT_NO_FATAL_FAILURE(UseLocalRepositoryOnly(folder));

        const Outcome faulted = Backup(row.adjust);
        ASSERT_EQ(faulted.results.size(), 1u) << faulted.summary.text;
        EXPECT_EQ(faulted.results[0], row.code);
        EXPECT_EQ(faulted.summary.text, row.text(g_Environment.historyFolders[0]));
        EXPECT_EQ(faulted.summary.orbCaption, L"X");
        if (row.logged != nullptr) {
            // Every try of the failed write logs the full disk's error.
            const std::string& log = faulted.log;
            size_t at = log.find(row.logged);
            EXPECT_NE(at, std::string::npos) << log;
            for (; at != std::string::npos; at = log.find(row.logged, at + 1))
                EXPECT_EQ(log.compare(at + strlen(row.logged), 3, "112"), 0) << log.substr(at, 300);
        }

        if (GetFileAttributesW(away.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ASSERT_TRUE(MoveFileW(away.c_str(), folder.c_str()));
        }
        if (GetFileAttributesW(dataAway.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // The job's later connections made no empty DATA folder for its chunks.
            EXPECT_EQ(GetFileAttributesW(data.c_str()), INVALID_FILE_ATTRIBUTES);
            RemoveTree(data);
            ASSERT_TRUE(MoveFileW(dataAway.c_str(), data.c_str()));
        }
        Sleep(1100); // a new run name
        const Outcome mended = Backup();
        EXPECT_EQ(mended.summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << mended.summary.text;
        EXPECT_EQ(UnsoundChunks(folder + L"\\VUVOZAVI"), std::vector<std::wstring>());
        TearDown();
        SetCurrentRep(nullptr);
    }
    RemoveTree(folder);
}

// Every file below `folder` by its path relative to `prefix`, with its bytes.
void ReadTree(const std::wstring& folder, const std::wstring& prefix, Tree& tree)
{
    for (const std::wstring& name : ListNames(folder)) {
        const std::wstring path = folder + L"\\" + name;
        if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ReadTree(path, prefix + name + L"\\", tree);
        else
            tree[prefix + name] = ReadFileBytes(path);
    }
}

// A folder restore of the backup `name` (of the volume V:): the folder `below` of the backup's
// root (its root when empty) into `destination`. Every byte comes from the repository. Gives the
// files that the restore listed as not restored.
std::vector<std::wstring> RestoreFrom(const std::wstring& name, const std::wstring& below,
                                      const std::wstring& destination)
{
    ReplaceInventory(std::make_shared<XInventory>());
    if (!g_Inventory.load()->FLoadB(name)) {
        ADD_FAILURE() << "the backup could not be loaded";
        return {};
    }
    const std::shared_ptr<XInventory> job = HoldInventory();
    XDir* folder = job->firstVolume != nullptr ? job->firstVolume->root : nullptr;
    if (folder != nullptr && !below.empty())
        for (folder = folder->firstDir; folder != nullptr && XWString(folder->name) != below; folder = folder->next) {
        }
    if (folder == nullptr) {
        ADD_FAILURE() << "no folder to restore";
        return {};
    }
    RemoveTree(destination);
    CreateDirectoryW(destination.c_str(), nullptr);
    job->restoreFlags[kComputerRestoreFlag] = 0;
    job->restoreFlags[kDriveRestoreFlag] = 0;
    RestorePhases phases = DefaultRestorePhases();
    phases.shadowCopy = [] {
        XInventory& state = *g_Inventory;
        state.firstVolume->shadowPath = PackXString(L"V:\\nowhere", *state.pool);
        state.firstVolume->restoreScanPath = PackXString(L"V:\\", *state.pool);
        state.firstVolume->restoreName = PackXString(L"V:\\", *state.pool);
    };
    phases.releaseShadowCopies = [] {};
    std::vector<std::wstring> notRestored;
    bool summarized = false;
    phases.summary = [&notRestored, &summarized] {
        summarized = true;
        for (const NotRestoredItem& item : g_Inventory.load()->notRestored.Items())
            notRestored.push_back(item.path);
    };
    SetRestorePhases(phases);
    auto* args = new RestoreDirArgs{{folder}, {destination + L"\\"}};
    std::thread thread([args] { StartRestoreDir(args); });
    thread.join();
    SetRestorePhases(DefaultRestorePhases());
    EXPECT_TRUE(summarized);
    return notRestored;
}

// A chunk that only a deleted file held can't be sent again by any backup, and no later backup
// needs it: it stops none of them. Rows: that chunk's file moved out of the repository's DATA
// folder; and a road through the program where a backup was interrupted (DATA moved away during
// its upload and put back), files of the last complete backup were deleted and a secret phrase set
// (the deleted files' chunks stored only without it). Each of three later backups completes, the
// newest restores the source whole, and the job's log names each deleted file once.
TEST_F(BackupEndToEndTest, AChunkOnlyADeletedFileHeldStopsNoLaterBackup)
{
    struct Row {
        const char* name;
        bool interruptedThenPhrase; // else: the deleted file's chunk file moved out of DATA
    };
    const Row rows[] = {
        {"the deleted file's chunk moved out of DATA", false},
        {"an interrupted backup, a deletion, a phrase set", true},
    };
    const std::wstring folder = L"V:\\lost";
    const std::wstring data = folder + L"\\VUVOZAVI\\DATA";
    const std::wstring dataAway = folder + L"\\DATA-away";
    const std::wstring completed = L"\nBackup Completed Successfully (";
    struct PhraseOff {
        ~PhraseOff()
        {
            g_Options.privateKeyEncryption = 0;
            g_User.phraseMd5Hex.clear();
            std::fill(std::begin(g_User.phraseSha256), std::end(g_User.phraseSha256), uint8_t{0});
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        PhraseOff off;
        RemoveTree(dataAway);
        ASSERT_NO_FATAL_FAILURE(UseLocalRepositoryOnly(folder));
        Tree tree = {
            {L"docs\\note01.txt", PseudoRandomBytes(900, 61)},
            {L"docs\\note02.txt", PseudoRandomBytes(800, 62)},
            {L"old\\draft.txt", PseudoRandomBytes(700, 63)},
            {L"media\\photo.jpg", PseudoRandomBytes(3000, 64)},
        };
        ASSERT_TRUE(WriteTree(tree_, tree));
        ASSERT_EQ(Backup().summary.text.rfind(completed, 0), 0u);
        const std::wstring first = FindNewestInventory();
        Sleep(1100); // a new run name

        const std::string newBytes = PseudoRandomBytes(5000, 65);
        ASSERT_TRUE(WriteTree(tree_, {{L"media\\new.bin", newBytes}}));
        tree[L"media\\new.bin"] = newBytes;
        std::vector<std::wstring> deleted = {L"docs\\note01.txt"};
        if (row.interruptedThenPhrase) {
            const Outcome interrupted = Backup([data, dataAway](BackupPhases& phases) {
                phases.uploadData = [data, dataAway] {
                    EXPECT_TRUE(MoveFileW(data.c_str(), dataAway.c_str()));
                    DoUploadData();
                };
            });
            ASSERT_NE(interrupted.summary.text.rfind(completed, 0), 0u) << "the backup was interrupted";
            ASSERT_TRUE(MoveFileW(dataAway.c_str(), data.c_str()));
            deleted.push_back(L"old\\draft.txt");
            ASSERT_TRUE(DeleteFileW((tree_ + L"\\docs\\note01.txt").c_str()));
            RemoveTree(tree_ + L"\\old");
            g_Options.privateKeyEncryption = 1;
            g_User.phraseMd5Hex = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
            for (int i = 0; i < 32; ++i)
                g_User.phraseSha256[i] = static_cast<uint8_t>(7 * i + 1);
            Sleep(1100);
        } else {
            ASSERT_TRUE(DeleteFileW((tree_ + L"\\docs\\note01.txt").c_str()));
            const std::string digest = Md5Text(tree[L"docs\\note01.txt"]);
            uint8_t bytes[16];
            ReadHexDigest(digest, bytes, 16);
            const std::wstring chunk = ChunkFolder(data, bytes) + ToWide(digest) + L".zip";
            ASSERT_TRUE(MoveFileW(chunk.c_str(), (folder + L"\\" + ToWide(digest) + L".zip").c_str()));
        }
        for (const std::wstring& gone : deleted)
            tree.erase(gone);
        std::string logs;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            const Outcome later = Backup();
            EXPECT_EQ(later.summary.text.rfind(completed, 0), 0u) << later.summary.text;
            logs += later.log;
            Sleep(1100);
        }
        for (const std::wstring& gone : deleted) {
            const std::string named = "\\" + ToNarrow(gone) + " is gone";
            size_t times = 0;
            for (size_t at = logs.find(named); at != std::string::npos; at = logs.find(named, at + 1))
                ++times;
            EXPECT_EQ(times, 1u) << ToNarrow(gone) << " named in the jobs' logs";
        }

        const std::wstring whole = L"V:\\restored-whole";
        EXPECT_TRUE(RestoreFrom(FindNewestInventory(), L"", whole).empty());
        Tree restored;
        ReadTree(whole, L"", restored);
        EXPECT_TRUE(restored == tree) << restored.size() << " files restored of " << tree.size();
        if (!row.interruptedThenPhrase) {
            // The first backup still records the deleted file; its data is no longer in the repository.
            const std::wstring docs = L"V:\\restored-docs";
            const std::vector<std::wstring> failed = RestoreFrom(first, L"docs", docs);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_NE(failed[0].find(L"note01.txt"), std::wstring::npos) << ToNarrow(failed[0]);
            EXPECT_FALSE(FileExists(docs + L"\\note01.txt"));
            EXPECT_EQ(ReadFileBytes(docs + L"\\note02.txt"), tree[L"docs\\note02.txt"]);
            RemoveTree(docs);
        }
        RemoveTree(whole);
        TearDown();
        SetCurrentRep(nullptr);
    }
    RemoveTree(folder);
}

// A backup that stored all its chunks but failed as its index could not be written (a full disk):
// the next run, in a new process, loads the older index, asks for those chunks again and finds
// them stored. It stores nothing, and says the repository already had all of the backup.
TEST_F(BackupEndToEndTest, ChunksStoredByAFailedBackupAreAlreadyHadByTheNext)
{
    const std::wstring folder = L"V:\\held";
    ASSERT_NO_FATAL_FAILURE(UseLocalRepositoryOnly(folder));
    ASSERT_TRUE(WriteTree(tree_, {{L"first.bin", PseudoRandomBytes(1 << 20, 31)}}));
    ASSERT_EQ(Backup().summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u);
    Sleep(1100); // a new run name
    ASSERT_TRUE(WriteTree(tree_, {{L"second.bin", PseudoRandomBytes(3 << 20, 32)}}));
    const Outcome failed = Backup([](BackupPhases& phases) {
        phases.validateInventory = WithSeam(g_IndexWrite, IndexWriteCall{FillsPartWay}, phases.validateInventory);
        phases.refreshRepository = WithSeam(g_IndexWrite, IndexWriteCall{FillsPartWay}, phases.refreshRepository);
    });
    ASSERT_EQ(failed.results, std::vector<int32_t>{JOB_VALIDATION_FAILED}) << failed.summary.text;
    ASSERT_EQ(Missing(ChunkNames({Md5Text(PseudoRandomBytes(3 << 20, 32))}), LocalChunksBelow(folder)), 0u)
        << "the failed backup stored its chunk";

    // A new process: the index comes from the repository's files.
    SetCurrentRep(nullptr);
    Sleep(1100);
    const Outcome next = Backup();
    const std::wstring& text = next.summary.text;
    EXPECT_EQ(text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << text;
    EXPECT_EQ(next.requested, std::vector<int32_t>{1}) << "the chunk the older index lacks is asked for";
    EXPECT_NE(text.find(L" : 0 MB Compressed Data Sent\nOrvel Backup already had 4 MB out of 4 MB of your data or "
                        L"(100.000 %)\n"),
              std::wstring::npos)
        << text;
    SetCurrentRep(nullptr);
    RemoveTree(folder);
}

// The status lines a run posts, as the frame's status line receives them.
class StatusLines final : public ShellPort {
public:
    StatusLines() { InstallShellPort(this); }
    ~StatusLines() override { InstallShellPort(nullptr); }
    StatusLines(const StatusLines&) = delete;
    StatusLines& operator=(const StatusLines&) = delete;
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        texts_.push_back(text);
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 1; }
    // Whether a line posted since the last call holds `words`; forgets the lines.
    bool Said(const std::wstring& words)
    {
        std::lock_guard<std::mutex> hold(lock_);
        bool said = false;
        for (const std::wstring& text : texts_)
            said = said || text.find(words) != std::wstring::npos;
        texts_.clear();
        return said;
    }

private:
    std::mutex lock_;
    std::vector<std::wstring> texts_;
};

// A local repository whose DATA folder went away between backups (moved by a person or a sync tool,
// the program closed), its folder, key and kept inventories still there, and whatever logs in before
// the next backup, as the program's own roads do: the start-up's automatic login and the Login page
// (each walks every destination, and the login then replaces the inventory), a restore's login
// and the connections of its downloads. No login makes DATA anew: the loss stays on disk, is said
// on the status line at once, and the backup's first connection makes DATA anew and says in its
// summary that the earlier backups can no longer be restored. A new repository made by any of
// those logins, and a new repository's own DATA folder made by its first backup, say nothing of
// the kind.
TEST_F(BackupEndToEndTest, ARepositoryThatLostItsDataSaysSo)
{
    const std::wstring folder = L"V:\\lostdata";
    const std::wstring data = folder + L"\\VUVOZAVI\\DATA";
    const std::wstring away = folder + L"\\DATA-away";
    const std::wstring left = L"The repository V:\\lostdata\\ has lost its data: its DATA folder " + data +
                              L" is missing, so earlier backups in it can no longer be restored. The next backup "
                              L"makes it anew.";
    const std::wstring madeAnew = L"The repository V:\\lostdata\\ had lost its data: its DATA folder " + data +
                                  L" was missing and was made anew, so earlier backups in it can no longer be "
                                  L"restored.";
    const auto program = [] { ReplaceInventory(std::make_shared<XInventory>()); };
    struct Road {
        const char* name;
        std::function<void()> login;
    };
    const std::vector<Road> roads = {
        {"no login before the backup", [] {}},
        {"the start-up's automatic login",
         [&] {
             OpenSSL connection(true, 0, true, false, false);
             ASSERT_TRUE(connection.client && connection.client->LoggedIn());
             program();
         }},
        {"the Login page's login",
         [&] {
             OpenSSL connection(true, 0, false, false, false);
             ASSERT_TRUE(connection.client && connection.client->LoggedIn());
             program();
         }},
        {"a restore's login and its downloads' connections",
         [] {
             OpenSSL first(false, 0, true, false, false, 0);
             ASSERT_TRUE(first.client && first.client->LoggedIn());
             OpenSSL download(false, 0, true, false, false, 0, OpenSSL::Folders::MakeNone);
             EXPECT_TRUE(download.client && download.client->LoggedIn());
         }},
    };
    StatusLines status;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // A new repository made by the road's login: its first backup says no loss.
        ASSERT_NO_FATAL_FAILURE(UseLocalRepositoryOnly(folder));
        SetCurrentRep(nullptr);
        RemoveTree(folder + L"\\VUVOZAVI");
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        road.login();
        EXPECT_FALSE(status.Said(L"lost its data"));
        ASSERT_TRUE(WriteTree(tree_, {{L"first.bin", PseudoRandomBytes(1 << 16, 41)}}));
        const Outcome first = Backup();
        ScriptDialogs(DialogScript());
        EXPECT_EQ(first.summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << first.summary.text;
        EXPECT_EQ(first.summary.text.find(L"had lost its data"), std::wstring::npos) << first.summary.text;
        EXPECT_EQ(first.summary.orbColour, 0xFF00F000u);
        EXPECT_FALSE(status.Said(L"lost its data"));

        // DATA moved away while nothing runs; whatever the road's login did, the loss is on disk.
        SetCurrentRep(nullptr);
        RemoveTree(away);
        ASSERT_TRUE(MoveFileW(data.c_str(), away.c_str()));
        road.login();
        EXPECT_EQ(GetFileAttributesW(data.c_str()), INVALID_FILE_ATTRIBUTES);
        if (std::string(road.name) != "no login before the backup") {
            EXPECT_TRUE(status.Said(left));
        }
        Sleep(1100); // a new run name
        const Outcome second = Backup();
        const std::wstring& text = second.summary.text;
        EXPECT_EQ(text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << text;
        EXPECT_NE(text.find(L"  Backup to local Completed Successfully.\n  The repository local had lost its data: "
                            L"its DATA folder " +
                            data + L" was missing and was made anew,\n       so earlier backups in it can no "
                                   L"longer be restored.\n"),
                  std::wstring::npos)
            << text;
        EXPECT_EQ(second.summary.orbColour, 0xFFFFFF00u);
        EXPECT_TRUE(status.Said(madeAnew));
        EXPECT_EQ(UnsoundChunks(folder + L"\\VUVOZAVI"), std::vector<std::wstring>());
        SetCurrentRep(nullptr);
        RemoveTree(folder);
    }
}

// A local repository that held a backup whose key file was removed or spoilt in place (same
// length, other bytes): the next backup's first connection makes a new key, as it always has, and
// says so on the status line and in its summary, with the yellow orb: this computer's history of
// the repository starts in a new folder, the earlier one stays. The backup after it reads that key
// and says nothing.
TEST_F(BackupEndToEndTest, ARepositoryWhoseKeyWasMadeAnewSaysSo)
{
    const std::wstring folder = L"V:\\lostkey";
    const std::wstring keyFile = folder + L"\\VUVOZAVI\\RepKey.cfg";
    StatusLines status;
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "spoilt in place");
        ASSERT_NO_FATAL_FAILURE(UseLocalRepositoryOnly(folder));
        SetCurrentRep(nullptr);
        ASSERT_TRUE(WriteTree(tree_, {{L"first.bin", PseudoRandomBytes(1 << 16, 43)}}));
        const Outcome first = Backup();
        ASSERT_EQ(first.summary.orbColour, 0xFF00F000u) << first.summary.text;
        const std::wstring firstHistory = g_Environment.historyFolders[0];
        const std::string before = ReadFileBytes(keyFile);
        if (removed) {
            ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
        } else {
            ASSERT_TRUE(WriteFileBytes(keyFile, std::string(before.size(), 'x')));
        }
        status.Said(L"");
        Sleep(1100); // a new run name
        const Outcome second = Backup();
        const std::wstring& text = second.summary.text;
        const std::wstring words = L"The repository local's key " + keyFile +
                                   (removed ? L" was missing" : L" could not be read") + L" and was made anew:\n"
                                   L"       this computer's earlier history of that repository stays in its old "
                                   L"folder.\n";
        EXPECT_EQ(text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << text;
        EXPECT_NE(text.find(L"  " + words), std::wstring::npos) << text;
        EXPECT_EQ(second.summary.orbColour, 0xFFFFFF00u);
        EXPECT_TRUE(status.Said(L"The repository V:\\lostkey\\'s key " + keyFile));
        EXPECT_NE(g_Environment.historyFolders[0], firstHistory);
        EXPECT_TRUE(FileExists(firstHistory)) << "the earlier history stays";
        Sleep(1100);
        const Outcome third = Backup();
        EXPECT_EQ(third.summary.orbColour, 0xFF00F000u) << third.summary.text;
        EXPECT_EQ(third.summary.text.find(L"'s key"), std::wstring::npos) << third.summary.text;
        SetCurrentRep(nullptr);
        RemoveTree(folder);
    }
}

// Not failures: a single dropped send is sent again, and a file changed between its analysis and
// its upload goes up under the digest of the bytes actually read (the inventory follows it).
TEST_F(BackupEndToEndTest, RecoveredFaultsStillComplete)
{
    const Tree tree = MixedTree();
    constexpr size_t kNoChange = 2;
    struct Row {
        const char* name;
        std::function<void()> faultOn;
        const wchar_t* changed; // the file changed before the upload of destination `changeAt`
        size_t changeAt;
    };
    const Row rows[] = {
        {"one send dropped mid-payload", [this] { server_.Knob("drop_mid_chunk", "1"); }, L"", kNoChange},
        {"a file changed before the first destination's upload", [] {}, L"many\\f5", 0},
        {"a file changed before the second destination's upload", [] {}, L"many\\f5", 1},
        // The first holder of the shared chunk (the analysis met it first): it is the one read.
        {"one of two files sharing a chunk changed", [] {}, L"copy\\twinB", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ASSERT_TRUE(WriteTree(tree_, tree));
        row.faultOn();
        Tree changed = tree;
        if (row.changeAt != kNoChange)
            changed[row.changed] = PseudoRandomBytes(tree.at(row.changed).size(), 999);
        const std::wstring changedName = row.changed;
        const std::wstring path = tree_ + L"\\" + changedName;
        const std::string bytes = changed.at(changedName.empty() ? L"one" : changedName);
        const size_t changeAt = row.changeAt;
        Outcome outcome = Backup([&](BackupPhases& phases) {
            phases.uploadData = [path, bytes, changeAt] {
                if (static_cast<size_t>(g_Environment.currentDestination) == changeAt)
                    WriteFileBytes(path, bytes);
                DoUploadData();
            };
        });
        EXPECT_EQ(outcome.summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << outcome.summary.text;
        for (size_t destination : {0u, 1u}) {
            SCOPED_TRACE(destination);
            // A destination uploaded before the change holds the tree as it was.
            const Tree& read = destination < row.changeAt ? tree : changed;
            EXPECT_EQ(Validated(destination).size(), 1u);
            EXPECT_EQ(ValidatedBelow(StoreOf(destination)), 1u);
            EXPECT_EQ(ChunksAt(destination), ChunkNames(DigestsOf(read)));
            EXPECT_EQ(UnsoundChunks(StoreOf(destination)), std::vector<std::wstring>());
        }
        TearDown();
    }
}

using Listing = std::map<std::wstring, uint64_t>; // relative path -> size

// The files below `dir` in an inventory, with their sizes.
void ListFiles(const XDir* dir, const std::wstring& prefix, Listing& listing)
{
    for (const XFile* file = dir->firstFile; file != nullptr; file = file->next)
        listing[prefix + XWString(file->name)] = (static_cast<uint64_t>(file->sizeHigh) << 32) | file->sizeLow;
    for (const XDir* inner = dir->firstDir; inner != nullptr; inner = inner->next)
        ListFiles(inner, prefix + XWString(inner->name) + L"\\", listing);
}

uint64_t SizeIn(const XDir* dir, const wchar_t* name)
{
    const XFile* file = FindXFile(dir->firstFile, name);
    return file == nullptr ? 0 : (static_cast<uint64_t>(file->sizeHigh) << 32) | file->sizeLow;
}

// A backup through the real shadow-copy phase of a fixture disk's volume (W:, disk 12): the
// validated inventory lists the tree with its sizes and both boot-record images, which the live
// volume's root no longer holds once the backup ended.
TEST_F(BackupEndToEndTest, BackupThroughTheShadowCopyPhaseCarriesTheBootRecordImages)
{
    ASSERT_NE(RawDevice::Manifest(), nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST)";
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);
    const std::wstring folder = L"W:\\e2e-tree";
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const Tree tree = {
        {L"empty", ""},
        {L"one", "1"},
        {L"mid.bin", PseudoRandomBytes(70000, 21)},
        {L"sub\\deep\\n\u00e9.txt", PseudoRandomBytes(1500, 22)},
    };
    ASSERT_TRUE(WriteTree(folder, tree));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\empty-folder").c_str(), nullptr));
    const std::vector<std::wstring> savedDrives = g_Options.backupDrives;
    g_Options.backupDrives = {L"W:\\"};

    Outcome outcome = Backup([](BackupPhases& phases) {
        phases.shadowCopy = [] { DoShadowCopy(); };
        phases.releaseShadowCopies = [] { DoReleaseShadowCopies(); };
    });
    g_Options.backupDrives = savedDrives;
    EXPECT_EQ(outcome.summary.text.rfind(L"\nBackup Completed Successfully (", 0), 0u) << outcome.summary.text;
    EXPECT_FALSE(FileExists(MbrImagePath(L"W:\\")));
    EXPECT_FALSE(FileExists(VbrImagePath(L"W:\\")));
    const std::set<std::wstring> treeChunks = ChunkNames(DigestsOf(tree));
    for (size_t destination : {0u, 1u}) {
        SCOPED_TRACE(destination);
        const std::set<std::wstring> held = ChunksAt(destination);
        EXPECT_EQ(Missing(treeChunks, held), 0u);
        EXPECT_EQ(UnsoundChunks(StoreOf(destination)), std::vector<std::wstring>());
        EXPECT_EQ(ValidatedBelow(StoreOf(destination)), 1u);
        const std::vector<std::wstring> validated = Validated(destination);
        ASSERT_EQ(validated.size(), 1u);
        XInventory loaded;
        ASSERT_TRUE(loaded.FLoadB(validated[0]));
        XDrive* drive = FindXDrive(loaded.firstVolume, L"W:\\");
        ASSERT_NE(drive, nullptr);
        ASSERT_NE(drive->root, nullptr);
        EXPECT_EQ(SizeIn(drive->root, L"MBR.Orvel.Bak"), kMbrImageBytes);
        EXPECT_EQ(SizeIn(drive->root, L"VBR.Orvel.Bak"), kVbrImageBytes);
        const XDir* backedUp = FindXDir(drive->root->firstDir, L"e2e-tree");
        ASSERT_NE(backedUp, nullptr);
        Listing listing;
        ListFiles(backedUp, L"", listing);
        Listing expected;
        for (const auto& [name, bytes] : tree)
            expected[name] = bytes.size();
        EXPECT_EQ(listing, expected);
        EXPECT_NE(FindXDir(backedUp->firstDir, L"empty-folder"), nullptr);
    }
    RemoveTree(folder);
}

} // namespace
