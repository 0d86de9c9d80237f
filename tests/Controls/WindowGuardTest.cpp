/*
 * Makes a window whose procedure fails on request and checks what GuardWindowProc does with the
 * failure. A test puts a fault in g_fault and the message it belongs to in g_failingMessage;
 * GuardedTestProc reads both when the next message comes, so they are set before the message is
 * sent and the message is disarmed before the window goes on with other work. The faults come from
 * one table that pairs each with the start of its log line, which LoggedLine picks out of the
 * captured log.
 */
#include <gtest/gtest.h>

#include "Controls/GdiScope.h"
#include "Controls/WindowGuard.h"
#include "Base/SEException.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Volatile, so the value read below counts as used and the read can't be dropped.
volatile int g_Sink;

// Kept out of line and given a volatile pointer so the compiler can't see that the caller passes
// null; otherwise it could fold the read away and no access violation would happen.
__attribute__((noinline)) void ReadThrough(int* volatile pointer)
{
    g_Sink = *static_cast<volatile int*>(pointer);
}

// What the guarded procedure below does with the message it is asked to fail on.
std::function<void()> g_fault;
UINT g_failingMessage = 0;
HBRUSH g_brushInUse = nullptr;
HDC g_paintedContext = nullptr;

LRESULT CALLBACK GuardedTestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"GuardedTestProc"), window, message, wParam, lParam, [&]() -> LRESULT {
        // Both scopes are built before the fault, so the exception has to unwind through them: the
        // brush selection is undone first, then the paint ends.
        if (message == WM_PAINT && g_failingMessage == WM_PAINT) {
            PaintScope paint(window);
            SelectionScope brush(g_paintedContext, g_brushInUse);
            g_fault();
        }
        if (message == g_failingMessage)
            g_fault();
        return DefWindowProcW(window, message, wParam, lParam);
    });
}

void RegisterGuarded()
{
    // Runs before each test; from the second time on the class exists already and the registration
    // fails harmlessly, so its result is not looked at.
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = GuardedTestProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"GuardedTestWindow";
    RegisterClassW(&windowClass);
}

struct Case {
    const char* what;
    std::function<void()> fault;
    const char* logged;
};

const std::vector<Case>& Faults()
{
    static const std::vector<Case> cases = {
        {"Windows error", [] { throw WinException{5, L"Access denied"}; }, "Windows Exception Access denied, Error 5"},
        {"wide text", [] { throw L"bad record"; }, "C Exception bad record"},
        {"narrow text", [] { throw "bad record"; }, "C Exception bad record"},
        {"standard exception", [] { throw std::runtime_error("no room"); }, "C Exception no room"},
        {"access violation", [] { ReadThrough(nullptr); }, "Unknown Exception SE_Exception: code = 0xc0000005"},
        {"anything else", [] { throw 42; }, "Unknown Exception"},
    };
    return cases;
}

class WindowGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallSeTranslator();
        RegisterGuarded();
        folder_ = MakeScratchDir(L"WindowGuard");
    }
    void TearDown() override
    {
        // These are globals, so a fault left armed would go off in a later test.
        g_failingMessage = 0;
        g_fault = nullptr;
    }
    // The captured line of what the guard logged, or empty.
    std::string LoggedLine(LogCapture& capture)
    {
        for (const std::string& line : capture.Finish())
            if (line.find("[[GuardedTestProc @ WindowGuardTest.cpp:") != std::string::npos)
                return LogMessage(line);
        return std::string();
    }
    std::wstring folder_;
};

// Whatever a message's handling throws is logged under the procedure's name and its source file,
// and the message gets DefWindowProc's answer.
TEST_F(WindowGuardTest, EveryKindOfExceptionIsLoggedAndTheMessageAnswered)
{
    const HWND window = CreateWindowExW(0, L"GuardedTestWindow", L"seven", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    for (const Case& c : Faults()) {
        SCOPED_TRACE(c.what);
        LogCapture capture(folder_ + L"\\guard.log");
        g_fault = c.fault;
        g_failingMessage = WM_GETTEXTLENGTH;
        // SendMessageW returns once the procedure has answered. The title "seven" has five
        // letters, so 5 proves that DefWindowProc answered after the throw.
        EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 5);
        EXPECT_EQ(LoggedLine(capture).rfind(c.logged, 0), 0u) << LoggedLine(capture);
    }
    g_failingMessage = 0;
    DestroyWindow(window);
}

TEST_F(WindowGuardTest, AWindowWhoseCreationFailsIsNotMade)
{
    for (const Case& c : Faults()) {
        SCOPED_TRACE(c.what);
        LogCapture capture(folder_ + L"\\guard.log");
        g_fault = c.fault;
        // DefWindowProc would answer TRUE here and let the window be made, so for this message the
        // guard has to answer 0 instead.
        g_failingMessage = WM_NCCREATE;
        const HWND window = CreateWindowExW(0, L"GuardedTestWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                            GetModuleHandleW(nullptr), nullptr);
        EXPECT_EQ(window, nullptr);
        if (window != nullptr)
            DestroyWindow(window);
        EXPECT_EQ(LoggedLine(capture).rfind(c.logged, 0), 0u);
    }
}

// A paint that throws still ends its paint and gives the context back what it had selected.
TEST_F(WindowGuardTest, APaintThatThrowsEndsItsPaintAndRestoresItsSelection)
{
    PixelCanvas canvas(20, 20);
    const HBRUSH original = static_cast<HBRUSH>(GetCurrentObject(canvas.Context(), OBJ_BRUSH));
    const HBRUSH painting = CreateSolidBrush(RGB(1, 2, 3));
    g_brushInUse = painting;
    // The brush goes into the canvas's context and not the paint's own, because this one is still
    // there to be examined after the paint.
    g_paintedContext = canvas.Context();
    TestParent parent;
    const HWND window = CreateWindowExW(0, L"GuardedTestWindow", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50,
                                        parent.window, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    LogCapture capture(folder_ + L"\\guard.log");
    g_fault = [] { throw L"paint failed"; };
    // Armed after the window exists, so the painting that comes with its creation does not throw.
    g_failingMessage = WM_PAINT;
    InvalidateRect(window, nullptr, FALSE);
    // Sends WM_PAINT straight to the procedure, but just when something is invalid, hence the
    // InvalidateRect before it.
    UpdateWindow(window);
    g_failingMessage = 0;
    RECT left = {};
    EXPECT_FALSE(GetUpdateRect(window, &left, FALSE)) << "the paint was ended";
    EXPECT_EQ(GetCurrentObject(canvas.Context(), OBJ_BRUSH), original);
    EXPECT_EQ(LoggedLine(capture), "C Exception paint failed");
    // A brush still selected in a context can't be deleted, so this comes after the check that the
    // original is back.
    DeleteObject(painting);
}

} // namespace
