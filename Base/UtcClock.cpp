/*
 * Answers with one atomic override while it is nonzero, else the system clock; relaxed order
 * suffices because the value guards no other data.
 */
#include "Base/UtcClock.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_FixedTime{0};
} // namespace

uint64_t UtcNow()
{
    const uint64_t fixed = g_FixedTime.load(std::memory_order_relaxed);
    if (fixed != 0)
        return fixed;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeCount(now);
}

void SetUtcNow(uint64_t time)
{
    g_FixedTime.store(time, std::memory_order_relaxed);
}
