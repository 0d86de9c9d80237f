#pragma once
#include "SSL/ChunkWriteCall.h"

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

// The chunk writes of a scope go through `call`.
class ChunkWriteFault {
public:
    explicit ChunkWriteFault(ChunkWriteCall call) : saved_(g_ChunkWrite) { g_ChunkWrite = call; }
    ~ChunkWriteFault() { g_ChunkWrite = saved_; }
    ChunkWriteFault(const ChunkWriteFault&) = delete;
    ChunkWriteFault& operator=(const ChunkWriteFault&) = delete;

private:
    ChunkWriteCall saved_;
};
