#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Class/XCatalogue.h"
#include "SSL/ChunkCrypt.h"
#include "Base/ScopedHandle.h"

// The sources a restored chunk can come from besides the repository host, cheapest first: a file
// on the destination that the inventory says holds it, then local repositories on this computer's
// volumes, then the connection's own local repository. Whatever the source, bytes count only when
// they hash to the chunk's digest; they end up in the work's unpacked buffer.

// Room for a chunk's bytes, never cleared first: only what a read or an unpack delivered is used,
// and pages never written cost no memory (ten download threads each hold room for 10 MiB chunks).
class ChunkBytes {
public:
    ChunkBytes() = default;
    // False when the memory isn't there; the room is then empty.
    bool Make(uint32_t size);
    uint8_t* data() { return bytes_.get(); }
    uint32_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_ = 0;
};

// The working storage of one file download, reused for every chunk of the file; owned by the
// download's thread.
struct ChunkWork {
    // Room for chunks of up to `longest` bytes (the file's longest): a small file costs little.
    // Throws std::bad_alloc when that room can't be had.
    explicit ChunkWork(uint32_t longest);
    uint32_t Room() const { return unpacked.size(); }
    uint32_t longest = 0;
    ChunkBytes unpacked; // one chunk, and one byte more
    // A stored chunk file read whole: made at the first chunk read from a local repository (a
    // download from the host never needs it).
    ChunkBytes stored;
    bool encryption = false;       // chunks go with the phrase's token
    bool canDecrypt = false;       // the option's value allows decryption
    std::string token;             // the phrase's token
    // The cipher, set up at the first encrypted chunk; false until then.
    bool cipherReady = false;
    ChunkCipher encrypt;
    ChunkCipher decrypt;
    // The file being written (its "part" temporary), when the download gives it: a plain stored
    // chunk is then unpacked straight into it at its place, in pieces of `piece`, and never held
    // whole. `inOutput` tells the download that the verified chunk is there already.
    HANDLE output = INVALID_HANDLE_VALUE;
    bool inOutput = false;
    // The system's error of a write into `output` that failed (0: none failed).
    unsigned long outputError = 0;
    ChunkBytes piece;
    // The record being downloaded, when the download says: the chunks its old version at the
    // destination holds are read through one handle, opened at the first of them (never again
    // after a failed open). The download drops the work before it places the file, since the
    // handle would block moving the old version aside.
    const XFile* restoring = nullptr;
    ScopedHandle ownOld;
    bool ownOldTried = false;
    // The last data area asked held no file of the chunk at all (not one that failed to verify).
    bool absentFromDataArea = false;
};

// How a source ended for one chunk.
enum class SourceEnd {
    Verified, // the chunk's bytes are in work.unpacked, or in work.output when work.inOutput
    Missing,  // not there, or nothing there verified: the next source
    NoCipher, // an encrypted chunk, but the cipher could not be set up
};

// The chunk from a file that holds it on the destination (read at its offset and hashed); the
// record being downloaded (work.restoring) through the work's one handle on it.
SourceEnd ChunkFromDestination(const XHash& chunk, ChunkWork& work);
// The chunk from a local repository "VUVOZAVI" at the root of one of this computer's volumes.
SourceEnd ChunkFromVolumeRepositories(const XHash& chunk, ChunkWork& work);
// The chunk from the data area of one local repository: "HEX.zip" first, then with a phrase each
// "HEX.TOKEN.*"; the first that decrypts, unpacks and verifies wins.
SourceEnd ChunkFromDataArea(const std::wstring& dataArea, const XHash& chunk, ChunkWork& work);

// Decrypts `count` stored bytes and unpacks and checks them into work.unpacked (`got` receives
// the digest of what came out, for the log).
SourceEnd DecryptAndCheck(const uint8_t* stored, uint32_t count, const XHash& chunk, ChunkWork& work, uint8_t* got);

// Where the volume repositories are looked for: the drive cache's list, unless a test gave its
// own (an empty function gives the cache's back).
using RepositoryRootsSource = std::function<std::vector<std::wstring>()>;
void SetRepositoryRootsSource(RepositoryRootsSource source);
