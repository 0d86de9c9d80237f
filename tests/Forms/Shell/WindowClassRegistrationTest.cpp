#include <gtest/gtest.h>

#include <windows.h>

#include "Controls/Webform/Webform.h"

#include <string>

// A process that links the engine and makes no window (a job run headless, a benchmark, most of
// the tests) must not register a window class while its global objects are made: registering one
// brings up the system's desktop (under Wine a desktop process of its own) before the entry
// function. The window classes are registered where the windows are made.

namespace {

bool ClassRegistered(const wchar_t* name, WNDCLASSEXW* found = nullptr)
{
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    const bool registered = GetClassInfoExW(GetModuleHandleW(nullptr), name, &info) != FALSE;
    if (found != nullptr)
        *found = info;
    return registered;
}

// Runs first in this program: nothing has made a window yet, only the global objects are made.
TEST(WindowClassRegistrationTest, TheProcessStartRegistersNoWindowClass)
{
    const wchar_t* const programClasses[] = {
        L"WebformClass",  L"ORVELBACKUP",      L"ORVEL_TRANSPARENT", L"ORVELSPLASH", L"OrvelButton",
        L"OrvelLabel",    L"OrvelList",        L"OrvelOrb",          L"OrvelProgressBar",
        L"OrvelSplit",    L"OrvelTree",        L"ORVELACTIVITYLOG",  L"ORVELTRANSDLG", L"ORVELDLG",
        L"ORVELTRANSCH",  L"ORVELCH",          L"ORVELTRANSDT",      L"ORVELDT",     L"OrvelHelp",
    };
    for (const wchar_t* name : programClasses)
        EXPECT_FALSE(ClassRegistered(name)) << std::string(name, name + wcslen(name))
                                            << " is registered before any window is made";
}

TEST(WindowClassRegistrationTest, TheWebFormClassIsRegisteredOnceWhenAskedFor)
{
    const ATOM first = RegisterWebformClass();
    ASSERT_NE(first, 0);
    EXPECT_EQ(RegisterWebformClass(), first);
    WNDCLASSEXW info = {};
    ASSERT_TRUE(ClassRegistered(kWebformClassName, &info));
    EXPECT_EQ(info.lpfnWndProc, &WebformWndProc);
    EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
}

} // namespace
