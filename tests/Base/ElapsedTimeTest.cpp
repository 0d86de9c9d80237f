#include <gtest/gtest.h>

#include "Base/ElapsedTime.h"

#include <string>

namespace {

TEST(FormatElapsedTime, HoursMinutesSecondsWithinADay)
{
    const struct {
        int start[4]; // day, hour, minute, second
        int end[4];
        int32_t seconds;
        const wchar_t* text;
    } cases[] = {
        {{5, 10, 0, 0}, {5, 10, 0, 7}, 7, L"    Scan (Completed in 00:00:07)"},
        {{5, 10, 59, 58}, {5, 11, 1, 3}, 65, L"    Scan (Completed in 00:01:05)"},
        {{5, 23, 59, 0}, {6, 0, 1, 30}, 150, L"    Scan (Completed in 00:02:30)"},
        // A whole day and more: only the part within 24 hours shows.
        {{5, 8, 0, 0}, {6, 9, 2, 3}, 90123, L"    Scan (Completed in 01:02:03)"},
        // Into the next month: the day difference is negative, the time shown is still the span.
        {{31, 23, 59, 0}, {1, 0, 1, 30}, -31 * 86400 + 150, L"    Scan (Completed in 00:02:30)"},
        {{30, 22, 0, 0}, {1, 1, 15, 9}, -30 * 86400 + 11709, L"    Scan (Completed in 03:15:09)"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[kElapsedTextMax + 1];
        const int32_t seconds = FormatElapsedTime(buffer, L"    Scan (Completed in %02i:%02i:%02i)", c.start[0],
                                                  c.start[1], c.start[2], c.start[3], c.end[0], c.end[1], c.end[2],
                                                  c.end[3]);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(std::wstring(buffer), c.text);
    }
}

TEST(FormatElapsedTime, LongTextIsCutAndTerminated)
{
    std::wstring format(300, L'x');
    format += L"%02i:%02i:%02i";
    wchar_t buffer[kElapsedTextMax + 1];
    FormatElapsedTime(buffer, format.c_str(), 1, 0, 0, 0, 1, 0, 0, 1);
    EXPECT_EQ(std::wstring(buffer), std::wstring(kElapsedTextMax, L'x'));
}

} // namespace
