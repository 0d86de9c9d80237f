#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "Base/ScopedHandle.h"

// Telling a link from what it reaches, for work an administrator does in folders that another
// account may have written: nothing may be entered, changed or removed through a link there.

// Opens the file or folder at `path` itself, not what a link there reaches, where the platform can
// (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS), with every kind of sharing.
ScopedHandle OpenEntryItself(const std::wstring& path, DWORD access);

// The path the system gives for what `handle` is open on ("\\?\C:\..."), or empty when it can't.
std::wstring FinalPathOf(HANDLE handle);

enum class EntryKind {
    Plain,    // no link
    Link,     // a link, the handle open on the link itself
    Followed, // a link the system followed: the handle is open on what it reaches
    Unknown,  // the platform can't tell
};

// What `handle`, opened by OpenEntryItself on the entry `name` of the folder whose final path is
// `parentFinal`, is: a link when it carries the reparse attribute; a followed link when the system
// reached it through one, which shows as a final path other than the folder's and the name's (Wine
// opens what a link reaches even when asked for the link itself, and shows no reparse attribute on
// a file link). Nothing may be done through a handle to a followed link, not even a removal, which
// would remove what it reaches. Unknown when the attributes or the final path can't be read.
EntryKind KindOfEntry(HANDLE handle, const std::wstring& parentFinal, const std::wstring& name);

// The same for the entry `name` of the folder `parent` (itself taken where it leads), both opened
// here for their attributes alone.
EntryKind KindOfPath(const std::wstring& parent, const std::wstring& name);

// How many names (hard links) the file open on `handle` has; 0, with the system's error, when
// that can't be read. A file with more than one may be named outside the folder it was found in.
DWORD NamesOfFile(HANDLE handle);

// Opens the file `path` for writing from its start without ever writing through a name that was
// there before: made anew where the name is free; where it is taken, opened on itself and used
// (emptied) only when it is a plain file with that single name, no link of any kind. Invalid,
// with the system's error, otherwise (ERROR_CANT_RESOLVE_FILENAME for a link or a many-name file).
ScopedHandle OpenForRewriting(const std::wstring& path, DWORD share);

// One entry of a folder listed through a handle.
struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;
};

// The entries of the folder open on `handle` (opened with FILE_LIST_DIRECTORY), "." and ".."
// left out: listed through the handle that was checked, not again by name. False, with the
// system's error left for GetLastError, when the listing fails part way.
bool ListFolder(HANDLE handle, std::vector<ListedEntry>& entries);
