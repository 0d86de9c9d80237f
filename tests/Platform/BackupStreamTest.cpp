/*
 * Drives the backup-stream layer against real files and directories and checks that what it reads
 * and writes agrees with the system's own structures and descriptors. ReadPass turns a read pass
 * into decoded streams, and WritePass feeds built bytes through a write pass. Both sides get their
 * headers by way of WIN32_STREAM_ID and not from the layer's encoder, so a mistake in that encoder
 * shows up as a mismatch. Faults are armed by a BackupStreamFaultScope and hold until it is
 * destroyed, so its block decides which steps see them. The tests finish with a pass before they
 * close its handle.
 */
#include <gtest/gtest.h>

#include "Platform/BackupStream.h"
#include "Platform/RawDevice.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One stream as a reader sees it, decoded here from the raw WIN32_STREAM_ID fields.
struct Stream {
    DWORD id = 0;
    DWORD attributes = 0;
    // The length the header promises. It is kept apart from payload, which holds what really
    // arrived, so that a test can compare the two.
    uint64_t size = 0;
    DWORD nameSize = 0;
    // Holds the contents alone: the bytes of a stream's name are counted past by ReadPass and not
    // stored.
    std::string payload;
};

// The 20 header bytes of a stream, laid out as the system's structure has them.
std::string HeaderBytes(DWORD id, uint64_t size, DWORD nameSize = 0, DWORD attributes = 0)
{
    WIN32_STREAM_ID header = {};
    header.dwStreamId = id;
    header.dwStreamAttributes = attributes;
    header.Size.QuadPart = static_cast<LONGLONG>(size);
    header.dwStreamNameSize = nameSize;
    // The count is 20 and not sizeof, because the structure ends in a one-element name array and
    // padding that are not part of a header on the wire.
    return std::string(reinterpret_cast<const char*>(&header), 20);
}

// Needs at least 20 bytes. The header is copied out with memcpy because a string's buffer promises
// no alignment for the structure; payload stays empty for the caller to fill.
Stream DecodeHeader(const std::string& bytes)
{
    WIN32_STREAM_ID header = {};
    std::memcpy(&header, bytes.data(), 20);
    Stream stream;
    stream.id = header.dwStreamId;
    stream.attributes = header.dwStreamAttributes;
    stream.size = static_cast<uint64_t>(header.Size.QuadPart);
    stream.nameSize = header.dwStreamNameSize;
    return stream;
}

// Reads a whole pass with reads of `chunk` bytes and splits it into streams; every read is
// checked never to return bytes of two streams.
struct PassResult {
    bool ok = true;
    // Has a meaning only when ok is false.
    DWORD error = 0;
    std::vector<Stream> streams;
    // Set when one read returned bytes of a second stream after finishing the first.
    bool crossedBoundary = false;
};

// Works as a small state machine: it gathers 20 header bytes, counts past the name, then collects
// the payload, carrying its state from one read to the next because a chunk can end anywhere. A
// failed read stops the loop but keeps the streams decoded so far. A knownAccess of 0 tells the
// layer nothing about the handle.
PassResult ReadPass(HANDLE file, bool processSecurity, DWORD chunk, ACCESS_MASK knownAccess = 0)
{
    PassResult result;
    LPVOID context = nullptr;
    // With chunks of 7 a header takes 7, 7 and then 6 bytes of a third read; a seventh byte of
    // that read would already be payload.
    std::string pending; // bytes of the current stream's header
    uint64_t payloadLeft = 0;
    uint64_t nameLeft = 0;
    bool inPayload = false;
    std::vector<BYTE> buffer(chunk);
    for (;;) {
        DWORD read = 0;
        if (!BackupStreamReadKnownAccess(file, buffer.data(), chunk, &read, FALSE, processSecurity, knownAccess,
                                         &context)) {
            result.ok = false;
            // Taken at once, since the call that ends the pass below may change the thread's last
            // error.
            result.error = GetLastError();
            break;
        }
        // A read that succeeds with zero bytes is the end of the pass, unlike one that fails.
        if (read == 0)
            break;
        // Walk the returned bytes; reaching the end of a stream with bytes left over is a crossing.
        DWORD at = 0;
        // Reset for each read: a stream that ends on the last byte of a read is fine, and just
        // bytes following it in the same read are a crossing.
        bool streamEnded = false;
        while (at < read) {
            if (streamEnded) {
                result.crossedBoundary = true;
                // Leaves the inner loop alone and drops the rest of this read, so streams decoded
                // after a crossing can't be relied on.
                break;
            }
            if (!inPayload) {
                const DWORD take = std::min<DWORD>(read - at, static_cast<DWORD>(20 - pending.size()));
                pending.append(reinterpret_cast<const char*>(buffer.data() + at), take);
                at += take;
                if (pending.size() == 20) {
                    result.streams.push_back(DecodeHeader(pending));
                    pending.clear();
                    nameLeft = result.streams.back().nameSize;
                    payloadLeft = result.streams.back().size;
                    inPayload = true;
                }
            } else if (nameLeft > 0) {
                // The minimum is taken in 64 bits before narrowing; the result can't exceed the
                // bytes left in this read, so the cast to DWORD loses nothing.
                const DWORD take = static_cast<DWORD>(std::min<uint64_t>(read - at, nameLeft));
                nameLeft -= take;
                at += take;
            } else {
                const DWORD take = static_cast<DWORD>(std::min<uint64_t>(read - at, payloadLeft));
                result.streams.back().payload.append(reinterpret_cast<const char*>(buffer.data() + at), take);
                payloadLeft -= take;
                at += take;
            }
            // Tested after the header step as well, so a stream with neither name nor payload ends
            // with its twentieth header byte and doesn't swallow the start of the next one.
            if (inPayload && nameLeft == 0 && payloadLeft == 0) {
                inPayload = false;
                streamEnded = true;
            }
        }
    }
    DWORD ignored = 0;
    // Ends the pass on success and on failure alike. The layer keeps the pass's state behind
    // context, and a null context afterwards shows that it was let go.
    EXPECT_TRUE(BackupStreamRead(file, nullptr, 0, &ignored, TRUE, FALSE, &context));
    EXPECT_EQ(context, nullptr);
    return result;
}

// Asks the system directly, without the layer, which makes the result a reference to compare the
// layer's security stream with. Returns an empty string when the handle may not read the parts
// asked for.
std::string Descriptor(HANDLE file, SECURITY_INFORMATION what)
{
    DWORD needed = 0;
    // Expected to fail for want of a buffer; it is called for the size it leaves in needed, which
    // stays 0 if the request fails for another reason.
    GetKernelObjectSecurity(file, what, nullptr, 0, &needed);
    std::string bytes(needed, '\0');
    if (needed == 0 || !GetKernelObjectSecurity(file, what, reinterpret_cast<BYTE*>(&bytes[0]), needed, &needed))
        return std::string();
    // Cuts the buffer to the descriptor's own length, as spare bytes at the end would spoil a
    // byte-for-byte comparison.
    bytes.resize(GetSecurityDescriptorLength(reinterpret_cast<BYTE*>(&bytes[0])));
    return bytes;
}

// Repeatable bytes from a linear congruential generator: the same seed gives the same sequence,
// and the unsigned arithmetic wraps by definition. Different offsets hold different data, so
// contents that were shifted or repeated are noticed.
std::string Pattern(size_t length, uint32_t seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Uses bits 16 to 23, since the lowest bits of such a generator repeat after very few
        // steps.
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// The converter returns a self-relative descriptor, one block with offsets and no pointers, so its
// bytes can be copied into a string and sent as a stream payload. Parts missing from the text are
// missing from the descriptor. Text that can't be converted gives an empty string.
std::string DescriptorFromText(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG length = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, &length))
        return std::string();
    std::string bytes(static_cast<const char*>(descriptor), length);
    // The converter allocates the block with LocalAlloc, so it is freed here once its bytes are
    // copied.
    LocalFree(descriptor);
    return bytes;
}

// The descriptor a read pass of the layer gives for the file (its security stream), or empty.
std::string LayerDescriptor(const std::wstring& path, DWORD access = GENERIC_READ)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to be opened as well as a file.
    // Sharing both reading and writing keeps this open from failing while another handle with
    // write access is still around.
    HANDLE file = BackupStreamOpen(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    const PassResult pass = ReadPass(file, true, 4096);
    CloseHandle(file);
    // Looks at the first stream alone, because the security stream comes before the data. A handle
    // without the right to read the descriptor yields no such stream and so an empty string.
    return pass.ok && !pass.streams.empty() && pass.streams[0].id == BACKUP_SECURITY_DATA ? pass.streams[0].payload
                                                                                          : std::string();
}

// Whether an allowing entry of the file's DACL, as the layer reads it, gives anyone but SYSTEM the
// right to write data: true for a new file, false once a descriptor that grants everyone only
// reading is applied.
bool OthersThanSystemMayWrite(const std::wstring& path)
{
    BYTE systemSid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(systemSid);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &sidSize))
        return false;
    // The DACL pointer found below points into this string, so the string has to stay alive and
    // unchanged until the loop is done.
    std::string descriptor = LayerDescriptor(path);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor.empty() ||
        !GetSecurityDescriptorDacl(reinterpret_cast<BYTE*>(&descriptor[0]), &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SidStart is the first DWORD of the SID stored inside the entry, so its address serves as
        // the SID. The type is checked first because other kinds of entry may deny access or place
        // the SID elsewhere.
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && !EqualSid(&allowed->SidStart, systemSid) &&
            (allowed->Mask & FILE_WRITE_DATA) != 0)
            return true;
    }
    return false;
}

// googletest builds a new fixture and runs SetUp for each test, so scratch_ is set before a test
// makes its files.
class BackupStreamTest : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = MakeScratchDir(L"BackupStream"); }

    std::wstring MakeFile(const std::wstring& name, const std::string& bytes)
    {
        const std::wstring path = scratch_ + L"\\" + name;
        // EXPECT is used since googletest's ASSERT macros return without a value and don't compile
        // in a function that returns one. A failed write is reported, and the test goes on with
        // the path.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    // The caller closes the handle. By default others may open the file for reading but not for
    // writing; write tests pass a share of 0 to hold the file alone.
    static HANDLE Open(const std::wstring& path, DWORD access, DWORD share = FILE_SHARE_READ)
    {
        return BackupStreamOpen(path.c_str(), access, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    }

    std::wstring scratch_;
};

TEST_F(BackupStreamTest, StreamsComeInTheSystemsOrderWithTheirContents)
{
    // 70,000 bytes need 18 or more reads of 4096, yet fit in a single read of 1 << 20.
    const std::string contents = Pattern(70000, 1);
    const std::wstring full = MakeFile(L"full.bin", contents);
    const std::wstring empty = MakeFile(L"empty.bin", "");
    struct Case {
        const char* what;
        std::wstring path;
        DWORD access;
        bool processSecurity;
        // The stream ids expected, in order; an empty list means the very first read returns
        // nothing.
        std::vector<DWORD> ids;
    };
    // A stream with nothing to say is left out, not sent with size 0: an empty file has no data
    // stream, and a handle that lacks READ_CONTROL gets no security stream even when security is
    // asked for. Directories never have a data stream here.
    const std::vector<Case> cases = {
        {"file with security", full, GENERIC_READ, true, {BACKUP_SECURITY_DATA, BACKUP_DATA}},
        {"file without security", full, GENERIC_READ, false, {BACKUP_DATA}},
        {"handle without READ_CONTROL", full, FILE_READ_DATA | FILE_READ_ATTRIBUTES, true, {BACKUP_DATA}},
        {"empty file with security", empty, GENERIC_READ, true, {BACKUP_SECURITY_DATA}},
        {"empty file without security", empty, GENERIC_READ, false, {}},
        {"directory with security", scratch_, GENERIC_READ, true, {BACKUP_SECURITY_DATA}},
        {"directory without security", scratch_, GENERIC_READ, false, {}},
    };
    // Reads smaller than a header, of exactly a header, a little more, and larger than the file.
    const DWORD chunks[] = {7, 20, 21, 4096, 1 << 20};
    for (const Case& c : cases) {
        for (DWORD chunk : chunks) {
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
            HANDLE file = Open(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            const PassResult pass = ReadPass(file, c.processSecurity, chunk);
            EXPECT_TRUE(pass.ok) << pass.error;
            EXPECT_FALSE(pass.crossedBoundary);
            // Has to stop the case on a mismatch, because the loop below indexes pass.streams by
            // the length of the expected list.
            ASSERT_EQ(pass.streams.size(), c.ids.size());
            for (size_t i = 0; i < c.ids.size(); ++i) {
                const Stream& stream = pass.streams[i];
                EXPECT_EQ(stream.id, c.ids[i]);
                EXPECT_EQ(stream.nameSize, 0u);
                EXPECT_EQ(stream.size, stream.payload.size());
                if (stream.id == BACKUP_DATA) {
                    EXPECT_EQ(stream.payload, contents);
                } else {
                    EXPECT_EQ(stream.attributes, static_cast<DWORD>(STREAM_CONTAINS_SECURITY));
                    // The SACL is not among the parts, since GENERIC_READ does not include
                    // ACCESS_SYSTEM_SECURITY. The same open handle is used for both answers, so
                    // they describe the same object.
                    EXPECT_EQ(stream.payload, Descriptor(file, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                                   DACL_SECURITY_INFORMATION));
                }
            }
            CloseHandle(file);
        }
    }
}

// The opener may tell a pass the access its handle was granted: the layer then takes the
// descriptor parts from that instead of asking the system. The data reads set the file pointer
// themselves, wherever the caller or an earlier pass left it.
TEST_F(BackupStreamTest, APassToldItsHandlesAccessReadsByIt)
{
    const std::string contents = Pattern(300000, 2);
    const std::wstring path = MakeFile(L"told.bin", contents);
    struct Case {
        const char* what;
        // What the pass is told, which need not be what the handle has. All three cases open the
        // file in the same way, and the untold one gets a security stream, so its absence when
        // READ_CONTROL is not named comes from the mask and not from the handle.
        ACCESS_MASK told;
        std::vector<DWORD> ids;
    } cases[] = {
        {"told the open's access", kOpenForReadAccess, {BACKUP_SECURITY_DATA, BACKUP_DATA}},
        {"told no READ_CONTROL", FILE_READ_DATA | FILE_READ_ATTRIBUTES, {BACKUP_DATA}},
        {"not told", 0, {BACKUP_SECURITY_DATA, BACKUP_DATA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedHandle file = BackupStreamOpenForRead(path.c_str());
        ASSERT_TRUE(file.Valid());
        // The second pass runs on the same handle, after the first has moved the file pointer to
        // wherever its reads left it.
        for (int pass = 0; pass < 2; ++pass) {
            LARGE_INTEGER elsewhere;
            elsewhere.QuadPart = 12345 * (pass + 1);
            // Puts the pointer at 12345 and then at 24690, both inside the file. A pass that read
            // from the current position would deliver shifted or shortened contents.
            ASSERT_TRUE(SetFilePointerEx(file.Get(), elsewhere, nullptr, FILE_BEGIN));
            // Reads of 65543 bytes do not line up with 64 KB blocks, so the 300,000 bytes arrive
            // in uneven pieces.
            const PassResult result = ReadPass(file.Get(), true, 65536 + 7, c.told);
            EXPECT_TRUE(result.ok) << result.error;
            ASSERT_EQ(result.streams.size(), c.ids.size());
            for (size_t i = 0; i < c.ids.size(); ++i)
                EXPECT_EQ(result.streams[i].id, c.ids[i]);
            // Compared as a bool, so a mismatch does not print both 300,000-byte strings.
            EXPECT_TRUE(result.streams.back().payload == contents) << "pass " << pass;
        }
    }
}

TEST_F(BackupStreamTest, SeekStaysInTheCurrentStream)
{
    const std::string contents = Pattern(1000, 2);
    HANDLE file = Open(MakeFile(L"seek.bin", contents), GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    BackupStreamPass pass(file, BackupStreamPass::Reading, true);
    // Starts at a value Seek would not produce, so the 0 checked below proves that a refused Seek
    // still writes its result.
    uint64_t skipped = 99;
    EXPECT_FALSE(pass.Seek(1, &skipped)) << "no header read yet";
    EXPECT_EQ(skipped, 0u);

    BYTE header[20];
    DWORD read = 0;
    // Exactly 20 bytes leave the pass at the first payload byte, the point from which Seek can
    // move inside the stream.
    ASSERT_TRUE(pass.Read(header, 20, &read));
    ASSERT_EQ(read, 20u);
    const Stream security = DecodeHeader(std::string(reinterpret_cast<char*>(header), 20));
    ASSERT_EQ(security.id, static_cast<DWORD>(BACKUP_SECURITY_DATA));
    // Past the descriptor's end: stops there, and the next read starts the data stream's header.
    EXPECT_FALSE(pass.Seek(security.size + 500, &skipped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEEK));
    EXPECT_EQ(skipped, security.size);
    ASSERT_TRUE(pass.Read(header, 20, &read));
    ASSERT_EQ(read, 20u);
    EXPECT_EQ(DecodeHeader(std::string(reinterpret_cast<char*>(header), 20)).id, static_cast<DWORD>(BACKUP_DATA));

    // The data stream's header has just been read, so this moves from payload byte 0 to byte 100,
    // and the next ten bytes are the file's bytes 100 to 109.
    EXPECT_TRUE(pass.Seek(100, &skipped));
    EXPECT_EQ(skipped, 100u);
    BYTE bytes[10];
    ASSERT_TRUE(pass.Read(bytes, 10, &read));
    ASSERT_EQ(read, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 10), contents.substr(100, 10));
    // A count with a high part is still only what is left of the stream.
    EXPECT_FALSE(pass.Seek(0x100000000ull + 5, &skipped));
    EXPECT_EQ(skipped, 890u);
    ASSERT_TRUE(pass.Read(bytes, 10, &read));
    EXPECT_EQ(read, 0u) << "no stream after the data";
    EXPECT_TRUE(pass.End());
    CloseHandle(file);
}

// A context must be null again after the abort, so that the next read with the same variable
// starts a new pass at the first header and doesn't carry on from byte 25.
TEST_F(BackupStreamTest, AbortReleasesThePassAndANewOneStartsOver)
{
    HANDLE file = Open(MakeFile(L"abort.bin", "0123456789"), GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LPVOID context = nullptr;
    DWORD read = 0;
    EXPECT_TRUE(BackupStreamRead(file, nullptr, 0, &read, TRUE, FALSE, &context)) << "ending no pass";
    BYTE bytes[64];
    for (int round = 0; round < 2; ++round) {
        // 25 bytes are the 20-byte header and the first 5 of the payload: one read may join a
        // header with its own contents. Security is not asked for, so the data stream comes first.
        ASSERT_TRUE(BackupStreamRead(file, bytes, 25, &read, FALSE, FALSE, &context));
        ASSERT_EQ(read, 25u);
        EXPECT_EQ(DecodeHeader(std::string(reinterpret_cast<char*>(bytes), 20)).id, static_cast<DWORD>(BACKUP_DATA));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 20, 5), "01234");
        EXPECT_NE(context, nullptr);
        EXPECT_TRUE(BackupStreamRead(file, nullptr, 0, &read, TRUE, FALSE, &context));
        EXPECT_EQ(context, nullptr);
    }
    CloseHandle(file);
}

// Goes through calls the layer must turn down with an error, and then shows that the genuine pass
// in context can still be ended.
TEST_F(BackupStreamTest, MisuseIsRefused)
{
    const std::wstring path = MakeFile(L"misuse.bin", "abc");
    HANDLE file = Open(path, GENERIC_READ);
    HANDLE other = Open(path, GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    BYTE bytes[64];
    DWORD read = 0;
    // Without a place for the context the layer could not carry a pass from one call to the next.
    EXPECT_FALSE(BackupStreamRead(file, bytes, sizeof(bytes), &read, FALSE, FALSE, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LPVOID context = nullptr;
    // Zero bytes returned is how the end of a pass is recognised, so a request for zero bytes
    // would be ambiguous; it is accepted with the abort flag alone.
    EXPECT_FALSE(BackupStreamRead(file, bytes, 0, &read, FALSE, FALSE, &context)) << "a read of nothing";
    // Starts a real pass bound to file, which the next calls misuse with another handle and then
    // in the other direction.
    ASSERT_TRUE(BackupStreamRead(file, bytes, 20, &read, FALSE, FALSE, &context));
    EXPECT_FALSE(BackupStreamRead(other, bytes, sizeof(bytes), &read, FALSE, FALSE, &context)) << "another handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD written = 0;
    EXPECT_FALSE(BackupStreamWrite(file, bytes, 1, &written, FALSE, FALSE, &context)) << "a read pass written";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    int notAContext = 0;
    // A non-null pointer the layer did not hand out has to be recognised as foreign and refused,
    // not used as a pass.
    LPVOID stray = &notAContext;
    EXPECT_FALSE(BackupStreamRead(file, bytes, sizeof(bytes), &read, FALSE, FALSE, &stray));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(BackupStreamRead(file, nullptr, 0, &read, TRUE, FALSE, &context));
    CloseHandle(other);
    CloseHandle(file);
}

TEST_F(BackupStreamTest, ArmedFaultsBreakPassesAsFilesDo)
{
    const std::string contents = Pattern(100, 3);
    const std::wstring path = MakeFile(L"faults.bin", contents);

    {
        // The inner block limits the fault to this one open; the open after the block must succeed
        // again.
        BackupStreamFaults faults;
        faults.openError = ERROR_SHARING_VIOLATION;
        BackupStreamFaultScope scope(faults);
        EXPECT_EQ(Open(path, GENERIC_READ), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    HANDLE file = Open(path, GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the fault ends with its scope";

    // One fault and what a pass of 40-byte reads should show under it: how it ends, how much data
    // gets through, and what the first header says.
    struct Case {
        const char* what;
        BackupStreamFaults faults;
        bool security;
        bool ok;
        DWORD error;
        size_t dataBytes;     // data bytes delivered before the end or the failure
        DWORD firstId;
        uint64_t firstSize;   // 0: the stream's own
        DWORD largestRead;    // 0: not checked
    };
    // Turns a small function that sets one field into a complete fault set, so the fields not
    // named keep their defaults.
    auto make = [](auto set) {
        BackupStreamFaults faults;
        set(faults);
        return faults;
    };
    // The short-read limit applies to data and not to the header, so one read may hold at most 20
    // + 3 = 23 bytes. The shrinking file and the bad sector still deliver the 10 and 50 bytes that
    // lie before the fault.
    const std::vector<Case> cases = {
        {"short reads", make([](BackupStreamFaults& f) { f.maxDataRead = 3; }), false, true, 0, 100, BACKUP_DATA, 0,
         20 + 3},
        {"file shrinks", make([](BackupStreamFaults& f) { f.shrinkAfter = 10; }), false, false, ERROR_HANDLE_EOF, 10,
         BACKUP_DATA, 0, 0},
        {"bad sector", make([](BackupStreamFaults& f) { f.dataErrorAt = 50; }), false, false, ERROR_CRC, 50,
         BACKUP_DATA, 0, 0},
        {"oversized descriptor", make([](BackupStreamFaults& f) { f.descriptorSize = 70000; }), true, true, 0, 100,
         BACKUP_SECURITY_DATA, 70000, 0},
        {"unexpected first stream", make([](BackupStreamFaults& f) { f.firstStreamId = BACKUP_ALTERNATE_DATA; }), false,
         true, 0, 100, BACKUP_ALTERNATE_DATA, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackupStreamFaultScope scope(c.faults);
        LPVOID context = nullptr;
        std::vector<BYTE> buffer(40);
        std::string all;
        DWORD largest = 0;
        BOOL ok = TRUE;
        DWORD read = 0;
        // Ends either on a successful read of nothing or on a failure, and ok tells the two apart
        // afterwards.
        while ((ok = BackupStreamRead(file, buffer.data(), 40, &read, FALSE, c.security, &context)) && read > 0) {
            all.append(reinterpret_cast<char*>(buffer.data()), read);
            largest = std::max(largest, read);
        }
        // Fetched before other calls can replace the last error; it is 0 for a pass that reached
        // its end.
        const DWORD error = ok ? 0 : GetLastError();
        // A failing read may have delivered bytes before the fault, and its count covers them.
        // After a successful end there is nothing to add.
        all.append(reinterpret_cast<char*>(buffer.data()), ok ? 0 : read);
        EXPECT_EQ(static_cast<bool>(ok), c.ok);
        EXPECT_EQ(error, c.error);
        ASSERT_GE(all.size(), 20u);
        const Stream first = DecodeHeader(all.substr(0, 20));
        EXPECT_EQ(first.id, c.firstId);
        if (c.firstSize != 0) {
            EXPECT_EQ(first.size, c.firstSize);
        }
        // The data stream's bytes are the file's up to where the fault struck.
        const size_t dataAt = all.size() - c.dataBytes;
        EXPECT_EQ(all.substr(dataAt), contents.substr(0, c.dataBytes));
        if (c.largestRead != 0) {
            EXPECT_LE(largest, c.largestRead);
        }
        if (!ok) {
            // The pass is spent: the same failure again, until it is ended.
            EXPECT_FALSE(BackupStreamRead(file, buffer.data(), 40, &read, FALSE, c.security, &context));
            EXPECT_EQ(GetLastError(), c.error);
        }
        // Ends the pass while its fault is still armed, and leaves the shared handle ready for a
        // new pass in the next case.
        EXPECT_TRUE(BackupStreamRead(file, nullptr, 0, &read, TRUE, FALSE, &context));
    }
    CloseHandle(file);
}

// The real counterpart of the armed shrink fault: a second handle cuts the file after the header,
// and with it the promised size, has gone out.
TEST_F(BackupStreamTest, AFileThatShrinksWhileReadFailsThePass)
{
    const std::wstring path = MakeFile(L"shrink.bin", Pattern(100000, 4));
    // Sharing for writing is needed here, or the writer's open below would be refused while this
    // handle is open.
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BackupStreamPass pass(file, BackupStreamPass::Reading, false);
    std::vector<BYTE> buffer(1000);
    DWORD read = 0;
    ASSERT_TRUE(pass.Read(buffer.data(), 1000, &read));
    ASSERT_EQ(DecodeHeader(std::string(reinterpret_cast<char*>(buffer.data()), 20)).size, 100000u);

    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end = {};
    // 5000 lies beyond the first read, which took 1000 bytes at most, so the pass still has some
    // data to deliver before it runs out.
    end.QuadPart = 5000;
    ASSERT_TRUE(SetFilePointerEx(writer, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(writer));
    CloseHandle(writer);

    // The first read included the 20 header bytes, which don't count as file contents.
    uint64_t total = read - 20;
    BOOL ok = TRUE;
    while ((ok = pass.Read(buffer.data(), 1000, &read)) && read > 0)
        total += read;
    EXPECT_FALSE(ok) << "the header promised 100,000 bytes";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    // The loop adds successful reads alone, so all 5000 remaining bytes must have been handed over
    // before the call that fails.
    EXPECT_EQ(total, 5000u);
    // Ending succeeds even though the pass failed; the failure belongs to the reads.
    EXPECT_TRUE(pass.End());
    CloseHandle(file);
}

// Writes `bytes` through a write pass in parts of `step` bytes; the error of the first failing
// call, or 0.
DWORD WritePass(HANDLE file, const std::string& bytes, size_t step, bool processSecurity, bool unkept = false)
{
    BackupStreamPass pass(file, BackupStreamPass::Writing, processSecurity);
    // Has to be said before the first Write, since it changes how the security stream's outcome is
    // answered.
    if (unkept)
        pass.DescriptorsUnkept();
    // Write takes a pointer to non-const bytes, so the input is copied first.
    std::string copy = bytes;
    for (size_t at = 0; at < copy.size(); at += step) {
        // The last part may be shorter than step: 45 bytes in steps of 20 go out as 20, 20 and 5.
        const DWORD count = static_cast<DWORD>(std::min(step, copy.size() - at));
        DWORD written = 0;
        if (!pass.Write(reinterpret_cast<BYTE*>(&copy[at]), count, &written))
            return GetLastError();
        // A call that succeeds but takes fewer bytes than given is turned into an error made here,
        // so it can't pass for success.
        if (written != count)
            return ERROR_WRITE_FAULT;
    }
    // End can report a failure of its own, so its result counts as part of the pass.
    return pass.End() ? 0 : GetLastError();
}

TEST_F(BackupStreamTest, WrittenStreamsLandInTheFile)
{
    const std::string contents = Pattern(50000, 5);
    const std::wstring source = MakeFile(L"source.bin", contents);
    HANDLE reader = Open(source, GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string streams;
    {
        const PassResult pass = ReadPass(reader, true, 4096);
        ASSERT_TRUE(pass.ok);
        ASSERT_EQ(pass.streams.size(), 2u);
        // Puts the streams back into the byte form a reader delivers, with size and attributes as
        // they were read.
        for (const Stream& stream : pass.streams)
            streams += HeaderBytes(stream.id, stream.size, 0, stream.attributes) + stream.payload;
    }
    CloseHandle(reader);
    // A stream the layer can't store is passed over; the data after it still lands.
    const std::string name(reinterpret_cast<const char*>(L":x:$DATA"), 16);
    // The name size is in bytes: eight characters of two bytes each are 16. Header, name and
    // contents make 20 + 16 + 5 = 41 bytes to pass over before the security stream starts.
    streams = HeaderBytes(BACKUP_ALTERNATE_DATA, 5, 16) + name + "extra" + streams;

    // Single bytes split every field of every header, 7 and 20 cut at changing places, and the
    // last step sends all streams in one call. Unlike a read, one write may run across stream
    // boundaries.
    for (size_t step : {size_t(1), size_t(7), size_t(20), size_t(4096), streams.size()}) {
        SCOPED_TRACE("parts of " + std::to_string(step));
        const std::wstring target = MakeFile(L"target.bin", "");
        // The security stream carries an owner and a DACL, which need WRITE_OWNER and WRITE_DAC;
        // GENERIC_WRITE includes neither.
        HANDLE writer = Open(target, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WritePass(writer, streams, step, true), 0u);
        // Closed before the contents are checked, because a handle opened with a share of 0 keeps
        // other opens out.
        CloseHandle(writer);
        EXPECT_EQ(ReadFileBytes(target), contents);
    }
}

TEST_F(BackupStreamTest, TheSecurityStreamIsAppliedOnlyWhenAsked)
{
    // Wine keeps no descriptors (the write side says so, see AppliedDescriptorsAreReadBack): the
    // layer's store stands in for a file system that does, alike everywhere.
    BackupStreamFaults stored;
    stored.descriptorStore = true;
    BackupStreamFaultScope scope(stored);
    // Everyone may read and nobody may write.
    const std::string readOnly = DescriptorFromText(L"D:P(A;;FR;;;WD)");
    ASSERT_FALSE(readOnly.empty());
    const std::string streams = HeaderBytes(BACKUP_SECURITY_DATA, readOnly.size(), 0, STREAM_CONTAINS_SECURITY) +
                                readOnly + HeaderBytes(BACKUP_DATA, 3) + "xyz";
    for (bool processSecurity : {false, true}) {
        SCOPED_TRACE(processSecurity ? "security processed" : "security passed over");
        const std::wstring target = MakeFile(processSecurity ? L"secured.bin" : L"plain.bin", "");
        // Sets the starting point: without it, a false result after the write would not show that
        // the descriptor made the difference.
        ASSERT_TRUE(OthersThanSystemMayWrite(target));
        HANDLE writer = Open(target, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WritePass(writer, streams, 4096, processSecurity), 0u);
        CloseHandle(writer);
        EXPECT_EQ(ReadFileBytes(target), "xyz");
        // The file's data is written both times, but the DACL changes just in the round that
        // processes security.
        EXPECT_EQ(OthersThanSystemMayWrite(target), !processSecurity);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Without WRITE_DAC the descriptor can't be applied: the pass fails rather than pretend.
    const std::wstring target = MakeFile(L"denied.bin", "");
    HANDLE writer = Open(target, GENERIC_WRITE, 0);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WritePass(writer, streams, 4096, true), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(writer);
}

// Feeds malformed headers and descriptors to a write pass. The bad copies are patched in the
// self-relative layout: control bits at bytes 2 and 3, the owner's offset at 4, the DACL's offset
// at 16, all little-endian.
TEST_F(BackupStreamTest, BrokenWrittenStreamsAreRefused)
{
    const std::string valid = DescriptorFromText(L"D:(A;;FA;;;WD)");
    ASSERT_GE(valid.size(), 20u);
    std::string outside = valid;
    outside[16] = '\x00';
    // Bytes 00 50 read as 0x5000, an offset of 20480 in a descriptor of a few dozen bytes.
    outside[17] = '\x50'; // the DACL's offset far beyond the descriptor's bytes
    // The DACL's own size claiming 200 bytes more than the descriptor has.
    std::string longAcl = valid;
    // Two bytes of the four-byte offset are enough for so short a descriptor. The ACL's own size
    // sits 2 bytes into the ACL: an 8-byte header and one 20-byte entry make 28, which becomes
    // 228.
    const size_t daclAt = static_cast<uint8_t>(valid[16]) | static_cast<uint8_t>(valid[17]) << 8;
    ASSERT_LT(daclAt + 4, valid.size());
    const uint16_t aclSize = static_cast<uint16_t>(static_cast<uint8_t>(valid[daclAt + 2]) |
                                                   static_cast<uint8_t>(valid[daclAt + 3]) << 8) + 200;
    longAcl[daclAt + 2] = static_cast<char>(aclSize & 0xFF);
    longAcl[daclAt + 3] = static_cast<char>(aclSize >> 8);
    // An owner SID at the last 8 bytes that claims 15 sub-authorities.
    std::string longSid = valid;
    // A SID takes 8 bytes plus 4 for each sub-authority, so 15 of them would need 68 bytes where 8
    // are left. The start lies inside the descriptor, so a check of the offset alone would not
    // catch it.
    const size_t ownerAt = valid.size() - 8;
    longSid[4] = static_cast<char>(ownerAt & 0xFF);
    longSid[5] = static_cast<char>(ownerAt >> 8);
    longSid[ownerAt] = 1;
    longSid[ownerAt + 1] = 15;
    std::string absolute = valid;
    // SE_SELF_RELATIVE is 0x8000 in the 16-bit control field, so in the high byte it is the bit
    // 0x80.
    absolute[3] = static_cast<char>(absolute[3] & ~(SE_SELF_RELATIVE >> 8)); // claims to hold pointers
    struct Case {
        const char* what;
        std::string streams;
        DWORD error;
    };
    // Sizes and names that break the rules give ERROR_INVALID_DATA, while a payload that is no
    // proper descriptor gives ERROR_INVALID_SECURITY_DESCR. The 70 MB descriptor and the
    // 100,000-byte name are never supplied, so their refusal has to come from the header; a layer
    // that waited for the bytes would report success.
    const std::vector<Case> cases = {
        {"descriptor of 70 MB", HeaderBytes(BACKUP_SECURITY_DATA, 70000000), ERROR_INVALID_DATA},
        {"descriptor of 4 bytes", HeaderBytes(BACKUP_SECURITY_DATA, 4) + "abcd", ERROR_INVALID_DATA},
        {"security stream with a name", HeaderBytes(BACKUP_SECURITY_DATA, valid.size(), 2) + "n" + valid,
         ERROR_INVALID_DATA},
        {"odd name size", HeaderBytes(BACKUP_ALTERNATE_DATA, 1, 3) + "abc" + "x", ERROR_INVALID_DATA},
        {"name of 100,000 bytes", HeaderBytes(BACKUP_ALTERNATE_DATA, 1, 100000), ERROR_INVALID_DATA},
        {"data stream with a name", HeaderBytes(BACKUP_DATA, 1, 2) + "n" + "x", ERROR_INVALID_DATA},
        {"descriptor of zeros", HeaderBytes(BACKUP_SECURITY_DATA, 40) + std::string(40, '\0'),
         ERROR_INVALID_SECURITY_DESCR},
        {"offset outside the descriptor", HeaderBytes(BACKUP_SECURITY_DATA, outside.size()) + outside,
         ERROR_INVALID_SECURITY_DESCR},
        {"ACL longer than the descriptor", HeaderBytes(BACKUP_SECURITY_DATA, longAcl.size()) + longAcl,
         ERROR_INVALID_SECURITY_DESCR},
        {"SID longer than the descriptor", HeaderBytes(BACKUP_SECURITY_DATA, longSid.size()) + longSid,
         ERROR_INVALID_SECURITY_DESCR},
        {"absolute descriptor", HeaderBytes(BACKUP_SECURITY_DATA, absolute.size()) + absolute,
         ERROR_INVALID_SECURITY_DESCR},
    };
    BackupStreamFaults emulated;
    emulated.forceEmulation = true; // the checks are the layer's own
    BackupStreamFaultScope scope(emulated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring target = MakeFile(L"broken.bin", "");
        HANDLE writer = Open(target, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        BackupStreamPass pass(writer, BackupStreamPass::Writing, true);
        // A correct one-byte data stream follows the broken one. If the pass went on past the
        // error, the z would show up in the file.
        std::string bytes = c.streams + HeaderBytes(BACKUP_DATA, 1) + "z";
        DWORD written = 0;
        EXPECT_FALSE(pass.Write(reinterpret_cast<BYTE*>(&bytes[0]), static_cast<DWORD>(bytes.size()), &written));
        EXPECT_EQ(GetLastError(), c.error);
        // The count has to stop short of the whole input, so a caller can tell that not everything
        // was taken.
        EXPECT_LT(written, bytes.size());
        BYTE more[1] = {'z'};
        EXPECT_FALSE(pass.Write(more, 1, &written)) << "the pass is spent";
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(pass.End());
        CloseHandle(writer);
        EXPECT_EQ(ReadFileBytes(target), "") << "nothing after the broken stream was written";
    }
    // The layer's write passes can't seek.
    HANDLE writer = Open(MakeFile(L"noseek.bin", ""), GENERIC_WRITE, 0);
    BackupStreamPass pass(writer, BackupStreamPass::Writing, false);
    // Promises 10 bytes that are not written, so a seek of 5 would lie within the stream and the
    // refusal is due to the direction of the pass.
    std::string head = HeaderBytes(BACKUP_DATA, 10);
    DWORD written = 0;
    ASSERT_TRUE(pass.Write(reinterpret_cast<BYTE*>(&head[0]), 20, &written));
    uint64_t skipped = 0;
    EXPECT_FALSE(pass.Seek(5, &skipped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    pass.End();
    CloseHandle(writer);
}

// A descriptor as SDDL text with all four parts, written by the system's own converter; empty when
// it is not one.
std::wstring Sddl(const std::string& descriptor)
{
    if (descriptor.empty())
        return std::wstring();
    LPWSTR text = nullptr;
    ULONG length = 0;
    // The converter takes a non-const pointer. Comparing the text it gives, and not the bytes,
    // makes two descriptors equal when they say the same but place their parts at different
    // offsets.
    std::string copy = descriptor;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            reinterpret_cast<BYTE*>(&copy[0]), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                SACL_SECURITY_INFORMATION,
            &text, &length))
        return std::wstring();
    std::wstring result(text);
    // The text is allocated by the system and freed here after it has been copied.
    LocalFree(text);
    return result;
}

std::string SecurityStream(const std::string& descriptor)
{
    return HeaderBytes(BACKUP_SECURITY_DATA, descriptor.size(), 0, STREAM_CONTAINS_SECURITY) + descriptor;
}

// Checks that a write pass answers for the descriptor it applied: where the system does not keep
// it, the pass must fail with ERROR_NOT_SUPPORTED and not report success.
TEST_F(BackupStreamTest, AppliedDescriptorsAreReadBack)
{
    // The descriptor every new file here gets, and two that differ from it in one part each.
    HANDLE model = Open(MakeFile(L"model.bin", ""), GENERIC_READ);
    ASSERT_NE(model, INVALID_HANDLE_VALUE);
    // Read from a model file made like the targets, so writing it to a target asks for no change
    // and should succeed on Wine too.
    const std::string own = Descriptor(model, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                  DACL_SECURITY_INFORMATION);
    CloseHandle(model);
    ASSERT_FALSE(own.empty());
    struct Case {
        const char* what;
        std::string descriptor;
        DWORD wineError; // Wine keeps only what its file modes can say
    };
    const std::vector<Case> cases = {
        {"the descriptor the file has", own, 0},
        {"another owner", DescriptorFromText(L"O:BA"), ERROR_NOT_SUPPORTED},
        {"another DACL", DescriptorFromText(L"D:P(A;;FA;;;BA)"), ERROR_NOT_SUPPORTED},
    };
    BackupStreamFaults emulated;
    emulated.forceEmulation = true; // the check is the layer's own; Windows keeps what it is given
    BackupStreamFaultScope scope(emulated);
    const bool wine = RawDevice::RunningOnWine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.descriptor.empty());
        const std::wstring target = MakeFile(L"applied.bin", "");
        HANDLE writer = Open(target, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        // On Windows all three descriptors are expected to hold; wineError applies on Wine alone.
        const DWORD expected = wine ? c.wineError : 0;
        EXPECT_EQ(WritePass(writer, SecurityStream(c.descriptor) + HeaderBytes(BACKUP_DATA, 3) + "xyz", 4096, true),
                  expected);
        CloseHandle(writer);
        // A pass that failed on its descriptor is spent: the data after it was not written.
        EXPECT_EQ(ReadFileBytes(target), expected == 0 ? "xyz" : "");

        // A caller that has learned descriptors are not kept gets that answer without a read
        // back, even for one the read back would have found: the descriptor is still applied.
        const std::wstring unkept = MakeFile(L"unkept.bin", "");
        writer = Open(unkept, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        // The last argument makes WritePass call DescriptorsUnkept. Even the file's own
        // descriptor, which gave 0 above, now ends in ERROR_NOT_SUPPORTED.
        EXPECT_EQ(WritePass(writer, SecurityStream(c.descriptor), 4096, true, true),
                  static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        CloseHandle(writer);
    }
    // A pass without the security stream has nothing to answer for.
    const std::wstring plain = MakeFile(L"unkept-data.bin", "");
    HANDLE writer = Open(plain, GENERIC_WRITE, 0);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Security is not processed, so the stream is passed over: the unkept answer does not arise,
    // and GENERIC_WRITE is enough without WRITE_DAC or WRITE_OWNER.
    EXPECT_EQ(WritePass(writer, SecurityStream(own) + HeaderBytes(BACKUP_DATA, 3) + "xyz", 4096, false, true), 0u);
    CloseHandle(writer);
    EXPECT_EQ(ReadFileBytes(plain), "xyz");
}

TEST_F(BackupStreamTest, TheDescriptorStoreHandsAppliedDescriptorsToReadPasses)
{
    const std::string full = DescriptorFromText(L"O:BAG:SYD:P(A;;FA;;;BA)(A;;FR;;;WD)");
    ASSERT_FALSE(full.empty());
    const std::wstring file = MakeFile(L"stored.bin", "data");
    const std::wstring folder = scratch_ + L"\\stored";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION;
    // Gives the descriptor the system holds, asked for through GetKernelObjectSecurity and so not
    // through a read pass; comparing it with LayerDescriptor tells the store and the file apart.
    const auto systems = [&](const std::wstring& path) {
        HANDLE handle = Open(path, READ_CONTROL, share);
        const std::string descriptor = Descriptor(handle, parts);
        CloseHandle(handle);
        return descriptor;
    };
    {
        BackupStreamFaults stored;
        stored.descriptorStore = true;
        BackupStreamFaultScope scope(stored);
        for (const std::wstring& path : {file, folder}) {
            SCOPED_TRACE(std::string(path.begin(), path.end()));
            // Taken before the write, to show afterwards that the descriptor went to the store and
            // left the real object as it was.
            const std::string before = systems(path);
            HANDLE writer = Open(path, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, share);
            ASSERT_NE(writer, INVALID_HANDLE_VALUE);
            // Parts of 7 bytes split both the header and the descriptor, so the layer has to put
            // the descriptor together before it stores it.
            EXPECT_EQ(WritePass(writer, SecurityStream(full), 7, true), 0u);
            CloseHandle(writer);
            EXPECT_EQ(LayerDescriptor(path), full) << "read back as written, byte for byte";
            EXPECT_EQ(systems(path), before) << "the file itself is not touched";
        }
        // Parts not written stay: a DACL alone keeps the owner and group held.
        HANDLE writer = Open(file, GENERIC_WRITE | WRITE_DAC, share);
        // Replaces the DACL held from the loop above, including its protected flag, while the
        // owner BA and group SY remain, as the merged text in the next check shows.
        EXPECT_EQ(WritePass(writer, SecurityStream(DescriptorFromText(L"D:(A;;FA;;;WD)")), 4096, true), 0u);
        CloseHandle(writer);
        EXPECT_EQ(Sddl(LayerDescriptor(file)), Sddl(DescriptorFromText(L"O:BAG:SYD:(A;;FA;;;WD)")));
        // The rights the system wants: an owner needs WRITE_OWNER, a SACL ACCESS_SYSTEM_SECURITY.
        writer = Open(file, GENERIC_WRITE | WRITE_DAC, share);
        // The handle may change the DACL but not the owner, so the stream is refused even though
        // security is processed.
        EXPECT_EQ(WritePass(writer, SecurityStream(DescriptorFromText(L"O:SY")), 4096, true),
                  static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(writer);
        const std::string audited = DescriptorFromText(L"S:(AU;SA;FA;;;WD)");
        writer = Open(file, GENERIC_WRITE, share);
        EXPECT_EQ(WritePass(writer, SecurityStream(audited), 4096, true), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(writer);
        // The same stream as before with the one missing right added, which shows that the right
        // decided the refusal.
        writer = Open(file, GENERIC_WRITE | ACCESS_SYSTEM_SECURITY, share);
        EXPECT_EQ(WritePass(writer, SecurityStream(audited), 4096, true), 0u);
        CloseHandle(writer);
        // A read gets the parts its handle may read: the SACL only with ACCESS_SYSTEM_SECURITY.
        EXPECT_EQ(Sddl(LayerDescriptor(file)), Sddl(DescriptorFromText(L"O:BAG:SYD:(A;;FA;;;WD)")));
        // The SACL stored above appears now that the reading handle has ACCESS_SYSTEM_SECURITY;
        // owner, group and DACL are the same as without it.
        EXPECT_EQ(Sddl(LayerDescriptor(file, GENERIC_READ | ACCESS_SYSTEM_SECURITY)),
                  Sddl(DescriptorFromText(L"O:BAG:SYD:(A;;FA;;;WD)S:(AU;SA;FA;;;WD)")));
    }
    // The store ends with its scope: armed again, it holds nothing and the system answers.
    BackupStreamFaults stored;
    stored.descriptorStore = true;
    BackupStreamFaultScope scope(stored);
    EXPECT_EQ(LayerDescriptor(file), systems(file));
    // The folder was last given full inside the block above, so getting it back here would mean
    // the store had outlived its scope.
    EXPECT_NE(LayerDescriptor(folder), full);
}

TEST_F(BackupStreamTest, HeadersEncodeAsTheSystemsStructure)
{
    BackupStreamHeader header;
    header.id = BACKUP_SECURITY_DATA;
    header.attributes = STREAM_CONTAINS_SECURITY;
    // Wider than 32 bits and with differing bytes, so a lost high half or a wrong byte order would
    // show.
    header.size = 0x123456789ABull;
    header.nameSize = 6;
    BYTE bytes[20];
    EncodeStreamHeader(header, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 20),
              HeaderBytes(BACKUP_SECURITY_DATA, 0x123456789ABull, 6, STREAM_CONTAINS_SECURITY));
    BackupStreamHeader decoded;
    // One byte short of a header must be refused; 20 is the least that can be decoded.
    EXPECT_FALSE(DecodeStreamHeader(bytes, 19, decoded));
    ASSERT_TRUE(DecodeStreamHeader(bytes, 20, decoded));
    EXPECT_EQ(decoded.id, header.id);
    EXPECT_EQ(decoded.attributes, header.attributes);
    EXPECT_EQ(decoded.size, header.size);
    EXPECT_EQ(decoded.nameSize, header.nameSize);
}

} // namespace
