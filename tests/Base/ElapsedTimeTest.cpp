#include <gtest/gtest.h>

#include "Base/ElapsedTime.h"

#include <string>

namespace {

SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second, int milliseconds = 0)
{
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    time.wMilliseconds = static_cast<WORD>(milliseconds);
    return time;
}

TEST(FormatElapsedTime, SecondsBetweenWholeTimestamps)
{
    const struct {
        SYSTEMTIME start;
        SYSTEMTIME end;
        int32_t seconds;
        const wchar_t* text;
    } cases[] = {
        {At(2026, 3, 5, 10, 0, 0), At(2026, 3, 5, 10, 0, 7), 7, L"    Scan (Completed in 00:00:07)"},
        {At(2026, 3, 5, 10, 59, 58), At(2026, 3, 5, 11, 1, 3), 65, L"    Scan (Completed in 00:01:05)"},
        {At(2026, 3, 5, 23, 59, 0), At(2026, 3, 6, 0, 1, 30), 150, L"    Scan (Completed in 00:02:30)"},
        // Into the next month and the next year: the span, not the difference of the days.
        {At(2026, 1, 31, 23, 59, 0), At(2026, 2, 1, 0, 1, 0), 120, L"    Scan (Completed in 00:02:00)"},
        {At(2026, 4, 30, 22, 0, 0), At(2026, 5, 1, 1, 15, 9), 11709, L"    Scan (Completed in 03:15:09)"},
        {At(2026, 12, 31, 23, 59, 59), At(2027, 1, 1, 0, 0, 1), 2, L"    Scan (Completed in 00:00:02)"},
        {At(2028, 2, 28, 12, 0, 0), At(2028, 3, 1, 12, 0, 0), 2 * 86400, L"    Scan (Completed in 48:00:00)"},
        // Longer than a day: the hours go past 24.
        {At(2026, 3, 5, 8, 0, 0), At(2026, 3, 6, 10, 0, 0), 26 * 3600, L"    Scan (Completed in 26:00:00)"},
        {At(2026, 3, 5, 8, 0, 0), At(2026, 3, 6, 9, 2, 3), 90123, L"    Scan (Completed in 25:02:03)"},
        // Milliseconds never make a second.
        {At(2026, 3, 5, 8, 0, 0, 999), At(2026, 3, 5, 8, 0, 1, 0), 1, L"    Scan (Completed in 00:00:01)"},
        // The clock set back, or a start that was never taken: no time.
        {At(2026, 3, 5, 10, 0, 0), At(2026, 3, 5, 9, 0, 0), 0, L"    Scan (Completed in 00:00:00)"},
        {SYSTEMTIME{}, At(2026, 3, 5, 9, 0, 0), 0, L"    Scan (Completed in 00:00:00)"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[kElapsedTextMax + 1];
        const int32_t seconds = FormatElapsedTime(buffer, L"    Scan (Completed in %02i:%02i:%02i)", c.start, c.end);
        EXPECT_EQ(seconds, c.seconds) << c.text;
        EXPECT_EQ(std::wstring(buffer), c.text);
    }
}

TEST(FormatElapsedTime, LongTextIsCutAndTerminated)
{
    std::wstring format(300, L'x');
    format += L"%02i:%02i:%02i";
    wchar_t buffer[kElapsedTextMax + 1];
    FormatElapsedTime(buffer, format.c_str(), At(2026, 1, 1, 0, 0, 0), At(2026, 1, 1, 0, 0, 1));
    EXPECT_EQ(std::wstring(buffer), std::wstring(kElapsedTextMax, L'x'));
}

} // namespace
