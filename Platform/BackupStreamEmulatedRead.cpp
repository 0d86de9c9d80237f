#include "Platform/BackupStreamContext.h"

#include <algorithm>
#include <cstring>

// The layer's own read side: it produces the streams the system would (the security stream, then
// the data stream) from the handle's descriptor and data, for systems without backup streams.

namespace BackupStreamLayer {
namespace {

// A stream a test puts before the layer's own, for readers that must pass over unwanted kinds.
void AddLeadingStream(Context& context)
{
    ProducedStream stream;
    stream.id = context.faults.leadingStreamId;
    stream.bytes.assign(16, 0xEE);
    stream.size = stream.bytes.size();
    context.streams.push_back(std::move(stream));
}

// The descriptor parts the handle may read: owner, group and DACL with READ_CONTROL, the SACL with
// ACCESS_SYSTEM_SECURITY. Where the rights are unknown, the first three are tried.
SECURITY_INFORMATION ReadableParts(const Context& context, bool& known)
{
    ACCESS_MASK granted = context.knownAccess;
    known = granted != 0 || GrantedAccess(context.file, granted);
    SECURITY_INFORMATION what = 0;
    if (!known || (granted & READ_CONTROL) != 0)
        what |= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (known && (granted & ACCESS_SYSTEM_SECURITY) != 0)
        what |= SACL_SECURITY_INFORMATION;
    return what;
}

DWORD AddSecurityStream(Context& context)
{
    bool known = false;
    const SECURITY_INFORMATION what = ReadableParts(context, known);
    if (what == 0)
        return 0;
    ProducedStream stream;
    DWORD error = 0;
    // With the tests' store armed, a file it holds a descriptor for reads back what was written.
    if (!context.faults.descriptorStore || !StoredDescriptor(context.file, what, stream.bytes, error))
        error = QueryDescriptor(context.file, what, stream.bytes);
    // Without knowing the rights, a refusal means the handle may not read it: no stream, as for a
    // handle known to lack READ_CONTROL.
    if (error == ERROR_ACCESS_DENIED && !known)
        return 0;
    if (error != 0)
        return error;
    if (context.faults.descriptorSize != 0)
        stream.bytes.resize(context.faults.descriptorSize, 0);
    stream.id = BACKUP_SECURITY_DATA;
    stream.attributes = STREAM_CONTAINS_SECURITY;
    stream.size = stream.bytes.size();
    context.streams.push_back(std::move(stream));
    return 0;
}

// The data stream, unless the handle is a directory's. Its size is taken later, with its header.
DWORD AddDataStream(Context& context)
{
    // Only the attributes are needed: the basic information costs a fraction of the full record,
    // whose volume serial number Wine fetches from its mount manager on every call.
    FILE_BASIC_INFO information = {};
    if (!GetFileInformationByHandleEx(context.file, FileBasicInfo, &information, sizeof(information)))
        return GetLastError();
    if ((information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    ProducedStream stream;
    stream.id = BACKUP_DATA;
    stream.attributes = STREAM_NORMAL_ATTRIBUTE;
    stream.isData = true;
    context.streams.push_back(std::move(stream));
    return 0;
}

// Decides the streams of a read pass at its first call.
DWORD PrepareRead(Context& context, BOOL processSecurity)
{
    context.prepared = true;
    if (context.faults.leadingStreamId != 0)
        AddLeadingStream(context);
    if (processSecurity) {
        if (const DWORD error = AddSecurityStream(context))
            return error;
    }
    return AddDataStream(context);
}

// Produces a stream's header when its first byte is due. False in `produced` for an empty data
// stream, which is left out as the system does.
DWORD StartStream(Context& context, ProducedStream& stream, bool& produced)
{
    produced = false;
    if (stream.isData) {
        // The data stream's size is taken when its header is produced, as the system does.
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(context.file, &size))
            return GetLastError();
        stream.size = static_cast<uint64_t>(size.QuadPart);
        if (stream.size == 0)
            return 0;
    }
    BackupStreamHeader header;
    header.id = stream.id;
    header.attributes = stream.attributes;
    header.size = stream.size;
    if (!context.producedAny && context.faults.firstStreamId != 0)
        header.id = context.faults.firstStreamId;
    EncodeStreamHeader(header, stream.header);
    stream.started = true;
    context.producedAny = true;
    context.position = 0;
    produced = true;
    return 0;
}

// Moves to the stream the next byte comes from; `found` false when no stream is left.
DWORD EnterStream(Context& context, bool& found)
{
    found = false;
    while (context.current < context.streams.size()) {
        ProducedStream& stream = context.streams[context.current];
        if (!stream.started) {
            bool produced = false;
            if (const DWORD error = StartStream(context, stream, produced))
                return error;
            if (!produced) {
                ++context.current;
                continue;
            }
        }
        if (context.position < kStreamHeaderSize + stream.size) {
            found = true;
            return 0;
        }
        ++context.current;
    }
    return 0;
}

// Applies the armed faults to a read of `count` bytes of file data at `offset`: the error the read
// meets, or 0 with `count` cut to what the faults let through (0 where the file has "shrunk").
DWORD ApplyReadFaults(const BackupStreamFaults& faults, uint64_t offset, DWORD& count)
{
    if (offset >= faults.dataErrorAt) {
        count = 0;
        return faults.dataError;
    }
    if (faults.dataErrorAt - offset < count)
        count = static_cast<DWORD>(faults.dataErrorAt - offset);
    if (faults.shrinkAfter != UINT64_MAX) {
        if (offset >= faults.shrinkAfter) {
            count = 0;
            return 0;
        }
        if (faults.shrinkAfter - offset < count)
            count = static_cast<DWORD>(faults.shrinkAfter - offset);
    }
    if (faults.maxDataRead != 0)
        count = std::min(count, faults.maxDataRead);
    return 0;
}

// Reads up to `count` bytes of file data at `offset`; `read` 0 means the data ended there.
DWORD ReadData(Context& context, uint64_t offset, BYTE* buffer, DWORD count, DWORD& read)
{
    read = 0;
    if (const DWORD error = ApplyReadFaults(context.faults, offset, count))
        return error;
    if (count == 0)
        return 0;
    // The first read sets the file pointer; later ones follow on from it without an overlapped
    // structure, whose completion would cost a request to the Wine server on every read.
    if (context.filePointer != offset) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(context.file, to, nullptr, FILE_BEGIN))
            return GetLastError();
        context.filePointer = offset;
    }
    if (!::ReadFile(context.file, buffer, count, &read, nullptr)) {
        const DWORD error = GetLastError();
        read = 0;
        context.filePointer = UINT64_MAX; // where a failed read left it is not known
        return error;
    }
    context.filePointer += read;
    return 0;
}

// Copies what is left of the current stream's header; the bytes copied.
DWORD TakeHeader(Context& context, const ProducedStream& stream, BYTE* buffer, DWORD room)
{
    if (context.position >= kStreamHeaderSize)
        return 0;
    const DWORD take = std::min<DWORD>(room, kStreamHeaderSize - static_cast<DWORD>(context.position));
    std::memcpy(buffer, stream.header + context.position, take);
    context.position += take;
    return take;
}

// Adds bytes of the current stream's payload to `done`, from the descriptor held or the file.
DWORD TakePayload(Context& context, const ProducedStream& stream, BYTE* buffer, DWORD room, DWORD& done)
{
    const uint64_t end = kStreamHeaderSize + stream.size;
    if (room == 0 || context.position >= end)
        return 0;
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(room, end - context.position));
    const uint64_t offset = context.position - kStreamHeaderSize;
    if (!stream.isData) {
        std::memcpy(buffer, stream.bytes.data() + offset, want);
        context.position += want;
        done += want;
        return 0;
    }
    DWORD read = 0;
    if (const DWORD error = ReadData(context, offset, buffer, want, read))
        return error;
    // The file is shorter than the size its header promised: it shrank meanwhile.
    if (read == 0)
        return ERROR_HANDLE_EOF;
    context.position += read;
    done += read;
    return 0;
}

} // namespace

BOOL EmulatedRead(Context& context, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL processSecurity)
{
    if (!context.prepared) {
        if (const DWORD error = PrepareRead(context, processSecurity))
            return Fail(&context, error);
    }
    bool found = false;
    if (const DWORD error = EnterStream(context, found))
        return Fail(&context, error);
    if (!found)
        return TRUE; // no stream left: 0 bytes
    // One call never crosses into the next stream: it ends with the current one.
    const ProducedStream& stream = context.streams[context.current];
    DWORD done = TakeHeader(context, stream, buffer, bytesToRead);
    const DWORD error = TakePayload(context, stream, buffer + done, bytesToRead - done, done);
    *bytesRead = done;
    return error != 0 ? Fail(&context, error) : TRUE;
}

BOOL EmulatedSeek(Context& context, uint64_t count, uint64_t& skipped)
{
    skipped = 0;
    if (context.writing)
        return Fail(&context, ERROR_NOT_SUPPORTED);
    // Only within a stream whose header has been read: a seek never skips a header.
    if (!context.prepared || context.current >= context.streams.size() ||
        !context.streams[context.current].started || context.position < kStreamHeaderSize) {
        SetLastError(ERROR_SEEK);
        return FALSE;
    }
    const uint64_t end = kStreamHeaderSize + context.streams[context.current].size;
    skipped = std::min(count, end - context.position);
    context.position += skipped;
    if (skipped < count) {
        SetLastError(ERROR_SEEK);
        return FALSE;
    }
    return TRUE;
}

} // namespace BackupStreamLayer
