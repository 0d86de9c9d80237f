#include "Util/Restore/RestoreJunction.h"

#include "Class/XLog.h"
#include "Platform/ReparsePoint.h"
#include "Util/Restore/JunctionText.h"
#include "Base/ScopedHandle.h"

#include <vector>

namespace {

constexpr const wchar_t* kFunction = L"CreateJunction";

bool DirectoryExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes the directory when it is missing; true when this call made it. A failure is logged and
// the open that follows then fails.
bool EnsureDirectory(const std::wstring& path)
{
    if (DirectoryExists(path)) {
        XLOG(LogLevelError, kFunction, L"Directory Path Exists: %s\r\n", path.c_str());
        return false;
    }
    if (CreateDirectoryW(path.c_str(), nullptr))
        return true;
    XLOG(LogLevelError, kFunction, L"Directory create Fail: %s Error %d\r\n", path.c_str(),
         static_cast<int>(GetLastError()));
    return false;
}

// Opens the directory and sets the reparse point; the handle is closed before the caller may
// remove the directory.
bool SetMountPoint(const std::wstring& directory, const std::wstring& reparseText, const std::vector<BYTE>& buffer,
                   DWORD length)
{
    const ScopedHandle handle(CreateFileW(directory.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!handle.Valid()) {
        XLOG(LogLevelError, kFunction, L"Error opening file %s\nError: %d\n", directory.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    if (ReparsePoints().Set(handle.Get(), buffer.data(), length) == 0)
        return true;
    XLOG(LogLevelError, kFunction, L"Set Junction failed DeviceIO: %s to %s\n", directory.c_str(),
         reparseText.c_str());
    return false;
}

bool Create(const std::wstring& junctionText)
{
    std::wstring directory, reparseText;
    if (!SplitJunctionText(junctionText, directory, reparseText)) {
        XLOG(LogLevelError, kFunction, L"Junction text refused (no junction mark): %s\n", junctionText.c_str());
        return false;
    }
    XLOG(LogLevelError, kFunction, L"Restore Junction Dir: %s\r\n", directory.c_str());
    XLOG(LogLevelError, kFunction, L"Restore Junction Dest: %s\r\n", reparseText.c_str());
    std::vector<BYTE> buffer;
    DWORD length = 0;
    std::wstring reason;
    // Checked before anything is made: a text that can't be set leaves the disk as it was.
    if (!BuildMountPointBuffer(reparseText, buffer, length, reason)) {
        XLOG(LogLevelError, kFunction, L"Junction text refused (%s): %s\n", reason.c_str(), reparseText.c_str());
        return false;
    }
    const bool created = EnsureDirectory(directory);
    if (SetMountPoint(directory, reparseText, buffer, length))
        return true;
    if (created && !RemoveDirectoryW(directory.c_str()))
        XLOG(LogLevelError, kFunction, L"Directory remove Fail: %s Error %d\r\n", directory.c_str(),
             static_cast<int>(GetLastError()));
    return false;
}

} // namespace

bool CreateJunction(const std::wstring& junctionText)
{
    try {
        return Create(junctionText);
    } catch (...) {
        // The report may itself run out of memory; nothing leaves here either way.
        try {
            std::wstring directory, reparseText;
            SplitJunctionText(junctionText, directory, reparseText);
            XLOG(LogLevelError, kFunction, L"Exception Set Junction failed: %s to %s\n", directory.c_str(),
                 reparseText.c_str());
        } catch (...) {
        }
        return false;
    }
}
