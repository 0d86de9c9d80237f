#include <gtest/gtest.h>

#include "Class/HistoryFolder.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "SSL/OpenSSL.h"
#include "Base/ShellPort.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Records the status lines with the time they were posted.
class RecordingShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        lines.emplace_back(text, GetTickCount64());
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    std::vector<std::wstring> Texts()
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::wstring> texts;
        for (const auto& line : lines)
            texts.push_back(line.first);
        return texts;
    }

    std::mutex lock_;
    std::vector<std::pair<std::wstring, ULONGLONG>> lines;
};

const std::string kRunA = "ALICE-2031-01-01-00-00-00.(C).0123456789ABCDEF0123456789ABCDEF.OBFV.zip";
const std::string kRunB = "ALICE-2031-01-02-00-00-00.(C).0123456789ABCDEF0123456789ABCDEF.OBFV.zip";

class OpenSSLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server (run through CTest)";
        server_.Reset();
        server_.User("alice", "secret");
        server_.User("DAVEDU", "DAVEDU");
        server_.ClearStore("ALICE");
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(L"conn-" + Wide(test));
        local_ = std::string(scratch_.begin(), scratch_.end()) + "\\repository";
        CreateDirectoryW(Wide(local_).c_str(), nullptr);
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.updateHost = server_.Address();
        g_User.inventoriesMissing = 0;
        g_Environment.currentDestination = 0;
        g_Environment.tempFolder = scratch_ + L"\\";
        InstallShellPort(&shell_);
        ScriptDialogs(DialogScript());
    }
    void TearDown() override
    {
        InstallShellPort(nullptr);
        SetCurrentRep(nullptr);
        ScriptDialogs(DialogScript());
        g_Environment.currentDestination = 0;
    }

    void UseRepositories(const std::vector<std::string>& repositories)
    {
        g_User.repositories = repositories;
        g_User.repositoryKeys.assign(repositories.size(), "");
        g_Environment.historyFolders.assign(repositories.size(), L"");
    }

    // The test server lists run A; the local repository (made with the user's file) lists run B.
    // Each history folder holds copies of both runs: each listing must age the other run's copy
    // from its own destination's folder, and only there.
    void PrepareTwoDestinations()
    {
        ASSERT_TRUE(WriteFileBytes(server_.StoreFolder("ALICE") + L"\\" + Wide(kRunA), "inventory A"));
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        {
            OSSL client;
            client.destination = 1;
            ASSERT_EQ(client.Connect(local_, "ALICE", "secret"), 1);
        }
        ScriptDialogs(DialogScript());
        ASSERT_TRUE(WriteFileBytes(Wide(local_) + L"\\VUVOZAVI\\USER\\ALICE\\" + Wide(kRunB), "inventory B"));
        g_User.UpdateEnv();
        for (size_t i = 0; i < 2; ++i) {
            CreateDirectoryW(g_Environment.historyFolders[i].c_str(), nullptr);
            for (const std::string& run : {kRunA, kRunB})
                ASSERT_TRUE(WriteFileBytes(g_Environment.historyFolders[i] + Wide(run), "copy"));
        }
        ASSERT_NE(g_Environment.historyFolders[0], g_Environment.historyFolders[1]);
    }
    void ExpectEachDestinationAged()
    {
        // The folder made above with an open list is protected at the walk's login, off this thread,
        // each entry held open for a moment: a copy aged meanwhile shows until the protection lets go.
        WaitForHistoryProtections();
        const std::wstring server = g_Environment.historyFolders[0];
        const std::wstring local = g_Environment.historyFolders[1];
        EXPECT_TRUE(FileExists(server + Wide(kRunA)));
        EXPECT_FALSE(FileExists(server + Wide(kRunB)));
        EXPECT_TRUE(FileExists(local + Wide(kRunB)));
        EXPECT_FALSE(FileExists(local + Wide(kRunA)));
    }

    RepoServer server_;
    RecordingShell shell_;
    std::wstring scratch_;
    std::string local_;
};

// A walk over every destination lists each with the destination index set to it, ends at index
// 0 and keeps the client of the last one.
TEST_F(OpenSSLConnectionTest, SynchronousWalk)
{
    UseRepositories({server_.Address(), local_});
    PrepareTwoDestinations();
    OpenSSL connection(true, 1, false, false, false);
    EXPECT_EQ(g_Environment.currentDestination, 0);
    ASSERT_NE(connection.client, nullptr);
    EXPECT_TRUE(connection.client->Local());
    EXPECT_TRUE(connection.client->LoggedIn());
    EXPECT_EQ(connection.connectDone, 1);
    ExpectEachDestinationAged();
    const std::vector<std::string> lines = server_.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "LISTINVENTORIES"), lines.end());
}

// A connection made on the caller's thread (a job's) leaves its outcome on the status line, never
// its "Connecting to:" line.
TEST_F(OpenSSLConnectionTest, AConnectionOnTheCallersThreadLeavesItsOutcome)
{
    const std::string missing = std::string(scratch_.begin(), scratch_.end()) + "\\nothing-here";
    const struct {
        const char* what;
        std::string host;
        const char* password;
        std::wstring last;
    } cases[] = {
        {"logged in", server_.Address(), "secret", L"Connected to: " + Wide(server_.Address())},
        {"refused", server_.Address(), "wrong", Wide(server_.Address()) + L": Invalid user name or password.  "},
        {"no repository there", missing, "secret", Wide(missing) + L": Repository Not Available.  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseRepositories({c.host});
        g_User.password = c.password;
        shell_.lines.clear();
        OpenSSL connection(false, 0, true, false, false, 0);
        const std::vector<std::wstring> texts = shell_.Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), L"Connecting to: " + Wide(c.host));
        EXPECT_EQ(texts.back(), c.last);
    }
    g_User.password = "secret";
}

// The walk on its own thread: one destination refuses, so the object reports failure, with one
// piece of status text per destination that sent a message; each destination is listed with its
// own history folder although the current index stays.
TEST_F(OpenSSLConnectionTest, AsynchronousWalkWithOneRefusal)
{
    const std::string missing = std::string(scratch_.begin(), scratch_.end()) + "\\nothing-here";
    UseRepositories({server_.Address(), local_, missing});
    PrepareTwoDestinations();
    auto* started = new OpenSSL(true, 1, false, true, false);
    OpenSSL* reported = TakeLoginResult(60000);
    ASSERT_EQ(reported, started);
    EXPECT_EQ(reported->connected, 0);
    EXPECT_EQ(reported->authorised, 0);
    EXPECT_EQ(reported->connectDone, 1);
    EXPECT_EQ(reported->client, nullptr);
    EXPECT_EQ(reported->statusText, Wide(missing) + L": Repository Not Available.  ");
    EXPECT_EQ(g_Environment.currentDestination, 0);
    ExpectEachDestinationAged();
    StartDeleteOpenSSL(reported);
}

// A check whose target can't be reached tries five times, attempt i after i delay units, then
// gives up.
TEST_F(OpenSSLConnectionTest, CheckConnectionWaitsAndGivesUp)
{
    UseRepositories({UnusedDriveRoot()});
    OpenSSL connection(false, 1, true, false, false);
    connection.retryDelayUnit = 100;
    shell_.lines.clear();
    EXPECT_EQ(connection.CheckConnection(), 0);
    std::vector<ULONGLONG> attempts;
    for (const auto& line : shell_.lines)
        if (line.first == L"Couldn't connect to the repository! Retrying.")
            attempts.push_back(line.second);
    ASSERT_EQ(attempts.size(), 6u);
    // The first attempt goes at once; attempt i waits i units (an attempt itself takes no time:
    // the target is a drive that does not exist).
    EXPECT_LT(attempts[1] - attempts[0], 100u);
    for (size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(attempts[i + 1] - attempts[i] + 2, i * 100);
    }
    EXPECT_LT(attempts[5] - attempts[0], 1400u);
}

// When the reconnects give up, the status line names what failed: the internet only for the online
// repository; for a local one what its connections found (with the folder or file), or the
// repository's folder when no job noted anything.
TEST_F(OpenSSLConnectionTest, GivingUpSaysWhatFailed)
{
    const std::string gone = UnusedDriveRoot();
    const struct {
        const char* name;
        std::string host;
        bool job;        // a job's inventory notes what the connections find
        bool keyRemoved; // the local repository lost its key file after the first connection
        std::wstring line;
    } cases[] = {
        {"online, the login refused", server_.Address(), true, false, L"Failing because your internet is down."},
        {"local, its drive gone, in a job", gone, true, false,
         L"Failing because the repository folder " + Wide(gone) + L" could not be reached."},
        {"local, its drive gone, no job", gone, false, false,
         L"Failing because the local repository " + Wide(gone) + L" could not be opened."},
        {"local, its key gone, in a job", local_, true, true,
         L"Failing because the file " + Wide(local_) + L"\\VUVOZAVI\\RepKey.cfg is missing from the repository."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseRepositories({c.host});
        server_.Reset();
        auto inventory = std::make_unique<XInventory>();
        XInventory* const saved = g_Inventory.exchange(c.job ? inventory.get() : nullptr);
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        OpenSSL connection(false, 1, true, false, false);
        ScriptDialogs(DialogScript());
        connection.retryDelayUnit = 0;
        connection.retryCount = 1;
        if (c.keyRemoved) {
            SetCurrentRep(nullptr);
            ASSERT_TRUE(DeleteFileW((Wide(c.host) + L"\\VUVOZAVI\\RepKey.cfg").c_str()));
            connection.DropSession();
        }
        shell_.lines.clear();
        EXPECT_EQ(connection.CheckConnection(), 0);
        EXPECT_EQ(shell_.Texts().back(), c.line);
        g_Inventory = saved;
    }
    server_.User("alice", "secret");
}

// A lost session is made again with the target and account the object was made for: one
// repository of the list (not the list's whole text), the update service's own account.
TEST_F(OpenSSLConnectionTest, CheckConnectionReconnectsToItsOwnTarget)
{
    UseRepositories({UnusedDriveRoot(), server_.Address()});
    g_User.repositoryText = UnusedDriveRoot() + " " + server_.Address();
    struct Case {
        const char* name;
        bool updateServer;
        const char* loginLine;
    };
    for (const Case& c : {Case{"destination 1", false, "ALICE/secret"}, Case{"update service", true, "DAVEDU/DAVEDU"}}) {
        SCOPED_TRACE(c.name);
        server_.Reset();
        server_.User("alice", "secret");
        server_.User("DAVEDU", "DAVEDU");
        OpenSSL connection(false, 1, true, false, c.updateServer, 1);
        ASSERT_TRUE(connection.client->LoggedIn());
        server_.Drop();
        for (int i = 0; i < 100 && connection.client->LoggedIn(); ++i)
            Sleep(20);
        ASSERT_FALSE(connection.client->LoggedIn());
        shell_.lines.clear();
        EXPECT_EQ(connection.CheckConnection(), 1);
        EXPECT_TRUE(connection.client->LoggedIn());
        EXPECT_EQ(shell_.Texts().back(), L"Connection Restored!");
        EXPECT_EQ(server_.Lines(), (std::vector<std::string>{c.loginLine, c.loginLine}));
    }
}

// Only a session that is logged in passes the check; a dropped one is made anew.
TEST_F(OpenSSLConnectionTest, DropSessionMakesTheNextCheckReconnect)
{
    UseRepositories({server_.Address()});
    OpenSSL connection(false, 1, true, false, false);
    ASSERT_EQ(connection.CheckConnection(), 1);
    EXPECT_EQ(server_.Sessions(), 1);
    connection.DropSession();
    EXPECT_FALSE(connection.client->LoggedIn());
    EXPECT_EQ(connection.CheckConnection(), 1);
    EXPECT_EQ(server_.Sessions(), 2);
}

} // namespace
