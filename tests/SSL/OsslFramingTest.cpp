#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/JobState.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XString.h"
#include "Class/XUser.h"
#include "Base/JobFlags.h"
#include "Base/JobWait.h"
#include "SSL/OSSL.h"
#include "SSL/ReplyHandOff.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Bytes with zeros among them, and the prompt's own bytes, so nothing in them can pass for text.
std::string PayloadOf(size_t size)
{
    std::string bytes(size, '\0');
    const char pattern[] = "QUOR>\r\n\0Receive x 9\r\n\0\xFF";
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (i % 7 == 3) ? '\0' : pattern[(i / 3) % (sizeof(pattern) - 1)];
    return bytes;
}

class OsslFramingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server (run through CTest)";
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        temp_ = MakeScratchDir(L"Temp") + L"\\";
        g_Environment.tempFolder = temp_;
    }

    // Puts a file into the user's store on the server.
    void Store(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(WriteFileBytes(server_.StoreFolder("ALICE") + L"\\" + std::wstring(name.begin(), name.end()), bytes));
    }
    std::wstring TempPath(const std::string& name) const { return temp_ + std::wstring(name.begin(), name.end()); }

    std::unique_ptr<OSSL> LoggedInClient()
    {
        auto client = std::make_unique<OSSL>();
        EXPECT_EQ(client->Connect(server_.Address(), "alice", "secret"), 1);
        return client;
    }

    RepoServer server_;
    std::wstring temp_;
};

// Payloads of every size around a TLS record's 16,384 bytes, with the closing prompt in its own
// write and in the payload's last write, arrive whole, and the session stays in step.
TEST_F(OsslFramingTest, PayloadsAroundRecordSizes)
{
    const size_t sizes[] = {21, 16383, 16384, 16385, 100000};
    for (const char* together : {"0", "1"}) {
        server_.Reset();
        server_.User("alice", "secret");
        server_.Knob("payload_with_prompt", together);
        std::unique_ptr<OSSL> client = LoggedInClient();
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string("prompt in the payload's write: ") + together + ", size " + std::to_string(size));
            const std::string name = "ALICE-" + std::to_string(size) + ".zip";
            const std::string bytes = PayloadOf(size);
            Store(name, bytes);
            const ULONGLONG start = GetTickCount64();
            EXPECT_EQ(client->DownloadFile(name), 1);
            EXPECT_LT(GetTickCount64() - start, 5000u);
            EXPECT_EQ(client->PayloadReceived(), static_cast<int32_t>(size));
            EXPECT_TRUE(ReadFileBytes(TempPath(name)) == bytes);
            ASSERT_TRUE(client->SendCMD("\r\n", 5000));
            EXPECT_EQ(client->Reply(), "QUOR>\r\n");
        }
    }
}

// A large user file comes whole, and the room it took is given back as soon as it is written.
TEST_F(OsslFramingTest, LargePayloadGrowsTheBuffer)
{
    const std::string bytes = PayloadOf(40000000);
    Store("ALICE-large.zip", bytes);
    std::unique_ptr<OSSL> client = LoggedInClient();
    EXPECT_EQ(client->DownloadFile("ALICE-large.zip"), 1);
    EXPECT_TRUE(ReadFileBytes(TempPath("ALICE-large.zip")) == bytes);
    // The file is on disk: its room goes with the download, not at the session's end.
    EXPECT_EQ(client->PayloadRoomSize(), 0u) << "a whole user file's room after its download";
    EXPECT_TRUE(client->SendCMD("\r\n", 5000));
}

// A payload that ends early fails at once, leaves no file and ends the session.
TEST_F(OsslFramingTest, ShortPayloadThenClose)
{
    server_.Knob("short_payload", "10");
    Store("ALICE-short.zip", PayloadOf(100000));
    std::unique_ptr<OSSL> client = LoggedInClient();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(client->DownloadFile("ALICE-short.zip"), 0);
    EXPECT_LT(GetTickCount64() - start, 3000u);
    EXPECT_FALSE(FileExists(TempPath("ALICE-short.zip")));
    EXPECT_FALSE(client->LoggedIn());
    EXPECT_FALSE(client->SendCMD("\r\n", 5000));
}

// A large user file that comes short and then stalls leaves no memory behind: its room goes when
// the download fails, and stays gone once the session has ended. The stall is judged (the user
// stops the job, as one does when a download hangs) only once all that comes has come, however long
// a loaded machine takes to bring it: the download itself has no limit.
TEST_F(OsslFramingTest, AStalledUserFileGivesItsRoomBack)
{
    const size_t size = 40000000;
    Store("ALICE-stalled.zip", PayloadOf(size));
    server_.Knob("short_payload", "10");
    server_.Knob("short_then", "stall");
    std::unique_ptr<OSSL> client = LoggedInClient();
    client->timeout = JobWait::kNoLimit;
    // The restore that downloads it, which the user stops.
    auto job = std::make_shared<XInventory>();
    job->restoreRunning = 1;
    ReplaceInventory(job);
    int downloaded = -1;
    std::atomic<bool> ended{false};
    std::thread download([&] {
        downloaded = client->DownloadFile("ALICE-stalled.zip");
        ended = true;
    });
    // Until the bytes have come, or the download has ended without them.
    JobWait().IgnoreJob().Slice(20).Until(
        [&] { return ended || client->PayloadReceived() == static_cast<int32_t>(size - 10); });
    const bool came = client->PayloadReceived() == static_cast<int32_t>(size - 10);
    g_Paused = 1;
    g_AbortRequested = 1;
    download.join();
    g_Paused = 0;
    g_AbortRequested = 0;
    ReplaceInventory(nullptr);
    EXPECT_TRUE(came) << "most of the file came";
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(client->PayloadReceived(), static_cast<int32_t>(size - 10));
    EXPECT_FALSE(FileExists(TempPath("ALICE-stalled.zip")));
    EXPECT_FALSE(client->LoggedIn());
    EXPECT_EQ(client->PayloadRoomSize(), 0u) << "after the download failed";
    client->DropLogin();
    EXPECT_EQ(client->PayloadRoomSize(), 0u) << "after the session's end";
}

// The payload's wait counts from the last bytes that came: a slow payload comes whole, a stalled
// one is given up after the limit.
TEST_F(OsslFramingTest, PayloadWaitCountsFromProgress)
{
    const std::string bytes = PayloadOf(100000);
    Store("ALICE-slow.zip", bytes);
    server_.Knob("payload_pace", "0.4");
    std::unique_ptr<OSSL> client = LoggedInClient();
    client->timeout = 1000;
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(client->DownloadFile("ALICE-slow.zip"), 1);
    EXPECT_GT(GetTickCount64() - start, 2000u);
    EXPECT_TRUE(ReadFileBytes(TempPath("ALICE-slow.zip")) == bytes);

    server_.Knob("payload_pace", "0");
    server_.Knob("short_payload", "10");
    server_.Knob("short_then", "stall");
    std::unique_ptr<OSSL> stalled = LoggedInClient();
    stalled->timeout = 1000;
    start = GetTickCount64();
    EXPECT_EQ(stalled->DownloadFile("ALICE-slow.zip"), 0);
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 3000u);
    EXPECT_FALSE(stalled->LoggedIn());
    EXPECT_FALSE(FileExists(TempPath("ALICE-slow.zip")));
}

// Markers split over two writes (the announcement, the prompts) are found; a long listing
// spanning many records ends at its prompt.
TEST_F(OsslFramingTest, SplitMarkers)
{
    server_.Knob("split_marker", "1");
    std::string names;
    for (int i = 0; i < 3000; ++i)
        names += (i > 0 ? "|" : "") + std::string("ALICE-2031-01-01-00-00-") + std::to_string(1000 + i) + ".(C).OBFU.zip";
    server_.Knob("listing_extra", names);
    const std::string bytes = PayloadOf(5000);
    Store("ALICE-split.zip", bytes);
    std::unique_ptr<OSSL> client = LoggedInClient();
    EXPECT_EQ(client->DownloadFile("ALICE-split.zip"), 1);
    EXPECT_TRUE(ReadFileBytes(TempPath("ALICE-split.zip")) == bytes);
    ASSERT_TRUE(client->SendCMD("LISTINVENTORIES\r\n", 5000));
    EXPECT_GT(client->Reply().size(), 100000u);
    EXPECT_EQ(client->Reply().substr(client->Reply().size() - 7), "QUOR>\r\n");
    EXPECT_EQ(client->Reply().find("ALICE-split.zip\r\nALICE-2031-01-01-00-00-1000.(C).OBFU.zip\r\n"), 0u);
}

// A reply that comes after the command's wait is not taken for the next command's.
TEST_F(OsslFramingTest, LateReply)
{
    Store("ALICE-late.zip", PayloadOf(100));
    server_.Knob("reply_delay", "2");
    std::unique_ptr<OSSL> client = LoggedInClient();
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(client->DownloadFile("ALICE-late.zip"), 0);
    EXPECT_LT(GetTickCount64() - start, 1800u);
    start = GetTickCount64();
    EXPECT_FALSE(client->SendCMD("\r\n", 5000));
    EXPECT_LT(GetTickCount64() - start, 500u);
    EXPECT_TRUE(client->Reply().empty());
}

struct RefusedDownload {
    const char* name;
    const char* announce;
    // The session goes on after the refusal.
    bool sessionGoesOn;
};

// Downloads that fail leave no file; an announcement whose count can't be framed ends the session.
TEST_F(OsslFramingTest, RefusedDownloads)
{
    Store("ALICE-present.zip", PayloadOf(100));
    const RefusedDownload cases[] = {
        {"ALICE-missing.zip", "", true},
        {"ALICE-present.zip", "abc", false},
        {"ALICE-present.zip", "99999999999", false},
        {"ALICE-present.zip", "-5", false},
        {"ALICE-present.zip", "0x40", false},
    };
    for (const RefusedDownload& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " announced as " + c.announce);
        server_.Knob("announce", c.announce);
        std::unique_ptr<OSSL> client = LoggedInClient();
        EXPECT_EQ(client->DownloadFile(c.name), 0);
        EXPECT_FALSE(FileExists(TempPath(c.name)));
        EXPECT_EQ(client->SendCMD("\r\n", 3000), c.sessionGoesOn);
    }
}

// A user file announced above the download's limit is refused before "OK" (no room is made for it,
// no payload asked for) and the session ends at once.
TEST_F(OsslFramingTest, OversizedUserFileRefusedBeforeOk)
{
    Store("ALICE-huge.zip", PayloadOf(100));
    for (const int64_t announced : {int64_t{OSSL::kMaxUserFileBytes} + 1, int64_t{INT32_MAX}}) {
        SCOPED_TRACE(announced);
        server_.Reset();
        server_.User("alice", "secret");
        server_.Knob("announce", std::to_string(announced));
        std::unique_ptr<OSSL> client = LoggedInClient();
        client->timeout = 1000;
        EXPECT_EQ(client->DownloadFile("ALICE-huge.zip"), 0);
        EXPECT_FALSE(FileExists(TempPath("ALICE-huge.zip")));
        EXPECT_FALSE(client->LoggedIn());
        EXPECT_FALSE(client->SendCMD("\r\n", 1000));
        const std::vector<std::string> lines = server_.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "OK"), 0);
    }
}

// The payload's room grows with the bytes that arrive, never to what an announcement claims, and
// is given back once the payload is whole (or the receive thread has been joined).
TEST(ReplyHandOffRoom, TheRoomGrowsWithTheBytesAndIsGivenBack)
{
    ReplyHandOff handOff;
    ASSERT_TRUE(handOff.ExpectPayload(OSSL::kMaxUserFileBytes));
    EXPECT_EQ(handOff.PayloadRoomSize(), 0u) << "an announcement alone claims nothing";
    size_t room = 0;
    ASSERT_NE(handOff.PayloadRoom(room), nullptr);
    EXPECT_GT(room, 0u);
    EXPECT_LE(room, 4u * 1024 * 1024) << "a first read gets a room of its own size, not the announced one";
    const std::vector<uint8_t> bytes(5 * 1024 * 1024 + 7, 'x');
    handOff.TakeText(bytes.data(), bytes.size());
    EXPECT_EQ(handOff.PayloadReceived(), static_cast<int32_t>(bytes.size()));
    EXPECT_GE(handOff.PayloadRoomSize(), bytes.size());
    EXPECT_LE(handOff.PayloadRoomSize(), 2 * bytes.size()) << "grown as the bytes came";
    handOff.ReleasePayload(false);
    EXPECT_GE(handOff.PayloadRoomSize(), bytes.size()) << "the receive thread may still write into a due payload";

    const std::string whole(3000000, 'y');
    ASSERT_TRUE(handOff.ExpectPayload(static_cast<int32_t>(whole.size())));
    handOff.TakeText(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    ASSERT_EQ(handOff.PayloadReceived(), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(handOff.Payload()), whole.size()), whole);
    handOff.ReleasePayload(false);
    EXPECT_EQ(handOff.PayloadRoomSize(), 0u) << "a whole payload's memory goes with it";

    ASSERT_TRUE(handOff.ExpectPayload(100));
    handOff.TakeText(bytes.data(), 10);
    handOff.ReleasePayload(true);
    EXPECT_EQ(handOff.PayloadRoomSize(), 0u) << "after the receive thread was joined, whatever the payload's state";
}

// A transfer's room goes back on its way out when it is not kept for the next payload, and in any
// case once the session has ended, but never while the receive thread may still write into it or a
// transfer still reads it.
TEST(ReplyHandOffRoom, TheRoomGoesWithTheTransferOrTheSession)
{
    enum class Step { EndTransfer, EndSession, ReceiverStops };
    struct Case {
        const char* name;
        bool keepRoom;
        bool whole;
        std::vector<std::pair<Step, bool>> steps; // each step, and whether the room is kept after it
    };
    const Case cases[] = {
        {"a chunk's room serves the next one until the session ends", true, true,
         {{Step::EndTransfer, true}, {Step::EndSession, true}, {Step::ReceiverStops, false}}},
        {"a user file's room goes with it", false, true, {{Step::EndTransfer, false}}},
        {"a payload cut short waits for the receive thread to stop", false, false,
         {{Step::EndSession, true}, {Step::EndTransfer, true}, {Step::ReceiverStops, false}}},
        {"a kept room of an ended session goes when the thread has stopped", true, false,
         {{Step::EndSession, true}, {Step::ReceiverStops, true}, {Step::EndTransfer, false}}},
        {"the thread's stop leaves the room to the transfer that reads it", false, true,
         {{Step::EndSession, true}, {Step::ReceiverStops, true}, {Step::EndTransfer, false}}},
    };
    const std::vector<uint8_t> bytes(300000, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyHandOff handOff;
        handOff.BeginTransfer();
        ASSERT_TRUE(handOff.ExpectPayload(static_cast<int32_t>(bytes.size())));
        handOff.TakeText(bytes.data(), c.whole ? bytes.size() : bytes.size() / 2);
        handOff.EndPayload();
        ASSERT_GT(handOff.PayloadRoomSize(), 0u);
        for (const auto& step : c.steps) {
            switch (step.first) {
            case Step::EndTransfer:
                handOff.EndTransfer(c.keepRoom);
                break;
            case Step::EndSession:
                handOff.End(L"ended");
                break;
            case Step::ReceiverStops:
                handOff.ReceiverStopped();
                break;
            }
            EXPECT_EQ(handOff.PayloadRoomSize() > 0, step.second) << "after step " << static_cast<int>(step.first);
        }
    }
}

// A server that announces a user file at the limit and sends none of it claims no memory for it
// (the room would be the whole announcement, zero-filled, and kept).
TEST_F(OsslFramingTest, ABareAnnouncementClaimsNoMemory)
{
    Store("ALICE-bare.zip", PayloadOf(100));
    server_.Knob("announce", std::to_string(OSSL::kMaxUserFileBytes));
    server_.Knob("announce_then", "close");
    PROCESS_MEMORY_COUNTERS before = {};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before)));
    {
        std::unique_ptr<OSSL> client = LoggedInClient();
        client->timeout = 3000;
        EXPECT_EQ(client->DownloadFile("ALICE-bare.zip"), 0);
        EXPECT_FALSE(FileExists(TempPath("ALICE-bare.zip")));
        EXPECT_EQ(client->PayloadReceived(), 0);
    }
    PROCESS_MEMORY_COUNTERS after = {};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after)));
    const SIZE_T limit = 128u * 1024 * 1024;
    EXPECT_LT(after.PeakWorkingSetSize, before.PeakWorkingSetSize + limit)
        << "peak before " << before.PeakWorkingSetSize << ", after " << after.PeakWorkingSetSize;
    EXPECT_LT(after.WorkingSetSize, before.WorkingSetSize + limit);
}

// A name that would leave the Temp folder is never asked for.
TEST_F(OsslFramingTest, UnsafeNamesNotRequested)
{
    std::unique_ptr<OSSL> client = LoggedInClient();
    for (const char* name : {"..\\x", "C:\\x", "a\\b", "a/b", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(client->DownloadFile(name), 0);
        EXPECT_EQ(client->DownloadUpdate(name), 0);
    }
    EXPECT_EQ(server_.Lines(), std::vector<std::string>{"alice/secret"});
}

// A file of 20 bytes or less is no user file; it stays in the Temp folder.
TEST_F(OsslFramingTest, TwentyBytesOrLess)
{
    Store("ALICE-20.zip", PayloadOf(20));
    Store("ALICE-0.zip", "");
    std::unique_ptr<OSSL> client = LoggedInClient();
    EXPECT_EQ(client->DownloadFile("ALICE-20.zip"), 0);
    EXPECT_EQ(ReadFileBytes(TempPath("ALICE-20.zip")), PayloadOf(20));
    EXPECT_EQ(client->DownloadFile("ALICE-0.zip"), 0);
    EXPECT_TRUE(client->SendCMD("\r\n", 3000));
}

// An inventory saved by the inventory writer comes back through the protocol and loads.
TEST_F(OsslFramingTest, DownloadedInventoryLoads)
{
    const std::wstring history = MakeScratchDir(L"hist") + L"\\";
    g_Environment.historyFolders = {history};
    g_Environment.currentDestination = 0;
    const auto savedDrives = g_Options.backupDrives;
    g_Options.backupDrives = {L"C:\\"};
    g_User.name = "ALICE";
    std::wstring name;
    {
        XInventory saved;
        saved.MakeRunName();
        ASSERT_NE(saved.FindOrAddVolume(L"C:\\", L""), nullptr);
        ASSERT_TRUE(saved.SaveInventory());
        name = saved.runName;
    }
    g_Options.backupDrives = savedDrives;
    const std::string narrow(name.begin(), name.end());
    Store(narrow, ReadFileBytes(history + name));
    ASSERT_TRUE(DeleteFileW((history + name).c_str()));

    std::unique_ptr<OSSL> client = LoggedInClient();
    ASSERT_EQ(client->DownloadFile(narrow), 1);
    ASSERT_TRUE(MoveFileW(TempPath(narrow).c_str(), (history + name).c_str()));
    XInventory loaded;
    ASSERT_TRUE(loaded.FLoadB(name));
    ASSERT_NE(loaded.firstVolume, nullptr);
    EXPECT_EQ(XWString(loaded.firstVolume->name), L"C:\\");
}

} // namespace
