#include "Base/ElapsedTime.h"

#include "Base/LogFormat.h"

int32_t FormatElapsedTime(wchar_t* buffer, const wchar_t* format, int startDay, int startHour, int startMinute,
                          int startSecond, int endDay, int endHour, int endMinute, int endSecond)
{
    const int32_t elapsed =
        (((endDay - startDay) * 24 + endHour - startHour) * 60 + endMinute - startMinute) * 60 + endSecond - startSecond;
    // Across the end of a month the day difference is negative; the time of day within 24 hours is
    // still right once the remainder is taken into 0..86399.
    const int32_t day = (elapsed % 86400 + 86400) % 86400;
    FormatBounded(buffer, kElapsedTextMax + 1, format, day / 3600, (day % 3600) / 60, (day % 3600) % 60);
    return elapsed;
}
