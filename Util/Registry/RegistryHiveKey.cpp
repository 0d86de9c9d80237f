/*
 * Finds the loaded hive that a file belongs to by comparing the file's path with the inventory's
 * hive files, then splits the registry path stored at the same index into a root key and a key
 * name. The hive list must have been read into the inventory before.
 */
#include "Util/Registry/RegistryHives.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <vector>

namespace {

bool IsOneOf(const std::wstring& text, const wchar_t* upper, const wchar_t* title, const wchar_t* lower)
{
    return text == upper || text == title || text == lower;
}

} // namespace

bool HiveFromFile(std::wstring path, HKEY& root, std::wstring& keyName)
{
    XInventory* inventory = g_Inventory.load();
    if (inventory == nullptr)
        return false;
    // The two lists are parallel; the shorter one sets the limit, so neither is read past its end.
    const size_t count = std::min(inventory->hiveFiles.size(), inventory->hiveKeys.size());
    for (size_t i = 0; i < count; ++i) {
        // A prefix test: the hive's log files (SYSTEM.LOG ...) belong to it too.
        if (path.compare(0, inventory->hiveFiles[i].size(), inventory->hiveFiles[i]) != 0)
            continue;
        std::vector<std::wstring> parts;
        // "\REGISTRY\MACHINE\SYSTEM" splits into REGISTRY, MACHINE and SYSTEM, which gives
        // HKEY_LOCAL_MACHINE and "SYSTEM".
        Tokenize(inventory->hiveKeys[i], parts, L"\\");
        if (parts.size() < 3) {
            XLOG(LogLevelError, L"HiveFromFile", L"Key Lookup Failed %s\r\n", inventory->hiveKeys[i].c_str());
            continue;
        }
        if (IsOneOf(parts[1], L"MACHINE", L"Machine", L"machine")) {
            root = HKEY_LOCAL_MACHINE;
            keyName = parts[2];
            return true;
        }
        if (IsOneOf(parts[1], L"USER", L"User", L"user")) {
            root = HKEY_USERS;
            keyName = parts[2];
            return true;
        }
    }
    return false;
}
