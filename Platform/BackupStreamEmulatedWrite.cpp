#include "Platform/BackupStreamContext.h"
#include "Platform/LittleEndian.h"

#include <algorithm>
#include <cstring>

// The layer's own write side: it takes the byte sequence a read pass produced, in pieces of any
// size, and applies the security stream and the data stream to the handle; every other stream is
// checked and passed over (the layer can't store them, nor can Wine).

namespace BackupStreamLayer {
namespace {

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
    return size >= sizeof(ACL) && size <= length - offset &&
           IsValidAcl(reinterpret_cast<PACL>(const_cast<BYTE*>(bytes + offset)));
}

// The owner and group SIDs the descriptor names must lie inside it.
DWORD CheckSids(const BYTE* bytes, DWORD length, SECURITY_INFORMATION& what)
{
    const DWORD owner = Le32(bytes + 4), group = Le32(bytes + 8);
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
    return 0;
}

// The ACLs the control word says are present must lie inside the descriptor (a null one is allowed:
// it means "no ACL", which is itself a setting).
DWORD CheckAcls(const BYTE* bytes, DWORD length, WORD control, SECURITY_INFORMATION& what)
{
    const DWORD sacl = Le32(bytes + 12), dacl = Le32(bytes + 16);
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
    return 0;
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
    if (const DWORD error = CheckSids(bytes, length, what))
        return error;
    if (const DWORD error = CheckAcls(bytes, length, control, what))
        return error;
    if (!IsValidSecurityDescriptor(const_cast<BYTE*>(bytes)))
        return ERROR_INVALID_SECURITY_DESCR;
    return 0;
}

// Reads back the parts just set: a system that accepts a descriptor and keeps something else (Wine
// answers TRUE and keeps only what its file modes can say) has not applied it. The handle needs
// READ_CONTROL for this, as GENERIC_WRITE gives (and ACCESS_SYSTEM_SECURITY for a SACL, which
// setting one needed anyway).
DWORD VerifyApplied(Context& context, SECURITY_INFORMATION what)
{
    std::vector<BYTE> applied;
    if (const DWORD error = QueryDescriptor(context.file, what, applied))
        return error;
    return SameDescriptorParts(context.security.data(), applied.data(), what) ? 0 : ERROR_NOT_SUPPORTED;
}

DWORD ApplySecurity(Context& context)
{
    SECURITY_INFORMATION what = 0;
    if (const DWORD error = CheckDescriptor(context.security, what))
        return error;
    if (what == 0)
        return 0;
    if (context.faults.descriptorStore)
        return StoreDescriptor(context.file, context.security, what);
    if (!SetKernelObjectSecurity(context.file, what, context.security.data()))
        return GetLastError();
    // Where the caller has learned the system keeps none, reading it back would only say so again.
    if (context.descriptorsUnkept)
        return ERROR_NOT_SUPPORTED;
    return VerifyApplied(context, what);
}

// Writes file data at the data stream's own offset: the caller's file pointer does not matter.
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

// Takes bytes of a stream header; once it is whole, the stream starts. `taken` counts the bytes
// also when the header is refused.
DWORD TakeHeader(Context& context, const BYTE* bytes, DWORD left, DWORD& taken)
{
    taken = std::min(left, kStreamHeaderSize - context.headerFill);
    std::memcpy(context.header + context.headerFill, bytes, taken);
    context.headerFill += taken;
    if (context.headerFill < kStreamHeaderSize)
        return 0;
    return StartWrittenStream(context);
}

// Takes bytes of a stream's payload; `taken` stays 0 when they could not be applied.
DWORD TakePayload(Context& context, const BYTE* bytes, DWORD left, DWORD& taken)
{
    taken = 0;
    const DWORD take = static_cast<DWORD>(std::min<uint64_t>(left, context.payloadLeft));
    if (context.stream.id == BACKUP_SECURITY_DATA) {
        context.security.insert(context.security.end(), bytes, bytes + take);
    } else if (context.stream.id == BACKUP_DATA) {
        if (const DWORD error = WriteData(context, bytes, take))
            return error;
    }
    // Any other kind is passed over: the layer can't store alternate streams, reparse data or
    // extended attributes (nor can Wine).
    context.payloadLeft -= take;
    taken = take;
    return 0;
}

// Takes the next piece of the sequence: header, name (passed over) or payload, and finishes the
// stream when its last byte came.
DWORD WriteStep(Context& context, const BYTE* bytes, DWORD left, BOOL processSecurity, DWORD& taken)
{
    DWORD error = 0;
    if (context.headerFill < kStreamHeaderSize) {
        error = TakeHeader(context, bytes, left, taken);
    } else if (context.nameLeft > 0) {
        taken = static_cast<DWORD>(std::min<uint64_t>(left, context.nameLeft));
        context.nameLeft -= taken;
    } else {
        error = TakePayload(context, bytes, left, taken);
    }
    if (error != 0)
        return error;
    if (context.headerFill == kStreamHeaderSize && context.nameLeft == 0 && context.payloadLeft == 0)
        return FinishWrittenStream(context, processSecurity);
    return 0;
}

} // namespace

BOOL EmulatedWrite(Context& context, const BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                   BOOL processSecurity)
{
    DWORD used = 0;
    while (used < bytesToWrite) {
        DWORD taken = 0;
        const DWORD error = WriteStep(context, buffer + used, bytesToWrite - used, processSecurity, taken);
        used += taken;
        if (error != 0) {
            *bytesWritten = used;
            return Fail(&context, error);
        }
    }
    *bytesWritten = used;
    return TRUE;
}

} // namespace BackupStreamLayer
