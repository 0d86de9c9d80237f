#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/PasswordVerifier.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Class/RepKey.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/VerifierMadeElsewhere.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Scan/ScanWalk.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class OsslLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = MakeScratchDir(L"local-" + std::wstring(test.begin(), test.end()));
        host_ = Narrow(folder_);
        root_ = folder_ + L"\\VUVOZAVI";
        userFile_ = root_ + L"\\USER\\ALICE\\ALICE.usr";
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.repositories = {host_};
        g_User.repositoryKeys = {""};
        g_Environment.historyFolders = {L""};
        g_Environment.currentDestination = 0;
        ScriptDialogs(DialogScript());
    }
    void TearDown() override
    {
        SetCurrentRep(nullptr);
        ScriptDialogs(DialogScript());
    }

    // A repository with the user's file, made as a first login makes it.
    void MakeRepository(const std::string& user, const std::string& password)
    {
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        OSSL client;
        ASSERT_EQ(client.Connect(host_, user, password), 1);
        ScriptDialogs(DialogScript());
    }

    std::wstring folder_;
    std::string host_;
    std::wstring root_;
    std::wstring userFile_;
};

std::wstring CreateQuestion(const std::string& host)
{
    return L"AskOkCancel: A Local Repository does not exist on " + std::wstring(host.begin(), host.end()) +
           L"\n Would you like to create one?";
}

std::wstring UserQuestion(const std::string& host)
{
    return L"AskOkCancel: Your User does not exist in the repository on " + std::wstring(host.begin(), host.end()) +
           L"\n Would you like to create the user?";
}

TEST_F(OsslLocalTest, DriveWithoutFolderIsLocalAndNotAvailable)
{
    OSSL client;
    EXPECT_EQ(client.Connect(UnusedDriveRoot(), "ALICE", "secret"), 0);
    EXPECT_TRUE(client.Local());
    EXPECT_EQ(client.Message(), L"Repository Not Available.");
    EXPECT_TRUE(DialogCalls().empty());
}

// A path on a drive letter or on a share names a folder whether or not it opens now: its dots are
// never taken for a service's host, so a repository on a disk unplugged or a share down is a
// local repository out of reach, not an internet connection down.
TEST_F(OsslLocalTest, DriveAndSharePathsAreNeverHostNames)
{
    const std::string unplugged = UnusedDriveRoot() + "Backups\\orvel.repo";
    const struct {
        std::string text;
        bool local;
    } rows[] = {
        {"\\\\192.168.1.10\\backup", true}, {"\\\\nas.local\\b", true}, {"//nas.local/b", true},
        {unplugged, true},                  {"d:\\orvel.backups", true}, {"Backups", true},
        {"backup.example.com", false},      {"192.168.1.10", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsLocalRepository(row.text), row.local) << row.text;
    OSSL client;
    EXPECT_EQ(client.Connect(unplugged, "ALICE", "secret"), 0);
    EXPECT_TRUE(client.Local());
    EXPECT_EQ(client.Message(), L"Repository Not Available.");
}

struct FirstLoginCase {
    const char* name;
    std::vector<bool> answers;
    int result;
    const wchar_t* message;
    bool repositoryMade;
    bool userMade;
    size_t questions;
};

// The repository is made only after the user agreed, and the user's file only after a second yes.
TEST_F(OsslLocalTest, FirstLogin)
{
    const FirstLoginCase cases[] = {
        {"repository refused", {false}, 0, L"Repository Does not exist.", false, false, 1},
        {"user refused", {true, false}, 0, L"User Does not exist.", true, false, 2},
        {"both agreed", {true, true}, 1, L"", true, true, 2},
    };
    for (const FirstLoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the last case's repository lets go of its folder (its scan may still run).
        SetCurrentRep(nullptr);
        RemoveTree(root_);
        ASSERT_FALSE(FileExists(root_));
        DialogScript script;
        script.okCancel = c.answers;
        ScriptDialogs(script);
        OSSL client;
        EXPECT_EQ(client.Connect(host_, "alice", "secret"), c.result);
        EXPECT_EQ(client.LoggedIn(), c.result == 1);
        EXPECT_EQ(client.Message(), c.message);
        EXPECT_EQ(FileExists(root_ + L"\\DATA"), c.repositoryMade);
        EXPECT_EQ(FileExists(root_ + L"\\USER\\ALICE"), c.repositoryMade);
        EXPECT_EQ(FileExists(userFile_), c.userMade);
        std::vector<std::wstring> expected = {CreateQuestion(host_), UserQuestion(host_)};
        expected.resize(c.questions);
        EXPECT_EQ(DialogCalls(), expected);
    }
    // The index of the repository's chunks is the current one, for its DATA folder.
    EXPECT_NE(CurrentRepFor(root_ + L"\\DATA"), nullptr);
    XUser stored;
    ASSERT_EQ(stored.loadRep(userFile_), 1);
    EXPECT_EQ(stored.name, "ALICE");
    EXPECT_EQ(CheckStoredPassword(stored.password, "secret"), StoredPasswordCheck::Matches);
}

// A job's later connection (a reconnect, an upload or download thread) joins the repository its
// first connection found: when the repository's folder, its USER or DATA folder or the user's file
// went away meanwhile (moved by a person or a sync tool), it is refused without a question, makes
// nothing in its place, and notes what is missing: a folder moved from where it was (its drive is
// there), a file missing from the repository.
TEST_F(OsslLocalTest, AJobsLaterConnectionMakesNothingInTheRepository)
{
    MakeRepository("alice", "secret");
    const struct {
        const wchar_t* name;
        RepositoryFault fault;
    } gone[] = {{L"VUVOZAVI", RepositoryFault::Moved},
                {L"VUVOZAVI\\USER", RepositoryFault::Moved},
                {L"VUVOZAVI\\DATA", RepositoryFault::Moved},
                {L"VUVOZAVI\\USER\\ALICE\\ALICE.usr", RepositoryFault::FileMissing},
                {L"VUVOZAVI\\RepKey.cfg", RepositoryFault::FileMissing}};
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    for (const auto& [name, fault] : gone) {
        SCOPED_TRACE(Narrow(name));
        const std::wstring path = folder_ + L"\\" + name;
        const std::wstring away = folder_ + L"\\away";
        {
            OSSL first;
            ASSERT_EQ(first.Connect(host_, "alice", "secret"), 1) << "the job's first connection";
        }
        SetCurrentRep(nullptr);
        ASSERT_TRUE(MoveFileW(path.c_str(), away.c_str()));
        inventory->statistics.repositoryFaults.Clear();
        ScriptDialogs(DialogScript());
        {
            OSSL later;
            later.makesFolders = false;
            EXPECT_EQ(later.Connect(host_, "alice", "secret"), 0);
            EXPECT_FALSE(later.LoggedIn());
            EXPECT_EQ(later.Message(), L"Repository Not Available.");
        }
        EXPECT_TRUE(DialogCalls().empty());
        EXPECT_FALSE(FileExists(path)) << "nothing made in its place";
        const RepositoryFaultNote note = inventory->statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, fault);
        EXPECT_EQ(note.folder, path);
        SetCurrentRep(nullptr);
        ASSERT_TRUE(MoveFileW(away.c_str(), path.c_str()));
    }
    g_Inventory = saved;
}

// A repository that kept backups but lost its DATA folder: the first connection makes it anew and
// notes that, for the summary to say the earlier backups can't be restored. A repository without
// kept inventories (a new one, or one whose only "inventory" is a folder) is no loss; neither is one
// whose DATA folder is there. Declining to make a missing repository folder notes that folder.
TEST_F(OsslLocalTest, TheFirstConnectionNotesADataFolderMadeAnew)
{
    const std::wstring kept = root_ + L"\\USER\\ALICE\\ALICE-2031-01-02-00-00-00.(C).OBFV.zip";
    const struct {
        const char* name;
        bool keptFile;    // a kept inventory in the user's folder
        bool keptFolder;  // a folder named like one
        bool dataGone;
        bool noted;
    } cases[] = {
        {"kept backups, DATA gone", true, false, true, true},
        {"no kept backup, DATA gone", false, false, true, false},
        {"a folder named like a kept backup, DATA gone", false, true, true, false},
        {"kept backups, DATA there", true, false, false, false},
    };
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetCurrentRep(nullptr);
        RemoveTree(root_);
        MakeRepository("alice", "secret");
        if (c.keptFile) {
            ASSERT_TRUE(WriteFileBytes(kept, "kept"));
        }
        if (c.keptFolder) {
            ASSERT_TRUE(CreateDirectoryW(kept.c_str(), nullptr));
        }
        SetCurrentRep(nullptr);
        if (c.dataGone)
            RemoveTree(root_ + L"\\DATA");
        inventory->statistics.repositoryFaults.Clear();
        // A backup's first connection: the one that makes a lost DATA folder anew.
        OSSL first;
        first.makesLostData = true;
        EXPECT_EQ(first.Connect(host_, "alice", "secret"), 1);
        EXPECT_TRUE(FileExists(root_ + L"\\DATA"));
        EXPECT_EQ(inventory->statistics.repositoryFaults.DataMadeAnew(0), c.noted ? root_ + L"\\DATA" : L"");
        EXPECT_EQ(inventory->statistics.repositoryFaults.Of(0).fault, RepositoryFault::None);
    }
    SetCurrentRep(nullptr);
    RemoveTree(root_);
    inventory->statistics.repositoryFaults.Clear();
    DialogScript no;
    no.okCancel = {false};
    ScriptDialogs(no);
    {
        OSSL declined;
        EXPECT_EQ(declined.Connect(host_, "alice", "secret"), 0);
        EXPECT_TRUE(declined.Declined());
    }
    const RepositoryFaultNote note = inventory->statistics.repositoryFaults.Of(0);
    EXPECT_EQ(note.fault, RepositoryFault::NotMade);
    EXPECT_EQ(note.folder, root_);
    g_Inventory = saved;
}

// A write refused as a folder stands at a chunk's name names the chunk's path; a refused write
// with no folder there names the repository's folder, as before.
TEST_F(OsslLocalTest, AFolderAtAChunksNameIsNamed)
{
    MakeRepository("alice", "secret");
    const std::wstring chunk = root_ + L"\\DATA\\0\\1\\2\\0123456789ABCDEF0123456789ABCDEF.zip";
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    const struct {
        const char* name;
        bool folderThere;
        RepositoryFault fault;
        std::wstring folder;
    } cases[] = {
        {"a folder at the name", true, RepositoryFault::ChunkNameTaken, chunk},
        {"nothing at the name", false, RepositoryFault::WriteFailed, root_},
    };
    OSSL client;
    ASSERT_EQ(client.Connect(host_, "alice", "secret"), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(root_ + L"\\DATA\\0");
        if (c.folderThere) {
            // Each level of the chunk's folders, then a folder at the chunk's own name.
            for (size_t at = (root_ + L"\\DATA\\").size(); at != std::wstring::npos; at = chunk.find(L'\\', at + 1))
                CreateDirectoryW(chunk.substr(0, at).c_str(), nullptr);
            ASSERT_TRUE(CreateDirectoryW(chunk.c_str(), nullptr));
        }
        inventory->statistics.repositoryFaults.Clear();
        client.NoteWriteFailure(ERROR_ALREADY_EXISTS, chunk);
        const RepositoryFaultNote note = inventory->statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, c.fault);
        EXPECT_EQ(note.folder, c.folder);
    }
    RemoveTree(root_ + L"\\DATA\\0");
    g_Inventory = saved;
}

struct ReturningCase {
    const char* name;
    const char* user;
    const char* password;
    int result;
    const wchar_t* message;
};

TEST_F(OsslLocalTest, ReturningUser)
{
    MakeRepository("alice", "secret");
    // A user file that holds another user's name.
    XUser bob;
    bob.name = "BOB";
    bob.password = "x1";
    CreateDirectoryW((root_ + L"\\USER\\CAROL").c_str(), nullptr);
    ASSERT_EQ(bob.saveRep(root_ + L"\\USER\\CAROL\\CAROL.usr"), 1);
    const ReturningCase cases[] = {
        {"right password", "alice", "secret", 1, L""},
        {"wrong password", "ALICE", "wrong", 0, L"User Password Invalid."},
        {"file of another user", "carol", "x1", 0, L""},
        // A new user with a name or password of one character: no question, no file.
        {"one-character name", "d", "secret", 0, L""},
        {"one-character password", "dave", "s", 0, L""},
        // A name that can't be a file name is refused before anything is made.
        {"device name", "CON", "secret", 0, L"This user name can't be used in a local repository."},
        {"wildcard", "a*b", "secret", 0, L"This user name can't be used in a local repository."},
        {"folder climb", "..", "secret", 0, L"This user name can't be used in a local repository."},
    };
    for (const ReturningCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptDialogs(DialogScript());
        OSSL client;
        EXPECT_EQ(client.Connect(host_, c.user, c.password), c.result);
        EXPECT_EQ(client.LoggedIn(), c.result == 1);
        EXPECT_EQ(client.Message(), c.message);
        EXPECT_TRUE(DialogCalls().empty());
    }
    EXPECT_EQ(ListNames(root_ + L"\\USER"), (std::vector<std::wstring>{L"ALICE", L"CAROL", L"D", L"DAVE"}));
    EXPECT_FALSE(FileExists(root_ + L"\\USER\\DAVE\\DAVE.usr"));
}

TEST_F(OsslLocalTest, AlterPassword)
{
    MakeRepository("alice", "secret");
    const std::wstring localHistory = g_Environment.historyFolders[0];
    ASSERT_NE(localHistory.find(L"ALICE-History-Local"), std::wstring::npos);
    {
        OSSL client;
        ASSERT_EQ(client.Connect(host_, "alice", "secret"), 1);
        EXPECT_EQ(client.AlterPassword("changed"), 1);
    }
    // Writing the user file does not leave the local repository's history folder behind.
    EXPECT_EQ(g_Environment.historyFolders[0], localHistory);
    XUser stored;
    ASSERT_EQ(stored.loadRep(userFile_), 1);
    EXPECT_EQ(CheckStoredPassword(stored.password, "changed"), StoredPasswordCheck::Matches);

    // The file held open elsewhere (readable, not replaceable): the change is not reported done.
    {
        OSSL client;
        ASSERT_EQ(client.Connect(host_, "alice", "changed"), 1);
        ScopedHandle holder(
            CreateFileW(userFile_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.Valid());
        EXPECT_EQ(client.AlterPassword("again"), 0);
    }
    ASSERT_EQ(stored.loadRep(userFile_), 1);
    EXPECT_EQ(CheckStoredPassword(stored.password, "changed"), StoredPasswordCheck::Matches);

    // Without the user's file there is nothing to change.
    {
        OSSL client;
        ASSERT_EQ(client.Connect(host_, "alice", "changed"), 1);
        ASSERT_TRUE(DeleteFileW(userFile_.c_str()));
        EXPECT_EQ(client.AlterPassword("again"), 0);
    }
}

enum class UserFileStart { None, OlderForm, Verifier };

struct UserFileCase {
    const char* name;
    UserFileStart start;  // no file, one that holds "Secret-7q" itself, or one made by saveRep
    const char* typed;    // the login's password
    const char* changeTo; // a password change after the login, or none
    int result;           // of the login and the change
    const char* accepted; // the password the repository takes afterwards
    const char* refused;  // one it refuses afterwards
};

// The user file keeps a salted verifier, never a password: made so for a new user, at the first
// login with the right password to a file of the older form, and at a password change; a wrong
// password is refused either way and writes nothing.
TEST_F(OsslLocalTest, TheUserFileKeepsAVerifierNotThePassword)
{
    MakeRepository("carol", "x1");
    const std::string olderText = "<USERINFO>\n<ALICE>\n<Secret-7q>\n<" + host_ + ">\n<>\n<>\n<>\n";
    const UserFileCase cases[] = {
        {"new user", UserFileStart::None, "Secret-7q", nullptr, 1, "Secret-7q", "Wrong-3z"},
        {"older form, right password", UserFileStart::OlderForm, "Secret-7q", nullptr, 1, "Secret-7q", "Wrong-3z"},
        {"older form, wrong password", UserFileStart::OlderForm, "Wrong-3z", nullptr, 0, "Secret-7q", "Wrong-3z"},
        {"change of password", UserFileStart::Verifier, "Secret-7q", "Changed-9x", 1, "Changed-9x", "Secret-7q"},
    };
    for (const UserFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(userFile_.c_str());
        const bool olderForm = c.start == UserFileStart::OlderForm;
        if (olderForm) {
            ASSERT_TRUE(WriteConfigArchive(userFile_, olderText.data(), olderText.size(), kConfigWriteLimit,
                                           kUserArchiveRoom, kArchivePassword));
        } else if (c.start == UserFileStart::Verifier) {
            XUser made;
            made.name = "alice";
            made.password = "Secret-7q";
            ASSERT_EQ(made.saveRep(userFile_), 1);
        }
        DialogScript yes;
        yes.okCancel = {true};
        ScriptDialogs(yes);
        {
            OSSL client;
            const int login = client.Connect(host_, "alice", c.typed);
            EXPECT_EQ(login, c.changeTo == nullptr ? c.result : 1);
            if (c.changeTo != nullptr && login == 1)
                EXPECT_EQ(client.AlterPassword(c.changeTo), c.result);
        }
        const std::string text = ReadConfigArchive(userFile_, kConfigReadLimit, kArchivePassword).text;
        for (const char* password : {c.typed, c.changeTo}) {
            if (password != nullptr)
                EXPECT_EQ(text.find(password), std::string::npos) << text;
        }
        XUser stored;
        ASSERT_EQ(stored.loadRep(userFile_), 1);
        // A refused login leaves the older file as it was; every other way out leaves a verifier.
        if (olderForm && c.result == 0) {
            EXPECT_EQ(text, olderText);
        } else {
            EXPECT_EQ(text.find("Secret-7q"), std::string::npos) << text;
            EXPECT_TRUE(IsPasswordVerifier(stored.password)) << stored.password;
            EXPECT_EQ(text, "<USERINFO>\n<ALICE>\n<" + stored.password + ">\n<" +
                                (olderForm ? host_ : std::string(kServiceHost)) + ">\n<>\n<>\n<>\n");
        }
        ScriptDialogs(DialogScript());
        OSSL accepted;
        EXPECT_EQ(accepted.Connect(host_, "alice", c.accepted), 1);
        OSSL refused;
        EXPECT_EQ(refused.Connect(host_, "alice", c.refused), 0);
        EXPECT_EQ(refused.Message(), L"User Password Invalid.");
    }

    // The stored line through the login: only a verifier that parses, or a line outside the
    // verifier's form (the older form), can let anyone in; a line in the verifier's form that does
    // not parse (a later version's, more rounds than the bound, another salt length, cut or edited
    // by hand) lets in neither the password nor the line's own text, which any reader of the
    // repository has, and the file is left as it was.
    const std::string good = VerifierMadeElsewhere("Secret-7q");
    const size_t hashStart = good.rfind('$') + 1;
    const size_t saltStart = good.rfind('$', hashStart - 2) + 1;
    const std::string salt = good.substr(saltStart, hashStart - 1 - saltStart);
    const std::string hash = good.substr(hashStart);
    const struct {
        const char* name;
        std::string line;
        int right; // the login with "Secret-7q"
        int own;   // the login with the line's own text
    } lines[] = {
        {"a verifier", good, 1, 0},
        {"the older form", "Secret-7q", 1, 1},
        {"more rounds than the bound", "$pbkdf2-sha256$10000001$" + salt + "$" + hash, 0, 0},
        {"a salt of four bytes", "$pbkdf2-sha256$1000$AAAAAA==$" + hash, 0, 0},
        {"a cut line", good.substr(0, good.size() - 5), 0, 0},
        {"a later version's function", "$pbkdf2-sha512$1000$" + salt + "$" + hash, 0, 0},
        {"the form in capitals", "$PBKDF2-SHA256$1000$" + salt + "$" + hash + "$", 0, 0},
        {"the form in mixed case, edited", "$Pbkdf2-Sha256$1000$" + salt + "$edited", 0, 0},
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.name);
        const std::string text = "<USERINFO>\n<ALICE>\n<" + c.line + ">\n<" + host_ + ">\n<>\n<>\n<>\n";
        const struct {
            const char* typed;
            int result;
        } logins[] = {{"Secret-7q", c.right}, {"Wrong-3z", 0}, {c.line.c_str(), c.own}};
        for (const auto& login : logins) {
            SCOPED_TRACE(login.typed);
            ASSERT_TRUE(WriteConfigArchive(userFile_, text.data(), text.size(), kConfigWriteLimit, kUserArchiveRoom,
                                           kArchivePassword));
            const std::string before = ReadFileBytes(userFile_);
            LogCapture log(folder_ + L"\\lines.log");
            OSSL client;
            EXPECT_EQ(client.Connect(host_, "alice", login.typed), login.result);
            if (login.result == 0) {
                EXPECT_EQ(client.Message(), L"User Password Invalid.");
                EXPECT_EQ(ReadFileBytes(userFile_), before) << "a refused login writes nothing";
            }
            const std::vector<std::string> logged = log.Messages();
            const bool unreadable = c.right == 0;
            EXPECT_EQ(std::any_of(logged.begin(), logged.end(),
                                  [](const std::string& line) {
                                      return line.find("is not a verifier this program can read") !=
                                             std::string::npos;
                                  }),
                      unreadable);
        }
    }
    EXPECT_TRUE(DialogCalls().empty());
}

// A user file that is there but can't be read (held open by another program, damaged, over the
// read limit, without a user's lines) is never taken for a missing user: the login is refused with
// its own message and asks nothing, and the file keeps its bytes, whatever password was typed.
TEST_F(OsslLocalTest, AnUnreadableUserFileIsNeverReplaced)
{
    MakeRepository("alice", "secret");
    const std::string shortText = "<USERINFO>\n<ALICE>\n";
    ASSERT_TRUE(WriteConfigArchive(userFile_, shortText.data(), shortText.size(), kConfigWriteLimit, kUserArchiveRoom,
                                   kArchivePassword));
    const std::string shortArchive = ReadFileBytes(userFile_);
    const struct {
        const char* name;
        std::string bytes; // the file's bytes; empty: the file made by the first login, held open
    } cases[] = {
        {"held open without sharing", ""},
        {"no archive", std::string(300, 'x')},
        {"an archive over the read limit", "PK" + std::string(30000, '\x01')},
        {"without a user's lines", shortArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(userFile_.c_str());
        if (c.bytes.empty()) {
            XUser user;
            user.name = "alice";
            user.password = "secret";
            ASSERT_EQ(user.saveRep(userFile_), 1);
        } else {
            ASSERT_TRUE(WriteFileBytes(userFile_, c.bytes));
        }
        const std::string before = ReadFileBytes(userFile_);
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        LogCapture log(folder_ + L"\\unreadable.log");
        {
            ScopedHandle holder(c.bytes.empty() ? CreateFileW(userFile_.c_str(), GENERIC_READ, 0, nullptr,
                                                              OPEN_EXISTING, 0, nullptr)
                                                : INVALID_HANDLE_VALUE);
            OSSL client;
            EXPECT_EQ(client.Connect(host_, "alice", "taken-9"), 0);
            EXPECT_FALSE(client.LoggedIn());
            EXPECT_EQ(client.Message(), L"The user's file in the repository could not be read.");
        }
        EXPECT_TRUE(DialogCalls().empty());
        EXPECT_EQ(ReadFileBytes(userFile_), before);
        const std::vector<std::string> logged = log.Messages();
        const std::string named = "The user's file " + Narrow(userFile_) + " could not be read: ";
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                                [&](const std::string& line) { return line.rfind(named, 0) == 0; }));
        ScriptDialogs(DialogScript());
    }
}

// Before a login, the user file is kept, written by another copy of the program (a verifier this
// process never saw) or written in the older form (the password itself).
enum class Written { Kept, Elsewhere, OlderForm };

struct RepeatedLoginStep {
    const char* name;
    const char* user;
    Written write;
    const char* filePassword; // the password a written file holds
    const char* typed;
    int result;
    uint64_t derivations; // slow derivations the login makes
    bool rewritten;       // the login writes the file again
};

// A job's threads each log in on a connection of their own: the same password against the same
// unchanged user file is derived once in a process. A wrong password, a file written again (its
// salt and verifier new) or another user's file is derived again; a file of the older form is
// rewritten once, and the logins after it derive nothing.
TEST_F(OsslLocalTest, RepeatedLoginsDeriveOnce)
{
    MakeRepository("carol", "x1");
    const RepeatedLoginStep steps[] = {
        {"a file written elsewhere", "alice", Written::Elsewhere, "Secret-7q", "Secret-7q", 1, 1, false},
        {"the same password again", "alice", Written::Kept, nullptr, "Secret-7q", 1, 0, false},
        {"a wrong password after the right one", "alice", Written::Kept, nullptr, "Wrong-3z", 0, 1, false},
        {"the right one after the wrong one", "alice", Written::Kept, nullptr, "Secret-7q", 1, 0, false},
        {"written again, the same password", "alice", Written::Elsewhere, "Secret-7q", "Secret-7q", 1, 1, false},
        {"written again for another password", "alice", Written::Elsewhere, "Changed-9x", "Secret-7q", 0, 1, false},
        {"that other password", "alice", Written::Kept, nullptr, "Changed-9x", 1, 1, false},
        {"another user with that password", "bob", Written::Elsewhere, "Changed-9x", "Changed-9x", 1, 1, false},
        {"the older form, a wrong password", "alice", Written::OlderForm, "Secret-7q", "Wrong-3z", 0, 0, false},
        {"the older form, the right password", "alice", Written::Kept, nullptr, "Secret-7q", 1, 1, true},
        {"the rewritten file", "alice", Written::Kept, nullptr, "Secret-7q", 1, 0, false},
        {"a wrong password against it", "alice", Written::Kept, nullptr, "Wrong-3z", 0, 1, false},
    };
    for (const RepeatedLoginStep& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string name = ToUpper(step.user);
        const std::wstring folder = root_ + L"\\USER\\" + ToWide(name);
        const std::wstring file = folder + L"\\" + ToWide(name) + L".usr";
        if (step.write != Written::Kept) {
            const std::string line = step.write == Written::OlderForm ? std::string(step.filePassword)
                                                                            : VerifierMadeElsewhere(step.filePassword);
            const std::string text = "<USERINFO>\n<" + name + ">\n<" + line + ">\n<" + host_ + ">\n<>\n<>\n<>\n";
            CreateDirectoryW(folder.c_str(), nullptr);
            ASSERT_TRUE(WriteConfigArchive(file, text.data(), text.size(), kConfigWriteLimit, kUserArchiveRoom,
                                           kArchivePassword));
        }
        const std::string before = ReadConfigArchive(file, kConfigReadLimit, kArchivePassword).text;
        const uint64_t derivations = PasswordDerivations();
        OSSL client;
        EXPECT_EQ(client.Connect(host_, step.user, step.typed), step.result);
        EXPECT_EQ(PasswordDerivations() - derivations, step.derivations);
        const std::string after = ReadConfigArchive(file, kConfigReadLimit, kArchivePassword).text;
        EXPECT_EQ(after != before, step.rewritten) << after;
        EXPECT_EQ(after.find(step.typed), std::string::npos) << after;
        EXPECT_TRUE(DialogCalls().empty());
    }
}

// A failed write of a new user's file fails the login.
TEST_F(OsslLocalTest, NewUserFileNotWritten)
{
    MakeRepository("alice", "secret");
    // A folder in the place of the new user's file: the file can't be written there.
    CreateDirectoryW((root_ + L"\\USER\\EVE").c_str(), nullptr);
    CreateDirectoryW((root_ + L"\\USER\\EVE\\EVE.usr").c_str(), nullptr);
    DialogScript yes;
    yes.okCancel = {true};
    ScriptDialogs(yes);
    OSSL client;
    EXPECT_EQ(client.Connect(host_, "eve", "secret"), 0);
    EXPECT_FALSE(client.LoggedIn());
}

// The key file a test takes away while a connection holds the repository's setup lock.
std::wstring g_keyTakenAway;

void TakeTheKeyAway()
{
    MoveFileW(g_keyTakenAway.c_str(), (g_keyTakenAway + L".away").c_str());
}

struct LaterKeyRow {
    const char* name;
    bool goesAfterTheCheck; // else: spoilt before the connection
    RepositoryFault fault;  // as the job's summary names it
};

// A job's later connection only reads the repository's key: one gone after its first check (as the
// connection waited for the setup lock) or replaced since the first connection is refused like a
// gone DATA folder, and nothing is written in the key's place.
TEST_F(OsslLocalTest, AJobsLaterConnectionReadsTheKeyAndWritesNone)
{
    const LaterKeyRow rows[] = {
        {"the key goes between the check and the read", true, RepositoryFault::FileMissing},
        {"the key was replaced by other bytes", false, RepositoryFault::FileChanged},
    };
    MakeRepository("alice", "secret");
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    const std::wstring keyFile = root_ + L"\\RepKey.cfg";
    const std::string key = ReadFileBytes(keyFile);
    ASSERT_FALSE(key.empty());
    const std::string spoilt = "not an archive at all";
    for (const LaterKeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        {
            OSSL first;
            ASSERT_EQ(first.Connect(host_, "alice", "secret"), 1) << "the job's first connection";
        }
        if (row.goesAfterTheCheck) {
            g_keyTakenAway = keyFile;
            g_LocalSetupHeld = TakeTheKeyAway;
        } else {
            ASSERT_TRUE(WriteFileBytes(keyFile, spoilt));
        }
        inventory->statistics.repositoryFaults.Clear();
        {
            OSSL later;
            later.makesFolders = false;
            EXPECT_EQ(later.Connect(host_, "alice", "secret"), 0);
            EXPECT_EQ(later.Message(), L"Repository Not Available.");
        }
        g_LocalSetupHeld = nullptr;
        if (row.goesAfterTheCheck)
            EXPECT_FALSE(FileExists(keyFile)) << "no key made in its place";
        else
            EXPECT_EQ(ReadFileBytes(keyFile), spoilt) << "the spoilt key is not rewritten";
        EXPECT_FALSE(FileExists(keyFile + L".new"));
        const RepositoryFaultNote note = inventory->statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, row.fault);
        EXPECT_EQ(note.folder, keyFile);
        DeleteFileW((keyFile + L".away").c_str());
        ASSERT_TRUE(WriteFileBytes(keyFile, key));
    }
    g_Inventory = saved;
}

// The repository's folder a test moves away while a connection holds the setup lock, after the
// connection's first look found it there.
std::wstring g_folderMovedAway;

void MoveTheFolderAway()
{
    MoveFileW(g_folderMovedAway.c_str(), (g_folderMovedAway + L"-away").c_str());
}

// A repository folder moved away while a job's later connection was on its way in takes the key
// and the user's file with it: the connection then misses that file, and the job is told the
// folder is gone, not that a file is missing from a repository that is there (which would have the
// user put back a file instead of the repository).
TEST_F(OsslLocalTest, AFolderMovedAwayDuringALaterConnectionIsNamedNotTheFileItHeld)
{
    MakeRepository("alice", "secret");
    const std::wstring folders[] = {root_, root_ + L"\\USER", root_ + L"\\USER\\ALICE"};
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    for (const std::wstring& folder : folders) {
        SCOPED_TRACE(Narrow(folder));
        {
            OSSL first;
            ASSERT_EQ(first.Connect(host_, "alice", "secret"), 1) << "the job's first connection";
        }
        SetCurrentRep(nullptr);
        inventory->statistics.repositoryFaults.Clear();
        g_folderMovedAway = folder;
        g_LocalSetupHeld = MoveTheFolderAway;
        {
            OSSL later;
            later.makesFolders = false;
            EXPECT_EQ(later.Connect(host_, "alice", "secret"), 0);
            EXPECT_EQ(later.Message(), L"Repository Not Available.");
        }
        g_LocalSetupHeld = nullptr;
        EXPECT_FALSE(FileExists(folder)) << "nothing made in its place";
        const RepositoryFaultNote note = inventory->statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, RepositoryFault::Moved);
        EXPECT_EQ(Narrow(note.folder), Narrow(folder));
        SetCurrentRep(nullptr);
        ASSERT_TRUE(MoveFileW((folder + L"-away").c_str(), folder.c_str()));
    }
    g_Inventory = saved;
}

struct JudgedKeyRow {
    const char* name;
    std::string bytes;       // the key file's bytes before the first connection (empty: the key as made)
    bool heldOpenAMoment;    // another program holds the file open as the first connection reads it
    bool emptyKey;           // the first connection judges no usable key (the service's history form)
    const char* afterFirst;  // what happens to the file after the first connection ("" nothing)
    int laterLogin;          // the later connection's outcome
    RepositoryFault fault;   // what it notes
};

// A key file that is there but holds no usable key (two bytes, wrong lines) is judged once, by the
// job's first connection, and its later connections hold to that judgement, an empty key included:
// they are refused only when the file went away or was replaced by another since. A key file held
// open by another program for a moment is read once it lets go. No connection writes a key here.
TEST_F(OsslLocalTest, AJobsLaterConnectionsHoldTheKeyToTheFirstOnesJudgement)
{
    MakeRepository("alice", "secret");
    const std::wstring keyFile = root_ + L"\\RepKey.cfg";
    const std::string made = ReadFileBytes(keyFile);
    ASSERT_FALSE(made.empty());
    const std::string madeKey = ReadRepKey(root_);
    const std::string wrongLines = "<NOTAKEY>\n<123>\n";
    std::string wrongArchive;
    {
        const std::wstring scratch = folder_ + L"\\wrong.cfg";
        ASSERT_TRUE(WriteConfigArchive(scratch, wrongLines.data(), wrongLines.size(), kConfigWriteLimit,
                                       kUserArchiveRoom, kArchivePassword));
        wrongArchive = ReadFileBytes(scratch);
    }
    const JudgedKeyRow rows[] = {
        {"two bytes", "PK", false, true, "", 1, RepositoryFault::None},
        {"wrong lines", wrongArchive, false, true, "", 1, RepositoryFault::None},
        {"a good key held open for a moment", "", true, false, "", 1, RepositoryFault::None},
        {"two bytes, then the file goes", "PK", false, true, "delete", 0, RepositoryFault::FileMissing},
        {"two bytes, then a good key in its place", "PK", false, true, "good", 0, RepositoryFault::FileChanged},
        {"a good key, then rewritten with the same key", "", false, false, "same", 1, RepositoryFault::None},
    };
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    for (const JudgedKeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteFileBytes(keyFile, row.bytes.empty() ? made : row.bytes));
        inventory->statistics.repositoryFaults.Clear();
        g_User.repositoryKeys = {"known before"};
        {
            std::thread releaser;
            ScopedHandle held;
            if (row.heldOpenAMoment) {
                held = ScopedHandle(CreateFileW(keyFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_TRUE(held.Valid());
                releaser = std::thread([&held] {
                    Sleep(150);
                    held.Reset();
                });
            }
            OSSL first;
            const int login = first.Connect(host_, "alice", "secret");
            if (releaser.joinable())
                releaser.join();
            ASSERT_EQ(login, 1) << "the job's first connection";
        }
        EXPECT_EQ(g_User.repositoryKeys[0], row.emptyKey ? std::string() : madeKey);
        EXPECT_EQ(ReadFileBytes(keyFile), row.bytes.empty() ? made : row.bytes) << "the first connection wrote no key";
        EXPECT_TRUE(inventory->statistics.repositoryFaults.KeyMadeAnew(0).empty());
        const std::string afterFirst = row.afterFirst;
        if (afterFirst == "delete") {
            ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
        } else if (afterFirst == "good") {
            ASSERT_TRUE(WriteFileBytes(keyFile, made));
        } else if (afterFirst == "same") {
            Sleep(20);
            ASSERT_TRUE(WriteFileBytes(keyFile, made + ""));
            FILETIME later;
            GetSystemTimeAsFileTime(&later);
            ScopedHandle touch(CreateFileW(keyFile.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(touch.Valid());
            SetFileTime(touch.Get(), nullptr, nullptr, &later);
        }
        const std::string onDisk = FileExists(keyFile) ? ReadFileBytes(keyFile) : std::string();
        for (int i = 0; i < 2; ++i) {
            OSSL later;
            later.makesFolders = false;
            EXPECT_EQ(later.Connect(host_, "alice", "secret"), row.laterLogin);
        }
        EXPECT_EQ(g_User.repositoryKeys[0], row.emptyKey ? std::string() : madeKey) << "the job's key stays";
        EXPECT_EQ(FileExists(keyFile) ? ReadFileBytes(keyFile) : std::string(), onDisk) << "no key written";
        const RepositoryFaultNote note = inventory->statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, row.fault);
        if (row.fault != RepositoryFault::None) {
            EXPECT_EQ(note.folder, keyFile);
        }
    }
    g_Inventory = saved;
    ASSERT_TRUE(WriteFileBytes(keyFile, made));
}

// No connection clears the destination's known key unless it replaced it with one it read or
// made: a job's later connection (through the connection class, as the job makes it) refused as
// the key went away leaves the job's key, and with it the job's history folder.
TEST_F(OsslLocalTest, ARefusedConnectionLeavesTheKnownKey)
{
    MakeRepository("alice", "secret");
    const std::wstring keyFile = root_ + L"\\RepKey.cfg";
    {
        const OpenSSL first(false, 0, true, false, false, 0);
        ASSERT_TRUE(first.client && first.client->LoggedIn());
    }
    const std::string known = g_User.repositoryKeys[0];
    ASSERT_FALSE(known.empty());
    ASSERT_TRUE(MoveFileW(keyFile.c_str(), (keyFile + L".away").c_str()));
    {
        const OpenSSL later(false, 0, true, false, false, 0, OpenSSL::Folders::MakeNone);
        EXPECT_FALSE(later.client && later.client->LoggedIn());
    }
    EXPECT_EQ(g_User.repositoryKeys[0], known);
    g_User.UpdateEnv();
    const std::wstring history = g_Environment.historyFolders[0];
    const std::wstring ending = L"-History-Local" + std::wstring(known.begin(), known.end()) + L"\\";
    EXPECT_EQ(history.size() >= ending.size() ? history.substr(history.size() - ending.size()) : history, ending);
    ASSERT_TRUE(MoveFileW((keyFile + L".away").c_str(), keyFile.c_str()));
    SetCurrentRep(nullptr);
}

struct KeyMadeAnewRow {
    const char* name;
    bool keptInventory; // the repository holds a kept inventory
    bool chunk;         // its DATA folder holds a chunk folder
    bool remove;        // the key removed; else spoilt in place (same length, other bytes)
    bool noted;
};

// A first connection that makes a missing key or replaces one that is not an archive (as it always
// has) tells the user when the repository already held backups, kept inventories under USER or
// chunks in DATA: this computer's history of it starts in a new folder. A repository without any
// (made by a login, never backed up to) is told nothing.
TEST_F(OsslLocalTest, TheFirstConnectionNotesAKeyMadeAnewForARepositoryWithBackups)
{
    const std::wstring kept = root_ + L"\\USER\\ALICE\\ALICE-2031-01-02-00-00-00.(C).OBFV.zip";
    const std::wstring keyFile = root_ + L"\\RepKey.cfg";
    const KeyMadeAnewRow rows[] = {
        {"kept inventories, the key removed", true, false, true, true},
        {"kept inventories, the key spoilt in place", true, false, false, true},
        {"chunks in DATA, the key removed", false, true, true, true},
        {"nothing backed up, the key removed", false, false, true, false},
        {"nothing backed up, the key spoilt in place", false, false, false, false},
    };
    auto inventory = std::make_unique<XInventory>();
    XInventory* const saved = g_Inventory.exchange(inventory.get());
    for (const KeyMadeAnewRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetCurrentRep(nullptr);
        RemoveTree(root_);
        inventory->statistics.repositoryFaults.Clear();
        MakeRepository("alice", "secret");
        EXPECT_TRUE(inventory->statistics.repositoryFaults.KeyMadeAnew(0).empty()) << "a new repository's key";
        if (row.keptInventory) {
            ASSERT_TRUE(WriteFileBytes(kept, "kept"));
        }
        if (row.chunk) {
            ASSERT_TRUE(CreateDirectoryW((root_ + L"\\DATA\\a").c_str(), nullptr));
        }
        const std::string before = ReadFileBytes(keyFile);
        if (row.remove) {
            ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
        } else {
            ASSERT_TRUE(WriteFileBytes(keyFile, std::string(before.size(), 'x')));
        }
        SetCurrentRep(nullptr);
        g_User.inventoriesMissing = 0;
        OSSL first;
        EXPECT_EQ(first.Connect(host_, "alice", "secret"), 1);
        EXPECT_NE(ReadFileBytes(keyFile), before) << "a new key, as before";
        // The new history folder lacks the kept backups: the Restore Explorer offers them.
        EXPECT_EQ(g_User.inventoriesMissing, row.noted && row.keptInventory ? 1 : 0);
        bool missing = !row.remove;
        EXPECT_EQ(inventory->statistics.repositoryFaults.KeyMadeAnew(0, &missing), row.noted ? keyFile : L"");
        EXPECT_EQ(first.KeyMadeAnew(), row.noted);
        if (row.noted) {
            EXPECT_EQ(missing, row.remove);
        }
    }
    SetCurrentRep(nullptr);
    g_User.inventoriesMissing = 0;
    g_Inventory = saved;
}

// A later connection to one repository makes no key in another repository of the user that lost
// its own: that one's known key and history folder stay.
TEST_F(OsslLocalTest, ALaterConnectionMakesNoKeyInAnotherRepository)
{
    const std::wstring otherFolder = folder_ + L"\\other";
    ASSERT_TRUE(CreateDirectoryW(otherFolder.c_str(), nullptr));
    const std::string other = Narrow(otherFolder);
    g_User.repositories = {host_, other};
    g_User.repositoryKeys = {"", ""};
    g_Environment.historyFolders = {L"", L""};
    DialogScript yes;
    yes.okCancel = {true, true, true, true};
    ScriptDialogs(yes);
    for (int destination : {1, 0}) {
        OSSL first;
        first.destination = destination;
        ASSERT_EQ(first.Connect(g_User.repositories[destination], "alice", "secret"), 1);
    }
    ScriptDialogs(DialogScript());
    const std::wstring otherKey = otherFolder + L"\\VUVOZAVI\\RepKey.cfg";
    ASSERT_TRUE(FileExists(otherKey));
    const std::string knownKey = g_User.repositoryKeys[1];
    const std::wstring knownHistory = g_Environment.historyFolders[1];
    ASSERT_FALSE(knownKey.empty());
    ASSERT_TRUE(DeleteFileW(otherKey.c_str()));
    {
        OSSL later;
        later.destination = 0;
        later.makesFolders = false;
        EXPECT_EQ(later.Connect(host_, "alice", "secret"), 1);
    }
    EXPECT_FALSE(FileExists(otherKey)) << "no key made in the other repository";
    EXPECT_EQ(g_User.repositoryKeys[1], knownKey);
    EXPECT_EQ(g_Environment.historyFolders[1], knownHistory);
}

// What becomes of a file of the first backup by the second.
enum class SecondRun { Kept, Deleted, FolderDeleted, NotWalked };

struct GoneChunkRow {
    const wchar_t* path; // below its volume's folder
    bool onWalkedVolume;
    SecondRun fate;
    bool needed; // its chunk is still asked for and checked
};

// The second of two local backups: the first stored every chunk, then each file's chunk file went
// away. The upload asks again, and the validation checks, only the chunks of files this backup's
// tree holds: a deleted file's, or a deleted folder's file's, are neither (nothing could send them
// again, and no later backup would complete); a kept file's, and a file's of a volume this run did
// not walk (still carrying the loaded inventory's "not seen" mark), are.
TEST_F(OsslLocalTest, ChunksOnlyGoneFilesHeldAreNeitherAskedForNorChecked)
{
    const GoneChunkRow rows[] = {
        {L"kept.txt", true, SecondRun::Kept, true},
        {L"note.txt", true, SecondRun::Deleted, false},
        {L"gone\\inner\\deep.txt", true, SecondRun::FolderDeleted, false},
        {L"other.txt", false, SecondRun::NotWalked, true},
    };
    MakeRepository("alice", "secret");
    OSSL client;
    ASSERT_EQ(client.Connect(host_, "alice", "secret"), 1);
    const std::wstring walked = folder_ + L"\\walked";
    const std::wstring other = folder_ + L"\\other";
    const std::wstring history = folder_ + L"\\history\\";
    for (const std::wstring& made : {walked, walked + L"\\gone", walked + L"\\gone\\inner", other, history})
        ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
    g_Environment.historyFolders = {history};
    g_Environment.currentDestination = 0;
    std::vector<std::string> digests;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string bytes = PseudoRandomBytes(700 + i, 40 + static_cast<uint32_t>(i));
        ASSERT_TRUE(WriteFileBytes((rows[i].onWalkedVolume ? walked : other) + L"\\" + rows[i].path, bytes));
        digests.push_back(Md5Text(bytes));
    }
    XInventory* const saved = g_Inventory;
    // The first backup: both volumes, every chunk stored.
    std::wstring firstName = L"ALICE-2026-12-12-10-00-00.(X).";
    {
        auto first = std::make_unique<XInventory>();
        first->backupRunning = 1;
        g_Inventory = first.get();
        first->FindOrAddVolume(L"X:\\", walked);
        first->FindOrAddVolume(L"Y:\\", other);
        first->runVolumes = {L"X:\\", L"Y:\\"};
        DoScan();
        DoAnalyze();
        ASSERT_EQ(first->statistics.failed.load(), 0);
        ASSERT_TRUE(first->SaveBinaryStream(firstName));
    }
    for (const std::string& digest : digests) {
        ASSERT_EQ(client.SendData(ToWide(digest + ".zip"), reinterpret_cast<const uint8_t*>("x"), 1), 1);
        uint8_t bytes[16];
        ReadHexDigest(digest, bytes, 16);
        CurrentRepFor(client.DataArea())->AddHash(bytes);
    }
    // Between the backups: the deletions, and every chunk file taken out of the repository.
    ASSERT_TRUE(DeleteFileW((walked + L"\\note.txt").c_str()));
    RemoveTree(walked + L"\\gone");
    for (const std::string& digest : digests) {
        uint8_t bytes[16];
        ReadHexDigest(digest, bytes, 16);
        ASSERT_TRUE(DeleteFileW((ChunkFolder(client.DataArea(), bytes) + ToWide(digest) + L".zip").c_str()));
    }
    // The second backup starts from the first one's inventory and walks only the first volume.
    auto second = std::make_unique<XInventory>();
    second->backupRunning = 1;
    g_Inventory = second.get();
    ASSERT_TRUE(second->FLoadB(firstName));
    second->FindOrAddVolume(L"X:\\", walked);
    second->runVolumes = {L"X:\\"};
    LogCapture capture(folder_ + L"\\second.log");
    DoScan();
    ASSERT_EQ(second->statistics.failed.load(), 0);
    std::wstring secondName = L"ALICE-2026-12-12-11-00-00.(X).";
    ASSERT_TRUE(second->SaveBinaryStream(secondName));
    std::string list;
    EXPECT_EQ(client.SendInventory(history + secondName, secondName, list), 1);
    std::string missing;
    EXPECT_FALSE(client.ValidateInventory(secondName, missing));
    const std::set<std::string> asked(second->requestedChunks.begin(), second->requestedChunks.end());
    std::vector<std::string> checked;
    TokenizeNarrow(missing, checked, "|");
    const std::set<std::string> checkedSet(checked.begin(), checked.end());
    std::vector<std::string> gone;
    for (const std::string& message : capture.Messages())
        if (message.find(" is gone; this backup needs none of its chunks") != std::string::npos)
            gone.push_back(message);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const GoneChunkRow& row = rows[i];
        SCOPED_TRACE(Narrow(row.path));
        EXPECT_EQ(asked.count(digests[i]), row.needed ? 1u : 0u) << "asked for";
        EXPECT_EQ(checkedSet.count(digests[i]), row.needed ? 1u : 0u) << "checked";
        const std::string named = "\\" + Narrow(row.path) + " is gone";
        const auto times = std::count_if(gone.begin(), gone.end(), [&named](const std::string& message) {
            return message.find(named) != std::string::npos;
        });
        EXPECT_EQ(times, row.needed ? 0 : 1) << "named in the job's log";
    }
    EXPECT_EQ(asked.size(), checkedSet.size());
    g_Inventory = saved;
}

TEST_F(OsslLocalTest, DownloadFile)
{
    MakeRepository("alice", "secret");
    const std::string bytes(100, 'x');
    ASSERT_TRUE(WriteFileBytes(root_ + L"\\USER\\ALICE\\ALICE-2031-01-01-00-00-00.(C).OBFV.zip", bytes));
    OSSL client;
    ASSERT_EQ(client.Connect(host_, "alice", "secret"), 1);
    g_Environment.tempFolder = MakeScratchDir(L"Temp-local") + L"\\";
    LogCapture capture(folder_ + L"\\download.log");
    EXPECT_EQ(client.DownloadFile("ALICE-2031-01-01-00-00-00.(C).OBFV.zip"), 1);
    EXPECT_EQ(ReadFileBytes(g_Environment.tempFolder + L"ALICE-2031-01-01-00-00-00.(C).OBFV.zip"), bytes);
    EXPECT_EQ(client.DownloadFile("ALICE-2031-01-02-00-00-00.(C).OBFV.zip"), 0);
    EXPECT_EQ(client.DownloadFile("..\\ALICE\\ALICE.usr"), 0);
    const std::vector<std::string> messages = capture.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("LOCAL REPOSITORY missing ALICE-2031-01-02-00-00-00.(C).OBFV.zip") == 0;
    }));
}

} // namespace
