#include "Util/Restore/RestoreDescriptors.h"

#include "Class/XLog.h"
#include "Platform/BackupStream.h"

#include <vector>

namespace {

constexpr DWORD kDescriptorAccess = GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY;
constexpr DWORD kDescriptorFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The node's table entry; false when its index lies outside the table (or there is no inventory).
bool TableEntry(uint16_t index, std::vector<uint8_t>& entry)
{
    const XInventory* inventory = g_Inventory.load();
    if (inventory == nullptr || index >= inventory->securityTable.Size())
        return false;
    entry = inventory->securityTable.At(index);
    return !entry.empty();
}

// One write pass of the entry, ended (the abort call) on every way out.
bool WriteEntry(HANDLE file, std::vector<uint8_t>& entry, const wchar_t* function)
{
    bool written = false;
    BackupStreamPass pass(file, BackupStreamPass::Writing, true);
    DWORD count = 0;
    if (pass.Write(entry.data(), static_cast<DWORD>(entry.size()), &count)) {
        written = count == entry.size();
        if (!written)
            XLOG(LogLevelError, function, L"WTF ACL write size wrong: %d\n", static_cast<int>(count));
    } else {
        XLOG(LogLevelError, function, L"BackupWrite SID ACL failed: %d\n", static_cast<int>(GetLastError()));
    }
    if (!pass.End()) {
        XLOG(LogLevelError, function, L"BackupWrite ACL Close failed: %d\n", static_cast<int>(GetLastError()));
        written = false;
    }
    return written;
}

bool SetNodeACL(uint16_t index, const std::wstring& path, const wchar_t* function, const wchar_t* openFailure)
{
    const ScopedHandle file(BackupStreamOpen(path.c_str(), kDescriptorAccess, FILE_SHARE_WRITE, OPEN_EXISTING,
                                             kDescriptorFlags));
    if (!file.Valid()) {
        XLOG(LogLevelError, function, openFailure, path.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    try {
        std::vector<uint8_t> entry;
        if (!TableEntry(index, entry)) {
            XLOG(LogLevelError, function, L"BackupWrite ACL Out of Range: %s\n", path.c_str());
            return false;
        }
        return WriteEntry(file.Get(), entry, function);
    } catch (...) {
        XLOG(LogLevelError, function, L"BackupWrite ACL failed to write: %s\n", path.c_str());
        return false;
    }
}

} // namespace

bool SetXFileACL(const XFile* file, const std::wstring& path)
{
    return SetNodeACL(file->securityIndex, path, L"SetXFileACL", L"Error opening file %s\nError: %d\n");
}

bool SetXDirACL(const XDir* dir, const std::wstring& path)
{
    return SetNodeACL(dir->securityIndex, path, L"SetXDirACL", L"Error opening Dir %s\nError: %d\n");
}
