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

SystemHivePart SystemHivePartOf(const std::wstring& path)
{
    const std::wstring folded = FoldPathCase(path);
    const size_t nameStart = folded.rfind(L'\\') + 1;
    if (nameStart == 0)
        return SystemHivePart::None;
    // The folder's part: from the separator before it (or the path's start) to the name's.
    const size_t folderEnd = nameStart - 1;
    const size_t before = folderEnd == 0 ? std::wstring::npos : folded.rfind(L'\\', folderEnd - 1);
    const size_t folderStart = before == std::wstring::npos ? 0 : before + 1;
    if (folded.compare(folderStart, folderEnd - folderStart, L"CONFIG") != 0)
        return SystemHivePart::None;
    const std::wstring name = folded.substr(nameStart);
    if (name == L"SYSTEM")
        return SystemHivePart::Hive;
    return name.compare(0, 7, L"SYSTEM.") == 0 ? SystemHivePart::Companion : SystemHivePart::None;
}
