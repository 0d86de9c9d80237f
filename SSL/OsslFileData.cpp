/*
 * Gets one chunk of a file being restored from the first source that yields it with the right
 * digest. FetchChunk tries the sources on this computer first and sends a command to the host only
 * for a repository that isn't local. FetchHostChunk then runs one exchange: command, announcement,
 * payload, closing "OK", and last the check by digest into the work area's buffer. Both answer 1
 * for a verified chunk, 0 for a failure and -1 when the cipher could not be set up.
 */
#include "SSL/OSSL.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "SSL/ChunkSources.h"
#include "SSL/ChunkUnpack.h"
#include "Class/LogMask.h"
#include "SSL/ReplyRules.h"
#include "Base/TextConvert.h"

#include <cstring>

namespace {

constexpr const wchar_t* kFunction = L"OSSL::DownloadXFile";
// Sends of one chunk's command while the reply has no "Receive".
constexpr int kMaxSends = 4;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// What a "Receive" reply announces.
struct Announcement {
    int32_t count = 0;
    // Set only when the caller asked for encryption, so a "ReceivePKE" reply to a plain request is
    // handled as unencrypted.
    bool encrypted = false;
    bool archive = false;
};

// Reads the reply's tokens; false when there are fewer than three, no "Receive" in the first two,
// or no readable count. `announced` may be partly filled on false, so use it only after true.
bool ReadAnnouncement(const std::vector<std::string>& tokens, bool encryption, Announcement& announced)
{
    if (tokens.size() < 3)
        return false;
    const bool first = Contains(tokens[0], "Receive");
    if (!first && !Contains(tokens[1], "Receive"))
        return false;
    // The count stands two tokens after the "Receive" word: in "Receive x 4096 zip" it is
    // tokens[2], and one word in front of that moves it to tokens[3]. Three tokens pass the size
    // check above, so the shifted case needs the bounds check below.
    const size_t at = first ? 2 : 3;
    if (at >= tokens.size() || !ParseCount(tokens[at], announced.count))
        return false;
    announced.encrypted = encryption && (Contains(tokens[0], "ReceivePKE") || Contains(tokens[1], "ReceivePKE"));
    announced.archive = tokens.size() == 4 && tokens[3].rfind("zip", 0) == 0;
    return true;
}

} // namespace

int OSSL::FetchHostChunk(const XHash& chunk, ChunkWork& work)
{
    // The room serves the file's next chunk while the session goes on.
    const PayloadTransfer transfer(handOff_, true);
    const std::string hex = ToNarrow(HashToHex(chunk.digest));
    const std::string command = work.encryption ? "DOWNLOADPKE FILEDATA " + hex + " " + work.token + " -1\r\n"
                                                : "DOWNLOAD FILEDATA " + hex + " -1\r\n";
    XLOG(LogLevelDetail, kFunction, L"CMD: %s \r\n", MaskedForLog(command).c_str());
    bool announced = false;
    // A wait that ran out ends the session, so a late reply can never answer a resent command:
    // SendCMD refuses to send on it.
    for (int send = 0; send < kMaxSends && !announced; ++send) {
        if (!SendCMD(command, timeout))
            break;
        XLOG(LogLevelDetail, kFunction, L"RESULT: %s \r\n", ToWide(reply_).c_str());
        announced = Contains(reply_, "Receive");
    }
    // A copy, because the "OK" sent after the payload is a command too and puts its own answer in
    // reply_; the failure log below still needs the announcement.
    const std::string reply = reply_;
    Announcement announcement;
    if (!announced || !ReadAnnouncement(SplitTokens(reply), work.encryption, announcement)) {
        XLOG(LogLevelError, kFunction, L"Failed Download try on %s\r\n", ToWide(hex).c_str());
        // Without a "Receive" no payload was announced, so the session is left as it is.
        if (announced)
            EndSession(L"the chunk's announcement can't be read");
        return 0;
    }
    // Nothing larger than any stored form of this chunk is taken, and an empty payload is no chunk:
    // both are refused before the payload is asked for, so the session can't carry on.
    if (announcement.count <= 0 || static_cast<uint32_t>(announcement.count) > MaxStoredBytes(chunk.value)) {
        XLOG(LogLevelError, kFunction, L"Refused chunk %s of %i bytes\r\n", ToWide(hex).c_str(), announcement.count);
        EndSession(L"the chunk's announced size is not possible");
        return 0;
    }
    // The checks below read `count` bytes from the hand-off buffer, so exactly that many must have
    // arrived.
    if (!ReceivePayload(announcement.count) || PayloadReceived() != announcement.count) {
        XLOG(LogLevelError, kFunction, L"Length Received Mismatch %s\r\n", ToWide(hex).c_str());
        return 0;
    }
    // The closing acknowledgement; the payload is whole whatever its answer.
    SendCMD("OK\r\n", timeout);

    const uint8_t* bytes = handOff_.Payload();
    const uint32_t count = static_cast<uint32_t>(announcement.count);
    uint8_t got[16] = {};
    SourceEnd end = SourceEnd::Missing;
    if (announcement.archive) {
        end = UnpackAndCheck(bytes, count, chunk, work.unpacked.data(), work.Room(), got) ? SourceEnd::Verified
                                                                                          : SourceEnd::Missing;
    } else if (announcement.encrypted) {
        if (!work.canDecrypt) {
            XLOG(LogLevelError, kFunction, L"Encrypted chunk %s can't be decrypted with these options\r\n",
                 ToWide(hex).c_str());
            // The payload has already been read in full, so this failure does not end the session.
            return 0;
        }
        end = DecryptAndCheck(bytes, count, chunk, work, got);
    } else {
        end = RawOrArchiveCheck(bytes, count, chunk, work.unpacked.data(), work.Room(), got) ? SourceEnd::Verified
                                                                                             : SourceEnd::Missing;
    }
    if (end == SourceEnd::NoCipher)
        return -1;
    if (end != SourceEnd::Verified) {
        XLOG(LogLevelError, kFunction, L"DOWNLOAD FAILED HASH: %s \r\n", ToWide(hex).c_str());
        XLOG(LogLevelDetail, kFunction, L"DOWNLOAD FAILED HASH WAS: %s \r\n", HashToHex(got).c_str());
        XLOG(LogLevelDetail, kFunction, L"DOWNLOAD FAILED RESULT: %s \r\n", ToWide(reply).c_str());
        return 0;
    }
    XLOG(LogLevelDetail, kFunction, L"DOWNLOADED HASH: %s \r\n", ToWide(hex).c_str());
    return 1;
}

// The order matters: a verified chunk from an earlier source saves the later ones.
int OSSL::FetchChunk(const XHash& chunk, ChunkWork& work)
{
    XLOG(LogLevelDetail, kFunction, L"HASH: %s \r\n", HashToHex(chunk.digest).c_str());
    if (ChunkFromDestination(chunk, work) == SourceEnd::Verified)
        return 1;
    // This result decides what follows: only Missing lets a local repository's data area be tried,
    // while NoCipher ends the search before the host is asked.
    SourceEnd end = ChunkFromVolumeRepositories(chunk, work);
    if (end == SourceEnd::Missing && local_) {
        end = ChunkFromDataArea(dataArea_, chunk, work);
        if (end == SourceEnd::Missing && work.absentFromDataArea)
            chunkMissing_ = true;
    }
    if (end == SourceEnd::Verified)
        return 1;
    if (end == SourceEnd::NoCipher)
        return -1;
    if (local_)
        return 0;
    return FetchHostChunk(chunk, work);
}
