/*
 * Gives minizip a read-only stream over either a memory block or a file. FillZipIoFunctions hands
 * out the callbacks; the Stream that OpenStream allocates comes back as `opaque` in the later
 * calls until CloseStream deletes it. A non-null `memory` pointer selects the memory path when
 * reading, telling and seeking; otherwise the file handle is used.
 */
#include "Zip/ZipIo.h"

#include "Base/ScopedHandle.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {

struct Stream {
    ScopedHandle file;
    // Borrowed from the ZipIoSource, not copied, so the block must outlive the stream.
    const uint8_t* memory = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    bool failed = false;
};

voidpf ZCALLBACK OpenStream(voidpf, const void* path, int mode)
{
    const auto* source = static_cast<const ZipIoSource*>(path);
    // Write modes are refused here, so minizip can't open an archive for changing through these
    // functions.
    if (source == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0)
        return nullptr;
    auto* stream = new (std::nothrow) Stream;
    if (stream == nullptr)
        return nullptr;
    if (source->fileName != nullptr) {
        stream->file.Reset(CreateFileW(source->fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!stream->file) {
            delete stream;
            return nullptr;
        }
    } else {
        stream->memory = source->memory;
        stream->size = source->memorySize;
    }
    return stream;
}

uLong ZCALLBACK ReadStream(voidpf, voidpf opaque, void* buffer, uLong size)
{
    auto* stream = static_cast<Stream*>(opaque);
    if (stream->memory != nullptr) {
        // With 10 bytes left, a request for 100 delivers 10 and the next one 0. Running out is a
        // short read, not a failure, so `failed` stays unset.
        const uint64_t left = stream->position < stream->size ? stream->size - stream->position : 0;
        const uint64_t count = left < size ? left : size;
        std::memcpy(buffer, stream->memory + stream->position, static_cast<size_t>(count));
        stream->position += count;
        return static_cast<uLong>(count);
    }
    DWORD got = 0;
    if (!ReadFile(stream->file.Get(), buffer, size, &got, nullptr)) {
        stream->failed = true;
        return 0;
    }
    return got;
}

uLong ZCALLBACK WriteStream(voidpf, voidpf opaque, const void*, uLong)
{
    static_cast<Stream*>(opaque)->failed = true;
    return 0;
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf opaque)
{
    auto* stream = static_cast<Stream*>(opaque);
    if (stream->memory != nullptr)
        return stream->position;
    LARGE_INTEGER zero = {}, at = {};
    if (!SetFilePointerEx(stream->file.Get(), zero, &at, FILE_CURRENT))
        return static_cast<ZPOS64_T>(-1);
    return static_cast<ZPOS64_T>(at.QuadPart);
}

long ZCALLBACK SeekStream(voidpf, voidpf opaque, ZPOS64_T offset, int origin)
{
    auto* stream = static_cast<Stream*>(opaque);
    if (stream->memory != nullptr) {
        uint64_t base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            base = stream->position;
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            base = stream->size;
        else if (origin != ZLIB_FILEFUNC_SEEK_SET)
            return -1;
        // A position outside the block is refused rather than read from.
        if (offset > stream->size || base > stream->size - offset)
            return -1;
        // The check above subtracts instead of adding, so a huge offset can't wrap around. With
        // size 100 and base 80, offset 20 is accepted (the end itself) and 21 is refused.
        stream->position = base + offset;
        return 0;
    }
    DWORD method = FILE_BEGIN;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        method = FILE_CURRENT;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        method = FILE_END;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(stream->file.Get(), to, nullptr, method) ? 0 : -1;
}

int ZCALLBACK CloseStream(voidpf, voidpf opaque)
{
    delete static_cast<Stream*>(opaque);
    return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf opaque)
{
    // Once set by a failed read or a write attempt, the flag stays set for the life of the stream.
    return static_cast<Stream*>(opaque)->failed ? 1 : 0;
}

} // namespace

void FillZipIoFunctions(zlib_filefunc64_def* functions)
{
    functions->zopen64_file = OpenStream;
    functions->zread_file = ReadStream;
    functions->zwrite_file = WriteStream;
    functions->ztell64_file = TellStream;
    functions->zseek64_file = SeekStream;
    functions->zclose_file = CloseStream;
    functions->zerror_file = StreamError;
    functions->opaque = nullptr;
}
