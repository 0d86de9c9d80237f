/*
 * Counts the whole seconds between two calendar times, takes off the paused parts and writes the
 * rest as hours, minutes and seconds. Both times become counts from one fixed start, so a plain
 * subtraction crosses days, months and years.
 */
#include "Base/ElapsedTime.h"

#include "Base/LogFormat.h"
#include "Base/PausedTime.h"

#include <algorithm>
#include <limits>

namespace {

// The time as seconds since 1601, or -1 when the fields make no date.
int64_t WholeSeconds(const SYSTEMTIME& time)
{
    SYSTEMTIME seconds = time;
    seconds.wMilliseconds = 0; // whole seconds, as the text shows them
    FILETIME file = {};
    if (!SystemTimeToFileTime(&seconds, &file))
        return -1;
    // A FILETIME counts steps of 100 nanoseconds, ten million to the second.
    const uint64_t count = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    return static_cast<int64_t>(count / 10000000u);
}

} // namespace

int32_t FormatElapsedTime(wchar_t* buffer, const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end)
{
    return FormatElapsedTime(buffer, format, start, end, {});
}

int32_t FormatElapsedTime(wchar_t* buffer, const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end,
                          const std::vector<PausedSpan>& paused)
{
    const int64_t from = WholeSeconds(start);
    const int64_t to = WholeSeconds(end);
    // An invalid end is -1 and so falls below any valid start, which gives 0 too.
    int64_t elapsed = from < 0 || to < from ? 0 : to - from;
    for (const PausedSpan& span : paused) {
        const int64_t pausedFrom = WholeSeconds(span.from);
        // A zero year marks a span still open.
        const int64_t pausedTo = span.to.wYear == 0 ? to : WholeSeconds(span.to);
        if (elapsed == 0 || pausedFrom < 0 || pausedTo < 0)
            continue;
        // The span is cut to the job: for a job from 100 to 200 and a pause from 150 to 260, 200 -
        // 150 = 50 seconds come off.
        const int64_t overlap = std::min(pausedTo, to) - std::max(pausedFrom, from);
        if (overlap > 0)
            elapsed -= std::min(overlap, elapsed);
    }
    if (elapsed > std::numeric_limits<int32_t>::max())
        elapsed = std::numeric_limits<int32_t>::max();
    const int32_t seconds = static_cast<int32_t>(elapsed);
    // 3725 seconds are passed as 1, 2 and 5.
    FormatBounded(buffer, kElapsedTextMax + 1, format, seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return seconds;
}
