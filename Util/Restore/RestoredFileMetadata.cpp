/*
 * Opens a restored file once and passes that handle to the descriptor step and then to the times
 * and attributes, with a second route by path when the open fails.
 */
#include "Util/Restore/RestoredFileMetadata.h"

#include "Class/XLog.h"
#include "Util/Restore/RestoreDescriptors.h"
#include "Util/Restore/RestoreMetadata.h"

void GiveFileMetadata(const XFile* file, const std::wstring& path)
{
    const ScopedHandle handle = OpenForDescriptor(path);
    if (!handle.Valid()) {
        // The error is read before the fallback, whose own calls could change it.
        XLOG(LogLevelError, L"SetXFileACL", L"Error opening file %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        SetFileMetaData(file, path);
        return;
    }
    GiveFileMetadataOn(file, handle.Get(), path);
}

void GiveFileMetadataOn(const XFile* file, HANDLE handle, const std::wstring& path)
{
    SetXFileACLOn(file, handle, path);
    SetFileMetaDataOn(file, handle, path);
}
