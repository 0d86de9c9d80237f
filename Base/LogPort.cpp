/*
 * Keeps one process-wide pointer to the logger, not owned here, and forwards lines to it. The
 * release store pairs with the acquire load, so a thread that sees the port sees it built.
 */
#include "Base/LogPort.h"

#include <atomic>

namespace {

std::atomic<LogPort*> g_logPort{nullptr};

} // namespace

void InstallLogPort(LogPort* port)
{
    g_logPort.store(port, std::memory_order_release);
}

void WriteToLogPort(int level, const wchar_t* sourcePath, int line, const wchar_t* function,
                    const wchar_t* format, ...)
{
    LogPort* port = g_logPort.load(std::memory_order_acquire);
    if (port == nullptr)
        return;
    va_list args;
    va_start(args, format);
    port->WriteV(level, sourcePath, line, function, format, args);
    va_end(args);
}
