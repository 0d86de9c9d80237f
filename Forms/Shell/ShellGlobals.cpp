/*
 * Defines the progress page's atomics and frees the backup list by swap, capacity included.
 */
#include "Forms/Shell/ShellGlobals.h"

#include "Forms/Pages/ExplorerPage.h"

void DestroyBackupList()
{
    std::vector<BackupListEntry>().swap(g_BackupList);
    ForgetExplorerPlaces();
}

std::atomic<HWND> g_ProgressPage{nullptr};
std::atomic<uint8_t> g_ProgressQuiet{0};
