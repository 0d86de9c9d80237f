#include "SSL/ChunkSources.h"

#include "Class/XCache.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Platform/BackupStream.h"
#include "SSL/ChunkUnpack.h"
#include "SSL/OSSL.h"
#include "Class/FileHash.h"
#include "Class/RestoreNodePaths.h"
#include "SSL/RestoredFilePort.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"

#include <openssl/evp.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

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

// The encrypted stored files that may hold the chunk in `folder`, in the order they are tried.
std::vector<std::pair<std::wstring, bool>> EncryptedCandidates(const std::wstring& folder, const std::wstring& hex,
                                                               const ChunkWork& work)
{
    std::vector<std::pair<std::wstring, bool>> found;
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

// A stored chunk file read whole into `buffer`: one open, its size, one read. False when it is not
// there (`there` false), or is empty, larger than `capacity` (refused before it is read) or can't
// be read.
bool ReadStoredFile(const std::wstring& path, uint8_t* buffer, uint32_t capacity, uint32_t& length, bool& there)
{
    length = 0;
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    there = file.Valid();
    if (!there)
        return false;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0)
        return false;
    if (static_cast<uint64_t>(size.QuadPart) > capacity) {
        XLOG(LogLevelError, kFunction, L"File too large for its buffer: %s %I64u bytes, %u available\n", path.c_str(),
             static_cast<uint64_t>(size.QuadPart), capacity);
        return false;
    }
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer, static_cast<DWORD>(size.QuadPart), &read, nullptr) ||
        read != static_cast<DWORD>(size.QuadPart))
        return false;
    length = read;
    return true;
}

// The pieces a plain stored chunk is unpacked in when it goes straight into the file. A chunk of
// at most one piece is read whole and unpacked in memory as before: it costs little room, and under
// Wine the archive's reads from its file cost more than one read of the whole file.
constexpr uint32_t kPieceBytes = 1u << 20;

// MD5 over pieces, through OpenSSL.
class PieceDigest {
public:
    PieceDigest() : context_(EVP_MD_CTX_new())
    {
        ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
    }
    ~PieceDigest() { EVP_MD_CTX_free(context_); }
    PieceDigest(const PieceDigest&) = delete;
    PieceDigest& operator=(const PieceDigest&) = delete;
    void Add(const uint8_t* bytes, uint32_t length)
    {
        ok_ = ok_ && (length == 0 || EVP_DigestUpdate(context_, bytes, length) == 1);
    }
    bool Finish(uint8_t* digest)
    {
        unsigned int length = 0;
        ok_ = ok_ && EVP_DigestFinal_ex(context_, digest, &length) == 1 && length == 16;
        return ok_;
    }

private:
    EVP_MD_CTX* context_;
    bool ok_ = false;
};

// A plain stored chunk unpacked piece by piece straight into the file being written, at the
// chunk's place, and hashed on the way: no room for the whole chunk is held. It counts only when
// the entry came out whole with a good CRC, exactly as long as the chunk and with its digest;
// otherwise the file's position goes back to the chunk's start and the next source writes over
// what came (a file is placed only when every chunk verified). `there` tells whether the stored
// file was found at all.
SourceEnd StreamStoredFile(const std::wstring& path, const XHash& chunk, ChunkWork& work, bool& there, uint8_t* got)
{
    std::memset(got, 0, 16);
    there = false;
    if (work.piece.size() == 0 && !work.piece.Make(kPieceBytes)) {
        XLOG(LogLevelError, kFunction, L"No memory to read %s\r\n", path.c_str());
        return SourceEnd::Missing;
    }
    ZipHandle* zip = ZipReader::Open(path.c_str(), 0, ZipFromFile, nullptr);
    if (zip == nullptr) {
        there = Exists(path);
        return SourceEnd::Missing;
    }
    there = true;
    LARGE_INTEGER start = {};
    const LARGE_INTEGER none = {};
    if (!SetFilePointerEx(work.output, none, &start, FILE_CURRENT)) {
        ZipReader::Close(zip);
        return SourceEnd::Missing;
    }
    PieceDigest digest;
    uint32_t total = 0;
    int32_t result = ZipMore;
    while (result == ZipMore) {
        uint32_t delivered = 0;
        result = ZipReader::ExtractToMemory(zip, work.piece.data(), work.piece.size(), &delivered);
        if (result != ZipOk && result != ZipMore)
            break;
        // Nothing beyond the chunk's own place is ever written.
        if (delivered > chunk.value - total) {
            result = ZipCorrupt;
            break;
        }
        digest.Add(work.piece.data(), delivered);
        if (delivered > 0 && !WriteEveryByte(g_RestoredFileWrite, work.output, work.piece.data(), delivered)) {
            work.outputError = GetLastError();
            XLOG(LogLevelError, kFunction, L"WriteFile Failed for the chunk %s (%u)\r\n",
                 HashToHex(chunk.digest).c_str(), static_cast<unsigned>(work.outputError));
            result = ZipWriteFailed;
            break;
        }
        total += delivered;
    }
    ZipReader::Close(zip);
    uint8_t came[16] = {};
    const bool whole = result == ZipOk && total == chunk.value && digest.Finish(came);
    if (whole)
        std::memcpy(got, came, 16);
    if (whole && std::memcmp(came, chunk.digest, 16) == 0) {
        work.inOutput = true;
        return SourceEnd::Verified;
    }
    SetFilePointerEx(work.output, start, nullptr, FILE_BEGIN);
    return SourceEnd::Missing;
}

// One stored file; `there` tells whether it was found at all.
SourceEnd TryStoredFile(const std::wstring& path, bool encrypted, const XHash& chunk, ChunkWork& work, bool& there)
{
    if (!encrypted && work.output != INVALID_HANDLE_VALUE && chunk.value > kPieceBytes) {
        uint8_t got[16] = {};
        const SourceEnd end = StreamStoredFile(path, chunk, work, there, got);
        if (end == SourceEnd::Verified) {
            XLOG(LogLevelDetail, kFunction, L"LOCAL REPOSITORY HASH: %s \r\n", HashToHex(chunk.digest).c_str());
        } else if (there) {
            XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY FAILED HASH: %s \r\n", HashToHex(chunk.digest).c_str());
            XLOG(LogLevelDetail, kFunction, L"LOCAL REPOSITORY FAILED HASH WAS: %s \r\n", HashToHex(got).c_str());
        }
        return end;
    }
    if (work.stored.size() == 0 && !work.stored.Make(MaxStoredBytes(work.longest))) {
        XLOG(LogLevelError, kFunction, L"No memory to read %s\r\n", path.c_str());
        return SourceEnd::Missing;
    }
    const uint32_t capacity = std::min<uint32_t>(MaxStoredBytes(chunk.value), work.stored.size());
    uint32_t length = 0;
    if (!ReadStoredFile(path, work.stored.data(), capacity, length, there))
        return SourceEnd::Missing;
    uint8_t got[16] = {};
    SourceEnd end = SourceEnd::Missing;
    if (encrypted) {
        if (!work.canDecrypt)
            return SourceEnd::Missing;
        end = DecryptAndCheck(work.stored.data(), length, chunk, work, got);
    } else if (UnpackAndCheck(work.stored.data(), length, chunk, work.unpacked.data(), work.Room(), got)) {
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

// The chunk from the old version of the record being downloaded, through the work's one handle.
bool FromOwnOldVersion(const std::wstring& path, uint64_t offset, uint32_t length, const XHash& chunk, ChunkWork& work)
{
    if (!work.ownOldTried) {
        work.ownOldTried = true;
        work.ownOld = BackupStreamOpenForRead(path.c_str());
    }
    if (!work.ownOld.Valid())
        return false;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(work.ownOld.Get(), work.unpacked.data(), length, &read, &at) || read != length)
        return false;
    Hashing::Md5Digest digest = {};
    return Hashing::HashMem(digest, length, work.unpacked.data()) == 0 && std::memcmp(digest, chunk.digest, 16) == 0;
}

} // namespace

bool ChunkBytes::Make(uint32_t size)
{
    bytes_.reset(new (std::nothrow) uint8_t[size]);
    size_ = bytes_ ? size : 0;
    return bytes_ != nullptr;
}

ChunkWork::ChunkWork(uint32_t longest) : longest(longest)
{
    if (!unpacked.Make(UnpackRoom(longest)))
        throw std::bad_alloc();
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

namespace {

SourceEnd Verified(const XHash& chunk)
{
    XLOG(LogLevelDetail, kFunction, L"COPY HASH: %s \r\n", HashToHex(chunk.digest).c_str());
    return SourceEnd::Verified;
}

} // namespace

SourceEnd ChunkFromDestination(const XHash& chunk, ChunkWork& work)
{
    for (const XLink* link = chunk.files.first; link != nullptr; link = link->next) {
        const auto* file = static_cast<const XFile*>(link->item);
        uint64_t offset = 0;
        uint32_t length = 0;
        if (file == nullptr || !PlaceInFile(*file, chunk, offset, length) || length != chunk.value ||
            length > work.Room())
            continue;
        if (file == work.restoring && work.ownOldTried) {
            if (FromOwnOldVersion(std::wstring(), offset, length, chunk, work))
                return Verified(chunk);
            continue;
        }
        std::wstring path;
        if (!NodeRestorePath(file, path))
            continue;
        if (file == work.restoring) {
            if (FromOwnOldVersion(path, offset, length, chunk, work))
                return Verified(chunk);
            continue;
        }
        if (!Exists(path))
            continue;
        Hashing::Md5Digest digest = {};
        if (Hashing::ReadFile(path.c_str(), digest, offset, static_cast<int32_t>(length), work.unpacked.data(), 1) != 0)
            continue;
        if (std::memcmp(digest, chunk.digest, 16) == 0)
            return Verified(chunk);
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
    // Without a phrase the plain file is opened straight away: asking first whether it is there
    // costs as much. With one, chunks are mostly stored encrypted: a missing plain file is found
    // out without an open.
    const std::wstring plainPath = folder + hex + L".zip";
    bool there = false;
    work.absentFromDataArea = false;
    if (!work.encryption || Exists(plainPath)) {
        const SourceEnd plain = TryStoredFile(plainPath, false, chunk, work, there);
        if (plain != SourceEnd::Missing)
            return plain;
    }
    const auto candidates = EncryptedCandidates(folder, hex, work);
    if (!there && candidates.empty()) {
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY VuvozAvi %s\r\n", dataArea.c_str());
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY missing %s\r\n", hex.c_str());
        XLOG(LogLevelError, kFunction, L"LOCAL REPOSITORY missing Path %s\r\n", plainPath.c_str());
        work.absentFromDataArea = true;
        return SourceEnd::Missing;
    }
    for (const auto& candidate : candidates) {
        const SourceEnd end = TryStoredFile(candidate.first, candidate.second, chunk, work, there);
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
