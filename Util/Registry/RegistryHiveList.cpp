/*
 * Reads the names and files of the loaded hives from the running system's registry and stores them
 * in the current inventory. Each value's name is the hive's registry path and its data the file's
 * NT path, which is turned into a drive path through the drive cache before it is stored. Entries
 * are appended, so the lists have to be emptied between runs, as opening and closing a run does.
 */
#include "Util/Registry/RegistryHives.h"

#include "Class/XCache.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Base/RegistryKey.h"
#include "Util/Registry/RegistryLog.h"
#include "Base/TextConvert.h"

#include <vector>

namespace {

constexpr const wchar_t* kFunction = L"GetHiveList";
constexpr const wchar_t* kHiveListKey = L"SYSTEM\\CurrentControlSet\\Control\\hivelist";
constexpr DWORD kNameChars = 255;
constexpr DWORD kDataBytes = 16383;

// The drive path of a hive file named by its NT path (\Device\HarddiskVolume2\Windows\...), or
// empty when the path is too short or its device has no mount path the drive cache knows.
std::wstring DrivePathOf(const std::wstring& ntPath)
{
    std::vector<std::wstring> parts;
    Tokenize(ntPath, parts, L"\\");
    if (parts.size() < 3)
        return {};
    // For \Device\HarddiskVolume2\Windows\System32 the first two parts form the device, and the
    // parts from index 2 on are the path within the volume.
    const std::wstring device = L"\\" + parts[0] + L"\\" + parts[1];
    std::wstring path = g_Cache.DriveFromDevice(device);
    if (path.empty()) {
        XLOG(LogLevelError, kFunction, L"Hive %s skipped: no mount path for %s\n", ntPath.c_str(), device.c_str());
        return {};
    }
    // Drops the mount path's last character, its trailing backslash, because the loop puts one
    // before each part: "C:\" becomes "C:" and then "C:\Windows".
    path.pop_back();
    for (size_t i = 2; i < parts.size(); ++i)
        path += L"\\" + parts[i];
    return path;
}

void AddHive(XInventory& inventory, const std::wstring& key, const std::wstring& ntPath)
{
    // A hive that lives only in memory is listed with an empty path and has no file to back up or
    // restore.
    if (ntPath.empty())
        return;
    const std::wstring path = DrivePathOf(ntPath);
    if (path.empty())
        return;
    XLOG(LogLevelDetail, kFunction, L"Hive Real Location %s\n", path.c_str());
    // Both lists grow together, so that one index names the same hive in each; HiveFromFile
    // depends on this.
    inventory.hiveFiles.push_back(path);
    inventory.hiveKeys.push_back(key);
    // A hive whose file has no record in the inventory still stays in the two lists above.
    if (XFile* record = FindHiveFileRecord(path))
        inventory.registryFilesToRestore.push_back(record);
}

} // namespace

bool GetHiveList()
{
    XLOG(LogLevelDetail, kFunction, L"Get Hive List\r\n");
    XInventory* inventory = g_Inventory.load();
    ScopedRegKey hiveList;
    const LONG opened = hiveList.Open(HKEY_LOCAL_MACHINE, kHiveListKey, KEY_ALL_ACCESS);
    if (opened != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, opened, L"RegOpenKeyEx - FILENOTFOUND\r\n", L"RegOpenKeyEx - Error - %d\r\n");
        return false;
    }
    if (inventory == nullptr)
        return false;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kNameChars + 1] = {};
        // Room for a terminator the stored text may lack.
        std::vector<BYTE> data(kDataBytes + sizeof(wchar_t), 0);
        // Both sizes are set afresh in each round, because RegEnumValueW overwrites them with the
        // lengths it found.
        DWORD nameChars = kNameChars;
        DWORD dataBytes = kDataBytes;
        if (RegEnumValueW(hiveList.Get(), index, name, &nameChars, nullptr, nullptr, data.data(), &dataBytes) !=
            ERROR_SUCCESS)
            return true;
        const std::wstring ntPath(reinterpret_cast<const wchar_t*>(data.data()));
        XLOG(LogLevelDetail, kFunction, L"Hive List %s : %s\n", name, ntPath.c_str());
        AddHive(*inventory, name, ntPath);
    }
}
