/*
 * Looks up a node's descriptor by its index in the inventory's table and writes it in one
 * backup-stream pass. The functions that take a path open a handle and then join the ones that are
 * given a handle, so lookup, write and logging are shared. One flag links the calls of a run: a
 * failed write that shows descriptors are not kept sets it, later passes read it before writing,
 * and the start of a run clears it.
 */
#include "Util/Restore/RestoreDescriptors.h"

#include "Class/XLog.h"
#include "Platform/BackupStream.h"

#include <atomic>
#include <vector>

namespace {

// Set by the run's first descriptor that the layer's own write side found not kept.
std::atomic<bool> g_DescriptorsUnkept{false};

// The node's table entry; false when its index lies outside the table (or there is no inventory).
bool TableEntry(uint16_t index, std::vector<uint8_t>& entry)
{
    // Loaded once, so the null check, the range check and the read all use the same inventory.
    const XInventory* inventory = g_Inventory.load();
    if (inventory == nullptr || index >= inventory->securityTable.Size())
        return false;
    entry = inventory->securityTable.At(index);
    // An empty entry counts as out of range as well: there would be nothing to write.
    return !entry.empty();
}

// A failed write of the pass: a descriptor the system did not keep says so for the run, once.
void LogWriteFailure(const BackupStreamPass& pass, DWORD error, const wchar_t* function)
{
    if (error != ERROR_NOT_SUPPORTED || !pass.Emulated()) {
        XLOG(LogLevelError, function, L"BackupWrite SID ACL failed: %d\n", static_cast<int>(error));
        return;
    }
    // The exchange lets one thread through when several fail at once: the first gets false and
    // logs, the others get true and return.
    if (g_DescriptorsUnkept.exchange(true))
        return;
    XLOG(LogLevelError, function, L"BackupWrite SID ACL failed: %d\n", static_cast<int>(error));
    XLOG(LogLevelError, function,
         L"This system keeps no security descriptors: the rest are written without reading them back.\n");
}

// One write pass of the entry, ended (the abort call) on every way out.
bool WriteEntry(HANDLE file, std::vector<uint8_t>& entry, const wchar_t* function)
{
    bool written = false;
    BackupStreamPass pass(file, BackupStreamPass::Writing, true);
    // Told to the pass before its write, so that this descriptor is already applied without being
    // read back.
    if (g_DescriptorsUnkept)
        pass.DescriptorsUnkept();
    DWORD count = 0;
    if (pass.Write(entry.data(), static_cast<DWORD>(entry.size()), &count)) {
        // A call that succeeds but takes fewer bytes, say 80 of 100, still counts as not written.
        written = count == entry.size();
        if (!written)
            XLOG(LogLevelError, function, L"WTF ACL write size wrong: %d\n", static_cast<int>(count));
    } else {
        LogWriteFailure(pass, GetLastError(), function);
    }
    // Ends the pass after a failed write too. A failed end turns even a whole write into false.
    if (!pass.End()) {
        XLOG(LogLevelError, function, L"BackupWrite ACL Close failed: %d\n", static_cast<int>(GetLastError()));
        written = false;
    }
    return written;
}

bool SetNodeACLOn(uint16_t index, HANDLE file, const std::wstring& path, const wchar_t* function)
{
    // Keeps the promise that nothing is thrown: a failed allocation for the entry's copy, for one,
    // becomes a log line and false.
    try {
        std::vector<uint8_t> entry;
        if (!TableEntry(index, entry)) {
            XLOG(LogLevelError, function, L"BackupWrite ACL Out of Range: %s\n", path.c_str());
            return false;
        }
        return WriteEntry(file, entry, function);
    } catch (...) {
        XLOG(LogLevelError, function, L"BackupWrite ACL failed to write: %s\n", path.c_str());
        return false;
    }
}

bool SetNodeACL(uint16_t index, const std::wstring& path, const wchar_t* function, const wchar_t* openFailure)
{
    // Owns the handle until the return, so it is closed on success and on failure alike.
    const ScopedHandle file = OpenForDescriptor(path);
    if (!file.Valid()) {
        XLOG(LogLevelError, function, openFailure, path.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    return SetNodeACLOn(index, file.Get(), path, function);
}

} // namespace

ScopedHandle OpenForDescriptor(const std::wstring& path)
{
    return ScopedHandle(BackupStreamOpen(path.c_str(), kDescriptorAccess, FILE_SHARE_WRITE, OPEN_EXISTING,
                                         kDescriptorFlags));
}

void StartDescriptorRun()
{
    // Belongs before the run's first write; otherwise the finding of an earlier run would still
    // hold.
    g_DescriptorsUnkept = false;
}

bool SetXFileACL(const XFile* file, const std::wstring& path)
{
    return SetNodeACL(file->securityIndex, path, L"SetXFileACL", L"Error opening file %s\nError: %d\n");
}

bool SetXDirACL(const XDir* dir, const std::wstring& path)
{
    return SetNodeACL(dir->securityIndex, path, L"SetXDirACL", L"Error opening Dir %s\nError: %d\n");
}

bool SetXFileACLOn(const XFile* file, HANDLE handle, const std::wstring& path)
{
    // The handle stays the caller's: it is not closed here.
    return SetNodeACLOn(file->securityIndex, handle, path, L"SetXFileACL");
}

bool SetXDirACLOn(const XDir* dir, HANDLE handle, const std::wstring& path)
{
    return SetNodeACLOn(dir->securityIndex, handle, path, L"SetXDirACL");
}
