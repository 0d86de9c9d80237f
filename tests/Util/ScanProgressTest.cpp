#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Controls/LabelText.h"
#include "Forms/Messages.h"
#include "Forms/ProgressIds.h"
#include "Forms/ShellGlobals.h"
#include "Util/ScanWalk.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What a scan shows on the progress page: the explanation label, the Scan bar's messages and its
// caption. The page is a hidden window of the test thread, so the scan runs on another thread
// while this one pumps messages (setting a window's text from another thread waits for its owner).

namespace {

struct BarMessage {
    int id;
    UINT message;
    WPARAM value;
    bool operator==(const BarMessage& other) const
    {
        return id == other.id && message == other.message && value == other.value;
    }
};

std::ostream& operator<<(std::ostream& out, const BarMessage& m)
{
    return out << "{" << m.id << ", 0x" << std::hex << m.message << std::dec << ", " << m.value << "}";
}

// Filled on the test thread only: the windows belong to it.
std::vector<BarMessage> g_BarMessages;
std::vector<std::wstring> g_ProgressLines;

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_BAR_SETMAX && message <= WM_BAR_STEP) {
        g_BarMessages.push_back({GetDlgCtrlID(window), message, wParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PROGRESS_LINE) {
        auto* text = reinterpret_cast<wchar_t*>(wParam);
        g_ProgressLines.push_back(text);
        delete[] text;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden progress page with the explanation label and the Scan bar.
class TestPage {
public:
    TestPage()
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW page = {};
        page.lpfnWndProc = PageProc;
        page.hInstance = instance;
        page.lpszClassName = L"ScanProgressTestPage";
        RegisterClassW(&page);
        WNDCLASSW control = {};
        control.lpfnWndProc = ControlProc;
        control.hInstance = instance;
        control.lpszClassName = L"ScanProgressTestControl";
        RegisterClassW(&control);
        window = CreateWindowExW(0, L"ScanProgressTestPage", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                 instance, nullptr);
        explanation = Child(IDC_PROGRESS_EXPLANATION);
        bar = Child(IDC_BAR_SCAN);
        g_BarMessages.clear();
        g_ProgressLines.clear();
    }
    ~TestPage()
    {
        g_ProgressPage = nullptr;
        DestroyWindow(window);
    }
    std::wstring BarCaption() const
    {
        wchar_t text[256] = {};
        GetWindowTextW(bar, text, 255);
        return text;
    }
    HWND window = nullptr;
    HWND explanation = nullptr;
    HWND bar = nullptr;

private:
    HWND Child(int id)
    {
        return CreateWindowExW(0, L"ScanProgressTestControl", L"", WS_CHILD, 0, 0, 100, 20, window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    }
};

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Runs DoScan on a thread of its own while this thread serves the page; false when it took over
// a minute.
bool ScanWhilePumping()
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread scan([done] {
        DoScan();
        SetEvent(done);
    });
    bool finished = false;
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &done, FALSE, 60000, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            finished = true;
            break;
        }
        if (woken != WAIT_OBJECT_0 + 1)
            break;
        Pump();
    }
    if (!finished)
        WaitForSingleObject(done, INFINITE); // the scan has the inventory: it must end first
    scan.join();
    CloseHandle(done);
    Pump(); // what was posted last
    return finished;
}

// "    Scan (Completed in HH:MM:SS)": the seconds it states, or -1 when the text has another form.
int CaptionSeconds(const std::wstring& caption)
{
    const std::wstring head = L"    Scan (Completed in ";
    if (caption.size() != head.size() + 9 || caption.compare(0, head.size(), head) != 0 || caption.back() != L')')
        return -1;
    const std::wstring time = caption.substr(head.size(), 8);
    for (size_t i = 0; i < 8; ++i) {
        const bool colon = i == 2 || i == 5;
        if (colon ? time[i] != L':' : !iswdigit(time[i]))
            return -1;
    }
    return std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6, 2));
}

class ScanProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_Inventory.exchange(nullptr);
        inv_ = std::make_unique<XInventory>();
        g_Inventory = inv_.get();
    }
    void TearDown() override
    {
        g_ProgressPage = nullptr;
        g_Inventory = saved_;
    }
    std::unique_ptr<XInventory> inv_;
    XInventory* saved_ = nullptr;
};

TEST_F(ScanProgressTest, BackupWritesTheExplanationAndFillsTheScanBarPerVolume)
{
    const std::wstring first = MakeScratchDir(L"backup-1");
    const std::wstring second = MakeScratchDir(L"backup-2");
    ASSERT_TRUE(WriteFileBytes(first + L"\\one.txt", "1"));
    ASSERT_TRUE(WriteFileBytes(second + L"\\two.txt", "2"));
    // Real volume names, so that the used-bytes total is a real measure.
    const std::wstring here = CurrentDirectory().substr(0, 3);
    for (const std::wstring& name : {here, std::wstring(L"C:\\")}) {
        ASSERT_NE(inv_->FindOrAddVolume(name, name == here ? first : second), nullptr);
        inv_->sourceDriveNames.push_back(name);
    }
    inv_->backupRunning = 1;

    TestPage page;
    ASSERT_TRUE(page.window != nullptr && page.explanation != nullptr && page.bar != nullptr)
        << "windows need a display (DISPLAY)";
    g_ProgressPage = page.window;
    ASSERT_TRUE(ScanWhilePumping());
    g_ProgressPage = nullptr;

    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->newFiles.size(), 2u);
    const LabelState label = LabelStateOf(page.explanation);
    EXPECT_EQ(label.text, L"Explanation: Scan will find all of the changes since your last backup.");
    EXPECT_EQ(label.colour, 0xFFF0F0C8u);
    // Each volume sets the bar's measure (whole MiB of the volumes' used bytes) from a base of 0;
    // the end shows it full.
    const WPARAM mib = static_cast<WPARAM>(inv_->statistics.estimatedBytes >> 20);
    EXPECT_GT(mib, 0u);
    const std::vector<BarMessage> expected = {
        {IDC_BAR_SCAN, WM_BAR_SETMAX, mib}, {IDC_BAR_SCAN, WM_BAR_SETBASE, 0}, {IDC_BAR_SCAN, WM_BAR_SETMAX, mib},
        {IDC_BAR_SCAN, WM_BAR_SETBASE, 0},  {IDC_BAR_SCAN, WM_BAR_SETMAX, 1},  {IDC_BAR_SCAN, WM_BAR_SETPOS, 1},
    };
    EXPECT_EQ(g_BarMessages, expected);
    const int seconds = CaptionSeconds(page.BarCaption());
    EXPECT_GE(seconds, 0) << std::string(page.BarCaption().begin(), page.BarCaption().end());
    EXPECT_LT(seconds, 60);
    ASSERT_FALSE(g_ProgressLines.empty());
    EXPECT_EQ(g_ProgressLines.front(), here.substr(0, 2)) << "the first volume's root path";
}

TEST_F(ScanProgressTest, RestoreMeasuresTheBarByTheBackupsBytes)
{
    // 2.5 MiB and a few bytes in the backup: the bar counts 2 whole MiB.
    const std::wstring source = MakeScratchDir(L"restore-source");
    ASSERT_TRUE(WriteFileBytes(source + L"\\big.bin", std::string(5 << 19, 'b')));
    ASSERT_TRUE(WriteFileBytes(source + L"\\small.txt", "small"));
    XDrive* drive = inv_->FindOrAddVolume(L"X:\\", source);
    ASSERT_NE(drive, nullptr);
    inv_->sourceDriveNames.push_back(L"X:\\");
    inv_->backupRunning = 1;
    DoScan(); // no page yet: nothing is shown and nothing fails
    ASSERT_EQ(inv_->statistics.failed.load(), 0);

    inv_->backupRunning = 0;
    inv_->restoreFlags[0] = 1;
    inv_->statistics.Reset();
    const std::wstring dest = MakeScratchDir(L"restore-dest");
    drive->restoreName = PackXString(L"R:\\", *inv_->pool);
    drive->restoreScanPath = PackXString(dest.c_str(), *inv_->pool);
    TestPage page;
    ASSERT_TRUE(page.window != nullptr && page.explanation != nullptr && page.bar != nullptr)
        << "windows need a display (DISPLAY)";
    g_ProgressPage = page.window;
    ASSERT_TRUE(ScanWhilePumping());
    g_ProgressPage = nullptr;

    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->deletedFiles.size(), 2u);
    const LabelState label = LabelStateOf(page.explanation);
    EXPECT_EQ(label.text, L"Explanation: Scan will find all of the changes made since your backup to restore.");
    EXPECT_EQ(label.colour, 0xFFF0F0C8u);
    const std::vector<BarMessage> expected = {
        {IDC_BAR_SCAN, WM_BAR_SETMAX, 2},
        {IDC_BAR_SCAN, WM_BAR_SETBASE, 0},
        {IDC_BAR_SCAN, WM_BAR_SETMAX, 1},
        {IDC_BAR_SCAN, WM_BAR_SETPOS, 1},
    };
    EXPECT_EQ(g_BarMessages, expected);
    EXPECT_GE(CaptionSeconds(page.BarCaption()), 0);
}

} // namespace
