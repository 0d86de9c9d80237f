#include "SSL/ChunkUpload.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "SSL/ChunkCrypt.h"
#include "SSL/HashList.h"
#include "Class/LogMask.h"
#include "SSL/OpenSSL.h"
#include "SSL/UploadCounters.h"
#include "Class/FileHash.h"
#include "Base/Progress.h"
#include "Base/TextConvert.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The archive of one chunk: the largest chunk deflated, with room for the archive's own records.
constexpr uint32_t kArchiveBytes = 11534336;
// Sends of one chunk before it is left for the validation to report.
constexpr int kMaxSends = 5;

bool JobGoesOn()
{
    WaitWhilePaused();
    XInventory* inventory = g_Inventory;
    return inventory == nullptr || inventory->statistics.failed == 0;
}

bool ReadDigest(const std::string& text, uint8_t* digest)
{
    for (int i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1)
            return false;
        digest[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// Where a file holds a chunk: its offset and length, found in the file's chunk list.
struct ChunkPlace {
    XFile* file = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
};

// The files that hold `hash`, each with the chunk's place in it; files this backup's scan did
// not find (change mark 255) come last, tried only when the others fail. A file whose chunk list
// no longer has the record (re-pointed after a changed read) is passed over. Under the lock.
std::vector<ChunkPlace> PlacesOf(const XHash* hash)
{
    std::lock_guard<std::mutex> hold(InventoryLinkLock());
    std::vector<ChunkPlace> seen, unseen;
    for (const XLink* link = hash->files.first; link != nullptr; link = link->next) {
        auto* file = static_cast<XFile*>(link->item);
        if (file == nullptr)
            continue;
        ChunkPlace place;
        place.file = file;
        bool found = false;
        for (const XLink* chunk = file->chunks.first; chunk != nullptr; chunk = chunk->next) {
            const auto* entry = static_cast<const XHash*>(chunk->item);
            if (entry == hash) {
                place.length = entry->value;
                found = true;
                break;
            }
            place.offset += entry->value;
        }
        if (!found)
            continue;
        (file->state == 255 ? unseen : seen).push_back(place);
    }
    seen.insert(seen.end(), unseen.begin(), unseen.end());
    return seen;
}

// The working storage of one SendChunks call, allocated once and reused for every chunk.
struct UploadWork {
    std::vector<uint8_t> read = std::vector<uint8_t>(Hashing::kChunkSize);
    std::vector<uint8_t> archive = std::vector<uint8_t>(kArchiveBytes);
    std::vector<uint8_t> test;
    bool encrypt = false;
    ChunkCipher encryptCipher;
    ChunkCipher decryptCipher;
};

// The detailed-logging self-test: the bytes as sent, decrypted and unzipped, must hash to the
// digest they are sent under.
void SelfTest(UploadWork& work, const uint8_t* bytes, int32_t count, const uint8_t* digest, const std::wstring& path,
              uint8_t mark)
{
    ChunkBuffer plain;
    if (work.encrypt) {
        int32_t length = count;
        plain = AESDecrypt(work.decryptCipher, bytes, length);
        if (!plain)
            return;
        bytes = plain.get();
        count = length;
    }
    if (work.test.empty())
        work.test.resize(Hashing::kChunkSize);
    ZipHandle* zip = ZipReader::Open(bytes, static_cast<uint32_t>(count), ZipFromMemory, nullptr);
    uint8_t tested[16] = {};
    uint32_t delivered = 0;
    if (zip != nullptr) {
        if (ZipReader::ExtractToMemory(zip, work.test.data(), static_cast<uint32_t>(work.test.size()), &delivered) ==
            ZipOk)
            Hashing::HashMem(tested, delivered, work.test.data());
        ZipClose(zip);
    }
    if (std::memcmp(tested, digest, 16) != 0)
        XLOG(LogLevelError, L"OpenSSL::SendChunks",
             L"TEST Hashes Different: XF.DIFF=%i for file %s requested HASH %s Data Hashed to %s\n", mark,
             path.c_str(), HashToHex(digest).c_str(), HashToHex(tested).c_str());
}

} // namespace

std::mutex& InventoryLinkLock()
{
    static std::mutex lock;
    return lock;
}

bool ReplaceChunkHash(XFile* file, const uint8_t* old, const uint8_t* fresh, uint32_t length)
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr || file == nullptr || file->chunks.first == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(InventoryLinkLock());
    XLink* entry = file->chunks.first;
    for (XLink* link = file->chunks.first; link != nullptr; link = link->next) {
        if (std::memcmp(static_cast<XHash*>(link->item)->digest, old, 16) == 0) {
            entry = link;
            break;
        }
    }
    XHash* record = inventory->FindHash(fresh, 16);
    if (record == nullptr) {
        void* memory = inventory->pool->Alloc(sizeof(XHash), PoolHash);
        if (memory == nullptr)
            return false;
        record = new (memory) XHash();
        std::memcpy(record->digest, fresh, 16);
        record->value = length;
        record->files = XLinkList();
        inventory->AppendLink(inventory->hashIndex[fresh[1] * 256 + fresh[0]], record);
    }
    entry->item = record;
    inventory->AppendLink(record->files, file);
    return true;
}

// Sends the chunk in `work.read` (`length` bytes) under `digest`: 1 stored, 0 left unsent after
// its sends failed, -1 the upload must stop (job ended, no connection).
static int SendOneChunk(OpenSSL& connection, UploadWork& work, const uint8_t* digest, uint32_t length,
                        const std::wstring& path, uint8_t mark)
{
    ZipHandle* zip = ZipWriter::Create(work.archive.data(), kArchiveBytes, ZipFromMemory, nullptr);
    if (zip == nullptr)
        return 0;
    void* address = nullptr;
    uint32_t archived = 0;
    const bool built = ZipWriter::Add(zip, L"F", work.read.data(), length, ZipFromMemory) == ZipOk &&
                       ZipWriter::GetMemory(zip, &address, &archived) == ZipOk && address != nullptr;
    int result = 0;
    if (built) {
        const uint8_t* bytes = static_cast<const uint8_t*>(address);
        int32_t count = static_cast<int32_t>(archived);
        ChunkBuffer encrypted;
        std::wstring name = HashToHex(digest);
        if (work.encrypt) {
            encrypted = AESEncrypt(work.encryptCipher, bytes, count);
            uint8_t sealed[16];
            if (!encrypted || Hashing::HashMem(sealed, static_cast<uint32_t>(count), encrypted.get()) != 0) {
                ZipClose(zip);
                return 0;
            }
            bytes = encrypted.get();
            name += L"." + ToWide(g_User.phraseMd5Hex) + L"." + HashToHex(sealed);
        } else {
            name += L".zip";
        }
        if (g_Options.debugLogging)
            SelfTest(work, bytes, count, digest, path, mark);
        const int destination = g_Environment.currentDestination;
        for (int attempt = 0; attempt < kMaxSends; ++attempt) {
            if (!JobGoesOn()) {
                result = -1;
                break;
            }
            if (!connection.CheckConnection()) {
                XLOG(LogLevelError, L"OpenSSL::SendChunks", L"Could not establish a connection failing the backup\n");
                result = -1;
                break;
            }
            XInventory* inventory = g_Inventory;
            if (inventory != nullptr)
                AddDestinationCounter(inventory->statistics.dataBytesDone, destination, static_cast<int64_t>(length));
            const int stored = connection.client->SendData(name, bytes, count);
            if (stored == 1 || stored == 2) {
                // The index learns the digest actually stored, only once it is stored.
                if (connection.client->Local())
                    if (std::shared_ptr<XRep> rep = CurrentRepFor(connection.client->DataArea()))
                        rep->AddHash(digest);
                // Held already (an earlier run stored it): the backup's summary counts it as had.
                if (stored == 2 && inventory != nullptr)
                    AddDestinationCounter(inventory->statistics.dataBytesHeld, destination,
                                          static_cast<int64_t>(length));
                result = 1;
                break;
            }
            connection.DropSession();
            if (inventory != nullptr)
                AddDestinationCounter(inventory->statistics.dataBytesDone, destination, -static_cast<int64_t>(length));
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"Failed Sending :%s\n", MaskedForLog(name).c_str());
        }
    }
    ZipClose(zip);
    return result;
}

int OpenSSL::SendChunks(std::vector<std::string> list)
{
    XLOG(LogLevelLifecycle, L"OpenSSL::SendChunks", L"Processing %i chunks.\n", static_cast<int>(list.size()));
    auto work = std::make_unique<UploadWork>();
    work->encrypt = PrivateKeyEncryptionOn();
    if (work->encrypt && AESInit(g_User.phraseSha256, kChunkSalt, work->encryptCipher, work->decryptCipher) != 0) {
        XLOG(LogLevelError, L"OpenSSL::SendChunks", L"Couldn't initialize AES cipher\n");
        return -1;
    }
    if (CheckConnection() && client && !client->Local())
        client->SendCMD("\r\n", client->timeout);
    const int destination = g_Environment.currentDestination;
    for (std::string& text : list) {
        if (client)
            XLOG(LogLevelDetail, L"OpenSSL::SendChunks", L"QUOR LAST RESULT: %s\n", ToWide(client->Reply()).c_str());
        if (!JobGoesOn())
            return 0;
        text = ToUpper(text);
        if (text.rfind("QUOR>", 0) == 0)
            continue;
        uint8_t requested[16];
        if (!IsDigestText(text) || !ReadDigest(text, requested)) {
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"HASH %s NOT FOUND\n", ToWide(text.substr(0, 64)).c_str());
            continue;
        }
        XInventory* inventory = g_Inventory;
        if (inventory == nullptr)
            return 0;
        const XHash* hash = nullptr;
        {
            std::lock_guard<std::mutex> hold(InventoryLinkLock());
            hash = inventory->FindHash(requested, 16);
        }
        if (hash == nullptr) {
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"HASH %s NOT FOUND\n", ToWide(text).c_str());
            continue;
        }
        const std::vector<ChunkPlace> places = PlacesOf(hash);
        if (places.empty()) {
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"File for hash %s NOT FOUND\n", ToWide(text).c_str());
            continue;
        }
        AddDestinationCounter(inventory->statistics.dataObjectsDone, destination, 1);
        bool sent = false;
        for (const ChunkPlace& place : places) {
            if (place.length > Hashing::kChunkSize) {
                XLOG(LogLevelError, L"OpenSSL::SendChunks", L"Chunk of %u bytes refused: damaged inventory\n",
                     place.length);
                continue;
            }
            std::wstring path;
            NodeFullPath(place.file, path);
            XLOG(LogLevelDetail, L"OpenSSL::SendChunks", L"UPLOADING HASH: %s\n", ToWide(text).c_str());
            PostProgressText(L"Uploading Data...", 4);
            XLOG(LogLevelDetail, L"OpenSSL::SendChunks", L"FROM FILE: %s %I64u, %u\n", path.c_str(),
                 static_cast<unsigned long long>(place.offset), place.length);
            uint8_t digest[16];
            if (Hashing::ReadFile(path.c_str(), digest, place.offset, static_cast<int32_t>(place.length),
                                  work->read.data(), 0) != 0) {
                // Nothing is known about the chunk's bytes now: the next holder may still have them.
                continue;
            }
            if (std::memcmp(digest, requested, 16) != 0) {
                std::wstring doubled;
                for (wchar_t c : path)
                    doubled += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
                XLOG(LogLevelError, L"OpenSSL::SendChunks",
                     L"Hashes Different: XF.DIFF=%i for file %s requested HASH %s Data Hashed to %s\n",
                     place.file->state, doubled.c_str(), ToWide(text).c_str(), HashToHex(digest).c_str());
                {
                    std::lock_guard<std::mutex> hold(InventoryLinkLock());
                    inventory->statistics.reuploadInventory = 1;
                }
                PrintHashes(place.file);
                if (!ReplaceChunkHash(place.file, requested, digest, place.length))
                    continue;
                PrintHashes(place.file);
                // The changed data goes under its own digest; the requested one from the next holder.
                if (SendOneChunk(*this, *work, digest, place.length, path, place.file->state) < 0)
                    return 0;
                continue;
            }
            const int result = SendOneChunk(*this, *work, requested, place.length, path, place.file->state);
            if (result < 0)
                return 0;
            sent = result == 1;
            break;
        }
        if (!sent)
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"HASH %s left unsent\n", ToWide(text).c_str());
    }
    return 1;
}
