/*
 * Drives the real help window, which lives on a thread of its own, and watches it from outside
 * through the window list, the count of help threads and the page files in a temporary folder. A
 * request goes out through StartHelpThread, and the tests then poll until the window, the thread
 * count or the file has reached the expected state. The fixture gives the page files a folder of
 * their own, and ends the help threads after each test so that no window is left to be counted by
 * the next.
 */
#include <gtest/gtest.h>

#include "Controls/Webform/Webform.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/HelpWindow.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Base/PagePort.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Polls every 20 ms and does not pump messages, which is enough because the help window's messages
// are handled on its own thread. The condition is tested before the deadline, so one that already
// holds gives true even with a timeout of 0.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs = 5000)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(20);
    }
    return true;
}

// EnumWindows also passes the windows of other programs, so both the process and the class have to
// match: a help window left open by another run is not counted. Returning TRUE keeps the
// enumeration going, which lets a second window be found.
BOOL CALLBACK CollectHelpWindow(HWND window, LPARAM found)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (process == GetCurrentProcessId() && std::wstring(name) == L"OrvelHelp")
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

std::vector<HWND> HelpWindows()
{
    std::vector<HWND> found;
    EnumWindows(CollectHelpWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// For a window of the same process this sends WM_GETTEXT, so the call returns once the help thread
// has handled it. Texts beyond 255 characters are cut.
std::wstring Text(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The outer size, borders and caption included, which is what the 700 by 600 checks refer to.
SIZE SizeOf(HWND window)
{
    RECT place = {};
    GetWindowRect(window, &place);
    return SIZE{place.right - place.left, place.bottom - place.top};
}

// The file is opened with all sharing allowed, so it can be read while the program still holds it
// open. A file that can't be opened gives an empty string, which then fails the checks on its
// contents.
std::string FileBytes(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// The bytes of the text as they lie in memory, without a terminator, for searching a UTF-16 file
// read as bytes. "<h" becomes 3C 00 68 00.
std::string Utf16Bytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The temporary folder is a fresh folder of the test's own while the fixture lives; the current
// help text is the home page's.
class HelpWindowTest : public testing::Test {
protected:
    // Pages left by an earlier run are deleted first, because the tests count page files from
    // zero. TMP and TEMP are both set since GetTempPath takes TMP first and falls back on TEMP.
    void SetUp() override
    {
        wchar_t work[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, work);
        folder_ = std::wstring(work) + L"\\help-temp";
        CreateDirectoryW(folder_.c_str(), nullptr);
        for (const std::wstring& page : Pages())
            DeleteFileW((folder_ + L"\\" + page).c_str());
        SetEnvironmentVariableW(L"TMP", folder_.c_str());
        SetEnvironmentVariableW(L"TEMP", folder_.c_str());
        PageHelpTexts();
        ShowContextHelp(PageHelpText(kHelpHome));
    }
    // The count is checked after the wait, so a help thread that does not end within 5 seconds
    // fails the test that started it and not a later one.
    void TearDown() override
    {
        EndHelpThreads(5000);
        EXPECT_EQ(RunningHelpThreads(), 0u);
    }

    // Gives bare file names, to be joined with folder_. FindFirstFileW fails when nothing matches,
    // which here simply means an empty list.
    std::vector<std::wstring> Pages() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE listing = FindFirstFileW((folder_ + L"\\wbf*.html").c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(found.cFileName);
        while (FindNextFileW(listing, &found));
        FindClose(listing);
        return names;
    }

    // Starts the help as command 117 does and waits for its window.
    HWND OpenHelp()
    {
        StartHelpThread();
        WaitFor([] { return HelpWindows().size() == 1 && IsWindowVisible(HelpWindows()[0]); });
        const std::vector<HWND> windows = HelpWindows();
        // A wait that ran out, or a second window, ends up as nullptr, so callers assert on the
        // result before using it.
        return windows.size() == 1 ? windows[0] : nullptr;
    }

    std::wstring folder_;
};

TEST_F(HelpWindowTest, ShowsTheHelpOfThePageInViewInItsOwnWindow)
{
    const HWND help = OpenHelp();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(Text(help), L"Orvel Backup Help");
    EXPECT_EQ(CurrentHelpWindow(), help);
    // The window must belong to another thread than the one running the test.
    EXPECT_NE(GetWindowThreadProcessId(help, nullptr), GetCurrentThreadId());
    const SIZE size = SizeOf(help);
    EXPECT_EQ(size.cx, 700);
    EXPECT_EQ(size.cy, 600);

    const HWND browser = GetDlgItem(help, kHelpBrowserId);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(ClassOf(browser), L"WebformClass");
    EXPECT_EQ(Text(browser), L"");
    RECT client = {};
    GetClientRect(help, &client);
    RECT covered = {};
    GetWindowRect(browser, &covered);
    // Mapping two points turns the whole rectangle from screen to client coordinates of the help
    // window. It can then be compared with the client area, to show that the browser fills it.
    MapWindowPoints(nullptr, help, reinterpret_cast<POINT*>(&covered), 2);
    EXPECT_EQ(covered.left, 0);
    EXPECT_EQ(covered.top, 0);
    EXPECT_EQ(covered.right, client.right);
    EXPECT_EQ(covered.bottom, client.bottom);

    // A visible window does not mean the page file exists yet, so the file is waited for
    // separately.
    ASSERT_TRUE(WaitFor([&] { return Pages().size() == 1; })) << Pages().size() << " pages";
    const std::string page = FileBytes(folder_ + L"\\" + Pages()[0]);
    // FF FE is the byte order mark U+FEFF in little-endian order, the first character HelpPageHtml
    // puts into the page.
    EXPECT_EQ(page.substr(0, 2), std::string("\xFF\xFE"));
    EXPECT_NE(page.find(Utf16Bytes(L"<title>Orvel Backup Help</title>")), std::string::npos);
    EXPECT_NE(page.find(Utf16Bytes(L"<h1><b>Orvel Backup:</b></h1>")), std::string::npos);
}

TEST_F(HelpWindowTest, TwoRequestsInARowGiveOneWindow)
{
    StartHelpThread();
    StartHelpThread();
    // For a moment two threads may run, so the test waits until one is left beside one window.
    ASSERT_TRUE(WaitFor([] { return RunningHelpThreads() == 1 && HelpWindows().size() == 1; }))
        << RunningHelpThreads() << " threads, " << HelpWindows().size() << " windows";
    // Gives a late second window time to appear. Without the pause the checks below could pass too
    // early.
    Sleep(200);
    EXPECT_EQ(HelpWindows().size(), 1u);
    EXPECT_EQ(Pages().size(), 1u);
}

TEST_F(HelpWindowTest, AMinimisedWindowComesBackOnTheNextRequest)
{
    const HWND help = OpenHelp();
    ASSERT_NE(help, nullptr);
    ShowWindow(help, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(help) != FALSE; }));
    StartHelpThread();
    EXPECT_TRUE(WaitFor([&] { return IsIconic(help) == FALSE; })) << "the help window stayed minimised";
    // The same handle must come back: the request restored the old window and did not replace it.
    EXPECT_EQ(HelpWindows(), std::vector<HWND>{help});
}

TEST_F(HelpWindowTest, TheWindowIsNeverSmallerThan700By600)
{
    const HWND help = OpenHelp();
    ASSERT_NE(help, nullptr);
    // SetWindowPos returns after the window's own thread has handled the change, so the size can
    // be read at once. The 300 by 200 asked for must come out as 700 by 600.
    SetWindowPos(help, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE size = SizeOf(help);
    EXPECT_EQ(size.cx, 700);
    EXPECT_EQ(size.cy, 600);
}

TEST_F(HelpWindowTest, ClosingEndsTheThreadAndTheNextRequestOpensANewWindow)
{
    const HWND first = OpenHelp();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pages().size() == 1; }));
    // Posting returns at once and the closing runs on the help thread, so the test waits for the
    // thread count to fall to 0. The checks after that do not wait: window, stored handle and page
    // file must be gone by the time the thread no longer counts as running.
    PostMessageW(first, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([] { return RunningHelpThreads() == 0; }, 5000)) << "the help thread did not end";
    EXPECT_TRUE(HelpWindows().empty());
    EXPECT_EQ(CurrentHelpWindow(), nullptr);
    EXPECT_TRUE(Pages().empty()) << "the page stayed";

    const HWND second = OpenHelp();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Text(second), L"Orvel Backup Help");
}

// At the program's exit the help window is closed and its thread waited for: nothing stays behind.
TEST_F(HelpWindowTest, TheExitClosesTheWindowAndWaitsForItsThread)
{
    ASSERT_NE(OpenHelp(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pages().size() == 1; }));
    // This call does the waiting itself, so the results are checked directly after it.
    EndHelpThreads(5000);
    EXPECT_EQ(RunningHelpThreads(), 0u);
    EXPECT_TRUE(HelpWindows().empty());
    EXPECT_TRUE(Pages().empty()) << "the page stayed";
}

} // namespace
