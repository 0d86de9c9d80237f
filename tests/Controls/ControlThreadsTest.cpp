/*
 * Calls the controls' setters from worker threads while the test's thread, which owns the windows,
 * keeps painting and taking messages. The tests check that the last call wins over changes still
 * queued, that setters may go on after their windows are destroyed, and that repeated painting
 * uses up no brushes. Where many workers run, the owning thread pumps until a shared counter says
 * they are done, and only then joins them.
 */
#include <gtest/gtest.h>

#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FreeBrushes.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

class ControlThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        label_ = CreateOrvelLabel(parent_.window, 1, RECT{10, 10, 300, 120}, L"", 0, 0xFFF0F0F0, 0, 0, 12,
                                  canvas_.Context(), LABEL_MARKUP);
        button_ = CreateOrvelButton(parent_.window, 2, RECT{10, 140, 120, 30}, L"Go", 0xFF2060A0, 0,
                                    canvas_.Context());
        orb_ = CreateOrvelOrb(parent_.window, 3, RECT{150, 140, 30, 30}, L"!", 0xFF00C000, 0xFF00F0F0, L"help",
                              canvas_.Context());
        ASSERT_TRUE(label_ != nullptr && button_ != nullptr && orb_ != nullptr);
    }

    // Calls the three setters `times` times on `threads` threads while this thread repaints the
    // controls; returns when all have finished.
    void HammerWhilePainting(int threads, int times)
    {
        // Atomic, since the workers raise it while this thread reads it.
        std::atomic<int> finished{0};
        std::vector<std::thread> workers;
        // Copied to locals because a [=] lambda in a method captures the this pointer, not the
        // members; the workers so hold the handles by value.
        const HWND label = label_, button = button_, orb = orb_;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([=, &finished] {
                for (int i = 0; i < times; ++i) {
                    const std::wstring text =
                        L"<BOLD>Thread " + std::to_wstring(t) + L"</BOLD> call " + std::to_wstring(i);
                    SetLabelText(label, text.c_str(), 0xFFF0F0F0);
                    SetButtonDisabled(button, static_cast<uint8_t>(i & 1));
                    // Each thread has its own colour, differing in the low byte: thread 7 uses
                    // 0xFF00C007.
                    SetOrbCaption(orb, 0xFF00C000 + t, 0xFF00F0F0, i & 1 ? L"A" : L"B");
                }
                ++finished;
            });
        // Pumping comes before joining: a blocked join would stop this thread from taking
        // messages, and a worker waiting on one of them would never end.
        while (finished < threads) {
            for (HWND control : {label_, button_, orb_})
                InvalidateRect(control, nullptr, FALSE);
            PumpFor(5);
        }
        // A std::thread that is still joinable when destroyed ends the program, so each one is
        // joined even though its work is over.
        for (std::thread& worker : workers)
            worker.join();
    }

    // Declared before the parent so that it is destroyed after it; the controls draw with its
    // context.
    PixelCanvas canvas_{640, 480};
    TestParent parent_;
    HWND label_ = nullptr;
    HWND button_ = nullptr;
    HWND orb_ = nullptr;
};

// A change posted from a job thread may reach the control after a later change made on the
// control's own thread; the later call decides.
TEST_F(ControlThreadsTest, TheLastCallDecidesWhatTheControlsShow)
{
    HammerWhilePainting(kThreads, 10000);
    // The controls take every change the threads made.
    Pump();
    // Changes still queued when the last call is made directly.
    std::thread late([this] {
        for (int i = 0; i < 100; ++i) {
            SetLabelText(label_, L"late", 0xFF0000F0);
            SetButtonDisabled(button_, 1);
            SetOrbCaption(orb_, 0xFF0000F0, 0xFF0000F0, L"L");
        }
    });
    // Joined without pumping, so the 300 changes are still waiting when the direct calls below are
    // made. This needs setters that return without waiting for this thread.
    late.join();
    SetLabelText(label_, L"The last word", 0xFF00F000);
    SetButtonDisabled(button_, 0);
    SetOrbCaption(orb_, 0xFFF00000, 0xFFF0F000, L"Z");
    // Gives the queued changes time to arrive. Without it the checks would pass even if an old
    // change could overwrite a later one.
    PumpFor(200);
    EXPECT_EQ(LabelStateOf(label_).text, L"The last word");
    EXPECT_EQ(LabelStateOf(label_).colour, 0xFF00F000u);
    EXPECT_FALSE(ButtonStateOf(button_).disabled);
    EXPECT_EQ(OrbStateOf(orb_).caption, L"Z");
    EXPECT_EQ(OrbStateOf(orb_).colour, 0xFFF00000u);
}

TEST_F(ControlThreadsTest, ControlsDestroyedWhileThreadsGoOn)
{
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    const HWND label = label_, button = button_, orb = orb_;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([=, &calls, &finished] {
            // Counts rounds of six setter calls, not single calls. The rounds go on after the
            // windows are gone, so the total must reach 8 * 10000 = 80000.
            for (int i = 0; i < 10000; ++i, ++calls) {
                SetLabelText(label, L"still writing", 0xFFF0F0F0);
                SetButtonText(button, i & 1 ? L"On" : L"Off");
                SetButtonSelected(button, static_cast<uint8_t>(i & 1));
                SetButtonDisabled(button, static_cast<uint8_t>(i & 1));
                SetOrbCaption(orb, 0xFF00C000, 0xFF00F0F0, L"A");
                SetOrbColours(orb, 0xFF00C000, 0xFF00F0F0);
            }
            ++finished;
        });
    // Waits for 1000 of the 80000 rounds, so that the windows are destroyed with calls before and
    // after.
    while (calls < 1000)
        PumpFor(1);
    EXPECT_LT(finished.load(), kThreads) << "the threads are still writing";
    // Windows lets only the thread that created a window destroy it, so this can't be moved into a
    // worker.
    for (HWND control : {label_, button_, orb_})
        DestroyWindow(control);
    while (finished < kThreads)
        PumpFor(20);
    for (std::thread& worker : workers)
        worker.join();
    // Takes whatever the workers left in the queue for windows that no longer exist.
    Pump();
    EXPECT_FALSE(IsWindow(label_));
    EXPECT_EQ(LabelRecord(label_), nullptr);
    EXPECT_EQ(calls.load(), kThreads * 10000);
}

// Every paint gives back every GDI object it made or selected: a leak of any kind would show as
// fewer brushes left to make.
TEST_F(ControlThreadsTest, PaintingLeaksNoGdiObjects)
{
    // A small mark-up label with a bullet, an orb and a scroll bar.
    const HWND label = CreateOrvelLabel(parent_.window, 4, RECT{320, 10, 200, 40}, L"", 0, 0xFFF0F0F0, 0, 0, 12,
                                        canvas_.Context(), LABEL_MARKUP);
    SetLabelText(label, L"<B1>one</B1>\n<ORBDIFF>two\nthree\nfour\n", 0xFFF0F0F0);
    // Both calls are needed: UpdateWindow does nothing without an invalid area, and invalidating
    // alone would merge many requests into one paint.
    const auto paint = [](HWND control, int times) {
        for (int i = 0; i < times; ++i) {
            InvalidateRect(control, nullptr, FALSE);
            UpdateWindow(control);
        }
    };
    const auto scroll = [label](int times) {
        for (int i = 0; i < times; ++i) {
            // Even steps scroll down and odd ones up, so an even number of steps ends where it
            // began.
            SendMessageW(label, WM_MOUSEWHEEL, MAKEWPARAM(0, i % 2 ? WHEEL_DELTA : -WHEEL_DELTA), 0);
            // At 195 the pointer is 5 pixels from the right edge of the 200 wide label; the next
            // move takes it back over the text.
            SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(195, 5));
            SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(50, 20));
        }
    };
    // A first round before counting, so that objects made once and then kept are not taken for a
    // leak.
    for (HWND control : {label, button_, orb_})
        paint(control, 2);
    scroll(2);
    // Without a scroll bar its painting would go untested and the count would prove less.
    ASSERT_EQ(LabelRecord(label)->scrollBarShown, 1);
    const int before = CountFreeBrushes();
    // With 1000 paints for each control, one brush lost per paint shows clearly in the count.
    for (HWND control : {label, button_, orb_})
        paint(control, 1000);
    scroll(100);
    EXPECT_EQ(CountFreeBrushes(), before);
}

} // namespace
