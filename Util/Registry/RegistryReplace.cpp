/*
 * Swaps a live hive for a restored one in steps: load the restored file under a temporary key,
 * save that key to a new file beside the live hive, register the new file for the next start, and
 * unload the key. Windows keeps the live hive's file open while it runs, which is why the swap is
 * registered and not done by copying. Progress lines are logged at the error level like the
 * failures, so a failed swap can be followed step by step in the log.
 */
#include "Util/Registry/RegistryHives.h"

#include "Class/XLog.h"
#include "Platform/HiveLayer.h"
#include "Base/RegistryKey.h"
#include "Util/Registry/RegistryLog.h"

namespace {

constexpr const wchar_t* kFunction = L"ReplaceReg";

void LogParameters(HKEY root, const std::wstring& keyName, const std::wstring& restoredFile)
{
    XLOG(LogLevelError, kFunction, L"Replace Registry Restore %s\r\n", keyName.c_str());
    if (root == HKEY_LOCAL_MACHINE)
        XLOG(LogLevelError, kFunction, L"ReplaceReg Parameters (HK=HKEY_LOCAL_MACHINE, Key=%s, RegFile=%s\r\n",
             keyName.c_str(), restoredFile.c_str());
    else if (root == HKEY_USERS)
        XLOG(LogLevelError, kFunction, L"ReplaceReg Parameters (HK=HKEY_USERS, Key=%s, RegFile=%s\r\n",
             keyName.c_str(), restoredFile.c_str());
    else
        XLOG(LogLevelError, kFunction, L"ReplaceReg Parameters (HK=?, Key=%s, RegFile=%s\r\n", keyName.c_str(),
             restoredFile.c_str());
}

// Saves the loaded key as the new hive and registers it; false when either failed. A failed save
// registers nothing: whatever lies at the new hive's path is not the restored hive.
bool SaveAndRegister(HKEY root, const std::wstring& keyName, const ScopedRegKey& loaded, const std::wstring& newHive,
                     const std::wstring& oldHive)
{
    const LONG saved = Hives().Save(loaded.Get(), newHive);
    if (saved != ERROR_SUCCESS) {
        XLOG(LogLevelError, kFunction, L"RegSaveKey ERROR %d\r\n", static_cast<int>(GetLastError()));
        LogRegistryFailure(kFunction, saved, L"RegSaveKey - FILE NOT FOUND\r\n", L"RegSaveKey - Error - %d\r\n");
        return false;
    }
    XLOG(LogLevelError, kFunction, L"Replace Registry Saved: %s \r\n", newHive.c_str());
    // Takes effect only at the next start of Windows; until then the running system goes on using
    // the live hive, and newHive must stay where it is.
    const LONG replaced = Hives().Replace(root, keyName, newHive, oldHive);
    if (replaced != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, replaced, L"RegREPLACEKey - FILE NOT FOUND\r\n",
                           L"RegREPLACEKey - Error - %d\r\n");
        return false;
    }
    XLOG(LogLevelError, kFunction, L"Replace Registry Replaced \r\n");
    return true;
}

// Unloads the temporary key, so that the restored file is free again and a later restore of the
// same hive can load it.
void UnloadTemporaryKey(const std::wstring& temporaryKey)
{
    const LONG unloaded = Hives().Unload(HKEY_LOCAL_MACHINE, temporaryKey);
    if (unloaded != ERROR_SUCCESS)
        XLOG(LogLevelError, kFunction, L"RegUnloadKey - %s - %d\n", temporaryKey.c_str(), static_cast<int>(unloaded));
    else
        XLOG(LogLevelError, kFunction, L"Replace Registry Unloaded \r\n");
}

} // namespace

bool ReplaceReg(HKEY root, std::wstring keyName, std::wstring restoredFile, std::wstring liveFile)
{
    LogParameters(root, keyName, restoredFile);
    // The hive's own name is part of the temporary key, so SYSTEM loads as "OrvelSYSTEM" and
    // different hives can be handled at the same time without meeting under one key.
    const std::wstring temporaryKey = L"Orvel" + keyName;
    const std::wstring newHive = liveFile + L".obr";
    // For a live file named SYSTEM the new hive is SYSTEM.obr and the old one SYSTEM.obr.bak, all
    // in the same folder.
    const std::wstring oldHive = newHive + L".bak";
    // Windows refuses to save onto an existing file, so a ".obr" left by an earlier restore goes too.
    DeleteFileW(oldHive.c_str());
    // Neither deletion is checked, since normally there is no such file. If an old one can't be
    // removed, the save further down fails and is logged.
    DeleteFileW(newHive.c_str());

    XLOG(LogLevelError, kFunction, L"Replace Registry with %s\r\n", restoredFile.c_str());
    // The temporary key goes under HKEY_LOCAL_MACHINE for user hives too; `root` only says where
    // the live key is. A failed load leaves nothing to unload, so that path can return directly.
    const LONG loaded = Hives().Load(HKEY_LOCAL_MACHINE, temporaryKey, restoredFile);
    if (loaded != ERROR_SUCCESS) {
        LogRegistryFailure(kFunction, loaded, L"RegLoadKey - FILENOTFOUND\r\n", L"RegLoadKey - %d\r\n");
        return false;
    }
    XLOG(LogLevelError, kFunction, L"Replace Registry Key Loaded \r\n");

    bool replaced = false;
    {
        // The inner block closes this key before the unload below, because Windows refuses to
        // unload a hive while a handle into it is open.
        ScopedRegKey key;
        const LONG opened = key.Open(HKEY_LOCAL_MACHINE, temporaryKey, KEY_ALL_ACCESS);
        if (opened != ERROR_SUCCESS) {
            LogRegistryFailure(kFunction, opened, L"RegOpenKeyEx - FILENOTFOUND\r\n", L"RegOpenKeyEx - Error - %d\r\n");
        } else {
            XLOG(LogLevelError, kFunction, L"Replace Registry Key Opened \r\n");
            RegFlushKey(key.Get());
            replaced = SaveAndRegister(root, keyName, key, newHive, oldHive);
        }
    }
    // Reached whether or not the open, the save and the registration worked. A failed unload is
    // logged but leaves the result as it is, since the swap may already be registered.
    UnloadTemporaryKey(temporaryKey);
    XLOG(LogLevelError, kFunction, L"Replace Registry Finished \r\n");
    return replaced;
}
