#include "SSL/OSSL.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "SSL/ChunkSources.h"
#include "SSL/ChunkUnpack.h"
#include "SSL/RestoredFilePort.h"
#include "SSL/UploadCounters.h"
#include "Class/FileHash.h"
#include "Base/HandleRename.h"
#include "Base/Progress.h"
#include "Class/RestoreNodePaths.h"
#include "Base/ScopedHandle.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr const wchar_t* kFunction = L"OSSL::DownloadXFile";

uint64_t RecordSize(const XFile& file)
{
    return (static_cast<uint64_t>(file.sizeHigh) << 32) | file.sizeLow;
}

// Whether the record can be restored at all: a name that stays in the folder, and chunks that are
// possible and add up to its size. Checked before anything is created; `longest` receives the
// longest chunk's length.
bool RecordSound(const XFile& file, uint32_t& longest)
{
    longest = 0;
    if (!IsRestorableName(file.name, false)) {
        XLOG(LogLevelError, kFunction, L"Refused file name %s\r\n", XWString(file.name).c_str());
        return false;
    }
    uint64_t total = 0;
    for (const XLink* link = file.chunks.first; link != nullptr; link = link->next) {
        const auto* chunk = static_cast<const XHash*>(link->item);
        if (chunk == nullptr || chunk->value > kMaxChunkBytes) {
            XLOG(LogLevelError, kFunction, L"Damaged chunk list of %s\r\n", XWString(file.name).c_str());
            return false;
        }
        total += chunk->value;
        longest = std::max(longest, chunk->value);
    }
    if (total != RecordSize(file)) {
        XLOG(LogLevelError, kFunction, L"Size %I64u of %s is not its chunks' %I64u\r\n", RecordSize(file),
             XWString(file.name).c_str(), total);
        return false;
    }
    return true;
}

// Writes the bytes whole, carried on past a short write so that the system says why the rest
// can't go; `error` receives its error when they could not.
bool WriteAll(HANDLE file, const uint8_t* bytes, uint32_t length, const std::wstring& path, unsigned long& error)
{
    if (WriteEveryByte(g_RestoredFileWrite, file, bytes, length))
        return true;
    error = GetLastError();
    XLOG(LogLevelError, kFunction, L"WriteFile Failed on %s (%u)\n", path.c_str(), static_cast<unsigned>(error));
    return false;
}

// The chunk size the backup cut the file into: a recently changed file's chunks are smaller.
uint32_t RecordChunkSize(const XFile& file)
{
    const XLink* first = file.chunks.first;
    if (first == nullptr || first->next == nullptr || first->item == nullptr)
        return Hashing::kChunkSize;
    return static_cast<const XHash*>(first->item)->value;
}

// With detailed logging, the placed file is hashed again and compared with its record.
void VerifyPlaced(RestoredFilePort& placement, const XFile& file, const std::wstring& path)
{
    XInventory* inventory = g_Inventory;
    if (!g_Options.debugLogging || inventory == nullptr)
        return;
    XLOG(LogLevelDetail, kFunction, L"Verifying File: %s\r\n", path.c_str());
    if (RecordSize(file) == 0) {
        XLOG(LogLevelError, kFunction, L"Verifying Zero Length File: %s\r\n", path.c_str());
        return;
    }
    XLinkList built;
    const int hashed = HashXL(path.c_str(), L"Verifying...", file, built, nullptr, RecordChunkSize(file));
    // A hash that stopped part way (the job aborted, the file unreadable) has a short list: that
    // says nothing of the file's content, and calling it different would be false.
    if (hashed == ERROR_CANCELLED) {
        XLOG(LogLevelError, kFunction, L"Verification of %s stopped: the job ended\r\n", path.c_str());
        return;
    }
    if (hashed != 0) {
        XLOG(LogLevelError, kFunction, L"File %s could not be verified: error %i\r\n", path.c_str(), hashed);
        return;
    }
    XLOG(LogLevelError, kFunction,
         placement.SameChunkList(built.first, file.chunks.first) ? L"verified File: %s\r\n" : L"DIFFERENT File: %s\r\n",
         path.c_str());
}

} // namespace

int OSSL::DownloadXFile(XFile* file, const std::wstring& folder)
{
    XLOG(LogLevelDetail, kFunction, L"DownloadXFile: Begin\r\n");
    destinationError_ = 0;
    chunkMissing_ = false;
    uint32_t longest = 0;
    if (file == nullptr || !RecordSound(*file, longest))
        return 0;
    std::unique_ptr<ChunkWork> work;
    try {
        work = std::make_unique<ChunkWork>(longest);
        work->restoring = file;
    } catch (const std::bad_alloc&) {
        XLOG(LogLevelDetail, kFunction, L"Memory Allocation Error: \r\n");
        return 0;
    }
    const std::wstring destination = folder + XWString(file->name);
    XLOG(LogLevelDetail, kFunction, L"XFile Name: %s \r\n", destination.c_str());
    // The restore that asked for the file places it: the port answers for the whole download.
    RestoredFilePort& placement = RestoredFile();
    std::wstring temporary;
    bool describable = false;
    ScopedHandle output(placement.CreateRestoreTemporary(destination, temporary, &describable));
    if (!output.Valid()) {
        destinationError_ = GetLastError();
        return 0;
    }
    XLOG(LogLevelDetail, kFunction, L"TempName: %s \r\n", temporary.c_str());
    work->output = output.Get();
    const std::wstring progress = L"Restoring Data...\n" + destination;
    PostProgressText(progress.c_str(), 3);

    const int index = DestinationIndex();
    int result = 1;
    uint64_t total = 0;
    for (const XLink* link = file->chunks.first; link != nullptr && result == 1; link = link->next) {
        const XHash& chunk = *static_cast<const XHash*>(link->item);
        work->inOutput = false;
        result = FetchChunk(chunk, *work);
        if (work->outputError != 0)
            destinationError_ = work->outputError;
        if (result == 1 && !work->inOutput &&
            !WriteAll(output.Get(), work->unpacked.data(), chunk.value, destination, destinationError_))
            result = 0;
        if (result == 1) {
            total += chunk.value;
            if (XInventory* inventory = g_Inventory)
                AddDestinationCounter(inventory->statistics.dataBytesDone, index, static_cast<int64_t>(chunk.value));
        }
    }
    // The work's handle on the old version goes before the file is placed.
    work.reset();
    // The writing handle gives the file its times too: its name never carries the time of its
    // writing, and no second open is spent on them.
    LARGE_INTEGER size = {};
    const bool whole = result == 1 && GetFileSizeEx(output.Get(), &size) &&
                       static_cast<uint64_t>(size.QuadPart) == RecordSize(*file) && total == RecordSize(*file);
    if (whole)
        placement.SetFileTimesOn(*file, output.Get(), temporary);
    // Mostly the name is free: the writing handle moves the file there, and only a taken name
    // goes through the placement rules.
    const bool moved = whole && MoveOntoFreeName(output.Get(), destination);
    // Moved, the same handle gives it its descriptor and attributes: no open by name, no path
    // looked up again.
    const bool given = moved && describable;
    if (given)
        placement.GiveFileMetadataOn(*file, output.Get(), destination);
    const bool closed = output.Close();
    XLOG(LogLevelDetail, kFunction, L"File Size: %I64u Download Size: %I64u\r\n", RecordSize(*file), total);
    PostProgressText(progress.c_str(), 3);
    if (!whole || !closed) {
        XLOG(LogLevelError, kFunction, L"Not restored: %s\r\n", destination.c_str());
        // A moved file took a name that was free: removing it leaves the destination as it was
        // (its read-only attribute, given already, would refuse the delete).
        const std::wstring& left = moved ? destination : temporary;
        if (given)
            SetFileAttributesW(left.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(left.c_str());
        return result == -1 ? -1 : 0;
    }
    if (moved) {
        placement.FinishPlacedFile(*file, destination, given);
    } else if (!placement.PlaceRestoredFile(*file, temporary, destination)) {
        XLOG(LogLevelError, kFunction, L"Not restored: %s\r\n", destination.c_str());
        return 0;
    }
    if (XInventory* inventory = g_Inventory)
        AddDestinationCounter(inventory->statistics.dataObjectsDone, index, 1);
    VerifyPlaced(placement, *file, destination);
    return 1;
}
