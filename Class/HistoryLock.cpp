#include "Class/HistoryLock.h"

#include "Base/AdminOnlyAccess.h"
#include "Base/JobWait.h"

#include <sddl.h>

#include <atomic>


const wchar_t kHistoryLockName[] = L"Global\\OrvelBackup.HistoryFolders";

namespace {
std::atomic<const wchar_t*> g_globalName{kHistoryLockName};
}

const wchar_t* HistoryLockGlobalName()
{
    return g_globalName.load();
}

void UseHistoryLockNameForTests(const wchar_t* name)
{
    g_globalName.store(name);
}

namespace {

// The namespace's alias and the mutex's name in it.
constexpr wchar_t kNamespaceAlias[] = L"OrvelBackup";
constexpr wchar_t kPrivateLockName[] = L"OrvelBackup\\HistoryFolders";

// The mutex's (and the namespace's) own list: SYSTEM and the Administrators may do anything, no one
// else anything, and the Administrators own it.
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

// The namespace calls, looked up at run time: a program that named them would not start where the
// system lacks them.
struct NamespaceCalls {
    using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
    using AddSid = BOOL(WINAPI*)(HANDLE*, PSID);
    using CreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
    using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
    CreateBoundary createBoundary = nullptr;
    AddSid addSid = nullptr;
    CreateNamespace createNamespace = nullptr;
    OpenNamespace openNamespace = nullptr;

    bool All() const { return createBoundary && addSid && createNamespace && openNamespace; }
};

NamespaceCalls FindNamespaceCalls()
{
    NamespaceCalls calls;
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return calls;
    calls.createBoundary =
        reinterpret_cast<NamespaceCalls::CreateBoundary>(GetProcAddress(kernel, "CreateBoundaryDescriptorW"));
    calls.addSid = reinterpret_cast<NamespaceCalls::AddSid>(GetProcAddress(kernel, "AddSIDToBoundaryDescriptor"));
    calls.createNamespace =
        reinterpret_cast<NamespaceCalls::CreateNamespace>(GetProcAddress(kernel, "CreatePrivateNamespaceW"));
    calls.openNamespace =
        reinterpret_cast<NamespaceCalls::OpenNamespace>(GetProcAddress(kernel, "OpenPrivateNamespaceW"));
    return calls;
}

// The private namespace, made or opened once and kept open for the life of the process (it lasts
// while a handle to it is open). Empty where the system has none; `failure` says why a system that
// has them did not give it.
struct PrivateNamespace {
    bool offered = false;
    bool open = false;
    std::wstring failure;
};

PrivateNamespace OpenNamespace()
{
    PrivateNamespace result;
    const NamespaceCalls calls = FindNamespaceCalls();
    if (!calls.All())
        return result;
    result.offered = true;
    // The boundary descriptor is kept too: the namespace names it.
    HANDLE boundary = calls.createBoundary(kNamespaceAlias, 0);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    if (boundary == nullptr || !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
        !calls.addSid(&boundary, administrators)) {
        result.failure = L"its namespace's boundary could not be made (" + std::to_wstring(GetLastError()) + L")";
        return result;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), LockDescriptor(), FALSE};
    HANDLE made = calls.createNamespace(&attributes, boundary, kNamespaceAlias);
    if (made == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
        made = calls.openNamespace(boundary, kNamespaceAlias);
    if (made == nullptr) {
        result.failure = L"its namespace can't be opened (" + std::to_wstring(GetLastError()) + L")";
        return result;
    }
    result.open = true;
    return result;
}

const PrivateNamespace& Namespace()
{
    static const PrivateNamespace opened = OpenNamespace();
    return opened;
}

} // namespace

LockNamespace HistoryLockNamespace()
{
    return Namespace().offered ? LockNamespace::Private : LockNamespace::Global;
}

HistoryProtectionLock::HistoryProtectionLock(uint32_t limitMs)
{
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), LockDescriptor(), FALSE};
    if (attributes.lpSecurityDescriptor == nullptr) {
        failure_ = L"its access list could not be made";
        return;
    }
    const PrivateNamespace& space = Namespace();
    if (space.offered && !space.open) {
        failure_ = space.failure;
        return;
    }
    const wchar_t* const name = space.offered ? kPrivateLockName : HistoryLockGlobalName();
    mutex_.Reset(CreateMutexW(&attributes, FALSE, name));
    if (!mutex_) {
        const DWORD error = GetLastError();
        // Made first by an account that gave the program no access to it.
        takenByAnother_ = error == ERROR_ACCESS_DENIED;
        failure_ = takenByAnother_ ? L"the lock " + std::wstring(name) + L" is held by another owner"
                                   : L"the lock " + std::wstring(name) + L" can't be opened (" +
                                         std::to_wstring(error) + L")";
        return;
    }
    // A mutex of that name that someone else made first is used only when it is the program's own.
    if (!HandleKeptForAdministrators(mutex_.Get())) {
        takenByAnother_ = true;
        failure_ = L"the lock " + std::wstring(name) + L" is held by another owner";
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
