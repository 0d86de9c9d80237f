#include <gtest/gtest.h>

#include "SSL/OSSL.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <string>
#include <vector>

// The fixture's steps around every test program that talks to the test server: the test CA goes
// into the prefix's ROOT store before them and out of it after them.
ORVEL_TEST_CHILD(TrustTestCa)
{
    return TrustCertificateFile(CurrentDirectory() + L"\\ca.pem") ? 0 : 1;
}

ORVEL_TEST_CHILD(DistrustTestCa)
{
    return DistrustCertificateFile(CurrentDirectory() + L"\\ca.pem") ? 0 : 1;
}

namespace {

constexpr wchar_t kConnectFailed[] = L"Failed to connect to server. Check your internet connection.";

class TlsSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server (run through CTest)";
        server_.Reset();
        server_.User("alice", "secret");
    }

    bool AnyLine(const std::vector<std::string>& messages, const std::string& part)
    {
        for (const std::string& message : messages)
            if (message.find(part) != std::string::npos)
                return true;
        return false;
    }

    RepoServer server_;
};

struct RefusedCase {
    const char* name;
    const char* knob;
    const char* value;
    // What the log must give as the reason (empty: any).
    const char* reason;
};

// Nothing may be sent to a server that is not the one the user named, or not a TLS server at all:
// not the login line, not a command.
TEST_F(TlsSessionTest, RefusedBeforeThePasswordGoes)
{
    const RefusedCase cases[] = {
        {"certificate of a CA not in ROOT", "cert", "other-ca", "Certificate refused"},
        {"certificate for another address", "cert", "other-address", "Certificate refused"},
        {"plain TCP sending the prompt", "mode", "plain", "TLS handshake"},
        {"stalled handshake", "mode", "stall-handshake", "timed out"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reset();
        server_.User("alice", "secret");
        server_.Knob(c.knob, c.value);
        LogCapture capture(CurrentDirectory() + L"\\refused.log");
        OSSL client;
        client.timeout = 3000;
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(client.Connect(server_.Address(), "alice", "secret"), 0);
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_FALSE(client.LoggedIn());
        EXPECT_EQ(client.Message(), kConnectFailed);
        // Within the bound, the stalled handshake too.
        EXPECT_LT(took, 6000u);
        EXPECT_TRUE(AnyLine(capture.Messages(), c.reason));
        EXPECT_TRUE(server_.Lines().empty());
        EXPECT_FALSE(client.SendCMD("LISTINVENTORIES\r\n", 1000));
        EXPECT_TRUE(server_.Lines().empty());
    }
}

// The same server with its own certificate takes the login: the refusals above are the
// certificate's and the protocol's, not the test's.
TEST_F(TlsSessionTest, TrustedCertificateForTheAddressLogsIn)
{
    OSSL client;
    ASSERT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1);
    EXPECT_TRUE(client.LoggedIn());
    EXPECT_EQ(server_.Lines(), std::vector<std::string>{"alice/secret"});
    bool tls = false;
    for (const RepoServer::Event& event : server_.Transcript())
        tls = tls || (event.kind == "TLS" && (event.text == "TLSv1.3" || event.text == "TLSv1.2"));
    EXPECT_TRUE(tls);
}

// The program runs elevated: a root that only the current user's store holds (code without
// elevation can put one there) must not make a server trusted. The same root in the machine's
// store is trusted, so the refusal is the store's, not the certificate's.
TEST_F(TlsSessionTest, ARootInTheCurrentUsersStoreAloneIsRefused)
{
    const std::wstring pem = CurrentDirectory() + L"\\..\\SslTestCa\\user-ca.pem";
    ASSERT_TRUE(FileExists(pem));
    struct Distrust {
        std::wstring pem;
        ~Distrust()
        {
            DistrustCertificateFile(pem, true);
            DistrustCertificateFile(pem, false);
        }
    } distrust{pem};
    ASSERT_TRUE(TrustCertificateFile(pem, true));
    server_.Knob("cert", "user-ca");
    {
        LogCapture capture(CurrentDirectory() + L"\\user-root.log");
        OSSL client;
        client.timeout = 3000;
        EXPECT_EQ(client.Connect(server_.Address(), "alice", "secret"), 0);
        EXPECT_FALSE(client.LoggedIn());
        EXPECT_TRUE(AnyLine(capture.Messages(), "Certificate refused"));
        EXPECT_TRUE(server_.Lines().empty()) << "the password never went";
    }
    ASSERT_TRUE(TrustCertificateFile(pem, false));
    OSSL client;
    client.timeout = 3000;
    EXPECT_EQ(client.Connect(server_.Address(), "alice", "secret"), 1) << "trusted from the machine's store";
}

// A host that does not exist or does not listen fails the connect with the user's message.
TEST_F(TlsSessionTest, UnreachableHost)
{
    OSSL client;
    client.timeout = 3000;
    // Nothing listens on this loopback address.
    EXPECT_EQ(client.Connect("127.0.0.250", "alice", "secret"), 0);
    EXPECT_EQ(client.Message(), kConnectFailed);
}

} // namespace
