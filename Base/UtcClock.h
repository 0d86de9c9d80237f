#pragma once
#include <windows.h>

#include <cstdint>

// The current UTC time as a FILETIME count (100-nanosecond intervals since 1601-01-01), the one
// clock that the ageing of stored backups and the chunk index's stamps read. It is the system's
// clock unless a tool or a test has set a fixed time. Any thread may read or set it.
uint64_t UtcNow();
// From now on UtcNow answers `time`; 0 gives the system's clock back.
void SetUtcNow(uint64_t time);

// A FILETIME as one 64-bit count, and back.
inline uint64_t FileTimeCount(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
inline FILETIME CountToFileTime(uint64_t count)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(count);
    time.dwHighDateTime = static_cast<DWORD>(count >> 32);
    return time;
}
