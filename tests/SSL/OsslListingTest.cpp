#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "SSL/OSSL.h"
#include "Base/UtcClock.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/AccessRequests.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kDay = 864000000000ULL;

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// An inventory name of `user` for a run at `time` (UTC), validated or not.
std::string InventoryName(const std::string& user, uint64_t time, bool validated = true)
{
    SYSTEMTIME date;
    const FILETIME count = CountToFileTime(time);
    FileTimeToSystemTime(&count, &date);
    char name[200];
    std::snprintf(name, sizeof(name), "%s-%04d-%02d-%02d-%02d-%02d-%02d.(C).0123456789ABCDEF0123456789ABCDEF.%s.zip",
                  user.c_str(), date.wYear, date.wMonth, date.wDay, date.wHour, date.wMinute, date.wSecond,
                  validated ? "OBFV" : "OBFU");
    return name;
}

// How the progress box shows a name of InventoryName: "Backup at MM/DD/YYYY hh:mm:ss".
std::wstring ShownDate(const std::string& name)
{
    const size_t at = name.find('-') + 1;
    const std::string shown = "Backup at " + name.substr(at + 5, 2) + "/" + name.substr(at + 8, 2) + "/" +
                              name.substr(at, 4) + " " + name.substr(at + 11, 2) + ":" + name.substr(at + 14, 2) +
                              ":" + name.substr(at + 17, 2);
    return std::wstring(shown.begin(), shown.end());
}

// A history folder's file of the run at `time`, with the given ending.
std::string RunFile(const std::string& user, uint64_t time, const std::string& ending)
{
    const std::string name = InventoryName(user, time);
    return name.substr(0, user.size() + 20) + ending;
}

// The system's time in whole seconds: the history folder's files are made now, and their age
// counts from their creation.
uint64_t WholeSecondsNow()
{
    FILETIME count;
    GetSystemTimeAsFileTime(&count);
    return FileTimeCount(count) / 10000000ULL * 10000000ULL;
}

class OsslListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(L"list-" + Wide(test));
        history_ = scratch_ + L"\\history\\";
        CreateDirectoryW(history_.c_str(), nullptr);
        g_Environment.tempFolder = scratch_ + L"\\Temp\\";
        CreateDirectoryW(g_Environment.tempFolder.c_str(), nullptr);
        g_Environment.currentDestination = 0;
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.inventoriesMissing = 0;
        ScriptDialogs(DialogScript());
        SetUtcNow(now_);
        if (server_.Available()) {
            server_.Reset();
            server_.User("alice", "secret");
            server_.ClearStore("ALICE");
        }
    }
    void TearDown() override
    {
        SetUtcNow(0);
        SetCurrentRep(nullptr);
        ScriptDialogs(DialogScript());
    }

    std::unique_ptr<OSSL> ServerClient()
    {
        g_User.repositories = {server_.Address()};
        g_User.repositoryKeys = {""};
        auto client = std::make_unique<OSSL>();
        EXPECT_EQ(client->Connect(server_.Address(), "alice", "secret"), 1);
        g_Environment.historyFolders = {history_};
        return client;
    }
    void StoreOnServer(const std::string& name)
    {
        ASSERT_TRUE(WriteFileBytes(server_.StoreFolder("ALICE") + L"\\" + Wide(name), "inventory of " + name));
    }
    void PutInHistory(const std::string& name) { ASSERT_TRUE(WriteFileBytes(history_ + Wide(name), "copy")); }
    bool InHistory(const std::string& name) const { return FileExists(history_ + Wide(name)); }

    const uint64_t now_ = WholeSecondsNow();
    RepoServer server_;
    std::wstring scratch_;
    std::wstring history_;
};

// A listing that never shows its prompt, or whose session closes first, is incomplete: nothing is
// aged and nothing offered.
TEST_F(OsslListingTest, IncompleteListingTouchesNothing)
{
    if (!server_.Available())
        GTEST_SKIP() << "no repository test server";
    const std::string unlisted = InventoryName("ALICE", now_ - 10 * kDay);
    for (const char* ending : {"stall", "close"}) {
        SCOPED_TRACE(ending);
        server_.Knob("listing_no_prompt", ending);
        StoreOnServer(InventoryName("ALICE", now_ - kDay));
        PutInHistory(unlisted);
        std::unique_ptr<OSSL> client = ServerClient();
        client->timeout = 2000;
        std::string text;
        EXPECT_EQ(client->ListInventories(text, 0), 0);
        EXPECT_TRUE(InHistory(unlisted));
        EXPECT_EQ(g_User.inventoriesMissing, 0);
        EXPECT_TRUE(DialogCalls().empty());
    }
}

// Names that would leave the history folder, and names of other users, are never used.
TEST_F(OsslListingTest, UnsafeAndForeignNamesRefused)
{
    if (!server_.Available())
        GTEST_SKIP() << "no repository test server";
    const std::string mine = InventoryName("ALICE", now_ - kDay);
    StoreOnServer(mine);
    server_.Knob("listing_extra", "..\\x.OBFV.zip|C:\\x.OBFV.zip|a\\b.OBFV.zip|ALICE-..\\..\\x.OBFV.zip|" +
                                      InventoryName("BOB", now_ - kDay));
    DialogScript answers;
    answers.okCancel = {true};
    ScriptDialogs(answers);
    std::unique_ptr<OSSL> client = ServerClient();
    std::string text;
    ASSERT_EQ(client->ListInventories(text, 0), 1);
    EXPECT_EQ(g_User.inventoriesMissing, 1);
    EXPECT_EQ(DialogCalls(),
              (std::vector<std::wstring>{L"AskOkCancel: Your computer is missing backup inventories.\n\nWould you "
                                         L"like to download them now?\n",
                                         L"ChooseMissingBackups: " + Wide(mine)}));
    EXPECT_EQ(ListNames(history_), std::vector<std::wstring>{});
}

// The history folder keeps what belongs to runs the repository lists; of other runs the inventory
// copies go at once and the rest once a year old.
TEST_F(OsslListingTest, HistoryAgeing)
{
    if (!server_.Available())
        GTEST_SKIP() << "no repository test server";
    const uint64_t listedRun = now_ - 3 * kDay;
    const uint64_t unlistedRun = now_ - 5 * kDay;
    StoreOnServer(InventoryName("ALICE", listedRun));
    PutInHistory(InventoryName("ALICE", listedRun));
    PutInHistory(RunFile("ALICE", listedRun, "-NEW.log"));
    PutInHistory(InventoryName("ALICE", unlistedRun));
    PutInHistory(InventoryName("ALICE", unlistedRun, false));
    PutInHistory(RunFile("ALICE", unlistedRun, "-NEW.log"));
    PutInHistory("notes.txt");
    std::unique_ptr<OSSL> client = ServerClient();
    std::string text;
    ASSERT_EQ(client->ListInventories(text, 1), 1);
    EXPECT_TRUE(InHistory(InventoryName("ALICE", listedRun)));
    EXPECT_TRUE(InHistory(RunFile("ALICE", listedRun, "-NEW.log")));
    EXPECT_FALSE(InHistory(InventoryName("ALICE", unlistedRun)));
    EXPECT_FALSE(InHistory(InventoryName("ALICE", unlistedRun, false)));
    EXPECT_TRUE(InHistory(RunFile("ALICE", unlistedRun, "-NEW.log")));
    EXPECT_TRUE(InHistory("notes.txt"));
    EXPECT_EQ(g_User.inventoriesMissing, 0);
}

// A listing while a backup runs (the restore explorer opened meanwhile) leaves that backup's saved
// inventory alone: the repository lists it only once it is validated.
TEST_F(OsslListingTest, HistoryAgeingPassesOverTheRunningBackup)
{
    if (!server_.Available())
        GTEST_SKIP() << "no repository test server";
    const uint64_t runningRun = now_ - 60 * 10000000ULL;
    const uint64_t unlistedRun = now_ - 5 * kDay;
    PutInHistory(InventoryName("ALICE", runningRun, false));
    PutInHistory(InventoryName("ALICE", unlistedRun, false));
    XInventory job;
    const std::string running = InventoryName("ALICE", runningRun);
    job.baseRunName = Wide(running.substr(0, running.find(".(")));
    struct Installed {
        XInventory* saved;
        ~Installed() { g_Inventory = saved; }
    } installed{g_Inventory.exchange(&job)};
    for (uint8_t backupRunning : {1, 0}) {
        SCOPED_TRACE(backupRunning);
        job.backupRunning = backupRunning;
        std::unique_ptr<OSSL> client = ServerClient();
        std::string text;
        ASSERT_EQ(client->ListInventories(text, 1), 1);
        EXPECT_EQ(InHistory(InventoryName("ALICE", runningRun, false)), backupRunning == 1);
        EXPECT_FALSE(InHistory(InventoryName("ALICE", unlistedRun, false)));
    }
}

struct OfferCase {
    const char* name;
    uint8_t listingValue;
    DialogScript script;
    size_t downloaded;
    uint8_t flagAfter;
};

// Missing validated inventories: with value 1 only the flag; with value 0 the question, the
// chooser and the downloads, stopped by the progress box's CANCEL.
TEST_F(OsslListingTest, MissingInventoriesOffered)
{
    if (!server_.Available())
        GTEST_SKIP() << "no repository test server";
    const std::string names[] = {InventoryName("ALICE", now_ - 3 * kDay), InventoryName("ALICE", now_ - 2 * kDay),
                                 InventoryName("ALICE", now_ - kDay)};
    DialogScript none;
    DialogScript refused;
    refused.okCancel = {false};
    DialogScript cancelledAfterOne;
    cancelledAfterOne.okCancel = {true};
    cancelledAfterOne.chooserResult = 1;
    cancelledAfterOne.cancelAfterSteps = 1;
    DialogScript all;
    all.okCancel = {true};
    all.chooserResult = 1;
    const OfferCase cases[] = {
        {"value 1", 1, none, 0, 1},
        {"question refused", 0, refused, 0, 1},
        {"cancelled after one of three", 0, cancelledAfterOne, 1, 1},
        {"all three", 0, all, 3, 0},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : names) {
            StoreOnServer(name);
            DeleteFileW((history_ + Wide(name)).c_str());
        }
        StoreOnServer(InventoryName("ALICE", now_ - 4 * kDay, false));
        ScriptDialogs(c.script);
        g_User.inventoriesMissing = 0;
        std::unique_ptr<OSSL> client = ServerClient();
        std::string text;
        ASSERT_EQ(client->ListInventories(text, c.listingValue), 1);
        EXPECT_EQ(g_User.inventoriesMissing, c.flagAfter);
        size_t downloaded = 0;
        for (const std::string& name : names) {
            if (InHistory(name)) {
                ++downloaded;
                EXPECT_EQ(ReadFileBytes(history_ + Wide(name)), "inventory of " + name);
            }
        }
        EXPECT_EQ(downloaded, c.downloaded);
        if (c.downloaded == 1) {
            EXPECT_TRUE(InHistory(names[0]));
        }
        const std::vector<std::wstring> calls = DialogCalls();
        if (c.listingValue == 1) {
            EXPECT_TRUE(calls.empty());
        }
        if (c.downloaded > 0) {
            ASSERT_GE(calls.size(), 5u);
            EXPECT_EQ(calls[1], L"ChooseMissingBackups: " + Wide(names[0]) + L"|" + Wide(names[1]) + L"|" + Wide(names[2]));
            EXPECT_EQ(calls[2], L"ShowProgressBox: Downloading Backup Inventories");
            EXPECT_EQ(calls[3], L"Bar SetMax 2");
            EXPECT_EQ(calls[4], L"ProgressLine: Downloading Backup Inventories\n1 of 3\n" + ShownDate(names[0]) + L"\n");
            EXPECT_EQ(calls.back(), L"CloseProgressBox");
        }
    }
}

class LocalListingTest : public OsslListingTest {
protected:
    // A local repository of `user` holding the given validated inventories; the client logged in.
    std::unique_ptr<OSSL> LocalClient(const std::string& user, const std::vector<std::string>& inventories)
    {
        const std::wstring folder = scratch_ + L"\\repository";
        const std::wstring userFolder = folder + L"\\VUVOZAVI\\USER\\" + Wide(user);
        g_User.name = user;
        g_User.repositories = {std::string(folder.begin(), folder.end())};
        g_User.repositoryKeys = {""};
        g_Environment.historyFolders = {L""};
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        auto client = std::make_unique<OSSL>();
        EXPECT_EQ(client->Connect(g_User.repositories[0], user, "secret"), 1);
        ScriptDialogs(DialogScript());
        for (const std::string& name : inventories)
            EXPECT_TRUE(WriteFileBytes(userFolder + L"\\" + Wide(name), "inventory"));
        userFolder_ = userFolder;
        g_Environment.historyFolders = {history_};
        return client;
    }
    bool InRepository(const std::string& name) const { return FileExists(userFolder_ + L"\\" + Wide(name)); }

    std::wstring userFolder_;
};

struct LocalAgeCase {
    const char* name;
    const char* user;
    std::vector<uint64_t> ages; // in days
    std::vector<bool> kept;
};

// Inventories older than 365 days go from a local repository, but never the newest one; a user
// name with "-" dates the names the same way.
TEST_F(LocalListingTest, LocalAgeing)
{
    const LocalAgeCase cases[] = {
        {"366 and 364 days", "ALICE", {366, 364}, {false, true}},
        {"the newest kept", "ALICE", {400, 366}, {false, true}},
        {"only one, aged", "ALICE", {500}, {true}},
        {"user with a dash", "TEST-USER", {366, 364, 2}, {false, true, true}},
    };
    for (const LocalAgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(scratch_ + L"\\repository");
        CreateDirectoryW((scratch_ + L"\\repository").c_str(), nullptr);
        std::vector<std::string> names;
        for (uint64_t days : c.ages)
            names.push_back(InventoryName(c.user, now_ - days * kDay - 60 * 10000000ULL));
        std::unique_ptr<OSSL> client = LocalClient(c.user, names);
        std::string text;
        ASSERT_EQ(client->ListInventories(text, 1), 1);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(InRepository(names[i]), c.kept[i]) << names[i];
        SetCurrentRep(nullptr);
    }
}

// A local repository that can't be listed any more is an incomplete listing: the history folder
// keeps every copy.
TEST_F(LocalListingTest, UnreachableRepository)
{
    CreateDirectoryW((scratch_ + L"\\repository").c_str(), nullptr);
    std::unique_ptr<OSSL> client = LocalClient("ALICE", {InventoryName("ALICE", now_ - kDay)});
    PutInHistory(InventoryName("ALICE", now_ - kDay));
    PutInHistory(InventoryName("ALICE", now_ - 2 * kDay));
    SetCurrentRep(nullptr);
    RemoveTree(scratch_ + L"\\repository");
    std::string text;
    EXPECT_EQ(client->ListInventories(text, 0), 0);
    // A repository whose drive is gone: the login failed, and there is nothing to list either.
    OSSL gone;
    EXPECT_EQ(gone.Connect(UnusedDriveRoot(), "ALICE", "secret"), 0);
    g_Environment.historyFolders = {history_};
    EXPECT_EQ(gone.ListInventories(text, 0), 0);
    EXPECT_TRUE(InHistory(InventoryName("ALICE", now_ - kDay)));
    EXPECT_TRUE(InHistory(InventoryName("ALICE", now_ - 2 * kDay)));
    EXPECT_TRUE(DialogCalls().empty());
}

// An inventory downloaded for "Your computer is missing backup inventories" carries every backed-up
// file's name and access list: it is made for the administrators alone where it is written (the
// Temp folder, itself made so), and the move into the history folder keeps that list, from the
// service and from a local repository alike.
TEST_F(LocalListingTest, DownloadedInventoriesAreKeptForTheAdministrators)
{
    const std::string name = InventoryName("ALICE", now_ - kDay);
    const struct {
        const char* what;
        bool local;
    } roads[] = {{"the service", false}, {"a local repository", true}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        if (!road.local && !server_.Available())
            continue;
        RemoveTree(scratch_ + L"\\repository");
        CreateDirectoryW((scratch_ + L"\\repository").c_str(), nullptr);
        DeleteFileW((history_ + Wide(name)).c_str());
        std::unique_ptr<OSSL> client;
        if (road.local) {
            client = LocalClient("ALICE", {});
            // A user file shorter than 21 bytes is no download.
            ASSERT_TRUE(WriteFileBytes(userFolder_ + L"\\" + Wide(name), "inventory of " + name));
        } else {
            StoreOnServer(name);
            client = ServerClient();
        }
        // The connection may have moved the Temp folder to the working folder's: the one the
        // download makes is looked at.
        RemoveTree(g_Environment.tempFolder);
        DialogScript yes;
        yes.okCancel = {true};
        yes.chooserResult = 1;
        ScriptDialogs(yes);
        AccessRequests requests;
        std::string text;
        ASSERT_EQ(client->ListInventories(text, 0), 1);
        ASSERT_TRUE(InHistory(name));
        EXPECT_TRUE(requests.KeptForAdministrators(g_Environment.tempFolder.substr(0, g_Environment.tempFolder.size() - 1)))
            << "the Temp folder";
        EXPECT_TRUE(requests.KeptForAdministrators(g_Environment.tempFolder + Wide(name))) << "the downloaded inventory";
        // Moved, not copied: a copy would read back with the history's files' default list (under
        // Wine, open to Everyone) and leave the download in the Temp folder.
        EXPECT_FALSE(GrantsOrdinaryAccounts(history_ + Wide(name))) << "the inventory in the history";
        EXPECT_FALSE(FileExists(g_Environment.tempFolder + Wide(name))) << "left in the Temp folder";
        EXPECT_EQ(g_User.inventoriesMissing, 0);
        SetCurrentRep(nullptr);
        ScriptDialogs(DialogScript());
    }
}

} // namespace
