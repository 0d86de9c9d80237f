#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/HistoryFolder.h"
#include "Class/HistoryLock.h"
#include "Class/PasswordVerifier.h"
#include "Class/RepKey.h"
#include "Class/XEnvironment.h"
#include "Class/XUser.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/ScopedHandle.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
    void TearDown() override
    {
        // A protection still under way would write into the next case's log.
        WaitForHistoryProtections();
        scope_.reset();
    }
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
    // Made on the protections' worker.
    WaitForHistoryProtections();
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

// What an access list asked for holds, as the seam reports it: whether it is protected and, entry by
// entry, "SYSTEM", "ADMINISTRATORS" or "OTHER", with " PARTLY" when the entry is short of full
// access, " INHERITED BY FILES" and " INHERITED BY FOLDERS" for its inheritance, or "NOT ALLOWED".
struct RequestedList {
    std::wstring path;
    bool protectedList = false;
    std::vector<std::string> grants;
};

RequestedList ReadRequestedList(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor)
{
    RequestedList request;
    request.path = path;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return request;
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
        if ((header->AceFlags & OBJECT_INHERIT_ACE) != 0)
            who += " INHERITED BY FILES";
        if ((header->AceFlags & CONTAINER_INHERIT_ACE) != 0)
            who += " INHERITED BY FOLDERS";
        request.grants.push_back(who);
    }
    return request;
}

// Folders whose lists give an ordinary account read to everything made in them: what Program Files
// gives (Users), and the other groups an administrator may have added.
struct OpenFolder {
    const char* who;
    const wchar_t* list;
};
const OpenFolder kOpenFolders[] = {
    {"Everyone", L"D:(A;OICI;FR;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"Users", L"D:(A;OICI;FR;;;BU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"Authenticated Users", L"D:(A;OICI;FR;;;AU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
};

// Whether a file made in the open folder with no list of its own reads back open as that folder
// makes it: the folder's group where the file system keeps access lists and their inheritance; where
// it keeps only mode bits (Wine), Everyone, whatever group the folder named.
bool ReadsBackOpen(const std::vector<std::string>& grants, const OpenFolder& open)
{
    return grants == std::vector<std::string>{open.who} || grants == std::vector<std::string>{"Everyone"};
}

// Makes `folder` with the open folder's list.
void MakeOpenFolder(const std::wstring& folder, const OpenFolder& open)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(open.list, SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_ATTRIBUTES folderAttributes = {sizeof(folderAttributes), descriptor, FALSE};
    const BOOL made = CreateDirectoryW(folder.c_str(), &folderAttributes);
    LocalFree(descriptor);
    ASSERT_TRUE(made);
}

// Every write of "User.cfg" creates the file it moves into place with a protected access list for
// SYSTEM and the Administrators alone, and a load writes a file that lets other accounts in anew
// so (the file holds the password and the secret phrase; the program runs elevated). The list asked
// for is read from the seam, and the file's list read back: each folder gives an ordinary group
// read to what is made in it, so a file made with the folder's list shows that entry.
// Under Wine a list read back shows Everyone or nothing, never the Users group or Authenticated
// Users (it keeps only mode bits): the rows open to those groups read back Everyone, so a judgement
// of lists that overlooked those groups would still pass here. Only OrdinaryAccounts.WhichListsLetThemIn,
// on the lists themselves, catches that; on Windows every row reads its own group back.
TEST_F(XUserTest, TheUserFileIsKeptForSystemAndTheAdministratorsAlone)
{
    std::vector<RequestedList> requests;
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
        requests.push_back(ReadRequestedList(path, descriptor));
    });
    const std::vector<std::string> adminOnly = {"SYSTEM", "ADMINISTRATORS"};
    for (const OpenFolder& open : kOpenFolders) {
        SCOPED_TRACE(std::string("a folder open to ") + open.who);
        const std::wstring folder = scratch_ + L"\\open to " + std::wstring(open.who, open.who + strlen(open.who));
        MakeOpenFolder(folder, open);
        CurrentDirectoryScope inFolder(folder);
        const std::wstring file = folder + L"\\User.cfg";
        // A file with the folder's list, as an older copy of the program or a hand left it.
        const auto writeOpenFile = [&] {
            const std::string text = "<USERINFO>\n<ALICE>\n<pw>\n<host>\n<phrase>\n<>\n<>\n";
            return WriteConfigArchive(file, text.data(), text.size(), kConfigWriteLimit, kUserArchiveRoom,
                                      kArchivePassword);
        };
        ASSERT_TRUE(writeOpenFile());
        ASSERT_TRUE(ReadsBackOpen(OrdinaryGrants(file), open)) << "the folder's list reaches its files";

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
            ASSERT_TRUE(ReadsBackOpen(OrdinaryGrants(file), open));
            requests.clear();
            ASSERT_EQ(w.write(), 1);
            std::vector<RequestedList> forTheFile;
            for (const RequestedList& request : requests) {
                if (request.path.rfind(file, 0) == 0)
                    forTheFile.push_back(request);
            }
            ASSERT_EQ(forTheFile.size(), 1u);
            EXPECT_EQ(forTheFile[0].path, file + L".new");
            EXPECT_TRUE(forTheFile[0].protectedList) << "nothing inherited from the folder";
            EXPECT_EQ(forTheFile[0].grants, adminOnly);
            EXPECT_FALSE(FileExists(file + L".new"));
            EXPECT_EQ(ReadConfigArchive(file, kConfigReadLimit, kArchivePassword).outcome, ConfigOutcome::Text);
            EXPECT_EQ(OrdinaryGrants(file), std::vector<std::string>{});
        }
    }
    SetAdminOnlyObserver(nullptr);
}

// The check that decides whether "User.cfg" or a history folder is written anew, on the lists
// themselves: where the file system keeps only mode bits (Wine), a file reads back Everyone or
// nothing, so only here are the other groups' entries seen.
TEST(OrdinaryAccounts, WhichListsLetThemIn)
{
    const struct {
        const char* what;
        const wchar_t* list;
        bool grants;
    } cases[] = {
        {"Everyone may read", L"D:(A;;FR;;;WD)(A;;FA;;;SY)", true},
        {"the Users group may read (Program Files)", L"D:(A;;FR;;;SY)(A;OICI;0x1200a9;;;BU)", true},
        {"Authenticated Users may change", L"D:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", true},
        {"an inherited entry for Users", L"D:AI(A;ID;FR;;;BU)(A;ID;FA;;;SY)", true},
        {"SYSTEM and the Administrators", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"the history folders' list", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"Users denied", L"D:(D;;FA;;;BU)(A;;FA;;;SY)", false},
        {"an empty list", L"D:P", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.list, SDDL_REVISION_1, &descriptor, nullptr));
        EXPECT_EQ(DescriptorGrantsOrdinaryAccounts(descriptor), c.grants);
        LocalFree(descriptor);
    }
    // A descriptor with no list lets everyone do anything.
    SECURITY_DESCRIPTOR noList = {};
    ASSERT_TRUE(InitializeSecurityDescriptor(&noList, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&noList, TRUE, nullptr, FALSE));
    EXPECT_TRUE(DescriptorGrantsOrdinaryAccounts(&noList));
    EXPECT_TRUE(DescriptorGrantsOrdinaryAccounts(AdminOnlyDescriptor()) == false);
    EXPECT_TRUE(DescriptorGrantsOrdinaryAccounts(AdminOnlyFolderDescriptor()) == false);
}

// The history folders hold inventories (no password of their own; the phrase's token, every
// backed-up file's name and access list): whoever makes one (a login's environment, for the service
// or a local repository, a repository user file's save or load) makes it with a protected list for
// SYSTEM and the Administrators that what is made inside inherits, in a program folder that gives an
// ordinary group read to all it holds. The list asked for is read from the seam and the folder's
// list read back. (Wine keeps mode bits, not inheritance: a file made inside with no list of its own
// reads back the umask's Everyone there, so the inheritance is shown by the entries asked for.)
TEST_F(XUserTest, TheHistoryFoldersAreKeptForSystemAndTheAdministratorsAlone)
{
    std::vector<RequestedList> requests;
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
        requests.push_back(ReadRequestedList(path, descriptor));
    });
    const std::vector<std::string> inheritedAdminOnly = {"SYSTEM INHERITED BY FILES INHERITED BY FOLDERS",
                                                         "ADMINISTRATORS INHERITED BY FILES INHERITED BY FOLDERS"};
    const std::wstring repository = scratch_ + L"\\repo";
    ASSERT_TRUE(CreateDirectoryW(repository.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((repository + L"\\VUVOZAVI").c_str(), nullptr));
    ASSERT_FALSE(GetRepKey(repository + L"\\VUVOZAVI").empty()) << "the key a login made";
    int row = 0;
    for (const OpenFolder& open : kOpenFolders) {
        const std::string who = open.who;
        struct Maker {
            const char* name;
            std::function<int(const std::wstring& working)> make; // the folder's name in `working`, or empty
        };
        const Maker makers[] = {
            {"the environment, for the service",
             [](const std::wstring& working) {
                 XUser user;
                 user.name = "alice";
                 g_Environment.historyFolders = {L""};
                 g_Environment.currentDestination = 0;
                 user.UpdateEnv();
                 return g_Environment.historyFolders[0] == working + L"\\ALICE-History\\";
             }},
            {"the environment, for a local repository",
             [&](const std::wstring& working) {
                 XUser user;
                 user.name = "alice";
                 user.repositories = {"host.example", ToNarrow(repository) + "\\"};
                 user.repositoryKeys = {"", ""};
                 g_Environment.historyFolders = {L"", L""};
                 g_Environment.currentDestination = 1;
                 user.UpdateEnv();
                 const std::wstring folder = g_Environment.historyFolders[1];
                 g_Environment.currentDestination = 0;
                 return folder.rfind(working + L"\\ALICE-History-Local", 0) == 0 && user.repositoryKeys[1].size() > 0;
             }},
            {"a repository user file's save",
             [](const std::wstring& working) {
                 XUser user;
                 user.name = "alice";
                 user.password = "pw";
                 g_Environment.historyFolders = {L""};
                 return user.saveRep(working + L"\\ALICE.usr") == 1 &&
                        g_Environment.historyFolders[0] == working + L"\\ALICE-History\\";
             }},
            {"a repository user file's load",
             [&](const std::wstring& working) {
                 XUser user;
                 user.name = "alice";
                 user.password = "pw";
                 g_Environment.historyFolders = {L""};
                 if (user.saveRep(working + L"\\ALICE.usr") != 1)
                     return false;
                 WaitForHistoryProtections();
                 RemoveTree(working + L"\\ALICE-History");
                 requests.clear();
                 g_Environment.historyFolders = {working + L"\\ALICE-History\\"};
                 return XUser().loadRep(working + L"\\ALICE.usr") == 1;
             }},
        };
        for (const Maker& maker : makers) {
            SCOPED_TRACE("a program folder open to " + who + ", " + maker.name);
            const std::wstring working = scratch_ + L"\\working " + std::to_wstring(++row);
            MakeOpenFolder(working, open);
            CurrentDirectoryScope inFolder(working);
            requests.clear();
            ASSERT_TRUE(maker.make(working));
            const std::vector<std::wstring> folders = ListNames(working, L"ALICE-History*");
            ASSERT_EQ(folders.size(), 1u);
            const std::wstring folder = working + L"\\" + folders[0];
            std::vector<RequestedList> forTheFolder;
            for (const RequestedList& request : requests) {
                if (request.path == folder)
                    forTheFolder.push_back(request);
            }
            ASSERT_EQ(forTheFolder.size(), 1u);
            EXPECT_TRUE(forTheFolder[0].protectedList) << "nothing inherited from the program folder";
            EXPECT_EQ(forTheFolder[0].grants, inheritedAdminOnly);
            EXPECT_EQ(OrdinaryGrants(folder), std::vector<std::string>{});
        }
    }
    SetAdminOnlyObserver(nullptr);
}

// A history folder an earlier copy of the program made with the program folder's list, holding
// inventories and a folder of its own, is found open at the login's start-up and kept for SYSTEM
// and the Administrators where it stands, with everything in it, its bytes and times unchanged and
// nothing left beside it. The lists set are read from the seam, and every list read back.
TEST_F(XUserTest, AnOpenHistoryFolderIsProtectedAtStartUp)
{
    std::vector<RequestedList> requests;
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
        requests.push_back(ReadRequestedList(path, descriptor));
    });
    const std::vector<std::string> adminOnly = {"SYSTEM", "ADMINISTRATORS"};
    const std::vector<std::string> inheritedAdminOnly = {"SYSTEM INHERITED BY FILES INHERITED BY FOLDERS",
                                                         "ADMINISTRATORS INHERITED BY FILES INHERITED BY FOLDERS"};
    int row = 0;
    for (const OpenFolder& open : kOpenFolders) {
        SCOPED_TRACE(std::string("a program folder open to ") + open.who);
        const std::wstring working = scratch_ + L"\\working " + std::to_wstring(++row);
        MakeOpenFolder(working, open);
        CurrentDirectoryScope inFolder(working);
        const std::wstring folder = working + L"\\ALICE-History";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\sessions").c_str(), nullptr));
        const struct {
            std::wstring name;
            std::string bytes;
        } files[] = {
            {L"Orvel-2030-02-01-10-00-00-1V.zip", "PK first inventory " + std::string(3 << 20, 'i')},
            {L"Orvel-2030-02-02-10-00-00-1V.zip", "PK second inventory"},
            {L"sessions\\Orvel-2030-02-02-10-00-00.log", "a session"},
        };
        FILETIME written = {};
        written.dwHighDateTime = 0x01D00000;
        for (const auto& f : files) {
            ASSERT_TRUE(WriteFileBytes(folder + L"\\" + f.name, f.bytes));
            const ScopedHandle file(CreateFileW((folder + L"\\" + f.name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &written));
            ASSERT_TRUE(ReadsBackOpen(OrdinaryGrants(folder + L"\\" + f.name), open));
        }
        ASSERT_TRUE(ReadsBackOpen(OrdinaryGrants(folder), open));

        XUser user;
        user.name = "alice";
        g_Environment.historyFolders = {L""};
        g_Environment.currentDestination = 0;
        LogCapture capture(scratch_ + L"\\job" + std::to_wstring(row) + L".log");
        requests.clear();
        user.UpdateEnv();
        WaitForHistoryProtections();

        EXPECT_EQ(ListNames(working, L"ALICE-History*"), std::vector<std::wstring>{L"ALICE-History"})
            << "nothing left beside it";
        // Set where each stands, the folder's own list last.
        std::vector<std::string> asked;
        for (const RequestedList& request : requests) {
            const std::wstring name = request.path.substr(working.size());
            asked.push_back(ToNarrow(name.substr(0, name.find(L'\\', 1))) + (request.protectedList ? " protected" : ""));
            EXPECT_EQ(request.grants, name.find(L".zip") != std::wstring::npos || name.find(L".log") != std::wstring::npos
                                          ? adminOnly
                                          : inheritedAdminOnly)
                << ToNarrow(name);
        }
        EXPECT_EQ(asked, std::vector<std::string>(5, "\\ALICE-History protected"))
            << "its two inventories, its folder, the file in it and the folder";
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(requests.back().path, folder);
        EXPECT_EQ(OrdinaryGrants(folder), std::vector<std::string>{});
        EXPECT_EQ(OrdinaryGrants(folder + L"\\sessions"), std::vector<std::string>{});
        for (const auto& f : files) {
            SCOPED_TRACE(ToNarrow(f.name));
            EXPECT_EQ(ReadFileBytes(folder + L"\\" + f.name), f.bytes);
            EXPECT_EQ(OrdinaryGrants(folder + L"\\" + f.name), std::vector<std::string>{});
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            ASSERT_TRUE(GetFileAttributesExW((folder + L"\\" + f.name).c_str(), GetFileExInfoStandard, &data));
            EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &written), 0);
        }
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{ToNarrow(folder) +
                                                               " was open to other accounts: it is now kept for the "
                                                               "administrators"});
        // Once protected, a later start-up leaves it as it is.
        LogCapture again(scratch_ + L"\\again" + std::to_wstring(row) + L".log");
        user.UpdateEnv();
        WaitForHistoryProtections();
        EXPECT_EQ(again.Messages(), std::vector<std::string>{});
    }
    SetAdminOnlyObserver(nullptr);
}

// What a link reaches, as the test reads it before and after: every name in the folder with its
// bytes and the ordinary accounts its list lets in.
std::vector<std::string> Reached(const std::wstring& folder)
{
    std::vector<std::string> seen;
    for (const std::wstring& name : ListNames(folder)) {
        std::string grants;
        for (const std::string& who : OrdinaryGrants(folder + L"\\" + name))
            grants += " " + who;
        seen.push_back(ToNarrow(name) + ": " + ReadFileBytes(folder + L"\\" + name) + " open to" + grants);
    }
    return seen;
}

bool IsLinkHere(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    ScopedFindHandle find(FindFirstFileW(path.c_str(), &found));
    return find && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Logged(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& message : messages) {
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Links in and beside an open history folder, or at its own name (Unix symbolic links made by the
// test's fixture; Wine lists one to a folder as a reparse point and one to a file as a plain file):
// whoever could write the program's folder may have planted them to reach what the program, an
// administrator, may change or delete. The login's start-up enters, changes and removes nothing
// through them: what they reach is as it was, the history folder itself is protected where it
// stands (or, being a link, used as it is), and whatever stays beside it is a link the system can't
// remove, which the log names.
TEST_F(XUserTest, LinksInAndBesideAHistoryFolderAreNeverFollowed)
{
    std::vector<std::wstring> asked;
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR) { asked.push_back(path); });
    // Beside the case's own scratch folder, in the program's working folder.
    const std::wstring links = scratch_.substr(0, scratch_.find_last_of(L'\\')) + L"\\links";
    const struct {
        const wchar_t* fixture;
        bool historyIsLink;
        std::vector<std::wstring> inside; // what the history folder holds afterwards
        std::vector<std::string> logged;  // after the history folder's path
    } cases[] = {
        {L"inside",
         false,
         {L"Orvel-2030-02-01-10-00-00-1V.zip", L"file-link.zip", L"link"},
         {"\\file-link.zip is a link: it is left as it is", "\\link is a link: it is left as it is",
          " was open to other accounts: it is now kept for the administrators"}},
        {L"folder-link-at-open", false, {L"Orvel-2030-02-01-10-00-00-1V.zip"},
         {" was open to other accounts: it is now kept for the administrators"}},
        {L"folder-link-at-protected", false, {L"Orvel-2030-02-01-10-00-00-1V.zip"},
         {" was open to other accounts: it is now kept for the administrators"}},
        {L"file-link-at-open", false, {L"Orvel-2030-02-01-10-00-00-1V.zip"},
         {" was open to other accounts: it is now kept for the administrators"}},
        {L"links-in-place-of-the-moves", false, {}, {}},
        {L"own-name",
         true,
         {L"Orvel-2030-02-01-10-00-00-1V.zip", L"kept.txt"},
         {" is a link: the history is kept where it leads, and its access list is left as it is"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToNarrow(c.fixture));
        const std::wstring working = links + L"\\" + c.fixture + L"\\working";
        const std::wstring target = links + L"\\" + c.fixture + L"\\target";
        const std::wstring folder = working + L"\\ALICE-History";
        const std::vector<std::string> before = Reached(target);
        ASSERT_FALSE(before.empty()) << "the fixture's folders";
        ASSERT_TRUE(Logged(before, "open to Everyone")) << "the fixture's lists";
        CurrentDirectoryScope inFolder(working);
        XUser user;
        user.name = "alice";
        g_Environment.historyFolders = {L""};
        g_Environment.currentDestination = 0;
        asked.clear();
        LogCapture capture(links + L"\\" + c.fixture + L".log");
        user.UpdateEnv();
        WaitForHistoryProtections();
        const std::vector<std::string> messages = capture.Messages();

        EXPECT_EQ(Reached(target), before) << "what the links reach is as it was";
        for (const std::wstring& path : asked) {
            EXPECT_TRUE(path.rfind(folder + L"\\", 0) == 0 && !c.historyIsLink ||
                        path == folder && !IsLinkHere(folder))
                << "a list set through a link: " << ToNarrow(path);
            EXPECT_EQ(path.find(L"link", folder.size()), std::wstring::npos) << "a list set on a link: " << ToNarrow(path);
        }
        EXPECT_EQ(IsLinkHere(folder), c.historyIsLink);
        if (c.historyIsLink)
            EXPECT_EQ(ToNarrow(HistoryProtectionNotice()),
                      "The backup history is a link: it is kept where it leads, as that place allows. See the log.")
                << "said on the status line";
        EXPECT_EQ(ListNames(folder), c.inside);
        if (!c.historyIsLink)
            EXPECT_EQ(OrdinaryGrants(folder), std::vector<std::string>{});
        for (const std::wstring& beside : ListNames(working, L"ALICE-History.*")) {
            if (beside == L"ALICE-History")
                continue;
            SCOPED_TRACE(ToNarrow(beside));
            EXPECT_TRUE(Logged(messages, ToNarrow(working + L"\\" + beside) + " can't be removed: it is left as it is"));
        }
        for (const std::string& text : c.logged)
            EXPECT_TRUE(Logged(messages, ToNarrow(folder) + text)) << text;
    }
    SetAdminOnlyObserver(nullptr);
}

// A start-up stopped part way through protecting a history folder left a copy or the open folder
// beside it; the next start-up finishes the work: the history is whole under the folder's name, kept
// for SYSTEM and the Administrators, and nothing is left beside it (an open folder left aside would
// stay readable).
TEST_F(XUserTest, AProtectionStoppedPartWayIsFinishedAtTheNextStartUp)
{
    const std::string first = "PK first inventory";
    const std::string second = "PK second inventory";
    struct Folder {
        bool made = false;
        bool protectedList = false;
        std::vector<std::pair<std::wstring, std::string>> files;
    };
    const struct {
        const char* what;
        Folder history, copy, aside;
    } cases[] = {
        {"stopped between the two moves",
         {},
         {true, true, {{L"a.zip", first}, {L"b.zip", second}}},
         {true, false, {{L"a.zip", first}, {L"b.zip", second}}}},
        {"stopped with the open folder aside and no copy", {}, {}, {true, false, {{L"a.zip", first}, {L"b.zip", second}}}},
        {"stopped while copying",
         {true, false, {{L"a.zip", first}, {L"b.zip", second}}},
         {true, true, {{L"a.zip", first}}},
         {}},
        {"stopped while the open folder was removed",
         {true, true, {{L"a.zip", first}, {L"b.zip", second}}},
         {},
         {true, false, {{L"b.zip", second}}}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring working = scratch_ + L"\\stopped " + std::to_wstring(++row);
        ASSERT_TRUE(CreateDirectoryW(working.c_str(), nullptr));
        CurrentDirectoryScope inFolder(working);
        const std::wstring folder = working + L"\\ALICE-History";
        const auto make = [](const std::wstring& path, const Folder& f) {
            if (!f.made)
                return;
            SECURITY_ATTRIBUTES attributes = AdminOnlyFolderAttributes(path);
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), f.protectedList ? &attributes : nullptr));
            for (const auto& file : f.files)
                ASSERT_TRUE(WriteFileBytes(path + L"\\" + file.first, file.second));
        };
        make(folder, c.history);
        make(folder + L".protected", c.copy);
        make(folder + L".open", c.aside);

        XUser user;
        user.name = "alice";
        g_Environment.historyFolders = {L""};
        g_Environment.currentDestination = 0;
        user.UpdateEnv();
        WaitForHistoryProtections();

        EXPECT_EQ(ListNames(working, L"ALICE-History*"), std::vector<std::wstring>{L"ALICE-History"});
        EXPECT_EQ(ListNames(folder), (std::vector<std::wstring>{L"a.zip", L"b.zip"}));
        EXPECT_EQ(ReadFileBytes(folder + L"\\a.zip"), first);
        EXPECT_EQ(ReadFileBytes(folder + L"\\b.zip"), second);
        EXPECT_EQ(OrdinaryGrants(folder), std::vector<std::string>{});
    }
}

// Whether the machine-wide lock of the protections is held by another thread, and the list it was
// made with: asked from a thread of its own (a mutex is its holder's again on the holder's thread).
struct LockSeen {
    bool exists = false;
    bool heldElsewhere = false;
    bool forAdministratorsAlone = false;
};

LockSeen LookAtTheLock()
{
    LockSeen seen;
    std::thread([&] {
        const ScopedHandle lock(OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, kHistoryLockName));
        seen.exists = lock.Valid();
        if (!seen.exists)
            return;
        const DWORD end = WaitForSingleObject(lock.Get(), 0);
        seen.heldElsewhere = end == WAIT_TIMEOUT;
        if (end == WAIT_OBJECT_0 || end == WAIT_ABANDONED)
            ReleaseMutex(lock.Get());
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(lock.Get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
            seen.forAdministratorsAlone = owner != nullptr && IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
                                          !DescriptorGrantsOrdinaryAccounts(descriptor);
            LocalFree(descriptor);
        }
    }).join();
    return seen;
}

// Two start-ups' protections of one open history folder at once (two sessions, or a connecting
// thread beside the window's), while the history's writers go on: a job writing an inventory, the
// missing inventories' download moving one in from the temporary folder, a job log growing. Every
// protection holds the machine-wide lock, made for the Administrators alone, while it works;
// afterwards the history holds every file it had and everything written meanwhile, each kept for
// SYSTEM and the Administrators. While it works, the status line's notice says so.
TEST_F(XUserTest, TwoProtectionsAndTheHistorysWritersLoseNothing)
{
    const std::string inventory = "PK inventory " + std::string(64 << 10, 'i');
    const std::wstring temp = scratch_ + L"\\Temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    const struct {
        const char* writer;
        std::wstring name; // written while the protection works
        std::function<bool(const std::wstring& folder)> write;
    } writers[] = {
        {"a job's inventory", L"0-Orvel-2030-03-01-10-00-00-1V.zip",
         [&](const std::wstring& folder) {
             return WriteFileBytes(folder + L"\\0-Orvel-2030-03-01-10-00-00-1V.zip", "PK written meanwhile");
         }},
        {"the missing inventories' download", L"0-Orvel-2030-03-02-10-00-00-1V.zip",
         [&](const std::wstring& folder) {
             const std::wstring downloaded = temp + L"\\0-Orvel-2030-03-02-10-00-00-1V.zip";
             return WriteFileBytes(downloaded, "PK written meanwhile") &&
                    MoveFileExW(downloaded.c_str(), (folder + L"\\0-Orvel-2030-03-02-10-00-00-1V.zip").c_str(), 0);
         }},
        {"a job's log", L"0-Orvel-2030-03-03-10-00-00.log",
         [&](const std::wstring& folder) {
             return WriteFileBytes(folder + L"\\0-Orvel-2030-03-03-10-00-00.log", "PK written meanwhile");
         }},
    };
    std::mutex lock;
    std::function<void()> meanwhile;
    std::vector<LockSeen> locks;
    SetAdminOnlyObserver([&](const std::wstring&, PSECURITY_DESCRIPTOR) {
        std::function<void()> once;
        {
            std::lock_guard<std::mutex> hold(lock);
            once = std::exchange(meanwhile, {});
        }
        if (once)
            once();
    });
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        const std::wstring folder = scratch_ + L"\\" + ToWide(w.writer) + L"\\ALICE-History";
        ASSERT_TRUE(CreateDirectoryW(folder.substr(0, folder.find_last_of(L'\\')).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        std::vector<std::wstring> before;
        for (int i = 1; i <= 120; ++i) {
            wchar_t name[64];
            swprintf(name, 64, L"Orvel-2030-02-%02d-10-%02d-00-1V.zip", 1 + i / 60, i % 60);
            before.push_back(name);
            ASSERT_TRUE(WriteFileBytes(folder + L"\\" + name, inventory));
        }
        ASSERT_FALSE(OrdinaryGrants(folder).empty()) << "open";
        bool written = false;
        std::wstring notice;
        locks.clear();
        {
            std::lock_guard<std::mutex> hold(lock);
            // At the protection's second file: its listing of the folder is taken by then.
            meanwhile = [&] {
                locks.push_back(LookAtTheLock());
                notice = HistoryProtectionNotice();
                written = w.write(folder);
            };
        }
        // The second protection is told its folder with a separator, as the environment names it.
        std::thread second([&] { KeepHistoryFolder(folder + L"\\"); });
        KeepHistoryFolder(folder);
        second.join();
        WaitForHistoryProtections();

        ASSERT_TRUE(written);
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_TRUE(locks[0].exists) << "a protection works under the machine-wide lock";
        EXPECT_TRUE(locks[0].heldElsewhere);
        EXPECT_TRUE(locks[0].forAdministratorsAlone);
        EXPECT_EQ(notice, L"Protecting the backup history from other accounts...")
            << "what the windows say while it works, also those that come up meanwhile";
        std::vector<std::wstring> expected = before;
        expected.insert(expected.begin(), w.name);
        EXPECT_EQ(ListNames(folder), expected);
        for (const std::wstring& name : before)
            EXPECT_EQ(ReadFileBytes(folder + L"\\" + name), inventory) << ToNarrow(name);
        EXPECT_EQ(ReadFileBytes(folder + L"\\" + w.name), "PK written meanwhile");
        EXPECT_EQ(OrdinaryGrants(folder + L"\\" + w.name), std::vector<std::string>{}) << "protected too";
        EXPECT_EQ(OrdinaryGrants(folder), std::vector<std::string>{});
        EXPECT_EQ(ListNames(scratch_ + L"\\" + ToWide(w.writer)), std::vector<std::wstring>{L"ALICE-History"});
        EXPECT_EQ(HistoryProtectionNotice(), L"") << "nothing standing to be said";
    }
    SetAdminOnlyObserver(nullptr);
}

// A protection that fails (an entry in the history that the system can't open: a Unix socket, made
// by the test's fixture, under Wine) keeps the history open and says so in the log, with the failing entry's own
// error, and on the status line, after the line that said it was under way; the login's later
// calls (each keystroke in the destinations' edit) try it no more in this run of the program.
TEST_F(XUserTest, AFailedProtectionIsTriedOnceAndSaidOnTheStatusLine)
{
    StatusRecorder status;
    InstallShellPort(&status);
    std::vector<std::wstring> asked;
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR) { asked.push_back(path); });
    const std::wstring links = scratch_.substr(0, scratch_.find_last_of(L'\\')) + L"\\links";
    const std::wstring working = links + L"\\unopenable\\working";
    const std::wstring folder = working + L"\\ALICE-History";
    ASSERT_TRUE(FileExists(folder + L"\\Orvel-2030-02-01-10-00-00-1V.zip")) << "the fixture's folder";
    CurrentDirectoryScope inFolder(working);
    XUser user;
    user.name = "alice";
    g_Environment.historyFolders = {L""};
    g_Environment.currentDestination = 0;
    {
        LogCapture capture(scratch_ + L"\\first.log");
        user.UpdateEnv();
        WaitForHistoryProtections();
        const std::vector<std::string> messages = capture.Messages();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], "Cannot protect " + ToNarrow(folder));
        const std::string at = " at " + ToNarrow(folder) + "\\held.zip";
        EXPECT_TRUE(messages[1].rfind("Error: ", 0) == 0 && messages[1].size() > at.size() + 7 &&
                    messages[1].compare(messages[1].size() - at.size(), at.size(), at) == 0)
            << messages[1];
        EXPECT_NE(messages[1].rfind("Error: 0 ", 0), 0u) << "the failing entry's own error";
        EXPECT_EQ(messages[2], ToNarrow(folder) + " keeps an access list that lets other accounts read it");
        EXPECT_EQ(status.Take(), (std::vector<std::string>{"Protecting the backup history from other accounts...",
                                                          "The backup history is still open to other accounts: "
                                                          "see the log."}));
        EXPECT_FALSE(OrdinaryGrants(folder).empty()) << "still open";
        EXPECT_EQ(ToNarrow(HistoryProtectionNotice()),
                  "The backup history is still open to other accounts: see the log.")
            << "for the windows that come up later";
    }
    for (int call = 2; call <= 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        LogCapture capture(scratch_ + L"\\again" + std::to_wstring(call) + L".log");
        asked.clear();
        user.UpdateEnv();
        WaitForHistoryProtections();
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
        EXPECT_EQ(status.Take(), std::vector<std::string>{});
        EXPECT_EQ(asked, std::vector<std::wstring>{});
    }
    SetAdminOnlyObserver(nullptr);
    InstallShellPort(nullptr);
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
    // The repository's key, as a login made it.
    ASSERT_FALSE(GetRepKey(repo + L"\\VUVOZAVI").empty());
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

struct KeyOnlyReadRow {
    const char* name;
    bool repositoryMade;
    const char* keyFile; // null: none
};

// Working out the environment only reads the local repositories' keys: where the repository is not
// made yet (a first run), its key is gone or its key reads as corrupt, nothing is written and the
// key known before stays, with its history folder.
TEST_F(XUserTest, TheEnvironmentReadsKeysAndWritesNone)
{
    const KeyOnlyReadRow rows[] = {
        {"a repository not made yet", false, nullptr},
        {"a repository whose key is gone", true, nullptr},
        {"a repository whose key is corrupt", true, "not an archive at all"},
    };
    for (const KeyOnlyReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring chosen = scratch_ + L"\\" + std::wstring(row.name, row.name + strlen(row.name));
        const std::wstring repository = chosen + L"\\VUVOZAVI";
        ASSERT_TRUE(CreateDirectoryW(chosen.c_str(), nullptr));
        if (row.repositoryMade)
            ASSERT_TRUE(CreateDirectoryW(repository.c_str(), nullptr));
        if (row.keyFile != nullptr)
            ASSERT_TRUE(WriteFileBytes(repository + L"\\RepKey.cfg", row.keyFile));
        XUser user;
        user.name = "carol";
        user.repositories = {ToNarrow(chosen) + "\\"};
        user.repositoryKeys = {"12345"};
        g_Environment.historyFolders = {L""};
        LogCapture capture(scratch_ + L"\\env.log");
        user.UpdateEnv();
        EXPECT_EQ(user.repositoryKeys, std::vector<std::string>{"12345"});
        EXPECT_EQ(g_Environment.historyFolders[0], scratch_ + L"\\CAROL-History-Local12345\\");
        EXPECT_EQ(FileExists(repository), row.repositoryMade);
        EXPECT_EQ(ListNames(repository), row.keyFile != nullptr ? std::vector<std::wstring>{L"RepKey.cfg"}
                                                                 : std::vector<std::wstring>{});
        if (row.keyFile != nullptr)
            EXPECT_EQ(ReadFileBytes(repository + L"\\RepKey.cfg"), row.keyFile);
        for (const std::string& message : capture.Messages()) {
            EXPECT_EQ(message.find("Cannot create"), std::string::npos) << message;
            EXPECT_EQ(message.find("Could not write"), std::string::npos) << message;
        }
    }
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
