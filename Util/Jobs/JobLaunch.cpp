#include "Util/Jobs/JobLaunch.h"

#include "Base/JobFlags.h"
#include "Base/PausedTime.h"

#include <atomic>

namespace {

std::atomic<bool> g_JobLaunched{false};

} // namespace

bool ClaimJobLaunch()
{
    bool free = false;
    if (!g_JobLaunched.compare_exchange_strong(free, true))
        return false;
    // An earlier job's pause or abort ends with it. What the user asks from now on belongs to
    // this job, even before its run opens.
    g_Paused = 0;
    g_AbortRequested = 0;
    ForgetPausedSpans();
    return true;
}

void ReleaseJobLaunch()
{
    g_JobLaunched = false;
}

bool JobLaunchActive()
{
    return g_JobLaunched;
}
