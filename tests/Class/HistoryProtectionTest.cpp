#include <gtest/gtest.h>

#include "Base/AdminOnlyAccess.h"
#include "Base/LinkCheck.h"
#include "Base/ScopedHandle.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "Class/HistoryFolder.h"
#include "Class/HistoryLock.h"
#include "Class/TempFolder.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "tests/support/AccessRequests.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LockNameSquatter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The running account's SID as text.
std::wstring RunningAccount()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    std::wstring text;
    wchar_t* made = nullptr;
    if (needed != 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &made)) {
        text = made;
        LocalFree(made);
    }
    CloseHandle(token);
    return text;
}

bool Logged(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& message : messages) {
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

DWORD NamesOfPath(const std::wstring& path)
{
    const ScopedHandle file = OpenEntryItself(path, FILE_READ_ATTRIBUTES);
    return file ? NamesOfFile(file.Get()) : 0;
}

// The status lines the engine shows, recorded while the recorder lives.
class InstalledStatusRecorder : public StatusRecorder {
public:
    InstalledStatusRecorder() { InstallShellPort(this); }
    ~InstalledStatusRecorder() override { InstallShellPort(nullptr); }
};

// This program's copies take a lock name of their own: taking it first as another owner would, or
// holding it as another copy, must not stop the protections of other test programs in the prefix.
constexpr wchar_t kTestLockName[] = L"Global\\OrvelTest.HistoryProtection.HistoryFolders";

class HistoryProtectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseHistoryLockNameForTests(kTestLockName);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(std::wstring(info->name(), info->name() + strlen(info->name())));
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        g_Environment.historyFolders = {L""};
        g_Environment.currentDestination = 0;
    }
    void TearDown() override
    {
        // A protection still under way would write into the next case's log.
        WaitForHistoryProtections();
        SetDescriptorStandIn(nullptr);
        SetAdminOnlyObserver(nullptr);
        scope_.reset();
    }
    std::wstring scratch_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
};

// Owners and lists another account may have given a folder it made first in the program's folder,
// as Windows would show them: none is the program's own.
const struct {
    const char* what;
    const wchar_t* descriptor;
} kOthersFolders[] = {
    {"owned by another account, granting it with SYSTEM and the Administrators",
     L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
     L"(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)"},
    {"owned by another account, granting SYSTEM and the Administrators alone",
     L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"granting Interactive Users", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;IU)"},
    {"granting Guests", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BG)"},
    {"granting CREATOR OWNER", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)"},
    {"granting a single ordinary account",
     L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1002)"},
    {"another Unix account's, as Wine shows it", L"O:AND:(A;;FA;;;SY)(A;;0x1f01ff;;;AN)"},
};

// The program's own: owned by SYSTEM or the Administrators, its list allowing no one else. The
// lists another account's folder may carry are not, whatever else they grant.
TEST(TheProgramsOwn, OwnerAndListTellIt)
{
    const struct {
        const char* what;
        std::wstring descriptor;
        bool kept;
    } ownCases[] = {
        {"the history folders' list, the Administrators owning it", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"a file's list, SYSTEM owning it", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
        {"the Users denied", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;SY)", true},
        {"Everyone may read", L"O:BAD:(A;;FR;;;WD)(A;;FA;;;SY)", false},
        {"the Users group may read", L"O:BAD:(A;;FR;;;SY)(A;OICI;0x1200a9;;;BU)", false},
        {"no owner", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"no list", L"O:BA", false},
        {"the running account, as Wine rebuilds the protected list from mode bits",
         L"O:" + RunningAccount() + L"D:(A;;FA;;;SY)(A;;FA;;;" + RunningAccount() + L")", UnderWine()},
    };
    ASSERT_FALSE(RunningAccount().empty());
    for (const auto& c : ownCases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.descriptor.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        EXPECT_EQ(DescriptorKeptForAdministrators(descriptor), c.kept);
        LocalFree(descriptor);
    }
    for (const auto& c : kOthersFolders) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(c.descriptor, SDDL_REVISION_1, &descriptor, nullptr));
        EXPECT_FALSE(DescriptorKeptForAdministrators(descriptor));
        LocalFree(descriptor);
    }
}

// The folders the program makes and protects read back as its own on this system (under Wine, owned
// by the running account with SYSTEM and it alone), so that no start takes them for another's and
// sets them aside: a second keeping asks for nothing and leaves what they hold.
TEST_F(HistoryProtectionTest, TheProgramsOwnFoldersReadBackAsItsOwn)
{
    const std::wstring temp = scratch_ + L"\\Temp";
    ASSERT_TRUE(KeepTempFolder(temp + L"\\"));
    EXPECT_TRUE(KeptForAdministrators(temp));
    const std::wstring made = scratch_ + L"\\ALICE-History";
    ASSERT_TRUE(KeepHistoryFolder(made + L"\\"));
    const std::wstring opened = scratch_ + L"\\BOB-History";
    ASSERT_TRUE(CreateDirectoryW(opened.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(opened + L"\\Orvel-2030-02-01-10-00-00-1V.zip", "PK inventory"));
    ASSERT_FALSE(KeptForAdministrators(opened)) << "made open";
    ASSERT_TRUE(KeepHistoryFolder(opened));
    WaitForHistoryProtections();
    EXPECT_TRUE(KeptForAdministrators(made));
    EXPECT_TRUE(KeptForAdministrators(opened)) << "protected where it stands";
    EXPECT_TRUE(KeptForAdministrators(opened + L"\\Orvel-2030-02-01-10-00-00-1V.zip"));

    ASSERT_TRUE(WriteFileBytes(temp + L"\\waiting.zip", "on its way"));
    AccessRequests again;
    EXPECT_TRUE(KeepTempFolder(temp));
    EXPECT_EQ(again.paths, std::vector<std::wstring>{});
    EXPECT_EQ(ReadFileBytes(temp + L"\\waiting.zip"), "on its way");
}

// A Temp folder another account made first (owned by it, or granting accounts other than the
// usual groups) is not the program's own: it is set aside and made anew, what that account put in
// it gone, before anything waits there. Under Wine no other account's folder can be made, so the
// test stands in for the reading of its owner and list while the planted file is in it.
TEST_F(HistoryProtectionTest, ATempFolderAnotherAccountMadeFirstIsMadeAnew)
{
    int row = 0;
    for (const auto& c : kOthersFolders) {
        SCOPED_TRACE(c.what);
        const std::wstring working = scratch_ + L"\\working " + std::to_wstring(++row);
        ASSERT_TRUE(CreateDirectoryW(working.c_str(), nullptr));
        const std::wstring temp = working + L"\\Temp";
        ASSERT_TRUE(CreateAdminOnlyFolder(temp));
        ASSERT_TRUE(WriteFileBytes(temp + L"\\Update.zip", "planted"));
        const std::wstring foreign = c.descriptor;
        SetDescriptorStandIn([=](const std::wstring& path) {
            return path == temp && FileExists(temp + L"\\Update.zip") ? foreign : std::wstring();
        });
        AccessRequests requests;
        EXPECT_TRUE(KeepTempFolder(temp + L"\\"));
        SetDescriptorStandIn(nullptr);

        EXPECT_FALSE(FileExists(temp + L"\\Update.zip")) << "the other account's folder used as it stood";
        EXPECT_EQ(ListNames(working), std::vector<std::wstring>{L"Temp"}) << "nothing of it left beside";
        EXPECT_TRUE(requests.KeptForAdministrators(temp)) << "made anew with the protected list";
        EXPECT_TRUE(KeptForAdministrators(temp));
    }
}

// A history folder another account made first is protected where it stands, as an open one is:
// every entry and then the folder itself get the protected list and the Administrators as owner.
TEST_F(HistoryProtectionTest, AHistoryFolderAnotherAccountMadeFirstIsProtected)
{
    int row = 0;
    for (const auto& c : kOthersFolders) {
        SCOPED_TRACE(c.what);
        const std::wstring working = scratch_ + L"\\working " + std::to_wstring(++row);
        ASSERT_TRUE(CreateDirectoryW(working.c_str(), nullptr));
        const std::wstring folder = working + L"\\ALICE-History";
        ASSERT_TRUE(CreateAdminOnlyFolder(folder));
        std::atomic<bool> folderSet{false};
        const std::wstring foreign = c.descriptor;
        SetDescriptorStandIn([&, foreign](const std::wstring& path) {
            return path == folder && !folderSet ? foreign : std::wstring();
        });
        std::vector<std::wstring> asked;
        SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR) {
            asked.push_back(path);
            if (path == folder)
                folderSet = true;
        });
        LogCapture capture(scratch_ + L"\\history" + std::to_wstring(row) + L".log");
        KeepHistoryFolder(folder);
        WaitForHistoryProtections();
        SetAdminOnlyObserver(nullptr);
        SetDescriptorStandIn(nullptr);

        EXPECT_EQ(asked, std::vector<std::wstring>{folder}) << "the folder's own list set";
        EXPECT_TRUE(Logged(capture.Messages(),
                           ToNarrow(folder) + " was open to other accounts: it is now kept for the administrators"));
    }
}

// Another copy of the program holding the history's lock on a thread of its own, until the test
// asks it to let go or `limitMs` passes (so that a test whose code waits for the lock still ends).
class OtherCopyHoldingTheLock {
public:
    explicit OtherCopyHoldingTheLock(DWORD limitMs)
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        holder_ = std::thread([this, limitMs] {
            const HistoryProtectionLock lock(1000);
            if (!lock.Held())
                return;
            SetEvent(held_.Get());
            asked_ = WaitForSingleObject(release_.Get(), limitMs) == WAIT_OBJECT_0;
        });
        holds_ = WaitForSingleObject(held_.Get(), 5000) == WAIT_OBJECT_0;
    }
    ~OtherCopyHoldingTheLock()
    {
        AskToLetGo();
        if (holder_.joinable())
            holder_.join();
    }
    OtherCopyHoldingTheLock(const OtherCopyHoldingTheLock&) = delete;
    OtherCopyHoldingTheLock& operator=(const OtherCopyHoldingTheLock&) = delete;

    bool Holds() const { return holds_; }
    // From any thread.
    void AskToLetGo() { SetEvent(release_.Get()); }
    // Once it has let go: whether that was because it was asked, not its own limit.
    bool LetGoWhenAsked()
    {
        if (holder_.joinable())
            holder_.join();
        return asked_;
    }

private:
    ScopedHandle held_;
    ScopedHandle release_;
    std::atomic<bool> asked_{false};
    bool holds_ = false;
    std::thread holder_;
};

// The record is saved (a login's result, the destinations chosen) on the window's thread, which
// never waits for another copy's protection: with the Temp folder not yet the program's own and the
// lock held elsewhere, the save and the forgetting of the login return while it is still held; the
// folder is made the program's own on the protections' worker once the lock is free.
TEST_F(HistoryProtectionTest, SavingTheUserRecordNeverWaitsForTheLock)
{
    const std::wstring temp = scratch_ + L"\\Temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_FALSE(KeptForAdministrators(temp)) << "open, as an earlier copy made it";
    // Long enough for the save to be done many times over; it lets go by itself after that, so
    // that a save that waits ends too.
    OtherCopyHoldingTheLock other(5000);
    ASSERT_TRUE(other.Holds()) << "the other copy's lock";
    XUser user;
    user.name = "alice";
    user.password = "pw";
    const int saved = user.save();
    const int cleared = user.ClearSavedLogin();
    other.AskToLetGo();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(other.LetGoWhenAsked()) << "the save waited for the lock";
    WaitForHistoryProtections();
    EXPECT_TRUE(KeptForAdministrators(temp)) << "made the program's own afterwards";
}

// What a window answers when asked whether its thread takes its messages.
constexpr UINT kAreYouThere = WM_APP + 17;
constexpr LRESULT kHere = 0x5E1F;

LRESULT CALLBACK AnsweringWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kAreYouThere)
        return kHere;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window of the calling thread, gone with the object.
class AnsweringWindow {
public:
    AnsweringWindow()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = AnsweringWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"OrvelTestAnsweringWindow";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    }
    ~AnsweringWindow()
    {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    HWND Get() const { return window_; }

private:
    HWND window_ = nullptr;
};

// The Temp folder is kept again by the update check, Update Now and the missing backups' download,
// which may run on the window's thread: with the folder not the program's own and the lock held
// by another copy, the window goes on answering while the keeping waits, and the folder is made the
// program's own once the lock is free.
TEST_F(HistoryProtectionTest, KeepingTheTempFolderLeavesTheWindowAnswering)
{
    const std::wstring temp = scratch_ + L"\\Temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_FALSE(KeptForAdministrators(temp)) << "open, as an earlier copy made it";
    const AnsweringWindow window;
    ASSERT_NE(window.Get(), nullptr);
    // It lets go by itself after a while, so that a keeping that stops the window ends too.
    OtherCopyHoldingTheLock other(8000);
    ASSERT_TRUE(other.Holds()) << "the other copy's lock";
    // A person's click reaches the window as a message from another thread; it asks while the lock
    // is held, and gives the lock back once it has its answer (or gave up).
    std::atomic<bool> answered{false};
    std::thread person([&] {
        DWORD_PTR answer = 0;
        answered = SendMessageTimeoutW(window.Get(), kAreYouThere, 0, 0, SMTO_NORMAL, 5000, &answer) != 0 &&
                   answer == static_cast<DWORD_PTR>(kHere);
        other.AskToLetGo();
    });
    const bool kept = KeepTempFolder(temp + L"\\");
    person.join();
    EXPECT_TRUE(answered) << "the window did not answer while the keeping waited for the lock";
    EXPECT_TRUE(other.LetGoWhenAsked()) << "the lock was given back by its holder's own limit";
    EXPECT_TRUE(kept);
    EXPECT_TRUE(KeptForAdministrators(temp)) << "made the program's own once the lock was free";
}

// Another program may make the lock's name first where the system has no private namespaces (any
// account can make a name in the global namespace). What needs no lock is done without it: a
// missing Temp folder is made with its list, one that is the program's own is used. A history that
// is already kept is not called open: the log and the status line say the lock's name is held by
// another owner. Only a history whose list does let others in is said to be still open.
TEST_F(HistoryProtectionTest, ALockNameAnotherOwnerHoldsStopsOnlyWhatNeedsTheLock)
{
    if (HistoryLockNamespace() != LockNamespace::Global)
        GTEST_SKIP() << "the lock lives in a private namespace no other account can reach";
    ScopedHandle squatter = SquatLockName(kTestLockName);
    ASSERT_TRUE(squatter.Valid()) << "the lock's name made first";
    InstalledStatusRecorder status;

    const std::wstring temp = scratch_ + L"\\Temp";
    EXPECT_TRUE(KeepTempFolder(temp + L"\\")) << "a missing Temp folder";
    EXPECT_TRUE(KeptForAdministrators(temp));
    EXPECT_TRUE(KeepTempFolder(temp + L"\\")) << "the program's own Temp folder";

    const std::wstring kept = scratch_ + L"\\ALICE-History";
    ASSERT_TRUE(CreateAdminOnlyFolder(kept));
    {
        LogCapture capture(scratch_ + L"\\kept.log");
        KeepHistoryFolder(kept);
        WaitForHistoryProtections();
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Cannot protect " + ToNarrow(kept),
                                                                "Error: the lock " + ToNarrow(kTestLockName) +
                                                                    " is held by another owner"}));
        EXPECT_EQ(status.Take(),
                  std::vector<std::string>{"The backup history's lock is held by another owner: see the log."});
    }
    const std::wstring open = scratch_ + L"\\BOB-History";
    ASSERT_TRUE(CreateDirectoryW(open.c_str(), nullptr));
    {
        LogCapture capture(scratch_ + L"\\open.log");
        KeepHistoryFolder(open);
        WaitForHistoryProtections();
        EXPECT_TRUE(Logged(capture.Messages(), ToNarrow(open) + " keeps an access list that lets other accounts read it"));
        EXPECT_EQ(status.Take(),
                  std::vector<std::string>{"The backup history is still open to other accounts: see the log."});
    }
    squatter.Reset();
    const HistoryProtectionLock lock(5000);
    EXPECT_TRUE(lock.Held()) << "the name free again";
}

constexpr wchar_t kChildHeld[] = L"OrvelTest.HistoryProtection.ChildHeld";
constexpr wchar_t kChildRelease[] = L"OrvelTest.HistoryProtection.ChildRelease";

// Another copy of the program: holds the protection lock until told to let it go, and says in its
// working folder just before it does.
ORVEL_TEST_CHILD(HoldTheProtectionLock)
{
    UseHistoryLockNameForTests(kTestLockName);
    const ScopedHandle held(OpenEventW(EVENT_MODIFY_STATE, FALSE, kChildHeld));
    const ScopedHandle release(OpenEventW(SYNCHRONIZE, FALSE, kChildRelease));
    if (!held || !release)
        return 2;
    const HistoryProtectionLock lock(10000);
    if (!lock.Held())
        return 3;
    SetEvent(held.Get());
    if (WaitForSingleObject(release.Get(), 30000) != WAIT_OBJECT_0)
        return 4;
    return WriteFileBytes(CurrentDirectory() + L"\\letting go", "") ? 0 : 5;
}

// Two copies of the program (two processes): while one holds the protection lock, the other can't
// take it, and its protection of an open history starts only after the first has let go.
TEST_F(HistoryProtectionTest, TheLockIsOneAcrossProcesses)
{
    ScopedHandle held(CreateEventW(nullptr, TRUE, FALSE, kChildHeld));
    ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, kChildRelease));
    ASSERT_TRUE(held && release);
    const std::wstring childFolder = scratch_ + L"\\child";
    ASSERT_TRUE(CreateDirectoryW(childFolder.c_str(), nullptr));
    // Its working folder stays where it starts.
    ASSERT_TRUE(WriteFileBytes(childFolder + L"\\Options.cfg", ""));
    ScopedHandle child = StartChild("HoldTheProtectionLock", childFolder);
    ASSERT_TRUE(child.Valid());
    HANDLE either[] = {held.Get(), child.Get()};
    ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 30000), WAIT_OBJECT_0) << "the child holds the lock";
    {
        const HistoryProtectionLock mine(200);
        EXPECT_FALSE(mine.Held()) << "taken while another process held it";
        EXPECT_FALSE(mine.TakenByAnother()) << "the program's own lock";
    }
    const std::wstring folder = scratch_ + L"\\ALICE-History";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\Orvel-2030-02-01-10-00-00-1V.zip", "PK inventory"));
    std::atomic<int> setWhileHeld{0};
    SetAdminOnlyObserver([&](const std::wstring&, PSECURITY_DESCRIPTOR) {
        if (!FileExists(childFolder + L"\\letting go"))
            ++setWhileHeld;
    });
    KeepHistoryFolder(folder);
    // The protection has had every chance to start before the child lets go.
    Sleep(300);
    SetEvent(release.Get());
    EXPECT_EQ(WaitForSingleObject(child.Get(), 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child.Get(), &code);
    EXPECT_EQ(code, 0u);
    WaitForHistoryProtections();
    SetAdminOnlyObserver(nullptr);
    EXPECT_EQ(setWhileHeld, 0) << "a list set while the other process held the lock";
    EXPECT_TRUE(KeptForAdministrators(folder));
}

// A file in a history folder with a second name outside (a hard link another account made while the
// folder was open, or a second name it gave an inventory) is never given a list through its name:
// the file outside keeps its list and bytes, and the history keeps the content under a single name
// of its own, protected. Open and already protected folders alike.
TEST_F(HistoryProtectionTest, AFileWithManyNamesIsKeptAsASingleNameCopy)
{
    const struct {
        const char* what;
        bool kept;
    } cases[] = {{"an open history", false}, {"a protected history", true}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring working = scratch_ + L"\\working " + std::to_wstring(++row);
        ASSERT_TRUE(CreateDirectoryW(working.c_str(), nullptr));
        const std::wstring outside = working + L"\\outside.txt";
        ASSERT_TRUE(WriteFileBytes(outside, "the outside file"));
        ASSERT_TRUE(GrantsOrdinaryAccounts(outside)) << "readable by all, as the test made it";
        const std::wstring folder = working + L"\\ALICE-History";
        ASSERT_TRUE(c.kept ? CreateAdminOnlyFolder(folder) : CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring linked = folder + L"\\Orvel-2030-02-01-10-00-00-1V.zip";
        ASSERT_TRUE(CreateHardLinkW(linked.c_str(), outside.c_str(), nullptr));
        ASSERT_EQ(NamesOfPath(outside), 2u);
        LogCapture capture(scratch_ + L"\\links" + std::to_wstring(row) + L".log");
        KeepHistoryFolder(folder);
        WaitForHistoryProtections();

        EXPECT_EQ(ReadFileBytes(outside), "the outside file");
        EXPECT_TRUE(GrantsOrdinaryAccounts(outside)) << "the outside file's list changed";
        EXPECT_EQ(NamesOfPath(outside), 1u);
        EXPECT_EQ(ListNames(folder), std::vector<std::wstring>{L"Orvel-2030-02-01-10-00-00-1V.zip"});
        EXPECT_EQ(ReadFileBytes(linked), "the outside file") << "the history's content kept";
        EXPECT_EQ(NamesOfPath(linked), 1u);
        EXPECT_TRUE(KeptForAdministrators(linked));
        EXPECT_TRUE(Logged(capture.Messages(), ToNarrow(linked) + " had more names than its own: it is kept as a "
                                                                  "copy with its own name alone"));
    }
}

// Files with an open list in a history whose own list is already protected (an inventory copied in
// from an open Temp folder instead of moved, a file replaced under a name the walk had passed) get
// the protected list at the run's one look; files already kept are left as they are.
TEST_F(HistoryProtectionTest, OpenFilesInAProtectedHistoryAreProtected)
{
    const std::wstring folder = scratch_ + L"\\ALICE-History";
    ASSERT_TRUE(CreateAdminOnlyFolder(folder));
    const std::wstring keptFile = folder + L"\\Orvel-2030-02-01-10-00-00-1V.zip";
    SECURITY_ATTRIBUTES attributes = AdminOnlyAttributes(keptFile);
    ScopedHandle made(CreateFileW(keptFile.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(made.Valid());
    made.Reset();
    const std::wstring copied = folder + L"\\Orvel-2030-02-02-10-00-00-1V.zip";
    ASSERT_TRUE(WriteFileBytes(copied, "PK copied, not moved"));
    ASSERT_TRUE(GrantsOrdinaryAccounts(copied)) << "open, as a copy from an open Temp folder reads";
    ASSERT_TRUE(KeptForAdministrators(folder));
    AccessRequests requests;
    KeepHistoryFolder(folder);
    WaitForHistoryProtections();
    EXPECT_EQ(requests.paths, std::vector<std::wstring>{copied});
    EXPECT_FALSE(GrantsOrdinaryAccounts(copied));
    EXPECT_EQ(ReadFileBytes(copied), "PK copied, not moved");
}

// An entry that goes away while the walk passes (a job's clean-up, another copy's writer) needs no
// list: the protection goes on and keeps the history.
TEST_F(HistoryProtectionTest, AnEntryGoneDuringTheWalkNeedsNoList)
{
    const std::wstring folder = scratch_ + L"\\ALICE-History";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\a.zip", "PK a"));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\b.zip.part", "PK b"));
    std::atomic<bool> removed{false};
    SetAdminOnlyObserver([&](const std::wstring& path, PSECURITY_DESCRIPTOR) {
        if (path == folder + L"\\a.zip" && !removed.exchange(true))
            DeleteFileW((folder + L"\\b.zip.part").c_str());
    });
    LogCapture capture(scratch_ + L"\\walk.log");
    KeepHistoryFolder(folder);
    WaitForHistoryProtections();
    SetAdminOnlyObserver(nullptr);
    ASSERT_TRUE(removed);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{ToNarrow(folder) +
                                                           " was open to other accounts: it is now kept for the "
                                                           "administrators"});
    EXPECT_TRUE(KeptForAdministrators(folder));
}

// The earlier version's exchange stopped between its two moves, after a job had written an inventory
// into the open folder that the copy lacks: finishing it keeps that inventory, moved into the
// history and protected, before the open folder is removed.
TEST_F(HistoryProtectionTest, FinishingAnInterruptedExchangeKeepsWhatOnlyTheOpenFolderHeld)
{
    const std::wstring folder = scratch_ + L"\\ALICE-History";
    ASSERT_TRUE(CreateAdminOnlyFolder(folder + L".protected"));
    ASSERT_TRUE(CreateDirectoryW((folder + L".open").c_str(), nullptr));
    for (const wchar_t* name : {L"\\a.zip", L"\\b.zip"}) {
        ASSERT_TRUE(WriteFileBytes(folder + L".protected" + name, "PK copied"));
        ASSERT_TRUE(WriteFileBytes(folder + L".open" + name, "PK copied"));
    }
    ASSERT_TRUE(WriteFileBytes(folder + L".open\\c.zip", "PK written after the copy"));
    KeepHistoryFolder(folder);
    WaitForHistoryProtections();
    EXPECT_EQ(ListNames(scratch_, L"ALICE-History*"), std::vector<std::wstring>{L"ALICE-History"});
    EXPECT_EQ(ListNames(folder), (std::vector<std::wstring>{L"a.zip", L"b.zip", L"c.zip"}));
    EXPECT_EQ(ReadFileBytes(folder + L"\\c.zip"), "PK written after the copy");
    EXPECT_FALSE(GrantsOrdinaryAccounts(folder + L"\\c.zip"));
}

// A job log's coming name (time-stamped, in the history folder) that another account took first
// with a link to a file outside, or a second name of one, is never written through: the file
// outside keeps its bytes. A plain earlier file of that name is the program's to write anew.
TEST_F(HistoryProtectionTest, AJobLogNeverWritesThroughAnExistingName)
{
    const std::wstring outside = scratch_ + L"\\outside.txt";
    ASSERT_TRUE(WriteFileBytes(outside, "the outside file"));
    const std::wstring planted = scratch_ + L"\\ALICE-2030-02-01-10-00-00-Backup.log";
    ASSERT_TRUE(CreateHardLinkW(planted.c_str(), outside.c_str(), nullptr));
    g_Log.CreateLogFile(planted);
    XLOG(LogLevelError, L"Job", L"a job's line naming C:\\Users\\alice\\secret.txt\n");
    g_Log.CloseLogFile();
    EXPECT_EQ(ReadFileBytes(outside), "the outside file");

    const std::wstring earlier = scratch_ + L"\\ALICE-2030-02-01-10-00-01-Backup.log";
    ASSERT_TRUE(WriteFileBytes(earlier, "an earlier log of that name"));
    LogCapture capture(earlier);
    XLOG(LogLevelError, L"Job", L"written anew\n");
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"written anew"});
}

} // namespace
