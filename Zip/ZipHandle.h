#pragma once
#include <cstdint>

// Result codes shared by the zip writer and the zip reader.
enum ZipResult : int32_t {
    ZipOk = 0,
    ZipNoFile = 0x200,
    ZipNoMemory = 0x300,
    ZipWriteFailed = 0x400,
    ZipMore = 0x600,
    ZipCorrupt = 0x700,
    ZipReadFailed = 0x800,
    ZipBadPassword = 0x1000,
    ZipBadArgument = 0x10000,
    ZipNotInMemory = 0x20000,
    ZipMemoryFull = 0x30000,
    ZipEarlierFailure = 0x40000,
    ZipFinished = 0x50000,
    ZipWrongKind = 0x80000,
    ZipAlreadyOpen = 0x1000000,
    ZipSeekFailed = 0x2000000,
    ZipSizeChanged = 0x4000000,
    ZipInflateFailed = 0x5000000,
};

// The last result of the calling thread's writer and reader calls. Per thread: upload and download
// threads zip and unzip at the same time, and each must see its own result.
extern thread_local int32_t g_ZipWriterError;
extern thread_local int32_t g_ZipReaderError;

enum ZipHandleKind : int32_t { ZipKindReader = 1, ZipKindWriter = 2 };

// Kinds of archive targets, archive sources and item sources.
enum ZipSourceKind : int {
    ZipFromHandle = 1, // reserved
    ZipFromFile = 2,
    ZipFromMemory = 3,
    ZipFromFolder = 4, // reserved
};

// What callers hold for an open archive.
struct ZipHandle {
    int32_t kind;
    void* object;
};

// Closes a handle of either kind.
int32_t ZipClose(ZipHandle* handle);
