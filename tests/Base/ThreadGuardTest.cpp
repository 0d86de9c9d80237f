/*
 * Checks that RunThreadGuarded lets no exception out of a thread body. Each case throws a
 * different kind of value on a fresh thread, and the test then compares the return value, the
 * failure handler's flag and the logged text. The handler runs only on failure, and the return
 * value tells the caller which way the body ended.
 */
#include <gtest/gtest.h>

#include "Base/SEException.h"
#include "Base/ThreadGuard.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile int g_Sink;

__attribute__((noinline)) void ReadThrough(int* volatile pointer)
{
    // The volatile access keeps the compiler from removing the read that must fault.
    g_Sink = *static_cast<volatile int*>(pointer);
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Whatever a thread procedure's body throws is logged in the one form its kind has, the failure
// handler runs, and the thread (and so the process) goes on.
TEST(ThreadGuardTest, EveryKindOfExceptionIsLoggedAndHandled)
{
    struct Case {
        const char* what;
        std::function<void()> body;
        ThreadFailureText style;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"Windows error", [] { throw WinException{5, L"Access denied"}; }, ThreadFailureText::Exception,
         "Windows Exception Access denied, Error 5\n"},
        {"wide text", [] { throw L"bad record"; }, ThreadFailureText::Exception, "C Exception bad record\n"},
        {"narrow text", [] { throw "bad record"; }, ThreadFailureText::Exception, "C Exception bad record\n"},
        {"standard exception", [] { throw std::runtime_error("no room"); }, ThreadFailureText::Exception,
         "C Exception no room\n"},
        {"anything else", [] { throw 42; }, ThreadFailureText::Exception, "Unknown Exception\n"},
        {"access violation", [] { ReadThrough(nullptr); }, ThreadFailureText::Exception,
         "C Exception SE_Exception: code = 0xc0000005"},
        {"scanner style with text", [] { throw std::runtime_error("no room"); }, ThreadFailureText::ErrorOn,
         " Error on Worker: no room \n"},
        {"scanner style without text", [] { throw 42; }, ThreadFailureText::ErrorOn, " Error on Worker\n"},
    };
    const std::wstring folder = MakeScratchDir(L"ThreadGuard");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture(folder + L"\\guard.log");
        bool failed = false;
        // Both flags start at the opposite of what is expected, so a guard that never ran can't
        // pass.
        bool returned = true;
        std::thread thread([&] {
            // Must come before the guarded call and on this same thread, or the access violation
            // case would not arrive as a C++ exception.
            InstallSeTranslator();
            returned = RunThreadGuarded(L"Worker", c.body, [&] { failed = true; }, c.style);
        });
        // The lambda writes to locals by reference, so they may be read only after the join.
        thread.join();
        EXPECT_FALSE(returned);
        EXPECT_TRUE(failed);
        const std::string logged = Joined(capture.Messages());
        // A substring is enough, as the access violation case gives just the start of its text.
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
}

TEST(ThreadGuardTest, ABodyThatReturnsIsNotAFailure)
{
    bool ran = false;
    bool failed = false;
    EXPECT_TRUE(RunThreadGuarded(L"Worker", [&] { ran = true; }, [&] { failed = true; }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(failed);
    // A failure handler that throws itself is contained too.
    EXPECT_FALSE(RunThreadGuarded(L"Worker", [] { throw 1; }, [] { throw 2; }));
}

} // namespace
