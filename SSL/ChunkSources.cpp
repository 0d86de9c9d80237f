#include "SSL/ChunkSources.h"

#include "Class/XCache.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "SSL/ChunkUnpack.h"
#include "SSL/OSSL.h"
#include "Util/Analyze/FileHash.h"
#include "Util/Restore/RestoreNodePaths.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr const wchar_t* kFunction = L"OSSL::DownloadXFile";

std::mutex& RootsLock()
{
    static std::mutex lock;
    return lock;
}

RepositoryRootsSource& InstalledRoots()
{
    static RepositoryRootsSource source;
    return source;
}

std::vector<std::wstring> RepositoryRoots()
{
    RepositoryRootsSource source;
    {
        std::lock_guard<std::mutex> hold(RootsLock());
        source = InstalledRoots();
    }
    if (source)
        return source();
    return g_Cache.Snapshot()->repositoryRoots;
}

// Where the chunk's file lies in a file's data: the sizes of the chunks before it and its size
// there; false when the list doesn't hold it.
bool PlaceInFile(const XFile& file, const XHash& chunk, uint64_t& offset, uint32_t& length)
{
    offset = 0;
    for (const XLink* link = file.chunks.first; link != nullptr; link = link->next) {
        const auto* entry = static_cast<const XHash*>(link->item);
        if (entry == nullptr)
            return false;
        if (std::memcmp(entry->digest, chunk.digest, 16) == 0) {
            length = entry->value;
            return true;
        }
        offset += entry->value;
    }
    return false;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The stored files that may hold the chunk in `folder`, in the order they are tried.
std::vector<std::pair<std::wstring, bool>> Candidates(const std::wstring& folder, const std::wstring& hex,
                                                      const ChunkWork& work)
{
    std::vector<std::pair<std::wstring, bool>> found;
    const std::wstring plain = folder + hex + L".zip";
    if (Exists(plain))
        found.emplace_back(plain, false);
    if (!work.encryption)
        return found;
    // An encrypted chunk is stored as "HEX.TOKEN.<digest of the stored bytes>".
    WIN32_FIND_DATAW data;
    const std::wstring pattern = folder + hex + L"." + std::wstring(work.token.begin(), work.token.end()) + L".*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            found.emplace_back(folder + data.cFileName, true);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

SourceEnd TryStoredFile(const std::wstring& path, bool encrypted, const XHash& chunk, ChunkWork& work)
{
    const uint32_t capacity = std::min<uint32_t>(MaxStoredBytes(chunk.value), static_cast<uint32_t>(work.stored.size()));
    int32_t length = 0;
    // A file larger than any stored form of this chunk is refused before it is read.
    if (Hashing::ReadFile(path.c_str(), work.stored.data(), capacity, &length) != 0 || length <= 0)
        return SourceEnd::Missing;
    uint8_t got[16] = {};
    SourceEnd end = SourceEnd::Missing;
    if (encrypted) {
        if (!work.canDecrypt)
            return SourceEnd::Missing;
        end = DecryptAndCheck(work.stored.data(), static_cast<uint32_t>(length), chunk, work, got);
    } else if (UnpackAndCheck(work.stored.data(), static_cast<uint32_t>(length), chunk, work.unpacked.data(),
                              work.Room(), got)) {
        end = SourceEnd::Verified;
    }
    if (end == SourceEnd::Verified) {
        XLOG(LogLevelDetail, kFunction, L"LOCAL REPOSITORY HASH: %s \r\n", HashToHex(chunk.digest).c_str());
    } else if (end == SourceEnd::Missing) {
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY FAILED HASH: %s \r\n", HashToHex(chunk.digest).c_str());
        XLOG(LogLevelDetail, kFunction, L"LOCAL REPOSITORY FAILED HASH WAS: %s \r\n", HashToHex(got).c_str());
    }
    return end;
}

} // namespace

ChunkWork::ChunkWork(uint32_t longest) : unpacked(UnpackRoom(longest)), stored(MaxStoredBytes(longest))
{
    token = g_User.phraseMd5Hex;
    encryption = PrivateKeyEncryptionOn() && token.size() > 2;
    canDecrypt = g_Options.privateKeyEncryption == 1;
}

void SetRepositoryRootsSource(RepositoryRootsSource source)
{
    std::lock_guard<std::mutex> hold(RootsLock());
    InstalledRoots() = std::move(source);
}

SourceEnd DecryptAndCheck(const uint8_t* stored, uint32_t count, const XHash& chunk, ChunkWork& work, uint8_t* got)
{
    std::memset(got, 0, 16);
    if (!work.cipherReady) {
        if (AESInit(g_User.phraseSha256, kChunkSalt, work.encrypt, work.decrypt) != 0) {
            XLOG(LogLevelError, kFunction, L"Couldn't initialize AES cipher\n");
            return SourceEnd::NoCipher;
        }
        work.cipherReady = true;
    }
    int32_t length = static_cast<int32_t>(count);
    ChunkBuffer plain = AESDecrypt(work.decrypt, stored, length);
    if (!plain || length <= 0)
        return SourceEnd::Missing;
    return UnpackAndCheck(plain.get(), static_cast<uint32_t>(length), chunk, work.unpacked.data(), work.Room(), got)
               ? SourceEnd::Verified
               : SourceEnd::Missing;
}

SourceEnd ChunkFromDestination(const XHash& chunk, ChunkWork& work)
{
    for (const XLink* link = chunk.files.first; link != nullptr; link = link->next) {
        const auto* file = static_cast<const XFile*>(link->item);
        uint64_t offset = 0;
        uint32_t length = 0;
        if (file == nullptr || !PlaceInFile(*file, chunk, offset, length) || length != chunk.value ||
            length > work.Room())
            continue;
        std::wstring path;
        if (!NodeRestorePath(file, path) || !Exists(path))
            continue;
        Hashing::Md5Digest digest = {};
        if (Hashing::ReadFile(path.c_str(), digest, offset, static_cast<int32_t>(length), work.unpacked.data(), 1) != 0)
            continue;
        if (std::memcmp(digest, chunk.digest, 16) == 0) {
            XLOG(LogLevelDetail, kFunction, L"COPY HASH: %s \r\n", HashToHex(chunk.digest).c_str());
            return SourceEnd::Verified;
        }
    }
    return SourceEnd::Missing;
}

SourceEnd ChunkFromDataArea(const std::wstring& dataArea, const XHash& chunk, ChunkWork& work)
{
    const std::wstring hex = HashToHex(chunk.digest);
    std::wstring folder = dataArea;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    folder += std::wstring(1, hex[0]) + L"\\" + hex[1] + L"\\" + hex[2] + L"\\";
    const auto candidates = Candidates(folder, hex, work);
    if (candidates.empty()) {
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY VuvozAvi %s\r\n", dataArea.c_str());
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY missing %s\r\n", hex.c_str());
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY missing Path %s\r\n", (folder + hex + L".zip").c_str());
        return SourceEnd::Missing;
    }
    for (const auto& candidate : candidates) {
        const SourceEnd end = TryStoredFile(candidate.first, candidate.second, chunk, work);
        if (end != SourceEnd::Missing)
            return end;
    }
    return SourceEnd::Missing;
}

SourceEnd ChunkFromVolumeRepositories(const XHash& chunk, ChunkWork& work)
{
    for (std::wstring root : RepositoryRoots()) {
        if (!root.empty() && root.back() != L'\\')
            root += L'\\';
        const SourceEnd end = ChunkFromDataArea(root + L"VUVOZAVI\\DATA", chunk, work);
        if (end != SourceEnd::Missing)
            return end;
    }
    return SourceEnd::Missing;
}
