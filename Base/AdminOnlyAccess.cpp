#include "Base/AdminOnlyAccess.h"

#include <aclapi.h>
#include <sddl.h>

#include <mutex>

namespace {

std::mutex& ObserverLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

AdminOnlyObserver& Observer()
{
    static AdminOnlyObserver* const observer = new AdminOnlyObserver;
    return *observer;
}

void Report(const std::wstring& path)
{
    AdminOnlyObserver observer;
    {
        std::lock_guard<std::mutex> hold(ObserverLock());
        observer = Observer();
    }
    if (observer)
        observer(path, AdminOnlyDescriptor());
}

} // namespace

PSECURITY_DESCRIPTOR AdminOnlyDescriptor()
{
    // "P": the list is protected, nothing is inherited from the folder; full access for the local
    // system and the Administrators group alone.
    static const PSECURITY_DESCRIPTOR descriptor = [] {
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
                                                                  &made, nullptr))
            return PSECURITY_DESCRIPTOR(nullptr);
        return made;
    }();
    return descriptor;
}

SECURITY_ATTRIBUTES AdminOnlyAttributes(const std::wstring& path)
{
    Report(path);
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = AdminOnlyDescriptor();
    attributes.bInheritHandle = FALSE;
    return attributes;
}

bool GrantsOrdinaryAccounts(const std::wstring& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool grants = dacl == nullptr;
    for (DWORD i = 0; !grants && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        grants = IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinBuiltinUsersSid) ||
                 IsWellKnownSid(sid, WinAuthenticatedUserSid);
    }
    LocalFree(descriptor);
    return grants;
}

void SetAdminOnlyObserver(AdminOnlyObserver observer)
{
    std::lock_guard<std::mutex> hold(ObserverLock());
    Observer() = std::move(observer);
}
