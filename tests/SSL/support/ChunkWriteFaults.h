#pragma once
#include "SSL/ChunkWriteCalls.h"

#include <windows.h>

// Chunk writes of a local repository failing as a full disk fails them under Wine: the first write
// of a chunk comes out short and is reported done (the system's last error still from before), the
// next one fails with the full disk's error.
inline BOOL WINAPI FillsPartWay(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    static thread_local HANDLE filling = nullptr;
    if (file != filling && length > 1) {
        filling = file;
        SetLastError(ERROR_SUCCESS);
        return WriteFile(file, bytes, length / 2, written, overlapped);
    }
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A chunk folder that can't be made for want of space.
inline BOOL WINAPI NoRoomForAFolder(LPCWSTR, LPSECURITY_ATTRIBUTES)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A flush that can't put the buffered bytes on a disk with no room left.
inline BOOL WINAPI NoRoomToFlush(HANDLE)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// The chunk writes of a scope go through `write`, the chunk folders' creation through `folder`.
class ChunkWriteFault {
public:
    explicit ChunkWriteFault(ChunkWriteCall write, ChunkFolderCall folder = CreateDirectoryW)
        : savedWrite_(g_ChunkWrite), savedFolder_(g_ChunkFolderCreate)
    {
        g_ChunkWrite = write;
        g_ChunkFolderCreate = folder;
    }
    ~ChunkWriteFault()
    {
        g_ChunkWrite = savedWrite_;
        g_ChunkFolderCreate = savedFolder_;
    }
    ChunkWriteFault(const ChunkWriteFault&) = delete;
    ChunkWriteFault& operator=(const ChunkWriteFault&) = delete;

private:
    ChunkWriteCall savedWrite_;
    ChunkFolderCall savedFolder_;
};
