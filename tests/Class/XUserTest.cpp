#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/PasswordVerifier.h"
#include "Class/XEnvironment.h"
#include "Class/XUser.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class XUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"User-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        g_Environment.historyFolders = {L""};
        g_Environment.currentDestination = 0;
    }
    void TearDown() override { scope_.reset(); }
    std::string UserText()
    {
        return ReadConfigArchive(scratch_ + L"\\User.cfg", kConfigReadLimit, kArchivePassword).text;
    }
    std::wstring scratch_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
};

TEST_F(XUserTest, SaveLoadAndClearSavedLogin)
{
    XUser user;
    user.name = "alice";
    user.password = "pw";
    user.repositoryText = "host.example  other.example";
    user.secretPhrase = "phrase";
    user.phraseMd5Hex = "000102030405060708090A0B0C0D0E0F";
    user.phraseSha256Hex = std::string(64, 'f');
    ASSERT_EQ(user.save(), 1);
    EXPECT_EQ(user.name, "ALICE");
    EXPECT_EQ(UserText(), "<USERINFO>\n<ALICE>\n<pw>\n<host.example  other.example>\n<phrase>\n"
                          "<000102030405060708090A0B0C0D0E0F>\n<" + std::string(64, 'f') + ">\n");
    EXPECT_EQ(g_Environment.tempFolder, scratch_ + L"\\Temp\\");
    EXPECT_TRUE(FileExists(scratch_ + L"\\Temp"));

    XUser loaded;
    ASSERT_EQ(loaded.load(), 1);
    EXPECT_EQ(loaded.name, "ALICE");
    EXPECT_EQ(loaded.password, "pw");
    EXPECT_EQ(loaded.repositories, (std::vector<std::string>{"host.example", "other.example"}));
    EXPECT_EQ(loaded.repositoryKeys.size(), 2u);
    EXPECT_EQ(g_Environment.historyFolders.size(), 2u);
    EXPECT_EQ(loaded.phraseMd5[15], 0x0F);
    EXPECT_EQ(loaded.phraseSha256[31], 0xFF);
    EXPECT_EQ(g_Environment.historyFolders[0], scratch_ + L"\\ALICE-History\\");
    EXPECT_TRUE(FileExists(scratch_ + L"\\ALICE-History"));

    // The phrase is no login credential: clearing the saved login keeps it and its digests, or
    // the next backups would go out unencrypted while private-key encryption stays on.
    ASSERT_EQ(loaded.ClearSavedLogin(), 1);
    EXPECT_EQ(UserText(), "<USERINFO>\n<>\n<>\n<host.example  other.example>\n<phrase>\n"
                          "<000102030405060708090A0B0C0D0E0F>\n<" + std::string(64, 'f') + ">\n");
    EXPECT_EQ(loaded.name, "ALICE") << "memory is unchanged";
    XUser cleared;
    ASSERT_EQ(cleared.load(), 1);
    EXPECT_EQ(cleared.name, "");
    EXPECT_EQ(cleared.password, "");
    EXPECT_EQ(cleared.secretPhrase, "phrase");
    EXPECT_EQ(cleared.repositories.size(), 2u);
    EXPECT_EQ(cleared.phraseMd5[15], 0x0F);
    EXPECT_EQ(cleared.phraseSha256[31], 0xFF);
}

// A record that can't be written says so, and the old file stays as it was.
TEST_F(XUserTest, SavesThatCantWriteReportZero)
{
    XUser user;
    user.name = "alice";
    user.secretPhrase = "first";
    ASSERT_EQ(user.save(), 1);
    const std::string before = ReadFileBytes(scratch_ + L"\\User.cfg");
    HANDLE held = CreateFileW((scratch_ + L"\\User.cfg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    user.secretPhrase = "second";
    EXPECT_EQ(user.save(), 0);
    EXPECT_EQ(user.ClearSavedLogin(), 0);
    CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(scratch_ + L"\\User.cfg"), before);
}

// The entries of a file's access list that let ordinary accounts in, as the file system gives
// them back: "Everyone", "Users", "Authenticated Users", or "no list" (everyone may do anything).
std::vector<std::string> OrdinaryGrants(const std::wstring& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return {"unreadable"};
    std::vector<std::string> grants;
    if (dacl == nullptr)
        grants.push_back("no list");
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (IsWellKnownSid(sid, WinWorldSid))
            grants.push_back("Everyone");
        else if (IsWellKnownSid(sid, WinBuiltinUsersSid))
            grants.push_back("Users");
        else if (IsWellKnownSid(sid, WinAuthenticatedUserSid))
            grants.push_back("Authenticated Users");
    }
    LocalFree(descriptor);
    return grants;
}

// Every write of "User.cfg" creates the file it moves into place with a protected access list for
// SYSTEM and the Administrators alone, and a load writes a file that lets other accounts in anew
// so (the file holds the password and the secret phrase; the program runs elevated). The list asked
// for is read from the seam, and the file's list read back: the folder gives everyone read to what
// is made in it, so a file made with the folder's list shows that entry.
TEST_F(XUserTest, TheUserFileIsKeptForSystemAndTheAdministratorsAlone)
{
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FR;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &open, nullptr));
    SECURITY_ATTRIBUTES folderAttributes = {sizeof(folderAttributes), open, FALSE};
    const std::wstring folder = scratch_ + L"\\open to everyone";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &folderAttributes));
    LocalFree(open);
    CurrentDirectoryScope inFolder(folder);
    const std::wstring file = folder + L"\\User.cfg";
    // A file with the folder's list, as an older copy of the program or a hand left it.
    const auto writeOpenFile = [&] {
        const std::string text = "<USERINFO>\n<ALICE>\n<pw>\n<host>\n<phrase>\n<>\n<>\n";
        return WriteConfigArchive(file, text.data(), text.size(), kConfigWriteLimit, kUserArchiveRoom,
                                  kArchivePassword);
    };
    ASSERT_TRUE(writeOpenFile());
    ASSERT_EQ(OrdinaryGrants(file), std::vector<std::string>{"Everyone"}) << "the folder's list reaches its files";

    struct Request {
        std::wstring path;
        bool protectedList = false;
        std::vector<std::string> grants; // "SYSTEM"/"ADMINISTRATORS"/"OTHER", with full access or not
    };
    std::vector<Request> requests;
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
        Request request;
        request.path = path;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (descriptor != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
            GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl != nullptr) {
            request.protectedList = (control & SE_DACL_PROTECTED) != 0;
            for (DWORD i = 0; i < dacl->AceCount; ++i) {
                void* ace = nullptr;
                if (!GetAce(dacl, i, &ace))
                    continue;
                const auto* header = static_cast<ACE_HEADER*>(ace);
                if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                    request.grants.push_back("NOT ALLOWED");
                    continue;
                }
                const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                PSID sid = const_cast<DWORD*>(&allowed->SidStart);
                std::string who = IsWellKnownSid(sid, WinLocalSystemSid)            ? "SYSTEM"
                                  : IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ? "ADMINISTRATORS"
                                                                                      : "OTHER";
                if ((allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS)
                    who += " PARTLY";
                request.grants.push_back(who);
            }
        }
        requests.push_back(request);
    });
    const std::vector<std::string> adminOnly = {"SYSTEM", "ADMINISTRATORS"};
    XUser user;
    user.name = "alice";
    user.password = "pw";
    user.secretPhrase = "phrase";
    const struct {
        const char* writer;
        std::function<int()> write;
    } writers[] = {
        {"the record's save", [&] { return user.save(); }},
        {"the saved login's clearing", [&] { return user.ClearSavedLogin(); }},
        {"a copy's save (the secret phrase)", [&] { return XUser(user).save(); }},
        {"the load", [] { return XUser().load(); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        ASSERT_TRUE(writeOpenFile());
        ASSERT_EQ(OrdinaryGrants(file), std::vector<std::string>{"Everyone"});
        requests.clear();
        ASSERT_EQ(w.write(), 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, file + L".new");
        EXPECT_TRUE(requests[0].protectedList) << "nothing inherited from the folder";
        EXPECT_EQ(requests[0].grants, adminOnly);
        EXPECT_FALSE(FileExists(file + L".new"));
        EXPECT_EQ(ReadConfigArchive(file, kConfigReadLimit, kArchivePassword).outcome, ConfigOutcome::Text);
        EXPECT_EQ(OrdinaryGrants(file), std::vector<std::string>{});
    }
    SetAdminOnlyObserver(nullptr);
}

TEST_F(XUserTest, FilesThatDontLoad)
{
    const struct {
        const char* what;
        std::string text;
        bool archive;
        int result;
        std::vector<std::string> messages;
        const char* name;
    } cases[] = {
        {"missing", "", false, 0, {"User.cfg Does not exist"}, ""},
        {"corrupt", "garbage", false, 0, {"User File was corrupt reseting to defaults."}, ""},
        {"empty member", std::string(1, '\0'), true, 0, {"User.load Exeception"}, ""},
        {"wrong header", "<OPTIONSINFO>\n<bob>\n<pw>\n<host>\n", true, 0, {}, ""},
        {"header and name only", "<USERINFO>\n<bob>\n", true, 0, {"User.load Exeception"}, "bob"},
        {"one-character value", "<USERINFO>\n<\n<pw>\n<host>\n", true, 1, {"User loaded"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((scratch_ + L"\\User.cfg").c_str());
        if (c.archive) {
            ASSERT_TRUE(WriteConfigArchive(scratch_ + L"\\User.cfg", c.text.data(), c.text.size(), kConfigWriteLimit,
                                           kUserArchiveRoom, kArchivePassword));
        } else if (!c.text.empty()) {
            ASSERT_TRUE(WriteFileBytes(scratch_ + L"\\User.cfg", c.text));
        }
        XUser user;
        LogCapture capture(scratch_ + L"\\job.log");
        EXPECT_EQ(user.load(), c.result);
        std::vector<std::string> messages;
        for (const std::string& m : capture.Messages()) {
            if (m.rfind("User Empty", 0) != 0)
                messages.push_back(m);
        }
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(user.name, c.name);
    }
}

TEST(ReadHexDigest, Table)
{
    const struct {
        const char* hex;
        uint8_t first4[4];
    } cases[] = {
        {"0A0b10ff", {0x0A, 0x0B, 0x10, 0xFF}},
        {"0A0", {0x0A, 0x77, 0x77, 0x77}},   // an odd digit at the end is no pair
        {"0AZZ10", {0x0A, 0x77, 0x77, 0x77}}, // stops at the first pair that isn't hexadecimal
        {"", {0x77, 0x77, 0x77, 0x77}},
    };
    for (const auto& c : cases) {
        uint8_t digest[16];
        std::memset(digest, 0x77, sizeof(digest));
        ReadHexDigest(c.hex, digest, 16);
        EXPECT_EQ(std::vector<uint8_t>(digest, digest + 4), std::vector<uint8_t>(c.first4, c.first4 + 4)) << c.hex;
        EXPECT_EQ(digest[15], 0x77);
    }
}

TEST(XUser, ServerMessages)
{
    XUser user;
    user.SetServerMessages(L"QUOR> ready\r\nWelcome back\r\n\r\nINVITE x\r\nget MU.zipped now\n");
    user.SetServerMessages(L"Second\r\n");
    EXPECT_EQ(user.serverMessages, (std::vector<std::wstring>{L"Welcome back", L"Second"}));
}

TEST_F(XUserTest, WorkingFoldersForServiceAndLocalDestinations)
{
    const std::wstring repo = scratch_ + L"\\repo";
    CreateDirectoryW(repo.c_str(), nullptr);
    CreateDirectoryW((repo + L"\\VUVOZAVI").c_str(), nullptr);
    XUser user;
    user.name = "carol";
    user.repositories = {"host.example", std::string(repo.begin(), repo.end()) + "\\"};
    user.repositoryKeys = {"", ""};
    g_Environment.historyFolders = {L"", L""};
    user.UpdateEnv();
    ASSERT_FALSE(user.repositoryKeys[1].empty());
    const std::wstring key(user.repositoryKeys[1].begin(), user.repositoryKeys[1].end());
    EXPECT_EQ(g_Environment.historyFolders[0], scratch_ + L"\\CAROL-History\\");
    EXPECT_EQ(g_Environment.historyFolders[1], scratch_ + L"\\CAROL-History-Local" + key + L"\\");
    EXPECT_EQ(g_Environment.workingFolder, scratch_);
    EXPECT_EQ(g_Environment.appLogFolder, scratch_ + L"\\AppLog");
    EXPECT_TRUE(FileExists(scratch_ + L"\\CAROL-History"));
    const std::string firstKey = user.repositoryKeys[1];
    user.UpdateEnv();
    EXPECT_EQ(user.repositoryKeys[1], firstKey) << "the key is stable";

    // Without a name nothing is created.
    XUser nobody;
    nobody.name = "";
    g_Environment.historyFolders = {L""};
    LogCapture capture(scratch_ + L"\\job.log");
    const std::vector<std::wstring> before = ListNames(scratch_);
    nobody.UpdateEnv();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"User Empty UpdateEnv not creating directory"});
    EXPECT_EQ(ListNames(scratch_), before);
}

TEST_F(XUserTest, RepositoryUserFile)
{
    const std::wstring path = scratch_ + L"\\DAVE.usr";
    XUser user;
    user.name = "dave";
    user.password = "secret";
    user.repositoryText = "E:\\Backups";
    user.secretPhrase = "my phrase";
    user.phraseMd5Hex = std::string(32, 'A');
    user.phraseSha256Hex = std::string(64, 'B');
    g_Environment.historyFolders = {L"elsewhere"};
    ASSERT_EQ(user.saveRep(path), 1);
    XUser read;
    ASSERT_EQ(read.loadRep(path), 1);
    // The phrase and its digests stay out of the repository, and the password line holds a
    // verifier of the password.
    EXPECT_EQ(ReadConfigArchive(path, kConfigReadLimit, kArchivePassword).text,
              "<USERINFO>\n<DAVE>\n<" + read.password + ">\n<E:\\Backups>\n<>\n<>\n<>\n");
    EXPECT_EQ(CheckStoredPassword(read.password, "secret"), StoredPasswordCheck::Matches);
    EXPECT_EQ(g_Environment.historyFolders[0], scratch_ + L"\\DAVE-History\\");
    EXPECT_TRUE(FileExists(scratch_ + L"\\DAVE-History"));

    EXPECT_EQ(read.name, "DAVE");
    EXPECT_EQ(read.repositoryText, "E:\\Backups");
    EXPECT_EQ(read.secretPhrase, "");

    LogCapture capture(scratch_ + L"\\job.log");
    EXPECT_EQ(read.loadRep(scratch_ + L"\\NOBODY.usr"), 0);
    const std::string wrongHeader = "<USERINFOX>\n<A>\n<B>\n<C>\n";
    ASSERT_TRUE(WriteConfigArchive(path, wrongHeader.data(), wrongHeader.size(), kConfigWriteLimit, kUserArchiveRoom,
                                   kArchivePassword));
    // A file that is there but can't be read is not a missing one.
    EXPECT_EQ(read.loadRep(path), -1);
    const std::string short_ = "<USERINFO>\n<eve>\n";
    ASSERT_TRUE(WriteConfigArchive(path, short_.data(), short_.size(), kConfigWriteLimit, kUserArchiveRoom,
                                   kArchivePassword));
    EXPECT_EQ(read.loadRep(path), -1);
    EXPECT_EQ(read.name, "eve");
    const std::string unreadable = "The user's file " + ToNarrow(path) + " could not be read: its lines are not a user's";
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"RepUserFile Does not exist", unreadable,
                                                            "User.load Exeception", unreadable}));
}

} // namespace
