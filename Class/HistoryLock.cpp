#include "Class/HistoryLock.h"

#include "Base/AdminOnlyAccess.h"
#include "Base/JobWait.h"

#include <sddl.h>

#include <vector>

const wchar_t kHistoryLockName[] = L"Global\\OrvelBackup.HistoryFolders";

namespace {

// The mutex's own list: SYSTEM and the Administrators may do anything, no one else anything, and
// the Administrators own it.
PSECURITY_DESCRIPTOR LockDescriptor()
{
    static const PSECURITY_DESCRIPTOR descriptor = [] {
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)",
                                                                  SDDL_REVISION_1, &made, nullptr))
            return PSECURITY_DESCRIPTOR{nullptr};
        return made;
    }();
    return descriptor;
}

// A mutex of that name that someone else made first is used only when it is owned by SYSTEM or
// the Administrators and lets no ordinary account in.
bool KeptForAdministrators(HANDLE mutex)
{
    DWORD needed = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    GetKernelObjectSecurity(mutex, what, nullptr, 0, &needed);
    if (needed == 0 || needed > 65536)
        return false;
    std::vector<BYTE> buffer(needed);
    if (!GetKernelObjectSecurity(mutex, what, buffer.data(), needed, &needed))
        return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(buffer.data(), &owner, &defaulted) || owner == nullptr)
        return false;
    if (!IsWellKnownSid(owner, WinBuiltinAdministratorsSid) && !IsWellKnownSid(owner, WinLocalSystemSid))
        return false;
    return !DescriptorGrantsOrdinaryAccounts(buffer.data());
}

} // namespace

HistoryProtectionLock::HistoryProtectionLock(uint32_t limitMs)
{
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), LockDescriptor(), FALSE};
    if (attributes.lpSecurityDescriptor == nullptr) {
        failure_ = L"its access list could not be made";
        return;
    }
    mutex_.Reset(CreateMutexW(&attributes, FALSE, kHistoryLockName));
    if (!mutex_) {
        failure_ = L"the lock " + std::wstring(kHistoryLockName) + L" can't be opened (" +
                   std::to_wstring(GetLastError()) + L")";
        return;
    }
    if (!KeptForAdministrators(mutex_.Get())) {
        failure_ = L"the lock " + std::wstring(kHistoryLockName) + L" was made by another account";
        mutex_.Reset();
        return;
    }
    bool got = false;
    const auto take = [&](DWORD milliseconds) {
        const DWORD end = WaitForSingleObject(mutex_.Get(), milliseconds);
        // An abandoned lock is ours: its holder ended part way, which the work under it finishes.
        got = end == WAIT_OBJECT_0 || end == WAIT_ABANDONED;
    };
    const WaitEnd end = JobWait()
                            .IgnoreJob()
                            .Limit(limitMs)
                            .SleepBy([&](uint32_t milliseconds) { take(milliseconds); })
                            .Until([&] {
                                if (!got)
                                    take(0);
                                return got;
                            });
    held_ = got;
    if (!held_)
        failure_ = end == WaitEnd::TimedOut ? L"another protection held the lock too long"
                                            : L"the lock could not be taken";
}

HistoryProtectionLock::~HistoryProtectionLock()
{
    if (held_)
        ReleaseMutex(mutex_.Get());
}
