#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Util/Backup/BackupJob.h"

#include <windows.h>

void DeleteSafeRestoreCopies()
{
    if (g_Options.deleteSafeRestoreFiles == 0)
        return;
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return;
    // A copy that is in use or already gone stays for another time.
    for (const std::wstring& path : inventory->safeRestoreDeletions)
        DeleteFileW(path.c_str());
}
