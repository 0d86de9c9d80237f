#pragma once
#include <windows.h>

#include <mutex>
#include <vector>

#include "Platform/ReparsePoint.h"

// A reparse-point layer for tests: records every call (the bytes and the length it was given) and
// answers `failWith` (0: success). Any thread.
class RecordingReparsePoints : public ReparsePointLayer {
public:
    struct Call {
        std::vector<BYTE> bytes; // the first `length` bytes of the buffer
        DWORD length = 0;
    };

    explicit RecordingReparsePoints(DWORD failWith = 0) : failWith_(failWith) {}

    DWORD Set(HANDLE, const BYTE* buffer, DWORD length) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        Call call;
        call.bytes.assign(buffer, buffer + length);
        call.length = length;
        calls_.push_back(std::move(call));
        return failWith_;
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

private:
    const DWORD failWith_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};
