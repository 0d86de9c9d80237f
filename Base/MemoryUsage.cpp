/*
 * Reads the machine's memory status, logs it line by line and returns the free physical bytes. The
 * source is a process-wide atomic pointer, null for the system's own call, which MemoryStatusScope
 * swaps and puts back.
 */
#include "Base/MemoryUsage.h"

#include "Base/LogPort.h"

#include <atomic>

namespace {

std::atomic<MemoryStatusQuery> g_query{nullptr};

// The log's field width for the amounts.
constexpr int kWidth = 7;

void LogKbytes(const wchar_t* format, uint64_t bytes)
{
    // The "*" in each format takes kWidth, then the 64-bit amount: 8 GiB gives 8388608, just seven
    // digits.
    BASE_LOG(LogLevelError, L"GetMemoryUsage", format, kWidth, static_cast<long long>(bytes / 1024));
}

} // namespace

uint64_t GetMemoryUsage()
{
    MEMORYSTATUSEX status = {};
    // The system call fails unless the structure's size is set first.
    status.dwLength = sizeof(status);
    const MemoryStatusQuery query = g_query.load();
    if (!(query != nullptr ? query(&status) : GlobalMemoryStatusEx(&status))) {
        BASE_LOG(LogLevelError, L"GetMemoryUsage", L"Memory status unknown: %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    BASE_LOG(LogLevelError, L"GetMemoryUsage", L"There is  %*ld percent of memory in use.\n", kWidth,
         static_cast<long>(status.dwMemoryLoad));
    LogKbytes(L"There are %*I64d total Kbytes of physical memory.\n", status.ullTotalPhys);
    LogKbytes(L"There are %*I64d free Kbytes of physical memory.\n", status.ullAvailPhys);
    LogKbytes(L"There are %*I64d total Kbytes of paging file.\n", status.ullTotalPageFile);
    LogKbytes(L"There are %*I64d free Kbytes of paging file.\n", status.ullAvailPageFile);
    LogKbytes(L"There are %*I64d total Kbytes of virtual memory.\n", status.ullTotalVirtual);
    LogKbytes(L"There are %*I64d free Kbytes of virtual memory.\n", status.ullAvailVirtual);
    LogKbytes(L"There are %*I64d free Kbytes of extended memory.\n", status.ullAvailExtendedVirtual);
    return status.ullAvailPhys;
}

// The exchange installs and remembers in one step. Nested scopes must end in reverse order, or an
// older query returns too early.
MemoryStatusScope::MemoryStatusScope(MemoryStatusQuery query) : previous_(g_query.exchange(query))
{
}

MemoryStatusScope::~MemoryStatusScope()
{
    g_query.store(previous_);
}
