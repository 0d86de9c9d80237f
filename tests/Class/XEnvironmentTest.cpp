/*
 * Checks the text FormatOsName builds from hand-made version data, what the environment globals
 * hold on the test system, and what the program's global objects do at start and exit. That last
 * part needs whole process lifetimes, so those tests copy the running executable, start the copy
 * as a child from a chosen folder and read the logs it leaves. The child's body only returns 0.
 * Which folder holds which log shows whether the program stayed where it was started or moved to
 * its own folder, and an Options.cfg in the start folder decides that.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Builds one row's input on the NT platform. wcsncpy copies at most 127 characters and fills the
// unused part of that range with zeros, so the short service pack texts used here end inside the
// 128-character field.
OsVersionData Version(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD suite, WORD cpu,
                      const wchar_t* servicePack = L"", DWORD vistaProduct = 0, int r2 = 0)
{
    OsVersionData data;
    data.version.dwOSVersionInfoSize = sizeof(data.version);
    data.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    data.version.dwMajorVersion = major;
    data.version.dwMinorVersion = minor;
    data.version.dwBuildNumber = build;
    data.version.wProductType = productType;
    data.version.wSuiteMask = suite;
    wcsncpy(data.version.szCSDVersion, servicePack, 127);
    data.processorArchitecture = cpu;
    data.productType = vistaProduct;
    data.serverR2 = r2;
    return data;
}

TEST(FormatOsName, Table)
{
    const BYTE ws = VER_NT_WORKSTATION, server = VER_NT_SERVER;
    const WORD x64 = PROCESSOR_ARCHITECTURE_AMD64, x86 = PROCESSOR_ARCHITECTURE_INTEL,
               ia64 = PROCESSOR_ARCHITECTURE_IA64;
    // The texts are compared character for character, spacing included. With version 6.0 the
    // last-but-one Version argument picks the edition: 1 gives "Ultimate Edition" and 8
    // "Datacenter Edition", while 5 leaves only "Windows Vista ". Versions 6.1 and 10.0 get no
    // product name, just "Microsoft " and the build.
    const struct {
        OsVersionData data;
        int result;
        const wchar_t* text;
    } cases[] = {
        {Version(6, 1, 7601, ws, 0, x64, L"Service Pack 1"), 1, L"Microsoft  Service Pack 1 (build 7601)"},
        {Version(10, 0, 19045, ws, 0, x64), 1, L"Microsoft  (build 19045)"},
        {Version(6, 0, 6002, ws, 0, x64, L"Service Pack 2", 1), 1,
         L"Microsoft Windows Vista Ultimate Edition, 64-bit Service Pack 2 (build 6002)"},
        {Version(6, 0, 6001, server, 0, x86, L"", 8), 1,
         L"Microsoft Windows Server 2008 Datacenter Edition, 32-bit (build 6001)"},
        {Version(6, 0, 6000, ws, 0, ia64, L"", 5), 1, L"Microsoft Windows Vista  (build 6000)"},
        {Version(5, 2, 3790, ws, 0, x64, L"Service Pack 2"), 1,
         L"Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
        {Version(5, 2, 3790, server, 0x80, x64), 1, L"Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
        {Version(5, 2, 3790, server, 0x2, ia64), 1,
         L"Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
        {Version(5, 2, 3790, server, 0x400, x86), 1, L"Microsoft Windows Server 2003, Web Edition (build 3790)"},
        {Version(5, 2, 3790, server, 0, x86, L"", 0, 1), 1,
         L"Microsoft Windows Server 2003 R2, Standard Edition (build 3790)"},
        {Version(5, 2, 3790, server, 0x2000, x86), 1, L"Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
        {Version(5, 1, 2600, ws, 0x200, x86, L"Service Pack 3"), 1,
         L"Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
        {Version(5, 1, 2600, ws, 0, x86), 1, L"Microsoft Windows XP Professional (build 2600)"},
        {Version(5, 0, 2195, server, 0x2, x86), 1, L"Microsoft Windows 2000 Advanced Server (build 2195)"},
        {Version(5, 0, 2195, ws, 0, x86), 1, L"Microsoft Windows 2000 Professional (build 2195)"},
        {Version(4, 0, 1381, ws, 0, x86), 0, L""},
    };
    for (const auto& c : cases) {
        // Left unset in each round, so even the version 4.0 row, which returns 0, has to get its
        // empty text from the call itself.
        wchar_t buffer[256];
        EXPECT_EQ(FormatOsName(buffer, &c.data), c.result) << std::string(c.text, c.text + wcslen(c.text));
        EXPECT_STREQ(buffer, c.text);
    }
    OsVersionData nine = Version(4, 10, 1998, ws, 0, x86);
    nine.version.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    // Starts with text in it to show that a refused platform also empties the buffer.
    wchar_t buffer[256] = L"junk";
    EXPECT_EQ(FormatOsName(buffer, &nine), 0);
    EXPECT_STREQ(buffer, L"");
    // Missing data is not reported like an unsupported system: the result is 1, with an empty
    // text.
    EXPECT_EQ(FormatOsName(buffer, nullptr), 1);
    EXPECT_STREQ(buffer, L"");
}

TEST(XEnvironment, WhatThisSystemReports)
{
    OsVersionData data;
    ASSERT_TRUE(ReadOsVersionData(data));
    // The expected values from here on belong to one set-up, Wine 8 posing as 64-bit Windows 7
    // with Service Pack 1; another system reports others.
    wchar_t buffer[256];
    EXPECT_EQ(FormatOsName(buffer, &data), 1);
    EXPECT_STREQ(buffer, L"Microsoft  Service Pack 1 (build 7601)") << "as Wine 8 reports Windows 7";
    EXPECT_EQ(g_Environment.peMode, 0);
    EXPECT_EQ(g_Environment.xpMode, 0);
    EXPECT_EQ(g_Environment.captionOffset, 27);
    EXPECT_EQ(g_ComSecurityDone, 1);
    EXPECT_EQ(g_Environment.systemDrive, L"C:\\");
    EXPECT_EQ(g_Environment.systemRoot, L"C:\\windows\\");
    EXPECT_EQ(g_Environment.configFolder, L"C:\\windows\\system32\\config");
    EXPECT_EQ(g_Environment.processorArchitecture, L"AMD64");
    EXPECT_EQ(g_Environment.historyFolders.size(), 1u);
    const std::wstring& exe = g_Environment.exePath;
    // "XEnvironmentTest.exe" has 20 characters. Only the end is compared, because the folder
    // depends on where the tests were built.
    EXPECT_EQ(exe.substr(exe.size() - 20), L"XEnvironmentTest.exe");
    // The test starts where an Options.cfg lies: the working directory stays.
    EXPECT_EQ(g_Environment.startDirectory, CurrentDirectory());
}

ORVEL_TEST_CHILD(globals_child)
{
    return 0;
}

// A copy of this program in a folder of its own, started from another folder.
struct Layout {
    std::wstring launch, bin, exe;
};

// For a scratch folder S this gives S\launch to start from and S\bin\copy.exe to run, so the start
// folder and the program's folder differ. FALSE lets CopyFileW replace a copy from an earlier run.
Layout MakeLayout(const std::wstring& scratch)
{
    Layout layout{scratch + L"\\launch", scratch + L"\\bin", scratch + L"\\bin\\copy.exe"};
    CreateDirectoryW(layout.launch.c_str(), nullptr);
    CreateDirectoryW(layout.bin.c_str(), nullptr);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    CopyFileW(self, layout.exe.c_str(), FALSE);
    return layout;
}

// An ASSERT that fails in here leaves only this helper; the calling test goes on with its next
// line.
void ExpectOneFinishedEventLog(const std::wstring& folder)
{
    const std::vector<std::wstring> names = ListNames(folder + L"\\AppLog");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(names[0].size() - 13), L"-Finished.log");
    const std::string bytes = ReadFileBytes(folder + L"\\AppLog\\" + names[0]);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::string text;
    // Starts after the two-byte mark and keeps the low byte of each UTF-16LE unit, which is enough
    // for ASCII.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(bytes[i]);
    const std::string tail = "|EventLog Finished\n|0|1|1|4|EventLog Finished\n|\r\n";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(GlobalObjects, LaunchedWithoutOptionsTheProgramMovesToItsFolder)
{
    const std::wstring scratch = MakeScratchDir(L"Globals-elsewhere");
    const Layout layout = MakeLayout(scratch);
    ASSERT_EQ(RunChild("globals_child", layout.launch, 60000, layout.exe), 0);
    // The two logs show the order at start: OrvelLast.log is opened while the launch folder is
    // still current, the event log only after the move. An AppLog folder here would break the
    // exact list.
    EXPECT_EQ(ListNames(layout.launch), std::vector<std::wstring>{L"OrvelLast.log"});
    EXPECT_FALSE(FileExists(layout.bin + L"\\OrvelLast.log"));
    ExpectOneFinishedEventLog(layout.bin);
    const std::string log = ReadFileBytes(layout.launch + L"\\OrvelLast.log");
    EXPECT_NE(log.find("Directory Set to: "), std::string::npos);
    EXPECT_NE(log.find("XUser Unloaded"), std::string::npos);
}

TEST(GlobalObjects, AProgramInADriveRootMovesToTheRoot)
{
    // T: is the build tree: a copy of this program in its root, started from an empty folder.
    const std::wstring scratch = MakeScratchDir(L"Globals-root");
    const std::wstring exe = L"T:\\XEnvironmentTest-root-copy.exe";
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileW(self, exe.c_str(), FALSE));
    const int exitCode = RunChild("globals_child", scratch, 60000, exe);
    // Deleted before the exit code is checked, so a failing child doesn't leave its copy in the
    // drive root.
    DeleteFileW(exe.c_str());
    ASSERT_EQ(exitCode, 0);
    const std::string log = ReadFileBytes(scratch + L"\\OrvelLast.log");
    // The line must end right after the backslash. A bare "T:" would mean the current folder of
    // that drive, not its root.
    EXPECT_NE(log.find("Directory Set to: T:\\\r\n"), std::string::npos) << log;
}

TEST(GlobalObjects, LaunchedWhereOptionsLieTheProgramStays)
{
    const std::wstring scratch = MakeScratchDir(L"Globals-here");
    const Layout layout = MakeLayout(scratch);
    // An empty file is enough: its presence counts here, not its content.
    ASSERT_TRUE(WriteFileBytes(layout.launch + L"\\Options.cfg", ""));
    ASSERT_EQ(RunChild("globals_child", layout.launch, 60000, layout.exe), 0);
    EXPECT_TRUE(FileExists(layout.launch + L"\\OrvelLast.log"));
    ExpectOneFinishedEventLog(layout.launch);
    EXPECT_EQ(ListNames(layout.bin), std::vector<std::wstring>{L"copy.exe"});
}

} // namespace
