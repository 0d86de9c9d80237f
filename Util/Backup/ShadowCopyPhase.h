#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The shadow-copy phase of a backup and of a folder, drive or computer restore. A dedicated thread
// (StartShadowCopy) builds the set of volumes, writes a backup's boot-record images, makes one
// snapshot set over the volumes, points the job's volume records at their snapshots and then
// sleeps until the job asks for the release; the set must be released by the thread that made it.
// The job meets the thread through the named auto-reset events "CreateSCDone", "ReleaseSC" and
// "ReleaseSCDone", made once per process.
//
// The job state is the current one (g_Inventory) when DoShadowCopy starts; the thread holds it
// until it ends. A creation the job gave up on (it took longer than both waits) is abandoned: when
// it returns at last, its thread releases what it made, deletes the images it wrote and ends
// without touching any job state or event.

// The length of each of the two waits of the creation and of the release.
constexpr uint32_t kShadowCopyWaitMs = 30000;

// Starts the thread and waits for the creation: true when the snapshots exist or the thread
// reported its failure within both waits; false (the job failed with 7) when it gave up.
bool DoShadowCopy(uint32_t waitMs = kShadowCopyWaitMs);

// Asks the thread for the release and waits for it: true when there was nothing to release or the
// release finished within both waits; false (the current job failed with 7) otherwise. Also the
// program's exit release.
bool DoReleaseShadowCopies(uint32_t waitMs = kShadowCopyWaitMs);

// The number of shadow-copy threads still running (a test waits for an abandoned one to end).
int ShadowCopyThreadsRunning();

// How the snapshot set is made: VSCreate unless a test installs its own (an empty function gives
// VSCreate back). Installed while no shadow-copy thread runs.
using ShadowSetCreator = std::function<void(const std::vector<std::wstring>& set, std::vector<std::wstring>& devices)>;
void SetShadowSetCreator(ShadowSetCreator creator);
