#include "Zip/ZipWriter.h"

#include "Base/WriteEveryByte.h"
#include "Zip/Crc32.h"
#include "Zip/Deflate.h"

#include <cstring>
#include <cwctype>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr size_t kMaxItems = 0xFFFF;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagDescriptor = 8;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kLocalExtraLength = 17;
constexpr uint16_t kCentralExtraLength = 9;
constexpr size_t kEncryptionHeader = 12;

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutSignature(std::vector<uint8_t>& out, uint8_t a, uint8_t b)
{
    out.insert(out.end(), {'P', 'K', a, b});
}

// Seconds since 1970 of a FILETIME (100 ns since 1601), as the "UT" field's 32 bits hold them.
uint32_t UnixSeconds(const FILETIME& time)
{
    const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const uint64_t epoch = 116444736000000000ull;
    return ticks < epoch ? 0 : static_cast<uint32_t>((ticks - epoch) / 10000000ull);
}

void DosDateTime(const SYSTEMTIME& t, uint16_t& date, uint16_t& time)
{
    const int year = t.wYear < 1980 ? 0 : t.wYear - 1980;
    date = static_cast<uint16_t>((year << 9) | (t.wMonth << 5) | t.wDay);
    time = static_cast<uint16_t>((t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2));
}

bool StoredSuffix(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return false;
    static const wchar_t* const suffixes[] = {L".Z", L".zip", L".zoo", L".arc", L".lzh", L".arj", L".gz", L".tgz"};
    const std::wstring suffix = name.substr(dot);
    for (const wchar_t* s : suffixes) {
        if (_wcsicmp(suffix.c_str(), s) == 0)
            return true;
    }
    return false;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), needed, nullptr,
                            nullptr);
    return result;
}

// A Windows executable: the DOS signature, and a known header signature where byte 60 points.
bool IsExecutable(HANDLE file, uint64_t size)
{
    if (size <= 40)
        return false;
    uint8_t dos[64] = {};
    DWORD got = 0;
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !ReadFile(file, dos, sizeof(dos), &got, nullptr))
        return false;
    bool executable = false;
    if (got >= 64 && dos[0] == 'M' && dos[1] == 'Z') {
        const uint32_t offset = dos[60] | (dos[61] << 8) | (dos[62] << 16) | (uint32_t(dos[63]) << 24);
        uint8_t signature[4] = {};
        LARGE_INTEGER at;
        at.QuadPart = offset;
        if (uint64_t(offset) + 52 < size && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
            ReadFile(file, signature, 4, &got, nullptr) && got == 4) {
            const uint32_t value = signature[0] | (signature[1] << 8) | (signature[2] << 16) |
                                   (uint32_t(signature[3]) << 24);
            executable = value == 0x4550 || value == 0x454E || value == 0x454C || value == 0x5A4D;
        }
    }
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    return executable;
}

ZipWriter* WriterOf(ZipHandle* handle, int32_t& result)
{
    if (handle == nullptr) {
        result = ZipBadArgument;
        return nullptr;
    }
    if (handle->kind != ZipKindWriter) {
        result = ZipWrongKind;
        return nullptr;
    }
    result = ZipOk;
    return static_cast<ZipWriter*>(handle->object);
}

// Compressor states kept between archives. One is about half a MiB: made, cleared and given back
// for every archive, it cost a chunk upload (one archive per chunk) more than compressing a small
// chunk, and its fresh pages serialised the upload threads on the system's memory map. Each item
// resets the tables it used, so a kept state gives the same bytes as a new one. A few are kept, as
// many as threads archive at once, behind a lock (not in thread-local storage: a thread-local
// object's destructor runs as the thread ends, after the runtime may have let go of its storage).
class SpareDeflates {
public:
    std::unique_ptr<DeflateState> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty())
            return std::make_unique<DeflateState>();
        std::unique_ptr<DeflateState> state = std::move(spare_.back());
        spare_.pop_back();
        return state;
    }
    void Give(std::unique_ptr<DeflateState> state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < kKept)
            spare_.push_back(std::move(state));
    }

private:
    static constexpr size_t kKept = 8;
    std::mutex mutex_;
    std::vector<std::unique_ptr<DeflateState>> spare_;
};

SpareDeflates& Spares()
{
    // Never destroyed: an archive may still close while the process ends.
    static SpareDeflates* const spares = new SpareDeflates();
    return *spares;
}

} // namespace

ZipFileWriteCall g_ZipFileWrite = WriteFile;
thread_local DWORD g_ZipWriterSystemError = 0;

ZipHandle* ZipWriter::Create(const void* target, uint32_t capacity, int kind, const char* password)
{
    g_ZipWriterSystemError = 0;
    std::unique_ptr<ZipWriter> writer(new ZipWriter());
    if (password != nullptr)
        writer->password_ = password;
    if (kind == ZipFromFile)
        g_ZipWriterError = writer->CreateFileTarget(static_cast<const wchar_t*>(target));
    else if (kind == ZipFromMemory)
        g_ZipWriterError = writer->CreateMemoryTarget(target, capacity);
    else
        g_ZipWriterError = ZipBadArgument;
    if (g_ZipWriterError != ZipOk)
        return nullptr;
    return new ZipHandle{ZipKindWriter, writer.release()};
}

int32_t ZipWriter::CreateFileTarget(const wchar_t* path)
{
    if (path == nullptr)
        return ZipNoFile;
    file_.Reset(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_)
        g_ZipWriterSystemError = GetLastError();
    return file_ ? ZipOk : ZipNoFile;
}

// The caller's block, or one from the paging file (null target) that lives as long as the writer.
int32_t ZipWriter::CreateMemoryTarget(const void* block, uint32_t capacity)
{
    if (capacity == 0)
        return ZipMemoryFull;
    if (block != nullptr) {
        memory_ = static_cast<uint8_t*>(const_cast<void*>(block));
    } else {
        mapping_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, capacity, nullptr));
        if (mapping_)
            memory_ = static_cast<uint8_t*>(MapViewOfFile(mapping_.Get(), FILE_MAP_WRITE, 0, 0, 0));
        if (memory_ == nullptr)
            return ZipNoMemory;
    }
    memoryCapacity_ = capacity;
    return ZipOk;
}

ZipWriter::~ZipWriter()
{
    CloseSource();
    if (deflate_)
        Spares().Give(std::move(deflate_));
    if (mapping_ && memory_ != nullptr)
        UnmapViewOfFile(memory_);
}

int32_t ZipWriter::Add(ZipHandle* handle, const wchar_t* name, const void* source, uint32_t size, int kind)
{
    int32_t result = ZipOk;
    ZipWriter* writer = WriterOf(handle, result);
    if (writer != nullptr)
        result = writer->AddItem(name, source, size, kind);
    g_ZipWriterError = result;
    return result;
}

int32_t ZipWriter::AddItem(const wchar_t* name, const void* source, uint32_t size, int kind)
{
    ItemRecord item;
    int32_t result = StartItem(name, item);
    if (result != ZipOk)
        return result;
    result = OpenSource(source, size, kind, item);
    if (result == ZipOk)
        result = WriteItem(item);
    CloseSource();
    if (result == ZipOk)
        items_.push_back(std::move(item));
    return result;
}

// Whether another item may come, and its stored name ("/" for "\", UTF-8) and method.
int32_t ZipWriter::StartItem(const wchar_t* name, ItemRecord& item) const
{
    if (pendingError_ != ZipOk)
        return ZipEarlierFailure;
    if (finished_)
        return ZipFinished;
    if (name == nullptr || *name == 0)
        return ZipBadArgument;
    // The format counts items in 16 bits.
    if (items_.size() >= kMaxItems)
        return ZipBadArgument;
    std::wstring wideName(name);
    for (wchar_t& c : wideName) {
        if (c == L'\\')
            c = L'/';
    }
    item.name = Utf8(wideName);
    if (item.name.empty() || item.name.size() > kMaxNameBytes)
        return ZipBadArgument;
    // Archives and compressed files are stored: deflating them again gains nothing.
    item.method = StoredSuffix(wideName) ? kMethodStored : kMethodDeflated;
    return ZipOk;
}

int32_t ZipWriter::OpenSource(const void* source, uint32_t size, int kind, ItemRecord& item)
{
    bytesRead_ = 0;
    crc_ = 0;
    readFailed_ = false;
    sourcePosition_ = 0;
    if (kind == ZipFromFile)
        return source == nullptr ? ZipNoFile : OpenFileSource(static_cast<const wchar_t*>(source), item);
    if (kind == ZipFromMemory && source != nullptr && size != 0) {
        OpenMemorySource(static_cast<const uint8_t*>(source), size, item);
        return ZipOk;
    }
    return ZipBadArgument;
}

// A file item carries the file's times, its DOS attributes and Unix permission bits (owner read,
// write unless read-only, execute for Windows executables).
int32_t ZipWriter::OpenFileSource(const wchar_t* path, ItemRecord& item)
{
    sourceFile_.Reset(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!sourceFile_)
        return ZipNoFile;
    BY_HANDLE_FILE_INFORMATION info;
    SYSTEMTIME utc;
    if (!GetFileInformationByHandle(sourceFile_.Get(), &info) || !FileTimeToSystemTime(&info.ftLastWriteTime, &utc))
        return ZipNoFile;
    const uint64_t fileSize = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Without Zip64 the sizes are 32-bit (and all ones means "unknown"): a larger item would
    // be written with wrapped sizes, a corrupt archive.
    if (fileSize >= kMax32)
        return ZipBadArgument;
    sourceLength_ = fileSize;
    DosDateTime(utc, item.dosDate, item.dosTime);
    item.lastWrite = UnixSeconds(info.ftLastWriteTime);
    item.lastAccess = UnixSeconds(info.ftLastAccessTime);
    item.creation = UnixSeconds(info.ftCreationTime);
    uint32_t mode = 0x8000 | 0x0100;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
        mode |= 0x0080;
    if (IsExecutable(sourceFile_.Get(), fileSize))
        mode |= 0x0040;
    item.externalAttributes = (info.dwFileAttributes & 0x37) | (mode << 16);
    return ZipOk;
}

// A memory item is stamped with the present time.
void ZipWriter::OpenMemorySource(const uint8_t* source, uint32_t size, ItemRecord& item)
{
    sourceMemory_ = source;
    sourceLength_ = size;
    SYSTEMTIME local;
    GetLocalTime(&local);
    DosDateTime(local, item.dosDate, item.dosTime);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    item.lastWrite = item.lastAccess = item.creation = UnixSeconds(now);
    item.externalAttributes = 0x80000000u;
}

int32_t ZipWriter::WriteItem(ItemRecord& item)
{
    const bool encrypted = !password_.empty();
    if (base_ + written_ > kMax32)
        return ZipWriteFailed;
    AnnounceItem(item, encrypted);
    const uint32_t announcedCompressed = item.compressedSize;
    if (!WriteFirstLocalHeader(item))
        return ZipWriteFailed;
    const uint64_t dataStart = written_;
    int32_t result = WriteData(item, encrypted);
    if (result == ZipOk)
        result = CompleteRecord(item, dataStart);
    if (result != ZipOk)
        return result;
    if (canSeek_ && !encrypted)
        return RewriteLocalHeader(item);
    return WriteDescriptor(item, announcedCompressed);
}

// What the local header says before the data is written: a data descriptor to follow, the sizes
// as far as they are known (a stored item's in advance), the header's own offset.
void ZipWriter::AnnounceItem(ItemRecord& item, bool encrypted)
{
    item.localFlags = encrypted ? (kFlagDescriptor | kFlagEncrypted) : kFlagDescriptor;
    item.flags = item.localFlags;
    item.uncompressedSize = static_cast<uint32_t>(sourceLength_);
    item.compressedSize = item.method == kMethodStored
                              ? static_cast<uint32_t>(sourceLength_ + (encrypted ? kEncryptionHeader : 0))
                              : 0;
    item.localHeaderOffset = Offset();
}

// The local header as first written: sizes as far as known, CRC not yet.
bool ZipWriter::WriteFirstLocalHeader(const ItemRecord& item)
{
    ItemRecord first = item;
    first.crc = 0;
    const std::vector<uint8_t> header = LocalHeader(first, item.localFlags);
    return Write(header.data(), header.size());
}

int32_t ZipWriter::WriteData(ItemRecord& item, bool encrypted)
{
    if (encrypted && !WriteEncryptionHeader(item)) {
        cipher_.reset();
        return ZipWriteFailed;
    }
    const bool dataOk = item.method == kMethodDeflated ? DeflateSource(item) : CopySource();
    cipher_.reset();
    if (pendingError_ != ZipOk)
        return pendingError_;
    if (!dataOk || readFailed_ || bytesRead_ >= kMax32)
        return ZipWriteFailed;
    return ZipOk;
}

// Starts the cipher and writes the 12 random bytes it begins with. The last one is the check
// byte a reader compares after deciphering; for an item with a data descriptor it is the high
// byte of its DOS time.
bool ZipWriter::WriteEncryptionHeader(const ItemRecord& item)
{
    cipher_ = std::make_unique<ZipCryptKeys>(password_.c_str());
    uint8_t header[kEncryptionHeader];
    if (!SecureRandomBytes(header, kEncryptionHeader))
        return false;
    header[kEncryptionHeader - 1] = static_cast<uint8_t>(item.dosTime >> 8);
    return WriteEncrypted(header, kEncryptionHeader);
}

// The compressor state is made once (or taken from the spares) and kept for every later
// item (it is large).
bool ZipWriter::DeflateSource(ItemRecord& item)
{
    if (!deflate_)
        deflate_ = Spares().Take();
    DeflateState& d = *deflate_;
    d.message = nullptr;
    d.owner = this;
    d.read = &ZipWriter::DeflateRead;
    d.flush = &ZipWriter::DeflateFlush;
    d.level = 8;
    d.outBuffer = buffer_;
    d.outSize = kBufferSize;
    d.outCount = 0;
    d.InitBlockCoder();
    d.InitMatcher(8, &item.flags);
    d.Compress();
    const bool compressed = d.message == nullptr;
    // A state left inside an item that failed is not trusted for the next: a new one is made.
    if (!compressed || readFailed_)
        deflate_.reset();
    return compressed;
}

bool ZipWriter::CopySource()
{
    for (;;) {
        const int got = ReadSource(buffer_, kBufferSize);
        if (got <= 0)
            return true;
        if (!WriteEncrypted(buffer_, static_cast<size_t>(got)))
            return false;
    }
}

int32_t ZipWriter::CompleteRecord(ItemRecord& item, uint64_t dataStart)
{
    const uint64_t dataLength = written_ - dataStart;
    if (dataLength >= kMax32)
        return ZipWriteFailed;
    item.uncompressedSize = static_cast<uint32_t>(bytesRead_);
    item.compressedSize = static_cast<uint32_t>(dataLength);
    item.crc = crc_;
    return ZipOk;
}

// An output that can seek gets the final CRC and sizes in the local header itself, and no data
// descriptor. The compressor has ORed its level bits into the flags; they stay.
int32_t ZipWriter::RewriteLocalHeader(ItemRecord& item)
{
    item.flags = static_cast<uint16_t>(item.flags & ~kFlagDescriptor);
    item.localFlags = item.flags;
    const uint64_t end = written_;
    if (!Seek(item.localHeaderOffset - base_))
        return ZipSeekFailed;
    const std::vector<uint8_t> header = LocalHeader(item, item.flags);
    written_ = item.localHeaderOffset - base_;
    const bool rewritten = Write(header.data(), header.size());
    written_ = end;
    if (!rewritten)
        return ZipWriteFailed;
    return Seek(end) ? ZipOk : ZipSeekFailed;
}

// An encrypted item (whose check byte was taken from the DOS time for this reason) or an output
// that can't seek: the final values follow the data. A stored item's size was announced in the
// local header, so it must not have changed.
int32_t ZipWriter::WriteDescriptor(ItemRecord& item, uint32_t announcedCompressed)
{
    if (item.method == kMethodStored && item.compressedSize != announcedCompressed)
        return ZipSizeChanged;
    std::vector<uint8_t> descriptor;
    PutSignature(descriptor, 7, 8);
    Put32(descriptor, item.crc);
    Put32(descriptor, item.compressedSize);
    Put32(descriptor, item.uncompressedSize);
    if (!Write(descriptor.data(), descriptor.size()))
        return ZipWriteFailed;
    item.flags = item.localFlags;
    return ZipOk;
}

// The fields that local and central headers share, from the flags to the name's length.
void ZipWriter::PutItemFields(std::vector<uint8_t>& out, const ItemRecord& item, uint16_t flags)
{
    Put16(out, flags);
    Put16(out, item.method);
    Put16(out, item.dosTime);
    Put16(out, item.dosDate);
    Put32(out, item.crc);
    Put32(out, item.compressedSize);
    Put32(out, item.uncompressedSize);
    Put16(out, static_cast<uint32_t>(item.name.size()));
}

std::vector<uint8_t> ZipWriter::LocalHeader(const ItemRecord& item, uint16_t flags) const
{
    std::vector<uint8_t> out;
    PutSignature(out, 3, 4);
    Put16(out, item.versionNeeded);
    PutItemFields(out, item, flags);
    Put16(out, kLocalExtraLength);
    out.insert(out.end(), item.name.begin(), item.name.end());
    Put16(out, 0x5455); // "UT"
    Put16(out, 13);
    out.push_back(7);
    Put32(out, item.lastWrite);
    Put32(out, item.lastAccess);
    Put32(out, item.creation);
    return out;
}

int ZipWriter::ReadSource(uint8_t* destination, unsigned count)
{
    size_t got = 0;
    if (sourceFile_) {
        DWORD read = 0;
        if (!ReadFile(sourceFile_.Get(), destination, count, &read, nullptr)) {
            readFailed_ = true;
            return -1;
        }
        got = read;
    } else if (sourceMemory_ != nullptr) {
        const uint64_t left = sourceLength_ - sourcePosition_;
        got = left < count ? static_cast<size_t>(left) : count;
        std::memcpy(destination, sourceMemory_ + sourcePosition_, got);
        sourcePosition_ += got;
    }
    if (got == 0)
        return 0;
    crc_ = Crc32Update(crc_, destination, got);
    bytesRead_ += got;
    return static_cast<int>(got);
}

int ZipWriter::DeflateRead(void* owner, unsigned char* destination, unsigned count)
{
    return static_cast<ZipWriter*>(owner)->ReadSource(destination, count);
}

void ZipWriter::DeflateFlush(void* owner, unsigned char* buffer, unsigned* length)
{
    auto* writer = static_cast<ZipWriter*>(owner);
    if (*length == 0 || writer->WriteEncrypted(buffer, *length))
        *length = 0;
}

void ZipWriter::CloseSource()
{
    sourceFile_.Reset();
    sourceMemory_ = nullptr;
}

bool ZipWriter::WriteEncrypted(const uint8_t* data, size_t length)
{
    if (!cipher_)
        return Write(data, length);
    // The caller's buffer stays as it is (the compressor may still look at it).
    if (scratch_.size() < length)
        scratch_.resize(length);
    std::memcpy(scratch_.data(), data, length);
    cipher_->EncryptBuffer(scratch_.data(), length);
    return Write(scratch_.data(), length);
}

bool ZipWriter::Write(const void* data, size_t length)
{
    if (pendingError_ != ZipOk)
        return false;
    if (length == 0)
        return true;
    // Every offset of the archive must fit the format's 32 bits.
    if (base_ + written_ + length > kMax32) {
        pendingError_ = ZipWriteFailed;
        return false;
    }
    if (memory_ != nullptr) {
        // The archive holds at most capacity - 1 bytes.
        if (memoryPosition_ + length >= memoryCapacity_) {
            pendingError_ = ZipMemoryFull;
            return false;
        }
        std::memcpy(memory_ + memoryPosition_, data, length);
        memoryPosition_ += length;
    } else {
        // A write the system reports done but short is carried on, so that the system says why
        // the rest can't go (a disk that filled part way through it).
        if (!WriteEveryByte(g_ZipFileWrite, file_.Get(), static_cast<const uint8_t*>(data), length)) {
            g_ZipWriterSystemError = GetLastError();
            pendingError_ = ZipWriteFailed;
            return false;
        }
    }
    written_ += length;
    return true;
}

bool ZipWriter::Seek(uint64_t offset)
{
    if (memory_ != nullptr) {
        if (offset >= memoryCapacity_)
            return false;
        memoryPosition_ = offset;
        return true;
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(base_ + offset);
    return SetFilePointerEx(file_.Get(), to, nullptr, FILE_BEGIN) != 0;
}

std::vector<uint8_t> ZipWriter::CentralHeader(const ItemRecord& item)
{
    std::vector<uint8_t> out;
    PutSignature(out, 1, 2);
    Put16(out, item.versionMadeBy);
    Put16(out, item.versionNeeded);
    PutItemFields(out, item, item.flags);
    Put16(out, kCentralExtraLength);
    Put16(out, 0); // comment
    Put16(out, 0); // disk
    Put16(out, 0); // internal attributes
    Put32(out, item.externalAttributes);
    Put32(out, item.localHeaderOffset);
    out.insert(out.end(), item.name.begin(), item.name.end());
    Put16(out, 0x5455); // "UT", last-write time only
    Put16(out, 5);
    out.push_back(7);
    Put32(out, item.lastWrite);
    return out;
}

std::vector<uint8_t> ZipWriter::EndRecord(size_t count, uint32_t directorySize, uint32_t directoryOffset)
{
    std::vector<uint8_t> end;
    PutSignature(end, 5, 6);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint32_t>(count));
    Put16(end, static_cast<uint32_t>(count));
    Put32(end, directorySize);
    Put32(end, directoryOffset);
    Put16(end, 0);
    return end;
}

// After the first failed write nothing more is written: a directory with a gap would point a
// reader at the wrong entries.
int32_t ZipWriter::Finish()
{
    const uint32_t directoryOffset = Offset();
    const uint64_t directoryStart = written_;
    const size_t count = items_.size();
    bool ok = true;
    for (const ItemRecord& item : items_) {
        const std::vector<uint8_t> header = CentralHeader(item);
        if (!Write(header.data(), header.size())) {
            ok = false;
            break;
        }
    }
    items_.clear();
    if (!ok)
        return ZipWriteFailed;
    const std::vector<uint8_t> end =
        EndRecord(count, static_cast<uint32_t>(written_ - directoryStart), directoryOffset);
    return Write(end.data(), end.size()) ? ZipOk : ZipWriteFailed;
}

int32_t ZipWriter::FinishOnce()
{
    if (!finished_) {
        finishResult_ = Finish();
        finished_ = true;
    }
    return finishResult_;
}

int32_t ZipWriter::GetMemory(ZipHandle* handle, void** address, uint32_t* length)
{
    if (address != nullptr)
        *address = nullptr;
    if (length != nullptr)
        *length = 0;
    int32_t result = ZipOk;
    ZipWriter* writer = WriterOf(handle, result);
    if (writer == nullptr) {
        g_ZipWriterError = result;
        return result;
    }
    const int32_t finished = writer->FinishOnce();
    if (writer->memory_ == nullptr) {
        g_ZipWriterError = ZipNotInMemory;
        return ZipNotInMemory;
    }
    // An archive whose directory could not be written is no archive: give nothing rather than
    // bytes a reader would refuse (or a caller would store over a good file).
    if (finished != ZipOk) {
        g_ZipWriterError = finished;
        return finished;
    }
    if (address != nullptr)
        *address = writer->memory_;
    if (length != nullptr)
        *length = static_cast<uint32_t>(writer->written_);
    g_ZipWriterError = ZipOk;
    return ZipOk;
}

int32_t ZipWriter::Close(ZipHandle* handle)
{
    int32_t result = ZipOk;
    ZipWriter* writer = WriterOf(handle, result);
    if (writer == nullptr) {
        g_ZipWriterError = result;
        return result;
    }
    result = writer->FinishOnce();
    delete writer;
    delete handle;
    g_ZipWriterError = result;
    return result;
}
