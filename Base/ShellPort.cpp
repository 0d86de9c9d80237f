/*
 * Keeps the process-wide pointer to the user interface's port and falls back to one that ignores
 * every call, so callers need no null test. The installed port isn't owned here and must outlive
 * its use.
 */
#include "Base/ShellPort.h"

#include <atomic>

namespace {

class SilentShellPort final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t*) override {}
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
};

SilentShellPort& Silent()
{
    // Never destroyed: job threads may still report while the process ends.
    static SilentShellPort* const port = new SilentShellPort();
    return *port;
}

std::atomic<ShellPort*> g_port{nullptr};

} // namespace

ShellPort& Shell()
{
    // Pairs with the release store in InstallShellPort: a thread that sees the pointer also sees
    // the finished port.
    ShellPort* port = g_port.load(std::memory_order_acquire);
    return port != nullptr ? *port : Silent();
}

void InstallShellPort(ShellPort* port)
{
    g_port.store(port, std::memory_order_release);
}
