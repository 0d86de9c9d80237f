#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/BackupStream.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Class/FileHash.h"
#include "Base/JobFlags.h"
#include "Base/ScopedHandle.h"
#include "Class/RepKey.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kToken[] = "00112233445566778899AABBCCDDEEFF";

std::string Join(const std::vector<std::string>& digests)
{
    std::string text;
    for (const std::string& digest : digests)
        text += digest + "|";
    return text;
}

// Events of one session after the line `from` (that line included).
std::vector<std::string> EventsFrom(const std::vector<RepoServer::Event>& events, const std::string& from)
{
    std::vector<std::string> after;
    int session = -1;
    for (const RepoServer::Event& event : events) {
        if (session < 0 && event.kind == "LINE" && event.text == from)
            session = event.session;
        if (session >= 0 && event.session == session && event.kind != "CLOSE")
            after.push_back(event.kind + " " + event.text);
    }
    return after;
}

// Records the status lines; a test acts on one through `onLine` (called on the posting thread).
class StatusShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t* text, int64_t, bool) override { progressLines.emplace_back(text); }
    void StatusText(const wchar_t* text) override
    {
        lines.emplace_back(text);
        if (onLine)
            onLine(lines.back());
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar bar, BarCommand command, uint64_t value) override
    {
        if (bar == ProgressBar::Stage3 && command == BarCommand::SetPos)
            inventoryBar.push_back(value);
    }
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    size_t Count(const std::wstring& text) const { return static_cast<size_t>(std::count(lines.begin(), lines.end(), text)); }

    std::vector<std::wstring> lines;
    std::vector<std::wstring> progressLines;
    std::vector<uint64_t> inventoryBar; // the inventory bar's positions
    std::function<void(const std::wstring&)> onLine;
};

class InventoryUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(L"inv-" + ToWide(test));
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.phraseMd5Hex.clear();
        g_Options.privateKeyEncryption = 0;
        g_Environment.currentDestination = 0;
        ScriptDialogs(DialogScript());
        tree_ = std::make_unique<UploadTree>(TestDriveFolder(L'J', ToWide(test)));
        ASSERT_EQ(tree_->Failure(), L"");
        if (server_.Available()) {
            server_.Reset();
            server_.User("alice", "secret");
            server_.ClearStore("ALICE");
            RemoveTree(ServerData());
        }
    }
    void TearDown() override
    {
        g_Options.privateKeyEncryption = 0;
        g_User.phraseMd5Hex.clear();
        g_Paused = 0;
        g_AbortRequested = 0;
        InstallShellPort(nullptr);
        tree_.reset();
        SetCurrentRep(nullptr);
        ScriptDialogs(DialogScript());
    }

    std::wstring ServerData() const { return server_.StoreFolder("ALICE") + L"\\DATA"; }
    std::unique_ptr<OSSL> ServerClient()
    {
        g_User.repositories = {server_.Address()};
        g_User.repositoryKeys = {""};
        auto client = std::make_unique<OSSL>();
        EXPECT_EQ(client->Connect(server_.Address(), "alice", "secret"), 1);
        client->timeout = 3000;
        return client;
    }
    // Puts chunk files in the server's store as a finished upload would.
    void StoreOnServer(const std::vector<std::string>& digests, const std::string& ending)
    {
        CreateDirectoryW(ServerData().c_str(), nullptr);
        for (const std::string& digest : digests)
            ASSERT_TRUE(WriteFileBytes(ServerData() + L"\\" + ToWide(digest + ending), "x"));
    }
    int Upload(OSSL& client, std::string& list)
    {
        return client.SendInventory(tree_->InventoryPath(), tree_->InventoryName(), list);
    }

    RepoServer server_;
    std::wstring scratch_;
    std::unique_ptr<UploadTree> tree_;
};

#define NEED_SERVER()                                                                                                  \
    if (!server_.Available())                                                                                          \
    GTEST_SKIP() << "no repository test server"

// The first upload lists every chunk and the server keeps the inventory's bytes; once the chunks
// are there, the next upload gets "Receive 0", acknowledges it and reads nothing more.
TEST_F(InventoryUploadTest, UploadListsLackingChunksThenNone)
{
    NEED_SERVER();
    std::unique_ptr<OSSL> client = ServerClient();
    std::string list;
    ASSERT_EQ(Upload(*client, list), 1);
    EXPECT_EQ(tree_->Inventory().requestedChunks, tree_->Digests());
    EXPECT_EQ(list, Join(tree_->Digests()));
    const std::string stored = ReadFileBytes(server_.StoreFolder("ALICE") + L"\\" + tree_->InventoryName());
    EXPECT_EQ(stored, tree_->InventoryBytes());
    EXPECT_EQ(tree_->Inventory().statistics.inventoryUploadTotal[0], stored.size());
    EXPECT_EQ(tree_->Inventory().statistics.inventoryUploadDone[0], stored.size());

    StoreOnServer(tree_->Digests(), ".zip");
    tree_->Inventory().requestedChunks.clear();
    ASSERT_EQ(Upload(*client, list), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(tree_->Inventory().requestedChunks.empty());
    // The session still serves: the "OK" to the empty list got no answer that could be taken for
    // the next command's.
    ASSERT_TRUE(client->SendCMD("\r\n", 3000));
    EXPECT_EQ(client->Reply(), "QUOR>\r\n");
}

// With a phrase the command carries its token, and only chunks stored under that token count.
TEST_F(InventoryUploadTest, PhraseUploadCountsOnlyItsOwnChunks)
{
    NEED_SERVER();
    g_Options.privateKeyEncryption = 1;
    g_User.phraseMd5Hex = kToken;
    const std::vector<std::string> digests = tree_->Digests();
    StoreOnServer({digests[0]}, ".zip");
    StoreOnServer({digests[1]}, std::string(".FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.") + std::string(32, 'C'));
    StoreOnServer({digests[2]}, std::string(".") + kToken + "." + std::string(32, 'C'));
    std::unique_ptr<OSSL> client = ServerClient();
    std::string list;
    ASSERT_EQ(Upload(*client, list), 1);
    std::vector<std::string> expected = digests;
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(tree_->Inventory().requestedChunks, expected);
    const std::string command = "UPLOADINVPKE USERDATA " + ToNarrow(tree_->InventoryName()) + " " + kToken + " " +
                                std::to_string(tree_->InventoryBytes().size());
    const std::vector<std::string> lines = server_.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), command), lines.end());
}

struct ListCase {
    const char* name;
    std::string list;     // what the server sends
    std::string announce; // the count it announces ("" its length)
    int result;
    std::vector<std::string> kept;
    bool acknowledged; // the client said "OK" to the announcement
};

// Whatever list comes, only digests are kept, in order; a count above what the inventory can
// lack is refused before the acknowledgement; a short list fails but keeps what came.
TEST_F(InventoryUploadTest, HashListsAreCheckedAndBounded)
{
    NEED_SERVER();
    const std::vector<std::string> d = tree_->Digests();
    const std::string bound = std::to_string(d.size() * 33 + 8);
    const ListCase cases[] = {
        {"trailing", d[0] + "|" + d[1] + "|", "", 1, {d[0], d[1]}, true},
        {"doubled", d[0] + "||" + d[1], "", 1, {d[0], d[1]}, true},
        {"prompt", d[0] + "|QUOR>\r\n", "", 1, {d[0]}, true},
        {"31 digits", d[0].substr(1) + "|" + d[1], "", 1, {d[1]}, true},
        {"not hex", std::string(32, 'Z') + "|" + d[1], "", 1, {d[1]}, true},
        {"over the bound", d[0] + "|", bound, 0, {}, false},
        {"zero byte", d[0] + "|" + std::string(1, '\0') + d[1] + "|", "", 0, {d[0]}, true},
        {"short", d[0] + "|" + d[1] + "|", "80", 0, {d[0], d[1]}, true},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Knob("hash_list", c.list);
        server_.Knob("hash_list_announce", c.announce);
        tree_->Inventory().requestedChunks.clear();
        std::unique_ptr<OSSL> client = ServerClient();
        std::string list;
        EXPECT_EQ(Upload(*client, list), c.result);
        EXPECT_EQ(tree_->Inventory().requestedChunks, c.kept);
        client.reset();
        const std::vector<std::string> lines = server_.Lines();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "OK") != lines.end(), c.acknowledged);
        server_.Reset();
        server_.User("alice", "secret");
    }
}

// Without "SendUp" nothing is written; without "Receive" nothing more is said: the session is
// given up, so the owner reconnects.
TEST_F(InventoryUploadTest, FailedExchangeEndsTheSession)
{
    NEED_SERVER();
    struct Case {
        const char* knob;
        const char* payload;
    };
    const std::string size = std::to_string(tree_->InventoryBytes().size());
    for (const Case& c : {Case{"no_sendup", nullptr}, Case{"no_receive", "PAYLOAD "}}) {
        SCOPED_TRACE(c.knob);
        server_.Knob(c.knob, "1");
        std::unique_ptr<OSSL> client = ServerClient();
        std::string list;
        EXPECT_EQ(Upload(*client, list), 0);
        EXPECT_FALSE(client->LoggedIn());
        client.reset();
        const std::string command = "UPLOADINV USERDATA " + ToNarrow(tree_->InventoryName()) + " " + size;
        std::vector<std::string> expected = {"LINE " + command};
        if (c.payload != nullptr)
            expected.push_back(c.payload + size);
        ASSERT_TRUE(server_.WaitClosed(1, 5000));
        EXPECT_EQ(EventsFrom(server_.Transcript(), command), expected);
        server_.Reset();
        server_.User("alice", "secret");
    }
}

// A stream before the data stream is passed over: exactly the announced bytes go out.
TEST_F(InventoryUploadTest, OnlyTheDataStreamIsSent)
{
    NEED_SERVER();
    BackupStreamFaults faults;
    faults.leadingStreamId = BACKUP_ALTERNATE_DATA;
    BackupStreamFaultScope scope(faults);
    std::unique_ptr<OSSL> client = ServerClient();
    std::string list;
    ASSERT_EQ(Upload(*client, list), 1);
    EXPECT_EQ(ReadFileBytes(server_.StoreFolder("ALICE") + L"\\" + tree_->InventoryName()), tree_->InventoryBytes());
}

// A read failure halfway leaves the server waiting for bytes: the session is given up.
TEST_F(InventoryUploadTest, ReadFailureEndsTheSession)
{
    NEED_SERVER();
    BackupStreamFaults faults;
    faults.dataErrorAt = tree_->InventoryBytes().size() / 2;
    BackupStreamFaultScope scope(faults);
    std::unique_ptr<OSSL> client = ServerClient();
    std::string list;
    EXPECT_EQ(Upload(*client, list), 0);
    EXPECT_FALSE(client->LoggedIn());
}

// Every reply but a valid inventory with nothing missing fails the validation.
TEST_F(InventoryUploadTest, ValidationReplies)
{
    NEED_SERVER();
    struct Case {
        const char* validate;
        bool chunksStored;
        bool valid;
    };
    const Case cases[] = {
        {"missing", true, false}, {"corrupt", true, false}, {"refused", true, false},
        {"exception", true, false}, {"", false, false},     {"", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.validate) + (c.chunksStored ? " stored" : " lacking"));
        server_.ClearStore("ALICE");
        RemoveTree(ServerData());
        if (c.chunksStored)
            StoreOnServer(tree_->Digests(), ".zip");
        // Knobs hold for sessions opened later.
        server_.Knob("validate", c.validate);
        std::unique_ptr<OSSL> client = ServerClient();
        std::string list;
        ASSERT_EQ(Upload(*client, list), 1);
        std::string missing;
        EXPECT_EQ(client->ValidateInventory(tree_->InventoryName(), missing), c.valid);
        EXPECT_EQ(missing, c.chunksStored ? std::string() : Join(tree_->Digests()));
        std::wstring validated = tree_->InventoryName();
        validated.replace(validated.size() - 8, 4, L"OBFV");
        EXPECT_EQ(FileExists(server_.StoreFolder("ALICE") + L"\\" + validated), c.valid);
        // The session still takes commands after each of these answers.
        ASSERT_TRUE(client->SendCMD("\r\n", 3000));
        EXPECT_EQ(client->Reply(), "QUOR>\r\n");
        server_.Knob("validate", "");
    }
}

// The connection asks again after a refusal, on a new session after the pause between attempts,
// and gives up after the third refusal; an abort during a pause ends it at once with the job's
// abort code.
TEST_F(InventoryUploadTest, ValidationIsAskedAgainAfterARefusal)
{
    NEED_SERVER();
    struct Case {
        const char* name;
        int refusals; // refusals before the server judges the store again; 0: every time
        bool abortInPause;
        bool valid;
        size_t commands;
        size_t pauses;
        int sessions; // each attempt after a refusal, and the check after the last pause, log in anew
        int32_t result;
    };
    const Case cases[] = {
        {"refused once", 1, false, true, 2, 1, 2, JOB_OK},
        {"refused every time", 0, false, false, 3, 3, 4, JOB_OK},
        {"abort in the pause", 0, true, false, 1, 1, 1, JOB_ABORTED},
    };
    const std::wstring waiting = L"Waiting For Validation...";
    StatusShell shell;
    InstallShellPort(&shell);
    StoreOnServer(tree_->Digests(), ".zip");
    XRunStats& statistics = tree_->Inventory().statistics;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::unique_ptr<OSSL> client = ServerClient();
            std::string list;
            ASSERT_EQ(Upload(*client, list), 1);
        }
        server_.Reset();
        server_.User("alice", "secret");
        server_.Knob("validate", "refused");
        statistics.failed = 0;
        statistics.result = JOB_OK;
        shell.lines.clear();
        std::thread aborter;
        shell.onLine = [&](const std::wstring& line) {
            if (line != waiting)
                return;
            if (c.abortInPause) {
                aborter = std::thread([] {
                    Sleep(200);
                    g_Paused = 1;
                    g_AbortRequested = 1;
                });
            } else if (static_cast<int>(shell.Count(waiting)) == c.refusals) {
                server_.Knob("validate", "");
            }
        };
        OpenSSL connection(false, 0, true, false, false);
        // A pause the abort must cut short; the others need only be short.
        connection.validationRetryDelay = c.abortInPause ? 60000 : 20;
        const ULONGLONG start = GetTickCount64();
        std::string missing;
        EXPECT_EQ(connection.ValidateInventory(tree_->InventoryName(), missing), c.valid);
        EXPECT_LT(GetTickCount64() - start, 30000u);
        if (aborter.joinable())
            aborter.join();
        shell.onLine = nullptr;
        const std::vector<std::string> lines = server_.Lines();
        const auto validations = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("VALIDATEINV ", 0) == 0;
        });
        EXPECT_EQ(static_cast<size_t>(validations), c.commands);
        EXPECT_EQ(shell.Count(waiting), c.pauses);
        EXPECT_EQ(server_.Sessions(), c.sessions);
        EXPECT_EQ(statistics.result.load(), c.result);
        EXPECT_EQ(statistics.failed.load() != 0, c.result != JOB_OK);
        g_Paused = 0;
        g_AbortRequested = 0;
        server_.Knob("validate", "");
    }
}

// The stream inside a zipped inventory (its first member).
std::string StreamOf(const std::string& archive)
{
    ZipHandle* zip = ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, nullptr);
    if (zip == nullptr)
        return std::string();
    std::string stream(8u << 20, '\0');
    uint32_t delivered = 0;
    const int32_t result = ZipReader::ExtractToMemory(zip, stream.data(), static_cast<uint32_t>(stream.size()),
                                                      &delivered);
    ZipClose(zip);
    stream.resize(result == ZipOk ? delivered : 0);
    return stream;
}

// `stream` zipped as the inventory `path`, under the name the stream had.
bool WriteZippedInventory(const std::wstring& path, const std::string& stream)
{
    ZipHandle* zip = ZipWriter::Create(path.c_str(), 0, ZipFromFile, nullptr);
    if (zip == nullptr)
        return false;
    const std::wstring member = path.substr(path.rfind(L'\\') + 1, path.size() - path.rfind(L'\\') - 5);
    const uint32_t size = static_cast<uint32_t>(stream.size());
    const bool added = ZipWriter::Add(zip, member.c_str(), stream.data(), size, ZipFromMemory) == ZipOk;
    return ZipClose(zip) == ZipOk && added;
}

// Whether the program's own loader takes `stream` whole, and the chunk digests it then indexes.
bool ClientLoads(const std::string& stream, std::vector<std::string>& digests)
{
    auto inventory = std::make_unique<XInventory>();
    inventory->ResetParser();
    const bool loaded = inventory->FParseBinaryStream(reinterpret_cast<const uint8_t*>(stream.data()),
                                                      stream.size()) &&
                        inventory->ParseComplete();
    digests.clear();
    for (const XLinkList& chain : inventory->hashIndex)
        for (const XLink* link = chain.first; link != nullptr; link = link->next)
            digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
    return loaded;
}

std::string U16(uint16_t value)
{
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A file record without a name: `chunks` entries of `entry` follow the count.
std::string FileRecord(uint16_t chunks, const std::string& entries = std::string())
{
    return "C" + std::string(30, '\0') + U16(0) + U16(chunks) + entries;
}

// The server reads an uploaded inventory as the program's loader does: what the loader refuses
// gets no "Receive" (the session is given up), what it takes gets the chunks it lists.
TEST_F(InventoryUploadTest, ServerParsesTheInventoryAsTheLoaderDoes)
{
    NEED_SERVER();
    const std::string saved = StreamOf(tree_->InventoryBytes());
    ASSERT_GT(saved.size(), 100u);
    ASSERT_EQ(saved.back(), 'I');
    const std::string open = saved.substr(0, saved.size() - 1); // the volume's root still open
    size_t phrase = 0;
    for (int line = 0; line < 4; ++line)
        phrase = saved.find('\n', phrase) + 1;
    ASSERT_EQ(saved.substr(phrase, 3), "<>\n");
    const auto withPhraseLine = [&](size_t length) {
        return saved.substr(0, phrase) + "<" + std::string(length - 2, 'A') + ">" + saved.substr(phrase + 2);
    };
    // One more holder of a chunk the tree has (a new digest would pass the list's bound).
    uint8_t known[16];
    ReadHexDigest(tree_->DigestOf(L"one"), known, 16);
    const std::string extra = std::string("\x01\0\0\0", 4) + std::string(reinterpret_cast<char*>(known), 16);
    struct Case {
        const char* name;
        std::string stream;
        bool zipped;
        bool loads;
    };
    const Case cases[] = {
        {"as saved", saved, true, true},
        {"bytes after the end", saved + "I" + FileRecord(1), true, true},
        {"bytes that are no tag", saved + "ZZZ", true, true},
        {"a chunk added inside the volume", open + FileRecord(1, extra) + "I", true, true},
        {"phrase line of 39 characters", withPhraseLine(39), true, true},
        {"phrase line of 40 characters", withPhraseLine(40), true, false},
        {"no magic", "XB" + saved.substr(2), true, false},
        {"cut inside a record", saved.substr(0, saved.size() - 10), true, false},
        {"the volume's root left open", open, true, false},
        {"file record outside any volume", saved + FileRecord(0), true, false},
        {"negative chunk count", open + FileRecord(0x8000) + "I", true, false},
        {"not an archive", saved, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reset();
        server_.User("alice", "secret");
        std::vector<std::string> listed;
        const bool loads = c.zipped && ClientLoads(c.stream, listed);
        ASSERT_EQ(loads, c.loads) << "the program's own loader";
        const std::wstring name = L"ALICE-2026-12-12-11-00-00.(J)." + std::to_wstring(&c - cases) + L".OBFU.zip";
        const std::wstring path = g_Environment.historyFolders[0] + name;
        if (c.zipped)
            ASSERT_TRUE(WriteZippedInventory(path, c.stream));
        else
            ASSERT_TRUE(WriteFileBytes(path, c.stream));
        tree_->Inventory().requestedChunks.clear();
        std::unique_ptr<OSSL> client = ServerClient();
        std::string list;
        EXPECT_EQ(client->SendInventory(path, name, list), loads ? 1 : 0);
        EXPECT_EQ(client->LoggedIn(), loads);
        client.reset();
        ASSERT_TRUE(server_.WaitClosed(1, 5000));
        const std::vector<std::string> lines = server_.Lines();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "OK") != lines.end(), loads);
        bool refused = false;
        for (const RepoServer::Event& event : server_.Transcript())
            refused = refused || event.kind == "REFUSED";
        EXPECT_EQ(refused, !loads);
        if (loads) {
            EXPECT_EQ(tree_->Inventory().requestedChunks, listed);
        }
        // What the server kept is judged the same way by the validation.
        client = ServerClient();
        std::string missing;
        EXPECT_FALSE(client->ValidateInventory(name, missing));
        EXPECT_EQ(missing, loads ? Join(listed) : std::string());
    }
}

// Six upload threads connect to a new local repository at once: one key file is made, and the
// user's key and the one history folder derived from it agree with it.
TEST_F(InventoryUploadTest, SixLocalConnectionsAtOnceAgree)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::wstring host = TestDriveFolder(L'K', L"six-" + std::to_wstring(round));
        ASSERT_FALSE(host.empty());
        // The repository's folder is there (nobody is asked), its key file not yet.
        ASSERT_TRUE(CreateDirectoryW((host + L"\\VUVOZAVI").c_str(), nullptr));
        const std::vector<std::wstring> historiesBefore = ListNames(WorkingDirectory(), L"ALICE-History*");
        g_User.repositories = {ToNarrow(host)};
        g_User.repositoryKeys = {""};
        g_Environment.historyFolders = {L""};
        DialogScript yes;
        yes.okCancel = std::vector<bool>(12, true);
        ScriptDialogs(yes);
        std::vector<std::unique_ptr<OSSL>> clients;
        for (int i = 0; i < 6; ++i)
            clients.push_back(std::make_unique<OSSL>());
        std::vector<int> results(6, -1);
        std::vector<std::thread> threads;
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&, i] {
                WaitForSingleObject(start, INFINITE);
                results[i] = clients[i]->Connect(ToNarrow(host), "alice", "secret");
            });
        SetEvent(start);
        for (std::thread& thread : threads)
            thread.join();
        CloseHandle(start);
        ScriptDialogs(DialogScript());
        EXPECT_EQ(results, std::vector<int>(6, 1));
        const std::string key = GetRepKey(host + L"\\VUVOZAVI");
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(g_User.repositoryKeys, std::vector<std::string>{key});
        EXPECT_EQ(g_Environment.historyFolders,
                  std::vector<std::wstring>{WorkingDirectory() + L"\\ALICE-History-Local" + ToWide(key) + L"\\"});
        std::vector<std::wstring> historiesMade = ListNames(WorkingDirectory(), L"ALICE-History*");
        for (const std::wstring& before : historiesBefore)
            historiesMade.erase(std::remove(historiesMade.begin(), historiesMade.end(), before), historiesMade.end());
        // Saving the repository's user file makes the service's own history folder on the way (the
        // user's environment then points back at the local one); what a race would leave is a
        // second local folder.
        historiesMade.erase(std::remove(historiesMade.begin(), historiesMade.end(), L"ALICE-History"),
                            historiesMade.end());
        EXPECT_EQ(historiesMade, std::vector<std::wstring>{L"ALICE-History-Local" + ToWide(key)});
        std::shared_ptr<XRep> rep = CurrentRep();
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->Root(), clients[0]->DataArea());
        clients.clear();
        SetCurrentRep(nullptr);
    }
}

// --- local repository ---

class LocalInventoryTest : public InventoryUploadTest {
protected:
    void SetUp() override
    {
        InventoryUploadTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        host_ = ToNarrow(TestDriveFolder(L'K', ToWide(test)));
        ASSERT_FALSE(host_.empty());
        g_User.repositories = {host_};
        g_User.repositoryKeys = {""};
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        client_ = std::make_unique<OSSL>();
        ASSERT_EQ(client_->Connect(host_, "alice", "secret"), 1);
        ScriptDialogs(DialogScript());
        // The history folder is the user's: the connection derived it from the environment.
        g_Environment.historyFolders = {tree_->InventoryPath().substr(0, tree_->InventoryPath().rfind(L'\\') + 1)};
    }
    void TearDown() override
    {
        client_.reset();
        InventoryUploadTest::TearDown();
    }
    // Stores every chunk as the chunk upload would (any bytes: only their presence is judged).
    void StoreAll(const std::string& token)
    {
        for (const std::string& digest : tree_->Digests()) {
            const std::string name = token.empty() ? digest + ".zip" : digest + "." + token + "." + std::string(32, 'C');
            ASSERT_EQ(client_->SendData(ToWide(name), reinterpret_cast<const uint8_t*>("x"), 1), 1);
            uint8_t bytes[16];
            ReadHexDigest(digest, bytes, 16);
            CurrentRepFor(client_->DataArea())->AddHash(bytes);
        }
    }
    std::wstring KeptName() const
    {
        std::wstring name = tree_->InventoryName();
        return name.substr(0, name.size() - 5) + L"V.zip";
    }
    std::wstring UserFolder() const { return ToWide(host_) + L"\\VUVOZAVI\\USER\\ALICE\\"; }

    std::string host_;
    std::unique_ptr<OSSL> client_;
};

TEST_F(LocalInventoryTest, RoundTripKeepsTheValidatedCopy)
{
    std::string list;
    ASSERT_EQ(Upload(*client_, list), 1);
    EXPECT_EQ(tree_->Inventory().requestedChunks, tree_->Digests());
    StoreAll("");
    tree_->Inventory().requestedChunks.clear();
    ASSERT_EQ(Upload(*client_, list), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(tree_->Inventory().requestedChunks.empty());
    std::string missing;
    EXPECT_TRUE(client_->ValidateInventory(tree_->InventoryName(), missing));
    EXPECT_EQ(ReadFileBytes(UserFolder() + KeptName()), tree_->InventoryBytes());
    // The index with this run's stamps was written first.
    EXPECT_FALSE(ListNames(client_->DataArea(), L"Orvel-*.idx").empty());
}

// A chunk the index holds but whose file is gone, or stored under another phrase, is not held.
TEST_F(LocalInventoryTest, IndexedButUnusableChunksAreNotHeld)
{
    struct Case {
        const char* name;
        bool deleteOne;
        const char* storedToken;
        const char* currentToken;
    };
    const Case cases[] = {
        {"file deleted", true, "", ""},
        {"phrase changed", false, kToken, "FFEEDDCCBBAA99887766554433221100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Options.privateKeyEncryption = c.storedToken[0] != '\0' ? 1 : 0;
        g_User.phraseMd5Hex = c.storedToken;
        StoreAll(c.storedToken);
        const std::string gone = tree_->DigestOf(L"one");
        if (c.deleteOne) {
            uint8_t digest[16];
            ReadHexDigest(gone, digest, 16);
            ASSERT_TRUE(DeleteFileW((ChunkFolder(client_->DataArea(), digest) + ToWide(gone) + L".zip").c_str()));
        }
        g_Options.privateKeyEncryption = c.currentToken[0] != '\0' ? 1 : 0;
        g_User.phraseMd5Hex = c.currentToken;
        const std::vector<std::string> lacking = c.deleteOne ? std::vector<std::string>{gone} : tree_->Digests();
        tree_->Inventory().requestedChunks.clear();
        std::string list;
        ASSERT_EQ(Upload(*client_, list), 1);
        EXPECT_EQ(tree_->Inventory().requestedChunks, lacking);
        std::string missing;
        EXPECT_FALSE(client_->ValidateInventory(tree_->InventoryName(), missing));
        EXPECT_EQ(missing, Join(lacking));
        EXPECT_FALSE(FileExists(UserFolder() + KeptName()));
    }
}

// The upload and the validation use their own repository's index, not another destination's.
TEST_F(LocalInventoryTest, OtherRepositorysIndexIsNotUsed)
{
    StoreAll("");
    ASSERT_TRUE(CurrentRepFor(client_->DataArea())->WriteIndex());
    // Another local destination opened last: its index is the current one, and lacks everything.
    const std::wstring other = scratch_ + L"\\other-DATA";
    CreateDirectoryW(other.c_str(), nullptr);
    OpenRep(other);
    std::string list;
    ASSERT_EQ(Upload(*client_, list), 1);
    EXPECT_TRUE(tree_->Inventory().requestedChunks.empty());
}

// The wait for the repository's index ends when nothing can make it ready (never loaded, or its
// load failed) and passes the pause and abort checkpoint; it never lists chunks from an index
// that isn't there.
TEST_F(LocalInventoryTest, WaitForTheIndexEndsWhenItCantBeReady)
{
    struct Case {
        const char* name;
        bool loadFails;
        bool abort;
    };
    const Case cases[] = {
        {"never loaded", false, false},
        {"load failed", true, false},
        {"aborted while paused", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& statistics = tree_->Inventory().statistics;
        statistics.failed = 0;
        statistics.result = JOB_OK;
        tree_->Inventory().requestedChunks.clear();
        auto rep = std::make_shared<XRep>(client_->DataArea());
        if (c.loadFails) {
            const std::wstring aside = client_->DataArea() + L"-aside";
            ASSERT_TRUE(MoveFileW(client_->DataArea().c_str(), aside.c_str()));
            rep->LoadOrScan();
            ASSERT_TRUE(MoveFileW(aside.c_str(), client_->DataArea().c_str()));
            ASSERT_TRUE(rep->Failed());
        }
        SetCurrentRep(rep);
        g_Paused = c.abort ? 1 : 0;
        g_AbortRequested = c.abort ? 1 : 0;
        std::string list;
        EXPECT_EQ(Upload(*client_, list), 0);
        EXPECT_TRUE(tree_->Inventory().requestedChunks.empty());
        EXPECT_EQ(statistics.result == JOB_ABORTED, c.abort);
        if (!c.abort) {
            std::string missing;
            EXPECT_FALSE(client_->ValidateInventory(tree_->InventoryName(), missing));
            EXPECT_FALSE(FileExists(UserFolder() + KeptName()));
        }
        g_Paused = 0;
        g_AbortRequested = 0;
    }
}

// A local upload and validation of a large inventory step the progress and pass the checkpoint
// every few hundred chunks: an abort asked while paused stops either walk part way.
TEST_F(LocalInventoryTest, LargeWalksShowProgressAndStopAtAnAbort)
{
    XInventory& inventory = tree_->Inventory();
    XFile* file = tree_->File(L"one");
    ASSERT_NE(file, nullptr);
    constexpr size_t kAdded = 1500;
    for (uint32_t i = 0; i < kAdded; ++i) {
        uint8_t digest[16] = {0xA5, 0x5A};
        std::memcpy(digest + 12, &i, sizeof(i));
        inventory.LinkHash(file, digest, 1);
    }
    const size_t total = tree_->Digests().size();
    ASSERT_GT(total, kAdded);
    StatusShell shell;
    InstallShellPort(&shell);
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted while paused" : "goes on");
        inventory.statistics.failed = 0;
        inventory.statistics.result = JOB_OK;
        inventory.requestedChunks.clear();
        shell.inventoryBar.clear();
        shell.progressLines.clear();
        g_Paused = abort ? 1 : 0;
        g_AbortRequested = abort ? 1 : 0;
        std::string list;
        EXPECT_EQ(Upload(*client_, list), abort ? 0 : 1);
        EXPECT_EQ(inventory.requestedChunks.size() == total, !abort);
        EXPECT_LT(inventory.requestedChunks.size(), abort ? 300u : total + 1);
        std::string missing;
        EXPECT_FALSE(client_->ValidateInventory(tree_->InventoryName(), missing));
        const size_t listed = static_cast<size_t>(std::count(missing.begin(), missing.end(), '|'));
        EXPECT_EQ(listed == total, !abort);
        EXPECT_LT(listed, abort ? 300u : total + 1);
        EXPECT_EQ(inventory.statistics.result == JOB_ABORTED, abort);
        // The bar moved at each checkpoint, not only at the end; the validation said how far it was.
        EXPECT_GE(shell.inventoryBar.size(), abort ? 2u : total / 256 + 1);
        EXPECT_TRUE(std::is_sorted(shell.inventoryBar.begin(), shell.inventoryBar.end()));
        EXPECT_GE(shell.progressLines.size(), abort ? 2u : total / 256 + 1);
        EXPECT_FALSE(FileExists(UserFolder() + KeptName()));
    }
    g_Paused = 0;
    g_AbortRequested = 0;
}

// A failed copy of the validated inventory fails the validation and leaves no partial file.
TEST_F(LocalInventoryTest, FailedCopyFailsValidation)
{
    StoreAll("");
    ASSERT_TRUE(DeleteFileW(tree_->InventoryPath().c_str()));
    std::string missing;
    EXPECT_FALSE(client_->ValidateInventory(tree_->InventoryName(), missing));
    EXPECT_TRUE(ListNames(UserFolder(), L"*.zip*").empty());
}

BOOL WINAPI FlushDiskFull(HANDLE)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// The validated copy takes its name only once its bytes are on the disk: a failed flush fails the
// validation and leaves nothing. What a run killed mid-copy left (not written for an hour) goes
// at the next validation; a copy written just now may be another computer's, still going on.
TEST_F(LocalInventoryTest, TheKeptCopyTakesItsNameOnlyOnceOnTheDisk)
{
    StoreAll("");
    std::string missing;
    g_InventoryFlush = FlushDiskFull;
    const bool valid = client_->ValidateInventory(tree_->InventoryName(), missing);
    g_InventoryFlush = FlushFileBuffers;
    EXPECT_FALSE(valid);
    EXPECT_TRUE(ListNames(UserFolder(), L"*.zip*").empty());

    const std::wstring killed = UserFolder() + L"ALICE-2026-01-01-00-00-00.(I).0A.OBFV.zip.part";
    const std::wstring fresh = UserFolder() + L"ALICE-2026-01-02-00-00-00.(I).0B.OBFV.zip.part";
    ASSERT_TRUE(WriteFileBytes(killed, "cut short"));
    ASSERT_TRUE(WriteFileBytes(fresh, "being copied"));
    {
        ScopedHandle file(CreateFileW(killed.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER time = {{now.dwLowDateTime, now.dwHighDateTime}};
        time.QuadPart -= 2 * 36000000000ULL;
        const FILETIME earlier = {time.LowPart, time.HighPart};
        ASSERT_TRUE(SetFileTime(file.Get(), &earlier, nullptr, &earlier));
    }
    EXPECT_TRUE(client_->ValidateInventory(tree_->InventoryName(), missing));
    EXPECT_EQ(ReadFileBytes(UserFolder() + KeptName()), tree_->InventoryBytes());
    EXPECT_FALSE(FileExists(killed));
    EXPECT_TRUE(FileExists(fresh));
    DeleteFileW(fresh.c_str());
}

} // namespace
