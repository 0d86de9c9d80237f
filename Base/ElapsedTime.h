#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct PausedSpan;

// The most characters an elapsed-time text holds (a terminator follows).
constexpr size_t kElapsedTextMax = 199;

// Writes `format` with the hours, minutes and seconds between two local times into `buffer` (at
// least kElapsedTextMax + 1 characters; longer text is cut), and returns the elapsed seconds. The
// times are taken whole (year to second), so a span across a month's or a year's end is counted
// right, and hours go past 24 for a job longer than a day. An end before the start (the clock set
// back) or a time that is no date counts as no time at all: 0 seconds, "00:00:00".
int32_t FormatElapsedTime(wchar_t* buffer, const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end);

// The same, less the whole seconds of `paused` that fall between the two times: a job's stage
// does not count the time it stood paused. A span still open counts up to `end`.
int32_t FormatElapsedTime(wchar_t* buffer, const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end,
                          const std::vector<PausedSpan>& paused);
