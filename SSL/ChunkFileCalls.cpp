/*
 * Holds the table of file operations used for chunk files and lets it be replaced as a whole. The
 * default entries call Windows, with folder creation and writing going through two global
 * pointers. Those are read at each call, so changing one also affects a table built earlier.
 */
#include "SSL/ChunkFileCalls.h"

#include "Base/HandleRename.h"
#include "SSL/ChunkWriteCalls.h"

namespace {

ChunkFileCalls& Current()
{
    // Built on first use and never destroyed, so it stays usable while static objects are torn
    // down.
    static ChunkFileCalls* const calls = new ChunkFileCalls(SystemChunkFileCalls());
    return *calls;
}

} // namespace

ChunkFolderCall g_ChunkFolderCreate = CreateDirectoryW;
ChunkWriteCall g_ChunkWrite = WriteFile;

ChunkFileCalls SystemChunkFileCalls()
{
    ChunkFileCalls calls;
    calls.makeFolder = [](const std::wstring& path) { return g_ChunkFolderCreate(path.c_str(), nullptr); };
    calls.attributes = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()); };
    calls.create = [](const std::wstring& path) {
        // CREATE_NEW fails when the name exists, so no file is overwritten. DELETE access is what
        // Windows requires for renaming through the open handle.
        return CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    calls.write = [](HANDLE file, const uint8_t* bytes, DWORD count, DWORD* written) {
        return g_ChunkWrite(file, bytes, count, written, nullptr);
    };
    calls.flush = [](HANDLE file) { return FlushFileBuffers(file); };
    calls.place = [](HANDLE file, const std::wstring& target) {
        return MoveOntoFreeName(file, target) ? TRUE : FALSE;
    };
    calls.rename = [](const std::wstring& from, const std::wstring& to) {
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes this fail.
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    };
    calls.close = [](HANDLE file) { return CloseHandle(file); };
    calls.remove = [](const std::wstring& path) { return DeleteFileW(path.c_str()); };
    return calls;
}

const ChunkFileCalls& CurrentChunkFileCalls()
{
    return Current();
}

void SetChunkFileCalls(ChunkFileCalls calls)
{
    // Assigned in place without a lock: references from CurrentChunkFileCalls see the new table,
    // so don't swap during a call.
    Current() = std::move(calls);
}
