/*
 * Starts the backup on a thread of its own unless a job is already running, and holds the launch
 * claim until StartBackup returns.
 */
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Jobs/JobLaunch.h"

#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall BackupThread(void*)
{
    const unsigned result = StartBackup();
    ReleaseJobLaunch();
    return result;
}

} // namespace

bool LaunchBackupThread()
{
    XInventory* job = g_Inventory;
    if (job == nullptr || job->backupRunning != 0 || job->restoreRunning != 0)
        return true;
    if (!ClaimJobLaunch())
        return true;
    const uintptr_t thread = _beginthreadex(nullptr, 0, BackupThread, nullptr, 0, nullptr);
    if (thread == 0) {
        // No thread will run to give the claim back, so it is released here.
        ReleaseJobLaunch();
        XLOG(LogLevelError, L"LaunchBackupThread", L"The backup thread could not be started.\n");
        return true;
    }
    // Closing the handle leaves the thread running.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}
