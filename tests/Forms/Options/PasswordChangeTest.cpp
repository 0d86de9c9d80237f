/*
 * Changes ALICE's password through ChangePasswordEverywhere and then logs in afresh to see which
 * password each repository takes. The function reads its list of repositories and the current
 * login from the global records, so a test first creates the local repositories, then fills the
 * records, then calls it. Failures are brought about by a wrong typed password or by knobs on the
 * test server. Afterwards the outcome, the global records and the repositories have to tell the
 * same story.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Forms/Options/PasswordChange.h"
#include "tests/support/RecordingDialogs.h"
#include "SSL/OSSL.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/TestFiles.h"

#include <string>
#include <vector>

namespace {

// Cuts each character to a char, so it suits ASCII text such as the scratch paths here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Password changes over local repositories (folders of the test's own) and the repository test
// server: all or nothing, the record following only a complete change.
class PasswordChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so nothing goes on without a
        // server.
        ASSERT_TRUE(server_.Available()) << "the repository test server's fixture did not start";
        server_.Reset();
        server_.User("ALICE", "oldpass");
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name and the index are part of the folder name, which keeps the repositories
        // of different tests apart.
        for (int i = 0; i < 2; ++i)
            local_[i] = Narrow(MakeScratchDir(L"password-" + std::wstring(test.begin(), test.end()) +
                                              std::to_wstring(i)));
        g_Options.autoLogin = 0;
        g_Environment.currentDestination = 0;
    }
    // Puts an empty script in place, so that unused answers do not reach the next test.
    void TearDown() override { ScriptDialogs(DialogScript()); }

    // A local repository holding ALICE with `password`, made as a first login makes it.
    void MakeLocal(const std::string& host, const std::string& password)
    {
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        // This overwrites the global repository list with the one host, so a test must call Use
        // again after its last MakeLocal.
        Use({host});
        OSSL client;
        // The assertion leaves this helper only; the calling test goes on after a failure.
        ASSERT_EQ(client.Connect(host, "ALICE", password), 1);
        ScriptDialogs(DialogScript());
    }
    // Sets the login back to the old password and keeps the lists the same length as the
    // repository list, with one entry per repository.
    void Use(const std::vector<std::string>& repositories)
    {
        g_User.name = "ALICE";
        g_User.password = "oldpass";
        g_User.repositories = repositories;
        g_User.repositoryKeys.assign(repositories.size(), "");
        g_Environment.historyFolders.assign(repositories.size(), L"");
    }
    // Uses a new client for the question, so the answer comes from a login of its own and not from
    // an earlier connection.
    bool Accepts(const std::string& host, const std::string& password)
    {
        OSSL client;
        return client.Connect(host, "ALICE", password) == 1;
    }

    RepoServer server_;
    std::string local_[2];
};

TEST_F(PasswordChangeTest, EveryRepositoryChangesOrNoneDoes)
{
    MakeLocal(local_[0], "oldpass");
    MakeLocal(local_[1], "oldpass");
    const std::string tls = server_.Address();
    // The typed name may differ in case from ALICE. A null status stands for some message whose
    // wording is not fixed, though it may not be empty.
    struct Case {
        const char* name;
        std::vector<std::string> repositories;
        const char* typedUser;
        const char* typedPassword;
        const char* alterFail;
        bool changed;
        const wchar_t* status;
    };
    const Case cases[] = {
        {"local", {local_[0]}, "alice", "oldpass", "0", true, L"Password Change Successful!"},
        {"two local", {local_[0], local_[1]}, "ALICE", "oldpass", "0", true, L"Password Change Successful!"},
        {"local and TLS", {local_[0], tls}, "alice", "oldpass", "0", true, L"Password Change Successful!"},
        {"TLS refuses after local changed", {local_[0], tls}, "alice", "oldpass", "1", false,
         L"Password Change Failed!"},
        {"wrong current password", {local_[0], tls}, "alice", "typo", "0", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every repository starts from the old password.
        for (const std::string& host : {local_[0], local_[1]}) {
            // After a successful case the folder still holds newpass1, so the old password is put
            // back through a login with the new one. After a refused change there is nothing to
            // do.
            if (!Accepts(host, "oldpass")) {
                OSSL client;
                ASSERT_EQ(client.Connect(host, "ALICE", "newpass1"), 1);
                ASSERT_EQ(client.AlterPassword("oldpass"), 1);
            }
        }
        server_.User("ALICE", "oldpass");
        server_.Knob("alter_fail", c.alterFail);
        Use(c.repositories);
        // Starts at 1 so that the 0 expected below has to come from the call.
        g_Environment.currentDestination = 1;
        const PasswordChangeOutcome outcome = ChangePasswordEverywhere(c.typedUser, c.typedPassword, "newpass1");
        server_.Knob("alter_fail", "0");
        EXPECT_EQ(outcome.changed, c.changed);
        if (c.status != nullptr)
            EXPECT_EQ(outcome.status, c.status);
        else
            EXPECT_FALSE(outcome.status.empty());
        EXPECT_EQ(g_Environment.currentDestination, 0);
        EXPECT_EQ(g_User.password, c.changed ? "newpass1" : "oldpass");
        EXPECT_EQ(g_User.name, "ALICE");
        for (const std::string& host : c.repositories) {
            SCOPED_TRACE(host);
            // Both passwords are tried, since a repository that took the new one and still opened
            // with the old would otherwise pass. In the case where TLS refuses, the local
            // repository must be back on the old password.
            EXPECT_EQ(Accepts(host, "newpass1"), c.changed);
            EXPECT_EQ(Accepts(host, "oldpass"), !c.changed);
        }
    }
}

TEST_F(PasswordChangeTest, AStalledServerEndsWithinTheClientsLimitsAndChangesNothing)
{
    MakeLocal(local_[0], "oldpass");
    server_.Knob("reply_stall", "1");
    // The local repository comes first in the list and the stalled server second.
    Use({local_[0], server_.Address()});
    const DWORD start = GetTickCount();
    const PasswordChangeOutcome outcome = ChangePasswordEverywhere("alice", "oldpass", "newpass1");
    server_.Knob("reply_stall", "0");
    EXPECT_FALSE(outcome.changed);
    // The limit is two minutes in milliseconds. The unsigned difference stays right even if the
    // tick count wraps in between.
    EXPECT_LT(GetTickCount() - start, 120000u);
    EXPECT_TRUE(Accepts(local_[0], "oldpass"));
    EXPECT_EQ(g_User.password, "oldpass");
    EXPECT_EQ(g_Environment.currentDestination, 0);
}

// The text is cut where "QUOR>" begins, which leaves the blank before it: "Login failed ". With
// the marker at the very start nothing would remain, so the text is kept whole, and an empty text
// gets a general message.
TEST(PasswordChangeTextTest, RefusalTexts)
{
    EXPECT_EQ(LoginRefusalText(L""), L"Failed to connect.");
    EXPECT_EQ(LoginRefusalText(L"Login failed QUOR>"), L"Login failed ");
    EXPECT_EQ(LoginRefusalText(L"QUOR> only"), L"QUOR> only");
    EXPECT_EQ(LoginRefusalText(L"Bad password"), L"Bad password");
}

} // namespace
