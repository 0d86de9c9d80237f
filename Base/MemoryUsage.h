#pragma once
#include <windows.h>

#include <cstdint>

// The memory the machine has free, for sizing the parallel download's thread count.

// Logs the memory status (load, physical memory, paging file, virtual memory, in Kbytes) at level 0
// and answers the available physical memory in bytes; 0 (logged) when the system won't tell. Any
// thread.
uint64_t GetMemoryUsage();

// Where the status comes from: GlobalMemoryStatusEx, unless a test installed another.
using MemoryStatusQuery = BOOL (*)(MEMORYSTATUSEX* status);

// Installs a status query (a test's) for its lifetime, process-wide; the previous one comes back
// afterwards.
class MemoryStatusScope {
public:
    explicit MemoryStatusScope(MemoryStatusQuery query);
    ~MemoryStatusScope();
    MemoryStatusScope(const MemoryStatusScope&) = delete;
    MemoryStatusScope& operator=(const MemoryStatusScope&) = delete;

private:
    MemoryStatusQuery previous_;
};
