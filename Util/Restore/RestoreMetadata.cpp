#include "Util/Restore/RestoreMetadata.h"

#include "Class/XLog.h"
#include "Util/Base/ScopedHandle.h"

namespace {

FILETIME ToFileTime(uint64_t value)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

void SetTimes(const XFile* file, const std::wstring& path)
{
    // Changing times needs only FILE_WRITE_ATTRIBUTES, which no sharing mode of another handle
    // refuses and a read-only file allows.
    const ScopedHandle handle(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD error = 0;
    if (!handle.Valid()) {
        error = GetLastError();
        XLOG(LogLevelError, L"SetFileMetaData", L"Error opening file %s\nError: %d\n", path.c_str(),
             static_cast<int>(error));
    } else {
        const FILETIME created = ToFileTime(file->creationTime);
        const FILETIME written = ToFileTime(file->lastWriteTime);
        if (!SetFileTime(handle.Get(), &created, &written, &written))
            error = GetLastError();
    }
    // Without a handle the times are not set either: said so as well.
    if (error != 0)
        XLOG(LogLevelError, L"SetFileMetaData", L"Error setting file times%s\nError: %d\n", path.c_str(),
             static_cast<int>(error));
}

} // namespace

void SetFileMetaData(const XFile* file, const std::wstring& path)
{
    SetTimes(file, path);
    // The system reads no attributes at all as "leave them": a node without any means a plain file.
    const DWORD attributes = file->attributes != 0 ? file->attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(path.c_str(), attributes))
        XLOG(LogLevelError, L"SetFileMetaData", L"Error setting file attributes %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
}
