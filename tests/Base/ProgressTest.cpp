/*
 * Checks that progress texts reach the right window and that the pause checkpoint ends on continue
 * or abort. The fixture points both g_ProgressPage and g_FrameWindow at one hidden window, so
 * progress lines and status texts land in a single queue that the test reads with Drain.
 * WaitWhilePaused is driven through the g_Paused and g_AbortRequested globals, which a second
 * thread changes while the test thread waits. These globals outlive a test, so SetUp gives each
 * test a known start.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Base/Progress.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A message-only window that collects the texts posted to it.
class Receiver {
public:
    Receiver()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ProgressTestReceiver";
        // The class stays registered for the whole process. When a second fixture is built this
        // call fails, and its window is created from the first registration.
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, L"ProgressTestReceiver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~Receiver() { DestroyWindow(window); }
    // The posted texts (freed here, as the receiving windows do) with their message and lParam.
    std::vector<std::pair<UINT, std::wstring>> Drain(std::vector<LPARAM>* params = nullptr)
    {
        std::vector<std::pair<UINT, std::wstring>> texts;
        MSG msg;
        // PeekMessageW sees only windows of the calling thread, so Drain must run on the thread
        // that built the Receiver.
        while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_PROGRESS_LINE || msg.message == WM_STATUS_TEXT) {
                auto* text = reinterpret_cast<wchar_t*>(msg.wParam);
                texts.emplace_back(msg.message, text);
                // The posted text belongs to whoever takes the message; the copy in texts is made
                // first.
                delete[] text;
                if (params != nullptr)
                    params->push_back(msg.lParam);
            }
        }
        return texts;
    }
    HWND window = nullptr;
};

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scope_ = std::make_unique<CurrentDirectoryScope>(MakeScratchDir(L"Progress"));
        inventory_ = std::make_unique<XInventory>();
        g_Inventory = inventory_.get();
        g_ProgressPage = receiver_.window;
        g_FrameWindow = receiver_.window;
        g_Paused = 0;
        g_AbortRequested = 0;
        g_ProgressQuiet = 0;
    }
    void TearDown() override
    {
        g_Inventory = nullptr;
        g_ProgressPage = nullptr;
        g_FrameWindow = nullptr;
        g_Paused = 0;
        g_AbortRequested = 0;
        // Texts still queued must be freed before receiver_ destroys its window, because the queue
        // holds bare pointers.
        receiver_.Drain();
    }
    std::unique_ptr<CurrentDirectoryScope> scope_;
    std::unique_ptr<XInventory> inventory_;
    Receiver receiver_;
};

TEST_F(ProgressTest, LinesArePostedUnlessQuiet)
{
    PostProgressText(L"Scanning C:\\", 0);
    PostProgressText(L"Analyzing", 1);
    std::vector<LPARAM> phases;
    const auto posted = receiver_.Drain(&phases);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].second, L"Scanning C:\\");
    EXPECT_EQ(phases, (std::vector<LPARAM>{0, 1}));

    g_ProgressQuiet = 1;
    PostProgressText(L"hidden", 0);
    EXPECT_TRUE(receiver_.Drain().empty());
    // No window to post to: nothing happens and nothing leaks or crashes.
    g_ProgressQuiet = 0;
    // Only the progress page is gone. g_FrameWindow still points at the receiver, so of the two
    // posts below just the status text arrives: one message.
    g_ProgressPage = nullptr;
    PostProgressText(L"nowhere", 0);
    PostStatusText(L"status");
    EXPECT_EQ(receiver_.Drain().size(), 1u);
}

TEST_F(ProgressTest, CheckpointPauseContinueAndAbort)
{
    // Not paused: an abort request alone changes nothing.
    g_AbortRequested = 1;
    WaitWhilePaused();
    EXPECT_EQ(inventory_->statistics.failed, 0);
    g_AbortRequested = 0;

    // Pause, then continue from another thread.
    g_Paused = 1;
    std::thread resume([]() {
        // The delay gives the test thread time to enter WaitWhilePaused while g_Paused is still 1.
        Sleep(300);
        g_Paused = 0;
    });
    WaitWhilePaused();
    resume.join();
    EXPECT_EQ(inventory_->statistics.failed, 0);
    EXPECT_EQ(inventory_->statistics.result, JOB_OK);
    EXPECT_TRUE(receiver_.Drain().empty());

    for (bool backup : {true, false}) {
        // The second round expects failed to be exactly 1 again, so the count of the first must
        // not carry over.
        inventory_->statistics.Reset();
        // This flag picks the wording of the abort text: 1 gives the Backup text, 0 the Restore
        // text.
        inventory_->backupRunning = backup ? 1 : 0;
        g_Paused = 1;
        g_AbortRequested = 0;
        std::thread abort([]() {
            Sleep(200);
            g_AbortRequested = 1;
        });
        WaitWhilePaused();
        abort.join();
        EXPECT_EQ(inventory_->statistics.failed, 1);
        EXPECT_EQ(inventory_->statistics.result, JOB_ABORTED);
        const auto posted = receiver_.Drain();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].first, WM_STATUS_TEXT);
        EXPECT_EQ(posted[0].second, backup ? L"Backup Aborted - (This may take up to fifteen seconds)."
                                           : L"Restore Aborted - (This may take up to fifteen seconds).");
    }
    // Without an inventory the checkpoint still ends.
    g_Inventory = nullptr;
    // The flags aren't set again: the pause and the abort request of the last round still stand,
    // and the text counted below shows that the abort path ran.
    WaitWhilePaused();
    EXPECT_EQ(receiver_.Drain().size(), 1u);
}

} // namespace
