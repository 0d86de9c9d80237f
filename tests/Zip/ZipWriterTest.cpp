/*
 * Builds zip archives in memory and on disk through ZipWriter, then checks them byte by byte with
 * a small reader of its own, so a mistake in the writer can't hide behind a matching one in a
 * shared parser. An archive goes through Create, some Add calls and ZipClose; a memory archive is
 * fetched with GetMemory before the close, while a file is read back after it. ParseArchive turns
 * the bytes into ParsedItem records, and PlainData undoes encryption and compression to compare
 * content. Results are also read from g_ZipWriterError, which each thread sees separately and
 * later calls overwrite.
 */
#include <gtest/gtest.h>

#include "Zip/ZipCrypt.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipWriter.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Room for a memory archive holding this test program (a real executable) and a few small items:
// the program carries its debug information and grows with the engine, so a fixed capacity would
// sooner or later turn into a "memory full" failure of the test itself.
size_t RoomForSelf(const wchar_t* self)
{
    // If the attributes can't be read, size stays 0 and the 16 MiB minimum applies.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    size_t size = 0;
    if (GetFileAttributesExW(self, GetFileExInfoStandard, &data))
        size = (static_cast<size_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The margin is a sixteenth of the program plus 1 MiB for headers and the small items. A 160
    // MiB program gets 160 + 10 + 1 = 171 MiB; one below about 14 MiB gets the minimum.
    return std::max<size_t>(size_t{16} << 20, size + size / 16 + (size_t{1} << 20));
}


// The interoperability test also writes this to password.txt, beside the archives encrypted with
// it.
const char kArchivePassword[] = "Mightyquietriversflowoverstone";

// Zip numbers are little-endian: the bytes 17 0B give 0x0B17. The at() calls throw on a truncated
// archive instead of reading past its end.
uint32_t Get16(const std::string& b, size_t at)
{
    // Without the casts a byte of 0x80 or more would be sign-extended where char is signed, and
    // would spoil the upper bits.
    return static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8);
}

// Low half first, so the signature bytes 50 4B 01 02 read as 0x02014B50.
uint32_t Get32(const std::string& b, size_t at)
{
    return Get16(b, at) | (Get16(b, at + 2) << 16);
}

// What a test reads back of one item, from the archive's own bytes.
struct ParsedItem {
    std::string name;
    // Values that stand in both the local header and the central directory are kept apart, because
    // for encrypted items they differ on purpose.
    uint32_t localFlags, centralFlags, method, dosTime, dosDate;
    uint32_t localCrc, localCompressed, localUncompressed;
    // These come from the central directory, which is written once the sizes are known, so they
    // are the reference for the other copies.
    uint32_t crc, compressed, uncompressed, external, localOffset;
    // Unix times in whole seconds, from the extended timestamp extra field. The local header
    // carries all three, the central directory the last write alone.
    uint32_t utLastWrite, utLastAccess, utCreation, centralUtLastWrite;
    std::string data;          // the item's bytes as stored (encryption header included)
    bool hasDescriptor;
    // Meaningful when hasDescriptor is set; otherwise they stay zero.
    uint32_t descriptorCrc, descriptorCompressed, descriptorUncompressed;
};

// Reads the way an unzip tool does: from the end record to the central directory, and from each
// entry there to its local header and data. Layout mismatches are EXPECT failures, so parsing goes
// on and the caller still gets a list to examine.
std::vector<ParsedItem> ParseArchive(const std::string& zip)
{
    std::vector<ParsedItem> items;
    // The end record is 22 bytes when the archive has no comment, so it must be the very last
    // thing in the bytes.
    const size_t end = zip.size() - 22;
    EXPECT_EQ(zip.substr(end, 4), std::string("PK\x05\x06", 4));
    const uint32_t count = Get16(zip, end + 10);
    // The count for this disk and the count for the whole archive agree in an archive that isn't
    // split.
    EXPECT_EQ(Get16(zip, end + 8), count);
    const uint32_t directorySize = Get32(zip, end + 12);
    size_t at = Get32(zip, end + 16);
    // The directory must touch the end record, with no gap or overlap.
    EXPECT_EQ(at + directorySize, end);
    for (uint32_t i = 0; i < count; ++i) {
        // The braces zero the numbers, so an item without a descriptor doesn't carry values from
        // the one before.
        ParsedItem item{};
        EXPECT_EQ(zip.substr(at, 4), std::string("PK\x01\x02", 4));
        EXPECT_EQ(Get16(zip, at + 4), 0x0B17u);
        EXPECT_EQ(Get16(zip, at + 6), 20u);
        item.centralFlags = Get16(zip, at + 8);
        item.method = Get16(zip, at + 10);
        item.dosTime = Get16(zip, at + 12);
        item.dosDate = Get16(zip, at + 14);
        item.crc = Get32(zip, at + 16);
        item.compressed = Get32(zip, at + 20);
        item.uncompressed = Get32(zip, at + 24);
        const uint32_t nameLength = Get16(zip, at + 28);
        // The central extra field is 4 bytes of tag and length, 1 of flags and 4 of last-write
        // time: 9 in all, of which the length field counts 5.
        EXPECT_EQ(Get16(zip, at + 30), 9u);
        EXPECT_EQ(Get16(zip, at + 32), 0u);
        item.external = Get32(zip, at + 38);
        item.localOffset = Get32(zip, at + 42);
        item.name = zip.substr(at + 46, nameLength);
        // The fixed part of a central header is 46 bytes, followed by the name and then the extra
        // field.
        const size_t extra = at + 46 + nameLength;
        EXPECT_EQ(Get16(zip, extra), 0x5455u);
        EXPECT_EQ(Get16(zip, extra + 2), 5u);
        item.centralUtLastWrite = Get32(zip, extra + 5);
        // No item comment follows (its length was checked above), so the next header starts right
        // after the 9 extra bytes.
        at = extra + 9;

        const size_t local = item.localOffset;
        EXPECT_EQ(zip.substr(local, 4), std::string("PK\x03\x04", 4));
        item.localFlags = Get16(zip, local + 6);
        EXPECT_EQ(Get16(zip, local + 8), item.method);
        item.localCrc = Get32(zip, local + 14);
        item.localCompressed = Get32(zip, local + 18);
        item.localUncompressed = Get32(zip, local + 22);
        EXPECT_EQ(zip.substr(local + 30, nameLength), item.name);
        // The local extra field has three times instead of one: 4 + 1 + 3 * 4 = 17 bytes, of which
        // its own length field counts 13.
        EXPECT_EQ(Get16(zip, local + 28), 17u);
        const size_t localExtra = local + 30 + nameLength;
        EXPECT_EQ(Get16(zip, localExtra), 0x5455u);
        EXPECT_EQ(Get16(zip, localExtra + 2), 13u);
        // Flag bits 1, 2 and 4 say that last write, last access and creation are all present, in
        // that order.
        EXPECT_EQ(static_cast<unsigned char>(zip[localExtra + 4]), 7u);
        item.utLastWrite = Get32(zip, localExtra + 5);
        item.utLastAccess = Get32(zip, localExtra + 9);
        item.utCreation = Get32(zip, localExtra + 13);
        const size_t data = localExtra + 17;
        // The length has to come from the central directory: an encrypted deflated item has 0 in
        // its local header.
        item.data = zip.substr(data, item.compressed);
        const size_t after = data + item.compressed;
        // What follows an item is a descriptor, the next local header or the central directory.
        // Their signatures differ in the last two bytes, so four bytes settle which it is.
        item.hasDescriptor = zip.substr(after, 4) == std::string("PK\x07\x08", 4);
        if (item.hasDescriptor) {
            item.descriptorCrc = Get32(zip, after + 4);
            item.descriptorCompressed = Get32(zip, after + 8);
            item.descriptorUncompressed = Get32(zip, after + 12);
        }
        items.push_back(item);
    }
    return items;
}

// Inflates a complete stream held in memory. Anything but a clean end of stream is reported as a
// test failure, and the output so far is returned.
std::string Inflate(const std::string& deflated)
{
    z_stream z{};
    // Negative window bits select raw deflate, without the zlib header and checksum, which is how
    // zip stores it; 15 allows the full 32 KiB window.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out;
    // zlib's input pointer may not be const, depending on how it is built; inflate doesn't write
    // through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    char buffer[65536];
    int status = Z_OK;
    // Truncated input can't loop forever: once no progress is possible inflate returns
    // Z_BUF_ERROR, which ends the loop and fails the check below.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof(buffer);
        status = inflate(&z, Z_NO_FLUSH);
        // avail_out is the part of the buffer left unused, so the difference is what this round
        // produced.
        out.append(buffer, sizeof(buffer) - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// The item's plain data: decrypted (checking the check byte) and inflated as its method says.
std::string PlainData(const ParsedItem& item, const char* password)
{
    std::string data = item.data;
    if (password != nullptr) {
        // The cipher's keys change with each byte, so decryption has to begin at the encryption
        // header and run in order; starting at the data itself would give garbage.
        ZipCryptKeys keys(password);
        for (char& c : data)
            c = static_cast<char>(keys.Decrypt(static_cast<uint8_t>(c)));
        // The last of the 12 header bytes must equal the high byte of the DOS time. For 10:20:31
        // the time is 0x528F, so the byte is 0x52. The time serves here because the CRC isn't
        // known yet when the header is written.
        EXPECT_EQ(static_cast<unsigned char>(data[11]), item.dosTime >> 8) << "check byte";
        data = data.substr(12);
    }
    // Method 8 is deflate; otherwise the bytes are taken as stored. Decryption comes first because
    // the writer encrypts what it has already compressed.
    return item.method == 8 ? Inflate(data) : data;
}

// CRC-32 as zip defines it, computed over the plain data, before compression and encryption.
uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// GetMemory finishes the archive, so call this after the last Add; a later one is refused with
// ZipFinished. The returned string is a copy, which is why tests may parse it after ZipClose.
std::string MemoryArchive(ZipHandle* zip)
{
    void* address = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ZipWriter::GetMemory(zip, &address, &length), ZipOk);
    return std::string(static_cast<const char*>(address), length);
}

// Repeatable text that compresses well: the number runs from 0 to 96 and starts again. Whole lines
// are added until there is enough, then the last is cut to give exactly the size asked for.
std::string Text(size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i % 97) + " of some text that repeats now and then\n";
    text.resize(size);
    return text;
}

class ZipWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the folder's, so tests using the same file names stay apart.
        // Widening it char by char is enough for names that are plain ASCII identifiers.
        scratch_ = MakeScratchDir(L"ZipWriter-" + std::wstring(info->name(), info->name() + strlen(info->name())));
    }
    // Has no trailing separator; tests add one before a file name.
    std::wstring scratch_;
};

TEST_F(ZipWriterTest, ArchiveWithoutItemsIsTheEndRecordAlone)
{
    ZipHandle* memory = ZipWriter::Create(nullptr, 1000, ZipFromMemory, nullptr);
    ASSERT_NE(memory, nullptr);
    // The signature and 18 zero bytes make 22: counts, directory size, directory offset and
    // comment length are all 0.
    EXPECT_EQ(MemoryArchive(memory), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(ZipClose(memory), ZipOk);

    const std::wstring path = scratch_ + L"\\empty.zip";
    ZipHandle* file = ZipWriter::Create(path.c_str(), 0, ZipFromFile, kArchivePassword);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ZipClose(file), ZipOk);
    // The password changes nothing here, since encryption adds bytes per item and there are none.
    EXPECT_EQ(ReadFileBytes(path).size(), 22u);
}

// Runs three items through each of the four pairings of output and password. The names decide the
// method: an upper-case .ZIP is stored, while .zipx and a name without extension are deflated, so
// the extension is matched whole and without regard to case.
TEST_F(ZipWriterTest, ItemsInEveryCombinationOfOutputPasswordAndMethod)
{
    const std::string content = Text(100000);
    const std::wstring source = scratch_ + L"\\source.txt";
    ASSERT_TRUE(WriteFileBytes(source, content));
    for (bool inMemory : {false, true}) {
        for (const char* password : {static_cast<const char*>(nullptr), kArchivePassword}) {
            SCOPED_TRACE(std::string(inMemory ? "memory" : "file") + (password ? " encrypted" : " plain"));
            const std::wstring path = scratch_ + L"\\archive.zip";
            ZipHandle* zip = inMemory ? ZipWriter::Create(nullptr, 1 << 20, ZipFromMemory, password)
                                      : ZipWriter::Create(path.c_str(), 0, ZipFromFile, password);
            ASSERT_NE(zip, nullptr);
            EXPECT_EQ(ZipWriter::Add(zip, L"DATA\\X.ZIP", content.data(), static_cast<uint32_t>(content.size()),
                                     ZipFromMemory),
                      ZipOk);
            // A file's size is taken from the file, so 0 is passed; the same 0 for a memory source
            // is refused.
            EXPECT_EQ(ZipWriter::Add(zip, L"a.zipx", source.c_str(), 0, ZipFromFile), ZipOk);
            // A single byte is deflated too, although that makes it larger.
            EXPECT_EQ(ZipWriter::Add(zip, L"noext", content.data(), 1, ZipFromMemory), ZipOk);
            EXPECT_EQ(g_ZipWriterError, ZipOk);
            std::string archive;
            // The order differs by output: memory has to be copied before ZipClose, and a file is
            // complete only after it.
            if (inMemory) {
                archive = MemoryArchive(zip);
                EXPECT_EQ(ZipClose(zip), ZipOk);
            } else {
                EXPECT_EQ(ZipClose(zip), ZipOk);
                archive = ReadFileBytes(path);
            }
            const std::vector<ParsedItem> items = ParseArchive(archive);
            ASSERT_EQ(items.size(), 3u);
            // The backslash given to Add must come out as the forward slash that zip names use.
            const struct {
                const char* name;
                uint32_t method;
                std::string data;
            } expected[] = {{"DATA/X.ZIP", 0, content}, {"a.zipx", 8, content}, {"noext", 8, content.substr(0, 1)}};
            for (size_t i = 0; i < 3; ++i) {
                const ParsedItem& item = items[i];
                SCOPED_TRACE(item.name);
                EXPECT_EQ(item.name, expected[i].name);
                EXPECT_EQ(item.method, expected[i].method);
                EXPECT_EQ(item.crc, Crc(expected[i].data));
                EXPECT_EQ(item.uncompressed, expected[i].data.size());
                EXPECT_EQ(PlainData(item, password), expected[i].data);
                if (password != nullptr) {
                    // Encrypted: the local header can't be rewritten, so a descriptor follows.
                    EXPECT_EQ(item.localFlags, 9u);
                    // 9 is bit 0 (encrypted) plus bit 3 (a descriptor follows the data).
                    EXPECT_EQ(item.centralFlags, 9u);
                    EXPECT_TRUE(item.hasDescriptor);
                    EXPECT_EQ(item.localCrc, 0u);
                    EXPECT_EQ(item.descriptorCrc, item.crc);
                    EXPECT_EQ(item.descriptorCompressed, item.compressed);
                    EXPECT_EQ(item.descriptorUncompressed, item.uncompressed);
                    // A stored item's final size is known beforehand, so the local header already
                    // has it: 100000 + 12 = 100012 for the first item. A deflated size isn't known
                    // yet and stays 0.
                    EXPECT_EQ(item.localCompressed, item.method == 0 ? item.compressed : 0u);
                    if (item.method == 0) {
                        EXPECT_EQ(item.compressed, expected[i].data.size() + 12);
                    }
                } else {
                    // 2 is the deflate option bit for maximum compression; a stored item has no
                    // option to declare.
                    const uint32_t flags = item.method == 8 ? 2u : 0u;
                    EXPECT_EQ(item.localFlags, flags);
                    EXPECT_EQ(item.centralFlags, flags);
                    EXPECT_FALSE(item.hasDescriptor);
                    EXPECT_EQ(item.localCrc, item.crc);
                    EXPECT_EQ(item.localCompressed, item.compressed);
                    EXPECT_EQ(item.localUncompressed, item.uncompressed);
                }
                // Holds with and without a password, because the plain size is known before any
                // data is written.
                EXPECT_EQ(item.localUncompressed, item.uncompressed);
            }
            EXPECT_LT(items[1].compressed, content.size() / 4) << "deflated";
            // An item from memory has no file to take attributes from: the upper half is the Unix
            // type of a regular file without permission bits, and the DOS half is empty.
            EXPECT_EQ(items[0].external, 0x80000000u);
        }
    }
}

// Adds five files that differ in time, attributes and content, and checks what each one's headers
// say about it.
TEST_F(ZipWriterTest, FileItemsCarryTheFilesTimesAndAttributes)
{
    const std::wstring plain = scratch_ + L"\\plain.txt";
    const std::wstring readOnly = scratch_ + L"\\readonly.txt";
    const std::wstring fakeExe = scratch_ + L"\\fake.exe";
    const std::wstring shortMz = scratch_ + L"\\short.exe";
    ASSERT_TRUE(WriteFileBytes(plain, "plain"));
    ASSERT_TRUE(WriteFileBytes(readOnly, "read only"));
    std::string pe(200, '\0');
    // The smallest layout that passes for an executable: MZ at the start, and at offset 60 the
    // position, 100, where PE stands.
    pe[0] = 'M', pe[1] = 'Z', pe[60] = 100, pe[100] = 'P', pe[101] = 'E';
    ASSERT_TRUE(WriteFileBytes(fakeExe, pe));
    ASSERT_TRUE(WriteFileBytes(shortMz, "MZ" + std::string(38, 'x'))); // 40 bytes: too short
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);

    // A last-write time of 2011-03-04 10:20:31 UTC.
    SYSTEMTIME when = {2011, 3, 5, 4, 10, 20, 31, 0};
    FILETIME stamp;
    ASSERT_TRUE(SystemTimeToFileTime(&when, &stamp));
    HANDLE h = CreateFileW(plain.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The null arguments leave creation and access time alone.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &stamp));
    // The handle was opened without sharing, so it must be closed before Add can open the file.
    CloseHandle(h);
    // Set after the content is written, because a read-only file can't be opened for writing.
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

    ZipHandle* zip = ZipWriter::Create(nullptr, RoomForSelf(self), ZipFromMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    for (const std::wstring* path : {&plain, &readOnly, &fakeExe, &shortMz}) {
        // The extra 1 skips the separator, leaving the bare file name.
        const std::wstring name = path->substr(scratch_.size() + 1);
        EXPECT_EQ(ZipWriter::Add(zip, name.c_str(), path->c_str(), 0, ZipFromFile), ZipOk);
    }
    EXPECT_EQ(ZipWriter::Add(zip, L"self.exe", self, 0, ZipFromFile), ZipOk);
    const std::vector<ParsedItem> items = ParseArchive(MemoryArchive(zip));
    ZipClose(zip);
    // Windows won't delete a read-only file. Clearing the attribute before the assertion below
    // means a failure there can't leave it set.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(items.size(), 5u);

    const ParsedItem& stamped = items[0];
    // DOS times count in steps of two seconds, so 31 seconds become 15. The hour checked next is
    // the UTC one, so the result doesn't depend on the machine's time zone.
    EXPECT_EQ(stamped.dosTime & 0x1F, 15u);
    EXPECT_EQ(stamped.dosTime >> 11, 10u);
    EXPECT_EQ((stamped.dosTime >> 5) & 0x3F, 20u);
    // Year since 1980, month and day share 16 bits: 31 << 9 | 3 << 5 | 4 = 15972.
    EXPECT_EQ(stamped.dosDate, ((2011u - 1980) << 9) | (3 << 5) | 4);
    // Unlike the DOS time, this keeps the odd second.
    EXPECT_EQ(stamped.utLastWrite, 1299234031u);
    EXPECT_EQ(stamped.centralUtLastWrite, 1299234031u);

    const uint32_t archiveBit = FILE_ATTRIBUTE_ARCHIVE;
    // The modes are a Unix regular file with owner rights: 0x8180 is octal 0600, 0x8100 is 0400
    // for read-only, 0x81C0 is 0700 for an executable. Content decides the last one: short.exe
    // gets 0600 despite its extension.
    struct {
        const ParsedItem& item;
        uint32_t mode;
        bool readOnly;
    } cases[] = {{items[0], 0x8180, false}, {items[1], 0x8100, true}, {items[2], 0x81C0, false},
                 {items[3], 0x8180, false}, {items[4], 0x81C0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.name);
        EXPECT_EQ(c.item.external >> 16, c.mode);
        EXPECT_EQ((c.item.external & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
        // Below the Unix mode only the read-only, hidden, system, directory and archive bits
        // (together 0x37) may appear.
        EXPECT_EQ(c.item.external & ~(0x37u | 0xFFFF0000u), 0u);
        (void)archiveBit;
    }
}

// Finds the exact limit with an item of 1052 bytes: a capacity of 1052 is refused and 1053
// accepted.
TEST_F(ZipWriterTest, MemoryArchiveHoldsAtMostCapacityMinusOneBytes)
{
    const std::string data(1000, 'z');
    // A stored item's exact size: local header, name, extra and data.
    const uint32_t itemBytes = 30 + 5 + 17 + 1000;
    for (uint32_t capacity : {itemBytes, itemBytes + 1}) {
        SCOPED_TRACE(capacity);
        // The 64 bytes after the capacity are filled with a marker, so a write beyond the limit
        // shows up.
        std::vector<uint8_t> block(capacity + 64, 0xAB);
        ZipHandle* zip = ZipWriter::Create(block.data(), capacity, ZipFromMemory, nullptr);
        ASSERT_NE(zip, nullptr);
        const int32_t result = ZipWriter::Add(zip, L"x.zip", data.data(), 1000, ZipFromMemory);
        if (capacity == itemBytes) {
            EXPECT_NE(result, ZipOk);
            // A failed write spoils the whole archive: even an item of one byte is refused
            // afterwards, with a result that tells this from a new failure.
            EXPECT_EQ(ZipWriter::Add(zip, L"y.zip", data.data(), 1, ZipFromMemory), ZipEarlierFailure);
            EXPECT_EQ(g_ZipWriterError, ZipEarlierFailure);
        } else {
            EXPECT_EQ(result, ZipOk);
        }
        ZipClose(zip);
        // Checked after ZipClose, so that whatever closing writes is covered as well.
        for (size_t i = capacity; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0xAB) << "written past the capacity at " << i;
    }
}

// Each Add succeeds here and the failure comes in the finish, which must then hand out no address
// and no length.
TEST_F(ZipWriterTest, MemoryArchiveWithoutRoomForItsDirectoryIsNotGiven)
{
    const std::string data = Text(3000);
    for (const char* password : {static_cast<const char*>(nullptr), kArchivePassword}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        // The same item in a roomy archive gives the sizes of its parts.
        ZipHandle* roomy = ZipWriter::Create(nullptr, 1 << 20, ZipFromMemory, password);
        ASSERT_EQ(ZipWriter::Add(roomy, L"a.txt", data.data(), 3000, ZipFromMemory), ZipOk);
        const std::string whole = MemoryArchive(roomy);
        ZipClose(roomy);
        const uint32_t full = static_cast<uint32_t>(whole.size());
        // The directory's offset stands 16 bytes into the 22-byte end record. It is also where the
        // item ends, so a capacity just above it holds the item but not its central header.
        const uint32_t directory = Get32(whole, full - 22 + 16);

        // The item always fits; what follows it may not. The block holds capacity - 1 bytes.
        const struct {
            uint32_t capacity;
            int32_t result;
        } cases[] = {
            {directory + 10, ZipWriteFailed}, // the central header is cut
            {full, ZipWriteFailed},           // the end record is cut
            {full + 1, ZipOk},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.capacity);
            ZipHandle* zip = ZipWriter::Create(nullptr, c.capacity, ZipFromMemory, password);
            ASSERT_EQ(ZipWriter::Add(zip, L"a.txt", data.data(), 3000, ZipFromMemory), ZipOk);
            // Starting from values that can't be right shows that GetMemory sets both outputs on
            // failure too.
            void* address = reinterpret_cast<void*>(1);
            uint32_t length = 7;
            // Asked twice: the finish happens once, and its result stays.
            for (int call = 0; call < 2; ++call) {
                EXPECT_EQ(ZipWriter::GetMemory(zip, &address, &length), c.result);
                EXPECT_EQ(g_ZipWriterError, c.result);
                EXPECT_EQ(address == nullptr, c.result != ZipOk);
                EXPECT_EQ(length, c.result == ZipOk ? full : 0u);
            }
            // Closing reports the finish's result once more, so a caller that checks ZipClose
            // alone still learns of the failure.
            EXPECT_EQ(ZipClose(zip), c.result);
        }
    }
}

TEST_F(ZipWriterTest, OutputThatFillsDuringCompressionFailsTheItem)
{
    // Random letters: compressible, but far from fitting the larger capacity.
    std::string data(3 << 20, 'a');
    // A fixed seed gives the same letters on each run. The letters come from the upper bits, since
    // the low bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    // 26 equally likely letters need about 4.7 bits each, so 3 MiB shrink to roughly 1.8 MB, more
    // than the largest capacity. At 100 the headers (30 + 7 + 17, and 12 for encryption) still fit
    // and the data doesn't.
    for (uint32_t capacity : {100u, 20000u, 1u << 20}) {
        SCOPED_TRACE(capacity);
        std::vector<uint8_t> block(capacity + 64, 0xCD);
        ZipHandle* zip = ZipWriter::Create(block.data(), capacity, ZipFromMemory, kArchivePassword);
        ASSERT_NE(zip, nullptr);
        EXPECT_NE(ZipWriter::Add(zip, L"big.txt", data.data(), static_cast<uint32_t>(data.size()), ZipFromMemory),
                  ZipOk);
        EXPECT_EQ(ZipWriter::Add(zip, L"next.txt", data.data(), 10, ZipFromMemory), ZipEarlierFailure);
        ZipClose(zip);
        for (size_t i = capacity; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0xCD) << "written past the capacity at " << i;
    }
}

// Distinguishes refusals, which leave an archive usable, from states in which it takes no more
// items.
TEST_F(ZipWriterTest, BadArgumentsAndStates)
{
    const char data[] = "data";
    EXPECT_EQ(ZipWriter::Add(nullptr, L"a", data, 4, ZipFromMemory), ZipBadArgument);
    EXPECT_EQ(ZipClose(nullptr), ZipBadArgument);
    void* address = reinterpret_cast<void*>(1);
    uint32_t length = 7;
    EXPECT_EQ(ZipWriter::GetMemory(nullptr, &address, &length), ZipBadArgument);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(length, 0u);

    // No capacity counts as a full memory; an unknown kind, as below, counts as a bad argument.
    EXPECT_EQ(ZipWriter::Create(nullptr, 0, ZipFromMemory, nullptr), nullptr);
    EXPECT_EQ(g_ZipWriterError, ZipMemoryFull);
    EXPECT_EQ(ZipWriter::Create(nullptr, 100, 5, nullptr), nullptr);
    EXPECT_EQ(g_ZipWriterError, ZipBadArgument);
    const std::wstring missingFolder = scratch_ + L"\\missing\\a.zip";
    EXPECT_EQ(ZipWriter::Create(missingFolder.c_str(), 0, ZipFromFile, nullptr), nullptr);
    EXPECT_EQ(g_ZipWriterError, ZipNoFile);

    ZipHandle* zip = ZipWriter::Create(nullptr, 100000, ZipFromMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    const std::wstring missingFile = scratch_ + L"\\nothing.txt";
    // 259 is the longest name accepted and 260 the first refused. The limit counts UTF-8 bytes, so
    // 130 two-byte characters are already too many.
    const std::wstring name259 = std::wstring(255, L'n') + L".txt";
    const std::wstring name260 = std::wstring(256, L'n') + L".txt";
    const std::wstring wide130 = std::wstring(130, L'\u00E9'); // 260 bytes in UTF-8
    // The rows run against one archive in this order. The two accepted rows come last to prove
    // that the refusals before them did no harm.
    const struct {
        const wchar_t* name;
        const void* source;
        uint32_t size;
        int kind;
        int32_t result;
    } cases[] = {
        {L"", data, 4, ZipFromMemory, ZipBadArgument},
        {nullptr, data, 4, ZipFromMemory, ZipBadArgument},
        {L"a", nullptr, 4, ZipFromMemory, ZipBadArgument},
        {L"a", data, 0, ZipFromMemory, ZipBadArgument},
        {L"a", data, 4, ZipFromHandle, ZipBadArgument},
        {L"a", data, 4, 9, ZipBadArgument},
        {L"a", missingFile.c_str(), 0, ZipFromFile, ZipNoFile},
        {name260.c_str(), data, 4, ZipFromMemory, ZipBadArgument},
        {wide130.c_str(), data, 4, ZipFromMemory, ZipBadArgument},
        {name259.c_str(), data, 4, ZipFromMemory, ZipOk},
        {L"after refusals", data, 4, ZipFromMemory, ZipOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZipWriter::Add(zip, c.name, c.source, c.size, c.kind), c.result)
            << (c.name ? std::wstring(c.name).size() : 0);
        // The thread's result must follow each call, and go back to ZipOk after a success.
        EXPECT_EQ(g_ZipWriterError, c.result);
    }
    const std::vector<ParsedItem> items = ParseArchive(MemoryArchive(zip));
    // Only the two accepted rows left an item; a refused one must leave no bytes or directory
    // entry behind.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name.size(), 259u);
    // Fetching the memory above has finished the archive. The refused Add doesn't spoil it, so
    // ZipClose still reports success.
    EXPECT_EQ(ZipWriter::Add(zip, L"late", data, 4, ZipFromMemory), ZipFinished);
    EXPECT_EQ(ZipClose(zip), ZipOk);

    const std::wstring path = scratch_ + L"\\file.zip";
    ZipHandle* file = ZipWriter::Create(path.c_str(), 0, ZipFromFile, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ZipWriter::GetMemory(file, &address, &length), ZipNotInMemory);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(ZipClose(file), ZipOk);
}

TEST_F(ZipWriterTest, ItemsOf4GiBAreRefusedNotWrapped)
{
    const std::wstring big = scratch_ + L"\\big.bin";
    HANDLE h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // 4294967296 is one more than a 32-bit size can hold; cut to 32 bits it would be 0 and pass
    // for an empty file.
    size.QuadPart = 0x100000000LL; // sparse: nothing is really written
    ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    ZipHandle* zip = ZipWriter::Create(nullptr, 100000, ZipFromMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    // Refused before anything is written, which is why the small item after it still goes in and
    // is the only one found.
    EXPECT_EQ(ZipWriter::Add(zip, L"big.bin", big.c_str(), 0, ZipFromFile), ZipBadArgument);
    EXPECT_EQ(ZipWriter::Add(zip, L"small", "x", 1, ZipFromMemory), ZipOk);
    EXPECT_EQ(ParseArchive(MemoryArchive(zip)).size(), 1u);
    ZipClose(zip);
    DeleteFileW(big.c_str());
}

TEST_F(ZipWriterTest, ResultAndEncryptionHeaderAreOwnedByEachThread)
{
    // Two threads that start together: a per-thread pseudo-random generator would give both the
    // same header; and each sees only its own result.
    std::string headers[2];
    // Each thread writes only its own element, so no lock is needed; the joins make both visible
    // here.
    int32_t results[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &headers, &results]() {
            ZipHandle* zip = ZipWriter::Create(nullptr, 10000, ZipFromMemory, kArchivePassword);
            // Kept in a local because the deliberate failure below replaces this thread's
            // g_ZipWriterError.
            const int32_t added = ZipWriter::Add(zip, L"F", "same", 4, ZipFromMemory);
            if (t == 1)
                ZipWriter::Add(nullptr, L"F", "same", 4, ZipFromMemory); // this thread's failure only
            // Read before MemoryArchive, whose GetMemory call sets the result again.
            results[t] = g_ZipWriterError;
            const std::vector<ParsedItem> items = ParseArchive(MemoryArchive(zip));
            // The twelfth header byte is left out because it comes from the item's time, not from
            // chance. With the same password, equal random bytes would give equal stored bytes, so
            // comparing them encrypted is enough.
            if (added == ZipOk && items.size() == 1)
                headers[t] = items[0].data.substr(0, 11);
            ZipClose(zip);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(results[0], ZipOk);
    EXPECT_EQ(results[1], ZipBadArgument);
    // A thread that failed leaves its string empty; without this check, one empty and one filled
    // header would count as different.
    ASSERT_EQ(headers[0].size(), 11u);
    EXPECT_NE(headers[0], headers[1]);
}

// The compressor's state outlives an archive and serves a later one (a chunk upload makes an
// archive per chunk): whatever was compressed before, and in whichever order, an item's deflated
// bytes are always the same and inflate to the item.
TEST_F(ZipWriterTest, AnArchiveGetsTheSameBytesWhateverTheThreadCompressedBefore)
{
    std::string letters(3 << 20, 'a'); // slides the window many times
    uint32_t seed = 777;
    for (char& c : letters) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    struct Input {
        const char* what;
        std::string bytes;
    };
    const std::vector<Input> inputs = {
        {"letters, 3 MiB", letters},
        {"text, 5 KB", Text(5000)},
        {"text, 200 KB", Text(200000)},
        {"text, 40 KB", Text(40000)},
        {"three bytes", "abc"},
    };
    // The deflated bytes of one item alone in a memory archive, or "" when it was not added.
    const auto deflated = [](const std::string& bytes, uint32_t capacity) {
        // A new block for each call, so two results can't agree through leftover bytes.
        std::vector<uint8_t> block(capacity);
        ZipHandle* zip = ZipWriter::Create(block.data(), capacity, ZipFromMemory, nullptr);
        if (zip == nullptr)
            return std::string("<no archive>");
        std::string data;
        if (ZipWriter::Add(zip, L"F", bytes.data(), static_cast<uint32_t>(bytes.size()), ZipFromMemory) == ZipOk) {
            const std::vector<ParsedItem> items = ParseArchive(MemoryArchive(zip));
            if (items.size() == 1 && items[0].method == 8)
                data = items[0].data;
        }
        ZipClose(zip);
        return data;
    };
    const uint32_t room = 8 << 20;
    // The reference for each input: its deflated bytes from a thread that has compressed nothing
    // before.
    std::vector<std::string> alone(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::thread fresh([&, i] { alone[i] = deflated(inputs[i].bytes, room); });
        // Joined at once, so the reference runs don't overlap.
        fresh.join();
        ASSERT_NE(alone[i], "") << inputs[i].what;
        EXPECT_EQ(Inflate(alone[i]), inputs[i].bytes) << inputs[i].what;
    }
    // Forwards, backwards, and after an item that failed halfway (its output filled up).
    std::vector<size_t> order;
    for (size_t i = 0; i < inputs.size(); ++i)
        order.push_back(i);
    for (size_t i = inputs.size(); i-- > 0;)
        order.push_back(i);
    // One thread runs the whole sequence, so state kept per thread carries over from each archive
    // to the next. The traces are set inside it because they apply only to the thread that sets
    // them.
    std::thread sequence([&] {
        for (size_t i : order) {
            SCOPED_TRACE(inputs[i].what);
            EXPECT_EQ(deflated(inputs[i].bytes, room), alone[i]);
        }
        for (size_t i : order) {
            SCOPED_TRACE(std::string("after a failed item: ") + inputs[i].what);
            // 20000 bytes hold a small part of the compressed letters, so the compressor is
            // abandoned in the middle of a stream. The next item must show no trace of that.
            EXPECT_EQ(deflated(letters, 20000), "");
            EXPECT_EQ(deflated(inputs[i].bytes, room), alone[i]);
        }
    });
    sequence.join();
}

// Archives for the interoperability check on the Linux side (zip_interop.py): Python's zipfile
// and Info-ZIP's unzip must open them.
TEST_F(ZipWriterTest, WritesArchivesForInteroperabilityCheck)
{
    // A folder with a fixed name, apart from the test's own, so that the outside check knows where
    // to look.
    const std::wstring folder = MakeScratchDir(L"interop");
    CreateDirectoryW((folder + L"\\src").c_str(), nullptr);
    const std::string text = Text(300000);
    ASSERT_TRUE(WriteFileBytes(folder + L"\\src\\text.txt", text));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\src\\readonly.txt", "read only\n"));
    // An empty file is a valid item, unlike an empty memory source.
    ASSERT_TRUE(WriteFileBytes(folder + L"\\src\\empty.txt", ""));
    // The src folder holds a copy of each item, including those added from memory, to compare with
    // what is unpacked.
    ASSERT_TRUE(WriteFileBytes(folder + L"\\src\\memory.bin", text.substr(0, 5000)));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileW(self, (folder + L"\\src\\tool.exe").c_str(), FALSE));
    ASSERT_TRUE(SetFileAttributesW((folder + L"\\src\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));

    const struct {
        const wchar_t* archive;
        bool inMemory;
        const char* password;
    } archives[] = {
        {L"plain.zip", false, nullptr},
        {L"encrypted.zip", false, kArchivePassword},
        {L"memory.zip", true, nullptr},
        {L"memory-encrypted.zip", true, kArchivePassword},
    };
    const wchar_t* const files[] = {L"text.txt", L"readonly.txt", L"empty.txt", L"tool.exe"};
    for (const auto& a : archives) {
        const std::wstring path = folder + L"\\" + a.archive;
        // The program goes in as tool.exe, so the memory archives need room for a file of its
        // size.
        ZipHandle* zip = a.inMemory ? ZipWriter::Create(nullptr, RoomForSelf(self), ZipFromMemory, a.password)
                                    : ZipWriter::Create(path.c_str(), 0, ZipFromFile, a.password);
        ASSERT_NE(zip, nullptr);
        for (const wchar_t* name : files) {
            const std::wstring source = folder + L"\\src\\" + name;
            EXPECT_EQ(ZipWriter::Add(zip, (std::wstring(L"dir\\") + name).c_str(), source.c_str(), 0, ZipFromFile),
                      ZipOk);
        }
        EXPECT_EQ(ZipWriter::Add(zip, L"memory.bin", text.data(), 5000, ZipFromMemory), ZipOk);
        EXPECT_EQ(ZipWriter::Add(zip, L"stored.tgz", text.data(), 5000, ZipFromMemory), ZipOk);
        if (a.inMemory) {
            // Memory archives are saved under the same kind of path as the others, so all four can
            // be checked alike; this has to happen before ZipClose.
            ASSERT_TRUE(WriteFileBytes(path, MemoryArchive(zip)));
        }
        EXPECT_EQ(ZipClose(zip), ZipOk);
    }
    // An archive without items, consisting of the end record alone, is left for the other tools as
    // well.
    ZipHandle* empty = ZipWriter::Create((folder + L"\\empty.zip").c_str(), 0, ZipFromFile, nullptr);
    EXPECT_EQ(ZipClose(empty), ZipOk);
    ASSERT_TRUE(WriteFileBytes(folder + L"\\src\\stored.tgz", text.substr(0, 5000)));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\password.txt", kArchivePassword));
}

} // namespace
