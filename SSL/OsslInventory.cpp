#include "SSL/OSSL.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Class/RepFolders.h"
#include "Platform/BackupStream.h"
#include "SSL/ChunkFolders.h"
#include "SSL/HashList.h"
#include "Class/LogMask.h"
#include "SSL/ReplyRules.h"
#include "SSL/TlsSession.h"
#include "SSL/UploadCounters.h"
#include "Base/Progress.h"
#include "Base/ScopedHandle.h"
#include "Base/UtcClock.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Bytes of the inventory written at once.
constexpr uint64_t kInventoryPiece = 102400;

// A kept copy of a validated inventory is written under its name and this, until it is whole.
constexpr wchar_t kKeptCopySuffix[] = L".part";
// An hour after its last write a kept copy's temporary belongs to no copy still going on: a copy
// takes seconds, even one by another computer sharing the repository.
constexpr uint64_t kKeptCopyStale = 36000000000ULL;

// Removes the temporaries of kept copies that a failed or killed run left in the user's folder.
void RemoveLeftKeptCopies(const std::wstring& userFolder)
{
    const uint64_t now = UtcNow();
    ForEachEntry(userFolder + L"\\*V.zip" + kKeptCopySuffix, [&](const WIN32_FIND_DATAW& entry) {
        const uint64_t written = FileTimeCount(entry.ftLastWriteTime);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || now < written || now - written < kKeptCopyStale)
            return;
        const std::wstring path = userFolder + L"\\" + entry.cFileName;
        if (DeleteFileW(path.c_str()))
            XLOG(LogLevelDetail, L"OSSL::ValidateInventory", L"Deleting the left-over %s\n", path.c_str());
        else
            XLOG(LogLevelError, L"OSSL::ValidateInventory", L"Cannot delete the left-over %s: %d\n", path.c_str(),
                 static_cast<int>(GetLastError()));
    });
}

// Puts the file's bytes on the disk; false when they could not be.
bool FlushedToDisk(const std::wstring& path)
{
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && g_InventoryFlush(file.Get()) && file.Close();
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool CurrentJobFailed()
{
    XInventory* inventory = g_Inventory;
    return inventory != nullptr && inventory->statistics.failed != 0;
}

// The checkpoint of every step: waits while paused, then tells whether the job goes on.
bool JobGoesOn()
{
    WaitWhilePaused();
    return !CurrentJobFailed();
}

// Chunks a local upload or validation looks at between two checkpoints: on a repository on a
// network share each look-up goes over the network, and a large inventory holds millions.
constexpr size_t kChunksPerCheckpoint = 256;
// The inventory bar's range while a local upload walks the index.
constexpr uint64_t kLocalBarRange = 65535;

// Counts the chunks of a walk over the inventory's index; every kChunksPerCheckpoint chunks it
// shows how far the walk is and passes the checkpoint. Used on the job's thread only.
class ChunkWalk {
public:
    using Report = void (*)(size_t done, size_t total);
    ChunkWalk(const XInventory& inventory, Report report) : total_(DistinctChunks(inventory)), report_(report)
    {
        report_(0, total_);
    }
    // False once the job has ended (an abort, a failure elsewhere): the walk stops there.
    bool Next()
    {
        if (++done_ % kChunksPerCheckpoint != 0)
            return true;
        report_(done_, total_);
        return JobGoesOn();
    }

private:
    size_t done_ = 0;
    const size_t total_;
    const Report report_;
};

void ReportUploadWalk(size_t done, size_t total)
{
    if (done == 0)
        PostBarMessage(ProgressBar::Stage3, BarCommand::SetMax, kLocalBarRange);
    const uint64_t position = total == 0 ? 0 : static_cast<uint64_t>(done) * kLocalBarRange / total;
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetPos, std::min<uint64_t>(position, kLocalBarRange));
}

void ReportValidationWalk(size_t done, size_t total)
{
    wchar_t text[120];
    _snwprintf(text, 119, L"Validating Backup... (%I64u of %I64u chunks)", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
    text[119] = 0;
    PostProgressText(text, 5);
}

// Moves `length` bytes of the stream on without keeping them (a stream the upload does not send).
bool SkipStreamBytes(BackupStreamPass& pass, uint64_t length)
{
    std::vector<BYTE> scratch(static_cast<size_t>(std::min<uint64_t>(length, 65536)));
    while (length > 0) {
        const uint64_t take = std::min<uint64_t>(length, scratch.size());
        uint64_t done = 0;
        if (pass.ReadExactly(scratch.data(), take, done) != 0)
            return false;
        length -= take;
    }
    return true;
}

// Moves the pass to the start of the data stream's bytes and gives their size: the upload sends
// exactly the size it announced, so any stream before the data (the security stream, or one the
// system adds) is passed over.
bool FindDataStream(BackupStreamPass& pass, uint64_t& size)
{
    for (;;) {
        BYTE head[kStreamHeaderSize];
        uint64_t done = 0;
        if (pass.ReadExactly(head, kStreamHeaderSize, done) != 0)
            return false;
        BackupStreamHeader header;
        if (!DecodeStreamHeader(head, kStreamHeaderSize, header) || header.nameSize > kMaxStreamNameBytes)
            return false;
        if (!SkipStreamBytes(pass, header.nameSize))
            return false;
        if (header.id == BACKUP_DATA) {
            size = header.size;
            return true;
        }
        if (!SkipStreamBytes(pass, header.size))
            return false;
    }
}

void SetCounter(std::vector<uint64_t>& counters, int index, uint64_t value)
{
    if (index >= 0 && static_cast<size_t>(index) < counters.size())
        counters[index] = value;
}

bool ChunkFileAt(const std::wstring& path)
{
    return IsChunkFile(GetFileAttributesW(path.c_str()));
}

} // namespace

bool PrivateKeyEncryptionOn()
{
    return g_Options.privateKeyEncryption == 1 && g_User.phraseMd5Hex.size() > 2;
}

bool OSSL::SendBytes(const uint8_t* bytes, size_t length)
{
    if (!tls_ || handOff_.Ended())
        return false;
    if (!tls_->Write(bytes, length, timeout)) {
        XLOG(LogLevelError, L"OSSL::SendBytes", L"Upload Failed BIO\n");
        EndSession(L"the payload could not be written");
        return false;
    }
    return true;
}

std::shared_ptr<XRep> OSSL::OwnRep()
{
    // Two local destinations share one current index: only this repository's own may answer.
    std::shared_ptr<XRep> rep = CurrentRepFor(dataArea_);
    return rep ? rep : OpenRep(dataArea_);
}

bool OSSL::WaitForRep(XRep& rep)
{
    while (!rep.Ready()) {
        PostStatusText(L"Waiting for local repository load...");
        const WaitEnd end = rep.WaitUntilReady(200);
        if (!JobGoesOn())
            return false;
        if (end == WaitEnd::Ready)
            break;
        if (end == WaitEnd::PeerEnded) {
            XLOG(LogLevelError, L"OSSL::WaitForRep", L"The local repository's index could not be loaded\n");
            return false;
        }
        if (end == WaitEnd::JobEnded)
            return false;
    }
    return true;
}

bool OSSL::ChunkFileHeld(const uint8_t* digest) const
{
    const std::wstring folder = ChunkFolder(dataArea_, digest);
    const std::wstring hex = HashToHex(digest);
    if (!PrivateKeyEncryptionOn())
        return ChunkFileAt(folder + hex + L".zip");
    // Encrypted chunks carry the phrase's token: one stored under another phrase can't be
    // decrypted by this backup's restore.
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + hex + L"." + ToWide(g_User.phraseMd5Hex) + L".*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool file = false;
    do {
        file = IsChunkFile(found.dwFileAttributes);
    } while (!file && FindNextFileW(search, &found));
    FindClose(search);
    return file;
}

std::wstring OSSL::FolderAtChunkName(const uint8_t* digest) const
{
    const std::wstring folder = ChunkFolder(dataArea_, digest);
    const std::wstring hex = HashToHex(digest);
    if (!PrivateKeyEncryptionOn())
        return folder + hex + L".zip";
    // Under a phrase the chunk's name carries the phrase's token and the sealed bytes' digest.
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + hex + L"." + ToWide(g_User.phraseMd5Hex) + L".*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring taken;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            taken = folder + found.cFileName;
    } while (taken.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return taken;
}

int OSSL::SendInventory(const std::wstring& path, const std::wstring& name, std::string& hashList)
{
    hashList.clear();
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return 0;
    return local_ ? SendInventoryLocal(*inventory, hashList) : SendInventoryTls(*inventory, path, name, hashList);
}

int OSSL::SendInventoryLocal(XInventory& inventory, std::string& hashList)
{
    std::shared_ptr<XRep> rep = OwnRep();
    if (!rep || !WaitForRep(*rep))
        return 0;
    // A new run: its chunk folders are made again before their first chunk, and what it finds of
    // the chunk files is noted for its writes and its validation.
    ForgetAllChunkFolders(dataArea_);
    rep->BeginFileCheckRound();
    ChunkWalk walk(inventory, ReportUploadWalk);
    for (const XLinkList& chain : inventory.hashIndex) {
        for (const XLink* link = chain.first; link != nullptr; link = link->next) {
            if (!walk.Next())
                return 0;
            const auto* hash = static_cast<const XHash*>(link->item);
            if (!HashStillHeld(hash))
                continue;
            // The look-up stamps the record as seen; the file must still be there in a form this
            // backup can restore.
            if (RepRecord* record = rep->FindHash(hash->digest)) {
                const bool held = ChunkFileHeld(hash->digest);
                rep->NoteChunkFile(*record, held);
                if (held)
                    continue;
            }
            hashList = ToNarrow(HashToHex(hash->digest));
            inventory.requestedChunks.push_back(hashList);
        }
    }
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetPos, 65535);
    return 1;
}

int OSSL::SendInventoryTls(XInventory& inventory, const std::wstring& path, const std::wstring& name,
                           std::string& hashList)
{
    const int destination = DestinationIndex();
    ScopedHandle file = BackupStreamOpenForRead(path.c_str());
    if (!file) {
        XLOG(LogLevelError, L"OSSL::SendInventory", L"Error opening file %s\nError: %d\n", name.c_str(),
             static_cast<int>(GetLastError()));
        return 0;
    }
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, false);
    uint64_t size = 0;
    if (!FindDataStream(pass, size))
        return 0;
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetMax, static_cast<uint32_t>(size));
    SetCounter(inventory.statistics.inventoryUploadTotal, destination, size);

    const std::string sizeText = std::to_string(size);
    const std::string command = PrivateKeyEncryptionOn()
                                    ? "UPLOADINVPKE USERDATA " + ToNarrow(name) + " " + g_User.phraseMd5Hex + " " +
                                          sizeText + "\r\n"
                                    : "UPLOADINV USERDATA " + ToNarrow(name) + " " + sizeText + "\r\n";
    XLOG(LogLevelError, L"OSSL::SendInventory", L"CMD: %s\n", MaskedForLog(command).c_str());
    if (!SendCMD(command, timeout))
        return 0;
    XLOG(LogLevelError, L"OSSL::SendInventory", L"Result: %s\n", ToWide(reply_).c_str());
    if (!Contains(reply_, "SendUp ")) {
        // Nothing was asked for: a reply that comes later belongs to nothing this session can
        // still send, so the session is given up.
        XLOG(LogLevelError, L"OSSL::SendInventory", L"NO SENDUP\n");
        DropLogin();
        return 0;
    }
    XLOG(LogLevelError, L"OSSL::SendInventory", L"SendUp\n");
    std::vector<BYTE> piece(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), kInventoryPiece)));
    uint64_t sent = 0;
    while (sent < size) {
        const uint64_t take = std::min<uint64_t>(size - sent, piece.size());
        uint64_t done = 0;
        if (const DWORD error = pass.ReadExactly(piece.data(), take, done)) {
            // The server waits for bytes that will not come: the session can't be used again.
            XLOG(LogLevelError, L"OSSL::SendInventory", L"BackupReadFile failed: %d\n", static_cast<int>(error));
            DropLogin();
            return 0;
        }
        if (!JobGoesOn()) {
            DropLogin();
            return 0;
        }
        if (!SendBytes(piece.data(), static_cast<size_t>(take)))
            return 0;
        sent += take;
        AddDestinationCounter(inventory.statistics.inventoryUploadDone, destination, static_cast<int64_t>(take));
        PostProgressText(L"Uploading Inventory...", 3);
    }
    if (!pass.End())
        XLOG(LogLevelError, L"OSSL::SendInventory", L"BackupRead Close failed: %d\n", static_cast<int>(GetLastError()));
    XLOG(LogLevelDetail, L"OSSL::SendInventory", L"Upload Done\n");
    PostProgressText(L"Receiving Upload Data...", 3);
    if (!AwaitReply(timeout))
        return 0;
    XLOG(LogLevelError, L"OSSL::SendInventory", L"Wait Done\n");
    XLOG(LogLevelError, L"OSSL::SendInventory", L"Result: %s\n", ToWide(reply_).c_str());
    std::string list;
    const int result = TakeAnnouncedList(inventory, list);
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetPos, size);
    if (result < 0)
        return 0;
    for (std::string& digest : ParseHashList(list))
        inventory.requestedChunks.push_back(std::move(digest));
    hashList = list;
    return result;
}


int OSSL::TakeAnnouncedList(XInventory& inventory, std::string& list)
{
    // The list is copied out: its room goes with the transfer.
    const PayloadTransfer transfer(handOff_, false);
    list.clear();
    int32_t count = 0;
    if (reply_.find("Receive") > 1 || !ParseAnnouncedCount(reply_, count)) {
        // Whatever the server meant, the exchange is lost: nothing more goes out on this session.
        XLOG(LogLevelError, L"OSSL::TakeAnnouncedList", L"No Receive: %s\n", ToWide(reply_).c_str());
        DropLogin();
        return -1;
    }
    XLOG(LogLevelError, L"OSSL::TakeAnnouncedList", L"Receive\n");
    if (count == 0) {
        // The server answers this acknowledgement with nothing.
        return SendLine("OK\r\n") ? 1 : -1;
    }
    const int64_t limit = HashListLimit(DistinctChunks(inventory));
    if (count > limit) {
        XLOG(LogLevelError, L"OSSL::TakeAnnouncedList", L"Hash list of %i bytes refused: at most %I64d expected\n",
             count, static_cast<long long>(limit));
        DropLogin();
        return -1;
    }
    // The payload's wait gives up only when bytes stop coming for the standard time-out.
    const bool whole = ReceivePayload(count);
    const int32_t received = handOff_.PayloadReceived();
    const auto* bytes = reinterpret_cast<const char*>(handOff_.Payload());
    list.assign(bytes, std::find(bytes, bytes + std::max(received, 0), '\0'));
    XLOG(LogLevelError, L"OSSL::TakeAnnouncedList", L"Hashlist size %i\n", static_cast<int>(list.size()));
    if (whole && static_cast<int32_t>(list.size()) == count) {
        XLOG(LogLevelError, L"OSSL::TakeAnnouncedList", L"Success: HashList Expected: %i received %i\n", count,
             static_cast<int>(list.size()));
        return 1;
    }
    XLOG(LogLevelError, L"OSSL::TakeAnnouncedList", L"Error: HashList Expected: %i received %i\n", count,
         static_cast<int>(list.size()));
    return 0;
}

bool OSSL::ValidateInventory(const std::wstring& name, std::string& missing)
{
    missing.clear();
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return false;
    return local_ ? ValidateLocal(*inventory, name, missing) : ValidateTls(*inventory, name, missing);
}

bool OSSL::ValidateLocal(XInventory& inventory, const std::wstring& name, std::string& missing)
{
    std::shared_ptr<XRep> rep = OwnRep();
    if (!rep || !WaitForRep(*rep))
        return false;
    // The run's checks end with its validation, whatever its outcome.
    struct RoundEnd {
        XRep& rep;
        ~RoundEnd() { rep.EndFileCheckRound(); }
    } roundEnd{*rep};
    bool valid = true;
    ChunkWalk walk(inventory, ReportValidationWalk);
    for (const XLinkList& chain : inventory.hashIndex) {
        for (const XLink* link = chain.first; link != nullptr; link = link->next) {
            if (!walk.Next())
                return false;
            const auto* hash = static_cast<const XHash*>(link->item);
            if (!HashStillHeld(hash))
                continue;
            // The look-up stamps the record. The file is looked for now, whatever the index says or
            // this run found of it before: a chunk file may be stored under another phrase, or gone
            // since the inventory upload or the write that placed it (moved away, removed by
            // another computer), and a backup whose chunk is gone must not read as complete.
            rep->FindHash(hash->digest);
            if (ChunkFileHeld(hash->digest))
                continue;
            // A folder at the chunk's name would refuse the next backup's write too.
            NoteChunkNameTaken(FolderAtChunkName(hash->digest));
            missing += ToNarrow(HashToHex(hash->digest)) + "|";
            valid = false;
        }
    }
    if (!valid)
        return false;
    // The stamps of this run go to disk before the inventory is kept: a kept inventory whose
    // chunks the next ageing takes for unseen could never be restored.
    DWORD indexError = 0;
    if (!rep->WriteIndex(&indexError)) {
        XLOG(LogLevelError, L"OSSL::ValidateInventory", L"The chunk index could not be written (%d)\n",
             static_cast<int>(indexError));
        NoteWriteFailure(indexError);
        return false;
    }
    const int destination = DestinationIndex();
    if (destination < 0 || static_cast<size_t>(destination) >= g_Environment.historyFolders.size() || name.size() < 5)
        return false;
    const std::wstring source = g_Environment.historyFolders[destination] + name;
    const std::wstring target = userFolder_ + L"\\" + name.substr(0, name.size() - 5) + L"V.zip";
    const std::wstring temporary = target + kKeptCopySuffix;
    RemoveLeftKeptCopies(userFolder_);
    // The kept copy takes its name only once it is whole and on the disk: a short one would be
    // listed as a backup, and its chunks kept from ageing.
    if (!CopyFileW(source.c_str(), temporary.c_str(), FALSE) || !FlushedToDisk(temporary) ||
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, L"OSSL::ValidateInventory", L"The validated inventory could not be kept: %d\n",
             static_cast<int>(error));
        DeleteFileW(temporary.c_str());
        NoteWriteFailure(error);
        return false;
    }
    return true;
}

bool OSSL::ValidateTls(XInventory& inventory, const std::wstring& name, std::string& missing)
{
    const std::string command = PrivateKeyEncryptionOn()
                                    ? "VALIDATEINVPKE " + ToNarrow(name) + " " + g_User.phraseMd5Hex + "\r\n"
                                    : "VALIDATEINV " + ToNarrow(name) + "\r\n";
    XLOG(LogLevelLifecycle, L"OSSL::ValidateInventory", L"Validate Previous Result: %s\n", ToWide(reply_).c_str());
    XLOG(LogLevelLifecycle, L"OSSL::ValidateInventory", L"Validate CMD: %s\n", MaskedForLog(command).c_str());
    if (!SendCMD(command, 6 * timeout))
        return false;
    XLOG(LogLevelLifecycle, L"OSSL::ValidateInventory", L"Validate Result: %s\n", ToWide(reply_).c_str());
    if (!Contains(reply_, "File Exists!")) {
        XLOG(LogLevelError, L"OSSL::ValidateInventory", L"File Missing : Result %s\n", ToWide(reply_).c_str());
        return false;
    }
    if (!Contains(reply_, "Valid File!")) {
        XLOG(LogLevelError, L"OSSL::ValidateInventory", L"File Corrupt : Result: %s\n", ToWide(reply_).c_str());
        SendCMD("OK\r\n", timeout);
        return false;
    }
    if (!Contains(reply_, "Valid Inventory!")) {
        if (Contains(reply_, "Exception ocurred!"))
            XLOG(LogLevelError, L"OSSL::ValidateInventory", L"Validation Server Exception\n");
        SendCMD("OK\r\n", timeout);
        return false;
    }
    if (!SendCMD("OK\r\n", timeout))
        return false;
    const int result = TakeAnnouncedList(inventory, missing);
    if (result < 0)
        return false;
    if (result == 1 && missing.empty()) {
        XLOG(LogLevelError, L"OSSL::ValidateInventory", L"Success: Inventory Valid Receive %i\n", 0);
        return true;
    }
    return false;
}
