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

DWORD NodeAttributes(const XFile* file)
{
    // The system reads no attributes at all as "leave them": a node without any means a plain file.
    return file->attributes != 0 ? file->attributes : FILE_ATTRIBUTE_NORMAL;
}

} // namespace

void SetFileTimesFromNode(const XFile* file, const std::wstring& path)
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

void SetFileAttributesFromNode(const XFile* file, const std::wstring& path)
{
    if (!SetFileAttributesW(path.c_str(), NodeAttributes(file)))
        XLOG(LogLevelError, L"SetFileMetaData", L"Error setting file attributes %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
}

void SetFileMetaData(const XFile* file, const std::wstring& path)
{
    SetFileTimesFromNode(file, path);
    SetFileAttributesFromNode(file, path);
}

bool CarriesNodeMetaData(const XFile* file, const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    const uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime;
    return written == file->lastWriteTime && data.dwFileAttributes == NodeAttributes(file);
}
