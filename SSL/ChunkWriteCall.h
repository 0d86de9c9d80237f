#pragma once
#include <windows.h>

// Where a local repository's chunk bytes meet the platform (WriteFile). Replaceable so that tests
// can make a write fail or come out short, as a full disk or a lost drive does; the test platform
// never does on its own.
using ChunkWriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                     LPOVERLAPPED overlapped);
extern ChunkWriteCall g_ChunkWrite;
