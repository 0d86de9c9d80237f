#include "Util/Restore/RestoreMetadata.h"

#include "Class/XLog.h"
#include "Base/ScopedHandle.h"

namespace {

constexpr const wchar_t* kFunction = L"SetFileMetaData";

// The attributes the basic information may set; the others (directory, reparse point,
// compression, encryption, sparse) belong to the file system.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD NodeAttributes(const XFile* file)
{
    // The system reads no attributes at all as "leave them": a node without any means a plain file.
    return file->attributes != 0 ? file->attributes : FILE_ATTRIBUTE_NORMAL;
}

void LogFailure(const wchar_t* format, const std::wstring& path, DWORD error)
{
    XLOG(LogLevelError, kFunction, format, path.c_str(), static_cast<int>(error));
}

} // namespace

bool SetBasicInformation(HANDLE handle, uint64_t created, uint64_t written, DWORD attributes)
{
    FILE_BASIC_INFO information = {};
    information.CreationTime.QuadPart = static_cast<LONGLONG>(created);
    information.LastAccessTime.QuadPart = static_cast<LONGLONG>(written);
    information.LastWriteTime.QuadPart = static_cast<LONGLONG>(written);
    if (attributes != 0) {
        // "Normal" alone clears the others; beside them it means nothing.
        const DWORD settable = attributes & kSettableAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
        information.FileAttributes = settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileInformationByHandle(handle, FileBasicInfo, &information, sizeof(information)) != FALSE;
}

bool SetFileMetaDataOn(const XFile* file, HANDLE handle, const std::wstring& path)
{
    if (SetBasicInformation(handle, file->creationTime, file->lastWriteTime, NodeAttributes(file)))
        return true;
    const DWORD error = GetLastError();
    LogFailure(L"Error setting file times%s\nError: %d\n", path, error);
    LogFailure(L"Error setting file attributes %s\nError: %d\n", path, error);
    return false;
}

bool SetFileTimesOn(const XFile* file, HANDLE handle, const std::wstring& path)
{
    if (SetBasicInformation(handle, file->creationTime, file->lastWriteTime, 0))
        return true;
    LogFailure(L"Error setting file times%s\nError: %d\n", path, GetLastError());
    return false;
}

void SetFileMetaData(const XFile* file, const std::wstring& path)
{
    // FILE_WRITE_ATTRIBUTES alone: no sharing mode of another handle refuses it and a read-only
    // file allows it.
    const ScopedHandle handle(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.Valid()) {
        SetFileMetaDataOn(file, handle.Get(), path);
        return;
    }
    // Without a handle neither is set: each said so.
    const DWORD error = GetLastError();
    LogFailure(L"Error opening file %s\nError: %d\n", path, error);
    LogFailure(L"Error setting file times%s\nError: %d\n", path, error);
    LogFailure(L"Error setting file attributes %s\nError: %d\n", path, error);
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
