/*
 * Lists and extracts the entries of a zip archive through minizip, behind a ZipHandle. Open builds
 * the reader; the other static functions turn the handle back into it, work through its members
 * and leave the result in g_ZipReaderError. minizip has one current entry per archive, so
 * currentEntry_ and openEntry_ track where it stands and whether it is being read. An extraction
 * runs OpenEntry, then ReadEntry for as long as it returns ZipMore, then FinishEntry for the
 * checksum, or CloseEntry after a failure. Close comes last, as it frees both reader and handle.
 */
#include "Zip/ZipReader.h"

#include "Base/ScopedHandle.h"
#include "Base/WorkingDirectory.h"
#include "Zip/ZipCrypt.h"

#include <minizip/unzip.h>

#include <cstring>
#include <vector>

namespace {

unzFile Archive(void* archive) { return static_cast<unzFile>(archive); }

// Seconds since 1970 (signed, as the "UT" field holds them) as a FILETIME.
FILETIME FromUnixSeconds(int32_t seconds)
{
    // A FILETIME counts 100-nanosecond ticks from 1601, and the constant is the distance from
    // there to 1970. Second 0 gives exactly the constant; negative seconds give dates before 1970.
    const int64_t ticks = static_cast<int64_t>(seconds) * 10000000LL + 116444736000000000LL;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return time;
}

// DOS stamps are local time with the date in the upper 16 bits and the time in the lower. An
// invalid stamp leaves the result all zero.
FILETIME FromDos(uLong dosDate)
{
    FILETIME local = {}, utc = {};
    const WORD date = static_cast<WORD>(dosDate >> 16);
    const WORD time = static_cast<WORD>(dosDate & 0xFFFF);
    if (DosDateTimeToFileTime(date, time, &local))
        LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

// The "UT" block of an extra field: walked by each block's full 16-bit size, and only within the
// field, so a damaged field yields no times rather than garbage.
void ApplyUnixTimes(const uint8_t* extra, size_t length, ZipEntryInfo& info)
{
    size_t at = 0;
    while (at + 4 <= length) {
        const unsigned tag = extra[at] | (extra[at + 1] << 8);
        const size_t size = extra[at + 2] | (extra[at + 3] << 8);
        // The loop condition keeps `length - at - 4` from going below zero. A block that claims
        // more than the rest of the field ends the walk.
        if (size > length - at - 4)
            return;
        if (tag == 0x5455 && size >= 1) {
            const uint8_t* body = extra + at + 4;
            const uint8_t flags = body[0];
            size_t field = 1;
            FILETIME* targets[3] = {&info.lastWrite, &info.lastAccess, &info.creation};
            // The times present follow the flags byte without gaps, in bit order. For size 5 and
            // flags 1, the write time is at offset 1 and fits (1 + 4 <= 5). Times that are absent
            // or don't fit keep the values the caller put in `info`.
            for (int bit = 0; bit < 3; ++bit) {
                if ((flags & (1 << bit)) == 0)
                    continue;
                if (field + 4 > size)
                    break;
                // The top byte is widened to unsigned first, because shifting it by 24 as an int
                // could run into the sign bit.
                const uint32_t raw = body[field] | (body[field + 1] << 8) | (body[field + 2] << 16) |
                                     (uint32_t(body[field + 3]) << 24);
                *targets[bit] = FromUnixSeconds(static_cast<int32_t>(raw));
                field += 4;
            }
            return;
        }
        at += 4 + size;
    }
}

uint32_t Attributes(const unz_file_info64& central)
{
    const unsigned host = (central.version >> 8) & 0xFF;
    // For these hosts the low byte holds DOS attributes, and 0x37 keeps read-only, hidden, system,
    // directory and archive.
    if (host == 0 || host == 7 || host == 11 || host == 14)
        return central.external_fa & 0x37;
    uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    // For the others the upper 16 bits are taken as a Unix mode: no owner write permission becomes
    // read-only, and the directory bit becomes the directory attribute.
    if ((central.external_fa & 0x00800000u) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    if ((central.external_fa & 0x40000000u) != 0)
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes;
}

std::wstring FromUtf8(const char* text, size_t length)
{
    if (length == 0)
        return {};
    // The first call only measures and the second converts. The length is passed explicitly, so no
    // terminator is counted or stored. Bytes that can't be converted at all give an empty name.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring result(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), result.data(), needed);
    if (result.size() > ZipReader::kMaxName)
        result.resize(ZipReader::kMaxName);
    return result;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A target that could leave its folder: a ".." component, or ":" anywhere but in a leading drive.
bool UnsafeTarget(const std::wstring& target)
{
    size_t start = 0;
    // A leading drive such as "C:" is skipped, so only a later colon, as in "a.txt:b", is refused.
    if (target.size() >= 2 && target[1] == L':')
        start = 2;
    if (target.find(L':', start) != std::wstring::npos)
        return true;
    size_t begin = start;
    // Whole components are compared: "a/../b" is refused, while "a..b" passes. With `<=` the empty
    // component after a trailing separator is visited too, and `end + 1` then ends the loop.
    while (begin <= target.size()) {
        size_t end = begin;
        while (end < target.size() && !IsSeparator(target[end]))
            ++end;
        if (target.compare(begin, end - begin, L"..") == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

// Sized from the system's answer: the base folder may lie deeper than MAX_PATH.
std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0)
            return {};
        // On success the returned length leaves out the terminator and is below the buffer size.
        // When the buffer is too small it is the size needed including the terminator, so the next
        // round fits.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

bool EnsureFolder(const std::wstring& folder)
{
    if (folder.empty())
        return true;
    // An existing file of this name counts as failure, since nothing could be created below it.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // ERROR_ALREADY_EXISTS covers another thread or process creating the folder after the check
    // above.
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Creates every folder of `path` from the outermost in.
bool EnsureFolders(const std::wstring& path)
{
    for (size_t i = 0; i < path.size(); ++i) {
        // Skips separators with no folder before them: a leading one, the second of a "\\server"
        // path and the one after a drive's colon. For "C:\a\b" index 2 is skipped, index 4 creates
        // "C:\a", and the final call creates "C:\a\b".
        if (IsSeparator(path[i]) && i > 0 && path[i - 1] != L':' && !(i == 1 && IsSeparator(path[0]))) {
            if (!EnsureFolder(path.substr(0, i)))
                return false;
        }
    }
    return EnsureFolder(path);
}

ZipEntryInfo Describe(int index, const unz_file_info64& central, const std::wstring& name,
                      const std::vector<uint8_t>& extra)
{
    ZipEntryInfo found;
    found.index = index;
    found.name = SafeEntryName(name);
    found.storedName = name;
    found.attributes = Attributes(central);
    // The DOS time goes into all three fields first; ApplyUnixTimes then overwrites those for
    // which the extra field has a value.
    found.lastWrite = found.lastAccess = found.creation = FromDos(central.dosDate);
    ApplyUnixTimes(extra.data(), extra.size(), found);
    found.compressedSize = static_cast<uint32_t>(central.compressed_size);
    found.uncompressedSize = static_cast<uint32_t>(central.uncompressed_size);
    return found;
}

// Opens the current entry without decrypting or inflating it: ZipOk, or why it can't be.
int32_t OpenRaw(unzFile archive)
{
    int method = 0, level = 0;
    // The last argument asks for raw mode: reads then deliver the bytes as stored, including the
    // encryption header that CheckPassword needs.
    const int opened = unzOpenCurrentFile2(archive, &method, &level, 1);
    if (opened == UNZ_BADZIPFILE)
        return ZipCorrupt;
    return opened == UNZ_OK ? ZipOk : ZipReadFailed;
}

// Opening the entry raw checks its local header against the central one and makes its local
// extra field readable; nothing is decrypted or inflated.
int32_t ReadLocalExtra(unzFile archive, std::vector<uint8_t>& extra)
{
    // The test relies on ZipOk being 0, so any other code is returned at once.
    if (const int32_t opened = OpenRaw(archive))
        return opened;
    // An extra field's length is a 16-bit number, so this holds the largest one; it is cut to the
    // real length below.
    extra.resize(0xFFFF);
    const int length = unzGetLocalExtrafield(archive, extra.data(), static_cast<unsigned>(extra.size()));
    unzCloseCurrentFile(archive);
    if (length < 0)
        return ZipReadFailed;
    extra.resize(static_cast<size_t>(length));
    return ZipOk;
}

// minizip decrypts without looking at the check byte: compare it here, with the DOS time for an
// entry with a data descriptor and with the CRC otherwise.
int32_t CheckPassword(unzFile archive, const unz_file_info64& central, const std::string& password)
{
    if (const int32_t opened = OpenRaw(archive))
        return opened;
    uint8_t header[12];
    const int got = unzReadCurrentFile(archive, header, sizeof(header));
    // The entry is closed again even when the password fits, so OpenEntry reopens it from its
    // start for the real read.
    unzCloseCurrentFile(archive);
    if (got != static_cast<int>(sizeof(header)))
        return ZipInflateFailed;
    ZipCryptKeys keys(password.c_str());
    // All 12 bytes go through in order, as each decrypted byte advances the keys and only the last
    // is compared.
    for (uint8_t& byte : header)
        byte = keys.Decrypt(byte);
    // A CRC of 0xA1B2C3D4 gives check byte 0xA1; with a data descriptor, a DOS time of 0x6B2F
    // gives 0x6B. One byte lets about one wrong password in 256 through, which the checks while
    // reading and closing have to catch.
    const uint8_t check = (central.flag & 8) ? static_cast<uint8_t>((central.dosDate >> 8) & 0xFF)
                                             : static_cast<uint8_t>(central.crc >> 24);
    return header[11] == check ? ZipOk : ZipBadPassword;
}

} // namespace

// Strips drives, leading separators and everything up to a climbing component, starting over after
// each cut because it can expose another. "C:\a\..\b.txt" becomes "\a\..\b.txt", then
// "a\..\b.txt", then "b.txt". Each round that repeats shortens the name, so the loop ends.
std::wstring SafeEntryName(std::wstring name)
{
    static const wchar_t* const climbs[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
    for (bool changed = true; changed;) {
        changed = false;
        if (name.size() >= 2 && name[1] == L':') {
            name.erase(0, 2);
            changed = true;
            continue;
        }
        if (!name.empty() && IsSeparator(name[0])) {
            name.erase(0, 1);
            changed = true;
            continue;
        }
        for (const wchar_t* climb : climbs) {
            const size_t at = name.find(climb);
            if (at != std::wstring::npos) {
                // Each pattern is four characters long, so the cut includes its closing separator.
                name.erase(0, at + 4);
                changed = true;
                break;
            }
        }
    }
    return name;
}

// Checks the kind before the cast, because `object` has no type of its own. On failure the error
// is already stored, which lets callers return g_ZipReaderError directly.
ZipReader* ZipReader::FromHandle(ZipHandle* handle)
{
    if (handle == nullptr) {
        g_ZipReaderError = ZipBadArgument;
        return nullptr;
    }
    if (handle->kind != ZipKindReader) {
        g_ZipReaderError = ZipWrongKind;
        return nullptr;
    }
    return static_cast<ZipReader*>(handle->object);
}

ZipHandle* ZipReader::Open(const void* source, uint32_t size, int kind, const char* password)
{
    // Until release() hands it to the new handle, the reader is owned here, so a failed open
    // destroys it.
    std::unique_ptr<ZipReader> reader(new ZipReader());
    g_ZipReaderError = reader->OpenArchive(source, size, kind);
    if (g_ZipReaderError != ZipOk)
        return nullptr;
    if (password != nullptr) {
        reader->password_ = password;
        // A separate flag keeps an empty password distinct from none given.
        reader->hasPassword_ = true;
    }
    return new ZipHandle{ZipKindReader, reader.release()};
}

int32_t ZipReader::OpenArchive(const void* source, uint32_t size, int kind)
{
    if (kind == ZipFromFile && source != nullptr) {
        fileName_ = static_cast<const wchar_t*>(source);
        // Points into the reader's own copy of the name, so the caller's string isn't needed after
        // Open.
        source_.fileName = fileName_.c_str();
    } else if (kind == ZipFromMemory && source != nullptr && size != 0) {
        // The archive is read in place, so the caller must keep the block alive and unchanged
        // until Close.
        source_.memory = static_cast<const uint8_t*>(source);
        source_.memorySize = size;
    } else {
        return kind == ZipFromFile || kind == ZipFromMemory ? ZipNoFile : ZipBadArgument;
    }
    // Without a working folder the default base would become the drive's root: refuse instead.
    const std::wstring directory = WorkingDirectory();
    if (directory.empty())
        return ZipNoFile;
    baseDir_ = directory + L'\\';
    zlib_filefunc64_def functions;
    FillZipIoFunctions(&functions);
    // minizip passes the address of source_ on to OpenStream as its "path".
    archive_ = unzOpen2_64(&source_, &functions);
    return archive_ != nullptr ? ZipOk : ZipNoFile;
}

ZipReader::~ZipReader()
{
    CloseEntry();
    // The archive is null when OpenArchive failed, as Open destroys such a reader too.
    if (archive_ != nullptr)
        unzClose(Archive(archive_));
}

int32_t ZipReader::EntryCount() const
{
    unz_global_info64 global;
    // A failure counts as no entries, so the range checks then refuse every index.
    if (unzGetGlobalInfo64(Archive(archive_), &global) != UNZ_OK)
        return 0;
    return global.number_entry > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(global.number_entry);
}

// Abandons an entry: the result of closing is dropped, unlike in FinishEntry. Harmless to call
// when none is open.
void ZipReader::CloseEntry()
{
    if (openEntry_ >= 0)
        unzCloseCurrentFile(Archive(archive_));
    openEntry_ = -1;
}

int32_t ZipReader::MoveTo(int index)
{
    if (index < 0 || index >= EntryCount())
        return ZipBadArgument;
    // minizip is only stepped forward here, so an earlier index restarts at the first entry. From
    // 5 to 3 this takes one rewind and three steps, while visiting entries in ascending order
    // needs no rewind.
    if (index < currentEntry_ || currentEntry_ < 0) {
        if (unzGoToFirstFile(Archive(archive_)) != UNZ_OK) {
            currentEntry_ = -1;
            return ZipReadFailed;
        }
        currentEntry_ = 0;
    }
    while (currentEntry_ < index) {
        if (unzGoToNextFile(Archive(archive_)) != UNZ_OK) {
            // After a failed step the position is unknown; -1 makes the next call start from the
            // first entry.
            currentEntry_ = -1;
            return ZipReadFailed;
        }
        ++currentEntry_;
    }
    return ZipOk;
}

int32_t ZipReader::Lookup(int index, ZipEntryInfo& info)
{
    // Reading the local header below opens and closes the current entry, so a partly read one
    // can't stay open. A memory extraction interrupted by a lookup therefore starts again from the
    // beginning.
    CloseEntry();
    // Index -1 asks about the archive itself: only the entry count comes back, in `index`.
    if (index == -1) {
        info = ZipEntryInfo();
        info.index = EntryCount();
        return ZipOk;
    }
    if (index < -1 || index >= EntryCount())
        return ZipBadArgument;
    // Answers without moving minizip, so currentEntry_ may differ from `index` afterwards;
    // OpenEntry does its own MoveTo.
    if (index == cachedIndex_) {
        info = cached_;
        return ZipOk;
    }
    const int32_t moved = MoveTo(index);
    if (moved != ZipOk)
        return moved;

    unz_file_info64 central;
    char name[kMaxName] = {};
    if (unzGetCurrentFileInfo64(Archive(archive_), &central, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return ZipReadFailed;
    // The header's name length may exceed the buffer, so it is capped at the bytes that were
    // really copied.
    const size_t nameLength = central.size_filename < sizeof(name) - 1 ? central.size_filename : sizeof(name) - 1;

    std::vector<uint8_t> extra;
    const int32_t extraRead = ReadLocalExtra(Archive(archive_), extra);
    if (extraRead != ZipOk)
        return extraRead;
    // The cache is replaced only after every read succeeded, so a failed lookup leaves the earlier
    // entry valid.
    cached_ = Describe(index, central, FromUtf8(name, nameLength), extra);
    cachedIndex_ = index;
    info = cached_;
    return ZipOk;
}

// Callers close any open entry first. openEntry_ is set only on full success, so a failure leaves
// nothing marked as open.
int32_t ZipReader::OpenEntry(int index)
{
    const int32_t moved = MoveTo(index);
    if (moved != ZipOk)
        return moved;
    unz_file_info64 central;
    if (unzGetCurrentFileInfo64(Archive(archive_), &central, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZipReadFailed;
    const bool encrypted = (central.flag & 1) != 0;
    if (encrypted) {
        if (!hasPassword_)
            return ZipBadPassword;
        // Checked before the real open, so a wrong password is mostly reported as such and not as
        // damaged data.
        const int32_t checked = CheckPassword(Archive(archive_), central, password_);
        if (checked != ZipOk)
            return checked;
    }
    const int opened = unzOpenCurrentFilePassword(Archive(archive_), encrypted ? password_.c_str() : nullptr);
    if (opened == UNZ_BADZIPFILE)
        return ZipCorrupt;
    if (opened != UNZ_OK)
        return ZipInflateFailed;
    openEntry_ = index;
    return ZipOk;
}

// Fills `out` as far as the entry goes: ZipOk means its end is reached, ZipMore that the buffer is
// full and data remains. A 100000-byte entry read into 65536 bytes gives ZipMore with 65536, then
// ZipOk with 34464. `filled` is valid after errors too.
int32_t ZipReader::ReadEntry(uint8_t* out, uint32_t size, uint32_t& filled)
{
    filled = 0;
    while (filled < size) {
        // minizip returns the count as an int, so requests are capped to keep it positive;
        // 0xC0000000 bytes take at least three rounds.
        const unsigned ask = size - filled > 0x40000000u ? 0x40000000u : size - filled;
        const int got = unzReadCurrentFile(Archive(archive_), out + filled, ask);
        // minizip's inflate pass gives Z_BUF_ERROR when the entry's compressed data runs out
        // before the deflate stream ends: the data was cut short.
        if (got < 0)
            return got == Z_BUF_ERROR ? ZipCorrupt : ZipInflateFailed;
        if (got == 0)
            break;
        filled += static_cast<uint32_t>(got);
    }
    if (unzeof(Archive(archive_)))
        return ZipOk;
    // Nothing more came although the declared size is not reached: the data (stored, or a
    // deflate stream that ended early) is shorter than its header says. Waiting for more would
    // wait forever.
    return filled < size ? ZipCorrupt : ZipMore;
}

// Ends a completely read entry. openEntry_ is cleared before closing, so even a checksum failure
// doesn't lead to a second close.
int32_t ZipReader::FinishEntry()
{
    // minizip compares the CRC-32 only here, and only once the declared size has been read.
    openEntry_ = -1;
    return unzCloseCurrentFile(Archive(archive_)) == UNZ_OK ? ZipOk : ZipInflateFailed;
}

int32_t ZipReader::ExtractItem(int index, void* destination, uint32_t size, int kind, uint32_t* delivered)
{
    if (delivered != nullptr)
        *delivered = 0;
    if (kind == ZipFromFile) {
        if (destination == nullptr)
            return ZipBadArgument;
        return ExtractFile(index, static_cast<const wchar_t*>(destination));
    }
    if (kind != ZipFromMemory || destination == nullptr || size == 0)
        return ZipBadArgument;
    // When the same entry is still open from a ZipMore, reading continues where it stopped; any
    // other index starts afresh.
    if (openEntry_ != index) {
        CloseEntry();
        if (index < 0 || index >= EntryCount())
            return ZipBadArgument;
        const int32_t opened = OpenEntry(index);
        if (opened != ZipOk)
            return opened;
    }
    uint32_t filled = 0;
    const int32_t result = ReadEntry(static_cast<uint8_t*>(destination), size, filled);
    if (delivered != nullptr)
        *delivered = filled;
    // The entry stays open here so the next call can fetch the following part.
    if (result == ZipMore)
        return ZipMore;
    if (result != ZipOk) {
        CloseEntry();
        return result;
    }
    // Damaged data, or a wrong password that passed the one-byte check, fails here.
    return FinishEntry();
}

int32_t ZipReader::ExtractFile(int index, const std::wstring& target)
{
    ZipEntryInfo info;
    // Besides filling `info`, this closes any entry left open by an unfinished memory extraction.
    const int32_t found = Lookup(index, info);
    if (found != ZipOk)
        return found;
    std::wstring path;
    const int32_t resolved = TargetPath(target, path);
    if (resolved != ZipOk)
        return resolved;
    // A directory entry has no data to write; creating its folders is the whole extraction.
    if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EnsureFolders(path) ? ZipOk : ZipNoFile;
    const size_t split = path.find_last_of(L"\\/");
    if (split != std::wstring::npos && split > 0 && !EnsureFolders(path.substr(0, split)))
        return ZipNoFile;
    return WriteEntryFile(index, path, info);
}

// An absolute target as it is; a relative one below the base folder (created when missing), and
// after normalisation still below it.
int32_t ZipReader::TargetPath(const std::wstring& target, std::wstring& path) const
{
    if (target.empty() || target.size() > MAX_PATH * 2 || UnsafeTarget(target))
        return ZipBadArgument;
    if (IsSeparator(target[0]) || (target.size() >= 2 && target[1] == L':')) {
        path = target;
        return ZipOk;
    }
    const std::wstring base = FullPath(baseDir_);
    const std::wstring full = FullPath(baseDir_ + target);
    // The base ends in a separator, so "C:\work\" matches "C:\work\a.txt" but not
    // "C:\work2\a.txt". Requiring a longer path refuses a target that resolves to the base itself.
    if (base.empty() || full.size() <= base.size() || _wcsnicmp(full.c_str(), base.c_str(), base.size()) != 0)
        return ZipBadArgument;
    // Only the base is created here, without its trailing separator; ExtractFile creates the
    // folders between it and the file.
    if (!EnsureFolders(base.substr(0, base.size() - 1)))
        return ZipNoFile;
    path = full;
    return ZipOk;
}

// The file gets the entry's attributes at once and its times once the whole entry is in it.
int32_t ZipReader::WriteEntryFile(int index, const std::wstring& path, const ZipEntryInfo& info)
{
    // Drops the directory bit and any others. A read-only file can still be filled, because the
    // attribute doesn't restrict the handle that creates it.
    const DWORD fileAttributes = info.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  fileAttributes != 0 ? fileAttributes : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ZipNoFile;
    int32_t result = OpenEntry(index);
    if (result == ZipOk)
        result = CopyEntryTo(file.Get());
    // Set after the last write, since writing would change the last-write time again.
    if (result == ZipOk)
        SetFileTime(file.Get(), &info.creation, &info.lastAccess, &info.lastWrite);
    return result;
}

int32_t ZipReader::CopyEntryTo(HANDLE file)
{
    // Allocated on first use and kept for the reader's later extractions.
    if (!buffer_)
        buffer_.reset(new uint8_t[kBufferSize]);
    int32_t result = ZipMore;
    while (result == ZipMore) {
        uint32_t got = 0;
        result = ReadEntry(buffer_.get(), kBufferSize, got);
        DWORD written = 0;
        // A failed or short write replaces whatever ReadEntry returned, even ZipOk, so a full disk
        // isn't taken for success.
        if (got != 0 && (!WriteFile(file, buffer_.get(), got, &written, nullptr) || written != got))
            result = ZipWriteFailed;
    }
    if (result != ZipOk) {
        CloseEntry();
        return result;
    }
    return FinishEntry();
}

int32_t ZipReader::GetItem(ZipHandle* handle, int index, ZipEntryInfo* info)
{
    // A null result means FromHandle has already stored the reason, which is returned unchanged.
    ZipReader* reader = FromHandle(handle);
    if (reader == nullptr)
        return g_ZipReaderError;
    int32_t result = ZipBadArgument;
    if (info != nullptr)
        result = reader->Lookup(index, *info);
    g_ZipReaderError = result;
    return result;
}

int32_t ZipReader::ExtractToMemory(ZipHandle* handle, void* buffer, uint32_t size, uint32_t* delivered)
{
    if (delivered != nullptr)
        *delivered = 0;
    ZipReader* reader = FromHandle(handle);
    if (reader == nullptr)
        return g_ZipReaderError;
    // Reads entry 0 only. While the result is ZipMore, repeated calls deliver its consecutive
    // parts.
    const int32_t result = reader->ExtractItem(0, buffer, size, ZipFromMemory, delivered);
    g_ZipReaderError = result;
    return result;
}

int32_t ZipReader::SetBaseDir(ZipHandle* handle, const wchar_t* folder)
{
    ZipReader* reader = FromHandle(handle);
    if (reader == nullptr)
        return g_ZipReaderError;
    if (folder == nullptr || wcslen(folder) > 258) {
        g_ZipReaderError = ZipBadArgument;
        return ZipBadArgument;
    }
    reader->baseDir_ = folder;
    // TargetPath appends targets directly and compares prefixes, so the base must end in a
    // separator. The folder need not exist yet.
    if (reader->baseDir_.empty() || !IsSeparator(reader->baseDir_.back()))
        reader->baseDir_ += L'\\';
    g_ZipReaderError = ZipOk;
    return ZipOk;
}

int32_t ZipReader::ExtractToFile(ZipHandle* handle, int index, const wchar_t* target)
{
    ZipReader* reader = FromHandle(handle);
    if (reader == nullptr)
        return g_ZipReaderError;
    const int32_t result = target == nullptr ? ZipBadArgument : reader->ExtractFile(index, target);
    g_ZipReaderError = result;
    return result;
}

int32_t ZipReader::Close(ZipHandle* handle)
{
    // A handle of another kind is refused here and stays untouched.
    ZipReader* reader = FromHandle(handle);
    if (reader == nullptr)
        return g_ZipReaderError;
    // The destructor closes the entry and the archive; after this the caller's handle pointer is
    // invalid.
    delete reader;
    delete handle;
    g_ZipReaderError = ZipOk;
    return ZipOk;
}
