#include "Platform/BackupStream.h"

#include "Platform/BackupStreamContext.h"
#include "Platform/LittleEndian.h"

#include <algorithm>
#include <cstddef>
#include <new>

// The calls: they check what the caller hands over, start a pass (the system's where it has backup
// streams, else the layer's own) and route every further call of the pass to whoever serves it.

using namespace BackupStreamLayer;

namespace {

BOOL InvalidParameter()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// The context a call names, when it is one of this layer's and of the call's direction.
Context* ContextOf(LPVOID pointer, bool writing)
{
    Context* context = FromHandle(pointer);
    return context != nullptr && context->writing == writing ? context : nullptr;
}

// Why a pass can't take a further call: another file than its own, or an earlier failure. 0 when
// it can.
DWORD Unusable(const Context& context, HANDLE file)
{
    if (context.file != file)
        return ERROR_INVALID_HANDLE;
    return context.failure;
}

// Releases a context and the system's context inside it.
BOOL Release(Context* context, HANDLE file)
{
    BOOL result = TRUE;
    DWORD error = 0;
    if (context->system != nullptr) {
        result = EndSystemPass(context->writing, file, &context->system);
        if (!result)
            error = GetLastError();
    }
    context->tag = 0;
    delete context;
    if (!result)
        SetLastError(error);
    return result;
}

// The abort call: ends the pass the variable holds (none is fine) and clears the variable.
BOOL EndPass(bool writing, HANDLE file, LPVOID* contextVariable)
{
    if (*contextVariable == nullptr)
        return TRUE;
    Context* context = ContextOf(*contextVariable, writing);
    if (context == nullptr)
        return InvalidParameter();
    *contextVariable = nullptr;
    return Release(context, file);
}

// Starts a pass: the system's when it has backup streams and no fault is armed, else the layer's.
// When the system serves it, its first call has already been made: `served` says so and `result`
// holds its outcome.
Context* StartPass(HANDLE file, bool writing, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity,
                   ACCESS_MASK knownAccess, bool descriptorsUnkept, bool& served, BOOL& result)
{
    served = false;
    auto* context = new (std::nothrow) Context();
    if (context == nullptr)
        return nullptr;
    context->file = file;
    context->writing = writing;
    context->knownAccess = knownAccess;
    context->descriptorsUnkept = descriptorsUnkept;
    if (!CurrentBackupStreamFaults(context->faults))
        served = StartSystemPass(*context, buffer, count, done, processSecurity, result);
    context->emulated = !served;
    return context;
}

// A read or write call of a pass already started.
BOOL Continue(Context& context, HANDLE file, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity)
{
    if (const DWORD error = Unusable(context, file))
        return Fail(nullptr, error);
    if (!context.emulated) {
        if (!SystemTransfer(context.writing, file, buffer, count, done, processSecurity, &context.system))
            return Fail(&context, GetLastError());
        return TRUE;
    }
    return context.writing ? EmulatedWrite(context, buffer, count, done, processSecurity)
                           : EmulatedRead(context, buffer, count, done, processSecurity);
}

// The first read or write call of a pass: it creates the context and hands it to the caller.
BOOL FirstTransfer(bool writing, HANDLE file, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity,
                   ACCESS_MASK knownAccess, bool descriptorsUnkept, LPVOID* contextVariable)
{
    bool served = false;
    BOOL result = FALSE;
    Context* context = StartPass(file, writing, buffer, count, done, processSecurity, knownAccess, descriptorsUnkept,
                                 served, result);
    if (context == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *contextVariable = context;
    if (served) {
        if (!result)
            SetLastError(context->failure);
        return result;
    }
    return Continue(*context, file, buffer, count, done, processSecurity);
}

// The common part of the read and write calls.
BOOL Transfer(bool writing, HANDLE file, BYTE* buffer, DWORD count, DWORD* done, BOOL abort, BOOL processSecurity,
              ACCESS_MASK knownAccess, LPVOID* contextVariable, bool descriptorsUnkept = false)
{
    if (contextVariable == nullptr)
        return InvalidParameter();
    if (abort)
        return EndPass(writing, file, contextVariable);
    if (done == nullptr || (buffer == nullptr && count != 0))
        return InvalidParameter();
    *done = 0;
    // A read of nothing would look like the end of the streams to the caller.
    if (count == 0 && !writing)
        return InvalidParameter();
    if (*contextVariable == nullptr)
        return FirstTransfer(writing, file, buffer, count, done, processSecurity, knownAccess, descriptorsUnkept,
                             contextVariable);
    Context* context = ContextOf(*contextVariable, writing);
    if (context == nullptr)
        return InvalidParameter();
    return Continue(*context, file, buffer, count, done, processSecurity);
}

} // namespace

bool DecodeStreamHeader(const BYTE* bytes, DWORD length, BackupStreamHeader& header)
{
    if (bytes == nullptr || length < kStreamHeaderSize)
        return false;
    header.id = Le32(bytes);
    header.attributes = Le32(bytes + 4);
    header.size = Le64(bytes + 8);
    header.nameSize = Le32(bytes + 16);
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
    if (CurrentBackupStreamFaults(faults) && faults.openError != 0) {
        SetLastError(faults.openError);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, shareMode, nullptr, creation, flags, nullptr);
}

ScopedHandle BackupStreamOpenForRead(const wchar_t* path)
{
    return ScopedHandle(
        BackupStreamOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
}

BOOL BackupStreamRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                      BOOL processSecurity, LPVOID* context)
{
    return Transfer(false, file, buffer, bytesToRead, bytesRead, abort, processSecurity, 0, context);
}

BOOL BackupStreamReadKnownAccess(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                                 BOOL processSecurity, ACCESS_MASK granted, LPVOID* context)
{
    return Transfer(false, file, buffer, bytesToRead, bytesRead, abort, processSecurity, granted, context);
}

BOOL BackupStreamWrite(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                       BOOL processSecurity, LPVOID* context)
{
    return Transfer(true, file, buffer, bytesToWrite, bytesWritten, abort, processSecurity, 0, context);
}

BOOL BackupStreamWriteKnownUnkept(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                                  BOOL processSecurity, LPVOID* context)
{
    return Transfer(true, file, buffer, bytesToWrite, bytesWritten, abort, processSecurity, 0, context, true);
}

BOOL BackupStreamSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                      DWORD* highBytesSeeked, LPVOID* contextVariable)
{
    if (lowBytesSeeked == nullptr || highBytesSeeked == nullptr || contextVariable == nullptr)
        return InvalidParameter();
    *lowBytesSeeked = 0;
    *highBytesSeeked = 0;
    Context* context = FromHandle(*contextVariable);
    if (context == nullptr)
        return InvalidParameter();
    if (const DWORD error = Unusable(*context, file))
        return Fail(nullptr, error);
    if (!context->emulated)
        return SystemSeek(file, lowBytesToSeek, highBytesToSeek, lowBytesSeeked, highBytesSeeked, &context->system);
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
