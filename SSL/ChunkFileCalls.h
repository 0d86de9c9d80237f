#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

// The file calls by which chunks are written into a local repository. Tests replace them to see
// their order, to count them, and to make one fail as a full disk or a vanished folder would.
// Replace them only while no upload runs; the writer reads them on its threads. The system's
// folder creation and writes go through g_ChunkFolderCreate and g_ChunkWrite (ChunkWriteCalls.h),
// which tests replace alone.
struct ChunkFileCalls {
    // CreateDirectoryW (g_ChunkFolderCreate).
    std::function<BOOL(const std::wstring& path)> makeFolder;
    // GetFileAttributesW.
    std::function<DWORD(const std::wstring& path)> attributes;
    // A new file for writing, reading and deletion, shared with nobody (CreateFileW, CREATE_NEW).
    std::function<HANDLE(const std::wstring& path)> create;
    // WriteFile (g_ChunkWrite).
    std::function<BOOL(HANDLE file, const uint8_t* bytes, DWORD count, DWORD* written)> write;
    // FlushFileBuffers.
    std::function<BOOL(HANDLE file)> flush;
    // Moves the open file onto `target` through its handle when that name is free (MoveOntoFreeName).
    std::function<BOOL(HANDLE file, const std::wstring& target)> place;
    // Moves a closed file by name, never over another (MoveFileExW with MOVEFILE_WRITE_THROUGH).
    std::function<BOOL(const std::wstring& from, const std::wstring& to)> rename;
    // CloseHandle.
    std::function<BOOL(HANDLE file)> close;
    // DeleteFileW.
    std::function<BOOL(const std::wstring& path)> remove;
};

// The system's calls.
ChunkFileCalls SystemChunkFileCalls();
// The calls the writer makes now.
const ChunkFileCalls& CurrentChunkFileCalls();
// Puts `calls` in place (tests); SystemChunkFileCalls() puts the system's back.
void SetChunkFileCalls(ChunkFileCalls calls);
