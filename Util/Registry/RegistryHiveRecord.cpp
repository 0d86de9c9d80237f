/*
 * Follows a drive path through the inventory's directory tree, one part at a time, and gives null
 * as soon as a part has no record.
 */
#include "Util/Registry/RegistryHives.h"

#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Base/TextConvert.h"

#include <vector>

XFile* FindHiveFileRecord(std::wstring path)
{
    std::vector<std::wstring> parts;
    Tokenize(path, parts, L"\\");
    XInventory* inventory = g_Inventory.load();
    // Only the first drive is searched: hives live on the system drive.
    XDrive* drive = inventory != nullptr ? inventory->firstVolume : nullptr;
    if (drive == nullptr || drive->root == nullptr || parts.size() < 2)
        return nullptr;
    std::wstring letter = XWString(drive->name);
    // Cuts the drive's name to the letter and colon, so that it can equal the path's first part.
    letter.resize(2, L'\0');
    if (parts.front() != letter)
        return nullptr;
    XDir* dir = drive->root;
    // Skips the drive at index 0 and leaves the last part for the file lookup: in
    // C:\Windows\System32\config\SYSTEM the directories are parts 1 to 3.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        dir = FindXDir(dir->firstDir, parts[i].c_str());
        if (dir == nullptr)
            return nullptr;
    }
    return FindXFile(dir->firstFile, parts.back().c_str());
}
