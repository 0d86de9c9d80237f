#include "Util/Restore/RestoreHiveFiles.h"

#include "Class/XInventory.h"
#include "Base/PathCase.h"

namespace {

// The entry begins the path and ends where the path's name ends or its extension begins: the hive
// itself or one of its logs ("SYSTEM.LOG1"), never another name that only begins like it (the
// folder "systemprofile" beside "SYSTEM").
bool BeginsAtBoundary(const std::wstring& foldedPath, const std::wstring& foldedEntry)
{
    if (foldedPath.compare(0, foldedEntry.size(), foldedEntry) != 0)
        return false;
    return foldedPath.size() == foldedEntry.size() || foldedPath[foldedEntry.size()] == L'.';
}

} // namespace

bool IsHiveFile(const std::wstring& path)
{
    const XInventory* inventory = g_Inventory.load();
    if (inventory == nullptr)
        return false;
    const std::wstring folded = FoldPathCase(path);
    for (const std::wstring& entry : inventory->hiveFiles) {
        if (!entry.empty() && BeginsAtBoundary(folded, FoldPathCase(entry)))
            return true;
    }
    return false;
}
