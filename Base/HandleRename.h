#pragma once
#include <windows.h>

#include <string>

// Moves the file open on `file`, through that handle (opened with DELETE access), onto
// `destination` when that name is free: a file written under a name of its own takes its real name
// without being opened again, so no partial file ever carries the real name. False, with nothing
// moved and the system's error left for GetLastError, when anything holds the name or the system
// refuses. The repository's chunk writes and the restore's downloads both place files this way.
bool MoveOntoFreeName(HANDLE file, const std::wstring& destination);
