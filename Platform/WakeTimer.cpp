#include "Platform/WakeTimer.h"

#include "Base/ScopedHandle.h"

#include <atomic>

namespace {

// SetWaitableTimer's success report when the timer cannot resume the computer.
constexpr DWORD kTimerResumeIgnored = 722;

class SystemTimer final : public WakeTimer {
public:
    bool Create() override
    {
        if (!timer_)
            timer_.Reset(CreateWaitableTimerW(nullptr, FALSE, L"ORVEL_SLEEP_TIMER"));
        return timer_.Valid();
    }

    WakeArming Arm(const FILETIME& dueUtc) override
    {
        if (!timer_)
            return WakeArming::Failed;
        LARGE_INTEGER due = {};
        due.LowPart = dueUtc.dwLowDateTime;
        due.HighPart = static_cast<LONG>(dueUtc.dwHighDateTime);
        SetLastError(ERROR_SUCCESS);
        // No period: one wake-up for the scheduled moment, not one every second after it.
        const BOOL result = SetWaitableTimer(timer_.Get(), &due, 0, nullptr, nullptr, TRUE);
        return ClassifyWakeArming(result, GetLastError());
    }

    void Cancel() override
    {
        if (timer_)
            CancelWaitableTimer(timer_.Get());
        timer_.Reset();
    }

    bool Exists() const override { return timer_.Valid(); }

private:
    ScopedHandle timer_;
};

std::atomic<WakeTimer*> g_installed{nullptr};

} // namespace

WakeArming ClassifyWakeArming(BOOL result, DWORD lastError)
{
    if (!result)
        return WakeArming::Failed;
    if (lastError == kTimerResumeIgnored || lastError == ERROR_NOT_SUPPORTED)
        return WakeArming::ArmedWithoutWake;
    return WakeArming::Armed;
}

WakeTimer& SystemWakeTimer()
{
    // Never destroyed: the frame may cancel its timer while the process's objects go.
    static SystemTimer* const timer = new SystemTimer();
    return *timer;
}

WakeTimer& WakeTimers()
{
    WakeTimer* installed = g_installed.load();
    return installed != nullptr ? *installed : SystemWakeTimer();
}

WakeTimerScope::WakeTimerScope(WakeTimer& layer) : previous_(g_installed.exchange(&layer))
{
}

WakeTimerScope::~WakeTimerScope()
{
    g_installed.store(previous_);
}
