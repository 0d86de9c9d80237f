#include "Platform/BackupStream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Faults

std::mutex g_faultLock;
BackupStreamFaults g_faults;
// Read without the lock on every open and pass start; the lock guards the set itself.
std::atomic<bool> g_faultsArmed{false};

bool AnyArmed(const BackupStreamFaults& f)
{
    return f.openError != 0 || f.maxDataRead != 0 || f.shrinkAfter != UINT64_MAX || f.dataErrorAt != UINT64_MAX ||
           f.descriptorSize != 0 || f.firstStreamId != 0 || f.leadingStreamId != 0 || f.forceEmulation;
}

// The faults a pass starts with, and whether any is armed.
bool CurrentFaults(BackupStreamFaults& faults)
{
    if (!g_faultsArmed.load(std::memory_order_acquire)) {
        faults = BackupStreamFaults();
        return false;
    }
    std::lock_guard<std::mutex> guard(g_faultLock);
    faults = g_faults;
    return AnyArmed(faults);
}

// ---------------------------------------------------------------------------------------------
// Pass contexts

// Marks a context of this layer, so a stray pointer handed back is refused instead of used.
constexpr uint32_t kContextTag = 0x42535458; // "BSTX"

// One stream the layer produces on the read side.
struct ProducedStream {
    DWORD id = 0;
    DWORD attributes = 0;
    bool isData = false;
    bool started = false;
    uint64_t size = 0;
    std::vector<BYTE> bytes; // the security stream's descriptor
    BYTE header[kStreamHeaderSize] = {};
};

struct Context {
    uint32_t tag = kContextTag;
    HANDLE file = nullptr;
    bool writing = false;
    bool emulated = false;
    LPVOID system = nullptr; // the system's own context when it serves the pass
    DWORD failure = 0;       // once set, the pass is spent
    BackupStreamFaults faults;

    // Read side.
    bool prepared = false;
    bool producedAny = false;
    std::vector<ProducedStream> streams;
    size_t current = 0;
    uint64_t position = 0; // within the current stream, its header included

    // Write side.
    BYTE header[kStreamHeaderSize] = {};
    DWORD headerFill = 0;
    BackupStreamHeader stream;
    uint64_t nameLeft = 0;
    uint64_t payloadLeft = 0;
    uint64_t dataOffset = 0;
    std::vector<BYTE> security;
};

Context* FromHandle(LPVOID pointer)
{
    auto* context = static_cast<Context*>(pointer);
    return context != nullptr && context->tag == kContextTag ? context : nullptr;
}

BOOL Fail(Context* context, DWORD error)
{
    if (context != nullptr && context->failure == 0)
        context->failure = error;
    SetLastError(error);
    return FALSE;
}

// Releases a context and the system's context inside it.
BOOL Release(Context* context, HANDLE file)
{
    BOOL result = TRUE;
    DWORD error = 0;
    if (context->system != nullptr) {
        DWORD ignored = 0;
        result = context->writing
                     ? ::BackupWrite(file, nullptr, 0, &ignored, TRUE, FALSE, &context->system)
                     : ::BackupRead(file, nullptr, 0, &ignored, TRUE, FALSE, &context->system);
        if (!result)
            error = GetLastError();
    }
    context->tag = 0;
    delete context;
    if (!result)
        SetLastError(error);
    return result;
}

// ---------------------------------------------------------------------------------------------
// What the layer produces

template <typename Fn>
Fn NtdllFunction(const char* name)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

// The rights a handle was opened with, or false when the system won't tell.
bool GrantedAccess(HANDLE file, ACCESS_MASK& granted)
{
    struct BasicInformation { // PUBLIC_OBJECT_BASIC_INFORMATION
        ULONG attributes;
        ACCESS_MASK grantedAccess;
        ULONG handleCount;
        ULONG pointerCount;
        ULONG reserved[10];
    };
    using QueryObject = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const QueryObject query = NtdllFunction<QueryObject>("NtQueryObject");
    if (query == nullptr)
        return false;
    BasicInformation information = {};
    ULONG length = 0;
    if (query(file, 0 /* ObjectBasicInformation */, &information, sizeof(information), &length) != 0)
        return false;
    granted = information.grantedAccess;
    return true;
}

// The handle's security descriptor (self-relative) with the parts `what` names.
DWORD QueryDescriptor(HANDLE file, SECURITY_INFORMATION what, std::vector<BYTE>& descriptor)
{
    DWORD needed = 0;
    // The descriptor may grow between the size query and the read: ask again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Room for the common descriptor at once: each query is a round trip to the system.
        descriptor.resize(std::max<DWORD>(needed, 1024));
        if (GetKernelObjectSecurity(file, what, descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed)) {
            // Trim to what the descriptor occupies, not the buffer's size.
            const DWORD length = GetSecurityDescriptorLength(descriptor.data());
            if (length == 0 || length > descriptor.size())
                return ERROR_INVALID_SECURITY_DESCR;
            descriptor.resize(length);
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size())
            return error;
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

// Decides the streams of a read pass: the security stream when asked for and the handle may read
// a descriptor, then the data stream unless the handle is a directory's.
DWORD PrepareRead(Context& context, BOOL processSecurity)
{
    context.prepared = true;
    if (context.faults.leadingStreamId != 0) {
        ProducedStream stream;
        stream.id = context.faults.leadingStreamId;
        stream.bytes.assign(16, 0xEE);
        stream.size = stream.bytes.size();
        context.streams.push_back(std::move(stream));
    }
    if (processSecurity) {
        ACCESS_MASK granted = 0;
        const bool known = GrantedAccess(context.file, granted);
        SECURITY_INFORMATION what = 0;
        if (!known || (granted & READ_CONTROL) != 0)
            what |= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        if (known && (granted & ACCESS_SYSTEM_SECURITY) != 0)
            what |= SACL_SECURITY_INFORMATION;
        if (what != 0) {
            ProducedStream stream;
            const DWORD error = QueryDescriptor(context.file, what, stream.bytes);
            // Without knowing the rights, a refusal means the handle may not read it: no stream,
            // as for a handle known to lack READ_CONTROL.
            const bool refused = error == ERROR_ACCESS_DENIED && !known;
            if (error != 0 && !refused)
                return error;
            if (error == 0) {
                if (context.faults.descriptorSize != 0)
                    stream.bytes.resize(context.faults.descriptorSize, 0);
                stream.id = BACKUP_SECURITY_DATA;
                stream.attributes = STREAM_CONTAINS_SECURITY;
                stream.size = stream.bytes.size();
                context.streams.push_back(std::move(stream));
            }
        }
    }
    // Only the attributes are needed: the basic information costs a fraction of the full record,
    // whose volume serial number Wine fetches from its mount manager on every call.
    FILE_BASIC_INFO information = {};
    if (!GetFileInformationByHandleEx(context.file, FileBasicInfo, &information, sizeof(information)))
        return GetLastError();
    if ((information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ProducedStream stream;
        stream.id = BACKUP_DATA;
        stream.attributes = STREAM_NORMAL_ATTRIBUTE;
        stream.isData = true;
        context.streams.push_back(std::move(stream));
    }
    return 0;
}

// Moves to the stream the next byte comes from; false when no stream is left. The data stream's
// size is taken when its header is produced, as the system does; an empty one is left out.
DWORD EnterStream(Context& context, bool& found)
{
    found = false;
    while (context.current < context.streams.size()) {
        ProducedStream& stream = context.streams[context.current];
        if (!stream.started) {
            if (stream.isData) {
                LARGE_INTEGER size = {};
                if (!GetFileSizeEx(context.file, &size))
                    return GetLastError();
                stream.size = static_cast<uint64_t>(size.QuadPart);
                if (stream.size == 0) {
                    ++context.current;
                    continue;
                }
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
        }
        if (context.position < kStreamHeaderSize + stream.size) {
            found = true;
            return 0;
        }
        ++context.current;
    }
    return 0;
}

// Reads up to `count` bytes of file data at `offset`; `read` 0 means the data ended there.
DWORD ReadData(Context& context, uint64_t offset, BYTE* buffer, DWORD count, DWORD& read)
{
    read = 0;
    const BackupStreamFaults& faults = context.faults;
    if (offset >= faults.dataErrorAt)
        return faults.dataError;
    if (faults.dataErrorAt - offset < count)
        count = static_cast<DWORD>(faults.dataErrorAt - offset);
    if (faults.shrinkAfter != UINT64_MAX) {
        if (offset >= faults.shrinkAfter)
            return 0;
        if (faults.shrinkAfter - offset < count)
            count = static_cast<DWORD>(faults.shrinkAfter - offset);
    }
    if (faults.maxDataRead != 0)
        count = std::min(count, faults.maxDataRead);
    // An explicit offset on a synchronous handle: the caller's file pointer does not matter.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::ReadFile(context.file, buffer, count, &read, &at)) {
        const DWORD error = GetLastError();
        read = 0;
        // Reading at or past the end with an offset reports the end as an error.
        if (error != ERROR_HANDLE_EOF)
            return error;
    }
    return 0;
}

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
    ProducedStream& stream = context.streams[context.current];
    const uint64_t end = kStreamHeaderSize + stream.size;
    DWORD done = 0;
    if (context.position < kStreamHeaderSize) {
        const DWORD take = std::min<DWORD>(bytesToRead, kStreamHeaderSize - static_cast<DWORD>(context.position));
        std::memcpy(buffer, stream.header + context.position, take);
        context.position += take;
        done += take;
    }
    if (done < bytesToRead && context.position < end) {
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(bytesToRead - done, end - context.position));
        const uint64_t offset = context.position - kStreamHeaderSize;
        if (!stream.isData) {
            std::memcpy(buffer + done, stream.bytes.data() + offset, want);
            context.position += want;
            done += want;
        } else {
            DWORD read = 0;
            if (const DWORD error = ReadData(context, offset, buffer + done, want, read)) {
                *bytesRead = done;
                return Fail(&context, error);
            }
            if (read == 0) {
                // The file is shorter than the size its header promised: it shrank meanwhile.
                *bytesRead = done;
                return Fail(&context, ERROR_HANDLE_EOF);
            }
            context.position += read;
            done += read;
        }
    }
    *bytesRead = done;
    return TRUE;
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

// ---------------------------------------------------------------------------------------------
// What the layer applies

uint32_t Read32(const BYTE* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Whether a SID starts at `offset` and ends inside `length` bytes.
bool SidFits(const BYTE* bytes, DWORD length, DWORD offset)
{
    if (offset < 20 || offset > length || length - offset < 8)
        return false;
    const DWORD size = 8 + 4u * bytes[offset + 1];
    return size <= length - offset && IsValidSid(const_cast<BYTE*>(bytes + offset));
}

// Whether an ACL starts at `offset` and ends inside `length` bytes.
bool AclFits(const BYTE* bytes, DWORD length, DWORD offset)
{
    if (offset < 20 || offset > length || length - offset < sizeof(ACL))
        return false;
    const DWORD size = static_cast<DWORD>(bytes[offset + 2]) | static_cast<DWORD>(bytes[offset + 3]) << 8;
    return size >= sizeof(ACL) && size <= length - offset && IsValidAcl(reinterpret_cast<PACL>(const_cast<BYTE*>(bytes + offset)));
}

// Checks a self-relative descriptor read from a stream before the system sees it: every offset
// in it must lead to a SID or ACL inside its bytes (the system's own check trusts the offsets).
// Gives the parts the descriptor carries.
DWORD CheckDescriptor(const std::vector<BYTE>& descriptor, SECURITY_INFORMATION& what)
{
    what = 0;
    const BYTE* bytes = descriptor.data();
    const DWORD length = static_cast<DWORD>(descriptor.size());
    if (length < 20 || bytes[0] != SECURITY_DESCRIPTOR_REVISION)
        return ERROR_INVALID_SECURITY_DESCR;
    const WORD control = static_cast<WORD>(bytes[2] | bytes[3] << 8);
    if ((control & SE_SELF_RELATIVE) == 0) // an absolute descriptor holds pointers: never from a stream
        return ERROR_INVALID_SECURITY_DESCR;
    const DWORD owner = Read32(bytes + 4), group = Read32(bytes + 8), sacl = Read32(bytes + 12),
                dacl = Read32(bytes + 16);
    if (owner != 0) {
        if (!SidFits(bytes, length, owner))
            return ERROR_INVALID_SECURITY_DESCR;
        what |= OWNER_SECURITY_INFORMATION;
    }
    if (group != 0) {
        if (!SidFits(bytes, length, group))
            return ERROR_INVALID_SECURITY_DESCR;
        what |= GROUP_SECURITY_INFORMATION;
    }
    if ((control & SE_DACL_PRESENT) != 0) {
        if (dacl != 0 && !AclFits(bytes, length, dacl))
            return ERROR_INVALID_SECURITY_DESCR;
        what |= DACL_SECURITY_INFORMATION;
    }
    if ((control & SE_SACL_PRESENT) != 0) {
        if (sacl != 0 && !AclFits(bytes, length, sacl))
            return ERROR_INVALID_SECURITY_DESCR;
        what |= SACL_SECURITY_INFORMATION;
    }
    if (!IsValidSecurityDescriptor(const_cast<BYTE*>(bytes)))
        return ERROR_INVALID_SECURITY_DESCR;
    return 0;
}

DWORD ApplySecurity(Context& context)
{
    SECURITY_INFORMATION what = 0;
    if (const DWORD error = CheckDescriptor(context.security, what))
        return error;
    if (what == 0)
        return 0;
    if (!SetKernelObjectSecurity(context.file, what, context.security.data()))
        return GetLastError();
    return 0;
}

DWORD WriteData(Context& context, const BYTE* bytes, DWORD count)
{
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(context.dataOffset);
        at.OffsetHigh = static_cast<DWORD>(context.dataOffset >> 32);
        DWORD written = 0;
        if (!::WriteFile(context.file, bytes, count, &written, &at))
            return GetLastError();
        if (written == 0)
            return ERROR_WRITE_FAULT;
        context.dataOffset += written;
        bytes += written;
        count -= written;
    }
    return 0;
}

// A stream header is complete: check what it claims before taking any of its bytes.
DWORD StartWrittenStream(Context& context)
{
    DecodeStreamHeader(context.header, kStreamHeaderSize, context.stream);
    const BackupStreamHeader& stream = context.stream;
    if (stream.nameSize > kMaxStreamNameBytes || stream.nameSize % 2 != 0)
        return ERROR_INVALID_DATA;
    if (stream.id == BACKUP_SECURITY_DATA) {
        if (stream.nameSize != 0 || stream.size < 20 || stream.size > kMaxSecurityStreamBytes)
            return ERROR_INVALID_DATA;
        context.security.clear();
        context.security.reserve(static_cast<size_t>(stream.size));
    } else if (stream.id == BACKUP_DATA) {
        if (stream.nameSize != 0)
            return ERROR_INVALID_DATA;
        context.dataOffset = 0;
    }
    context.nameLeft = stream.nameSize;
    context.payloadLeft = stream.size;
    return 0;
}

DWORD FinishWrittenStream(Context& context, BOOL processSecurity)
{
    context.headerFill = 0;
    if (context.stream.id == BACKUP_SECURITY_DATA && processSecurity)
        return ApplySecurity(context);
    return 0;
}

BOOL EmulatedWrite(Context& context, const BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                   BOOL processSecurity)
{
    DWORD used = 0;
    auto fail = [&](DWORD error) {
        *bytesWritten = used;
        return Fail(&context, error);
    };
    while (used < bytesToWrite) {
        const DWORD left = bytesToWrite - used;
        if (context.headerFill < kStreamHeaderSize) {
            const DWORD take = std::min(left, kStreamHeaderSize - context.headerFill);
            std::memcpy(context.header + context.headerFill, buffer + used, take);
            context.headerFill += take;
            used += take;
            if (context.headerFill < kStreamHeaderSize)
                break;
            if (const DWORD error = StartWrittenStream(context))
                return fail(error);
        } else if (context.nameLeft > 0) {
            const DWORD take = static_cast<DWORD>(std::min<uint64_t>(left, context.nameLeft));
            context.nameLeft -= take;
            used += take;
        } else {
            const DWORD take = static_cast<DWORD>(std::min<uint64_t>(left, context.payloadLeft));
            if (context.stream.id == BACKUP_SECURITY_DATA) {
                context.security.insert(context.security.end(), buffer + used, buffer + used + take);
            } else if (context.stream.id == BACKUP_DATA) {
                if (const DWORD error = WriteData(context, buffer + used, take))
                    return fail(error);
            }
            // Any other kind is passed over: the layer can't store alternate streams, reparse
            // data or extended attributes (nor can Wine).
            context.payloadLeft -= take;
            used += take;
        }
        if (context.headerFill == kStreamHeaderSize && context.nameLeft == 0 && context.payloadLeft == 0) {
            if (const DWORD error = FinishWrittenStream(context, processSecurity))
                return fail(error);
        }
    }
    *bytesWritten = used;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The calls

// Starts a pass: the system's when it has backup streams and no fault is armed, else the layer's.
// The system's first call has then already been made; `result` holds its outcome.
Context* StartPass(HANDLE file, bool writing, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity,
                   bool& systemCalled, BOOL& result)
{
    systemCalled = false;
    auto* context = new (std::nothrow) Context();
    if (context == nullptr)
        return nullptr;
    context->file = file;
    context->writing = writing;
    if (!CurrentFaults(context->faults)) {
        LPVOID system = nullptr;
        result = writing ? ::BackupWrite(file, buffer, count, done, FALSE, processSecurity, &system)
                         : ::BackupRead(file, buffer, count, done, FALSE, processSecurity, &system);
        const DWORD error = result ? 0 : GetLastError();
        context->system = system;
        if (result || error != ERROR_NOT_SUPPORTED) {
            systemCalled = true;
            if (!result)
                Fail(context, error);
            return context;
        }
        // No backup streams here: release whatever the system kept and serve the pass ourselves.
        if (system != nullptr) {
            DWORD ignored = 0;
            if (writing)
                ::BackupWrite(file, nullptr, 0, &ignored, TRUE, FALSE, &system);
            else
                ::BackupRead(file, nullptr, 0, &ignored, TRUE, FALSE, &system);
            context->system = nullptr;
        }
    }
    context->emulated = true;
    return context;
}

// The common part of the read and write calls.
BOOL Transfer(bool writing, HANDLE file, BYTE* buffer, DWORD count, DWORD* done, BOOL abort, BOOL processSecurity,
              LPVOID* contextVariable)
{
    if (contextVariable == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (abort) {
        if (*contextVariable == nullptr)
            return TRUE;
        Context* context = FromHandle(*contextVariable);
        if (context == nullptr || context->writing != writing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *contextVariable = nullptr;
        return Release(context, file);
    }
    if (done == nullptr || (buffer == nullptr && count != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *done = 0;
    // A read of nothing would look like the end of the streams to the caller.
    if (count == 0 && !writing) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Context* context = nullptr;
    if (*contextVariable == nullptr) {
        bool systemCalled = false;
        BOOL result = FALSE;
        context = StartPass(file, writing, buffer, count, done, processSecurity, systemCalled, result);
        if (context == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *contextVariable = context;
        if (systemCalled) {
            if (!result)
                SetLastError(context->failure);
            return result;
        }
    } else {
        context = FromHandle(*contextVariable);
        if (context == nullptr || context->writing != writing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (context->file != file)
        return Fail(nullptr, ERROR_INVALID_HANDLE);
    if (context->failure != 0)
        return Fail(nullptr, context->failure);
    if (!context->emulated) {
        const BOOL result = writing ? ::BackupWrite(file, buffer, count, done, FALSE, processSecurity, &context->system)
                                    : ::BackupRead(file, buffer, count, done, FALSE, processSecurity, &context->system);
        if (!result)
            return Fail(context, GetLastError());
        return TRUE;
    }
    return writing ? EmulatedWrite(*context, buffer, count, done, processSecurity)
                   : EmulatedRead(*context, buffer, count, done, processSecurity);
}

} // namespace

bool DecodeStreamHeader(const BYTE* bytes, DWORD length, BackupStreamHeader& header)
{
    if (bytes == nullptr || length < kStreamHeaderSize)
        return false;
    header.id = Read32(bytes);
    header.attributes = Read32(bytes + 4);
    header.size = static_cast<uint64_t>(Read32(bytes + 8)) | static_cast<uint64_t>(Read32(bytes + 12)) << 32;
    header.nameSize = Read32(bytes + 16);
    return true;
}

void EncodeStreamHeader(const BackupStreamHeader& header, BYTE* bytes)
{
    const auto put = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
    };
    put(0, header.id);
    put(4, header.attributes);
    put(8, static_cast<uint32_t>(header.size));
    put(12, static_cast<uint32_t>(header.size >> 32));
    put(16, header.nameSize);
}

static_assert(offsetof(WIN32_STREAM_ID, cStreamName) == kStreamHeaderSize, "stream header layout");

HANDLE BackupStreamOpen(const wchar_t* path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags)
{
    BackupStreamFaults faults;
    if (CurrentFaults(faults) && faults.openError != 0) {
        SetLastError(faults.openError);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, shareMode, nullptr, creation, flags, nullptr);
}

BOOL BackupStreamRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                      BOOL processSecurity, LPVOID* context)
{
    return Transfer(false, file, buffer, bytesToRead, bytesRead, abort, processSecurity, context);
}

BOOL BackupStreamWrite(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                       BOOL processSecurity, LPVOID* context)
{
    return Transfer(true, file, buffer, bytesToWrite, bytesWritten, abort, processSecurity, context);
}

BOOL BackupStreamSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                      DWORD* highBytesSeeked, LPVOID* contextVariable)
{
    if (lowBytesSeeked == nullptr || highBytesSeeked == nullptr || contextVariable == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lowBytesSeeked = 0;
    *highBytesSeeked = 0;
    Context* context = FromHandle(*contextVariable);
    if (context == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (context->file != file)
        return Fail(nullptr, ERROR_INVALID_HANDLE);
    if (context->failure != 0)
        return Fail(nullptr, context->failure);
    if (!context->emulated)
        return ::BackupSeek(file, lowBytesToSeek, highBytesToSeek, lowBytesSeeked, highBytesSeeked, &context->system);
    uint64_t skipped = 0;
    const BOOL result =
        EmulatedSeek(*context, static_cast<uint64_t>(highBytesToSeek) << 32 | lowBytesToSeek, skipped);
    *lowBytesSeeked = static_cast<DWORD>(skipped);
    *highBytesSeeked = static_cast<DWORD>(skipped >> 32);
    return result;
}

bool BackupStreamIsEmulated(LPVOID pointer)
{
    const Context* context = FromHandle(pointer);
    return context != nullptr && context->emulated;
}

DWORD BackupStreamPass::ReadExactly(BYTE* buffer, uint64_t count, uint64_t& done)
{
    done = 0;
    while (done < count) {
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(count - done, 0x40000000));
        DWORD read = 0;
        if (!Read(buffer + done, want, &read))
            return GetLastError();
        // A stream that ends before its size (a file that shrank) is a failed read, never a loop.
        if (read == 0)
            return ERROR_HANDLE_EOF;
        done += read;
    }
    return 0;
}

BOOL BackupStreamPass::Seek(uint64_t count, uint64_t* skipped)
{
    DWORD low = 0, high = 0;
    const BOOL result = BackupStreamSeek(file_, static_cast<DWORD>(count), static_cast<DWORD>(count >> 32), &low,
                                         &high, &context_);
    if (skipped != nullptr)
        *skipped = static_cast<uint64_t>(high) << 32 | low;
    return result;
}

BOOL BackupStreamPass::End()
{
    if (context_ == nullptr)
        return TRUE;
    DWORD ignored = 0;
    return direction_ == Reading ? BackupStreamRead(file_, nullptr, 0, &ignored, TRUE, FALSE, &context_)
                                 : BackupStreamWrite(file_, nullptr, 0, &ignored, TRUE, FALSE, &context_);
}

BackupStreamFaultScope::BackupStreamFaultScope(const BackupStreamFaults& faults)
{
    std::lock_guard<std::mutex> guard(g_faultLock);
    previous_ = g_faults;
    previousArmed_ = g_faultsArmed.load();
    g_faults = faults;
    g_faultsArmed.store(AnyArmed(faults), std::memory_order_release);
}

BackupStreamFaultScope::~BackupStreamFaultScope()
{
    std::lock_guard<std::mutex> guard(g_faultLock);
    g_faults = previous_;
    g_faultsArmed.store(previousArmed_, std::memory_order_release);
}
