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
#include "SSL/LocalChunkWriter.h"
#include "Class/LogMask.h"
#include "SSL/OpenSSL.h"
#include "SSL/UploadCounters.h"
#include "Class/FileHash.h"
#include "Base/DigestText.h"
#include "Base/Progress.h"
#include "Base/TextConvert.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"

#include <cstring>
#include <memory>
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

// Digit by digit: the C library's sscanf takes memory from its one shared heap on every call, which
// six upload threads would queue for.
bool ReadDigest(const std::string& text, uint8_t* digest)
{
    if (text.size() < 32)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        const int high = HexDigitValue(static_cast<unsigned char>(text[2 * i]));
        const int low = HexDigitValue(static_cast<unsigned char>(text[2 * i + 1]));
        if (high < 0 || low < 0)
            return false;
        digest[i] = static_cast<uint8_t>(high * 16 + low);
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

// A requested chunk on its way: the places it can be read from and the next one to try.
struct ListChunk {
    uint8_t requested[16] = {};
    std::string text;
    std::vector<ChunkPlace> places;
    size_t next = 0;
};

// A chunk whose temporary is in the open batch: its digest and length, and the requested chunk
// to go on with from its next place should the store fail (none for a changed holder's data sent
// under its own digest).
struct BatchedChunk {
    uint8_t digest[16];
    uint32_t length;
    std::shared_ptr<ListChunk> chunk;
};

// The working storage of one SendChunks call, allocated once and reused for every chunk.
struct UploadWork {
    std::vector<uint8_t> read = std::vector<uint8_t>(Hashing::kChunkSize);
    std::vector<uint8_t> archive = std::vector<uint8_t>(kArchiveBytes);
    std::vector<uint8_t> test;
    bool encrypt = false;
    ChunkCipher encryptCipher;
    ChunkCipher decryptCipher;
    int destination = 0;
    // To a local repository: the thread's writer and what its open batch holds (by tag).
    std::unique_ptr<LocalChunkWriter> writer;
    std::vector<BatchedChunk> batched;
};

// A chunk's file is in the repository: the index learns its digest (once), and the run's check
// notes the file as there.
void NoteStored(const OpenSSL& connection, const uint8_t* digest)
{
    if (!connection.client || !connection.client->Local())
        return;
    std::shared_ptr<XRep> rep = CurrentRepFor(connection.client->DataArea());
    if (!rep)
        return;
    RepRecord* record = rep->FindHash(digest);
    if (record == nullptr)
        record = rep->AddHash(digest);
    if (record != nullptr)
        rep->NoteChunkFile(*record, true);
}

// The repository held the chunk already (an earlier run stored it): the backup's summary counts it
// as had.
void CountHeld(const UploadWork& work, uint32_t length)
{
    if (XInventory* inventory = g_Inventory)
        AddDestinationCounter(inventory->statistics.dataBytesHeld, work.destination, static_cast<int64_t>(length));
}

// Compressed bytes of the destination's upload: a local repository's chunks count once their
// temporaries are written, and are taken back when the batch does not name them.
void CountSent(const UploadWork& work, int64_t bytes)
{
    if (XInventory* inventory = g_Inventory)
        AddDestinationCounter(inventory->statistics.dataBytesSent, work.destination, bytes);
}

// This run's inventory upload found the chunk's file missing moments ago: the writer need not
// ask again.
bool KnownAbsent(const OpenSSL& connection, const uint8_t* digest)
{
    std::shared_ptr<XRep> rep = CurrentRepFor(connection.client->DataArea());
    const RepRecord* record = rep ? rep->FindHash(digest) : nullptr;
    return record != nullptr && rep->CheckedThisRound(*record) == XRep::FileCheck::Absent;
}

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

// What became of a chunk handed to SendOneChunk.
enum class ChunkSend { Stop = -1, Unsent = 0, Stored = 1, Batched = 2 };

// Sends the chunk in `work.read` (`length` bytes) under `digest`: Stored, Batched (its temporary is
// in the writer's open batch; `chunk` goes on from its next place should the store fail), Unsent
// after its sends failed, Stop when the upload must stop (job ended, no connection).
static ChunkSend SendOneChunk(OpenSSL& connection, UploadWork& work, const uint8_t* digest, uint32_t length,
                              const std::wstring& path, uint8_t mark, const std::shared_ptr<ListChunk>& chunk)
{
    ZipHandle* zip = ZipWriter::Create(work.archive.data(), kArchiveBytes, ZipFromMemory, nullptr);
    if (zip == nullptr)
        return ChunkSend::Unsent;
    void* address = nullptr;
    uint32_t archived = 0;
    const bool built = ZipWriter::Add(zip, L"F", work.read.data(), length, ZipFromMemory) == ZipOk &&
                       ZipWriter::GetMemory(zip, &address, &archived) == ZipOk && address != nullptr;
    ChunkSend result = ChunkSend::Unsent;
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
                return ChunkSend::Unsent;
            }
            bytes = encrypted.get();
            name += L"." + ToWide(g_User.phraseMd5Hex) + L"." + HashToHex(sealed);
        } else {
            name += L".zip";
        }
        if (g_Options.debugLogging)
            SelfTest(work, bytes, count, digest, path, mark);
        const int destination = work.destination;
        for (int attempt = 0; attempt < kMaxSends; ++attempt) {
            if (!JobGoesOn()) {
                result = ChunkSend::Stop;
                break;
            }
            if (!connection.CheckConnection()) {
                XLOG(LogLevelError, L"OpenSSL::SendChunks", L"Could not establish a connection failing the backup\n");
                result = ChunkSend::Stop;
                break;
            }
            XInventory* inventory = g_Inventory;
            if (inventory != nullptr)
                AddDestinationCounter(inventory->statistics.dataBytesDone, destination, static_cast<int64_t>(length));
            if (work.writer && connection.client->Local()) {
                const LocalChunkWriter::Added added = work.writer->Add(
                    name, bytes, count, work.batched.size(), KnownAbsent(connection, digest));
                if (added == LocalChunkWriter::Added::InBatch) {
                    // Its bytes are written: the figures of the upload follow them now, not at the
                    // batch's end, which may be many chunks later.
                    CountSent(work, count);
                    BatchedChunk batched = {{}, length, chunk};
                    std::memcpy(batched.digest, digest, 16);
                    work.batched.push_back(std::move(batched));
                    result = ChunkSend::Batched;
                    break;
                }
                if (added == LocalChunkWriter::Added::AlreadyThere) {
                    CountHeld(work, length);
                    NoteStored(connection, digest);
                    result = ChunkSend::Stored;
                    break;
                }
            } else if (const int stored = connection.client->SendData(name, bytes, count); stored == 1 || stored == 2) {
                // The index learns the digest actually stored, only once it is stored.
                NoteStored(connection, digest);
                if (stored == 2)
                    CountHeld(work, length);
                result = ChunkSend::Stored;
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

// Removes the temporaries of the writer's open batch: the job ended, nothing of them is stored.
static void DiscardBatch(UploadWork& work)
{
    if (!work.writer)
        return;
    XInventory* inventory = g_Inventory;
    work.writer->Discard([&](const LocalChunkWriter::Outcome& outcome) {
        if (inventory != nullptr)
            AddDestinationCounter(inventory->statistics.dataBytesDone, work.destination,
                                  -static_cast<int64_t>(work.batched[static_cast<size_t>(outcome.tag)].length));
        CountSent(work, -static_cast<int64_t>(outcome.count));
    });
    work.batched.clear();
}

// Reads the chunk from its places, from `chunk.next` on, and sends it from the first that gives
// the requested bytes; a holder whose data changed has its new data sent under its own digest.
// Stop when the upload must stop.
static ChunkSend SendFromPlaces(OpenSSL& connection, UploadWork& work, const std::shared_ptr<ListChunk>& chunk)
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return ChunkSend::Stop;
    const std::string& text = chunk->text;
    while (chunk->next < chunk->places.size()) {
        const ChunkPlace place = chunk->places[chunk->next++];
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
                              work.read.data(), 0) != 0) {
            // Nothing is known about the chunk's bytes now: the next holder may still have them.
            continue;
        }
        if (std::memcmp(digest, chunk->requested, 16) != 0) {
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
            if (!ReplaceChunkHash(place.file, chunk->requested, digest, place.length))
                continue;
            PrintHashes(place.file);
            // The changed data goes under its own digest; the requested one from the next holder.
            if (SendOneChunk(connection, work, digest, place.length, path, place.file->state, nullptr) ==
                ChunkSend::Stop)
                return ChunkSend::Stop;
            continue;
        }
        // Sends that failed are not tried from another holder: the bytes were right.
        const ChunkSend result =
            SendOneChunk(connection, work, chunk->requested, place.length, path, place.file->state, chunk);
        if (result != ChunkSend::Unsent)
            return result;
        break;
    }
    XLOG(LogLevelError, L"OpenSSL::SendChunks", L"HASH %s left unsent\n", ToWide(text).c_str());
    return ChunkSend::Unsent;
}

// Completes the writer's open batch: a chunk named counts as sent and goes into the index; one
// whose flush or rename failed is read again from its next holder, as a holder that can't be
// read is (into a new batch, completed in turn). Stop when the upload must stop (the batch is then
// discarded).
static ChunkSend CompleteBatch(OpenSSL& connection, UploadWork& work)
{
    while (work.writer && !work.writer->Empty()) {
        std::vector<std::shared_ptr<ListChunk>> failed;
        std::vector<BatchedChunk> batched;
        batched.swap(work.batched);
        work.writer->Complete(JobGoesOn, [&](const LocalChunkWriter::Outcome& outcome) {
            const BatchedChunk& entry = batched[static_cast<size_t>(outcome.tag)];
            XInventory* inventory = g_Inventory;
            if (outcome.store == LocalChunkWriter::Store::Failed) {
                if (inventory != nullptr)
                    AddDestinationCounter(inventory->statistics.dataBytesDone, work.destination,
                                          -static_cast<int64_t>(entry.length));
                CountSent(work, -static_cast<int64_t>(outcome.count));
                if (entry.chunk)
                    failed.push_back(entry.chunk);
                return;
            }
            if (outcome.store == LocalChunkWriter::Store::Named)
                PostProgressText(L"Uploading Data...", 4);
            if (outcome.store == LocalChunkWriter::Store::AlreadyThere) {
                // Another writer named it first: nothing of this run's bytes is stored.
                CountSent(work, -static_cast<int64_t>(outcome.count));
                CountHeld(work, entry.length);
            }
            NoteStored(connection, entry.digest);
        });
        // A batch the job's end discarded is not sent again from other holders.
        if (!failed.empty() && !JobGoesOn())
            return ChunkSend::Stop;
        for (const std::shared_ptr<ListChunk>& chunk : failed) {
            if (SendFromPlaces(connection, work, chunk) == ChunkSend::Stop) {
                DiscardBatch(work);
                return ChunkSend::Stop;
            }
        }
    }
    return ChunkSend::Stored;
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
    if (client && client->Local())
        work->writer = std::make_unique<LocalChunkWriter>(
            client->DataArea(), [this](unsigned long error, const std::wstring& path) {
                if (client)
                    client->NoteWriteFailure(error, path);
            });
    work->destination = g_Environment.currentDestination;
    for (std::string& text : list) {
        if (client)
            XLOG(LogLevelDetail, L"OpenSSL::SendChunks", L"QUOR LAST RESULT: %s\n", ToWide(client->Reply()).c_str());
        if (!JobGoesOn()) {
            DiscardBatch(*work);
            return 0;
        }
        text = ToUpper(text);
        if (text.rfind("QUOR>", 0) == 0)
            continue;
        auto chunk = std::make_shared<ListChunk>();
        if (!IsDigestText(text) || !ReadDigest(text, chunk->requested)) {
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"HASH %s NOT FOUND\n", ToWide(text.substr(0, 64)).c_str());
            continue;
        }
        XInventory* inventory = g_Inventory;
        if (inventory == nullptr) {
            DiscardBatch(*work);
            return 0;
        }
        const XHash* hash = nullptr;
        {
            std::lock_guard<std::mutex> hold(InventoryLinkLock());
            hash = inventory->FindHash(chunk->requested, 16);
        }
        if (hash == nullptr) {
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"HASH %s NOT FOUND\n", ToWide(text).c_str());
            continue;
        }
        chunk->places = PlacesOf(hash);
        if (chunk->places.empty()) {
            XLOG(LogLevelError, L"OpenSSL::SendChunks", L"File for hash %s NOT FOUND\n", ToWide(text).c_str());
            continue;
        }
        chunk->text = text;
        AddDestinationCounter(inventory->statistics.dataObjectsDone, work->destination, 1);
        if (SendFromPlaces(*this, *work, chunk) == ChunkSend::Stop) {
            DiscardBatch(*work);
            return 0;
        }
        if (work->writer && work->writer->Full() && CompleteBatch(*this, *work) == ChunkSend::Stop)
            return 0;
    }
    return CompleteBatch(*this, *work) == ChunkSend::Stop ? 0 : 1;
}
