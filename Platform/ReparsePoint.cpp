#include "Platform/ReparsePoint.h"

#include "Base/LogPort.h"

#include <winioctl.h>

#include <atomic>

namespace {

// The system's device control; no state of its own.
class SystemLayer : public ReparsePointLayer {
public:
    DWORD Set(HANDLE directory, const BYTE* buffer, DWORD length) override
    {
        DWORD returned = 0;
        if (DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, const_cast<BYTE*>(buffer), length, nullptr, 0,
                            &returned, nullptr))
            return 0;
        const DWORD error = GetLastError();
        // Wine has no reparse points at all: say so plainly, the caller then reports its failure.
        if (error == ERROR_NOT_SUPPORTED)
            BASE_LOG(LogLevelError, L"ReparsePoints::Set", L"junctions can't be created on this system\n");
        return error;
    }
};

std::atomic<ReparsePointLayer*> g_installed{nullptr};

} // namespace

ReparsePointLayer& SystemReparsePoints()
{
    static SystemLayer system;
    return system;
}

ReparsePointLayer& ReparsePoints()
{
    ReparsePointLayer* installed = g_installed.load();
    return installed != nullptr ? *installed : SystemReparsePoints();
}

ReparsePointScope::ReparsePointScope(ReparsePointLayer& layer) : previous_(g_installed.exchange(&layer))
{
}

ReparsePointScope::~ReparsePointScope()
{
    g_installed.store(previous_);
}
