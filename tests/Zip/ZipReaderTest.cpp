/*
 * Checks ZipReader against three kinds of archive: ones ZipWriter builds in memory, ones it writes
 * to disk, and prepared files in the fixtures folder, some damaged and some from other tools. Each
 * read goes the same way: open a handle, ask for an entry's info or data, then close the handle
 * with ZipClose. Extraction to memory is resumable, so repeated calls on one handle continue where
 * the last stopped until the result is no longer ZipMore. The helpers turn that loop into one
 * result code plus the bytes received, and take the code from the global g_ZipReaderError when a
 * handle or item cannot be had.
 */
#include <gtest/gtest.h>

#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The encrypted fixtures are opened with this password too, so changing it here means making them
// again.
const char kPassword[] = "Mightyquietriversflowoverstone";

// Joins the two 32-bit halves into one count of 100-nanosecond steps since 1601, so that times can
// be compared with EXPECT_EQ. The high half is widened before the shift; shifting it as a 32-bit
// value would lose it.
int64_t Ticks(const FILETIME& t)
{
    return static_cast<int64_t>((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Converts Unix seconds to the same scale as Ticks: ten million steps a second, plus the distance
// from 1601 to 1970. For example, 1300000000 gives 13000000000000000 + 116444736000000000 =
// 129444736000000000.
int64_t UnixTicks(int64_t seconds)
{
    return seconds * 10000000LL + 116444736000000000LL;
}

// Gives repeatable pseudo-random lowercase text: the same size and seed yield the same string,
// which the tests rely on when they compare or repeat data. With 26 possible letters it still
// compresses, but offers few long matches.
std::string Letters(size_t size, uint32_t seed)
{
    std::string data(size, 'a');
    for (char& c : data) {
        // The unsigned multiplication wraps at 32 bits by design. The letter comes from the upper
        // bits, as the low bits of such a generator repeat quickly. From seed 1 the state becomes
        // 1103527590, its upper half is 16838, and 16838 % 26 = 16 gives 'q'.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return data;
}

// An archive of our writer, in memory, with the given items.
std::string WriteArchive(const std::vector<std::pair<std::wstring, std::string>>& items, const char* password)
{
    ZipHandle* zip = ZipWriter::Create(nullptr, 1 << 22, ZipFromMemory, password);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_NE(zip, nullptr);
    for (const auto& item : items)
        EXPECT_EQ(ZipWriter::Add(zip, item.first.c_str(), item.second.data(),
                                 static_cast<uint32_t>(item.second.size()), ZipFromMemory),
                  ZipOk);
    void* address = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ZipWriter::GetMemory(zip, &address, &length), ZipOk);
    // Copied by length, since an archive holds zero bytes, and before ZipClose, so the result does
    // not depend on memory reached through the handle.
    std::string archive(static_cast<const char*>(address), length);
    ZipClose(zip);
    return archive;
}

// The whole first entry through piecewise extraction, or the failing result. A reader that keeps
// saying "more" without an end gives ZipMore after more pieces than any test entry needs.
int32_t ExtractAll(const std::string& archive, const char* password, std::string& out)
{
    out.clear();
    ZipHandle* zip = ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, password);
    // A failed open has no handle to ask, so its reason comes from the global. Callers therefore
    // see open failures and extraction failures through the same return value.
    if (zip == nullptr)
        return g_ZipReaderError;
    std::vector<char> buffer(4096);
    int32_t result = ZipMore;
    // At most 10000 pieces of 4096 bytes, about 40 MB, are read before the loop gives up.
    for (int piece = 0; piece < 10000 && result == ZipMore; ++piece) {
        // Reset for each piece, so a call that fails without setting it adds nothing. Bytes
        // received before a failure stay in out.
        uint32_t got = 0;
        result = ZipReader::ExtractToMemory(zip, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        out.append(buffer.data(), got);
    }
    ZipClose(zip);
    return result;
}

// The first entry read the inventory loader's way: ExtractItem into pieces of `piece` bytes,
// until a result other than "more" or twice the pieces the declared size needs.
int32_t ExtractInPieces(ZipHandle* zip, uint32_t piece, std::string& out)
{
    out.clear();
    ZipEntryInfo info;
    if (ZipReader::GetItem(zip, 0, &info) != ZipOk)
        return g_ZipReaderError;
    std::vector<char> buffer(piece);
    int32_t result = ZipMore;
    // With a declared size of 3500 and pieces of 1000 the bound is 2 * (3 + 1) = 8, so at most 9
    // calls are made where 4 are enough. A reader that never ends then returns ZipMore and fails
    // the comparison instead of hanging the run.
    for (uint32_t step = 0; step <= 2 * (info.uncompressedSize / piece + 1) && result == ZipMore; ++step) {
        uint32_t got = 0;
        result = ZipReader::FromHandle(zip)->ExtractItem(0, buffer.data(), piece, ZipFromMemory, &got);
        out.append(buffer.data(), got);
    }
    return result;
}

// Gives each test a scratch folder named after it, so that files left by one test cannot satisfy
// another's checks.
class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"ZipReader-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        // Taken from the working directory at this moment, so the tests have to be started from
        // the folder that contains fixtures.
        fixtures_ = CurrentDirectory() + L"\\fixtures";
    }
    std::wstring scratch_;
    std::wstring fixtures_;
};

TEST(SafeEntryName, Table)
{
    // Names are cut, not resolved: whatever stands before an inner ".." step goes with it, so
    // "a/b/../c" gives "c" and not "a/c". A ".." at the very start stays, as "sub/../../x" shows
    // by giving "../x". A cleaned name can therefore still point upwards, and extraction has to
    // refuse it separately.
    const struct {
        const wchar_t* name;
        const wchar_t* safe;
    } cases[] = {
        {L"D:\\tmp\\..\\x/y", L"x/y"}, {L"\\\\server\\a", L"server\\a"}, {L"a/b/../c", L"c"},
        {L"/abs/path", L"abs/path"},    {L"c:\\c:\\x", L"x"},            {L"a\\..\\..\\b", L"..\\b"},
        {L"plain.txt", L"plain.txt"},  {L"../x", L"../x"},              {L"..\\x", L"..\\x"},
        {L"sub/../../x", L"../x"},     {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeEntryName(c.name), c.safe) << std::string(c.name, c.name + wcslen(c.name));
}

TEST_F(ZipReaderTest, OurArchivesRoundTripWithTimesAndContent)
{
    // 300000 bytes, far more than deflate's 32 KB window: first letters that compress poorly, then
    // a long run that compresses extremely well.
    const std::string text = Letters(200000, 1) + std::string(100000, 'q');
    const std::wstring source = scratch_ + L"\\source.txt";
    ASSERT_TRUE(WriteFileBytes(source, text));
    // The odd second matters: DOS times in ZIP headers count in steps of two seconds and cannot
    // hold 31. An exact match later proves that the time came from a finer record.
    SYSTEMTIME when = {2011, 3, 5, 4, 10, 20, 31, 0};
    FILETIME stamp;
    ASSERT_TRUE(SystemTimeToFileTime(&when, &stamp));
    HANDLE h = CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &stamp));
    // The handle was opened without sharing, so it must be closed before the writer can open the
    // file.
    CloseHandle(h);

    // The cast gives both list elements the type const char*; a bare nullptr would leave the
    // loop's list type undeducible.
    for (const char* password : {static_cast<const char*>(nullptr), kPassword}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        const std::wstring path = scratch_ + L"\\archive.zip";
        ZipHandle* writer = ZipWriter::Create(path.c_str(), 0, ZipFromFile, password);
        ASSERT_EQ(ZipWriter::Add(writer, L"dir\\source.txt", source.c_str(), 0, ZipFromFile), ZipOk);
        ASSERT_EQ(ZipWriter::Add(writer, L"stored.zip", "stored", 6, ZipFromMemory), ZipOk);
        ASSERT_EQ(ZipClose(writer), ZipOk);

        ZipHandle* zip = ZipReader::Open(path.c_str(), 0, ZipFromFile, password);
        ASSERT_NE(zip, nullptr);
        ZipEntryInfo info;
        // Index -1 asks about the archive itself and returns the number of entries in info.index.
        ASSERT_EQ(ZipReader::GetItem(zip, -1, &info), ZipOk);
        EXPECT_EQ(info.index, 2);
        ASSERT_EQ(ZipReader::GetItem(zip, 0, &info), ZipOk);
        // The name was added with a backslash and comes back with the forward slash that the ZIP
        // format uses.
        EXPECT_EQ(info.name, L"dir/source.txt");
        EXPECT_EQ(info.uncompressedSize, text.size());
        EXPECT_EQ(Ticks(info.lastWrite), Ticks(stamp));
        // The archive bit is masked out because Windows sets it on newly written files; no other
        // attribute may appear.
        EXPECT_EQ(info.attributes & ~FILE_ATTRIBUTE_ARCHIVE, 0u);

        // The buffer has exactly the declared size, so one call must deliver everything and
        // already answer ZipOk, not ZipMore.
        std::string back(text.size(), '\0');
        uint32_t got = 0;
        EXPECT_EQ(ZipReader::ExtractToMemory(zip, back.data(), static_cast<uint32_t>(back.size()), &got), ZipOk);
        EXPECT_EQ(got, text.size());
        EXPECT_EQ(back, text);

        // Neither this folder nor the subfolders named below exist yet, so extraction also has to
        // create the path.
        const std::wstring base = scratch_ + L"\\out";
        EXPECT_EQ(ZipReader::SetBaseDir(zip, base.c_str()), ZipOk);
        EXPECT_EQ(ZipReader::ExtractToFile(zip, 0, info.name.c_str()), ZipOk);
        EXPECT_EQ(ZipReader::ExtractToFile(zip, 1, L"x\\y\\stored.zip"), ZipOk);
        EXPECT_EQ(ReadFileBytes(base + L"\\dir\\source.txt"), text);
        EXPECT_EQ(ReadFileBytes(base + L"\\x\\y\\stored.zip"), "stored");
        HANDLE out = CreateFileW((base + L"\\dir\\source.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        FILETIME written = {};
        GetFileTime(out, nullptr, nullptr, &written);
        CloseHandle(out);
        EXPECT_EQ(Ticks(written), Ticks(stamp));
        EXPECT_EQ(ZipClose(zip), ZipOk);
        // Without this the encrypted pass could succeed on files that the plain pass left behind.
        RemoveTree(base);
    }
}

TEST_F(ZipReaderTest, PiecewiseExtractionReportsMoreUntilTheLastPiece)
{
    // The expected result of each call with a 1000-byte buffer. 3500 bytes arrive as 1000, 1000,
    // 1000 and 500, hence three ZipMore and one ZipOk.
    const struct {
        size_t size;
        std::vector<int32_t> results;
    } cases[] = {
        {3500, {ZipMore, ZipMore, ZipMore, ZipOk}},
        {3000, {ZipMore, ZipMore, ZipOk}}, // ends exactly at a piece boundary: that piece is the last
        {999, {ZipOk}},
    };
    for (const auto& c : cases) {
        // One name per method, deflated and stored, since both must report piece ends alike.
        for (const char* name : {"deflated.txt", "stored.gz"}) {
            SCOPED_TRACE(std::to_string(c.size) + " " + name);
            const std::string data = Letters(c.size, 7);
            const std::string archive =
                WriteArchive({{std::wstring(name, name + strlen(name)), data}}, kPassword);
            ZipHandle* zip =
                ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, kPassword);
            ASSERT_NE(zip, nullptr);
            std::string back;
            std::vector<int32_t> results;
            // Ten calls exceed the longest expected sequence, so a reader that never finishes
            // shows up as a wrong result list.
            for (int step = 0; step < 10; ++step) {
                char piece[1000];
                uint32_t got = 0;
                const int32_t result = ZipReader::ExtractToMemory(zip, piece, sizeof(piece), &got);
                results.push_back(result);
                back.append(piece, got);
                if (result != ZipMore)
                    break;
            }
            EXPECT_EQ(results, c.results);
            EXPECT_EQ(back, data);
            ZipClose(zip);
        }
    }
}

TEST_F(ZipReaderTest, DamageAndWrongPasswordsAreErrors)
{
    const std::string data = Letters(5000, 3);
    // Damage to a stored entry gives ZipInflateFailed although nothing is inflated: its length is
    // unchanged, so only the checksum can reveal the flipped bit. The wrong password differs from
    // the right one in its last letter alone.
    struct Case {
        const char* what;
        const wchar_t* name;
        const char* writtenWith;
        const char* readWith;
        int flip; // offset of a flipped byte from the end of the entry's data, or -1
        int32_t result;
    } cases[] = {
        {"intact deflated", L"a.txt", kPassword, kPassword, -1, ZipOk},
        {"intact stored", L"a.gz", nullptr, nullptr, -1, ZipOk},
        {"wrong password", L"a.txt", kPassword, "Mightyquietriversflowoverstonf", -1, ZipBadPassword},
        {"no password", L"a.txt", kPassword, nullptr, -1, ZipBadPassword},
        {"flipped stored byte", L"a.gz", nullptr, nullptr, 10, ZipInflateFailed},
        {"flipped encrypted stored byte", L"a.gz", kPassword, kPassword, 10, ZipInflateFailed},
        {"flipped deflated byte", L"a.txt", nullptr, nullptr, 10, ZipInflateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = WriteArchive({{c.name, data}}, c.writtenWith);
        if (c.flip >= 0) {
            // The entry's data ends where its data descriptor or the central directory begins.
            size_t end = archive.find(std::string("PK\x07\x08", 4));
            // The descriptor is looked for first because, where present, it stands between the
            // data and the central directory. Taking the directory's position then would put the
            // flip outside the data.
            if (end == std::string::npos)
                end = archive.find(std::string("PK\x01\x02", 4));
            // For a stored entry of 5000 bytes without encryption, an offset of 10 hits data byte
            // 4990.
            archive[end - c.flip] ^= 0x40;
        }
        std::string out;
        EXPECT_EQ(ExtractAll(archive, c.readWith, out), c.result);
        // After an error the bytes delivered so far are left unchecked, since pieces may have been
        // handed out before the damage was noticed.
        if (c.result == ZipOk) {
            EXPECT_EQ(out, data);
        }
    }
}

TEST_F(ZipReaderTest, EntriesThatEndEarlyAreCorruptOnEveryReadPath)
{
    // Each entry's data ends before its declared size: cut short (stored or deflated), a deflate
    // stream whose flipped bit ends it early, or a raised size field.
    const struct {
        const wchar_t* archive;
        const char* password;
        uint32_t piece;
    } cases[] = {
        {L"truncated.zip", nullptr, 1000},          {L"truncated-encrypted.zip", kPassword, 1000},
        {L"truncated-deflated.zip", nullptr, 1000}, {L"truncated-large.zip", nullptr, 1000000},
        {L"flipped.zip", nullptr, 1000},            {L"flipped-encrypted.zip", kPassword, 1000},
        {L"raised.zip", nullptr, 1000},             {L"raised-encrypted.zip", kPassword, 1000},
    };
    ASSERT_TRUE(FileExists(fixtures_ + L"\\text.txt")) << "fixtures are made by make_reader_fixtures.py";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive, c.archive + wcslen(c.archive)));
        ZipHandle* zip = ZipReader::Open((fixtures_ + L"\\" + c.archive).c_str(), 0, ZipFromFile, c.password);
        ASSERT_NE(zip, nullptr);
        ZipEntryInfo info;
        // The headers are readable in these archives; the fault shows only when the data is read.
        ASSERT_EQ(ZipReader::GetItem(zip, 0, &info), ZipOk);

        std::string pieces;
        // Three read paths run one after another on the same handle, so a failed read must not
        // change what the next one reports.
        EXPECT_EQ(ExtractInPieces(zip, c.piece, pieces), ZipCorrupt);
        // One byte more than declared, so the buffer cannot fill up and hide that the data ended
        // early.
        std::string whole(info.uncompressedSize + 1, '\0');
        EXPECT_EQ(ZipReader::ExtractToMemory(zip, whole.data(), static_cast<uint32_t>(whole.size())), ZipCorrupt);
        ZipReader::SetBaseDir(zip, scratch_.c_str());
        EXPECT_EQ(ZipReader::ExtractToFile(zip, 0, L"out.txt"), ZipCorrupt);
        EXPECT_EQ(g_ZipReaderError, ZipCorrupt);
        ZipClose(zip);
    }
}

TEST_F(ZipReaderTest, AFlippedBitInAnEntrysDataIsAnErrorUnlessHarmless)
{
    // Text with matches and literals, so the bits land in codes, extra bits and block headers.
    const std::string data = Letters(1500, 5) + std::string(300, ' ') + Letters(1500, 5);
    for (const char* password : {static_cast<const char*>(nullptr), kPassword}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        const std::string archive = WriteArchive({{L"a.txt", data}}, password);
        // The entry's data lies between its local header (30 bytes, name, 17 bytes of extra field)
        // and the data descriptor or the central directory; an encrypted entry's 12-byte header
        // is left out, its damage being a wrong password.
        const size_t begin = 30 + 5 + 17 + (password ? 12 : 0);
        size_t end = archive.find(std::string("PK\x07\x08", 4));
        if (end == std::string::npos)
            end = archive.find(std::string("PK\x01\x02", 4));
        ASSERT_LT(begin, end);
        int errors = 0;
        // Counts bits, not bytes. In the plain archive begin is 52, so bit 420 lies in byte 52 and
        // is flipped with the mask 1 << 4.
        for (size_t bit = begin * 8; bit < end * 8; ++bit) {
            std::string damaged = archive;
            damaged[bit / 8] ^= static_cast<char>(1 << (bit % 8));
            std::string out;
            const int32_t result = ExtractAll(damaged, password, out);
            // A few flips do no harm: padding after the last end code, or a distance that now
            // points at the same bytes (in the run of spaces). They must give the data intact.
            if (result == ZipOk) {
                ASSERT_EQ(out, data) << "bit " << bit;
                continue;
            }
            ++errors;
            // Both codes are allowed, because a flip may make the stream invalid or too short, or
            // leave it decodable with the wrong content.
            ASSERT_TRUE(result == ZipCorrupt || result == ZipInflateFailed) << "bit " << bit << ": " << result;
        }
        // More than 99 percent of the flips must be caught: for 2000 bytes of data that means over
        // 15840 errors out of 16000. Multiplying before dividing keeps the integer arithmetic
        // exact enough.
        EXPECT_GT(errors, static_cast<int>(end - begin) * 8 * 99 / 100);
    }
}

TEST_F(ZipReaderTest, LocalHeaderThatDisagreesIsCorrupt)
{
    std::string archive = WriteArchive({{L"a.txt", "some text to compress"}}, nullptr);
    // Offset 8 of a local header is the low byte of the compression method, after the signature,
    // version and flags.
    archive[8] = 0; // the local header says stored, the central one deflated
    ZipHandle* zip = ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, nullptr);
    // Opening still succeeds; the disagreement is reported once the entry itself is asked for.
    ASSERT_NE(zip, nullptr);
    ZipEntryInfo info;
    EXPECT_EQ(ZipReader::GetItem(zip, 0, &info), ZipCorrupt);
    char buffer[100];
    EXPECT_EQ(ZipReader::ExtractToMemory(zip, buffer, sizeof(buffer)), ZipCorrupt);
    EXPECT_EQ(ZipReader::ExtractToFile(zip, 0, (scratch_ + L"\\a.txt").c_str()), ZipCorrupt);
    // The entry has to be rejected before the target file is created, or an empty file would
    // remain.
    EXPECT_FALSE(FileExists(scratch_ + L"\\a.txt"));
    ZipClose(zip);
}

TEST_F(ZipReaderTest, ExtractionNeverLeavesTheBaseFolder)
{
    // Two upward steps in either slash style, one hidden behind a subfolder, and a colon that on
    // NTFS would address an alternate stream of a file "ab". The last entry shows that ordinary
    // names still work after the refusals.
    const std::string archive = WriteArchive({{L"../evil1.txt", "1"},
                                              {L"..\\evil2.txt", "2"},
                                              {L"sub/../../evil3.txt", "3"},
                                              {L"ab:evil4.txt", "4"},
                                              {L"fine/ok.txt", "5"}},
                                             nullptr);
    // Two levels below the scratch folder, so that a file escaping by one or two steps would land
    // in a folder listed below.
    const std::wstring base = scratch_ + L"\\base\\inner";
    ZipHandle* zip = ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(ZipReader::SetBaseDir(zip, base.c_str()), ZipOk);
    const int32_t expected[] = {ZipBadArgument, ZipBadArgument, ZipBadArgument, ZipBadArgument, ZipOk};
    for (int i = 0; i < 5; ++i) {
        ZipEntryInfo info;
        ASSERT_EQ(ZipReader::GetItem(zip, i, &info), ZipOk);
        EXPECT_EQ(ZipReader::ExtractToFile(zip, i, info.name.c_str()), expected[i])
            << std::string(info.name.begin(), info.name.end());
    }
    ZipClose(zip);
    EXPECT_EQ(ListNames(scratch_), std::vector<std::wstring>{L"base"});
    EXPECT_EQ(ListNames(scratch_ + L"\\base"), std::vector<std::wstring>{L"inner"});
    // This listing would also reveal an "ab" file created as the carrier of a stream.
    EXPECT_EQ(ListNames(base), std::vector<std::wstring>{L"fine"});
    EXPECT_EQ(ReadFileBytes(base + L"\\fine\\ok.txt"), "5");
}

TEST_F(ZipReaderTest, ArchivesOfOtherTools)
{
    const std::string text = ReadFileBytes(fixtures_ + L"\\text.txt");
    ASSERT_FALSE(text.empty()) << "fixtures are made by make_reader_fixtures.py";
    for (const wchar_t* name : {L"infozip.zip", L"infozip-streamed.zip", L"no-descriptor.zip"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        const std::string archive = ReadFileBytes(fixtures_ + L"\\" + name);
        std::string out;
        EXPECT_EQ(ExtractAll(archive, kPassword, out), ZipOk);
        EXPECT_EQ(out, text);
        EXPECT_EQ(ExtractAll(archive, "wrong", out), ZipBadPassword);
    }
    // Info-ZIP records the file's time in its "UT" field.
    ZipHandle* zip = ZipReader::Open((fixtures_ + L"\\infozip.zip").c_str(), 0, ZipFromFile, kPassword);
    ASSERT_NE(zip, nullptr);
    ZipEntryInfo info;
    ASSERT_EQ(ZipReader::GetItem(zip, 0, &info), ZipOk);
    EXPECT_EQ(Ticks(info.lastWrite), UnixTicks(1300000000));
    ZipClose(zip);

    // Python's zipfile: Unix hosts give attributes from the mode bits.
    zip = ZipReader::Open((fixtures_ + L"\\python.zip").c_str(), 0, ZipFromFile, nullptr);
    ASSERT_NE(zip, nullptr);
    // A Unix mode without write permission becomes the read-only attribute. The archive bit is
    // expected on all three entries, even the directory.
    const struct {
        const wchar_t* name;
        uint32_t attributes;
    } entries[] = {
        {L"readonly.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {L"dir/writable.txt", FILE_ATTRIBUTE_ARCHIVE},
        {L"dir/sub/", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE},
    };
    // DOS times are local and carry no zone. The expected value is converted with this machine's
    // own zone settings, so the test does not depend on where it runs.
    SYSTEMTIME dos = {2011, 3, 5, 4, 10, 20, 30, 0};
    FILETIME local, utc;
    SystemTimeToFileTime(&dos, &local);
    LocalFileTimeToFileTime(&local, &utc);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ZipReader::GetItem(zip, i, &info), ZipOk);
        EXPECT_EQ(info.name, entries[i].name);
        EXPECT_EQ(info.attributes, entries[i].attributes);
        EXPECT_EQ(Ticks(info.lastWrite), Ticks(utc));
    }
    const std::wstring base = scratch_ + L"\\python";
    ZipReader::SetBaseDir(zip, base.c_str());
    EXPECT_EQ(ZipReader::ExtractToFile(zip, 0, L"readonly.txt"), ZipOk);
    // The trailing slash marks a directory entry: a folder is created rather than a file.
    EXPECT_EQ(ZipReader::ExtractToFile(zip, 2, L"dir/sub/"), ZipOk);
    EXPECT_EQ(ReadFileBytes(base + L"\\readonly.txt"), text);
    EXPECT_NE(GetFileAttributesW((base + L"\\readonly.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(GetFileAttributesW((base + L"\\dir\\sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    ZipClose(zip);
}

TEST_F(ZipReaderTest, MalformedExtraFieldsGiveNoGarbageTimes)
{
    ZipHandle* zip = ZipReader::Open((fixtures_ + L"\\extra.zip").c_str(), 0, ZipFromFile, nullptr);
    ASSERT_NE(zip, nullptr);
    SYSTEMTIME dos = {2011, 3, 5, 4, 10, 20, 30, 0};
    FILETIME local, utc;
    SystemTimeToFileTime(&dos, &local);
    LocalFileTimeToFileTime(&local, &utc);
    // Each time falls back by itself to the DOS time. In the first two archives entries the write
    // time is still usable and is taken, while access and creation times fall back; in the last
    // two nothing usable remains. UnixTicks(1234567890) is thus expected only as a write time.
    const struct {
        const wchar_t* name;
        int64_t lastWrite, lastAccess;
    } cases[] = {
        {L"long-block", UnixTicks(1234567890), Ticks(utc)},
        {L"short-ut", UnixTicks(1234567890), Ticks(utc)},
        {L"overrunning-ut", Ticks(utc), Ticks(utc)},
        {L"empty-ut", Ticks(utc), Ticks(utc)},
    };
    for (int i = 0; i < 4; ++i) {
        ZipEntryInfo info;
        ASSERT_EQ(ZipReader::GetItem(zip, i, &info), ZipOk);
        EXPECT_EQ(info.name, cases[i].name);
        EXPECT_EQ(Ticks(info.lastWrite), cases[i].lastWrite) << i;
        EXPECT_EQ(Ticks(info.lastAccess), cases[i].lastAccess) << i;
        EXPECT_EQ(Ticks(info.creation), Ticks(utc)) << i;
    }
    ZipClose(zip);
}

TEST_F(ZipReaderTest, DefaultBaseIsAWorkingFolderLongerThanMaxPath)
{
    std::wstring deep = scratch_;
    // Each round adds 41 characters and one folder, as CreateDirectoryW makes a single level at a
    // time. The loop ends above 300 characters, beyond the 260 of MAX_PATH.
    while (deep.size() <= MAX_PATH + 40) {
        deep += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    const std::wstring name = L"LongWorkingFolderProbe.txt";
    // The first three characters are the drive root, such as "C:\". If the working folder were
    // lost and the base came out empty, a path joined from it and the name would lead there.
    const std::wstring atRoot = deep.substr(0, 3) + name;
    // Removes a leftover of an earlier run, which would otherwise fail the check at the end.
    DeleteFileW(atRoot.c_str());
    const std::string archive = WriteArchive({{name, "probe"}}, nullptr);
    {
        CurrentDirectoryScope inside(deep);
        ZipHandle* zip =
            ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, nullptr);
        ASSERT_NE(zip, nullptr);
        // No SetBaseDir call comes before this, so the relative name must resolve against the
        // working folder.
        EXPECT_EQ(ZipReader::ExtractToFile(zip, 0, name.c_str()), ZipOk);
        ZipClose(zip);
    }
    EXPECT_EQ(ReadFileBytes(deep + L"\\" + name), "probe");
    EXPECT_FALSE(FileExists(atRoot));
    DeleteFileW(atRoot.c_str());
}

TEST_F(ZipReaderTest, HandlesAndArguments)
{
    ZipEntryInfo info;
    EXPECT_EQ(ZipReader::GetItem(nullptr, 0, &info), ZipBadArgument);
    EXPECT_EQ(g_ZipReaderError, ZipBadArgument);
    ZipHandle* writer = ZipWriter::Create(nullptr, 1000, ZipFromMemory, nullptr);
    EXPECT_EQ(ZipReader::GetItem(writer, 0, &info), ZipWrongKind);
    // The refused close must leave the writer intact, as the next line still closes it
    // successfully.
    EXPECT_EQ(ZipReader::Close(writer), ZipWrongKind);
    EXPECT_EQ(ZipClose(writer), ZipOk);

    // Starts with the right two letters but has no archive structure, and gives the same code as a
    // missing file.
    const std::string notZip = "PK but not an archive at all, just text";
    EXPECT_EQ(ZipReader::Open(notZip.data(), static_cast<uint32_t>(notZip.size()), ZipFromMemory, nullptr), nullptr);
    EXPECT_EQ(g_ZipReaderError, ZipNoFile);
    EXPECT_EQ(ZipReader::Open((scratch_ + L"\\missing.zip").c_str(), 0, ZipFromFile, nullptr), nullptr);
    EXPECT_EQ(g_ZipReaderError, ZipNoFile);
    // 7 is not an accepted source kind, which is reported as a bad argument rather than as an
    // unreadable archive.
    EXPECT_EQ(ZipReader::Open(notZip.data(), 10, 7, nullptr), nullptr);
    EXPECT_EQ(g_ZipReaderError, ZipBadArgument);

    const std::string archive = WriteArchive({{L"one", "1"}, {L"two", "22"}}, nullptr);
    ZipHandle* zip = ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    // With two entries the accepted indexes are 0, 1 and the special -1, so -2 and 2 are the
    // nearest refused ones.
    for (int index : {-2, 2, 100})
        EXPECT_EQ(ZipReader::GetItem(zip, index, &info), ZipBadArgument) << index;
    // Looking entries up backwards and again (from the cache).
    for (int index : {1, 0, 1, 1}) {
        ASSERT_EQ(ZipReader::GetItem(zip, index, &info), ZipOk);
        EXPECT_EQ(info.name, index == 0 ? L"one" : L"two");
        // The entries differ in size as well as name, so info mixed up between cached entries
        // would be noticed.
        EXPECT_EQ(info.uncompressedSize, index == 0 ? 1u : 2u);
    }
    // A base set explicitly is refused at 259 characters, although the default working folder may
    // be longer. The handle remains usable and closes normally.
    EXPECT_EQ(ZipReader::SetBaseDir(zip, std::wstring(259, L'x').c_str()), ZipBadArgument);
    EXPECT_EQ(ZipClose(zip), ZipOk);
}

} // namespace
