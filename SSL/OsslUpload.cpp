/*
 * Stores one chunk of backup data at the destination, either in the local repository's DATA folder
 * or over the logged-in TLS session. Both roads give the same results: 1 for a chunk stored by
 * this call, 2 for one the repository already holds, 0 for a failure. The TLS road is a fixed
 * exchange of command, go-ahead, bytes and verdict, so a chunk broken off midway costs the whole
 * session. Bytes sent are added to the job's statistics per destination.
 */
#include "SSL/OSSL.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/LogMask.h"
#include "SSL/LocalChunkWriter.h"
#include "SSL/UploadCounters.h"
#include "Base/Progress.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

// Bytes of a chunk written at once (131,070, as the repository expects).
constexpr int32_t kChunkPiece = 131070;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Blocks while the job is paused, then reports whether it may continue. With no inventory there is
// no failure flag to read, so the answer is yes.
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

} // namespace

int OSSL::SendData(std::wstring name, const uint8_t* bytes, int32_t count)
{
    // A null pointer passes only with a count of zero, which is an empty chunk.
    if (count < 0 || (count > 0 && bytes == nullptr))
        return 0;
    return local_ ? SendDataLocal(name, bytes, count) : SendDataTls(name, bytes, count);
}

int OSSL::SendDataLocal(const std::wstring& name, const uint8_t* bytes, int32_t count)
{
    // One chunk alone: a batch of one, named as soon as it is flushed.
    LocalChunkWriter writer(
        dataArea_, [this](unsigned long error, const std::wstring& path) { NoteWriteFailure(error, path); }, 1);
    const LocalChunkWriter::Added added = writer.Add(name, bytes, count, 0, false);
    if (added != LocalChunkWriter::Added::InBatch)
        return added == LocalChunkWriter::Added::AlreadyThere ? 2 : 0;
    // Starts as Failed, so a batch that completes without reporting an outcome counts as a
    // failure.
    LocalChunkWriter::Store store = LocalChunkWriter::Store::Failed;
    writer.Complete([] { return true; }, [&store](const LocalChunkWriter::Outcome& outcome) { store = outcome.store; });
    if (store == LocalChunkWriter::Store::Named)
        CountSent(DestinationIndex(), count);
    return store == LocalChunkWriter::Store::Named ? 1 : store == LocalChunkWriter::Store::AlreadyThere ? 2 : 0;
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
        // Must open the reply, while the other answers are matched anywhere in it.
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
        // A chunk of 300,000 bytes goes out as 131,070, 131,070 and 37,860; an empty one skips the
        // loop and goes straight to the verdict.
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
    // Failure words are looked for before "OK", so a reply holding both is a failure.
    if (Contains(reply_, "Fail")) {
        XLOG(LogLevelError, L"OSSL::SendData", L"Upload Failed Validate\n");
        // This exchange overwrites reply_, so the verdict has to be read and logged first.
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
