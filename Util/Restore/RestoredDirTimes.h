#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "Class/XInventory.h"

// Giving a restored directory its backed-up descriptor, times and attributes. The directory is opened as
// itself, never followed: on a junction, following would change the times of its target, which
// lies outside the restored tree. A directory that can't be opened keeps the times it has; nothing
// is reported. The job thread calls these.

// The backed-up creation time, and the last-write time as the last-access and last-write times.
// False, with nothing changed, when `path` is a reparse point that could only be opened as its
// target (Wine ignores FILE_FLAG_OPEN_REPARSE_POINT on what it lists as one).
bool SetRestoredDirTimes(const XDir* dir, const std::wstring& path);
// The times, then the backed-up attributes (neither on a reparse point reached only as its target).
void SetRestoredDirTimesAndAttributes(const XDir* dir, const std::wstring& path);
// The descriptor, then the times and attributes in one request, all on one handle (nothing on a
// reparse point reached only as its target). A directory that can't be opened for its descriptor
// is logged, and still gets its times and attributes through an open for them alone.
void GiveRestoredDirMetadata(const XDir* dir, const std::wstring& path);

// How the directory is opened: CreateFileW's path, access, sharing and flags. Tests install a
// recording one for their lifetime (process-wide; the previous one comes back afterwards).
using DirectoryOpener = std::function<HANDLE(const std::wstring& path, DWORD access, DWORD share, DWORD flags)>;
class DirectoryOpenerScope {
public:
    explicit DirectoryOpenerScope(DirectoryOpener opener);
    ~DirectoryOpenerScope();
    DirectoryOpenerScope(const DirectoryOpenerScope&) = delete;
    DirectoryOpenerScope& operator=(const DirectoryOpenerScope&) = delete;

private:
    DirectoryOpener previous_;
};
