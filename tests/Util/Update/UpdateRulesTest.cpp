/*
 * Checks the update's decision rules without a server or an installation: which line of a version
 * list is chosen, which entry names a package may install, and which command line restarts the
 * program. The version and name rules run mostly as tables of inputs and expected answers;
 * IsInstallableOver alone needs a real folder, because its answer depends on what exists there.
 * The command line is tested in child processes run from copied executables, with the process
 * starter replaced by one that writes the command to a file. That starter is process-wide, so a
 * test that sets it in its own process has to take it back.
 */
#include <gtest/gtest.h>

#include "Util/Update/Restart.h"
#include "Util/Update/UpdateEntryNames.h"
#include "Util/Update/UpdateState.h"
#include "Util/Update/UpdateVersion.h"
#include "Zip/ZipReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// ---- Versions ----

TEST(UpdateVersionTest, ParsesListLinesAndTheRunningVersion)
{
    struct Case {
        const char* line;
        bool parsed;
        // The three numeric parts as one number: 4.12.345 gives 4 * 100000 + 12 * 1000 + 345 =
        // 412345. By the same sum 30000.0.0 would be 3,000,000,000, above the int32_t limit of
        // 2,147,483,647, so that line is refused.
        int32_t number;
        // From the part after the numbers: "R64" gives is64 1 and release 1, "B64" release 0,
        // "R32" is64 0.
        uint8_t is64;
        uint8_t release;
        // The line without its last character, whatever that is. A list line loses its "\r"; the
        // running version has none and loses its final 4, yet is64 is still 1.
        const char* text;
    } cases[] = {
        {"Version 3.00.003.R64", true, 300003, 1, 1, "Version 3.00.003.R6"},
        {"Orvel.3.00.005.R64.zip\r", true, 300005, 1, 1, "Orvel.3.00.005.R64.zip"},
        {"Orvel.3.00.004.B64.zip\r", true, 300004, 1, 0, "Orvel.3.00.004.B64.zip"},
        {"Orvel.3.00.006.R32.zip\r", true, 300006, 0, 1, "Orvel.3.00.006.R32.zip"},
        {"Orvel.4.12.345.R64.zip\r", true, 412345, 1, 1, "Orvel.4.12.345.R64.zip"},
        // Fewer than five dotted parts (four after "Version"): no version.
        {"Orvel.3.00.005\r", false, 0, 0, 0, ""},
        {"END\r", false, 0, 0, 0, ""},
        {"Version 3.00", false, 0, 0, 0, ""},
        // Numbers that don't fit.
        {"Orvel.99999999999.0.0.R64", false, 0, 0, 0, ""},
        {"Orvel.30000.0.0.R64.zip", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UpdateVersion version;
        ASSERT_EQ(version.Parse(c.line), c.parsed);
        // The zeros and empty texts of the refused rows only fill the table; what Parse leaves in
        // the fields after a refusal is not laid down here.
        if (!c.parsed)
            continue;
        EXPECT_EQ(version.number, c.number);
        EXPECT_EQ(version.is64, c.is64);
        EXPECT_EQ(version.release, c.release);
        EXPECT_EQ(version.text, c.text);
    }
}

// The version the choices below are measured against: number 300003, 64 bits, a release.
UpdateVersion Running()
{
    UpdateVersion running;
    running.Parse("Version 3.00.003.R64");
    return running;
}

TEST(UpdateVersionTest, TheChoiceFollowsTheListOrderWidthAndBetas)
{
    const std::string older = "Orvel.3.00.002.R64.zip\r";
    const std::string beta = "Orvel.3.00.004.B64.zip\r";
    const std::string release = "Orvel.3.00.005.R64.zip\r";
    // The highest number of all the lines, so only its width can rule it out for a 64-bit program.
    const std::string other = "Orvel.3.00.009.R32.zip\r";
    const std::string last = "END\r";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool betas;
        // An index into lines, or -1 for no update. The first line that qualifies wins, not the
        // newest: with betas allowed, index 1 (3.00.004, a beta) is chosen although index 2 holds
        // 3.00.005.
        int chosen;
    } cases[] = {
        {"releases only", {older, beta, release, last}, false, 2},
        {"betas allowed", {older, beta, release, last}, true, 1},
        {"other width only", {other, last}, true, -1},
        {"other width first", {other, release, last}, false, 1},
        {"one line (the last is never a version)", {release}, false, -1},
        {"none", {}, false, -1},
        {"a short line is skipped", {"Orvel.3.00.009\r", release, last}, false, 1},
        {"a number too large is skipped", {"Orvel.99999999999.0.0.R64\r", release, last}, false, 1},
        {"equal and older", {"Orvel.3.00.003.R64.zip\r", older, last}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> logged;
        EXPECT_EQ(ChooseUpdate(c.lines, Running(), c.betas, [&](const std::string& line) { logged.push_back(line); }),
                  c.chosen);
        // The text in what is more than a label: rows with "skipped" in it must also have logged
        // the line passed over. Rewording such a row would silently drop this check.
        if (std::string(c.what).find("skipped") != std::string::npos)
            EXPECT_EQ(logged.front().rfind("Skipped list line", 0), 0u) << logged.front();
    }
}

// ---- Entry names of a package ----

TEST(UpdateEntryNamesTest, OnlyNamesInsideTheProgramFolderAndNoUserDataAreInstalled)
{
    // Judged by the name alone, with no folder to look at. The user's files are guarded at the top
    // level only, so "Options.cfg" is refused and "docs/Options.cfg" accepted. Near misses are
    // there to keep the rules from growing too wide: "User.cfgs" is no configuration file and
    // "COM10.dll" no device.
    struct Case {
        const wchar_t* stored;
        bool accepted;
    } cases[] = {
        {L"OrvelBackup.exe", true},
        {L"lang/de.dll", true},
        {L"lang\\de.dll", true},
        {L"lang/", true},
        {L"docs/Options.cfg", true},
        {L"..\\x.dll", false},
        {L"..\\..\\x.dll", false},
        {L"a\\..\\..\\x.dll", false},
        {L"a\\..", false},
        {L"C:\\Windows\\x.dll", false},
        {L"C:x.dll", false},
        {L"\\x.dll", false},
        {L"/x.dll", false},
        {L"x.dll:stream", false},
        {L"x\x01.dll", false},
        {L"x?.dll", false},
        {L"./x.dll", false},
        {L"", false},
        {L"Options.cfg", false},
        {L"user.CFG", false},
        {L"Excludes.cfg", false},
        {L"OrvelLast.log", false},
        {L"AppLog/Orvel-x.log", false},
        {L"Temp/x", false},
        {L"Update/x", false},
        {L"ALICE-History/x.zip", false},
        {L"alice-history", false},
        // Names the file system resolves to the user's data: trailing dots and blanks dropped, case
        // folded, short names.
        {L"Options.cfg.", false},
        {L"User.cfg ", false},
        {L"Excludes.cfg. .", false},
        {L"AppLog./x.log", false},
        {L"AppLog /x.log", false},
        {L"uSER.Cfg", false},
        {L"Jos\u00e9-HISTORY/x.zip", false},
        {L"Temp.\\x", false},
        {L"USER~1.CFG", false},
        {L"OPTION~1.CFG", false},
        // The saves' temporaries beside the configuration files.
        {L"User.cfg.new/x", false},
        {L"User.cfg.new", false},
        {L"options.CFG.new2", false},
        {L"Excludes.cfg.new/", false},
        {L"User.cfgs", true},
        {L"lang/de.dll.", false},
        // Devices, superscript digits included.
        {L"CON", false},
        {L"lang/nul.dll", false},
        {L"COM\u00b9.dll", false},
        {L"lpt\u00b3", false},
        {L"COM10.dll", true},
        {L"lang.d/de.dll", true},
        {L"tilde~x.txt", true},
    };
    for (const Case& c : cases) {
        // Each wide character is cut to one byte here, which affects the failure message and not
        // the name being tested.
        SCOPED_TRACE(testing::Message() << std::string(c.stored, c.stored + wcslen(c.stored)));
        EXPECT_EQ(IsInstallableEntryName(c.stored, SafeEntryName(c.stored)), c.accepted);
    }
}

// Over the program's folder as it is, each part of an entry that exists there is judged by the name
// the file system gives back: a short name it made reaches the user's log, a history folder or
// another file, and is refused; the long name itself (in any case) and new names are installed.
TEST(UpdateEntryNamesTest, ExistingPartsAreJudgedByTheirLongNames)
{
    const std::wstring program = MakeScratchDir(L"update-long-names");
    ASSERT_TRUE(WriteFileBytes(program + L"\\OrvelLast.log", "the user's log"));
    ASSERT_TRUE(CreateDirectoryW((program + L"\\ALICE-History").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((program + L"\\languages").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(program + L"\\languages\\deutsch-lang.dll", "a library"));
    // The short names this volume gives them (Wine makes them from a hash: "ORVE~KQ3.LOG").
    const auto shortName = [&](const std::wstring& relative) {
        wchar_t buffer[MAX_PATH] = {};
        const DWORD length = GetShortPathNameW((program + L"\\" + relative).c_str(), buffer, MAX_PATH);
        // A failure or a buffer too small leaves the path empty, and the tilde check below then
        // stops the test.
        const std::wstring path(buffer, length < MAX_PATH ? length : 0);
        // Only the last part is returned, so the rows can join a short file name to a long folder
        // name and the other way round.
        return path.substr(path.find_last_of(L'\\') + 1);
    };
    const std::wstring log = shortName(L"OrvelLast.log");
    const std::wstring history = shortName(L"ALICE-History");
    // "languages" has nine characters, one more than a short name allows, so the volume has to
    // make one for it.
    const std::wstring folder = shortName(L"languages");
    const std::wstring library = shortName(L"languages\\deutsch-lang.dll");
    // Where a volume makes no short names, folder would be "languages" itself, and the rows
    // expecting a refusal would be given an accepted name.
    for (const std::wstring* name : {&log, &history, &folder, &library})
        ASSERT_NE(name->find(L'~'), std::wstring::npos) << "no short name: " << std::string(name->begin(), name->end());
    // Filled at run time, because the short names depend on the volume. In folder + "/new.dll"
    // only the first part exists, and its short form is enough for a refusal, while
    // "languages/new.dll" passes.
    const struct {
        std::wstring entry;
        bool accepted;
    } cases[] = {
        {log, false},
        {history + L"/x.zip", false},
        {history + L"/", false},
        {L"languages/" + library, false},
        {folder + L"/deutsch-lang.dll", false},
        {folder + L"/new.dll", false},
        {L"languages/deutsch-lang.dll", true},
        {L"LANGUAGES/Deutsch-Lang.DLL", true},
        {L"languages/new.dll", true},
        {L"new/x.dll", true},
        {L"OrvelBackup.exe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry.begin(), c.entry.end()));
        EXPECT_EQ(IsInstallableOver(program, c.entry), c.accepted);
    }
    EXPECT_FALSE(IsInstallableOver(L"", L"OrvelBackup.exe")) << "no folder to judge against";
}

// ---- Restart ----

std::wstring RecordedCommandFile()
{
    // Lies in the working folder of the child that writes it; the parent reads it from the folder
    // it started that child in.
    return CurrentDirectory() + L"\\restart-command.txt";
}

// Runs in a child, so the switch and the starter it changes end with that process. The result is
// the exit code: 0 when Restart reports success.
int RecordRestart(bool minimised)
{
    g_MinimisedSwitch = minimised ? 1 : 0;
    // Records the command and starts nothing. A failed write counts as a failed start, so it
    // reaches the parent through the exit code.
    SetProcessStarter([](std::wstring& command, DWORD&) {
        const std::string narrow(command.begin(), command.end());
        return WriteFileBytes(RecordedCommandFile(), narrow);
    });
    return Restart() ? 0 : 1;
}

// Each setting of the minimised switch has a child entry of its own. The table below names both as
// text, so a renamed entry has to be changed there too.
ORVEL_TEST_CHILD(RestartPlain)
{
    return RecordRestart(false);
}

ORVEL_TEST_CHILD(RestartMinimised)
{
    return RecordRestart(true);
}

std::wstring SelfPath()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return self;
}

TEST(RestartTest, TheCommandLineNamesTheExecutableQuotedWhenItHasBlanks)
{
    // The command has to name the executable that is running, so this program is copied as
    // Orvel.exe and run from each folder. The unquoted rows hold only while the path above the
    // scratch folders has no blank either.
    const std::wstring plainFolder = MakeScratchDir(L"restart-plain");
    const std::wstring blankFolder = MakeScratchDir(L"restart with blank");
    for (const std::wstring& folder : {plainFolder, blankFolder})
        ASSERT_TRUE(CopyFileW(SelfPath().c_str(), (folder + L"\\Orvel.exe").c_str(), FALSE));
    const std::string plainExe(plainFolder.begin(), plainFolder.end());
    const std::string blankExe(blankFolder.begin(), blankFolder.end());
    // The quotes go round the executable's path alone; the switches follow outside them, with -MIN
    // last.
    struct Case {
        const char* child;
        std::wstring folder;
        std::string expected;
    } cases[] = {
        {"RestartPlain", plainFolder, plainExe + "\\Orvel.exe -RESTART"},
        {"RestartMinimised", plainFolder, plainExe + "\\Orvel.exe -RESTART -MIN"},
        {"RestartPlain", blankFolder, "\"" + blankExe + "\\Orvel.exe\" -RESTART"},
        {"RestartMinimised", blankFolder, "\"" + blankExe + "\\Orvel.exe\" -RESTART -MIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Two rows share each folder, so the file of the row before must go first or it could pass
        // for this one's.
        DeleteFileW((c.folder + L"\\restart-command.txt").c_str());
        ASSERT_EQ(RunChild(c.child, c.folder, 60000, c.folder + L"\\Orvel.exe"), 0);
        EXPECT_EQ(ReadFileBytes(c.folder + L"\\restart-command.txt"), c.expected);
    }
    for (const std::wstring& folder : {plainFolder, blankFolder})
        DeleteFileW((folder + L"\\Orvel.exe").c_str());
}

TEST(RestartTest, AProcessThatDoesNotStartIsReportedAsNotRestarted)
{
    // Reports a failed start the way the engine expects it: the error code through the reference,
    // false as the result.
    SetProcessStarter([](std::wstring&, DWORD& error) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    });
    EXPECT_FALSE(Restart());
    // Left in place, this starter would make any later restart in the same process fail.
    SetProcessStarter(nullptr);
}

} // namespace
