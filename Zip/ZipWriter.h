#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/ScopedHandle.h"
#include "Zip/ZipCrypt.h"
#include "Zip/ZipHandle.h"

struct DeflateState;

// The call a file archive's bytes are written with: WriteFile; tests replace it to meet a disk that
// fills part way.
using ZipFileWriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                       LPOVERLAPPED overlapped);
extern ZipFileWriteCall g_ZipFileWrite;
// The system's error of the calling thread's last file archive that could not be made or written
// (a full disk, a lost drive); 0 while none failed so, or when the failure was no system call's.
extern thread_local DWORD g_ZipWriterSystemError;

// Writes standard zip archives (no Zip64: 32-bit sizes and offsets, at most 65,535 items) to a
// file or a memory block, with stored or deflated items, optionally under traditional encryption.
class ZipWriter {
public:
    // target: a wide file name (kind 2), or a memory block's address or null (kind 3, with its
    // capacity; null obtains a block from the paging file). password: null or empty for none.
    static ZipHandle* Create(const void* target, uint32_t capacity, int kind, const char* password);
    // source: a wide file name (kind 2) or a memory block of `size` bytes (kind 3).
    static int32_t Add(ZipHandle* handle, const wchar_t* name, const void* source, uint32_t size, int kind);
    // Finishes the archive if needed and gives an in-memory archive's block and length; when the
    // finish failed, its result, no block and length 0.
    static int32_t GetMemory(ZipHandle* handle, void** address, uint32_t* length);
    static int32_t Close(ZipHandle* handle);

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    // Longest item name, in UTF-8 bytes.
    static constexpr size_t kMaxNameBytes = 259;
    static constexpr size_t kBufferSize = 16384;

private:
    struct ItemRecord {
        uint16_t versionMadeBy = 0x0B17;
        uint16_t versionNeeded = 20;
        uint16_t flags = 0;
        uint16_t localFlags = 0;
        uint16_t method = 0;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint32_t externalAttributes = 0;
        uint32_t localHeaderOffset = 0;
        uint32_t lastWrite = 0;
        uint32_t lastAccess = 0;
        uint32_t creation = 0;
        std::string name; // UTF-8
    };

    ZipWriter() = default;
    int32_t CreateFileTarget(const wchar_t* path);
    int32_t CreateMemoryTarget(const void* block, uint32_t capacity);

    // Adding an item, step by step.
    int32_t AddItem(const wchar_t* name, const void* source, uint32_t size, int kind);
    int32_t StartItem(const wchar_t* name, ItemRecord& item) const;
    int32_t OpenSource(const void* source, uint32_t size, int kind, ItemRecord& item);
    int32_t OpenFileSource(const wchar_t* path, ItemRecord& item);
    void OpenMemorySource(const uint8_t* source, uint32_t size, ItemRecord& item);
    int32_t WriteItem(ItemRecord& item);
    void AnnounceItem(ItemRecord& item, bool encrypted);
    bool WriteFirstLocalHeader(const ItemRecord& item);
    int32_t WriteData(ItemRecord& item, bool encrypted);
    bool WriteEncryptionHeader(const ItemRecord& item);
    bool DeflateSource(ItemRecord& item);
    bool CopySource();
    int32_t CompleteRecord(ItemRecord& item, uint64_t dataStart);
    int32_t RewriteLocalHeader(ItemRecord& item);
    int32_t WriteDescriptor(ItemRecord& item, uint32_t announcedCompressed);

    int32_t Finish();
    // Finishes the archive the first time; later calls give the first result.
    int32_t FinishOnce();

    // Output. A failed write leaves the first failure pending and writes nothing more.
    bool Write(const void* data, size_t length);
    bool WriteEncrypted(const uint8_t* data, size_t length);
    bool Seek(uint64_t offset);
    uint32_t Offset() const { return static_cast<uint32_t>(base_ + written_); }
    std::vector<uint8_t> LocalHeader(const ItemRecord& item, uint16_t flags) const;
    static void PutItemFields(std::vector<uint8_t>& out, const ItemRecord& item, uint16_t flags);
    static std::vector<uint8_t> CentralHeader(const ItemRecord& item);
    static std::vector<uint8_t> EndRecord(size_t count, uint32_t directorySize, uint32_t directoryOffset);

    // Item source.
    int ReadSource(uint8_t* destination, unsigned count);
    static int DeflateRead(void* owner, unsigned char* destination, unsigned count);
    static void DeflateFlush(void* owner, unsigned char* buffer, unsigned* length);
    void CloseSource();

    // Output state.
    std::string password_;
    ScopedHandle file_;
    ScopedHandle mapping_;
    uint64_t base_ = 0;
    int32_t pendingError_ = ZipOk;
    uint64_t written_ = 0;
    bool canSeek_ = true;
    uint8_t* memory_ = nullptr;
    uint64_t memoryPosition_ = 0;
    uint32_t memoryCapacity_ = 0;
    bool finished_ = false;
    int32_t finishResult_ = ZipOk;

    // Cipher of the item being written, when it is encrypted.
    std::unique_ptr<ZipCryptKeys> cipher_;
    std::vector<uint8_t> scratch_;

    std::vector<ItemRecord> items_;
    std::unique_ptr<DeflateState> deflate_;

    // Current item's source.
    ScopedHandle sourceFile_;
    const uint8_t* sourceMemory_ = nullptr;
    uint64_t sourceLength_ = 0;
    uint64_t sourcePosition_ = 0;
    uint64_t bytesRead_ = 0;
    uint32_t crc_ = 0;
    bool readFailed_ = false;

    uint8_t buffer_[kBufferSize];
};
