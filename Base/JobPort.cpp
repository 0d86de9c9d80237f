#include "Base/JobPort.h"

#include <atomic>

namespace {

class NoJobPort final : public JobPort {
public:
    bool CurrentFailed() const override { return false; }
    void AbortCurrent() override {}
};

NoJobPort& NoJob()
{
    // Never destroyed: job threads may still wait while the process ends.
    static NoJobPort* const port = new NoJobPort();
    return *port;
}

std::atomic<JobPort*> g_jobPort{nullptr};

} // namespace

JobPort& Job()
{
    JobPort* port = g_jobPort.load(std::memory_order_acquire);
    return port != nullptr ? *port : NoJob();
}

void InstallJobPort(JobPort* port)
{
    g_jobPort.store(port, std::memory_order_release);
}
