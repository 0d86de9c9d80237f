/*
 * Writes the inventory tree as one binary stream, hashes it, zips it and gives the archive its
 * final name in the current destination's history folder. MakeRunName has to run first, because
 * SaveInventory builds on baseRunName before it calls SaveBinaryStream. Both the stream and the
 * archive live under temporary names, and Temporary deletes them on the way out unless the archive
 * was placed. The layout must match what XInventory::FParseBinaryStream reads, field by field, so
 * a change on one side needs the same change on the other.
 */
#include "Class/InventoryFormat.h"
#include "Base/LogFormat.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Class/XVolume.h"
#include "Class/RepositoryFaults.h"
#include "Class/FileHash.h"
#include "Class/RepFolders.h"
#include "Base/ScopedHandle.h"
#include "Base/WriteEveryByte.h"
#include "Base/TextConvert.h"
#include "Zip/ZipWriter.h"

#include <windows.h>

#include <stdexcept>

using namespace InventoryFormat;

// StreamOut::Flush writes through this pointer and Temporary::Place flushes through the next one,
// so a replacement must keep the signature and the last-error behaviour of the Windows call.
InventoryWriteCall g_InventoryWrite = WriteFile;
InventoryFlushCall g_InventoryFlush = FlushFileBuffers;

namespace {

// The save's files until the archive is whole go by names no history listing matches; a save
// that failed or was killed leaves at most these, and the next save removes them (only this
// program writes the history folder, one job at a time).
constexpr wchar_t kTemporaryPrefix[] = L"~orvel-inventory-";
constexpr wchar_t kTemporarySuffix[] = L".part";

void RemoveLeftTemporaries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    if (!ListFileNames(folder + kTemporaryPrefix + L"*" + kTemporarySuffix, names))
        return;
    for (const std::wstring& name : names) {
        const std::wstring path = folder + name;
        // A file that cannot be deleted is only logged; the save goes on.
        if (DeleteFileW(path.c_str()))
            XLOG(LogLevelDetail, L"XInventory::SaveBinaryStream", L"Deleting the left-over %s\n", path.c_str());
        else
            XLOG(LogLevelError, L"XInventory::SaveBinaryStream", L"Cannot delete the left-over %s: %d\n", path.c_str(),
                 static_cast<int>(GetLastError()));
    }
}

// A temporary file that goes on every way out of the save, unless it took its name.
class Temporary {
public:
    explicit Temporary(std::wstring path) : path_(std::move(path)) {}
    ~Temporary()
    {
        if (!placed_)
            DeleteFileW(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    const std::wstring& Path() const { return path_; }
    // Gives the whole file `target`'s name once its bytes are on the disk; false, with the system's
    // `error` (and the file left to go), when the flush or the move failed.
    bool Place(const std::wstring& target, DWORD& error)
    {
        // Flushing needs a handle with write access, so the finished file is opened again. Sharing
        // is off, so this fails while another handle to the file is still open.
        ScopedHandle file(
            CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The order matters: the bytes are flushed before the name changes, and the handle is
        // closed before the move because it shares nothing. The first step that fails skips the
        // rest, and its error is read below before the destructor of `file` can disturb it.
        placed_ = file && g_InventoryFlush(file.Get()) && file.Close() &&
                  MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!placed_)
            error = GetLastError();
        return placed_;
    }

private:
    std::wstring path_;
    bool placed_ = false;
};

// The stream goes out through one buffer: a write failure anywhere is remembered, not ignored.
class StreamOut {
public:
    explicit StreamOut(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        ok_ = file_.Valid();
        if (!ok_)
            error_ = GetLastError();
    }
    ~StreamOut() { Close(); }
    StreamOut(const StreamOut&) = delete;
    StreamOut& operator=(const StreamOut&) = delete;

    void Bytes(const void* data, size_t length)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + length);
        // Pieces are gathered until 1 MiB (1048576 bytes) is reached, so the many small fields do
        // not each cost a system call. The buffer may exceed that by the last piece added.
        if (buffer_.size() >= (1u << 20))
            Flush();
    }
    void Text(const std::string& text) { Bytes(text.data(), text.size()); }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v)
    {
        // Low byte first whatever the machine: 0x1234 goes out as 34 12, which Get16 in the parser
        // puts together again. U32 and U64 build on this, low half first.
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        Bytes(b, 2);
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    // A packed name's text without kind byte and terminator, after its u16 byte length.
    void Name(const XString* name)
    {
        const size_t length = XStringLength(name);
        // The length is in bytes, not characters: a five-character name is written as 5 when
        // narrow and as 10 when its kind byte is 2. The parser refuses an odd length for a wide
        // name.
        const size_t bytes = name[0] == 2 ? 2 * length : length;
        U16(static_cast<uint16_t>(bytes));
        Bytes(name + 1, bytes);
    }
    // Writes what is buffered and closes the file; false when any write failed.
    bool Close()
    {
        // A second call, such as the destructor's after an explicit Close, only repeats the
        // result. The destructor drops that result, so a save must call Close itself to learn
        // whether the last buffer was written.
        if (!file_.Valid())
            return ok_;
        Flush();
        // A failing close is recorded only when nothing failed earlier, so the first error stays
        // the reported one.
        if (!file_.Close() && ok_)
            Failed(GetLastError());
        return ok_;
    }
    bool ok() const { return ok_; }
    // For content the format cannot hold. No system call failed, so Error() is left as it was, and
    // Flush writes nothing from here on.
    void Fail() { ok_ = false; }
    // The system's error of the first write that failed; 0 when none did (or the stream itself
    // was refused).
    DWORD Error() const { return error_; }

private:
    void Flush()
    {
        // After a failure nothing more is written, but the buffer is still emptied, so the callers
        // may keep adding without memory growing.
        if (ok_ && !WriteEveryByte(g_InventoryWrite, file_.Get(), buffer_.data(), buffer_.size()))
            Failed(GetLastError());
        buffer_.clear();
    }
    void Failed(DWORD error)
    {
        ok_ = false;
        error_ = error;
    }
    ScopedHandle file_;
    bool ok_ = false;
    DWORD error_ = 0;
    std::vector<uint8_t> buffer_;
};

std::string JoinNarrow(const std::vector<std::wstring>& list)
{
    std::string text;
    // {"a", "b"} becomes "a|b"; an empty list gives an empty text.
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? "|" : "") + ToNarrow(list[i]);
    return text;
}

// Writes the contents of `dir` depth first: each subdirectory's record, its own contents and its
// end tag, then the files, then the end tag of `dir` itself. A root holding directory A with file
// f, and a file g, gives A, f, end, g, end. The parser keeps only a current directory and steps to
// its parent at each end tag, so a missing or extra tag would attach later records to the wrong
// directory. Recursion goes as deep as the directories are nested.
bool WalkSave(XInventory& inv, StreamOut& out, const XDir* dir, size_t tableSize)
{
    for (const XDir* sub = dir->firstDir; sub != nullptr; sub = sub->next) {
        const bool wide = sub->name[0] == 2;
        out.U8(static_cast<uint8_t>(wide ? kDirWide : kDirNarrow));
        out.U64(sub->creationTime);
        out.U64(sub->lastWriteTime);
        out.U32(sub->attributes);
        out.U16(sub->securityIndex);
        out.Name(sub->name);
        ++inv.loadCounters[wide ? kDub : kDab];
        // Takes off the kind byte and the terminator (1 + 2 bytes wide, 1 + 1 narrow), so only the
        // text is counted, as the parser's CountRecord does.
        inv.loadCounters[wide ? kSbu : kSba] += static_cast<int64_t>(XStringBytes(sub->name) - (wide ? 3 : 2));
        // Such an index is logged but does not stop the save; the record has already gone out with
        // it unchanged.
        if (sub->securityIndex > tableSize && sub->securityIndex != kNoSecurity)
            XLOG(LogLevelDetail, L"XInventory::WalkSaveBinaryStream", L"ACL out of range: %i of %i\n",
                 static_cast<int>(sub->securityIndex), static_cast<int>(tableSize));
        if (!WalkSave(inv, out, sub, tableSize))
            return false;
    }
    for (const XFile* file = dir->firstFile; file != nullptr; file = file->next) {
        // The count precedes the entries in the stream, so the links are walked twice. Both walks
        // must skip links without an item in the same way, or the parser would take the following
        // record for chunk data.
        int chunks = 0;
        for (const XLink* link = file->chunks.first; link != nullptr; link = link->next)
            chunks += link->item != nullptr ? 1 : 0;
        // The count is a signed 16-bit field: more would make the rest of the stream garbage.
        if (chunks > kMaxChunks) {
            XLOG(LogLevelError, L"XInventory::WalkSaveBinaryStream", L"%s has %i chunks, more than the format holds\n",
                 XWString(file->name).c_str(), chunks);
            out.Fail();
            return false;
        }
        const bool wide = file->name[0] == 2;
        out.U8(static_cast<uint8_t>(wide ? kFileWide : kFileNarrow));
        out.U64(file->creationTime);
        out.U64(file->lastWriteTime);
        out.U32(file->attributes);
        out.U32(file->sizeHigh);
        out.U32(file->sizeLow);
        out.U16(file->securityIndex);
        out.Name(file->name);
        out.U16(static_cast<uint16_t>(chunks));
        for (const XLink* link = file->chunks.first; link != nullptr; link = link->next) {
            const auto* hash = static_cast<const XHash*>(link->item);
            if (hash == nullptr)
                continue;
            out.U32(hash->value);
            out.Bytes(hash->digest, 16);
            inv.loadCounters[kThb] += kChunkEntry;
        }
        ++inv.loadCounters[wide ? kFub : kFab];
        inv.loadCounters[wide ? kSbu : kSba] += static_cast<int64_t>(XStringBytes(file->name) - (wide ? 3 : 2));
        if (file->securityIndex > tableSize && file->securityIndex != kNoSecurity)
            XLOG(LogLevelDetail, L"XInventory::WalkSaveBinaryStream", L"ACL out of range: %i of %i\n",
                 static_cast<int>(file->securityIndex), static_cast<int>(tableSize));
    }
    out.U8(static_cast<uint8_t>(kEndOfDir));
    return out.ok();
}

// The save into `folder` failed with the system's `error`: a full disk is noted as the destination's
// cause, for the summary to name.
bool StreamFailed(XInventory& inv, const wchar_t* what, const std::wstring& path, DWORD error,
                  const std::wstring& folder)
{
    // The result is false on every path, so callers can return it directly. An `error` of 0 means
    // that no system call was to blame.
    XLOG(LogLevelError, L"XInventory::SaveBinaryStream", L"%s %s\nError: %d\n", what, path.c_str(),
         static_cast<int>(error));
    if (DiskFullError(error))
        inv.statistics.repositoryFaults.Note(g_Environment.currentDestination, RepositoryFault::HistoryDiskFull,
                                             folder);
    inv.statistics.Fail(JOB_STREAM_ERROR);
    return false;
}

} // namespace

void XInventory::MakeRunName()
{
    SYSTEMTIME now;
    // The time is read once, so the run's name and its displayed time agree. The zero-padded parts
    // run from year to second, which makes a later run of the same user compare greater as text;
    // the search for the newest inventory relies on that.
    GetLocalTime(&now);
    wchar_t text[100];
    FormatBounded(text, 100, L"%s-%02d-%02d-%02d-%02d-%02d-%02d", ToWide(g_User.name).c_str(), now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    runName = baseRunName = text;
    FormatBounded(text, 100, L"%02d/%02d/%02d %02d:%02d:%02d", now.wMonth, now.wDay, now.wYear, now.wHour,
                  now.wMinute, now.wSecond);
    runTimeText = text;
}

bool XInventory::SaveInventory()
{
    // Starts from baseRunName, not runName, which may still carry the archive name of an earlier
    // save. Drives "C:\" and "D:\" give "<base>.(C,D).". SaveBinaryStream then replaces runName
    // with the archive's file name, but only if it succeeds.
    std::wstring name = baseRunName + L".(";
    for (size_t i = 0; i < g_Options.backupDrives.size(); ++i) {
        if (i > 0)
            name += L",";
        if (!g_Options.backupDrives[i].empty())
            name += g_Options.backupDrives[i][0];
    }
    name += L").";
    runName = name;
    return SaveBinaryStream(runName);
}

bool XInventory::SaveBinaryStream(std::wstring& name)
{
    const int32_t current = g_Environment.currentDestination;
    if (current < 0 || static_cast<size_t>(current) >= g_Environment.historyFolders.size())
        throw std::out_of_range("current destination outside the history folders");
    const std::wstring folder = g_Environment.historyFolders[static_cast<size_t>(current)];
    RemoveLeftTemporaries(folder);
    // The stream is zipped from here and never has a name of its own.
    const Temporary stream(folder + kTemporaryPrefix + name + L"stream" + kTemporarySuffix);
    const std::wstring& path = stream.Path();
    // Declared after `stream`, so it is destroyed first: its handle shares nothing and has to be
    // closed before the temporary file can be deleted.
    StreamOut out(path);
    if (!out.ok())
        return StreamFailed(*this, L"Cannot create the inventory stream", path, out.Error(), folder);

    std::string header = "OB\n<" + JoinNarrow(headerListA) + ">\n<" + JoinNarrow(headerListB) + ">\n<MD5>\n<";
    if (g_Options.privateKeyEncryption && g_User.phraseMd5Hex.size() > 2)
        header += g_User.phraseMd5Hex;
    header += ">\n<" + std::string(kVersion) + ">\n<ACL>\n";
    out.Text(header);
    const size_t tableSize = securityTable.Size();
    XLOG(LogLevelDetail, L"XInventory::SaveBinaryStream", L"Saving ACLS: %i\n", static_cast<int>(tableSize));
    out.U32(static_cast<uint32_t>(tableSize));
    uint64_t tableBytes = 0;
    // Entries go out in index order, each behind its length, because the records refer to them by
    // position alone.
    for (size_t i = 0; i < tableSize; ++i) {
        const std::vector<uint8_t> entry = securityTable.At(static_cast<uint16_t>(i));
        out.U32(static_cast<uint32_t>(entry.size()));
        out.Bytes(entry.data(), entry.size());
        tableBytes += entry.size();
    }
    XLOG(LogLevelDetail, L"XInventory::SaveBinaryStream", L"ACLS (Bytes): %I64u\n",
         static_cast<unsigned long long>(tableBytes));
    // The parser takes six bytes here, the line end included.
    out.Text("<VOL>\n");

    for (XDrive* drive = firstVolume; drive != nullptr; drive = drive->next) {
        ComposeVolumeIdentity(drive);
        XString* identity = PackXString(drive->identity.c_str(), *pool);
        // A packed identity whose length differs from the text would name another volume when
        // loaded, so it ends the save.
        if (identity == nullptr || XStringLength(identity) != drive->identity.size()) {
            out.Fail();
            return StreamFailed(*this, L"Volume identity too long in", path, 0, folder);
        }
        // The fields follow the order in which the parser's ReadVolume takes them. The root gets
        // no directory record, since its times, attributes and security index are already here.
        out.U8(static_cast<uint8_t>(identity[0] == 2 ? kVolumeWide : kVolumeNarrow));
        out.U64(drive->rootCreationTime);
        out.U64(drive->rootLastWriteTime);
        out.U32(drive->rootAttributes);
        out.Bytes(drive->rootReserved, 16);
        out.U16(drive->rootSecurityIndex);
        out.Name(identity);
        // Cleared for each volume, so the figures logged below cover that volume alone.
        for (int64_t& counter : loadCounters)
            counter = 0;
        if (drive->root != nullptr && !WalkSave(*this, out, drive->root, tableSize))
            return StreamFailed(*this, L"Cannot write the inventory stream", path, out.Error(), folder);
        // The parser makes a root for every volume record, so even a volume without one needs an
        // end tag; otherwise the next volume would be refused as lying inside a directory.
        if (drive->root == nullptr)
            out.U8(static_cast<uint8_t>(kEndOfDir));
        for (int i = 0; i < kLoadCounterCount; ++i)
            XLOG(LogLevelDetail, L"XInventory::SaveBinaryStream", L"%s: %I64d\n", kLoadCounterNames[i],
                 static_cast<long long>(loadCounters[i]));
    }
    // Must come before the hashing and zipping: the last bytes may still be in the buffer, and the
    // open handle would keep others from reading the file.
    if (!out.Close())
        return StreamFailed(*this, L"Cannot write the inventory stream", path, out.Error(), folder);

    uint8_t digest[16] = {};
    if (HashFile(path.c_str(), digest) != 0)
        return StreamFailed(*this, L"Cannot hash the inventory stream", path, GetLastError(), folder);
    // Room for 32 hex digits, the 5 characters of ".OBFU" and the terminator, 38 in all.
    wchar_t hex[40];
    FormatBounded(hex, 40, L"%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X.OBFU", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                  digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    const std::wstring streamName = name + hex;
    const std::wstring archiveName = streamName + L".zip";
    const std::wstring archivePath = folder + archiveName;
    // The archive takes its name only once it is whole and on the disk: a short one under it
    // would be uploaded, kept and listed as a backup.
    Temporary archive(folder + kTemporaryPrefix + archiveName + kTemporarySuffix);
    ZipHandle* zip = ZipWriter::Create(archive.Path().c_str(), 0, ZipFromFile, nullptr);
    int32_t result = zip != nullptr ? ZipWriter::Add(zip, streamName.c_str(), path.c_str(), 0, ZipFromFile)
                                    : g_ZipWriterError;
    // Closed even when adding failed, to release the file so that it can be deleted. The closing
    // result counts only if adding went well, so the earlier error is kept.
    if (zip != nullptr) {
        const int32_t closed = ZipClose(zip);
        if (result == ZipOk)
            result = closed;
    }
    if (result != ZipOk) {
        const DWORD systemError = g_ZipWriterSystemError;
        g_ZipWriterError = result;
        // The system's error names the cause (a full disk is the history folder's, noted as the
        // stream's own failures note it); the zip writer's code only says which step met it.
        if (systemError != 0)
            return StreamFailed(*this, L"Cannot zip", archive.Path(), systemError, folder);
        XLOG(LogLevelError, L"XInventory::SaveBinaryStream", L"Cannot zip %s: 0x%x\n", streamName.c_str(),
             static_cast<unsigned>(result));
        statistics.Fail(JOB_STREAM_ERROR);
        return false;
    }
    DWORD error = 0;
    if (!archive.Place(archivePath, error))
        return StreamFailed(*this, L"Cannot write the inventory archive", archivePath, error, folder);
    // Set last, so after a failure the caller's name is unchanged. It is the file name without the
    // folder.
    name = archiveName;
    return true;
}
