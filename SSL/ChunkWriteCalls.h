#pragma once
#include <windows.h>

// Where a local repository's chunk writes meet the platform: the chunk folders' creation
// (CreateDirectoryW) and the chunk bytes (WriteFile). Replaceable so that tests can make them fail
// or come out short, as a full disk or a lost drive does; the test platform never does on its own.
using ChunkFolderCall = BOOL(WINAPI*)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
using ChunkWriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                     LPOVERLAPPED overlapped);
extern ChunkFolderCall g_ChunkFolderCreate;
extern ChunkWriteCall g_ChunkWrite;
