#include "Platform/BackupStreamFaults.h"

#include "Platform/BackupStreamContext.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_faultLock;
BackupStreamFaults g_faults;
// Read without the lock on every open and pass start; the lock guards the set itself.
std::atomic<bool> g_faultsArmed{false};

bool AnyArmed(const BackupStreamFaults& f)
{
    return f.openError != 0 || f.maxDataRead != 0 || f.shrinkAfter != UINT64_MAX || f.dataErrorAt != UINT64_MAX ||
           f.descriptorSize != 0 || f.firstStreamId != 0 || f.leadingStreamId != 0 || f.forceEmulation ||
           f.descriptorStore;
}

} // namespace

bool CurrentBackupStreamFaults(BackupStreamFaults& faults)
{
    if (!g_faultsArmed.load(std::memory_order_acquire)) {
        faults = BackupStreamFaults();
        return false;
    }
    std::lock_guard<std::mutex> guard(g_faultLock);
    faults = g_faults;
    return AnyArmed(faults);
}

BackupStreamFaultScope::BackupStreamFaultScope(const BackupStreamFaults& faults)
{
    std::lock_guard<std::mutex> guard(g_faultLock);
    previous_ = g_faults;
    previousArmed_ = g_faultsArmed.load();
    g_faults = faults;
    g_faultsArmed.store(AnyArmed(faults), std::memory_order_release);
    // A store armed anew starts empty: descriptors of an earlier test are no part of this one.
    if (faults.descriptorStore && !(previousArmed_ && previous_.descriptorStore))
        BackupStreamLayer::ClearDescriptorStore();
}

BackupStreamFaultScope::~BackupStreamFaultScope()
{
    std::lock_guard<std::mutex> guard(g_faultLock);
    const bool storeEnds = g_faultsArmed.load() && g_faults.descriptorStore &&
                           !(previousArmed_ && previous_.descriptorStore);
    g_faults = previous_;
    g_faultsArmed.store(previousArmed_, std::memory_order_release);
    if (storeEnds)
        BackupStreamLayer::ClearDescriptorStore();
}
