/*
 * Checks the whole seconds and the text FormatElapsedTime gives for a start and an end time,
 * without and with a list of paused spans. Two of the tests run tables of cases and compare both
 * the returned seconds and the buffer; the third looks only at how text longer than the buffer is
 * cut. The times are fixed values built by At, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include "Base/ElapsedTime.h"
#include "Base/PausedTime.h"

#include <string>
#include <vector>

namespace {

SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second, int milliseconds = 0)
{
    // The empty braces also zero wDayOfWeek, which no parameter sets, so these times carry no
    // valid weekday and the expected results must not depend on one.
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
    // Seconds and text of a row state the same span: 11709 is 3 * 3600 + 15 * 60 + 9, hence
    // 03:15:09. 2028 is a leap year, so 28 February to 1 March is two days. The row starting at
    // 999 ms expects 1 although 1 ms passes, because the seconds fields 0 and 1 are what differ.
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
        // kElapsedTextMax does not count the terminating null, hence the extra element.
        wchar_t buffer[kElapsedTextMax + 1];
        const int32_t seconds = FormatElapsedTime(buffer, L"    Scan (Completed in %02i:%02i:%02i)", c.start, c.end);
        EXPECT_EQ(seconds, c.seconds) << c.text;
        EXPECT_EQ(std::wstring(buffer), c.text);
    }
}

TEST(FormatElapsedTime, LongTextIsCutAndTerminated)
{
    // The run of x must be longer than kElapsedTextMax, so that the cut falls before the digits
    // and the expected text is x alone.
    std::wstring format(300, L'x');
    format += L"%02i:%02i:%02i";
    wchar_t buffer[kElapsedTextMax + 1];
    FormatElapsedTime(buffer, format.c_str(), At(2026, 1, 1, 0, 0, 0), At(2026, 1, 1, 0, 0, 1));
    EXPECT_EQ(std::wstring(buffer), std::wstring(kElapsedTextMax, L'x'));
}

// Paused spans leave the elapsed time: only what falls between the start and the end counts, a span
// still open counts up to the end, so the time stands still while the job stands paused.
TEST(FormatElapsedTime, PausedSpansDoNotCount)
{
    const SYSTEMTIME start = At(2026, 3, 5, 10, 0, 0);
    // As a span's end, the all-zero time means the pause is still open. As a span's start, it
    // makes the span count for nothing, as the last row shows: 30 s stay 30.
    const SYSTEMTIME open = {};
    // Only the part of a pause inside the stage is taken off. With two pauses, the 60 s lose 5 s
    // to the closed span and 40 s to the open one, which leaves 15. The pause begun before the
    // stage costs only its last 4 s, so 30 becomes 26.
    const struct {
        const char* what;
        std::vector<PausedSpan> paused;
        SYSTEMTIME end;
        int32_t seconds;
    } cases[] = {
        {"no pause", {}, At(2026, 3, 5, 10, 0, 30), 30},
        {"paused 13 s and continued", {{At(2026, 3, 5, 10, 0, 5), At(2026, 3, 5, 10, 0, 18)}}, At(2026, 3, 5, 10, 0, 30),
         17},
        {"still paused, just after Pause", {{At(2026, 3, 5, 10, 0, 5), open}}, At(2026, 3, 5, 10, 0, 5, 400), 5},
        {"still paused, 21 s later", {{At(2026, 3, 5, 10, 0, 5), open}}, At(2026, 3, 5, 10, 0, 26), 5},
        {"two pauses", {{At(2026, 3, 5, 10, 0, 5), At(2026, 3, 5, 10, 0, 10)}, {At(2026, 3, 5, 10, 0, 20), open}},
         At(2026, 3, 5, 10, 1, 0), 15},
        {"a pause before the stage began", {{At(2026, 3, 5, 9, 59, 0), At(2026, 3, 5, 10, 0, 4)}},
         At(2026, 3, 5, 10, 0, 30), 26},
        {"a pause after the stage ended", {{At(2026, 3, 5, 10, 0, 40), At(2026, 3, 5, 10, 0, 50)}},
         At(2026, 3, 5, 10, 0, 30), 30},
        {"a pause across the start", {{At(2026, 3, 5, 9, 59, 50), open}}, At(2026, 3, 5, 10, 0, 30), 0},
        {"a pause longer than the stage", {{At(2026, 3, 5, 9, 0, 0), At(2026, 3, 5, 11, 0, 0)}},
         At(2026, 3, 5, 10, 0, 30), 0},
        {"a span of no date", {{SYSTEMTIME{}, At(2026, 3, 5, 10, 0, 10)}}, At(2026, 3, 5, 10, 0, 30), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t buffer[kElapsedTextMax + 1];
        const int32_t seconds = FormatElapsedTime(buffer, L"%02i:%02i:%02i", start, c.end, c.paused);
        EXPECT_EQ(seconds, c.seconds);
        wchar_t expected[16];
        // The expected text is derived from the row's seconds, so a row states its result once.
        // The size given to swprintf counts characters, not bytes.
        swprintf(expected, 16, L"%02d:%02d:%02d", c.seconds / 3600, c.seconds % 3600 / 60, c.seconds % 60);
        EXPECT_EQ(std::wstring(buffer), std::wstring(expected));
    }
}

} // namespace
