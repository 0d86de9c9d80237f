#include "Util/Restore/RestoreHiveFiles.h"

#include "Class/XInventory.h"

bool IsHiveFile(const std::wstring& path)
{
    const XInventory* inventory = g_Inventory.load();
    if (inventory == nullptr)
        return false;
    for (const std::wstring& entry : inventory->hiveFiles) {
        if (!entry.empty() && path.compare(0, entry.size(), entry) == 0)
            return true;
    }
    return false;
}
