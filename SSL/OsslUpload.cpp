#include "SSL/OSSL.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XRepWriterMarks.h"
#include "Class/LogMask.h"
#include "SSL/ChunkWriteCalls.h"
#include "SSL/UploadCounters.h"
#include "Base/HandleRename.h"
#include "Base/Progress.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// Bytes of a chunk written at once (131,070, as the repository expects).
constexpr int32_t kChunkPiece = 131070;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool JobGoesOn()
{
    WaitWhilePaused();
    XInventory* inventory = g_Inventory;
    return inventory == nullptr || inventory->statistics.failed == 0;
}

void CountSent(int destination, int32_t bytes)
{
    if (XInventory* inventory = g_Inventory)
        AddDestinationCounter(inventory->statistics.dataBytesSent, destination, static_cast<int64_t>(bytes));
    PostProgressText(L"Uploading Data...", 4);
}

// False with the system's error of the folder's creation (not of the check after it).
bool MakeFolder(const std::wstring& path)
{
    if (g_ChunkFolderCreate(path.c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    SetLastError(error);
    return false;
}

// A name in the chunk's folder that no scan takes for a chunk (it doesn't begin with a digest),
// distinct for every write in the process.
std::wstring TemporaryName(const std::wstring& folder, const std::wstring& name)
{
    static std::atomic<uint32_t> serial{0};
    wchar_t tag[48];
    std::swprintf(tag, 48, L"~upload-%lu-%lu-", GetCurrentProcessId(), static_cast<unsigned long>(++serial));
    return folder + L"\\" + tag + name;
}

// How a chunk's write ended.
enum class ChunkWrite { Placed, Exists, Written, Failed };

// Writes all `count` bytes. A write the system reports done but short (a disk that filled part way
// through it) is carried on, so that the system says why the rest can't go: the error of a failed
// write is always the system's.
bool WriteAll(HANDLE file, const uint8_t* bytes, DWORD count)
{
    while (count > 0) {
        DWORD written = 0;
        if (!g_ChunkWrite(file, bytes, count, &written, nullptr))
            return false;
        if (written == 0 || written > count) {
            // Neither progress nor a reason: the device's own "cannot write".
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

// Writes the bytes to `path` (a new file), flushed, checks that all of them are there and moves
// the file onto `target` through the same handle, never over a file of that name (another thread
// or run may have stored the same chunk): no second open of the temporary by name. Written: the
// temporary is whole but the system would not move it through the handle, so it is moved by name.
ChunkWrite WriteWhole(const std::wstring& path, const std::wstring& target, const uint8_t* bytes, int32_t count)
{
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return ChunkWrite::Failed;
    bool whole = WriteAll(file.Get(), bytes, static_cast<DWORD>(count)) && FlushFileBuffers(file.Get());
    LARGE_INTEGER size = {};
    whole = whole && GetFileSizeEx(file.Get(), &size);
    if (whole && size.QuadPart != count) {
        SetLastError(ERROR_WRITE_FAULT);
        whole = false;
    }
    if (!whole) {
        const DWORD error = GetLastError();
        file.Close();
        SetLastError(error);
        return ChunkWrite::Failed;
    }
    if (MoveOntoFreeName(file.Get(), target)) {
        if (file.Close())
            return ChunkWrite::Placed;
        // The name was free: removing the moved file leaves the repository as it was.
        DeleteFileW(target.c_str());
        return ChunkWrite::Failed;
    }
    const DWORD error = GetLastError();
    if (!file.Close())
        return ChunkWrite::Failed;
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        DeleteFileW(path.c_str());
        return ChunkWrite::Exists;
    }
    return ChunkWrite::Written;
}

} // namespace

ChunkFolderCall g_ChunkFolderCreate = CreateDirectoryW;
ChunkWriteCall g_ChunkWrite = WriteFile;

int OSSL::SendData(std::wstring name, const uint8_t* bytes, int32_t count)
{
    if (count < 0 || (count > 0 && bytes == nullptr))
        return 0;
    return local_ ? SendDataLocal(name, bytes, count) : SendDataTls(name, bytes, count);
}

int OSSL::SendDataLocal(const std::wstring& name, const uint8_t* bytes, int32_t count)
{
    if (name.size() < 3)
        return 0;
    std::wstring folder = dataArea_;
    for (size_t level = 0; level < 3; ++level) {
        folder += L"\\";
        folder += name[level];
        if (!MakeFolder(folder)) {
            const DWORD error = GetLastError();
            XLOG(LogLevelError, L"OSSL::SendData", L"Folder could not be made: %s (%d)\n", folder.c_str(),
                 static_cast<int>(error));
            NoteWriteFailure(error);
            return 0;
        }
    }
    const std::wstring target = folder + L"\\" + name;
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return 2;
    const std::wstring temporary = TemporaryName(folder, name);
    TemporaryWrite marked(dataArea_);
    // The temporary is gone (placed or deleted) unless its deletion found it still there.
    const auto removeTemporary = [&temporary, &marked] {
        const DWORD error = GetLastError();
        if (DeleteFileW(temporary.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            marked.Settled();
        SetLastError(error);
    };
    const ChunkWrite write = WriteWhole(temporary, target, bytes, count);
    if (write == ChunkWrite::Failed) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, L"OSSL::SendData", L"Chunk could not be written: %s (%d)\n", MaskedForLog(temporary).c_str(),
             static_cast<int>(error));
        removeTemporary();
        NoteWriteFailure(error);
        return 0;
    }
    if (write != ChunkWrite::Written)
        marked.Settled();
    if (write == ChunkWrite::Exists)
        return 2;
    // Never over a file of that name: another thread or run may have stored the same chunk.
    if (write == ChunkWrite::Written && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        removeTemporary();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return 2;
        XLOG(LogLevelError, L"OSSL::SendData", L"Chunk could not be put in place: %s (%d)\n", MaskedForLog(target).c_str(),
             static_cast<int>(error));
        NoteWriteFailure(error);
        return 0;
    }
    marked.Settled();
    CountSent(DestinationIndex(), count);
    return 1;
}

int OSSL::SendDataTls(const std::wstring& name, const uint8_t* bytes, int32_t count)
{
    char countText[16];
    std::snprintf(countText, sizeof(countText), "%i", count);
    const std::string command = "UPLOAD FILEDATA " + ToNarrow(name) + " " + countText + "\r\n";
    if (!SendCMD(command, timeout))
        return 0;
    XLOG(LogLevelDetail, L"OSSL::SendData", L"%s%s\n", MaskedForLog(command).c_str(), MaskedForLog(reply_).c_str());
    if (!Contains(reply_, "SendUp ")) {
        if (reply_.rfind("Exists!", 0) == 0) {
            XLOG(LogLevelDetail, L"OSSL::SendData", L"Upload Exists \n");
            return 2;
        }
        XLOG(LogLevelError, L"OSSL::SendData", L"Upload failed Sendup: %d\n", static_cast<int>(GetLastError()));
        DropLogin();
        return 0;
    }
    const int destination = DestinationIndex();
    for (int32_t at = 0; at < count;) {
        const int32_t piece = std::min(kChunkPiece, count - at);
        if (!JobGoesOn()) {
            // The server waits for the rest of the chunk: the session can't carry another line.
            DropLogin();
            return 0;
        }
        if (!SendBytes(bytes + at, static_cast<size_t>(piece)))
            return 0;
        at += piece;
        CountSent(destination, piece);
    }
    if (!AwaitReply(timeout))
        return 0;
    XLOG(LogLevelDetail, L"OSSL::SendData", L"%s\n", ToWide(reply_).c_str());
    if (Contains(reply_, "Fail")) {
        XLOG(LogLevelError, L"OSSL::SendData", L"Upload Failed Validate\n");
        SendCMD("\r\n", timeout);
        return 0;
    }
    if (Contains(reply_, "An Exception Ocurred!")) {
        XLOG(LogLevelError, L"OSSL::SendData", L"Upload Failed Server Exception\n");
        SendCMD("\r\n", timeout);
        return 0;
    }
    if (Contains(reply_, "OK"))
        return 1;
    XLOG(LogLevelError, L"OSSL::SendData", L"Upload Failed Unknown\n");
    return 0;
}
