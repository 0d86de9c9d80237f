#pragma once
#include <windows.h>

#include <string>

#include "Base/ScopedHandle.h"

// A file in a history folder that has more than one name (a hard link another account made while
// the folder was open: its second name may be a file outside, or it gave a genuine inventory a name
// outside) is never given a list through that name, which would change the file outside too. Its
// content is kept as a fresh file with a single name, made with the protected list, and the
// many-name entry is removed through its handle (the other names, and the file they name, stay as
// they are); the fresh file then takes the entry's name through its own handle. `entry` is open on
// the file itself (Base/LinkCheck.h, told no link) at `path`; it is closed here, since the name goes
// only once no handle of this process holds the file. False, with the system's error left
// for GetLastError, when the platform can't: the entry stays as it was (a fresh copy made part way
// is removed), or, where only the last step failed, the content stays under the fresh file's name
// beside it.
bool KeepAsSingleName(const std::wstring& path, ScopedHandle entry);
