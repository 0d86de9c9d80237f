#include "Class/TempFolder.h"

#include "Base/AdminOnlyAccess.h"
#include "Base/DialogPort.h"
#include "Base/JobWait.h"
#include "Base/LinkCheck.h"
#include "Base/LinkSafeRemoval.h"
#include "Base/ScopedHandle.h"
#include "Base/ThreadGuard.h"
#include "Class/HistoryLock.h"
#include "Class/XLog.h"

#include <windows.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// A history protection in another copy of the program holds the lock for seconds; the Temp folder
// waits no longer than this for it, and is made the program's own at a later call instead.
constexpr uint32_t kTempLockLimitMs = 10 * 1000;

std::wstring WithoutSeparator(std::wstring folder)
{
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// Whether the name holds a folder that is no link (a link the system follows shows as the folder it
// reaches; only its final path tells it).
bool IsPlainFolder(const std::wstring& folder)
{
    const size_t cut = folder.find_last_of(L'\\');
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return cut != std::wstring::npos && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY &&
           KindOfPath(folder.substr(0, cut), folder.substr(cut + 1)) == EntryKind::Plain;
}

// A name beside the folder that no earlier start left.
std::wstring AsideName(const std::wstring& folder)
{
    return folder + L".old-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

// A folder that is not the program's own (an earlier copy's, made with the working folder's list,
// or one another account made first, owned by it) is set aside and made anew: a list set where it stands would reach only what is in it now. What it held was only on its
// way; it is removed, all but a link the platform would follow, which stays, said in the log.
bool ProtectOpenFolder(const std::wstring& folder)
{
    const std::wstring aside = AsideName(folder);
    if (!MoveFolderNoLink(folder, aside)) {
        XLOG(LogLevelError, L"KeepTempFolder", L"%s is not the program's own and can't be set aside\nError: %d\n",
             folder.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    if (!CreateAdminOnlyFolder(folder)) {
        const DWORD error = GetLastError();
        MoveFolderNoLink(aside, folder);
        XLOG(LogLevelError, L"KeepTempFolder", L"Cannot make %s\nError: %d\n", folder.c_str(), static_cast<int>(error));
        return false;
    }
    XLOG(LogLevelConfig, L"KeepTempFolder", L"%s was not the program's own: it is now kept for the administrators\n",
         folder.c_str());
    if (!RemoveNoLinks(aside))
        XLOG(LogLevelError, L"KeepTempFolder", L"What the earlier %s held stays in %s\nError: %d\n", folder.c_str(),
             aside.c_str(), static_cast<int>(GetLastError()));
    return true;
}

// Whether the folder can be used as it stands: a folder of the program's own, no link, kept for the
// administrators (or on a volume that keeps no access lists).
bool UsableAsItIs(const std::wstring& folder)
{
    return IsListed(folder) && IsPlainFolder(folder) &&
           (KeptForAdministrators(folder) || !VolumeKeepsAccessLists(folder));
}

// Makes the name the program's own folder; under the protection lock.
bool MakeOwn(const std::wstring& folder)
{
    if (IsListed(folder)) {
        if (IsPlainFolder(folder))
            return KeptForAdministrators(folder) || !VolumeKeepsAccessLists(folder) || ProtectOpenFolder(folder);
        // A link or a file at its name goes as what it is; one the platform would follow stays, and
        // the name is not used.
        if (!RemoveNoLinks(folder)) {
            XLOG(LogLevelError, L"KeepTempFolder",
                 L"%s is no folder of the program's and can't be removed: it is not used\nError: %d\n", folder.c_str(),
                 static_cast<int>(GetLastError()));
            return false;
        }
        XLOG(LogLevelConfig, L"KeepTempFolder", L"%s was no folder of the program's: it is made anew\n",
             folder.c_str());
    }
    if (CreateAdminOnlyFolder(folder))
        return true;
    XLOG(LogLevelError, L"KeepTempFolder", L"Cannot make %s\nError: %d\n", folder.c_str(),
         static_cast<int>(GetLastError()));
    return false;
}

// Two copies of the program (two sessions) that find it not their own at once would each set aside
// what the other just made: one makes it, under the lock the history folders' protection takes, and
// the other then finds it kept.
bool MakeOwnUnderLock(const std::wstring& folder)
{
    const HistoryProtectionLock lock(kTempLockLimitMs);
    if (!lock.Held()) {
        XLOG(LogLevelError, L"KeepTempFolder", L"%s is not made the program's own now\nError: %s\n", folder.c_str(),
             lock.Failure().c_str());
        return false;
    }
    return MakeOwn(folder);
}

// The lock is waited for on a thread of its own while the calling thread hands on its messages:
// the caller may be the window's thread (the schedule's update check, Update Now, the missing
// backups' download) or the splash's, whose windows must keep answering however long another
// copy's protection holds the lock.
bool MakeOwnWhileAnswering(const std::wstring& folder)
{
    const ScopedHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended)
        return MakeOwnUnderLock(folder);
    std::atomic<bool> kept{false};
    std::atomic<bool> done{false};
    std::thread keeper;
    try {
        keeper = std::thread([&] {
            RunThreadGuarded(L"KeepTempFolder", [&] { kept = MakeOwnUnderLock(folder); });
            done = true;
            SetEvent(ended.Get());
        });
    } catch (const std::system_error&) {
        return MakeOwnUnderLock(folder);
    }
    const HANDLE wake = ended.Get();
    JobWait()
        .IgnoreJob()
        .SleepBy([wake](uint32_t milliseconds) {
            MsgWaitForMultipleObjects(1, &wake, FALSE, milliseconds, QS_ALLINPUT);
            DispatchPendingMessages();
        })
        .Until([&] { return done.load(); });
    keeper.join();
    return kept;
}

} // namespace

bool KeepTempFolder(const std::wstring& path)
{
    const std::wstring folder = WithoutSeparator(path);
    if (folder.empty())
        return false;
    // A missing folder is made with its list at once, which needs no lock: of two copies making it,
    // one makes it and the other finds it there, to be judged as any existing one.
    if (!IsListed(folder) && CreateAdminOnlyFolder(folder))
        return true;
    if (UsableAsItIs(folder))
        return true;
    return MakeOwnWhileAnswering(folder);
}
