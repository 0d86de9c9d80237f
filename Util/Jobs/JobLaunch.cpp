#include "Util/Jobs/JobLaunch.h"

#include <atomic>

namespace {

std::atomic<bool> g_JobLaunched{false};

} // namespace

bool ClaimJobLaunch()
{
    bool free = false;
    return g_JobLaunched.compare_exchange_strong(free, true);
}

void ReleaseJobLaunch()
{
    g_JobLaunched = false;
}

bool JobLaunchActive()
{
    return g_JobLaunched;
}
