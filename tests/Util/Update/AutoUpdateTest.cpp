/*
 * Drives the update for real, from the version list to the replaced files, against a test
 * repository server and a scratch program folder. Each fixture test offers a zip built by ZipOf,
 * calls AutoUpdate or LookForNewerVersion, and then compares a Snapshot of the program folder with
 * an earlier one or with a literal map. The engine is steered through process-wide state (g_User,
 * g_Environment, g_Options and the restart flags), which SetUp sets again for each test, so a test
 * may change it and leave it changed. A test that resets the server has to give it the update
 * account again before it offers a package.
 */
#include <gtest/gtest.h>

#include "Class/HistoryLock.h"
#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Base/ScopedHandle.h"
#include "Base/ShellPort.h"
#include "Util/Update/AutoUpdate.h"
#include "Util/Update/UpdateFolders.h"
#include "Util/Update/UpdateState.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LockNameSquatter.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <zlib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The options and user record of an automatic login to the test server named by
// ORVEL_REPO_SERVER, written into the working folder (for the update as a user meets it).
ORVEL_TEST_CHILD(WriteAutoLoginFiles)
{
    char address[64] = {};
    // Zero comes back for an unset variable and for an empty one; exit code 2 keeps that apart
    // from 1, a failed save.
    if (GetEnvironmentVariableA("ORVEL_REPO_SERVER", address, sizeof(address)) == 0)
        return 2;
    g_Options.autoLogin = 1;
    g_Options.autoUpdate = 1;
    g_Options.dailyBackup = 0;
    g_User.name = "ALICE";
    g_User.password = "secret";
    g_User.repositoryText = address;
    g_User.repositories = {address};
    // The user record is written only once the options are, so exit code 0 means that both files
    // are there.
    return g_Options.save() && g_User.save() ? 0 : 1;
}

// A stand-in for the running program: it only waits to be ended.
ORVEL_TEST_CHILD(WaitAsRunningProgram)
{
    // Two minutes bound the child's life should the test program die before TearDown ends it. A
    // test that ran longer would find Running.exe no longer in use.
    Sleep(120000);
    return 0;
}

// Appends the low 16 bits, low byte first, and drops the higher ones: 0x5A21 gives the bytes 21
// 5A.
void Put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, which makes the four bytes little-endian as the zip format wants:
// 0x04034b50 becomes 50 4B 03 04, and the first two read "PK".
void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The field order lets a test write {name, data} and leave badCrc at false.
struct Entry {
    std::string name; // stored as it stands
    std::string data;
    bool badCrc = false;
};

// A zip archive of stored entries, written by hand so that a test can store any name and any CRC.
std::string ZipOf(const std::vector<Entry>& entries)
{
    // The central directory has to follow the last entry, so it is gathered beside the archive and
    // appended after the loop.
    std::string archive, central;
    for (const Entry& entry : entries) {
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        // XOR with a nonzero constant always changes the value, so the stored CRC can't match the
        // data by chance.
        if (entry.badCrc)
            crc ^= 0x5A5A5A5A;
        // Taken before the local header is appended, since the central record points at that
        // header's first byte. The first entry gets 0; with GoodEntries the second gets 30 + 11 +
        // 38 = 79 (fixed header, "Running.exe", its data).
        const uint32_t offset = static_cast<uint32_t>(archive.size());
        // These 26 bytes are the same in the local header and in the central record, so they are
        // built once and used in both.
        std::string common;
        Put16(common, 20);     // version needed
        Put16(common, 0);      // flags
        Put16(common, 0);      // stored
        Put16(common, 0);      // time
        Put16(common, 0x5A21); // date
        Put32(common, crc);
        // Compressed and plain size are equal because the data is stored without compression.
        Put32(common, static_cast<uint32_t>(entry.data.size()));
        Put32(common, static_cast<uint32_t>(entry.data.size()));
        Put16(common, static_cast<uint32_t>(entry.name.size()));
        Put16(common, 0); // extra
        Put32(archive, 0x04034b50);
        archive += common + entry.name + entry.data;
        Put32(central, 0x02014b50);
        Put16(central, 20); // made by
        central += common;
        Put16(central, 0); // comment
        Put16(central, 0); // disk
        Put16(central, 0); // internal attributes
        Put32(central, 0); // external attributes
        Put32(central, offset);
        central += entry.name;
    }
    // Read before the central directory is appended: the end record needs the place where the
    // directory starts.
    const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
    archive += central;
    // Without entries this end record is the whole archive: 22 bytes with count, size and offset
    // 0, which is still a well-formed zip.
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    // The count goes in twice, once for this disk and once for the whole archive.
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put32(archive, static_cast<uint32_t>(central.size()));
    Put32(archive, centralOffset);
    Put16(archive, 0);
    return archive;
}

// Widens byte by byte with no code page, so it is right for ASCII only, such as test and package
// names.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Every file below `folder` (relative names) with its bytes.
void Snapshot(const std::wstring& folder, const std::wstring& prefix, std::map<std::wstring, std::string>& files)
{
    for (const std::wstring& name : ListNames(folder)) {
        // Following either of these would send the recursion round without end.
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder gets an entry of its own, marked by the trailing backslash, so that an
            // empty folder added or lost also shows in a comparison.
            files[prefix + name + L"\\"] = "<folder>";
            Snapshot(path, prefix + name + L"\\", files);
        } else {
            files[prefix + name] = ReadFileBytes(path);
        }
    }
}

// The keys are relative to the folder, so a snapshot compares with another one or with a literal
// map by a plain ==.
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder)
{
    std::map<std::wstring, std::string> files;
    Snapshot(folder, L"", files);
    return files;
}

// The names and sizes, for a failure's message.
std::string Listing(const std::map<std::wstring, std::string>& files)
{
    std::string text;
    for (const auto& file : files)
        text += std::string(file.first.begin(), file.first.end()) + " (" + std::to_string(file.second.size()) + ") ";
    return text;
}

// The update's Temp folder starts open (as an earlier copy made it), so each update takes the
// history folders' lock to make it the program's own: this program's lock has a name of its own, so
// that the other test programs' protections in the shared prefix never hold it, nor it theirs.
constexpr wchar_t kTestLockName[] = L"Global\\OrvelTest.AutoUpdate.HistoryFolders";

// Newer than 3.00.003, which the failure cases treat as the running version, so a good package
// under this name is one to install.
const std::string kPackage = "Orvel.3.00.005.R64.zip";
const std::string kOldProgram = "old program bytes";
const std::string kOldLibrary = "old library bytes";
// The new program is longer than the old (38 bytes over 17) and the new library shorter (11 over
// 17). The sizes in Listing alone tell old from new, and a file overwritten without being cut to
// length would show.
const std::string kNewProgram = "new program bytes, longer than the old";
const std::string kNewLibrary = "new library";
const std::string kNewExtra = "a new file in a new folder";

// The scratch folder holds the program folder and the Temp folder side by side. Snapshots cover
// the program folder alone, so tests ask about leftovers in Temp separately.
class AutoUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server (run through CTest)";
        server_.Reset();
        server_.User("DAVEDU", "DAVEDU");
        server_.ClearStore("DAVEDU");
        // Each test has a folder under its own name, so what a failed test leaves behind stays
        // apart from the others.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        work_ = MakeScratchDir(L"update-" + Wide(test));
        program_ = work_ + L"\\program";
        CreateDirectoryW(program_.c_str(), nullptr);
        CreateDirectoryW((work_ + L"\\Temp").c_str(), nullptr);
        // Keeps the running program's copy in this folder rather than its own.
        ASSERT_TRUE(WriteFileBytes(work_ + L"\\Options.cfg", ""));
        ASSERT_TRUE(WriteFileBytes(program_ + L"\\Orvel.exe", kOldProgram));
        ASSERT_TRUE(WriteFileBytes(program_ + L"\\orvel.dll", kOldLibrary));
        ASSERT_TRUE(WriteFileBytes(program_ + L"\\Options.cfg", "the user's options"));
        // From here on Running.exe is in use: Windows lets such a file be renamed but not
        // overwritten or deleted. That is the situation an update of the running program has to
        // handle.
        StartRunningProgram();
        UseHistoryLockNameForTests(kTestLockName);
        g_User.updateHost = server_.Address();
        // The path points into the scratch folder, which keeps the update away from the folder the
        // test program itself lies in.
        g_Environment.exePath = program_ + L"\\Running.exe";
        // The trailing backslash matters: the reason expected from LookForNewerVersion when this
        // folder can't be used repeats the path with it.
        g_Environment.tempFolder = work_ + L"\\Temp\\";
        g_Options.autoUpdate = 1;
        g_Options.betaUpdates = 0;
        // Left at 1 by another test, the switch would make AutoUpdate refuse at once.
        g_RestartSwitch = 0;
        g_UpdateRestart = 0;
        // Three seconds, so that the stalled server is given up well inside the 20 seconds the
        // failure test allows for each case.
        SetUpdateReplyTimeout(3000);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped before the child was started, so the handle may be
        // empty.
        if (running_.Valid()) {
            TerminateProcess(running_.Get(), 0);
            // TerminateProcess returns before the process is gone, and until it is, its executable
            // can't be deleted with the rest of the folder.
            WaitForSingleObject(running_.Get(), 10000);
        }
        SetUpdateReplyTimeout(0);
        g_UpdateRestart = 0;
        // The copies of the test program are large: the folder goes once the test has passed.
        if (!HasFailure())
            RemoveTree(work_);
    }

    // A copy of this test program, running from the program folder as the updated program would.
    void StartRunningProgram()
    {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring copy = program_ + L"\\Running.exe";
        ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
        // Read before any update: these are the bytes expected later in Running.exe.old.
        runningBytes_ = ReadFileBytes(copy);
        // The quotes keep a blank in the scratch path from splitting the program's name.
        // CreateProcessW may write into the command line, so it is passed as a buffer of its own.
        std::wstring command = L"\"" + copy + L"\" --child=WaitAsRunningProgram";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, work_.c_str(), &startup,
                                   &process));
        CloseHandle(process.hThread);
        running_.Reset(process.hProcess);
    }

    // Stores the package under its name and lists that name between an older version and END. The
    // closing line is needed because the last line of a list is never taken as a version.
    void Offer(const std::string& name, const std::string& package)
    {
        ASSERT_TRUE(WriteFileBytes(server_.StoreFolder("DAVEDU") + L"\\" + Wide(name), package));
        server_.Knob("updates", "Orvel.3.00.002.R64.zip\r\n" + name + "\r\nEND\r\n");
    }

    // Keep orvel.dll at index 2, where the corrupt case spoils the CRC: two good entries then come
    // before the bad one. "lang/extra.txt" has no entry for its folder, so the update has to
    // create the folder itself.
    std::vector<Entry> GoodEntries() const
    {
        return {{"Running.exe", kNewProgram}, {"Orvel.exe", kNewProgram}, {"orvel.dll", kNewLibrary},
                {"lang/extra.txt", kNewExtra}};
    }

    RepoServer server_;
    std::wstring work_;
    std::wstring program_;
    std::string runningBytes_;
    // Closing a process handle doesn't end the process, so TearDown terminates the child through
    // it first.
    ScopedHandle running_;
};

TEST_F(AutoUpdateTest, ANewerPackageReplacesEveryFileAndKeepsTheRunningOneAside)
{
    Offer(kPackage, ZipOf(GoodEntries()));
    ASSERT_TRUE(AutoUpdate(false, false));
    // The map is the whole folder, so a file too many or too few fails just as wrong bytes do. The
    // running executable's old bytes turn up under .old while the new ones have taken its name.
    std::map<std::wstring, std::string> expected = {
        {L"Running.exe", kNewProgram},      {L"Running.exe.old", runningBytes_}, {L"Orvel.exe", kNewProgram},
        {L"orvel.dll", kNewLibrary},        {L"lang\\", "<folder>"},            {L"lang\\extra.txt", kNewExtra},
        {L"Options.cfg", "the user's options"}};
    // A plain == inside EXPECT_TRUE keeps gtest from printing whole executables on a failure;
    // Listing gives names and sizes instead.
    EXPECT_TRUE(Snapshot(program_) == expected) << Listing(Snapshot(program_));
    EXPECT_EQ(g_UpdateRestart.load(), 1) << "the running program is replaced at the restart";
    EXPECT_FALSE(FileExists(CurrentDirectory() + L"\\orvel.dll")) << "nothing goes to the working folder";
    EXPECT_TRUE(ListNames(work_ + L"\\Temp\\Update").empty());
}

TEST_F(AutoUpdateTest, CheckingOnlyFindsTheVersionAndChangesNothing)
{
    Offer(kPackage, ZipOf(GoodEntries()));
    const auto before = Snapshot(program_);
    // The first argument asks for a look only, the second says that the user asked. With the
    // option off, the same look answers false by itself and true on request.
    EXPECT_TRUE(AutoUpdate(true, false));
    g_Options.autoUpdate = 0;
    EXPECT_FALSE(AutoUpdate(true, false)) << "automatic updates are off";
    EXPECT_TRUE(AutoUpdate(true, true)) << "the user asked";
    EXPECT_TRUE(Snapshot(program_) == before);
}

TEST_F(AutoUpdateTest, EveryFailureLeavesEveryFileAsItWas)
{
    std::vector<Entry> corrupt = GoodEntries();
    corrupt[2].badCrc = true;
    const std::string good = ZipOf(GoodEntries());
    // The cases stop the update at different stages: the version list, the entry names, the
    // archive itself, the transfer and the replacing of files. Where a name is refused, a good
    // orvel.dll comes first, so an update that installed entries as it met them would be caught.
    struct Case {
        const char* what;
        std::string offered;
        std::string package;
        std::map<std::string, std::string> knobs;
        bool holdLibrary;
    } cases[] = {
        {"an equal version", "Orvel.3.00.003.R64.zip", good, {}, false},
        {"an older version", "Orvel.3.00.001.R64.zip", good, {}, false},
        {"a name climbing out", kPackage, ZipOf({{"orvel.dll", kNewLibrary}, {"..\\x.dll", "x"}}), {}, false},
        {"the user's record", kPackage, ZipOf({{"orvel.dll", kNewLibrary}, {"User.cfg", "x"}}), {}, false},
        {"a truncated package", kPackage, good.substr(0, good.size() / 2), {}, false},
        {"an empty package", kPackage, ZipOf({}), {}, false},
        {"a corrupt entry", kPackage, ZipOf(corrupt), {}, false},
        {"the connection dropped mid-payload", kPackage, good, {{"short_payload", "40"}}, false},
        {"a stalled server", kPackage, good, {{"short_payload", "40"}, {"short_then", "stall"}}, false},
        {"a file held without delete sharing", kPackage, good, {}, true},
    };
    // One snapshot serves all the cases, since each has to leave the folder as it found it.
    const auto before = Snapshot(program_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Reset();
        server_.User("DAVEDU", "DAVEDU");
        for (const auto& knob : c.knobs)
            server_.Knob(knob.first, knob.second);
        Offer(c.offered, c.package);
        // Sharing for reading alone keeps orvel.dll from being written, renamed or deleted while
        // this handle is open. Running.exe and Orvel.exe come earlier in the package, so if they
        // were already replaced, the comparison below demands that they are put back.
        ScopedHandle held;
        if (c.holdLibrary)
            held.Reset(CreateFileW((program_ + L"\\orvel.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        const ULONGLONG start = GetTickCount64();
        EXPECT_FALSE(AutoUpdate(false, false));
        EXPECT_LT(GetTickCount64() - start, 20000u) << "no hang";
        held.Close();
        EXPECT_TRUE(Snapshot(program_) == before) << Listing(Snapshot(program_));
        EXPECT_TRUE(ListNames(work_ + L"\\Temp\\Update").empty()) << "the update folder keeps files";
        EXPECT_EQ(g_UpdateRestart.load(), 0);
    }
}

// Entries Windows resolves to the user's files (a trailing dot or blank dropped, another case, a
// short name): the package is refused and every user file keeps its bytes.
TEST_F(AutoUpdateTest, EntriesTheFileSystemResolvesToUserFilesAreRefused)
{
    // The files have to exist: the volume makes short names for existing files only, and the
    // snapshot then shows whether their bytes survive.
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\User.cfg", "the user's record"));
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\Excludes.cfg", "the user's exclusions"));
    ASSERT_TRUE(CreateDirectoryW((program_ + L"\\AppLog").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\AppLog\\x.log", "the user's log"));
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\OrvelLast.log", "the user's last log"));
    ASSERT_TRUE(CreateDirectoryW((program_ + L"\\ALICE-History").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\ALICE-History\\a.zip", "the user's history"));
    // The short names the volume made for them ("ORVE~KQ3.LOG", "ALIC~NNP" under Wine).
    const auto shortName = [&](const wchar_t* name) {
        wchar_t buffer[MAX_PATH] = {};
        const DWORD length = GetShortPathNameW((program_ + L"\\" + name).c_str(), buffer, MAX_PATH);
        // GetShortPathNameW gives 0 on failure and the needed size when the buffer is too small.
        // Both end as an empty name, which the tilde checks below catch.
        const std::wstring path(buffer, length < MAX_PATH ? length : 0);
        // Keeps the last part of the path. Without a backslash npos + 1 wraps to 0, so an empty
        // path gives an empty name and not a bad iterator.
        return std::string(path.begin() + static_cast<std::ptrdiff_t>(path.find_last_of(L'\\') + 1), path.end());
    };
    const std::string lastLog = shortName(L"OrvelLast.log");
    const std::string historyFolder = shortName(L"ALICE-History");
    // On a volume that makes no short names the long name comes back, and the test would no longer
    // try what it is for. "OrvelLast" and "ALICE-History" are over eight characters, so where
    // short names are made, both get one with a tilde.
    ASSERT_NE(lastLog.find('~'), std::string::npos);
    ASSERT_NE(historyFolder.find('~'), std::string::npos);
    const auto before = Snapshot(program_);
    // "User.cfg.new/x" is not another spelling of a user's file: it would put a folder where a
    // save of User.cfg makes its temporary file.
    const std::string hostile[] = {"Options.cfg.",  "User.cfg ",           "Excludes.cfg. ",
                                   "AppLog./x.log", "AppLog /x.log",       "USER~1.CFG",
                                   lastLog,         historyFolder + "/a.zip", "User.cfg.new/x"};
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        server_.Reset();
        server_.User("DAVEDU", "DAVEDU");
        // The refused name comes after four entries that would install by themselves, so the whole
        // package has to be turned down, not just the one entry.
        std::vector<Entry> entries = GoodEntries();
        entries.push_back({name, "hostile bytes"});
        Offer(kPackage, ZipOf(entries));
        EXPECT_FALSE(AutoUpdate(false, false));
        EXPECT_TRUE(Snapshot(program_) == before) << Listing(Snapshot(program_));
        EXPECT_TRUE(ListNames(work_ + L"\\Temp\\Update").empty()) << "the update folder keeps files";
        EXPECT_EQ(g_UpdateRestart.load(), 0);
    }
}

TEST_F(AutoUpdateTest, ARestartedProgramAndAnUnguardedScratchFolderNeverUpdate)
{
    Offer(kPackage, ZipOf(GoodEntries()));
    const auto before = Snapshot(program_);
    g_RestartSwitch = 1;
    EXPECT_FALSE(AutoUpdate(false, true));
    // Cleared before the second call, or its refusal would prove nothing about the temporary
    // folder.
    g_RestartSwitch = 0;
    g_Environment.tempFolder = work_ + L"\\Scratch\\";
    EXPECT_FALSE(AutoUpdate(false, true));
    EXPECT_TRUE(Snapshot(program_) == before);
    EXPECT_EQ(server_.Sessions(), 0) << "nothing was asked of the host";
}

// The status lines the engine shows, recorded while the recorder lives.
class InstalledStatusRecorder : public StatusRecorder {
public:
    InstalledStatusRecorder() { InstallShellPort(this); }
    // The port was given a pointer to this object, so it is taken back before the object goes. Two
    // recorders can't be nested, as the inner one's end leaves no port installed.
    ~InstalledStatusRecorder() override { InstallShellPort(nullptr); }
};

// Compares whole lines, so a change of wording fails, while other status lines before or after
// don't matter.
bool Shown(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines) {
        if (line == text)
            return true;
    }
    return false;
}

// A Temp folder that can't be made the program's own now (here the lock's name is held by another
// owner, which the global namespace lets any account do) stops the update before anything is
// asked of the host: nothing is downloaded or installed, and the status line and the user's check
// say why, never that all is well.
TEST_F(AutoUpdateTest, ATempFolderThatCannotBeKeptNowStopsTheUpdateBeforeTheHost)
{
    if (HistoryLockNamespace() != LockNamespace::Global)
        GTEST_SKIP() << "the lock lives in a private namespace no other account can reach";
    // Made before the update first asks for the lock and kept to the end of the test, so that the
    // update and the check both meet it.
    const ScopedHandle squatter = SquatLockName(kTestLockName);
    ASSERT_TRUE(squatter.Valid()) << "the lock's name made first";
    Offer(kPackage, ZipOf(GoodEntries()));
    const auto before = Snapshot(program_);
    InstalledStatusRecorder status;

    EXPECT_FALSE(AutoUpdate(false, false));
    EXPECT_TRUE(Shown(status.Take(),
                      "The update was not done: its temporary folder can't be used now. See the log."));
    const UpdateCheck check = LookForNewerVersion();
    EXPECT_EQ(static_cast<int>(check.outcome), static_cast<int>(UpdateCheck::Outcome::CouldNotCheck));
    // The check's reason names the folder, while the status line above leaves it out.
    EXPECT_EQ(check.reason, L"its temporary folder can't be used now (" + work_ + L"\\Temp\\). See the log.");
    EXPECT_EQ(server_.Sessions(), 0) << "the host was asked";
    EXPECT_TRUE(Snapshot(program_) == before) << Listing(Snapshot(program_));
    EXPECT_EQ(g_UpdateRestart.load(), 0);
}

// What a window of the updating thread answers: a second check and a second update, made in the
// window's message as Update Now would be while the schedule's update waits for the Temp folder.
constexpr UINT kCheckAgain = WM_APP + 23;
// -1 means that the window has not answered yet; AutoUpdate's own result is recorded as 0 or 1.
std::atomic<int> g_NestedOutcome{-1};
// A plain string is enough: it is written in the window's message, which runs on the test's own
// thread, and read on that thread later.
std::wstring g_NestedReason;
std::atomic<int> g_NestedUpdate{-1};

// Windows runs this on the thread that made the window. That thread is inside AutoUpdate at the
// time, so both calls below are nested in the first update.
LRESULT CALLBACK CheckingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The messages sent while the window is created go to the default procedure; without its
    // answer to them the window would not be made.
    if (message != kCheckAgain)
        return DefWindowProcW(window, message, wParam, lParam);
    const UpdateCheck check = LookForNewerVersion();
    g_NestedOutcome = static_cast<int>(check.outcome);
    g_NestedReason = check.reason;
    g_NestedUpdate = AutoUpdate(false, true) ? 1 : 0;
    // Tells the sender that both calls returned. The sender's own value starts at 0, so a timeout
    // can't look like an answer.
    return 1;
}

// The window's thread answers while the update waits for another copy's protection to let go of the
// lock; a look or an update asked meanwhile does nothing and says so, and the first update then
// installs the package once.
TEST_F(AutoUpdateTest, ACheckAskedWhileAnUpdateWaitsIsRefused)
{
    Offer(kPackage, ZipOf(GoodEntries()));
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = CheckingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OrvelTestCheckingWindow";
    RegisterClassW(&windowClass);
    // A message-only window shows nothing on screen, yet messages sent to it still reach the
    // thread that made it.
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    // The globals outlive the test, so a repeated run has to start from "no answer" again.
    g_NestedOutcome = -1;
    g_NestedUpdate = -1;
    ScopedHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Plays the other copy of the program: it takes the lock the update needs and keeps it until
    // release is set.
    std::thread other([&] {
        const HistoryProtectionLock lock(5000);
        if (!lock.Held())
            return;
        SetEvent(held.Get());
        // Eight seconds at most, so the update isn't held up for good if the window never answers.
        WaitForSingleObject(release.Get(), 8000);
    });
    // The update may start only once the lock is really held; otherwise it would not wait and the
    // nested calls would have nothing to meet.
    ASSERT_EQ(WaitForSingleObject(held.Get(), 10000), WAIT_OBJECT_0) << "the other copy's lock";
    std::atomic<bool> answered{false};
    std::thread person([&] {
        DWORD_PTR answer = 0;
        answered = SendMessageTimeoutW(window, kCheckAgain, 0, 0, SMTO_NORMAL, 30000, &answer) != 0 && answer == 1;
        // Set only after the window's answer or a timeout. The order is then: the other thread
        // holds the lock, the update waits, the nested calls are refused, the lock is let go, the
        // update installs.
        SetEvent(release.Get());
    });
    // Has to run on the thread that owns the window: the message from the other thread is
    // delivered only if this call handles messages while it waits.
    const bool installed = AutoUpdate(false, false);
    // Joined first, because this thread sets the event that the other one is waiting for.
    person.join();
    other.join();
    // Only the thread that made a window can destroy it, and by now nobody is sending to it.
    DestroyWindow(window);

    EXPECT_TRUE(answered) << "the window did not answer while the update waited";
    EXPECT_EQ(g_NestedOutcome.load(), static_cast<int>(UpdateCheck::Outcome::CouldNotCheck));
    EXPECT_EQ(g_NestedReason, L"another check for updates is under way.");
    EXPECT_EQ(g_NestedUpdate.load(), 0) << "a second update ran inside the first";
    EXPECT_TRUE(installed);
    std::map<std::wstring, std::string> expected = {
        {L"Running.exe", kNewProgram},      {L"Running.exe.old", runningBytes_}, {L"Orvel.exe", kNewProgram},
        {L"orvel.dll", kNewLibrary},        {L"lang\\", "<folder>"},            {L"lang\\extra.txt", kNewExtra},
        {L"Options.cfg", "the user's options"}};
    EXPECT_TRUE(Snapshot(program_) == expected) << Listing(Snapshot(program_));
}

TEST_F(AutoUpdateTest, AWrongUpdateAccountInstallsNothing)
{
    server_.Reset();
    // The account is known but its password differs from the one SetUp gave, so it is the login
    // that fails and not the connection.
    server_.User("DAVEDU", "other");
    Offer(kPackage, ZipOf(GoodEntries()));
    const auto before = Snapshot(program_);
    EXPECT_FALSE(AutoUpdate(false, true));
    EXPECT_TRUE(Snapshot(program_) == before);
}

TEST_F(AutoUpdateTest, TheUsersCheckTellsNoneFromCouldNotCheck)
{
    using Outcome = UpdateCheck::Outcome;
    struct Case {
        const char* what;
        std::string offered;
        std::map<std::string, std::string> knobs;
        // The password the server is told to expect, not the one the check sends; "other"
        // therefore makes the login fail.
        std::string password;
        std::string host; // empty: the test server
        Outcome outcome;
        // Compared in full, since it is text for the user. It is empty unless the check could not
        // be made.
        std::wstring reason;
    };
    const Case cases[] = {
        {"a newer version", kPackage, {}, "DAVEDU", "", Outcome::Newer, L""},
        {"nothing newer", "Orvel.3.00.001.R64.zip", {}, "DAVEDU", "", Outcome::None, L""},
        {"the login refused", kPackage, {}, "other", "", Outcome::CouldNotCheck, L"Invalid user name or password."},
        {"no list in answer", kPackage, {{"reply_stall", "1"}}, "DAVEDU", "", Outcome::CouldNotCheck,
         L"the list of versions could not be read from the update server."},
        {"no server there", kPackage, {}, "DAVEDU", "127.0.0.254", Outcome::CouldNotCheck,
         L"Failed to connect to server. Check your internet connection."},
    };
    g_Options.autoUpdate = 0; // the user's own check asks whatever the option says
    const auto before = Snapshot(program_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Reset();
        server_.User("DAVEDU", c.password);
        for (const auto& knob : c.knobs)
            server_.Knob(knob.first, knob.second);
        Offer(c.offered, ZipOf(GoodEntries()));
        // Set in each round, so that one case's host doesn't stay for the next.
        g_User.updateHost = c.host.empty() ? server_.Address() : c.host;
        const UpdateCheck check = LookForNewerVersion();
        EXPECT_EQ(static_cast<int>(check.outcome), static_cast<int>(c.outcome));
        EXPECT_EQ(check.reason, c.reason);
        EXPECT_TRUE(Snapshot(program_) == before) << "a check installs nothing";
    }
    // updateHost still names the last case's host, where no server answers. Getting the restart
    // reason and not the connection error shows that the switch is looked at before connecting.
    g_RestartSwitch = 1;
    const UpdateCheck restarted = LookForNewerVersion();
    g_RestartSwitch = 0;
    EXPECT_EQ(static_cast<int>(restarted.outcome), static_cast<int>(Outcome::CouldNotCheck));
    EXPECT_EQ(restarted.reason, L"it has just been restarted by an update. Start it again to check.");
}

// DeleteAll on the temporary folder: the folder stays, a linked folder's content is spared.
TEST(DeleteAllTest, KeepsTheFolderAndSparesALinkedFolder)
{
    const std::wstring fixture = CurrentDirectory() + L"\\links";
    if (!FileExists(fixture + L"\\Temp\\link"))
        GTEST_SKIP() << "no link fixture (run through CTest)";
    ASSERT_TRUE(WriteFileBytes(fixture + L"\\Temp\\junk.txt", "junk"));
    // An ordinary folder with a file in it has to go completely, which shows that DeleteAll does
    // descend and that the linked folder is treated differently.
    CreateDirectoryW((fixture + L"\\Temp\\sub").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(fixture + L"\\Temp\\sub\\more.txt", "more"));
    DeleteAll(fixture + L"\\Temp", false);
    EXPECT_TRUE(FileExists(fixture + L"\\Temp"));
    EXPECT_FALSE(FileExists(fixture + L"\\Temp\\junk.txt"));
    EXPECT_FALSE(FileExists(fixture + L"\\Temp\\sub"));
    // Read by its real path and not through the link: the link itself may go, but nothing behind
    // it.
    EXPECT_EQ(ReadFileBytes(fixture + L"\\real\\kept.txt"), "kept\n");
}

} // namespace
