#include <gtest/gtest.h>
#include "Base/AdminOnlyAccess.h"
#include "Base/TextConvert.h"
#include "Class/HistoryLock.h"
#include "Class/TempFolder.h"
#include "tests/support/AccessRequests.h"
#include "tests/support/TestFiles.h"
#include <windows.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsRealFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Whatever stood at the Temp folder's name, the program ends with a folder of its own there, made
// with the protected list, without ever reaching through a link: a missing folder is made; an open
// one (an earlier copy's, with the working folder's list) is set aside, made anew and the old one
// removed; a file at its name goes. A link is removed as a link where the system opens it itself;
// one it follows (Wine's Unix links) stays, what it names untouched: inside an old folder, which
// then stays beside with those links alone; at the folder's name, which is then not used. A folder
// already kept so is used as it is, with what is in it.
TEST(TempFolderTest, TheTempFolderIsTheProgramsOwn)
{
    const std::wstring scratch = MakeScratchDir(L"temp");
    const std::wstring links = CurrentDirectory() + L"\\links";
    ASSERT_EQ(ReadFileBytes(links + L"\\outside\\kept.txt"), "kept\n") << "the fixture's folders";
    const std::wstring protectedWorking = scratch + L"\\protected";
    ASSERT_TRUE(CreateDirectoryW(protectedWorking.c_str(), nullptr));
    ASSERT_TRUE(KeepTempFolder(protectedWorking + L"\\Temp\\"));
    ASSERT_TRUE(WriteFileBytes(protectedWorking + L"\\Temp\\waiting.zip", "on its way"));

    const struct {
        const char* what;
        std::wstring working;
        std::function<void(const std::wstring& temp)> make;
        bool linkAtName;
        std::vector<std::wstring> linksInside;  // the links the old folder held
        std::vector<std::wstring> inside;       // what the kept folder holds afterwards
    } cases[] = {
        {"missing", scratch + L"\\missing", [](const std::wstring&) {}, false, {}, {}},
        {"open, with files and a folder", scratch + L"\\open",
         [](const std::wstring& temp) {
             ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
             ASSERT_TRUE(CreateDirectoryW((temp + L"\\sub").c_str(), nullptr));
             ASSERT_TRUE(WriteFileBytes(temp + L"\\a.zip", "a"));
             ASSERT_TRUE(WriteFileBytes(temp + L"\\sub\\b.zip", "b"));
             SetFileAttributesW((temp + L"\\a.zip").c_str(), FILE_ATTRIBUTE_READONLY);
         },
         false, {}, {}},
        {"links in an open one", links + L"\\inside", [](const std::wstring&) {}, false,
         {L"file-link", L"folder-link"}, {}},
        {"a file at its name", scratch + L"\\file",
         [](const std::wstring& temp) { ASSERT_TRUE(WriteFileBytes(temp, "not a folder")); }, false, {}, {}},
        {"a link at its name", links + L"\\at-name", [](const std::wstring&) {}, true, {}, {}},
        {"kept already", protectedWorking, [](const std::wstring&) {}, false, {}, {L"waiting.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateDirectoryW(c.working.c_str(), nullptr);
        const std::wstring temp = c.working + L"\\Temp";
        c.make(temp);
        AccessRequests requests;
        const bool kept = KeepTempFolder(temp + L"\\");

        EXPECT_EQ(ReadFileBytes(links + L"\\outside\\kept.txt"), "kept\n") << "nothing removed through a link";
        if (c.linkAtName && !kept) {
            EXPECT_NE(GetFileAttributesW(temp.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link left as it was";
            EXPECT_TRUE(requests.paths.empty()) << "nothing made through it";
            continue;
        }
        ASSERT_TRUE(kept);
        EXPECT_TRUE(IsRealFolder(temp));
        EXPECT_FALSE(GrantsOrdinaryAccounts(temp));
        EXPECT_EQ(ListNames(temp), c.inside);
        if (c.inside.empty()) {
            ASSERT_EQ(requests.paths.size(), 1u);
            EXPECT_EQ(requests.paths[0], temp);
            EXPECT_TRUE(requests.kept[0]) << "made with the protected list";
        } else {
            EXPECT_TRUE(requests.paths.empty());
        }
        const std::vector<std::wstring> beside = ListNames(c.working, L"Temp?*");
        if (!beside.empty()) {
            ASSERT_EQ(beside.size(), 1u);
            EXPECT_EQ(ListNames(c.working + L"\\" + beside[0]), c.linksInside) << "only the links stay";
        }
        // Once kept, the folder is used as it is.
        ASSERT_TRUE(WriteFileBytes(temp + L"\\next.zip", "next"));
        AccessRequests again;
        EXPECT_TRUE(KeepTempFolder(temp));
        EXPECT_TRUE(again.paths.empty());
        EXPECT_EQ(ReadFileBytes(temp + L"\\next.zip"), "next");
        DeleteFileW((temp + L"\\next.zip").c_str());
    }
    EXPECT_EQ(ListNames(links + L"\\outside"), std::vector<std::wstring>{L"kept.txt"});
}

// Another copy of the program protecting a history (or making its Temp folder) holds the machine-wide
// lock: an open Temp folder is not set aside meanwhile, so two copies never set aside what the other
// just made; it is made the program's own once the lock is free.
TEST(TempFolderTest, AnOpenTempFolderWaitsForTheProtectionLock)
{
    const std::wstring working = MakeScratchDir(L"temp-lock");
    const std::wstring temp = working + L"\\Temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(temp + L"\\old.part", "old"));
    ASSERT_TRUE(GrantsOrdinaryAccounts(temp)) << "open, as an earlier copy made it";

    std::atomic<bool> untouchedWhileHeld{false};
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
        const HistoryProtectionLock lock(1000);
        if (lock.Held())
            SetEvent(held);
        WaitForSingleObject(release, 5000);
        untouchedWhileHeld = FileExists(temp + L"\\old.part");
    });
    const bool lockHeld = WaitForSingleObject(held, 5000) == WAIT_OBJECT_0;
    std::thread keeper([&] { EXPECT_TRUE(KeepTempFolder(temp)); });
    // The keeper has had every chance to act before the lock is given back.
    Sleep(300);
    SetEvent(release);
    other.join();
    keeper.join();
    CloseHandle(held);
    CloseHandle(release);

    ASSERT_TRUE(lockHeld) << "the other copy's lock";
    EXPECT_TRUE(untouchedWhileHeld) << "set aside while another held the lock";
    EXPECT_FALSE(GrantsOrdinaryAccounts(temp));
    EXPECT_EQ(ListNames(temp), std::vector<std::wstring>{});
}

} // namespace
