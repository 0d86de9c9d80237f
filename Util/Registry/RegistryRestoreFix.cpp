#include "Util/Registry/RegistryHives.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Platform/HiveLayer.h"
#include "Base/RegistryKey.h"
#include "Util/Registry/RegistryLog.h"

#include <vector>

namespace {

constexpr const wchar_t* kFunction = L"ModifyRegistry";
constexpr const wchar_t* kRestoreKey = L"OrvelRestore";
constexpr const wchar_t* kPendingRenames = L"PendingFileRenameOperations";

// The keys the preparation works on: R the loaded hive, L the running system's session manager,
// N1 and N2 the restored hive's two control sets' session managers. Owned by the one call that
// opened them, on its thread.
struct SessionKeys {
    ScopedRegKey R, L, N1, N2;
};

// Opens R, L and N1 (false at the first that fails) and N2 (whose failure is only logged: a hive
// may hold a single control set).
bool OpenSessionKeys(SessionKeys& keys)
{
    LONG result = keys.R.Open(HKEY_LOCAL_MACHINE, kRestoreKey, KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, result, L"RegOpenKeyEx - OrvelRestore\r\n",
                           L"RegOpenKeyEx - OrvelRestore - %d\r\n");
        return false;
    }
    result = keys.L.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, result, L"RegOpenKeyEx - Session\r\n", L"RegOpenKeyEx - Session - %d\r\n");
        return false;
    }
    result = keys.N1.Open(HKEY_LOCAL_MACHINE, L"OrvelRestore\\ControlSet001\\Control\\Session Manager",
                          KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, result, L"RegOpenKeyEx - New Session\r\n",
                           L"RegOpenKeyEx - New Session - %d\r\n");
        return false;
    }
    result = keys.N2.Open(HKEY_LOCAL_MACHINE, L"OrvelRestore\\ControlSet002\\Control\\Session Manager",
                          KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS)
        LogRegistryFailure(kFunction, result, L"RegOpenKeyEx - New Session\r\n",
                           L"RegOpenKeyEx - New Session - %d\r\n");
    return true;
}

void SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size, const wchar_t* notFound,
              const wchar_t* otherFormat)
{
    const LONG result = RegSetValueExW(key, name, 0, type, data, size);
    if (result != ERROR_SUCCESS)
        LogRegistryFailure(kFunction, result, notFound, otherFormat);
}

// Sets a 32-bit value in L, N1 and N2; a key that didn't open fails its write, which is logged.
void SetDwordEverywhere(const SessionKeys& keys, const wchar_t* name, DWORD value, const wchar_t* liveNotFound,
                        const wchar_t* liveOther, const wchar_t* newNotFound, const wchar_t* newOther)
{
    const BYTE* data = reinterpret_cast<const BYTE*>(&value);
    SetValue(keys.L.Get(), name, REG_DWORD, data, sizeof(value), liveNotFound, liveOther);
    SetValue(keys.N1.Get(), name, REG_DWORD, data, sizeof(value), newNotFound, newOther);
    SetValue(keys.N2.Get(), name, REG_DWORD, data, sizeof(value), newNotFound, newOther);
}

// The whole of a value, however long: its size is asked first, and asked again should it grow
// between the two calls.
LONG ReadWholeValue(HKEY key, const wchar_t* name, std::vector<BYTE>& bytes)
{
    LONG result = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 8 && result == ERROR_MORE_DATA; ++attempt) {
        DWORD size = 0;
        result = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
        if (result != ERROR_SUCCESS)
            return result;
        bytes.assign(size, 0);
        result = RegQueryValueExW(key, name, nullptr, nullptr, bytes.data(), &size);
        if (result == ERROR_SUCCESS)
            bytes.resize(size);
    }
    return result;
}

// Copies the running system's pending renames (the restore's deferred replacements among them)
// into both control sets of the restored hive.
void CopyPendingRenames(const SessionKeys& keys)
{
    std::vector<BYTE> renames;
    const LONG read = ReadWholeValue(keys.L.Get(), kPendingRenames, renames);
    if (read != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, read, L"RegQueryValueEx - PendingFileRenameOperations - hKey\r\n",
                           L"RegQueryValueEx - PendingFileRenameOperations - hKey - %d\r\n");
        return;
    }
    const DWORD size = static_cast<DWORD>(renames.size());
    SetValue(keys.N1.Get(), kPendingRenames, REG_MULTI_SZ, renames.data(), size,
             L"RegSetValueEx - PendingFileRenameOperations - hHKey\r\n",
             L"RegSetValueEx - PendingFileRenameOperations - hHKey - %d\r\n");
    SetValue(keys.N2.Get(), kPendingRenames, REG_MULTI_SZ, renames.data(), size,
             L"RegSetValueEx - PendingFileRenameOperations - hH2Key\r\n",
             L"RegSetValueEx - PendingFileRenameOperations - hH2Key - %d\r\n");
}

void FlushAndClose(SessionKeys& keys)
{
    for (ScopedRegKey* key : {&keys.L, &keys.R, &keys.N1, &keys.N2}) {
        if (key->Valid())
            RegFlushKey(key->Get());
    }
    for (ScopedRegKey* key : {&keys.L, &keys.R, &keys.N1, &keys.N2})
        key->Close();
}

// The work on the loaded hive; every key it opened is closed when it returns.
bool PrepareRestoredSystem()
{
    SessionKeys keys;
    if (!OpenSessionKeys(keys))
        return false;
    SetDwordEverywhere(keys, L"AllowProtectedRenames", 1, L"RegSetValueEx - AllowProtectedRenames - hKey\r\n",
                       L"RegSetValueEx - AllowProtectedRenames - hKey - %d\r\n",
                       L"RegSetValueEx - AllowProtectedRenames - hNDKey\r\n",
                       L"RegSetValueEx - AllowProtectedRenames - hNDKey - %d\r\n");
    SetDwordEverywhere(keys, L"SelfHealingEnabled", 0, L"RegSetValueEx - SelfHealingEnabled - hKey\r\n",
                       L"RegSetValueEx - SelfHealingEnabled - hKey - %d\r\n",
                       L"RegSetValueEx - SelfHealingEnabled - hNDKey\r\n",
                       L"RegSetValueEx - SelfHealingEnabled - hNDKey - %d\r\n");
    CopyPendingRenames(keys);
    FlushAndClose(keys);
    return true;
}

} // namespace

bool ModifyRegistry()
{
    XLOG(LogLevelError, kFunction, L"Registry Restore Fix\r\n");
    XInventory* inventory = g_Inventory.load();
    if (inventory == nullptr)
        return false;
    const LONG loaded = Hives().Load(HKEY_LOCAL_MACHINE, kRestoreKey, inventory->statistics.RestoredSystemHive);
    if (loaded != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, loaded, L"RegLoadKey - FILENOTFOUND\r\n", L"RegLoadKey - %d\r\n");
        return false;
    }
    // Unloaded on every way out: a hive left loaded keeps its file locked and its key taken.
    const bool prepared = PrepareRestoredSystem();
    const LONG unloaded = Hives().Unload(HKEY_LOCAL_MACHINE, kRestoreKey);
    if (unloaded != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, unloaded, L"RegUnloadKey - OrvelRestore\r\n",
                           L"RegUnloadKey - OrvelRestore - %d\r\n");
        return false;
    }
    return prepared;
}
