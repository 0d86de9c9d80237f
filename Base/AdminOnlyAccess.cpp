#include "Base/AdminOnlyAccess.h"

#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <vector>

namespace {

std::mutex& ObserverLock()
{
    // Allocated and never deleted, so a thread still running while the process ends can't meet a
    // destroyed mutex.
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

AdminOnlyObserver& Observer()
{
    static AdminOnlyObserver* const observer = new AdminOnlyObserver;
    return *observer;
}

void Report(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor)
{
    // The function is copied under the lock and called after its release: an observer that calls
    // SetAdminOnlyObserver would otherwise wait on a mutex its own thread holds.
    AdminOnlyObserver observer;
    {
        std::lock_guard<std::mutex> hold(ObserverLock());
        observer = Observer();
    }
    if (observer)
        observer(path, descriptor);
}

// The system allocates the result, and whoever receives it frees it with LocalFree; the function
// statics below keep theirs until the process ends. Null when the text doesn't parse.
PSECURITY_DESCRIPTOR MadeDescriptor(const wchar_t* text)
{
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &made, nullptr))
        return nullptr;
    return made;
}

// The result merely points at the descriptor, which must outlive it; a null one is passed through
// for the caller to test.
SECURITY_ATTRIBUTES AttributesWith(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    return attributes;
}

} // namespace

// Parsed at the first call, with later or simultaneous callers getting the same pointer. A failed
// parse is kept as well: null then stays the answer.
PSECURITY_DESCRIPTOR AdminOnlyDescriptor()
{
    // "P": the list is protected, nothing is inherited from the folder; full access for the local
    // system and the Administrators group alone.
    static const PSECURITY_DESCRIPTOR descriptor = MadeDescriptor(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    return descriptor;
}

PSECURITY_DESCRIPTOR AdminOnlyFolderDescriptor()
{
    // As above, each entry inherited by the files ("OI") and the folders ("CI") made inside.
    static const PSECURITY_DESCRIPTOR descriptor = MadeDescriptor(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    return descriptor;
}

SECURITY_ATTRIBUTES AdminOnlyAttributes(const std::wstring& path)
{
    Report(path, AdminOnlyDescriptor());
    return AttributesWith(AdminOnlyDescriptor());
}

SECURITY_ATTRIBUTES AdminOnlyFolderAttributes(const std::wstring& path)
{
    Report(path, AdminOnlyFolderDescriptor());
    return AttributesWith(AdminOnlyFolderDescriptor());
}

bool CreateAdminOnlyFolder(const std::wstring& path)
{
    SECURITY_ATTRIBUTES attributes = AdminOnlyFolderAttributes(path);
    // With a null descriptor CreateDirectoryW would use the default security, inherited from the
    // parent, so no folder is made at all.
    if (attributes.lpSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    // The list goes in with the creation itself, so the folder never exists without it, not even
    // for a moment.
    return CreateDirectoryW(path.c_str(), &attributes) != FALSE;
}

bool SetAdminOnlyList(HANDLE handle, const std::wstring& path, bool folder)
{
    // The same lists with the Administrators as owner: a file another account made while the folder
    // was open would otherwise stay its own, free to open its list again.
    static const PSECURITY_DESCRIPTOR file = MadeDescriptor(L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
    // The text reads as owner "O:BA" followed by the list "D:P...", with no separator between
    // them.
    static const PSECURITY_DESCRIPTOR tree = MadeDescriptor(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    const PSECURITY_DESCRIPTOR descriptor = folder ? tree : file;
    if (descriptor == nullptr) {
        // Set by hand because the parse may have failed in an earlier call, whose error is long
        // gone.
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    Report(path, descriptor);
    // Set on the handle itself: unlike the named calls this passes nothing on to a folder's
    // contents, so no name is followed.
    return SetKernelObjectSecurity(handle,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   descriptor) != FALSE;
}

bool VolumeKeepsAccessLists(const std::wstring& path)
{
    // The volume's root is never longer than the path it is taken from.
    std::wstring root(path.size() + 2, L'\0');
    DWORD flags = 0;
    // Unreadable: the lists themselves are judged then, as on any volume.
    if (!GetVolumePathNameW(path.c_str(), &root[0], static_cast<DWORD>(root.size())) ||
        !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return true;
    // False needs a volume that answered and lacks the flag.
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

namespace {

// The access mask is not looked at, so an entry that allows mere reading counts, and a denial
// elsewhere in the list doesn't cancel it. A list with no entries gives false: it admits no one,
// the opposite of a null list.
bool ListGrantsOrdinaryAccounts(PACL dacl)
{
    if (dacl == nullptr)
        return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The SID is stored inside the entry, beginning at SidStart, so its address is the SID's
        // own.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinBuiltinUsersSid) ||
            IsWellKnownSid(sid, WinAuthenticatedUserSid))
            return true;
    }
    return false;
}

} // namespace

bool GrantsOrdinaryAccounts(const std::wstring& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // The list points into the descriptor's memory, so it is judged before the descriptor is freed
    // and is not freed itself.
    const bool grants = ListGrantsOrdinaryAccounts(dacl);
    LocalFree(descriptor);
    return grants;
}

bool DescriptorGrantsOrdinaryAccounts(PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor == nullptr || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return false;
    // A descriptor without a list is judged like one with a null list: both let everyone in.
    return ListGrantsOrdinaryAccounts(present ? dacl : nullptr);
}

namespace {

DescriptorStandIn& StandIn()
{
    static DescriptorStandIn* const standIn = new DescriptorStandIn;
    return *standIn;
}

// The account the process runs as, read once; empty when it can't be read.
const std::vector<BYTE>& RunningAccount()
{
    static const std::vector<BYTE> account = [] {
        std::vector<BYTE> sid;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return sid;
        DWORD needed = 0;
        // Asked without a buffer, this call fails by design and just fills in the size needed.
        GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        std::vector<BYTE> user(needed);
        if (needed != 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed)) {
            const PSID own = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
            // The SID lies inside `user`, which ends with this block, so its bytes are copied out.
            sid.assign(static_cast<BYTE*>(own), static_cast<BYTE*>(own) + GetLengthSid(own));
        }
        CloseHandle(token);
        return sid;
    }();
    return account;
}

bool UnderWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // Wine's ntdll exports this function and Windows' own does not, so its presence tells them
        // apart.
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

bool IsTheProgramsOwn(PSID sid)
{
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
        return true;
    const std::vector<BYTE>& own = RunningAccount();
    // Outside Wine the running account is refused even when it is the one asking. The empty test
    // keeps EqualSid from being handed no SID at all.
    return UnderWine() && !own.empty() && EqualSid(sid, const_cast<BYTE*>(own.data()));
}

bool IsDenial(BYTE type)
{
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Owner and list, self-relative.
bool ReadDescriptor(HANDLE handle, std::vector<BYTE>& buffer)
{
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // Most fit at the first ask (each ask is a round trip to the system, once per file in a walk).
    buffer.resize(512);
    DWORD needed = 0;
    if (GetKernelObjectSecurity(handle, what, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
        return true;
    // Another error, or a size over the cap, counts as unreadable, which
    // HandleKeptForAdministrators turns into "not kept".
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > 65536)
        return false;
    buffer.resize(needed);
    // The descriptor may have grown since the first ask; this then fails and is not tried again.
    return GetKernelObjectSecurity(handle, what, buffer.data(), needed, &needed) != FALSE;
}

} // namespace

// Whatever is missing or unreadable gives false. Owned by BA, "(A;;FA;;;SY)(D;;FA;;;WD)" is kept,
// since the first entry is accepted and the denial skipped; adding "(A;;FR;;;BU)" makes it false
// at the third entry.
bool DescriptorKeptForAdministrators(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    if (descriptor == nullptr || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !IsTheProgramsOwn(owner) || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !present || dacl == nullptr)
        return false;
    // An empty list passes, since it grants nothing to anyone.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // An entry that can't be read rejects the object here, while ListGrantsOrdinaryAccounts
        // passes over it.
        if (!GetAce(dacl, i, &ace))
            return false;
        const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
        if (IsDenial(type))
            continue;
        // Every other kind grants, or names its account where a plain entry does not: only a plain
        // entry for the program's own accounts is accepted.
        if (type != ACCESS_ALLOWED_ACE_TYPE || !IsTheProgramsOwn(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart))
            return false;
    }
    return true;
}

bool HandleKeptForAdministrators(HANDLE handle)
{
    std::vector<BYTE> buffer;
    return ReadDescriptor(handle, buffer) && DescriptorKeptForAdministrators(buffer.data());
}

bool KeptForAdministrators(const std::wstring& path)
{
    DescriptorStandIn standIn;
    {
        std::lock_guard<std::mutex> hold(ObserverLock());
        standIn = StandIn();
    }
    if (standIn) {
        const std::wstring text = standIn(path);
        if (!text.empty()) {
            PSECURITY_DESCRIPTOR made = nullptr;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &made, nullptr))
                return false;
            const bool kept = DescriptorKeptForAdministrators(made);
            LocalFree(made);
            return kept;
        }
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // Owner and list both lie in this one block, freed after the judgement.
    const bool kept = DescriptorKeptForAdministrators(descriptor);
    LocalFree(descriptor);
    return kept;
}

void SetDescriptorStandIn(DescriptorStandIn standIn)
{
    // A thread that copied the former function before this swap may still call it afterwards.
    std::lock_guard<std::mutex> hold(ObserverLock());
    StandIn() = std::move(standIn);
}

void SetAdminOnlyObserver(AdminOnlyObserver observer)
{
    std::lock_guard<std::mutex> hold(ObserverLock());
    Observer() = std::move(observer);
}
