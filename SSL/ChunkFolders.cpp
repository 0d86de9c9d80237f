/*
 * Creates the three nested folders a chunk file goes into and remembers, per data area, which of
 * them are already there. MakeChunkFolders walks the levels from the top and calls MakeFolder only
 * where a flag is unset, so repeated chunks cost no disk access. The flags describe what was once
 * seen, not the disk now: after a folder vanishes, a Forget call must clear them before the next
 * MakeChunkFolders can recreate it.
 */
#include "SSL/ChunkFolders.h"

#include "Base/DigestText.h"
#include "Base/PathCase.h"
#include "SSL/ChunkFileCalls.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

// One flag per folder of the three levels: 16 first, 256 second, 4,096 third.
constexpr size_t kFirst = 0;
constexpr size_t kSecond = 16;
constexpr size_t kThird = 16 + 256;
using FolderFlags = std::array<std::atomic<bool>, 16 + 256 + 4096>;

std::mutex& FlagsLock()
{
    // Allocated and never freed, so threads still running while statics are destroyed can use it;
    // the map below follows the same rule.
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

FolderFlags& FlagsOf(const std::wstring& dataArea)
{
    static auto* const areas = new std::map<std::wstring, std::unique_ptr<FolderFlags>>();
    // The lock covers only the map. The returned reference outlives it because entries are never
    // erased, and the flags themselves are atomic.
    std::lock_guard<std::mutex> hold(FlagsLock());
    std::unique_ptr<FolderFlags>& flags = (*areas)[FoldPathCase(dataArea)];
    if (!flags) {
        flags = std::make_unique<FolderFlags>();
        for (std::atomic<bool>& flag : *flags)
            flag.store(false);
    }
    return *flags;
}

// The flags of the name's three folders, first level first; false when the name doesn't begin
// with three hexadecimal digits (its folders are then made every time).
bool FlagIndexes(const std::wstring& name, size_t (&indexes)[3])
{
    if (name.size() < 3)
        return false;
    const int d0 = HexDigitValue(name[0]), d1 = HexDigitValue(name[1]), d2 = HexDigitValue(name[2]);
    if (d0 < 0 || d1 < 0 || d2 < 0)
        return false;
    // For a name starting "A3F" the indexes are 10, 16 + 163 = 179 and 272 + 2623 = 2895.
    indexes[0] = kFirst + static_cast<size_t>(d0);
    indexes[1] = kSecond + static_cast<size_t>(d0 * 16 + d1);
    indexes[2] = kThird + static_cast<size_t>(d0 * 256 + d1 * 16 + d2);
    return true;
}

bool MakeFolder(const std::wstring& path)
{
    const ChunkFileCalls& calls = CurrentChunkFileCalls();
    if (calls.makeFolder(path))
        return true;
    // Saved before the attributes call, which can overwrite it. Creation also fails when the
    // folder exists, for instance because another thread just made it, and that counts as success.
    const DWORD error = GetLastError();
    const DWORD attributes = calls.attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    SetLastError(error);
    return false;
}

} // namespace

bool MakeChunkFolders(const std::wstring& dataArea, const std::wstring& name, std::wstring& folder)
{
    folder = dataArea;
    if (name.size() < 3) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    size_t indexes[3] = {};
    FolderFlags* flags = FlagIndexes(name, indexes) ? &FlagsOf(dataArea) : nullptr;
    for (size_t level = 0; level < 3; ++level) {
        folder += L"\\";
        folder += name[level];
        if (flags != nullptr && (*flags)[indexes[level]].load(std::memory_order_acquire))
            continue;
        if (!MakeFolder(folder))
            return false;
        // Set only after success, so a failed level is tried again next time while its parents
        // stay flagged.
        if (flags != nullptr)
            (*flags)[indexes[level]].store(true, std::memory_order_release);
    }
    return true;
}

void ForgetChunkFolders(const std::wstring& dataArea, const std::wstring& name)
{
    size_t indexes[3] = {};
    if (!FlagIndexes(name, indexes))
        return;
    FolderFlags& flags = FlagsOf(dataArea);
    // All three levels are cleared, since any of them may be the missing one; a folder still
    // present is simply found again.
    for (size_t index : indexes)
        flags[index].store(false, std::memory_order_release);
}

void ForgetAllChunkFolders(const std::wstring& dataArea)
{
    for (std::atomic<bool>& flag : FlagsOf(dataArea))
        flag.store(false, std::memory_order_release);
}

bool IsChunkFile(unsigned long attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}
