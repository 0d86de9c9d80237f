#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "SSL/OpenSSL.h"
#include "SSL/ValidationRetry.h"
#include "Util/Analyze/Analyze.h"
#include "Base/JobFlags.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/TextConvert.h"
#include "Util/Backup/UploadPhase.h"
#include "Util/Backup/UploadThreads.h"
#include "Util/Backup/ValidatePhase.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An address where nothing listens: every connection is refused.
const char kRefusing[] = "127.0.0.39";
constexpr size_t kFiles = 240;

size_t CountMessages(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

// A backup of kFiles small files on V:, scanned and analyzed, installed as the current job state
// of a running backup with `destinations` destinations on the test server, each with a history
// folder of its own.
class UploadPhaseServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server";
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = TestDriveFolder(L'V', ToWide(test));
        ASSERT_FALSE(folder_.empty()) << "no drive V:";
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        RemoveTree(server_.StoreFolder("ALICE") + L"\\DATA");
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.phraseMd5Hex.clear();
        g_Options.privateKeyEncryption = 0;
        g_Options.multipleUploadThreads = 1;
        g_Options.debugLogging = 0;
        g_Options.backupDrives = {L"V:\\"};
        ScriptDialogs(DialogScript());
        SetCurrentRep(nullptr);
        // A refused validation is asked again after a pause; these runs need not wait for it.
        SetValidationRetryDelayForTests(20);
        for (size_t i = 0; i < kFiles; ++i)
            ASSERT_TRUE(WriteFileBytes(folder_ + L"\\f" + std::to_wstring(i), PseudoRandomBytes(700, 100 + i)));
        job_ = std::make_unique<XInventory>();
        job_->backupRunning = 1;
        saved_ = g_Inventory.exchange(job_.get());
        job_->FindOrAddVolume(L"V:\\", folder_);
        job_->sourceDriveNames = {L"V:\\"};
        job_->runVolumes = {L"V:\\"};
        UseDestinations(1);
        DoScan();
        ASSERT_EQ(job_->statistics.failed, 0);
        DoAnalyze();
        ASSERT_EQ(job_->statistics.failed, 0);
        ASSERT_EQ(Digests().size(), kFiles) << job_->newFiles.size() << " new, " << job_->changedFiles.size()
                                            << " changed, " << job_->statistics.scannedBytes << " bytes";
        job_->baseRunName = L"ALICE-2026-12-12-10-00-00";
    }
    void TearDown() override
    {
        SetUploadSender(nullptr);
        SetUploadThreadStarter(nullptr);
        g_AbortRequested = 0;
        g_Paused = 0;
        if (job_)
            g_Inventory = saved_;
        job_.reset();
    }

    void UseDestinations(size_t count)
    {
        g_User.repositories.assign(count, server_.Address());
        g_User.repositoryKeys.assign(count, "");
        g_Environment.historyFolders.clear();
        for (size_t i = 0; i < count; ++i) {
            const std::wstring history = folder_ + L"-history" + std::to_wstring(i);
            RemoveTree(history);
            CreateDirectoryW(history.c_str(), nullptr);
            g_Environment.historyFolders.push_back(history + L"\\");
        }
        g_Environment.currentDestination = 0;
        job_->statistics.MakeDestinationEntries(count);
    }
    std::vector<std::string> Digests() const
    {
        std::vector<std::string> digests;
        for (const XLinkList& chain : job_->hashIndex)
            for (const XLink* link = chain.first; link != nullptr; link = link->next)
                digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
        return digests;
    }
    std::set<std::wstring> StoredChunks() const
    {
        std::set<std::wstring> names;
        for (const std::wstring& name : ListNames(server_.StoreFolder("ALICE") + L"\\DATA", L"*.zip"))
            names.insert(name);
        return names;
    }
    std::set<std::wstring> ChunkFiles(const std::vector<std::string>& digests) const
    {
        std::set<std::wstring> names;
        for (const std::string& digest : digests)
            names.insert(ToWide(digest) + L".zip");
        return names;
    }
    std::vector<std::wstring> History(int destination, const std::wstring& pattern) const
    {
        return ListNames(g_Environment.historyFolders[static_cast<size_t>(destination)], pattern);
    }
    const XRunStats& Stats() const { return job_->statistics; }
    // The six lists the requested names are dealt into.
    std::vector<std::string> ListOf(size_t index) const
    {
        std::vector<std::string> list;
        for (size_t k = index; k < job_->requestedChunks.size(); k += 6)
            list.push_back(job_->requestedChunks[k]);
        return list;
    }

    RepoServer server_;
    std::wstring folder_;
    std::unique_ptr<XInventory> job_;
    XInventory* saved_ = nullptr;
};

// Six threads upload every requested chunk once; the run validates and the local copy is marked.
TEST_F(UploadPhaseServerTest, SixThreadsUploadEveryRequestedChunk)
{
    ASSERT_TRUE(DoUploadInventory());
    ASSERT_EQ(job_->requestedChunks.size(), kFiles);
    const std::vector<std::string> requested = job_->requestedChunks;
    EXPECT_TRUE(DoUploadData());
    EXPECT_EQ(Stats().failed, 0);
    EXPECT_EQ(Stats().dataObjectsTotal[0], static_cast<int32_t>(kFiles));
    EXPECT_EQ(Stats().dataObjectsDone[0], static_cast<int32_t>(kFiles));
    EXPECT_EQ(Stats().dataBytesTotal[0], 700u * kFiles);
    EXPECT_EQ(StoredChunks(), ChunkFiles(requested));
    EXPECT_EQ(LiveUploadArgs(), 0);
    EXPECT_TRUE(server_.WaitClosed(server_.Sessions(), 10000));

    EXPECT_TRUE(DoValidateInventory());
    EXPECT_EQ(Stats().failed, 0);
    EXPECT_EQ(CountMessages(server_.Lines(), "VALIDATEINV "), 1u);
    EXPECT_EQ(History(0, L"*.OBFV.zip"), std::vector<std::wstring>{job_->runName});
    EXPECT_TRUE(History(0, L"*.OBFU.zip").empty());
}

// Each requested chunk is stored, on one thread up to 20 chunks and on six beyond; with nothing
// requested (an unchanged backup) no thread is started and the upload succeeds.
TEST_F(UploadPhaseServerTest, ThreadsAreStartedOnlyForChunksToSend)
{
    const std::vector<std::string> digests = Digests();
    const struct {
        size_t chunks;
        int threads;
    } cases[] = {{0, 0}, {1, 1}, {20, 1}, {21, 6}, {kFiles, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks);
        RemoveTree(server_.StoreFolder("ALICE") + L"\\DATA");
        job_->requestedChunks.assign(digests.begin(), digests.begin() + static_cast<std::ptrdiff_t>(c.chunks));
        std::atomic<int> started{0};
        SetUploadThreadStarter([&started](unsigned(__stdcall * procedure)(void*), void* args) -> HANDLE {
            ++started;
            return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
        });
        EXPECT_TRUE(DoUploadData());
        SetUploadThreadStarter(nullptr);
        EXPECT_EQ(started.load(), c.threads);
        EXPECT_EQ(Stats().failed, 0);
        EXPECT_EQ(Stats().dataObjectsDone[0], static_cast<int32_t>(c.chunks));
        EXPECT_EQ(StoredChunks(), ChunkFiles(job_->requestedChunks));
        EXPECT_EQ(LiveUploadArgs(), 0);
        EXPECT_TRUE(server_.WaitClosed(server_.Sessions(), 10000));
    }
}

// A thread that throws, or one that can't be started: the data upload fails with its code, the
// other threads send their lists, and no list, record or connection is left behind.
TEST_F(UploadPhaseServerTest, ThreadFaultsFailTheUploadAndLeakNothing)
{
    ASSERT_TRUE(DoUploadInventory());
    const std::vector<std::string> requested = job_->requestedChunks;
    const std::vector<std::string> victim = ListOf(2);
    const struct {
        const char* name;
        bool throws;
    } cases[] = {{"throws", true}, {"can't start", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(server_.StoreFolder("ALICE") + L"\\DATA");
        job_->statistics.ClearFailedUnlessAborted();
        job_->statistics.result = JOB_OK;
        job_->requestedChunks = requested;
        std::atomic<int> started{0};
        if (c.throws) {
            SetUploadSender([&victim](OpenSSL& connection, std::vector<std::string> list) -> int {
                if (list == victim)
                    throw std::runtime_error("fault in the thread");
                return connection.SendChunks(std::move(list));
            });
        } else {
            SetUploadThreadStarter([&started](unsigned(__stdcall * procedure)(void*), void* args) -> HANDLE {
                if (started++ == 2)
                    return nullptr;
                return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
            });
        }
        EXPECT_TRUE(DoUploadData());
        SetUploadSender(nullptr);
        SetUploadThreadStarter(nullptr);
        EXPECT_EQ(Stats().failed, 1);
        EXPECT_EQ(Stats().result, JOB_DATA_UPLOAD_FAILED);
        EXPECT_EQ(Stats().dataObjectsDone[0], static_cast<int32_t>(requested.size() - victim.size()));
        std::vector<std::string> others;
        for (size_t i = 0; i < 6; ++i)
            if (i != 2)
                for (const std::string& name : ListOf(i))
                    others.push_back(name);
        EXPECT_EQ(StoredChunks(), ChunkFiles(others));
        EXPECT_EQ(LiveUploadArgs(), 0);
        EXPECT_TRUE(server_.WaitClosed(server_.Sessions(), 10000));
    }
}

// Where every connection is refused, each thread gives its connection up once and stops its list
// with the data upload's code, instead of reconnecting again for each of its chunks.
TEST_F(UploadPhaseServerTest, RefusedConnectionsStopEachList)
{
    g_User.repositories = {kRefusing};
    job_->requestedChunks = Digests();
    job_->requestedChunks.resize(60);
    LogCapture log(MakeScratchDir(L"refused") + L"\\log.txt");
    EXPECT_TRUE(DoUploadData());
    const std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(Stats().failed, 1);
    EXPECT_EQ(Stats().result, JOB_DATA_UPLOAD_FAILED);
    // Each thread took its first chunk and stopped there.
    EXPECT_EQ(Stats().dataObjectsDone[0], 6);
    EXPECT_EQ(LiveUploadArgs(), 0);
    // Two rounds of retries a thread at most (its first check and its first chunk's), not ten.
    EXPECT_LE(CountMessages(lines, "Connection Lost"), 6u * 2u * 6u);
    EXPECT_EQ(CountMessages(lines, "Upload Data stopped with 10 chunks in its list."), 6u);
}

// A failed inventory save stops the inventory upload before anything is sent.
TEST_F(UploadPhaseServerTest, FailedSaveSendsNothing)
{
    g_Environment.historyFolders = {folder_ + L"-missing\\deeper\\"};
    EXPECT_FALSE(DoUploadInventory());
    EXPECT_EQ(Stats().failed, 1);
    EXPECT_EQ(Stats().result, JOB_STREAM_ERROR);
    for (const std::string& line : server_.Lines())
        EXPECT_EQ(line.rfind("UPLOADINV", 0), std::string::npos) << line;
}

// Each destination's validation renames the copy in its own history folder.
TEST_F(UploadPhaseServerTest, EachDestinationValidatesItsOwnCopy)
{
    UseDestinations(2);
    for (int destination = 0; destination < 2; ++destination) {
        SCOPED_TRACE(destination);
        g_Environment.currentDestination = destination;
        job_->statistics.ClearFailedUnlessAborted();
        ASSERT_TRUE(DoUploadInventory());
        EXPECT_EQ(History(destination, L"*.OBFU.zip"), std::vector<std::wstring>{job_->runName});
        DoUploadData();
        EXPECT_TRUE(DoValidateInventory());
        EXPECT_EQ(Stats().failed, 0);
        EXPECT_EQ(History(destination, L"*.OBFV.zip"), std::vector<std::wstring>{job_->runName});
        EXPECT_TRUE(History(destination, L"*.OBFU.zip").empty());
    }
    EXPECT_EQ(History(0, L"*.OBFV.zip"), History(1, L"*.OBFV.zip"));
}

// A refusal, asked three times, fails the validation; the logged reply is cut after 1,000
// characters; the copy keeps its name.
TEST_F(UploadPhaseServerTest, RefusalFailsWithTheReplyCut)
{
    ASSERT_TRUE(DoUploadInventory());
    const std::wstring name = job_->runName;
    LogCapture log(MakeScratchDir(L"refusal") + L"\\log.txt");
    EXPECT_TRUE(DoValidateInventory()); // no chunk was sent: all of them are missing
    const std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(Stats().failed, 1);
    EXPECT_EQ(Stats().result, JOB_VALIDATION_FAILED);
    EXPECT_EQ(CountMessages(server_.Lines(), "VALIDATEINV "), 3u);
    EXPECT_EQ(job_->runName, name);
    EXPECT_EQ(History(0, L"*.OBFU.zip"), std::vector<std::wstring>{name});
    const std::string prefix = "Validate Backup Failed with Error ";
    ASSERT_EQ(CountMessages(lines, prefix), 1u);
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) {
            const std::string reply = line.substr(prefix.size(), line.find_last_of('.') - prefix.size());
            EXPECT_EQ(reply.size(), 1000u);
            EXPECT_EQ(reply.substr(32, 1), "|"); // the missing digests, as the destination listed them
        }
}

// A rename that fails (a folder of the new name in the way) is logged, and the job state keeps
// the name of the file that exists.
TEST_F(UploadPhaseServerTest, FailedRenameKeepsTheOldName)
{
    ASSERT_TRUE(DoUploadInventory());
    DoUploadData();
    const std::wstring name = job_->runName;
    const std::wstring blocker = g_Environment.historyFolders[0] + ValidatedName(name);
    ASSERT_TRUE(CreateDirectoryW(blocker.c_str(), nullptr));
    LogCapture log(MakeScratchDir(L"rename") + L"\\log.txt");
    EXPECT_TRUE(DoValidateInventory());
    const std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(Stats().failed, 0);
    EXPECT_EQ(job_->runName, name);
    EXPECT_TRUE(FileExists(g_Environment.historyFolders[0] + name));
    EXPECT_EQ(CountMessages(lines, "Could not rename "), 1u);
}

TEST(ValidatedNameTest, OnlyTheMarkChanges)
{
    EXPECT_EQ(ValidatedName(L"ALICE-2026.(C,D).0123456789ABCDEF0123456789ABCDEF.OBFU.zip"),
              L"ALICE-2026.(C,D).0123456789ABCDEF0123456789ABCDEF.OBFV.zip");
}

} // namespace
