#include <gtest/gtest.h>

#include "SSL/OSSL.h"
#include "SSL/TlsLibrary.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <openssl/crypto.h>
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

// The folder text the TLS library reports for `which` ("OPENSSLDIR: \"C:/...\""), unquoted.
std::wstring LibraryFolder(int which)
{
    const std::string reported = OpenSSL_version(which);
    const size_t first = reported.find('"');
    const size_t last = reported.rfind('"');
    if (first == std::string::npos || last <= first)
        return std::wstring();
    const std::string folder = reported.substr(first + 1, last - first - 1);
    return std::wstring(folder.begin(), folder.end());
}

// Resolved as Windows resolves it from the current folder (a path without a drive lands on the
// current drive's root).
std::wstring Resolved(const std::wstring& path)
{
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : std::wstring();
}

void MakeFolders(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring program(path, length);
    return program.substr(0, program.rfind(L'\\'));
}

} // namespace

// A fresh process (the library's one configuration step is still to come) that opens a TLS
// session with a configuration planted where the library would look for one.
ORVEL_TEST_CHILD(TlsSessionWithPlantedConfiguration)
{
    RepoServer server;
    if (!server.Available())
        return 2;
    OSSL client;
    client.timeout = 5000;
    return client.Connect(server.Address(), "alice", "secret") == 1 && client.LoggedIn() ? 0 : 1;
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

// The program runs elevated: the TLS library must not read a configuration file (which can name
// a DLL to load) from a folder a plain user could create. Whatever folder the library reports is
// planted with one naming a module that leaves a marker; the session still works and nothing loads.
TEST_F(TlsSessionTest, APlantedLibraryConfigurationLoadsNoModule)
{
    EXPECT_TRUE(TlsLibraryStarted());
    const std::wstring module = ProgramFolder() + L"\\TlsMarkerModule.dll";
    const std::wstring marker = module + L".loaded";
    ASSERT_TRUE(FileExists(module));
    DeleteFileW(marker.c_str());

    std::wstring folder = Resolved(LibraryFolder(OPENSSL_DIR));
    ASSERT_FALSE(folder.empty());
    for (wchar_t& c : folder)
        c = c == L'/' ? L'\\' : c;
    MakeFolders(folder);
    const std::wstring configuration = folder + L"\\openssl.cnf";
    struct Remove {
        std::wstring path;
        ~Remove() { DeleteFileW(path.c_str()); }
    } remove{configuration};
    std::string text = "openssl_conf = planted\n[planted]\nproviders = planted_providers\n"
                       "[planted_providers]\nmarker = marker_section\n[marker_section]\nmodule = ";
    for (wchar_t c : module)
        text += static_cast<char>(c == L'\\' ? '/' : c);
    text += "\nactivate = 1\n";
    ASSERT_TRUE(WriteFileBytes(configuration, text));

    EXPECT_EQ(RunChild("TlsSessionWithPlantedConfiguration", CurrentDirectory()), 0) << "the session works";
    EXPECT_FALSE(FileExists(marker)) << "the planted configuration's module was loaded";
    DeleteFileW(marker.c_str());
}

// The library's own folders (configuration, engines, modules) name the program's folder under
// Program Files, which only administrators can write, with its drive: no folder of the build
// machine, none that resolves against whatever drive is current.
TEST(TlsLibraryFolders, NameTheProgramsAdministratorsOnlyFolder)
{
    for (int which : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
        const std::wstring folder = LibraryFolder(which);
        SCOPED_TRACE(OpenSSL_version(which));
        ASSERT_GE(folder.size(), 3u);
        EXPECT_TRUE(iswalpha(folder[0]) && folder[1] == L':' && (folder[2] == L'/' || folder[2] == L'\\'));
        EXPECT_EQ(folder.rfind(L"C:/Program Files/Orvel/Orvel Backup/ssl", 0), 0u);
    }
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
