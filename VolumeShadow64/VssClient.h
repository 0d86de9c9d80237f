#pragma once
#include <windows.h>
#include <vss.h>
#include <vswriter.h>
#include <vsbackup.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VolumeShadow64/ComRef.h"

// The client of the Volume Shadow Copy Service: the backup components of the one shadow-copy set a
// backup reads from, the snapshot IDs added to that set and the set's ID. A set made where the
// system has no shadow copies (Wine) has no components: its "snapshots" are the live volumes.
//
// The one client lives in `m_vssClient`. It is made by VSCreate and destroyed by the next VSCreate
// or by ReleaseShadowCopies; both hold VssClientLock() throughout, so a creation the job gave up
// on and a release or creation on another thread (the next job, the exit) never meet.
class VssClient {
public:
    VssClient() = default;
    // Releases the components, which ends the set's snapshots (they belong to the file-share
    // backup context), and empties the lists.
    ~VssClient();
    VssClient(const VssClient&) = delete;
    VssClient& operator=(const VssClient&) = delete;

    // Deletes the snapshots of this client's set that the service still lists; other requesters'
    // snapshots stay. Throws the HRESULT of a failed call.
    void DeleteAllSnapshots();

    ComRef<IVssBackupComponents> m_pVssObject;
    std::vector<GUID> m_snapshotIds;
    GUID m_latestSnapshotSetID = GUID_NULL;

private:
    bool OwnsSnapshot(const GUID& id) const;
};

// The one client; empty when none exists. Touched only under VssClientLock().
extern std::unique_ptr<VssClient> m_vssClient;
// 1 from a successful creation until the set is released (the job's release wait clears it too).
extern std::atomic<uint8_t> g_ShadowCopiesCreated;

// Held by VSCreate and ReleaseShadowCopies for their whole run.
std::mutex& VssClientLock();

// Creates one shadow-copy set over the volumes that hold `volumes` (each volume once, in order of
// first appearance) and appends one device path per volume to `devicePaths`. Where the system has
// no shadow copies (Wine) the device paths are the live volumes' mount paths without their
// backslash ("M:"). Starts from a fresh client: a set an earlier creation left is released first.
// On failure the reason is logged, nothing is appended, and the HRESULT is thrown.
void VSCreate(const std::vector<std::wstring>& volumes, std::vector<std::wstring>& devicePaths);

// Deletes the set's snapshots when a creation succeeded and destroys the client, also when the
// deletion fails (whose HRESULT is then thrown).
void ReleaseShadowCopies();

// True while the set created last is the live volumes (no point-in-time copy). Any thread.
bool ShadowSetIsLive();
// Behind ShadowSetIsLive: set by a creation that read the live volumes, cleared by the next
// creation and by the release.
extern std::atomic<uint8_t> g_ShadowSetLive;
