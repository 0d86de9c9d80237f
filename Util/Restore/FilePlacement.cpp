#include "Util/Restore/FilePlacement.h"

#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "SSL/ReplyHandOff.h"
#include "Util/Restore/DeferredReplace.h"
#include "Util/Restore/RestoreHelpers.h"
#include "Util/Restore/RestoreTemporaries.h"

#include <atomic>

namespace {

constexpr const wchar_t* kFunction = L"OSSL::DownloadXFile";
// Names tried before giving up: only names that exist are passed over.
constexpr int kMaxNameTries = 1000;

std::atomic<int> g_ReplaceTries{10};
std::atomic<uint32_t> g_ReplaceDelayMs{1000};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool InUse(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// A folder at the destination is never a file in use: it goes aside with safe restore (once, no
// retries), else the file is not restored. True when the name is free now.
bool MoveFolderAside(const std::wstring& destination, bool safeRestore)
{
    if (safeRestore && OrvelRename(destination))
        return true;
    XLOG(LogLevelError, kFunction, L"A folder holds the name %s\r\n", destination.c_str());
    return false;
}

// The placed file carries the record's times from the moment it has its name (the download set
// them on the temporary: a rename keeps them), so a process ended right after the move leaves no
// file with the time of its writing; its descriptor and attributes follow at once, on one handle.
// The descriptor goes on only after the move, since one that denies deleting would stop it.
void GiveRecordMetadata(const XFile& record, const std::wstring& placed)
{
    GiveFileMetadata(&record, placed);
}

// The system refuses a descriptor's access to a process without the privileges it needs: the
// temporary is then made without it, and the descriptor goes on through an open of its own.
bool DescriptorAccessRefused(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD;
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

int Fail(const std::wstring& temporary)
{
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temporary.c_str());
    return 0;
}

// One try at replacing: 0 placed, else the system's error.
DWORD TryPlace(const std::wstring& temporary, const std::wstring& destination, bool safeRestore)
{
    if (!Exists(destination)) {
        if (MoveFileExW(temporary.c_str(), destination.c_str(), 0))
            return 0;
        return GetLastError();
    }
    // Never deleted to make room: moved aside (safe restore) or replaced in one step.
    // A file that can't be moved aside is taken for one in use (OrvelRename logged why).
    if (safeRestore && !OrvelRename(destination))
        return ERROR_SHARING_VIOLATION;
    if (MoveFileExW(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    return GetLastError();
}

} // namespace

TemporaryCreateCall g_TemporaryCreate = CreateFileW;

bool FolderHoldsName(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void SetReplaceRetryTiming(int tries, uint32_t delayMs)
{
    g_ReplaceTries = tries;
    g_ReplaceDelayMs = delayMs;
}

HANDLE CreateRestoreTemporary(const std::wstring& destination, std::wstring& path, bool* takesDescriptor)
{
    static std::atomic<uint32_t> serial{0};
    const std::wstring folder = FolderOf(destination);
    bool describable = true;
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        path = folder + RestoreTemporaryName(GetCurrentProcessId(), ++serial);
        // Deleting access lets the download move the file onto its name through this handle.
        const DWORD access = describable ? kDescriptorAccess | DELETE : GENERIC_WRITE | DELETE;
        HANDLE file = g_TemporaryCreate(path.c_str(), access, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (takesDescriptor != nullptr)
                *takesDescriptor = describable;
            return file;
        }
        const DWORD error = GetLastError();
        if (describable && DescriptorAccessRefused(error)) {
            describable = false;
            continue;
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            XLOG(LogLevelError, kFunction, L"Temp File create Fail: %s \r\n", path.c_str());
            break;
        }
    }
    path.clear();
    return INVALID_HANDLE_VALUE;
}

void FinishPlacedFile(const XFile& record, const std::wstring& destination, bool given)
{
    if (!given)
        GiveRecordMetadata(record, destination);
    XLOG(LogLevelDetail, kFunction, L"Restored File: %s\r\n", destination.c_str());
}

int PlaceRestoredFile(const XFile& record, const std::wstring& temporary, const std::wstring& destination)
{
    const bool safeRestore = g_Options.safeRestore != 0;
    const int tries = g_ReplaceTries;
    if (FolderHoldsName(destination) && !MoveFolderAside(destination, safeRestore))
        return Fail(temporary);
    for (int attempt = 0;; ++attempt) {
        const DWORD error = TryPlace(temporary, destination, safeRestore);
        if (error == 0) {
            FinishPlacedFile(record, destination);
            return 1;
        }
        // Access to a folder is denied for good, not while a file is in use.
        if (!InUse(error) || FolderHoldsName(destination)) {
            XLOG(LogLevelError, kFunction, L"Failed Moving File: %s to %s (%d)\r\n", temporary.c_str(),
                 destination.c_str(), static_cast<int>(error));
            return Fail(temporary);
        }
        if (attempt >= tries)
            break;
        if (RunningJobWait().Limit(g_ReplaceDelayMs).Until([] { return false; }) == WaitEnd::JobEnded)
            return Fail(temporary);
    }
    XLOG(LogLevelDetail, kFunction, L"Failed Moving File Now: %s to %s \r\n", temporary.c_str(), destination.c_str());
    const bool oldStays = safeRestore && Exists(destination);
    return DeferReplacement(record, temporary, destination, oldStays) == DeferOutcome::Failed ? 0 : 1;
}
