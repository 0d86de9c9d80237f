/*
 * Runs a polling wait set up by chained calls: Until asks the condition, then the reasons to give
 * up, then sleeps for at most a slice and starts again. A wake-up just brings the next look
 * forward.
 */
#include "Base/JobWait.h"

#include "Base/JobPort.h"
#include "Base/JobFlags.h"
#include "Base/WakeSignal.h"

#include <algorithm>

JobWait& JobWait::WakeOn(HANDLE event)
{
    wake_ = event;
    return *this;
}

JobWait& JobWait::WakeOn(const WakeSignal& signal)
{
    // Just the address is kept, so the signal must outlive the wait.
    signal_ = &signal;
    return *this;
}

JobWait& JobWait::Slice(uint32_t milliseconds)
{
    // At least 1, since a slice of zero would spin without sleeping.
    slice_ = std::max<uint32_t>(milliseconds, 1);
    return *this;
}

JobWait& JobWait::Limit(uint32_t milliseconds, bool pausesCount)
{
    limit_ = milliseconds;
    pausesCount_ = pausesCount;
    return *this;
}

JobWait& JobWait::WatchFailed(const std::atomic<uint8_t>* failed)
{
    failed_ = failed;
    // Undoes an earlier IgnoreJob; a null flag falls back on the current job.
    watchJob_ = true;
    return *this;
}

JobWait& JobWait::IgnoreJob()
{
    watchJob_ = false;
    failed_ = nullptr;
    return *this;
}

JobWait& JobWait::PeerEnded(std::function<bool()> ended)
{
    peerEnded_ = std::move(ended);
    return *this;
}

JobWait& JobWait::Announce(std::function<void(bool waiting)> announce)
{
    announce_ = std::move(announce);
    return *this;
}

JobWait& JobWait::SleepBy(std::function<void(uint32_t milliseconds)> sleep)
{
    sleep_ = std::move(sleep);
    return *this;
}

bool CurrentJobEnded()
{
    // The abort button shows only while paused; the checkpoint turns it into the failed flag, but
    // a thread asleep in a wait must not sleep through it.
    if (g_AbortRequested && g_Paused)
        return true;
    return Job().CurrentFailed();
}

bool JobWait::JobHasEnded() const
{
    if (!watchJob_)
        return false;
    if (failed_ != nullptr)
        return failed_->load() != 0 || (g_AbortRequested && g_Paused);
    return CurrentJobEnded();
}

void JobWait::SleepOnWake(uint32_t milliseconds, uint64_t seen) const
{
    if (signal_ != nullptr)
        signal_->SleepUnless(seen, milliseconds);
    else if (wake_ != nullptr)
        WaitForSingleObject(wake_, milliseconds);
    else
        ::Sleep(milliseconds);
}

// `seen`: the wake signal's count read before `ready` was last asked.
void JobWait::Sleep(uint32_t milliseconds, const std::function<bool()>& ready, uint64_t seen) const
{
    // Takes the place of the announcement and the wake sources alike.
    if (sleep_) {
        sleep_(milliseconds);
        return;
    }
    if (announce_) {
        announce_(true);
        if (!ready())
            SleepOnWake(milliseconds, seen);
        announce_(false);
        return;
    }
    SleepOnWake(milliseconds, seen);
}

WaitEnd JobWait::Until(const std::function<bool()>& ready) const
{
    uint64_t counted = 0;
    ULONGLONG last = GetTickCount64();
    for (;;) {
        // Read before `ready` is asked: a signal set between that question and the sleep changes
        // the count, so the sleep can tell it was missed.
        const uint64_t seen = signal_ != nullptr ? signal_->Count() : 0;
        if (ready())
            return WaitEnd::Ready;
        if (JobHasEnded())
            return WaitEnd::JobEnded;
        // The other side may have made it hold just before ending, hence the second question.
        if (peerEnded_ && peerEnded_())
            return ready() ? WaitEnd::Ready : WaitEnd::PeerEnded;
        const ULONGLONG now = GetTickCount64();
        if (pausesCount_ || !g_Paused)
            counted += now - last;
        // Moved on even while paused, or the pause would be counted at the first look after it.
        last = now;
        if (limit_ != kNoLimit && counted >= limit_)
            return ready() ? WaitEnd::Ready : WaitEnd::TimedOut;
        uint32_t sleep = slice_;
        // Limit 250 with slice 100 sleeps about 100, 100 and 50. The subtraction can't wrap, as
        // `counted` is below the limit here.
        if (limit_ != kNoLimit)
            sleep = static_cast<uint32_t>(std::min<uint64_t>(sleep, limit_ - counted));
        Sleep(sleep, ready, seen);
    }
}
