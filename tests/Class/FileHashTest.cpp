/*
 * Checks the file-hashing functions against fixed MD5 digests: hashing memory, a whole file, a
 * chunk at an offset, and a file cut into a list of chunks, as well as reading a small file whole.
 * The suite writes its input files once into a scratch folder, and each test gets a fresh
 * inventory, published through g_Inventory, in which HashXL counts its progress and stores
 * security streams. Most file tests run a table of cases in which a fault scope makes the backup
 * stream misbehave, a log capture collects the messages, and the error, digest or chunk list is
 * compared with the row. The last tests watch the count of provider acquisitions while threads
 * come and go, and put a foreign stream in front of the data.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Platform/BackupStream.h"
#include "Class/FileHash.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Unsigned 32 bits are enough for the sizes used here: the largest, 30 MiB, is 31,457,280.
constexpr uint32_t MiB = 1u << 20;

// Digests computed with md5sum and Python's hashlib while writing these tests.
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
// The 25 MiB pattern file (see Pattern): whole, its three 10 MiB chunks, its first 20 MiB.
constexpr const char* kPattern25Md5 = "a4a62cae27f7d728f729bb60b85f11d1";
constexpr const char* kPatternChunk0 = "45cb14ece9897323b3d11e670f34b518";
constexpr const char* kPatternChunk1 = "1d9f2651e87daeb4fb792fa349cb94bc";
constexpr const char* kPatternChunk2 = "a72a891678b5e436177917ea543efabc";
constexpr const char* kPattern20Md5 = "f8f51c97c66cca9f2707565d54680c95";
// Slices of the pattern: 1,000 bytes at 12,345; 14 bytes across the first chunk boundary.
constexpr const char* kSliceAt12345 = "cd06b1d83c947e1c1d96d02fa285fb84";
constexpr const char* kSliceAcrossChunks = "7e66af9a1cd29ac758cfc3a7782d5d9b";
// The first 600 KiB of the pattern in 256 KiB chunks.
constexpr const char* kPattern600KiB[] = {"79bb0afe516f43a9710fe1783bef93c6", "8a2455bdcef77e0b622aec8829499a47",
                                          "ab177d19a2dac00aeb977bc0897046ec"};

// Byte i of the pattern files: the top byte of i times Knuth's multiplicative constant (32 bits),
// so that no two chunks are alike.
std::string Pattern(size_t length)
{
    // The product wraps at 32 bits by design, which is why i is narrowed first. Byte 0 is 0x00;
    // byte 1 is the top byte of 0x9E3779B1, so 0x9E; byte 2 comes from 0x13C6EF362, which wraps to
    // 0x3C6EF362 and gives 0x3C. Changing this formula invalidates all the pattern digests above.
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((static_cast<uint32_t>(i) * 2654435761u) >> 24);
    return bytes;
}

// Reads exactly 16 bytes, the length of an MD5 digest, and writes the high half of each byte first
// in lower case: 0xAB becomes "ab". The expected digests are spelled the same way, so plain string
// comparison works.
std::string Hex(const uint8_t* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Puts the captured messages into one text, so that a test can search for a fragment without
// knowing which message holds it or how many were logged.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A value copy of one hash entry. Two lists of these compare element by element, so the order of
// the chunks counts as well as their digests and lengths.
struct Chunk {
    std::string digest;
    uint32_t length;
    bool operator==(const Chunk& other) const { return digest == other.digest && length == other.length; }
};

// Lets googletest print a chunk as digest/length when a comparison fails, instead of dumping the
// bytes of the object.
std::ostream& operator<<(std::ostream& out, const Chunk& chunk)
{
    return out << chunk.digest << "/" << chunk.length;
}

// Walks the links from first to null and copies digest and length out of each entry, so the result
// stays valid whatever happens to the list. Links without an item are skipped.
std::vector<Chunk> Chunks(const XLinkList& list)
{
    std::vector<Chunk> chunks;
    for (XLink* link = list.first; link != nullptr; link = link->next) {
        // The cast isn't checked at run time: only a list whose items are XHash may be passed in.
        const auto* hash = static_cast<const XHash*>(link->item);
        if (hash != nullptr)
            chunks.push_back({Hex(hash->digest), hash->value});
    }
    return chunks;
}

// The scratch folder and the pattern are static because they are costly to make and only read
// after that. The inventory belongs to a single test, so counters, flags and security entries
// don't carry over from one test to the next.
class FileHashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first, because Path dereferences folder_ and the writes below go
        // through Path.
        folder_ = new std::wstring(MakeScratchDir(L"FileHash"));
        // The sizes are picked for the chunking tests: 25 MiB leaves a short third chunk of 5 MiB,
        // 20 MiB is an exact multiple of 10 MiB, and 600 KiB leaves 88 KiB after two chunks of 256
        // KiB.
        pattern_ = new std::string(Pattern(25 * MiB));
        ASSERT_TRUE(WriteFileBytes(Path(L"pattern25.bin"), *pattern_));
        ASSERT_TRUE(WriteFileBytes(Path(L"pattern20.bin"), pattern_->substr(0, 20 * MiB)));
        ASSERT_TRUE(WriteFileBytes(Path(L"pattern600k.bin"), pattern_->substr(0, 600 * 1024)));
        ASSERT_TRUE(WriteFileBytes(Path(L"empty.bin"), ""));
        ASSERT_TRUE(WriteFileBytes(Path(L"abc.bin"), "abc"));
    }
    static void TearDownTestSuite()
    {
        delete pattern_;
        delete folder_;
    }
    void SetUp() override
    {
        inventory_ = std::make_unique<XInventory>();
        // The global only borrows the inventory. TearDown clears it before the fixture, and with
        // it inventory_, is destroyed, so it doesn't point at a dead object between tests.
        g_Inventory = inventory_.get();
    }
    void TearDown() override { g_Inventory = nullptr; }

    static std::wstring Path(const wchar_t* name) { return *folder_ + L"\\" + name; }

    // A file record as a loaded inventory holds it: a size and a descriptor index of its own.
    XFile* Record(uint64_t size)
    {
        XDir* root = inventory_->NewDir(nullptr, L"root");
        XFile* file = inventory_->NewFile(root, L"file.bin");
        // The record keeps a 64-bit size in two halves; the tests that read it back join them as
        // high << 32 | low.
        file->sizeHigh = static_cast<uint32_t>(size >> 32);
        file->sizeLow = static_cast<uint32_t>(size);
        // An arbitrary marker: the HashXL tests check that it is still 7 afterwards, which shows
        // that the new descriptor index goes into the result and not into the record.
        file->securityIndex = 7;
        return file;
    }

    static std::wstring* folder_;
    static std::string* pattern_;
    std::unique_ptr<XInventory> inventory_;
};

std::wstring* FileHashTest::folder_ = nullptr;
std::string* FileHashTest::pattern_ = nullptr;

TEST_F(FileHashTest, HashMemGivesKnownDigests)
{
    struct Case {
        std::string data;
        const char* md5;
    };
    const std::vector<Case> cases = {
        {"", kEmptyMd5},
        {"abc", kAbcMd5},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        Hashing::Md5Digest digest = {};
        EXPECT_EQ(HashMem(digest, static_cast<uint32_t>(c.data.size()), c.data.data()), 0);
        EXPECT_EQ(Hex(digest), c.md5) << c.data.size() << " bytes";
    }
    // With a length of zero the data pointer may be null, and the call still succeeds and gives
    // the digest of no data.
    Hashing::Md5Digest digest = {};
    EXPECT_EQ(HashMem(digest, 0, nullptr), 0);
    EXPECT_EQ(Hex(digest), kEmptyMd5);
}

TEST_F(FileHashTest, HashFileDigestsTheDataStream)
{
    struct Case {
        const wchar_t* name;
        const char* md5;
    };
    const Case cases[] = {{L"empty.bin", kEmptyMd5}, {L"abc.bin", kAbcMd5}, {L"pattern25.bin", kPattern25Md5}};
    for (const Case& c : cases) {
        Hashing::Md5Digest digest = {};
        EXPECT_EQ(HashFile(Path(c.name).c_str(), digest), 0);
        EXPECT_EQ(Hex(digest), c.md5);
    }
}

TEST_F(FileHashTest, HashFileFailuresLeaveTheDigestAlone)
{
    struct Case {
        const char* what;
        const wchar_t* name;
        BackupStreamFaults faults;
        int error;
        const char* logged;
    };
    // Builds the fault settings of a row in place: starts from the defaults and lets the row's
    // lambda change only the field it is about.
    auto make = [](auto set) {
        BackupStreamFaults faults;
        set(faults);
        return faults;
    };
    // The numbers in the logged texts are the Windows error codes the call returns: 38 is
    // ERROR_HANDLE_EOF and 13 is ERROR_INVALID_DATA. The shrinking file fails after 11 of its 25
    // MiB, so part of the data has already been hashed by then and the caller's digest must still
    // stay as it was.
    const std::vector<Case> cases = {
        {"missing file", L"missing.bin", {}, ERROR_FILE_NOT_FOUND, "Error opening file"},
        {"file in use", L"abc.bin", make([](BackupStreamFaults& f) { f.openError = ERROR_SHARING_VIOLATION; }),
         ERROR_SHARING_VIOLATION, "Error opening file"},
        {"file shrinks", L"pattern25.bin", make([](BackupStreamFaults& f) { f.shrinkAfter = 11 * MiB; }),
         ERROR_HANDLE_EOF, "BackupReadFile failed: 38"},
        {"another stream first", L"abc.bin",
         make([](BackupStreamFaults& f) { f.firstStreamId = BACKUP_ALTERNATE_DATA; }), ERROR_INVALID_DATA,
         "BackupRead SID failed: 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The faults have to be in force before the call under test and must not reach the next
        // row, so the scope object lives for one pass of the loop.
        BackupStreamFaultScope scope(c.faults);
        LogCapture capture(*folder_ + L"\\hashfile.log");
        Hashing::Md5Digest digest;
        // A recognisable filling: a digest that was not written still reads as "ab" sixteen times.
        std::memset(digest, 0xAB, sizeof(digest));
        EXPECT_EQ(HashFile(Path(c.name).c_str(), digest), c.error);
        EXPECT_EQ(Hex(digest), "abababababababababababababababab") << "written only when taken";
        EXPECT_NE(Joined(capture.Messages()).find(c.logged), std::string::npos);
    }
    // Short reads change nothing.
    BackupStreamFaults faults;
    // At most 1,000,003 bytes per read means at least 27 reads for the 25 MiB file, with ends that
    // don't fall on round block sizes.
    faults.maxDataRead = 1000003;
    BackupStreamFaultScope scope(faults);
    Hashing::Md5Digest digest = {};
    EXPECT_EQ(HashFile(Path(L"pattern25.bin").c_str(), digest), 0);
    EXPECT_EQ(Hex(digest), kPattern25Md5);
}

TEST_F(FileHashTest, ChunkReadsGiveTheBytesAtTheirOffset)
{
    struct Case {
        const char* what;
        const wchar_t* name;
        uint64_t offset;
        int32_t count;
        const char* md5;
    };
    // The offset may equal the file size as long as nothing is asked for, as in abc.bin at 3 with
    // count 0. The boundary slice starts 7 bytes before the 10 MiB mark and ends 7 bytes after it,
    // and the last chunk, 20 MiB plus 5 MiB, ends exactly at the end of the file.
    const std::vector<Case> cases = {
        {"a whole small file", L"abc.bin", 0, 3, kAbcMd5},
        {"nothing", L"abc.bin", 0, 0, kEmptyMd5},
        {"nothing at the end", L"abc.bin", 3, 0, kEmptyMd5},
        {"an empty file", L"empty.bin", 0, 0, kEmptyMd5},
        {"a slice", L"pattern25.bin", 12345, 1000, kSliceAt12345},
        {"across a chunk boundary", L"pattern25.bin", 10 * MiB - 7, 14, kSliceAcrossChunks},
        {"the first chunk", L"pattern25.bin", 0, 10 * MiB, kPatternChunk0},
        {"the last chunk", L"pattern25.bin", 20 * MiB, 5 * MiB, kPatternChunk2},
    };
    // Has to hold the largest count in the table, 10 MiB, because this overload of ReadFile is
    // given no capacity to check against.
    std::vector<uint8_t> buffer(10 * MiB + 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hashing::Md5Digest digest = {};
        EXPECT_EQ(Hashing::ReadFile(Path(c.name).c_str(), digest, c.offset, c.count, buffer.data(), 0), 0);
        EXPECT_EQ(Hex(digest), c.md5);
        // Only the 25 MiB file has its contents at hand in pattern_; for the small files the
        // digest alone is compared.
        if (std::wstring(c.name) == L"pattern25.bin") {
            EXPECT_EQ(std::memcmp(buffer.data(), pattern_->data() + c.offset, static_cast<size_t>(c.count)), 0);
        }
    }
}

TEST_F(FileHashTest, FailedChunkReadsZeroTheDigest)
{
    struct Case {
        const char* what;
        const wchar_t* name;
        uint64_t offset;
        int32_t count;
        BackupStreamFaults faults;
        int error;
        const char* logged; // when not quiet
    };
    auto make = [](auto set) {
        BackupStreamFaults faults;
        set(faults);
        return faults;
    };
    // abc.bin has 3 bytes, so offset 4 is a seek error, even though offset 3 is accepted above,
    // while offset 1 with count 3 seeks well and then runs out of data. In an empty file offset 1
    // fails even with a count of 0. The shrinking file ends 500 bytes into the requested 1,000,
    // and the bad sector sits at byte 999, the last one of the chunk.
    const std::vector<Case> cases = {
        {"missing file", L"missing.bin", 0, 3, {}, ERROR_FILE_NOT_FOUND, "Error opening file"},
        {"offset beyond the end", L"abc.bin", 4, 1, {}, ERROR_SEEK, "BackupSeekFile failed: 25"},
        {"offset in an empty file", L"empty.bin", 1, 0, {}, ERROR_SEEK, "BackupSeekFile failed: 25"},
        {"chunk running past the end", L"abc.bin", 1, 3, {}, ERROR_HANDLE_EOF, "BackupReadFile failed: 38"},
        {"negative count", L"abc.bin", 0, -1, {}, ERROR_INVALID_PARAMETER, ""},
        {"file shrinks", L"pattern25.bin", 10 * MiB, 1000,
         make([](BackupStreamFaults& f) { f.shrinkAfter = 10 * MiB + 500; }), ERROR_HANDLE_EOF,
         "BackupReadFile failed: 38"},
        {"bad sector", L"pattern25.bin", 0, 1000, make([](BackupStreamFaults& f) { f.dataErrorAt = 999; }), ERROR_CRC,
         "BackupReadFile failed: 23"},
        {"another stream first", L"abc.bin", 0, 3,
         make([](BackupStreamFaults& f) { f.firstStreamId = BACKUP_ALTERNATE_DATA; }), ERROR_INVALID_DATA,
         "BackupRead SID failed: 13"},
    };
    std::vector<uint8_t> buffer(4096);
    for (const Case& c : cases) {
        // The quiet flag affects only logging: the error code and the digest are checked the same
        // way in both passes.
        for (uint8_t quiet : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : ""));
            BackupStreamFaultScope scope(c.faults);
            LogCapture capture(*folder_ + L"\\readfile.log");
            Hashing::Md5Digest digest;
            std::memset(digest, 0xAB, sizeof(digest)); // what the last chunk left
            EXPECT_EQ(Hashing::ReadFile(Path(c.name).c_str(), digest, c.offset, c.count, buffer.data(), quiet), c.error);
            // Unlike HashFile, which leaves the digest alone on failure, a failed chunk read
            // overwrites it with zeros, so a digest variable reused from chunk to chunk doesn't
            // keep the earlier chunk's value.
            EXPECT_EQ(Hex(digest), std::string(32, '0'));
            const std::string logged = Joined(capture.Messages());
            if (quiet || *c.logged == '\0')
                EXPECT_EQ(logged, "");
            else
                EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
    }
    // Short reads are put together into the whole chunk.
    BackupStreamFaults faults;
    // The 1,000 bytes asked for can't arrive in one read of at most 777, so at least two have to
    // be joined, for example 777 and 223.
    faults.maxDataRead = 777;
    BackupStreamFaultScope scope(faults);
    Hashing::Md5Digest digest = {};
    EXPECT_EQ(Hashing::ReadFile(Path(L"pattern25.bin").c_str(), digest, 12345, 1000, buffer.data(), 0), 0);
    EXPECT_EQ(Hex(digest), kSliceAt12345);
}

TEST_F(FileHashTest, WholeReadsKeepToTheBuffer)
{
    const std::string contents = pattern_->substr(0, 5000);
    ASSERT_TRUE(WriteFileBytes(Path(L"whole.bin"), contents));
    struct Case {
        const char* what;
        const wchar_t* name;
        uint32_t capacity;
        int error;
        int32_t length;
    };
    // The capacity is inclusive: 5,000 bytes fit a buffer of 5,000, and with 4,999 the call fails
    // as a whole instead of returning a truncated file. An empty file needs no room at all, so a
    // capacity of 0 succeeds.
    const std::vector<Case> cases = {
        {"exactly the buffer", L"whole.bin", 5000, 0, 5000},
        {"a larger buffer", L"whole.bin", 8000, 0, 5000},
        {"one byte too many", L"whole.bin", 4999, ERROR_INSUFFICIENT_BUFFER, 0},
        {"an empty file", L"empty.bin", 0, 0, 0},
        {"missing file", L"missing.bin", 8000, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A guard after the buffer catches any byte written beyond its capacity.
        std::vector<uint8_t> buffer(c.capacity + 64, 0xEE);
        // Starts at -1 so that the 0 expected on failure must have been written by the call.
        int32_t length = -1;
        EXPECT_EQ(Hashing::ReadFile(Path(c.name).c_str(), buffer.data(), c.capacity, &length), c.error);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(c.length)),
                  contents.substr(0, static_cast<size_t>(c.length)));
        for (size_t i = c.capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
        if (c.error != 0) {
            for (size_t i = 0; i < c.capacity; ++i)
                ASSERT_EQ(buffer[i], 0xEE) << "nothing is read into a buffer that can't hold it";
        }
    }
}

TEST_F(FileHashTest, HashXLCutsTheDataIntoChunks)
{
    struct Case {
        const char* what;
        const wchar_t* name;
        uint64_t recordSize;
        uint32_t chunkSize;
        std::vector<Chunk> chunks;
    };
    // 600 KiB in chunks of 256 KiB gives 256, 256 and 88. The last row is a special case: abc.bin
    // holds 3 bytes, but a record of size 0 yields no chunks, a stream size of 0 and no reported
    // difference. Its security stream is recorded all the same.
    const std::vector<Case> cases = {
        {"25 MiB", L"pattern25.bin", 25 * MiB, Hashing::kChunkSize,
         {{kPatternChunk0, 10 * MiB}, {kPatternChunk1, 10 * MiB}, {kPatternChunk2, 5 * MiB}}},
        {"exactly 20 MiB: no empty chunk after the last", L"pattern20.bin", 20 * MiB, Hashing::kChunkSize,
         {{kPatternChunk0, 10 * MiB}, {kPatternChunk1, 10 * MiB}}},
        {"an empty file has no chunks", L"empty.bin", 0, Hashing::kChunkSize, {}},
        {"one small chunk", L"abc.bin", 3, Hashing::kChunkSize, {{kAbcMd5, 3}}},
        {"a recently changed file's chunks", L"pattern600k.bin", 600 * 1024, 256 * 1024,
         {{kPattern600KiB[0], 256 * 1024}, {kPattern600KiB[1], 256 * 1024}, {kPattern600KiB[2], 88 * 1024}}},
        {"a record of size 0", L"abc.bin", 0, Hashing::kChunkSize, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XFile* record = Record(c.recordSize);
        const XFile before = *record;
        // The inventory is shared by the rows and its counter keeps growing, so the check below
        // uses the increase over this one call.
        const uint64_t hashedBefore = inventory_->statistics.analyzeDone;
        // The chunks are collected in a list of the caller's own; the record's list must still be
        // empty after the call.
        XLinkList list;
        Hashing::HashXLResult result;
        EXPECT_EQ(HashXL(Path(c.name).c_str(), L"Verifying", *record, list, &result, c.chunkSize), 0);
        EXPECT_EQ(Chunks(list), c.chunks);
        EXPECT_FALSE(result.sizeDiffers);
        EXPECT_EQ(result.streamSize, c.recordSize);
        EXPECT_EQ(inventory_->statistics.analyzeDone - hashedBefore, c.recordSize);
        // The record keeps what the backup stored.
        EXPECT_EQ(record->sizeLow, before.sizeLow);
        EXPECT_EQ(record->securityIndex, 7);
        EXPECT_EQ(record->chunks.first, nullptr);
        // The file's security stream is in the table: its header, then the descriptor.
        ASSERT_NE(result.securityIndex, kNoSecurity);
        // The index is only good for a lookup once it is known to differ from kNoSecurity, hence
        // the ASSERT before this line.
        const std::vector<uint8_t> entry = inventory_->securityTable.At(result.securityIndex);
        BackupStreamHeader header;
        ASSERT_TRUE(DecodeStreamHeader(entry.data(), static_cast<DWORD>(entry.size()), header));
        EXPECT_EQ(header.id, static_cast<DWORD>(BACKUP_SECURITY_DATA));
        // The header takes 20 bytes and its size field counts only what follows, so header and
        // descriptor together must fill the entry exactly.
        EXPECT_EQ(header.size + 20, entry.size());
        EXPECT_TRUE(IsValidSecurityDescriptor(const_cast<uint8_t*>(entry.data() + 20)));
    }
}

TEST_F(FileHashTest, HashXLGoesByTheFileNotTheRecord)
{
    // The record claims 30 MiB; the file has 25: its chunks are the file's, the record keeps its size.
    XFile* record = Record(30 * MiB);
    XLinkList list;
    Hashing::HashXLResult result;
    LogCapture capture(*folder_ + L"\\hashxl.log");
    EXPECT_EQ(HashXL(Path(L"pattern25.bin").c_str(), nullptr, *record, list, &result), 0);
    EXPECT_NE(Joined(capture.Messages()).find("SidSize Different from file size"), std::string::npos);
    // A size mismatch is reported in the result and in the log but is not an error: the call
    // returns 0 and the list covers the whole file.
    EXPECT_TRUE(result.sizeDiffers);
    EXPECT_EQ(result.streamSize, 25u * MiB);
    EXPECT_EQ(static_cast<uint64_t>(record->sizeHigh) << 32 | record->sizeLow, 30u * MiB);
    const std::vector<Chunk> expected = {{kPatternChunk0, 10 * MiB}, {kPatternChunk1, 10 * MiB}, {kPatternChunk2, 5 * MiB}};
    EXPECT_EQ(Chunks(list), expected);
}

TEST_F(FileHashTest, HashXLUnderFaults)
{
    const std::vector<Chunk> whole = {{kPatternChunk0, 10 * MiB}, {kPatternChunk1, 10 * MiB}, {kPatternChunk2, 5 * MiB}};
    struct Case {
        const char* what;
        BackupStreamFaults faults;
        int error;
        bool descriptorRecorded;
        std::vector<Chunk> chunks;
        const char* logged;
    };
    auto make = [](auto set) {
        BackupStreamFaults faults;
        set(faults);
        return faults;
    };
    // The security stream is read before the data, so a file that shrinks at 15 MiB still has its
    // descriptor recorded, and the list keeps the finished first chunk without the partial second.
    // The descriptor limit includes the 20-byte header: 59,980 + 20 = 60,000 is accepted, 59,981
    // is not. A descriptor that is too big is logged and left out, but the chunks are still
    // complete and the call returns 0.
    const std::vector<Case> cases = {
        {"short reads of odd sizes", make([](BackupStreamFaults& f) { f.maxDataRead = 1000003; }), 0, true, whole, ""},
        {"file shrinks in the second chunk", make([](BackupStreamFaults& f) { f.shrinkAfter = 15 * MiB; }),
         ERROR_HANDLE_EOF, true, {{kPatternChunk0, 10 * MiB}}, "BackupReadFile failed: 38"},
        {"oversized descriptor", make([](BackupStreamFaults& f) { f.descriptorSize = 70000; }), 0, false, whole,
         "WTF ACL too big: 70000"},
        {"descriptor just too big", make([](BackupStreamFaults& f) { f.descriptorSize = 59981; }), 0, false, whole,
         "WTF ACL too big: 59981"},
        {"largest descriptor", make([](BackupStreamFaults& f) { f.descriptorSize = 59980; }), 0, true, whole, ""},
        {"another stream first", make([](BackupStreamFaults& f) { f.firstStreamId = BACKUP_ALTERNATE_DATA; }),
         ERROR_INVALID_DATA, false, {}, "BackupRead SID failed: 13"},
        {"file can't be opened", make([](BackupStreamFaults& f) { f.openError = ERROR_ACCESS_DENIED; }),
         ERROR_ACCESS_DENIED, false, {}, "Error opening file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XFile* record = Record(25 * MiB);
        BackupStreamFaultScope scope(c.faults);
        LogCapture capture(*folder_ + L"\\faults.log");
        XLinkList list;
        Hashing::HashXLResult result;
        EXPECT_EQ(HashXL(Path(L"pattern25.bin").c_str(), nullptr, *record, list, &result), c.error);
        // kNoSecurity in the result is how a caller learns that no descriptor was stored, even
        // when the call itself succeeded.
        EXPECT_EQ(result.securityIndex != kNoSecurity, c.descriptorRecorded);
        EXPECT_EQ(Chunks(list), c.chunks);
        EXPECT_EQ(record->securityIndex, 7);
        const std::string logged = Joined(capture.Messages());
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
}

TEST_F(FileHashTest, HashXLStopsWhenTheJobFails)
{
    XFile* record = Record(25 * MiB);
    // Marks the job as failed before hashing starts: HashXL must return ERROR_CANCELLED without
    // adding a chunk. The flag sits in this test's own inventory, so it ends with the test.
    inventory_->statistics.failed = 1;
    XLinkList list;
    EXPECT_EQ(HashXL(Path(L"pattern25.bin").c_str(), nullptr, *record, list), ERROR_CANCELLED);
    EXPECT_TRUE(Chunks(list).empty());
}

TEST_F(FileHashTest, OneProviderServesEveryThread)
{
    // Hashing acquires the provider once for the process, however much and on however many
    // threads it hashes.
    Hashing::Md5Digest first = {};
    // Hashes once before the count is taken, so that a first acquisition, if still due, isn't
    // charged to the threads below.
    HashMem(first, 3, "abc");
    const uint64_t before = Hashing::ProviderAcquisitions();
    // The second worker starts only after the first has ended, which shows that a thread's end
    // doesn't take the provider away from later threads.
    for (int round = 0; round < 2; ++round) {
        std::thread worker([] {
            for (int i = 0; i < 50; ++i) {
                Hashing::Md5Digest digest = {};
                HashMem(digest, 3, "abc");
                HashFile(Path(L"abc.bin").c_str(), digest);
            }
        });
        worker.join();
    }
    EXPECT_EQ(Hashing::ProviderAcquisitions() - before, 0u);
    EXPECT_LE(Hashing::ProviderAcquisitions(), 1u);
}

TEST_F(FileHashTest, ManyThreadsEndAfterHashing)
{
    // Upload threads come and go during a job, made by the system's thread call or by the
    // library's: every one hashes and ends, and the process survives every thread's end.
    const uint64_t before = Hashing::ProviderAcquisitions();
    // Each of the 4 rounds runs this on 25 library threads and the same work on 25 system threads,
    // 200 threads in all.
    const auto hash = []() {
        Hashing::Md5Digest digest = {};
        HashMem(digest, 3, "abc");
    };
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> workers;
        std::vector<HANDLE> natives;
        for (int t = 0; t < 25; ++t) {
            workers.emplace_back(hash);
            natives.push_back(CreateThread(
                nullptr, 0, [](void*) -> DWORD { Hashing::Md5Digest digest = {}; HashMem(digest, 3, "abc"); return 0; },
                nullptr, 0, nullptr));
            ASSERT_NE(natives.back(), nullptr);
        }
        for (std::thread& worker : workers)
            worker.join();
        // The handles come from CreateThread, so each has to be closed here. The wait is limited
        // to 60 seconds, so a thread that hangs at its end fails the test instead of blocking it.
        for (HANDLE native : natives) {
            EXPECT_EQ(WaitForSingleObject(native, 60000), WAIT_OBJECT_0);
            CloseHandle(native);
        }
    }
    // One acquisition is allowed here, unlike in the test above, because nothing is hashed before
    // the count is taken: run on its own, this test makes the first one itself.
    EXPECT_LE(Hashing::ProviderAcquisitions() - before, 1u);
}

} // namespace

// A stream the backup's analyzer passes over (an alternate data stream, a name) must not stop the
// hashing that uploads or verifies the same file: every reader finds the data stream behind it.
TEST_F(FileHashTest, EveryReadPassesOverStreamsBeforeTheData)
{
    // The third value, 101, is not a defined stream id, so readers must pass over streams they
    // don't know as well as the two known kinds. This differs from the firstStreamId fault in the
    // tests above, which makes HashFile, the chunk read and HashXL fail with ERROR_INVALID_DATA.
    for (DWORD leading : {DWORD(BACKUP_ALTERNATE_DATA), DWORD(BACKUP_OBJECT_ID), DWORD(BACKUP_DATA + 100)}) {
        SCOPED_TRACE(leading);
        BackupStreamFaults faults;
        faults.leadingStreamId = leading;
        BackupStreamFaultScope scope(faults);

        Hashing::Md5Digest digest = {};
        EXPECT_EQ(HashFile(Path(L"pattern25.bin").c_str(), digest), 0);
        EXPECT_EQ(Hex(digest), kPattern25Md5);
        EXPECT_EQ(HashFile(Path(L"empty.bin").c_str(), digest), 0);
        EXPECT_EQ(Hex(digest), kEmptyMd5);

        std::vector<uint8_t> buffer(10 * MiB);
        // The offset counts from the start of the data stream: with the leading stream in place,
        // 10 MiB must still give the second chunk.
        EXPECT_EQ(Hashing::ReadFile(Path(L"pattern25.bin").c_str(), digest, 10 * MiB, 10 * MiB, buffer.data(), 0), 0);
        EXPECT_EQ(Hex(digest), kPatternChunk1);

        int32_t length = -1;
        // The buffer is much larger, but 16 is the capacity the call is told, enough for the 3
        // bytes of abc.bin.
        EXPECT_EQ(Hashing::ReadFile(Path(L"abc.bin").c_str(), buffer.data(), 16, &length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length)), "abc");

        XFile* record = Record(25 * MiB);
        XLinkList list;
        Hashing::HashXLResult result;
        EXPECT_EQ(HashXL(Path(L"pattern25.bin").c_str(), nullptr, *record, list, &result), 0);
        const std::vector<Chunk> whole = {{kPatternChunk0, 10 * MiB}, {kPatternChunk1, 10 * MiB}, {kPatternChunk2, 5 * MiB}};
        EXPECT_EQ(Chunks(list), whole);
        EXPECT_NE(result.securityIndex, kNoSecurity) << "the descriptor behind the leading stream is recorded";
    }
}
