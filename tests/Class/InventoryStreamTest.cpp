/*
 * Feeds hand-built inventory bytes to the incremental parser, passes zip entries through the ring
 * between reader and consumer, and loads archives from history folders. The stream tests assemble
 * bytes with a small builder, wrap them in a zip where a file is needed, and then inspect or dump
 * the resulting tree. Tests that might hang run their work on a detached thread with a time limit,
 * so what that thread uses is copied or held by shared pointers. Loads find their archives through
 * global history folders, which the tests that set them reset afterwards.
 */
#include <gtest/gtest.h>

#include "Class/InventoryStreaming.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Base/SEException.h"
#include "Base/ScopedHandle.h"
#include "Zip/ZipWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds inventory streams byte by byte, independently of the writer.
struct Stream {
    std::string bytes;
    Stream& raw(const std::string& s) { bytes += s; return *this; }
    Stream& u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); return *this; }
    // Low byte first. The wider writers build on this one, so u32(0x00010203) leaves the bytes 03
    // 02 01 00.
    Stream& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Stream& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Stream& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // The 16-bit prefix counts the bytes of the name, and no terminator follows it.
    Stream& narrow(const std::string& s) { return u16(static_cast<uint16_t>(s.size())).raw(s); }
    Stream& wide(const std::wstring& s)
    {
        // The prefix counts bytes, not characters: the sample's two-character directory name gets
        // a 4 in front.
        u16(static_cast<uint16_t>(2 * s.size()));
        for (wchar_t c : s)
            u16(static_cast<uint16_t>(c));
        return *this;
    }
    // An empty version still writes its line, as <>, so the number of header lines stays the same.
    Stream& header(const std::string& version = "2.05.000")
    {
        return raw("OB\n<>\n<>\n<MD5>\n<>\n<" + version + ">\n<ACL>\n");
    }
    // Opens a volume: two times, attributes, 16 zero bytes, a security index and the identity
    // text. Records that follow belong to it until the matching end().
    Stream& volume(const std::string& identity)
    {
        u8('O').u64(111).u64(222).u32(0x10);
        for (int i = 0; i < 16; ++i)
            u8(0);
        return u16(0).narrow(identity);
    }
    // Opens a directory that stays the parent of later records until end(). The security index
    // counts from 0, so the default of 1 names the second entry of the descriptor table.
    Stream& dir(const std::string& name, uint16_t security = 1) { return u8('G').u64(1).u64(2).u32(0x10).u16(security).narrow(name); }
    Stream& wdir(const std::wstring& name) { return u8('H').u64(1).u64(2).u32(0x10).u16(0).wide(name); }
    // Writes the high half of the size before the low half, and the chunk count after the name. A
    // file has no closing record, so end() after it closes the directory around it.
    Stream& file(const std::string& name, std::vector<uint8_t> chunks, uint32_t size = 5, uint16_t security = 1)
    {
        u8('C').u64(3).u64(4).u32(0x20).u32(0).u32(size).u16(security).narrow(name).u16(static_cast<uint16_t>(chunks.size()));
        for (uint8_t c : chunks) {
            // One number yields a whole chunk: 7 gives the value 1007 and a digest of 07, 08, 09
            // and so on. Equal numbers in two files therefore mean the same chunk.
            u32(1000 + c);
            for (int i = 0; i < 16; ++i)
                u8(static_cast<uint8_t>(c + i));
        }
        return *this;
    }
    Stream& wfile(const std::wstring& name) { return u8('D').u64(3).u64(4).u32(0x20).u32(0).u32(0).u16(1).wide(name).u16(0); }
    Stream& end() { return u8('I'); }
};

// Puts the variants of the format into one stream: narrow and UTF-16 names, a nested file, an
// empty directory, a chunk used twice, a file without chunks and a second volume with nothing in
// it.
std::string SampleStream()
{
    Stream s;
    s.header();
    // The table starts with its entry count, and each descriptor has its own 32-bit length: 20
    // bytes, then 3.
    s.u32(2).u32(20).raw(std::string(20, 'a')).u32(3).raw("bcd");
    s.raw("<VOL>\n");
    // The identity holds the name, the label between exclamation marks, the partition key and the
    // serial number. The second volume leaves label and key empty, so the parser must accept
    // fields of no length.
    s.volume("C:\\!System!|1-2-3-|0000ABCD|\\\\?\\Volume{v}|");
    s.dir("sub").file("inner.txt", {7}).end();
    s.wdir(L"\u4E2D\u6587").end();
    s.file("a.txt", {1, 2}).file("b.txt", {1}).wfile(L"w\u0100.txt").file("empty", {});
    s.end();
    s.volume("D:\\!!||00000001||").end();
    return s.bytes;
}

// A readable dump of a loaded tree, to compare loads with each other.
void Dump(const XDir* dir, std::wstring& out, int depth)
{
    // Subdirectories come before files, and within each list the order of the links is kept. A
    // load that changes the order of siblings therefore gives another dump.
    for (const XDir* sub = dir->firstDir; sub != nullptr; sub = sub->next) {
        out += std::wstring(depth, L' ') + L"D " + XWString(sub->name) + L"\n";
        Dump(sub, out, depth + 1);
    }
    for (const XFile* file = dir->firstFile; file != nullptr; file = file->next) {
        out += std::wstring(depth, L' ') + L"F " + XWString(file->name) + L" " + std::to_wstring(file->sizeLow);
        for (const XLink* link = file->chunks.first; link != nullptr; link = link->next) {
            // The link points to a hash record that several files may share. The text shows its
            // contents only, so sharing has to be checked by comparing the item pointers.
            const auto* hash = static_cast<const XHash*>(link->item);
            // Two digest bytes are enough to tell the sample's chunks apart: 1, 2 and 7 show as
            // 0102, 0203 and 0708.
            out += L" " + HashToHex(hash->digest).substr(0, 4) + L"/" + std::to_wstring(hash->value);
        }
        out += L"\n";
    }
}

std::wstring Dump(const XInventory& inv)
{
    std::wstring out = L"acl " + std::to_wstring(inv.securityTable.Size()) + L" version " +
                       std::wstring(inv.version.begin(), inv.version.end()) + L"\n";
    for (const XDrive* drive = inv.firstVolume; drive != nullptr; drive = drive->next) {
        out += L"V " + XWString(drive->name) + L" [" + drive->label + L"] " + drive->partitionKey + L" " +
               drive->serialText + L"\n";
        Dump(drive->root, out, 1);
    }
    return out;
}

// Gives each test a scratch folder named after the test, so files made by one test don't meet
// those of another.
class InventoryStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"Stream-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
    }
    void TearDown() override { scope_.reset(); }
    std::wstring scratch_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
};

TEST_F(InventoryStreamTest, ParsesATreeWholeAndInPiecesAlike)
{
    const std::string stream = SampleStream();
    XInventory whole;
    // The parser carries its position from call to call, so it is reset before the first piece of
    // a stream.
    whole.ResetParser();
    ASSERT_TRUE(whole.FParseBinaryStream(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
    // A true result from the parse call only means that the bytes so far were accepted. Whether
    // the stream also ended where it may is a separate question, asked after the last piece.
    ASSERT_TRUE(whole.ParseComplete());
    const std::wstring expected = Dump(whole);
    EXPECT_EQ(expected, L"acl 2 version 2.05.000\n"
                        L"V C:\\ [System] 1-2-3- 0000ABCD\n"
                        L" D sub\n"
                        L"  F inner.txt 5 0708/1007\n"
                        L" D \u4E2D\u6587\n"
                        L" F a.txt 5 0102/1001 0203/1002\n"
                        L" F b.txt 5 0102/1001\n"
                        L" F w\u0100.txt 0\n"
                        L" F empty 5\n"
                        L"V D:\\ []  00000001\n");
    // The chunk shared by a.txt and b.txt is one record.
    const XFile* a = whole.firstVolume->root->firstFile;
    EXPECT_EQ(a->chunks.first->item, a->next->chunks.first->item);
    // The narrow file records are inner.txt, a.txt, b.txt and empty. The one with the UTF-16 name
    // is counted apart.
    EXPECT_EQ(whole.loadCounters[4], 4);  // FAB
    EXPECT_EQ(whole.loadCounters[5], 1);  // FUB
    // Four chunk references of 20 bytes, a 4-byte value and a 16-byte digest each. The shared
    // chunk counts both times, although it is held once.
    EXPECT_EQ(whole.loadCounters[8], 80); // THB

    // Cuts the stream at each inner position in turn, so each length, marker and name that spans
    // several bytes is split between two calls at some point. The parser must keep the partial
    // field until the rest arrives.
    for (size_t split = 1; split < stream.size(); ++split) {
        XInventory pieces;
        pieces.ResetParser();
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
        ASSERT_TRUE(pieces.FParseBinaryStream(bytes, split)) << split;
        ASSERT_TRUE(pieces.FParseBinaryStream(bytes + split, stream.size() - split)) << split;
        ASSERT_TRUE(pieces.ParseComplete()) << split;
        ASSERT_EQ(Dump(pieces), expected) << split;
    }
    // One byte at a time.
    XInventory bytewise;
    bytewise.ResetParser();
    for (char c : stream)
        ASSERT_TRUE(bytewise.FParseBinaryStream(reinterpret_cast<const uint8_t*>(&c), 1));
    EXPECT_TRUE(bytewise.ParseComplete());
    EXPECT_EQ(Dump(bytewise), expected);
}

TEST_F(InventoryStreamTest, BrokenStreamsAreRefused)
{
    const std::string good = SampleStream();
    Stream noVol;
    // The marker has the right length but two letters swapped, so the parser must compare its text
    // and can't just skip six bytes.
    noVol.header().u32(0).raw("<VLO>\n").volume("C:\\").end();
    Stream orphan;
    orphan.header().u32(0).raw("<VOL>\n").file("x", {});
    Stream negative;
    // With its top bit set, 0x8001 is -32,767 as a signed 16-bit number.
    negative.header().u32(0).raw("<VOL>\n").volume("C:\\").u8('C').u64(0).u64(0).u32(0).u32(0).u32(0).u16(0).narrow("f").u16(0x8001);
    Stream bigAcl;
    // The length field has 32 bits and can state this size, and all the bytes are there. The
    // refusal has to come from a limit on descriptors, not from missing data.
    bigAcl.header().u32(1).u32(70000).raw(std::string(70000, 'x')).raw("<VOL>\n");
    Stream longName;
    // Directory and volume are both closed, which leaves the length of the name as the reason to
    // refuse the stream.
    longName.header().u32(0).raw("<VOL>\n").volume("C:\\").dir(std::string(600, 'n')).end().end();
    Stream oddWide;
    // Three bytes can't be split into whole 16-bit characters. The prefix itself is truthful, so
    // the records after the name stay aligned.
    oddWide.header().u32(0).raw("<VOL>\n").volume("C:\\").u8('H').u64(0).u64(0).u32(0).u16(0).u16(3).raw("abc").end().end();
    Stream bigTable; // more entries than a 16-bit index reaches
    bigTable.header().u32(65536);
    // Descriptors of no length keep this small: 65,536 entries take 262,144 bytes, just their
    // length fields.
    for (int i = 0; i < 65536; ++i)
        bigTable.u32(0);
    bigTable.raw("<VOL>\n").volume("C:\\").end();
    Stream longHeader;
    longHeader.raw("OB\n<>\n<>\n<MD5>\n<" + std::string(100, 'f') + ">\n<2.05.000>\n<ACL>\n").u32(0).raw("<VOL>\n");
    // Both cuts fall inside a field. The header takes 35 bytes and the count and first length 8
    // more, so 60 bytes end after 17 of the 20 bytes of the first descriptor. The last volume and
    // its end take 59 bytes, so dropping 30 leaves 29 and ends among the volume's 16 zero bytes.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"bad magic", "XB" + good.substr(2)},
        {"no volume marker", noVol.bytes},
        {"file before any volume", orphan.bytes},
        {"negative chunk count", negative.bytes},
        {"70,000-byte descriptor", bigAcl.bytes},
        {"65,536 table entries", bigTable.bytes},
        {"600-byte name", longName.bytes},
        {"odd UTF-16 name length", oddWide.bytes},
        {"long header line", longHeader.bytes},
        {"truncated inside a record", good.substr(0, good.size() - 30)},
        {"truncated inside the table", good.substr(0, 60)},
    };
    for (const auto& c : cases) {
        XInventory inv;
        inv.ResetParser();
        const bool parsed = inv.FParseBinaryStream(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // Either step may refuse. A truncated stream can have each byte accepted and show its
        // fault only when the parser is asked whether it is complete.
        EXPECT_FALSE(parsed && inv.ParseComplete()) << c.what;
    }
}

TEST_F(InventoryStreamTest, RepeatedDescriptorsKeepTheirPlacesInTheTable)
{
    // Entries 0 and 2 are equal; the records refer to entries after the repeat.
    Stream s;
    // If the second AAA were merged into the first, CC would move from place 3 to place 2, and the
    // index 3 of the nested file would point past the end.
    s.header().u32(4).u32(3).raw("AAA").u32(3).raw("BBB").u32(3).raw("AAA").u32(2).raw("CC");
    s.raw("<VOL>\n").volume("C:\\").dir("two", 2).file("three", {}, 5, 3).end().file("one", {}, 5, 1).end();
    XInventory inv;
    inv.ResetParser();
    ASSERT_TRUE(inv.FParseBinaryStream(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size()));
    ASSERT_TRUE(inv.ParseComplete());
    auto text = [&inv](uint16_t index) {
        const std::vector<uint8_t> entry = inv.securityTable.At(index);
        return std::string(entry.begin(), entry.end());
    };
    ASSERT_EQ(inv.securityTable.Size(), 4u);
    const XDir* two = inv.firstVolume->root->firstDir;
    EXPECT_EQ(text(two->securityIndex), "AAA");
    EXPECT_EQ(text(two->firstFile->securityIndex), "CC");
    EXPECT_EQ(text(inv.firstVolume->root->firstFile->securityIndex), "BBB");
    // Interning during a later run finds the first of the equal entries, and appends what is new.
    EXPECT_EQ(inv.InternAcl(reinterpret_cast<const uint8_t*>("AAA"), 3), 0);
    EXPECT_EQ(inv.InternAcl(reinterpret_cast<const uint8_t*>("CC"), 2), 3);
    // The loaded table holds four entries, so the next free place is 4.
    EXPECT_EQ(inv.InternAcl(reinterpret_cast<const uint8_t*>("DD"), 2), 4);
}

// A zipped stream in a folder of its own.
void WriteArchive(const std::wstring& folder, const std::wstring& name, const std::string& stream)
{
    // The result is ignored because several archives may go into one folder, which then exists
    // already.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring raw = folder + L"\\stream.tmp";
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(WriteFileBytes(raw, stream));
    ZipHandle* zip = ZipWriter::Create((folder + L"\\" + name).c_str(), 0, ZipFromFile, nullptr);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(ZipWriter::Add(zip, L"inventory.OBFU", raw.c_str(), 0, ZipFromFile), ZipOk);
    ASSERT_EQ(ZipClose(zip), ZipOk);
    // The raw stream goes once the archive is closed, so that the folder holds nothing but
    // archives.
    DeleteFileW(raw.c_str());
}

// Raises the uncompressed size that the local and the central header declare for the archive's
// only entry, so that its data ends before the size it declares.
void RaiseDeclaredSize(const std::wstring& archive, uint32_t extra)
{
    std::string zip = ReadFileBytes(archive);
    // The end record of a zip takes 22 bytes without a comment, so a shorter file can't hold one.
    ASSERT_GT(zip.size(), 22u);
    // Copies the bytes instead of casting the pointer, since zip fields needn't lie on a 4-byte
    // boundary.
    auto field = [&zip](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, zip.data() + at, 4);
        return value;
    };
    auto raise = [&](size_t at) {
        const uint32_t value = field(at) + extra;
        std::memcpy(&zip[at], &value, 4);
    };
    const size_t end = zip.size() - 22; // the end record, without a comment
    // The three signature checks make sure that the offsets below point at the expected records
    // before anything is changed.
    ASSERT_EQ(field(end), 0x06054b50u);
    const size_t central = field(end + 16);
    ASSERT_EQ(field(0), 0x04034b50u);
    ASSERT_EQ(field(central), 0x02014b50u);
    // Both headers must state the same raised size. If one kept the old size, a reader could stop
    // on the mismatch and never reach the early end of the data.
    raise(22);
    raise(central + 24);
    ASSERT_TRUE(WriteFileBytes(archive, zip));
}

// Runs `body` on a thread of its own and waits for it at most `milliseconds`: a stream that hangs
// fails the test instead of blocking the run. The body must own everything it touches, since a
// thread that hangs is left behind. Structured exceptions on it become SE_Exception.
bool ReturnsWithin(DWORD milliseconds, std::function<void()> body)
{
    // Shared with the thread, because after a timeout this function returns while the thread may
    // still fulfil the promise.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> returned = finished->get_future();
    std::thread([body = std::move(body), finished] {
        // The translator applies per thread, so the new thread has to install its own.
        InstallSeTranslator();
        // An exception that left the body would end the whole test process, since nothing on this
        // thread catches it.
        body();
        finished->set_value();
    }).detach();
    // A future taken from a promise doesn't block when it is destroyed, unlike one from
    // std::async, so a hung thread can't hold up the return.
    return returned.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
}

bool AnyMessageStartsWith(const std::vector<std::string>& messages, const std::string& start)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.compare(0, start.size(), start) == 0; });
}

TEST_F(InventoryStreamTest, ArchiveWhoseEntryEndsEarlyFailsTheLoadInBoundedTime)
{
    const std::wstring folder = scratch_ + L"\\hist";
    WriteArchive(folder, L"CUT.zip", SampleStream());
    RaiseDeclaredSize(folder + L"\\CUT.zip", 3000000);
    g_Environment.historyFolders = {folder + L"\\"};
    // The starting values are the opposite of what the test expects, so a call that leaves its
    // result untouched fails the checks.
    struct Outcome {
        bool streamed = true;
        int32_t zipResult = ZipOk;
        bool loaded = true;
    };
    // The thread holds its own reference, so a late write after a timeout still goes to live
    // memory.
    auto outcome = std::make_shared<Outcome>();
    const std::wstring archive = folder + L"\\CUT.zip";
    LogCapture capture(scratch_ + L"\\job.log");
    const bool returned = ReturnsWithin(30000, [outcome, archive] {
        outcome->streamed =
            StreamArchiveEntry(archive, [](const uint8_t*, size_t) { return true; }, outcome->zipResult, 3);
        XInventory inv;
        outcome->loaded = inv.FLoadB(L"CUT.zip");
    });
    // Reset ahead of the ASSERT, which would otherwise leave the test's folder set for later tests
    // after a timeout.
    g_Environment.historyFolders = {L""};
    ASSERT_TRUE(returned) << "the load hangs";
    EXPECT_FALSE(outcome->streamed);
    EXPECT_NE(outcome->zipResult, ZipOk);
    EXPECT_FALSE(outcome->loaded);
    EXPECT_TRUE(AnyMessageStartsWith(capture.Messages(), "Inventory CUT.zip could not be loaded"));
}

// The zip reader's fixture whose stored entry holds half its declared data (the form that made
// the reader step forever): the loader's stream ends as a failure too.
TEST_F(InventoryStreamTest, FixtureWithHalfItsDataFailsTheStreamInBoundedTime)
{
    const std::wstring archive = L"T:\\tests\\work\\ZipReaderTest\\fixtures\\truncated-large.zip";
    ASSERT_NE(GetFileAttributesW(archive.c_str()), INVALID_FILE_ATTRIBUTES) << "made by make_reader_fixtures.py";
    auto outcome = std::make_shared<std::pair<bool, int32_t>>(true, ZipOk);
    // The consumer gets its own reference to the counter, for the same reason as the outcome: it
    // may still run after the test has given up.
    auto delivered = std::make_shared<std::atomic<uint64_t>>(0);
    const bool returned = ReturnsWithin(30000, [outcome, delivered, archive] {
        outcome->first = StreamArchiveEntry(
            archive,
            [delivered](const uint8_t*, size_t length) {
                *delivered += length;
                return true;
            },
            outcome->second, 3);
    });
    ASSERT_TRUE(returned) << "the stream hangs";
    EXPECT_FALSE(outcome->first);
    EXPECT_EQ(outcome->second, ZipCorrupt);
    EXPECT_LT(delivered->load(), 4300000u) << "no more than the entry really holds";
}

// The volatile pointer and the ban on inlining keep the compiler from seeing the null and dropping
// the write, so the access violation really takes place.
__attribute__((noinline)) void WriteThrough(int* volatile pointer)
{
    *static_cast<volatile int*>(pointer) = 1;
}

TEST_F(InventoryStreamTest, ConsumerThatThrowsEndsTheStreamAsAFailure)
{
    const std::wstring folder = scratch_ + L"\\a";
    WriteArchive(folder, L"inv.zip", SampleStream());
    const std::wstring archive = folder + L"\\inv.zip";
    // Three kinds of failure that no single typed handler covers: a standard exception, a hardware
    // fault turned into a C++ exception, and a thrown int, which isn't derived from
    // std::exception.
    const struct {
        const char* what;
        std::function<void()> raise;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"access violation", [] { WriteThrough(nullptr); }},
        {"anything else", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        LogCapture capture(scratch_ + L"\\job.log");
        auto streamed = std::make_shared<bool>(true);
        // A copy for the thread, which must not refer to the table on this test's stack if it
        // outlives the test.
        const std::function<void()> raise = c.raise;
        ASSERT_TRUE(ReturnsWithin(30000, [streamed, raise, archive] {
            int32_t result = ZipOk;
            *streamed = StreamArchiveEntry(
                archive,
                [raise](const uint8_t*, size_t) {
                    raise();
                    return true;
                },
                result, 3);
        })) << c.what << ": the stream hangs";
        EXPECT_FALSE(*streamed) << c.what;
        const std::vector<std::string> messages = capture.Messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.find("Exception") != std::string::npos; }))
            << c.what;
    }
}

// The bytes of a stand-in entry follow one pattern from its first byte to its last, so a consumer
// can tell whether they arrive in order.
uint8_t PatternByte(uint64_t offset)
{
    // The low part alone repeats after 256 bytes. Adding offset >> 12 shifts it for each 4,096
    // bytes: offset 0 gives 0 and offset 4,096 gives 1, so a piece moved by that distance shows
    // up.
    return static_cast<uint8_t>((offset * 7 + (offset >> 12)) & 0xFF);
}

// A step of a stand-in zip reader: its result and how many bytes it gives. kThrowStep throws.
struct ScriptedStep {
    int32_t result;
    uint32_t bytes;
};
constexpr int32_t kThrowStep = -1;

TEST(InventoryStreamSteps, ShortOrFailedStepsEndTheStreamInOrderAndInTime)
{
    // The size of a whole step. A step that answers ZipMore with fewer bytes is expected to end
    // the stream as corrupt, without its bytes being handed on: S and then 300 hands on S.
    constexpr uint32_t S = 1000000;
    const struct {
        const char* what;
        std::vector<ScriptedStep> script; // the last step repeats for ever
        bool ok;
        int32_t zipResult;
        // What the consumer receives in total. The bytes of a failing step don't count: the 10
        // that come with ZipInflateFailed stay behind.
        uint64_t handedOn;
    } cases[] = {
        {"whole steps, then the last", {{ZipMore, S}, {ZipMore, S}, {ZipMore, S}, {ZipOk, 123}}, true, ZipOk,
         3ull * S + 123},
        {"whole steps only", {{ZipMore, S}, {ZipOk, S}}, true, ZipOk, 2ull * S},
        {"an empty entry", {{ZipOk, 0}}, true, ZipOk, 0},
        {"a short step, then nothing", {{ZipMore, S}, {ZipMore, 300}, {ZipMore, 0}}, false, ZipCorrupt, S},
        {"nothing, for ever", {{ZipMore, 0}}, false, ZipCorrupt, 0},
        {"a short step, then more", {{ZipMore, S}, {ZipMore, 500}, {ZipMore, S}, {ZipOk, 200}}, false, ZipCorrupt, S},
        {"the reader's error", {{ZipMore, S}, {ZipInflateFailed, 10}}, false, ZipInflateFailed, S},
        {"the reader finds the entry cut", {{ZipMore, S}, {ZipCorrupt, 0}}, false, ZipCorrupt, S},
        {"the reader throws", {{ZipMore, S}, {kThrowStep, 0}}, false, ZipReadFailed, S},
    };
    for (const auto& c : cases) {
        struct Outcome {
            bool ok = false;
            int32_t zipResult = -1;
            uint64_t handedOn = 0;
            uint64_t outOfOrder = 0;
        };
        auto outcome = std::make_shared<Outcome>();
        const std::vector<ScriptedStep> script = c.script;
        const bool returned = ReturnsWithin(30000, [outcome, script] {
            size_t next = 0;
            uint64_t produced = 0;
            // The lambda is mutable and counts in its own copies of next and produced, so the
            // variables outside stay at 0.
            const EntryStep step = [script, next, produced](uint8_t* buffer, uint32_t size,
                                                            uint32_t* delivered) mutable -> int32_t {
                // Past the end of the script the index stays on the last step, which lets a script
                // of one empty ZipMore go on without end.
                const ScriptedStep& now = script[std::min(next++, script.size() - 1)];
                if (now.result == kThrowStep)
                    throw std::bad_alloc();
                // Limited to the buffer that was offered, so a script with large steps can't write
                // past it.
                const uint32_t count = std::min(now.bytes, size);
                for (uint32_t i = 0; i < count; ++i)
                    buffer[i] = PatternByte(produced + i);
                produced += count;
                *delivered = count;
                return now.result;
            };
            outcome->ok = StreamEntrySteps(
                step,
                [outcome](const uint8_t* bytes, size_t length) {
                    // Compares against the position in the whole stream, so handedOn may advance
                    // only after the loop. Lost, repeated or swapped pieces all count as
                    // mismatches.
                    for (size_t i = 0; i < length; ++i)
                        outcome->outOfOrder += bytes[i] != PatternByte(outcome->handedOn + i) ? 1 : 0;
                    outcome->handedOn += length;
                    return true;
                },
                outcome->zipResult, 2);
        });
        if (!returned) {
            // The thread left behind still writes its outcome: nothing more of this case is read.
            ADD_FAILURE() << c.what << ": the stream hangs";
            continue;
        }
        EXPECT_EQ(outcome->ok, c.ok) << c.what;
        EXPECT_EQ(outcome->zipResult, c.zipResult) << c.what;
        EXPECT_EQ(outcome->handedOn, c.handedOn) << c.what;
        EXPECT_EQ(outcome->outOfOrder, 0u) << c.what;
    }
}

TEST_F(InventoryStreamTest, LoadsFromTheFirstHistoryFolderThatHoldsIt)
{
    const std::wstring first = scratch_ + L"\\one", second = scratch_ + L"\\two";
    // The first folder exists but lacks the archive, so the load has to go on to the second one.
    CreateDirectoryW(first.c_str(), nullptr);
    WriteArchive(second, L"ALICE-2024V.zip", SampleStream());
    g_Environment.historyFolders = {first + L"\\", second + L"\\"};
    XInventory inv;
    // A mark that must still be there after the load: the statistics belong to the run and aren't
    // cleared with the tree.
    inv.statistics.scannedBytes = 9;
    ASSERT_TRUE(inv.FLoadB(L"ALICE-2024V.zip"));
    EXPECT_EQ(Dump(inv).substr(0, 22), L"acl 2 version 2.05.000");
    EXPECT_EQ(inv.refreshSecurity, 0);
    EXPECT_EQ(inv.statistics.scannedBytes, 9u);
    EXPECT_FALSE(inv.FLoadB(L"missing.zip"));
    // A failed load leaves the inventory empty and doesn't keep the tree of the load before it.
    EXPECT_EQ(inv.firstVolume, nullptr);

    // No version line: the security descriptors are read again at the next backup.
    Stream old;
    old.header("").u32(0).raw("<VOL>\n").volume("C:\\").end();
    WriteArchive(first, L"OLD.zip", old.bytes);
    LogCapture capture(scratch_ + L"\\job.log");
    ASSERT_TRUE(inv.FLoadB(L"OLD.zip"));
    EXPECT_EQ(inv.refreshSecurity, 1);
    bool refresh = false;
    for (const std::string& message : capture.Messages())
        refresh |= message == "Refresh ACLs";
    EXPECT_TRUE(refresh);
    g_Environment.historyFolders = {L""};
}

TEST_F(InventoryStreamTest, RingHandsOnEveryByteToASlowConsumer)
{
    // 130 MB through a ring of three steps: the reader laps the ring many times while the consumer
    // takes its time over each piece.
    const std::wstring big = scratch_ + L"\\big.bin";
    {
        ScopedHandle h(CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(h.Valid());
        std::vector<uint8_t> block(1 << 20);
        for (uint32_t b = 0; b < 130; ++b) {
            // The value depends on the block, the place in it and the 4 KiB page, so a misplaced
            // piece doesn't match by simple repetition.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>((b * 131 + i * 7 + (i >> 12)) & 0xFF);
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(h.Get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
        }
    }
    const std::wstring archive = scratch_ + L"\\big.zip";
    ZipHandle* zip = ZipWriter::Create(archive.c_str(), 0, ZipFromFile, nullptr);
    ASSERT_EQ(ZipWriter::Add(zip, L"big.gz", big.c_str(), 0, ZipFromFile), ZipOk); // stored
    ASSERT_EQ(ZipClose(zip), ZipOk);
    DeleteFileW(big.c_str());

    uint64_t offset = 0, mismatches = 0, pieces = 0;
    // Neither the expected result nor a likely default, so ZipOk below must have been set by the
    // call.
    int32_t result = -1;
    const bool ok = StreamArchiveEntry(
        archive,
        [&](const uint8_t* bytes, size_t length) {
            // Slows the consumer so that the ring fills up and the reader has to wait instead of
            // overwriting pieces not yet taken.
            Sleep(2);
            for (size_t i = 0; i < length; ++i, ++offset) {
                // Splits the running offset into block number and place in the block, the inputs
                // of the pattern above. The offset counts on across calls, so a piece may end
                // anywhere in a block.
                const uint64_t b = offset >> 20, inBlock = offset & 0xFFFFF;
                if (bytes[i] != static_cast<uint8_t>((b * 131 + inBlock * 7 + (inBlock >> 12)) & 0xFF))
                    ++mismatches;
            }
            ++pieces;
            return true;
        },
        result, 3);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, ZipOk);
    EXPECT_EQ(offset, 130ull << 20);
    EXPECT_EQ(mismatches, 0u);
    // The entry has 136,314,880 bytes, so more than 40 pieces average under 3.4 million bytes. It
    // can't have arrived as one buffer.
    EXPECT_GT(pieces, 40u);

    // A consumer that gives up stops the stream without a hang.
    EXPECT_FALSE(StreamArchiveEntry(archive, [](const uint8_t*, size_t) { return false; }, result, 3));
    EXPECT_FALSE(StreamArchiveEntry(scratch_ + L"\\none.zip", [](const uint8_t*, size_t) { return true; }, result));
    EXPECT_NE(result, ZipOk);
}

TEST_F(InventoryStreamTest, NewestValidatedInventoryPresentAtEveryDestination)
{
    // The folder names end in a backslash as history folders, and the calls below cut it off
    // because WriteArchive adds its own.
    const std::wstring one = scratch_ + L"\\one\\", two = scratch_ + L"\\two\\";
    Stream tiny;
    tiny.header().u32(0).raw("<VOL>\n").volume("C:\\").end();
    // Created newest first, so the folder's listing order can't decide.
    WriteArchive(one.substr(0, one.size() - 1), L"BOB-2024-03-01.OBFV.zip", tiny.bytes);
    WriteArchive(one.substr(0, one.size() - 1), L"BOB-2024-02-01.OBFV.zip", tiny.bytes);
    WriteArchive(one.substr(0, one.size() - 1), L"BOB-2024-01-01.OBFV.zip", tiny.bytes);
    WriteArchive(two.substr(0, two.size() - 1), L"BOB-2024-02-01.OBFV.zip", tiny.bytes);
    WriteArchive(two.substr(0, two.size() - 1), L"BOB-2024-01-01.OBFV.zip", tiny.bytes);
    // A directory with a fitting name and the latest date. Since a 2024 name is expected, the
    // search has to pass over anything that isn't a file.
    CreateDirectoryW((one + L"BOB-2099-01-01.OBFV.zip").c_str(), nullptr);
    WriteArchive(one.substr(0, one.size() - 1), L"BOB-2024-04-01.OBFU.zip", tiny.bytes); // not validated

    g_User.repositories = {"one", "two"};
    g_Environment.historyFolders = {one, two};
    g_Environment.currentDestination = 0;
    XInventory* before = g_Inventory;
    // Cleared so that the object found afterwards is the one made by the load. The earlier pointer
    // is kept aside and comes back at the end.
    g_Inventory = nullptr;
    EXPECT_EQ(FindNewestInventory(), L"BOB-2024-03-01.OBFV.zip");
    ASSERT_TRUE(LoadNewestInventory());
    ASSERT_NE(g_Inventory.load(), nullptr);
    EXPECT_NE(g_Inventory.load()->firstVolume, nullptr);

    // Nothing validated: the inventory object is still made.
    delete g_Inventory.load();
    g_Inventory = nullptr;
    const std::wstring empty = scratch_ + L"\\empty\\";
    CreateDirectoryW(empty.c_str(), nullptr);
    g_User.repositories = {"empty"};
    g_Environment.historyFolders = {empty};
    EXPECT_FALSE(LoadNewestInventory());
    EXPECT_NE(g_Inventory.load(), nullptr);
    EXPECT_EQ(FindNewestInventory(), L"");
    delete g_Inventory.load();
    g_Inventory = before;
    g_Environment.historyFolders = {L""};
    g_User.repositories = {"x"};
}

} // namespace
