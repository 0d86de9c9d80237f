/*
 * Puts backed-up metadata on a restored directory through a handle to the directory itself. Both
 * ways in share the same path: open through the installed opener or CreateFileW, check that the
 * handle did not land on a link's target, then write. The opener is process-wide state behind one
 * lock, replaced and put back by DirectoryOpenerScope.
 */
#include "Util/Restore/RestoredDirTimes.h"

#include "Class/XLog.h"
#include "Base/ScopedHandle.h"
#include "Util/Restore/RestoreDescriptors.h"
#include "Util/Restore/RestoreMetadata.h"

#include <mutex>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kOwnFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialisation.
std::mutex& OpenerLock()
{
    static std::mutex lock;
    return lock;
}

DirectoryOpener& InstalledOpener()
{
    static DirectoryOpener opener;
    return opener;
}

HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD flags)
{
    // The opener is copied under the lock and called after its release, so a slow opener holds up
    // no other thread and one that installs another opener doesn't deadlock.
    DirectoryOpener opener;
    {
        std::lock_guard<std::mutex> hold(OpenerLock());
        opener = InstalledOpener();
    }
    if (opener)
        return opener(path, access, share, flags);
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

FILETIME ToFileTime(uint64_t value)
{
    // Splits the 64-bit time into halves: 0x01D9000012345678 gives low 0x12345678 and high
    // 0x01D90000.
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// Whether the handle reached something other than the reparse point listed at `path`: a system
// that ignores FILE_FLAG_OPEN_REPARSE_POINT (Wine, on what it lists as one) opens the target.
bool FollowedALink(HANDLE handle, const std::wstring& path)
{
    // Asks by path first, which reports the link itself. A path without readable attributes counts
    // as no link, and the caller carries on.
    const DWORD listed = GetFileAttributesW(path.c_str());
    if (listed == INVALID_FILE_ATTRIBUTES || (listed & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    BY_HANDLE_FILE_INFORMATION opened = {};
    // A handle that can't be queried counts as a followed link, so in doubt the target is left
    // alone.
    return !GetFileInformationByHandle(handle, &opened) || (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

} // namespace

bool SetRestoredDirTimes(const XDir* dir, const std::wstring& path)
{
    // Changing times needs only FILE_WRITE_ATTRIBUTES; backup semantics opens a directory at all.
    const ScopedHandle handle(Open(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    // True although nothing was set: false is kept for a followed link, and the attributes are
    // still tried by path after a failed open.
    if (!handle.Valid())
        return true;
    if (FollowedALink(handle.Get(), path))
        return false;
    const FILETIME created = ToFileTime(dir->creationTime);
    const FILETIME written = ToFileTime(dir->lastWriteTime);
    SetFileTime(handle.Get(), &created, &written, &written);
    return true;
}

void SetRestoredDirTimesAndAttributes(const XDir* dir, const std::wstring& path)
{
    // Stopping here matters because the call below works by path and not on the checked handle.
    if (!SetRestoredDirTimes(dir, path))
        return;
    // The system reads no attributes at all as "leave them".
    if (dir->attributes != 0)
        SetFileAttributesW(path.c_str(), dir->attributes);
}

void GiveRestoredDirMetadata(const XDir* dir, const std::wstring& path)
{
    ScopedHandle handle(Open(path, kDescriptorAccess, kShareAll, kOwnFlags));
    // Remembered because the handle may be replaced below by one opened for attributes only, which
    // can't carry the descriptor.
    const bool forDescriptor = handle.Valid();
    if (!forDescriptor) {
        // Logged before the second open, which would overwrite the last error.
        XLOG(LogLevelError, L"SetXDirACL", L"Error opening Dir %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        handle = ScopedHandle(Open(path, FILE_WRITE_ATTRIBUTES, kShareAll, kOwnFlags));
        if (!handle.Valid())
            return;
    }
    // The target of a link outside the restored tree keeps its own, descriptor included.
    if (FollowedALink(handle.Get(), path))
        return;
    if (forDescriptor)
        SetXDirACLOn(dir, handle.Get(), path);
    SetBasicInformation(handle.Get(), dir->creationTime, dir->lastWriteTime, dir->attributes);
}

// Scopes nest, each holding the opener it replaced, so they must end in the reverse order of their
// creation; otherwise an opener whose scope is over would be put back.
DirectoryOpenerScope::DirectoryOpenerScope(DirectoryOpener opener)
{
    std::lock_guard<std::mutex> hold(OpenerLock());
    previous_ = InstalledOpener();
    InstalledOpener() = std::move(opener);
}

DirectoryOpenerScope::~DirectoryOpenerScope()
{
    std::lock_guard<std::mutex> hold(OpenerLock());
    InstalledOpener() = std::move(previous_);
}
