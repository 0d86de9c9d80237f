#include "Class/FileHash.h"

#include "Base/LogFormat.h"
#include "Class/XLog.h"
#include "Platform/BackupStream.h"
#include "Base/Progress.h"
#include "Class/StreamSearch.h"

#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace Hashing {
namespace {

std::atomic<uint64_t> g_acquisitions{0};

// The process's CryptoAPI provider, acquired on first use and kept until the process ends. Every
// thread shares it (a provider handle may be used by several threads; each digest has its own hash
// object). Nothing is released when a thread ends: a thread_local object with a destructor is
// unsafe with this toolchain's emulated thread-local storage (its storage can be freed before the
// destructor runs), and a release from a thread-exit callback can block that thread's end under Wine.
class ProcessProvider {
public:
    DWORD Get(HCRYPTPROV& provider)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (handle_ == 0) {
            HCRYPTPROV acquired = 0;
            if (!CryptAcquireContextW(&acquired, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
                return GetLastError();
            handle_ = acquired;
            g_acquisitions.fetch_add(1, std::memory_order_relaxed);
        }
        provider = handle_;
        return 0;
    }

private:
    std::mutex lock_;
    HCRYPTPROV handle_ = 0;
};

ProcessProvider g_provider;

// One MD5 computation on the thread's provider.
class Md5 {
public:
    Md5() = default;
    ~Md5() { Drop(); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // Starts (or starts over) a digest.
    DWORD Start()
    {
        Drop();
        HCRYPTPROV provider = 0;
        if (const DWORD error = g_provider.Get(provider))
            return error;
        if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash_)) {
            hash_ = 0;
            return GetLastError();
        }
        return 0;
    }
    DWORD Add(const void* data, DWORD length)
    {
        if (length == 0)
            return 0;
        return CryptHashData(hash_, static_cast<const BYTE*>(data), length, 0) ? 0 : GetLastError();
    }
    // Takes the digest; the object must be started again before further use.
    DWORD Finish(Md5Digest& digest)
    {
        Md5Digest taken = {};
        DWORD length = sizeof(taken);
        if (!CryptGetHashParam(hash_, HP_HASHVAL, taken, &length, 0))
            return GetLastError();
        if (length != sizeof(taken))
            return ERROR_INVALID_DATA;
        std::memcpy(digest, taken, sizeof(taken));
        return 0;
    }

private:
    void Drop()
    {
        if (hash_ != 0)
            CryptDestroyHash(hash_);
        hash_ = 0;
    }
    HCRYPTHASH hash_ = 0;
};

// The header of the pass's data stream, passing over any other streams before it as the analyzer
// does. `present` is false when the pass has no data stream, which only an empty file may lack: a
// file with data but no data stream was not read as the stream it is (ERROR_INVALID_DATA).
DWORD FindDataHeader(HANDLE file, BackupStreamPass& pass, BackupStreamHeader& header, bool& present,
                     bool quiet = false)
{
    if (const DWORD error = FindStream(pass, BACKUP_DATA, header, present, quiet))
        return error;
    LARGE_INTEGER size = {};
    if (!present && (!GetFileSizeEx(file, &size) || size.QuadPart != 0))
        return ERROR_INVALID_DATA;
    return 0;
}

std::unique_ptr<uint8_t[]> Allocate(uint64_t size)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(size, 1))]);
}

// Records the file's security stream in the descriptor table; gives its index or kNoSecurity.
// Failures are logged and leave the data pass to go on: the digests are what the caller checks.
uint16_t RecordSecurity(XInventory& inventory, HANDLE file)
{
    constexpr const wchar_t* kFunction = L"HashXL";
    uint16_t index = kNoSecurity;
    BackupStreamPass pass(file, BackupStreamPass::Reading, true);
    std::vector<uint8_t> entry;
    if (ReadSecurityEntry(pass, kFunction, nullptr, entry) == 0)
        index = inventory.InternAcl(entry.data(), static_cast<uint32_t>(entry.size()));
    if (!pass.End())
        XLOG(LogLevelError, kFunction, L"BackupRead ACL Close failed: %d\n", static_cast<int>(GetLastError()));
    return index;
}

} // namespace

uint64_t ProviderAcquisitions()
{
    return g_acquisitions.load(std::memory_order_relaxed);
}

int HashMem(Md5Digest& digest, uint32_t length, const void* data)
{
    constexpr const wchar_t* kFunction = L"HashMem";
    if (data == nullptr && length != 0)
        return ERROR_INVALID_PARAMETER;
    Md5 md5;
    if (const DWORD error = md5.Start()) {
        XLOG(LogLevelError, kFunction, L"CryptAcquireContext failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    if (const DWORD error = md5.Add(data, length)) {
        XLOG(LogLevelError, kFunction, L"CryptHashData failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    if (const DWORD error = md5.Finish(digest)) {
        XLOG(LogLevelError, kFunction, L"CryptGetHashParam failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    return 0;
}

int HashFile(const wchar_t* path, Md5Digest& digest)
{
    constexpr const wchar_t* kFunction = L"HashFile";
    const ScopedHandle file = BackupStreamOpenForRead(path);
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, kFunction, L"Error opening file %s\nError: %d\n", path, static_cast<int>(error));
        return static_cast<int>(error);
    }
    Md5 md5;
    if (const DWORD error = md5.Start()) {
        XLOG(LogLevelError, kFunction, L"CryptAcquireContext failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, false);
    BackupStreamHeader header;
    bool present = false;
    if (const DWORD error = FindDataHeader(file.Get(), pass, header, present)) {
        XLOG(LogLevelError, kFunction, L"BackupRead SID failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    // Only the data stream is hashed: the bytes of any stream after it are no part of the file's
    // contents.
    uint64_t remaining = present ? header.size : 0;
    const uint64_t readSize = std::min<uint64_t>(remaining, kChunkSize);
    std::unique_ptr<uint8_t[]> buffer = Allocate(readSize);
    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    while (remaining > 0) {
        const uint64_t want = std::min(remaining, readSize);
        uint64_t done = 0;
        if (const DWORD error = pass.ReadExactly(buffer.get(), want, done)) {
            XLOG(LogLevelError, kFunction, L"BackupReadFile failed: %d\n", static_cast<int>(error));
            return static_cast<int>(error);
        }
        if (const DWORD error = md5.Add(buffer.get(), static_cast<DWORD>(done))) {
            XLOG(LogLevelError, kFunction, L"CryptHashData failed: %d\n", static_cast<int>(error));
            return static_cast<int>(error);
        }
        remaining -= done;
    }
    // Every byte is in: a failure to end the pass changes nothing of the digest.
    if (!pass.End())
        XLOG(LogLevelError, kFunction, L"BackupRead Close failed: %d\n", static_cast<int>(GetLastError()));
    if (const DWORD error = md5.Finish(digest)) {
        XLOG(LogLevelError, kFunction, L"CryptGetHashParam failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    return 0;
}

int ReadFile(const wchar_t* path, Md5Digest& digest, uint64_t offset, int32_t count, uint8_t* buffer, uint8_t quiet)
{
    constexpr const wchar_t* kFunction = L"ReadFile";
    std::memset(digest, 0, sizeof(digest));
    if (count < 0 || (buffer == nullptr && count > 0))
        return ERROR_INVALID_PARAMETER;
    const ScopedHandle file = BackupStreamOpenForRead(path);
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        if (!quiet)
            XLOG(LogLevelError, kFunction, L"Error opening file %s\nError: %d\n", path, static_cast<int>(error));
        return static_cast<int>(error);
    }
    Md5 md5;
    if (const DWORD error = md5.Start()) {
        XLOG(LogLevelError, kFunction, L"CryptAcquireContext failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, false);
    BackupStreamHeader header;
    bool present = false;
    if (const DWORD error = FindDataHeader(file.Get(), pass, header, present, quiet != 0)) {
        if (!quiet)
            XLOG(LogLevelError, kFunction, L"BackupRead SID failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    const uint64_t size = present ? header.size : 0;
    if (offset > 0) {
        // An empty file has no stream to seek in; elsewhere the layer stops at the stream's end.
        uint64_t skipped = 0;
        DWORD error = ERROR_SEEK;
        if (present && pass.Seek(offset, &skipped))
            error = 0;
        else if (present)
            error = GetLastError();
        if (error != 0) {
            if (!quiet)
                XLOG(LogLevelError, kFunction, L"BackupSeekFile failed: %d\n", static_cast<int>(error));
            return static_cast<int>(error);
        }
    }
    // The chunk must lie whole in the data stream: bytes beyond it would be the next stream's.
    if (static_cast<uint64_t>(count) > size - std::min(offset, size)) {
        if (!quiet)
            XLOG(LogLevelError, kFunction, L"BackupReadFile failed: %d\n", static_cast<int>(ERROR_HANDLE_EOF));
        return ERROR_HANDLE_EOF;
    }
    uint64_t done = 0;
    if (const DWORD error = pass.ReadExactly(buffer, static_cast<uint64_t>(count), done)) {
        if (!quiet)
            XLOG(LogLevelError, kFunction, L"BackupReadFile failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    if (const DWORD error = md5.Add(buffer, static_cast<DWORD>(count))) {
        XLOG(LogLevelError, kFunction, L"CryptHashData failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    if (!pass.End() && !quiet)
        XLOG(LogLevelError, kFunction, L"BackupRead Close failed: %d\n", static_cast<int>(GetLastError()));
    Md5Digest taken = {};
    if (const DWORD error = md5.Finish(taken)) {
        XLOG(LogLevelError, kFunction, L"CryptGetHashParam failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    std::memcpy(digest, taken, sizeof(taken));
    return 0;
}

int ReadFile(const wchar_t* path, uint8_t* buffer, uint32_t capacity, int32_t* length)
{
    constexpr const wchar_t* kFunction = L"ReadFile";
    if (length == nullptr || (buffer == nullptr && capacity > 0))
        return ERROR_INVALID_PARAMETER;
    *length = 0;
    const ScopedHandle file = BackupStreamOpenForRead(path);
    if (!file.Valid())
        return static_cast<int>(GetLastError());
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, false);
    BackupStreamHeader header;
    bool present = false;
    if (const DWORD error = FindDataHeader(file.Get(), pass, header, present)) {
        XLOG(LogLevelError, kFunction, L"BackupRead SID failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    // The whole 64-bit size counts: its low half alone would read a fraction of a large file.
    const uint64_t size = present ? header.size : 0;
    if (size > capacity || size > static_cast<uint64_t>(INT32_MAX)) {
        XLOG(LogLevelError, kFunction, L"File too large for its buffer: %s %I64u bytes, %u available\n", path, size,
             capacity);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    uint64_t done = 0;
    if (const DWORD error = pass.ReadExactly(buffer, size, done)) {
        XLOG(LogLevelError, kFunction, L"BackupReadFile failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    if (!pass.End())
        XLOG(LogLevelError, kFunction, L"BackupRead Close failed: %d\n", static_cast<int>(GetLastError()));
    *length = static_cast<int32_t>(size);
    return 0;
}

int HashXL(const wchar_t* path, const wchar_t* progressText, const XFile& record, XLinkList& chunks,
           HashXLResult* result, uint32_t chunkSize)
{
    constexpr const wchar_t* kFunction = L"HashXL";
    const uint64_t recordSize = static_cast<uint64_t>(record.sizeHigh) << 32 | record.sizeLow;
    HashXLResult found;
    found.streamSize = recordSize;
    if (result != nullptr)
        *result = found;
    if (chunkSize == 0 || chunkSize > kChunkSize)
        return ERROR_INVALID_PARAMETER;
    // The pointer is read once: the chunk records and the descriptor belong to this inventory.
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr || !inventory->pool)
        return ERROR_INVALID_PARAMETER;

    const ScopedHandle file = BackupStreamOpenForRead(path);
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, kFunction, L"Error opening file %s\nError: %d\n", path, static_cast<int>(error));
        return static_cast<int>(error);
    }
    found.securityIndex = RecordSecurity(*inventory, file.Get());
    if (result != nullptr)
        *result = found;

    if (recordSize == 0) {
        DebugOutput(L"Zero Length Hash Skipped: %s\n", path);
        return 0;
    }
    Md5 md5;
    if (const DWORD error = md5.Start()) {
        XLOG(LogLevelError, kFunction, L"CryptAcquireContext failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, false);
    BackupStreamHeader header;
    bool present = false;
    if (const DWORD error = FindDataHeader(file.Get(), pass, header, present)) {
        XLOG(LogLevelError, kFunction, L"BackupRead SID failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    const uint64_t streamSize = present ? header.size : 0;
    if (streamSize != recordSize) {
        XLOG(LogLevelError, kFunction, L"SidSize Different from file size using sidsize for file %s\n", path);
        found.streamSize = streamSize;
        found.sizeDiffers = true;
        if (result != nullptr)
            *result = found;
    }

    const uint64_t readSize = std::min<uint64_t>(streamSize, chunkSize);
    std::unique_ptr<uint8_t[]> buffer = Allocate(readSize);
    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    uint64_t remaining = streamSize;
    uint32_t sinceDigest = 0;
    while (remaining > 0) {
        // Never past a chunk's end, so each digest covers exactly one chunk however the reads split.
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(remaining, chunkSize - sinceDigest));
        DWORD read = 0;
        DWORD error = pass.Read(buffer.get(), want, &read) ? 0 : GetLastError();
        // The stream ending before its size means the file shrank while it was read.
        if (error == 0 && read == 0)
            error = ERROR_HANDLE_EOF;
        if (error != 0) {
            XLOG(LogLevelError, kFunction, L"BackupReadFile failed: %d\n", static_cast<int>(error));
            return static_cast<int>(error);
        }
        inventory->statistics.AddAnalyzedBytes(read);
        WaitWhilePaused();
        if (inventory->statistics.failed)
            return ERROR_CANCELLED;
        if (const DWORD error = md5.Add(buffer.get(), read)) {
            XLOG(LogLevelError, kFunction, L"CryptHashData failed: %d\n", static_cast<int>(error));
            return static_cast<int>(error);
        }
        remaining -= read;
        sinceDigest += read;
        if (sinceDigest == chunkSize) {
            Md5Digest digest = {};
            if (const DWORD error = md5.Finish(digest)) {
                XLOG(LogLevelError, kFunction, L"CryptGetHashParam failed: %d\n", static_cast<int>(error));
                return static_cast<int>(error);
            }
            if (!inventory->AppendChunk(chunks, digest, chunkSize))
                return ERROR_NOT_ENOUGH_MEMORY;
            PostProgressText(progressText, 3);
            sinceDigest = 0;
            if (const DWORD error = md5.Start()) {
                XLOG(LogLevelError, kFunction, L"CryptAcquireContext failed: %d\n", static_cast<int>(error));
                return static_cast<int>(error);
            }
        }
    }
    if (!pass.End())
        XLOG(LogLevelError, kFunction, L"BackupRead Close failed: %d\n", static_cast<int>(GetLastError()));
    // The analyzer records no empty chunk after the last full one (nor for an empty file): a
    // trailing empty record would make the restored file's list differ from the backed-up one.
    if (sinceDigest == 0)
        return 0;
    Md5Digest digest = {};
    if (const DWORD error = md5.Finish(digest)) {
        XLOG(LogLevelError, kFunction, L"CryptGetHashParam failed: %d\n", static_cast<int>(error));
        return static_cast<int>(error);
    }
    return inventory->AppendChunk(chunks, digest, sinceDigest) ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

} // namespace Hashing
