/*
 * Checks that hardware faults arrive as C++ exceptions and that running out of memory is logged
 * and thrown. The first tests build SE_Exception by hand to fix its text and its copying. The next
 * ones call InstallSeTranslator and then cause real faults, on the test thread and on a worker.
 * The last one puts NewHandler in place for one oversized allocation and reads the log it leaves.
 */
#include <gtest/gtest.h>

#include "Class/XLog.h"
#include "Forms/Shell/NewHandler.h"
#include "Base/SEException.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <new>
#include <string>
#include <thread>

namespace {

TEST(SE_Exception, WhatNamesTheCode)
{
    struct Case {
        unsigned code;
        const char* what;
    } cases[] = {
        {0xC0000005, "SE_Exception: code = 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)"},
        {0xC0000094, "SE_Exception: code = 0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)"},
        {0x80000001, "SE_Exception: code = 0x80000001 (EXCEPTION_GUARD_PAGE)"},
        {0x80000004, "SE_Exception: code = 0x80000004 (EXCEPTION_SINGLE_STEP)"},
        {0xC000001D, "SE_Exception: code = 0xc000001d (EXCEPTION_ILLEGAL_INSTRUCTION)"},
        {0xC000008C, "SE_Exception: code = 0xc000008c (EXCEPTION_ARRAY_BOUNDS_EXCEEDED)"},
        {0xC0000093, "SE_Exception: code = 0xc0000093 (EXCEPTION_FLT_UNDERFLOW)"},
        {0xC00000FD, "SE_Exception: code = 0xc00000fd (EXCEPTION_STACK_OVERFLOW)"},
        {0xE06D7363, "SE_Exception: code = 0xe06d7363 (unknown explanation)"},
        {0x1, "SE_Exception: code = 0x1 (unknown explanation)"},
    };
    for (const Case& c : cases) {
        // The code is printed in lowercase hex without padding, so 0x1 gives "0x1", and a code
        // without a known name still gets a text.
        SE_Exception e(c.code, nullptr);
        EXPECT_STREQ(e.what(), c.what);
        // A second call must give the same text, not one appended to the first.
        EXPECT_STREQ(e.what(), c.what) << "built again";
    }
}

TEST(SE_Exception, CopyKeepsCodeAndPointers)
{
    EXCEPTION_POINTERS pointers = {};
    SE_Exception original(0xC0000096, &pointers);
    const std::string text = original.what();
    SE_Exception copy(original);
    EXPECT_EQ(copy.Code(), 0xC0000096u);
    // The copy holds the same address, not a copy of the structure, so pointers must outlive both
    // objects.
    EXPECT_EQ(copy.Pointers(), &pointers);
    EXPECT_EQ(copy.what(), text);
    EXPECT_EQ(text, "SE_Exception: code = 0xc0000096 (EXCEPTION_PRIV_INSTRUCTION)");
}

// Out of line, so the compiler can't see the faults coming.
volatile int g_Sink;

__attribute__((noinline)) void ReadThrough(int* volatile pointer)
{
    // The volatile read must really happen; otherwise the compiler could drop it and no fault
    // would occur.
    g_Sink = *static_cast<volatile int*>(pointer);
}

__attribute__((noinline)) void Divide(int a, volatile int b)
{
    g_Sink = a / b;
}

TEST(SE_Exception, RealFaultsAreCaughtAsTypedExceptions)
{
    InstallSeTranslator();
    try {
        ReadThrough(nullptr);
        // Reached only if no exception came; FAIL also leaves the test function.
        FAIL() << "no access violation";
    } catch (const SE_Exception& e) {
        EXPECT_EQ(e.Code(), 0xC0000005u);
        EXPECT_STREQ(e.what(), "SE_Exception: code = 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)");
        EXPECT_NE(e.Pointers(), nullptr);
    }
    try {
        Divide(10, 0);
        // Catching by std::exception below shows that general handlers see translated faults too.
        FAIL() << "no division fault";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "SE_Exception: code = 0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)");
    }
    // Ordinary exceptions are untouched by the translator.
    try {
        throw std::runtime_error("plain");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "plain");
    }
}

TEST(SE_Exception, OtherThreadsTranslateOnceTheyInstall)
{
    std::string caught;
    std::thread worker([&caught]() {
        // The translator is set per thread, so the worker needs its own call even if another
        // thread has made one.
        InstallSeTranslator();
        try {
            // Address 16 lies in the lowest pages, which Windows keeps unmapped, so a small
            // non-null pointer faults like a null one.
            ReadThrough(reinterpret_cast<int*>(16));
        } catch (const SE_Exception& e) {
            caught = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(caught, "SE_Exception: code = 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)");
}

TEST(NewHandler, LogsAndThrowsWinException)
{
    const std::wstring scratch = MakeScratchDir(L"NewHandler");
    LogCapture capture(scratch + L"\\job.log");
    // The handler is global to the process, so the previous one is kept and put back before the
    // checks.
    std::new_handler previous = std::set_new_handler(NewHandler);
    volatile size_t huge = size_t(1) << 52; // beyond the address space: refused at once
    bool thrown = false;
    try {
        // When an allocation fails, operator new calls the handler, and the WinException it throws
        // leaves through this expression. The volatile pointer keeps the compiler from removing
        // the unused allocation.
        char* volatile block = new char[huge];
        delete[] block;
    } catch (const WinException& e) {
        thrown = true;
        EXPECT_STREQ(e.text, L"Main Out of memory");
    }
    std::set_new_handler(previous);
    EXPECT_TRUE(thrown);
    const std::vector<std::string> lines = capture.Finish();
    // Stops here if the log is too short, since lines[1] is read next.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" [[NewHandler @ NewHandler.cpp:"), std::string::npos) << lines[1];
    EXPECT_EQ(LogMessage(lines[1]), "Main Out of memory error");
}

} // namespace
