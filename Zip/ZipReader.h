#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Zip/ZipHandle.h"
#include "Zip/ZipIo.h"

// What the reader gives of one entry.
struct ZipEntryInfo {
    int32_t index = 0;     // for the summary (index -1): the number of entries
    std::wstring name;     // made safe: no drive, no leading separator, no climbing "..\"
    std::wstring storedName; // as the archive stores it, for callers that refuse unsafe names
    uint32_t attributes = 0;
    FILETIME lastAccess = {};
    FILETIME creation = {};
    FILETIME lastWrite = {};
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
};

// Reads zip archives from a file or a memory block through minizip: lists entries, extracts an
// entry into memory (whole or piece by piece) or into a file below a base folder. The archives
// may come from anywhere (downloaded chunks, update packages), so nothing read is trusted.
class ZipReader {
public:
    // source: a wide file name (kind 2) or a memory block of `size` bytes (kind 3), which must stay
    // valid until the handle is closed.
    static ZipHandle* Open(const void* source, uint32_t size, int kind, const char* password);
    static int32_t GetItem(ZipHandle* handle, int index, ZipEntryInfo* info);
    // The first entry into `buffer`, piece by piece: ZipMore while data remains after a full
    // buffer, ZipOk with the last piece (also when it exactly fills the buffer) once its CRC-32
    // matched, ZipCorrupt when the data ends before the entry's declared size. `delivered`, when
    // given, receives the bytes of this piece.
    static int32_t ExtractToMemory(ZipHandle* handle, void* buffer, uint32_t size, uint32_t* delivered = nullptr);
    static int32_t SetBaseDir(ZipHandle* handle, const wchar_t* folder);
    static int32_t ExtractToFile(ZipHandle* handle, int index, const wchar_t* target);
    static int32_t Close(ZipHandle* handle);

    // The reader behind a handle, or null (with the result in g_ZipReaderError).
    static ZipReader* FromHandle(ZipHandle* handle);
    // destination kind 3: memory in pieces (`destination` a buffer of `size` bytes); kind 2: a file
    // name (`destination` wide text) relative to the base folder unless absolute.
    int32_t ExtractItem(int index, void* destination, uint32_t size, int kind, uint32_t* delivered = nullptr);

    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    static constexpr size_t kMaxName = 260;
    static constexpr size_t kBufferSize = 16384;

private:
    ZipReader() = default;
    int32_t OpenArchive(const void* source, uint32_t size, int kind);
    int32_t Lookup(int index, ZipEntryInfo& info);
    int32_t MoveTo(int index);
    int32_t OpenEntry(int index);
    void CloseEntry();
    // Reads up to `size` bytes of the open entry into `out`: ZipMore when the buffer is full and
    // the entry goes on, ZipOk at the entry's end (its CRC not yet compared), ZipCorrupt when the
    // data ends before the entry's declared size, ZipInflateFailed for data inflate refuses.
    int32_t ReadEntry(uint8_t* out, uint32_t size, uint32_t& filled);
    // Closes the entry read to its end: ZipOk only when its CRC-32 matches.
    int32_t FinishEntry();
    int32_t ExtractFile(int index, const std::wstring& target);
    int32_t TargetPath(const std::wstring& target, std::wstring& path) const;
    int32_t WriteEntryFile(int index, const std::wstring& path, const ZipEntryInfo& info);
    int32_t CopyEntryTo(HANDLE file);
    int32_t EntryCount() const;

    void* archive_ = nullptr; // minizip's unzFile
    ZipIoSource source_ = {};
    std::wstring fileName_;
    int currentEntry_ = 0;    // the entry minizip stands on
    int openEntry_ = -1;      // the entry open for piecewise extraction
    int cachedIndex_ = -1;
    ZipEntryInfo cached_;
    std::string password_;
    bool hasPassword_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    std::wstring baseDir_;
};

// The safe form of an entry name: drive prefixes, leading separators and everything up to a
// climbing "\..\" (in any mix of separators) removed, repeatedly.
std::wstring SafeEntryName(std::wstring name);
