/*
 * Holds the one shadow-copy client, its state flags and the lock that guards it, and ends a client
 * by releasing its components.
 */
#include "VolumeShadow64/VssClient.h"

#include <algorithm>

std::unique_ptr<VssClient> m_vssClient;
std::atomic<uint8_t> g_ShadowCopiesCreated{0};
std::atomic<uint8_t> g_ShadowSetLive{0};

VssClient::~VssClient()
{
    m_pVssObject.Reset();
    m_snapshotIds.clear();
}

bool VssClient::OwnsSnapshot(const GUID& id) const
{
    return std::any_of(m_snapshotIds.begin(), m_snapshotIds.end(),
                       [&id](const GUID& own) { return IsEqualGUID(own, id) != FALSE; });
}

std::mutex& VssClientLock()
{
    // Constructed on the first call, which the language makes thread-safe.
    static std::mutex lock;
    return lock;
}

bool ShadowSetIsLive()
{
    return g_ShadowSetLive != 0;
}
