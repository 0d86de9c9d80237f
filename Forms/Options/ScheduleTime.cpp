/*
 * Formats a 24-hour time as 12-hour text and moves it by single minutes, wrapping at midnight;
 * hours are expected in 0 to 23 and minutes in 0 to 59.
 */
#include "Forms/Options/ScheduleTime.h"

#include <cwchar>

std::wstring ScheduleTimeText(uint16_t hour, uint16_t minute)
{
    wchar_t text[31] = {};
    if (hour < 12)
        std::swprintf(text, 30, L"%u:%02u AM", static_cast<unsigned>(hour == 0 ? 12 : hour),
                      static_cast<unsigned>(minute));
    else
        std::swprintf(text, 30, L"%u:%02u PM", static_cast<unsigned>(hour == 12 ? 12 : hour - 12),
                      static_cast<unsigned>(minute));
    return text;
}

void StepScheduleLater(uint16_t& hour, uint16_t& minute)
{
    if (++minute > 59) {
        minute = 0;
        if (++hour > 23)
            hour = 0;
    }
}

void StepScheduleEarlier(uint16_t& hour, uint16_t& minute)
{
    if (minute > 0) {
        --minute;
        return;
    }
    // Reached only at minute 0, so the unsigned minute is never decremented below zero: 5:00
    // becomes 4:59.
    minute = 59;
    hour = hour == 0 ? 23 : hour - 1;
}
