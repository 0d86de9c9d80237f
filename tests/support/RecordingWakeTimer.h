#pragma once
#include <windows.h>

#include <vector>

#include "Platform/WakeTimer.h"

// A wake-timer layer for tests: records every arming (its due time) and cancellation and answers
// each arming with `answer`. User-interface thread only, as the real one.
class RecordingWakeTimer : public WakeTimer {
public:
    explicit RecordingWakeTimer(WakeArming answer = WakeArming::Armed) : answer(answer) {}

    bool Create() override
    {
        ++creations;
        exists_ = true;
        return true;
    }
    WakeArming Arm(const FILETIME& dueUtc) override
    {
        armings.push_back(dueUtc);
        return answer;
    }
    void Cancel() override
    {
        ++cancellations;
        exists_ = false;
    }
    bool Exists() const override { return exists_; }

    WakeArming answer;
    int creations = 0;
    int cancellations = 0;
    std::vector<FILETIME> armings;

private:
    bool exists_ = false;
};
