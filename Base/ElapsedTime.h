#pragma once
#include <cstddef>
#include <cstdint>

// The most characters an elapsed-time text holds (a terminator follows).
constexpr size_t kElapsedTextMax = 199;

// Writes `format` with the hours, minutes and seconds between two local times, given by their day,
// hour, minute and second, into `buffer` (at least kElapsedTextMax + 1 characters; longer text is
// cut), and returns the elapsed seconds. A span over midnight into the next month comes out wrong
// by whole days (negative), which the text drops: only the time within 24 hours is shown.
int32_t FormatElapsedTime(wchar_t* buffer, const wchar_t* format, int startDay, int startHour, int startMinute,
                          int startSecond, int endDay, int endHour, int endMinute, int endSecond);
