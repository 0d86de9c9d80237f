#include <gtest/gtest.h>

#include "SSL/OSSL.h"
#include "tests/SSL/support/RepoServer.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

const std::string kFailure = "Invalid user name or password.\r\n";

class OsslLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server (run through CTest)";
        server_.Reset();
        server_.User("alice", "secret");
    }

    RepoServer server_;
};

struct LoginCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> knobs;
    const char* password;
    uint32_t timeout;
    int result;
    // The login's message (for a refusal: the server's text).
    std::string message;
    // Login lines the server received before the session closed.
    size_t loginLines;
    // The session is ended by the client (it does not wait for our Disconnect).
    bool endsByItself;
    ULONGLONG atLeastMs;
    ULONGLONG belowMs;
};

// How the login's answers end the login, and that the result and the session's flags agree.
TEST_F(OsslLoginTest, LoginAnswers)
{
    const LoginCase cases[] = {
        {"accepted in two writes", {{"login_reply", "two-writes"}}, "secret", 15000, 1, "", 1, false, 0, 3000},
        {"prompt alone", {{"login_reply", "prompt-only"}}, "secret", 15000, 1, "", 1, false, 0, 3000},
        // The prompt behind "Authorized" in one write ends the wait at once.
        {"accepted in one write", {}, "secret", 15000, 1, "", 1, false, 0, 1500},
        {"markers split over writes", {{"split_marker", "1"}}, "secret", 15000, 1, "", 1, false, 0, 3000},
        {"refused, prompt in the same write", {}, "wrong", 15000, 0, kFailure + "QUOR LOGIN>\r\n", 1, false, 0, 3000},
        // Each prompt gets the line again; the third ends the session.
        {"refused, prompt apart", {{"login_fail", "apart"}}, "wrong", 15000, 0, kFailure, 2, true, 0, 3000},
        {"no answer", {{"login_silent", "1"}}, "secret", 2500, 0, "", 1, true, 2500, 6000},
        // An answer after 3 s is still waited for.
        {"answer after 3 s", {{"login_delay", "3"}}, "secret", 15000, 1, "", 1, false, 3000, 8000},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reset();
        server_.User("alice", "secret");
        for (const auto& knob : c.knobs)
            server_.Knob(knob.first, knob.second);
        OSSL client;
        client.timeout = c.timeout;
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(client.Connect(server_.Address(), "alice", c.password), c.result);
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
        EXPECT_EQ(client.LoggedIn(), c.result == 1);
        EXPECT_EQ(client.Message(), std::wstring(c.message.begin(), c.message.end()));
        if (c.endsByItself) {
            EXPECT_TRUE(server_.WaitClosed(1, 5000));
        }
        const std::vector<std::string> lines = server_.Lines();
        EXPECT_EQ(lines.size(), c.loginLines);
        for (const std::string& line : lines)
            EXPECT_EQ(line, std::string("alice/") + c.password);
        EXPECT_EQ(client.LoggedIn(), c.result == 1);
    }
}

// A login answered after its wait ran out does not log the client in afterwards: the result it
// gave and its flags stay the same.
TEST_F(OsslLoginTest, AnswerAfterTheWaitChangesNothing)
{
    server_.Knob("login_delay", "2");
    OSSL client;
    client.timeout = 1000;
    EXPECT_EQ(client.Connect(server_.Address(), "alice", "secret"), 0);
    Sleep(2500);
    EXPECT_FALSE(client.LoggedIn());
    EXPECT_FALSE(client.SendCMD("LISTUPDATES2\r\n", 2000));
    EXPECT_EQ(server_.Lines(), std::vector<std::string>{"alice/secret"});
}

// Line breaks or a zero byte in what the user typed would start a command of their own: nothing
// is sent then.
TEST_F(OsslLoginTest, UnsendableTextRefusedBeforeSending)
{
    const std::string users[] = {"alice", "alice\r\nLISTINVENTORIES", "ali\nce", std::string("ali\0ce", 6)};
    const std::string passwords[] = {"secret\r\nLISTINVENTORIES", "secret", "secret", "secret"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        OSSL client;
        EXPECT_EQ(client.Connect(server_.Address(), users[i], passwords[i]), 0);
        EXPECT_FALSE(client.LoggedIn());
    }
    EXPECT_EQ(server_.Sessions(), 0);

    OSSL client;
    ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
    EXPECT_EQ(client.AlterPassword("new\r\nLISTINVENTORIES"), 0);
    EXPECT_EQ(client.AlterPassword(std::string("new\0x", 5)), 0);
    EXPECT_EQ(server_.Lines(), std::vector<std::string>{"alice/secret"});
}

TEST_F(OsslLoginTest, AlterPassword)
{
    server_.Knob("alter_fail", "1");
    {
        OSSL client;
        ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
        EXPECT_EQ(client.AlterPassword("changed"), 0);
    }
    server_.Knob("alter_fail", "0");
    {
        OSSL client;
        ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
        EXPECT_EQ(client.AlterPassword("changed"), 1);
    }
    OSSL old;
    EXPECT_EQ(old.Connect(server_.Address(), "alice", "secret"), 0);
    OSSL renewed;
    EXPECT_EQ(renewed.Connect(server_.Address(), "alice", "changed"), 1);
}

struct CommandCase {
    const char* line;
    const char* reply;
};

// Replies of one or more lines come back whole, one per command, in order.
TEST_F(OsslLoginTest, CommandsAfterLogin)
{
    server_.Knob("updates", "OrvelBackup-3.00.004.exe\r\nOrvelBackup-3.00.005.exe\r\n");
    OSSL client;
    ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
    const CommandCase cases[] = {
        {"\r\n", "QUOR>\r\n"},
        {"FROBNICATE\r\n", "Unknown Command.\r\nQUOR>\r\n"},
        {"LISTUPDATES2\r\n", "OrvelBackup-3.00.004.exe\r\nOrvelBackup-3.00.005.exe\r\nQUOR>\r\n"},
        {"\r\n", "QUOR>\r\n"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(client.SendCMD(c.line, 5000));
        EXPECT_EQ(client.Reply(), c.reply);
    }
    std::string updates;
    EXPECT_EQ(client.ListUpdates(updates), 1);
    EXPECT_EQ(updates, "OrvelBackup-3.00.004.exe\r\nOrvelBackup-3.00.005.exe\r\nQUOR>\r\n");
}

// A reply that never comes ends the session after the wait; the next command fails at once.
TEST_F(OsslLoginTest, StalledReplyEndsTheSession)
{
    OSSL client;
    ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
    server_.Knob("reply_stall", "1");
    // Knobs apply to sessions made later: this one's replies stall from a new session on.
    OSSL stalled;
    ASSERT_EQ(stalled.Connect(server_.Address(), "alice", "secret"), 1);
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(stalled.SendCMD("\r\n", 1000));
    EXPECT_GE(GetTickCount64() - start, 1000u);
    EXPECT_FALSE(stalled.LoggedIn());
    start = GetTickCount64();
    EXPECT_FALSE(stalled.SendCMD("\r\n", 5000));
    EXPECT_LT(GetTickCount64() - start, 500u);
    EXPECT_TRUE(client.SendCMD("\r\n", 5000));
}

// Closing a session wakes its receive thread and joins it at once.
TEST_F(OsslLoginTest, ClosingJoinsTheReceiveThread)
{
    for (int i = 0; i < 3; ++i) {
        OSSL client;
        ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(client.Disconnect(), 1);
        EXPECT_LT(GetTickCount64() - start, 1000u);
        EXPECT_FALSE(client.LoggedIn());
    }
    EXPECT_TRUE(server_.WaitClosed(3, 5000));
}

} // namespace
