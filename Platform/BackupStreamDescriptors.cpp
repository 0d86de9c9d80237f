#include "Platform/BackupStreamContext.h"

#include <algorithm>
#include <cstring>

// Security descriptors as the layer's own read and write sides handle them: what a handle may
// read, reading a handle's descriptor, comparing the parts of two descriptors and putting parts of
// two descriptors together. Any thread; no state of its own.

namespace BackupStreamLayer {
namespace {

template <typename Fn>
Fn NtdllFunction(const char* name)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

// The parts of a descriptor, read through the system's accessors (which follow the offsets of a
// self-relative descriptor the write side has already checked).
struct Parts {
    PSID owner = nullptr;
    PSID group = nullptr;
    BOOL daclPresent = FALSE;
    PACL dacl = nullptr;
    BOOL saclPresent = FALSE;
    PACL sacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};

bool ReadParts(const BYTE* descriptor, Parts& parts)
{
    auto* sd = const_cast<BYTE*>(descriptor);
    BOOL defaulted = FALSE;
    DWORD revision = 0;
    return GetSecurityDescriptorOwner(sd, &parts.owner, &defaulted) &&
           GetSecurityDescriptorGroup(sd, &parts.group, &defaulted) &&
           GetSecurityDescriptorDacl(sd, &parts.daclPresent, &parts.dacl, &defaulted) &&
           GetSecurityDescriptorSacl(sd, &parts.saclPresent, &parts.sacl, &defaulted) &&
           GetSecurityDescriptorControl(sd, &parts.control, &revision);
}

bool SameSid(PSID a, PSID b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return EqualSid(a, b) != FALSE;
}

// Same entries in the same order, byte for byte; the ACL's own revision and spare room don't count.
bool SameAcl(PACL a, PACL b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->AceCount != b->AceCount)
        return false;
    for (WORD i = 0; i < a->AceCount; ++i) {
        void* first = nullptr;
        void* second = nullptr;
        if (!GetAce(a, i, &first) || !GetAce(b, i, &second))
            return false;
        const WORD size = static_cast<ACE_HEADER*>(first)->AceSize;
        if (size != static_cast<ACE_HEADER*>(second)->AceSize || std::memcmp(first, second, size) != 0)
            return false;
    }
    return true;
}

bool SameList(BOOL presentA, PACL a, BOOL presentB, PACL b, bool protectedA, bool protectedB)
{
    if ((presentA != FALSE) != (presentB != FALSE))
        return false;
    return presentA == FALSE || (protectedA == protectedB && SameAcl(a, b));
}

} // namespace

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

bool SameDescriptorParts(const BYTE* first, const BYTE* second, SECURITY_INFORMATION what)
{
    Parts a, b;
    if (!ReadParts(first, a) || !ReadParts(second, b))
        return false;
    if ((what & OWNER_SECURITY_INFORMATION) != 0 && !SameSid(a.owner, b.owner))
        return false;
    if ((what & GROUP_SECURITY_INFORMATION) != 0 && !SameSid(a.group, b.group))
        return false;
    if ((what & DACL_SECURITY_INFORMATION) != 0 &&
        !SameList(a.daclPresent, a.dacl, b.daclPresent, b.dacl, (a.control & SE_DACL_PROTECTED) != 0,
                  (b.control & SE_DACL_PROTECTED) != 0))
        return false;
    if ((what & SACL_SECURITY_INFORMATION) != 0 &&
        !SameList(a.saclPresent, a.sacl, b.saclPresent, b.sacl, (a.control & SE_SACL_PROTECTED) != 0,
                  (b.control & SE_SACL_PROTECTED) != 0))
        return false;
    return true;
}

DWORD ComposeDescriptor(const BYTE* primary, SECURITY_INFORMATION fromPrimary, const BYTE* secondary,
                        SECURITY_INFORMATION fromSecondary, std::vector<BYTE>& descriptor)
{
    Parts a, b;
    if (!ReadParts(primary, a) || (secondary != nullptr && !ReadParts(secondary, b)))
        return ERROR_INVALID_SECURITY_DESCR;
    const auto source = [&](SECURITY_INFORMATION part) -> const Parts* {
        if ((fromPrimary & part) != 0)
            return &a;
        return secondary != nullptr && (fromSecondary & part) != 0 ? &b : nullptr;
    };
    SECURITY_DESCRIPTOR absolute;
    if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION))
        return GetLastError();
    SECURITY_DESCRIPTOR_CONTROL bits = 0, mask = 0;
    if (const Parts* p = source(OWNER_SECURITY_INFORMATION))
        SetSecurityDescriptorOwner(&absolute, p->owner, FALSE);
    if (const Parts* p = source(GROUP_SECURITY_INFORMATION))
        SetSecurityDescriptorGroup(&absolute, p->group, FALSE);
    if (const Parts* p = source(DACL_SECURITY_INFORMATION)) {
        SetSecurityDescriptorDacl(&absolute, p->daclPresent, p->dacl, FALSE);
        mask |= SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
        bits |= p->control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED);
    }
    if (const Parts* p = source(SACL_SECURITY_INFORMATION)) {
        SetSecurityDescriptorSacl(&absolute, p->saclPresent, p->sacl, FALSE);
        mask |= SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED;
        bits |= p->control & (SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED);
    }
    if (mask != 0 && !SetSecurityDescriptorControl(&absolute, mask, bits))
        return GetLastError();
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    if (length == 0)
        return GetLastError();
    descriptor.assign(length, 0);
    if (!MakeSelfRelativeSD(&absolute, descriptor.data(), &length))
        return GetLastError();
    descriptor.resize(length);
    return 0;
}

} // namespace BackupStreamLayer
