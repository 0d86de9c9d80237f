#include "Class/HistoryFolder.h"

#include "Class/HistoryLeftovers.h"
#include "Class/HistoryLock.h"
#include "Class/HistoryProtect.h"
#include "Class/TempFolder.h"
#include "Class/XLog.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/LinkCheck.h"
#include "Base/LinkSafeRemoval.h"
#include "Base/PathCase.h"
#include "Base/Progress.h"
#include "Base/ScopedHandle.h"
#include "Base/ThreadGuard.h"

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Another copy of the program protecting a history in place holds the lock for seconds at most.
constexpr uint32_t kLockLimitMs = 10 * 60 * 1000;

// The folder's own path, without the trailing separator the environment's names carry.
std::wstring WithoutSeparator(std::wstring folder)
{
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

bool MakeFolder(const std::wstring& folder)
{
    if (CreateAdminOnlyFolder(folder) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot make %s\nError: %d\n", folder.c_str(),
         static_cast<int>(GetLastError()));
    return false;
}

// What an earlier start-up of an earlier copy left beside the folder.
bool HasLeftovers(const std::wstring& folder)
{
    return IsListed(folder + L".open") || IsListed(folder + L".protected");
}

// The protections started in this run of the program: each folder's at most once.
struct Protections {
    std::mutex lock;
    std::condition_variable ended;
    std::set<std::wstring> tried;
    int running = 0;
    // What the status line says of them now, for windows that come up after it was said.
    std::wstring notice;
};

Protections& Started()
{
    static Protections* const protections = new Protections;
    return *protections;
}

bool FirstTry(const std::wstring& folder)
{
    Protections& p = Started();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.tried.insert(FoldPathCase(folder)).second;
}

// Says `text` on the status line and keeps it as the notice; `standing` false: the notice ends.
void Say(const wchar_t* text, bool standing)
{
    {
        Protections& p = Started();
        std::lock_guard<std::mutex> hold(p.lock);
        p.notice = standing ? text : L"";
    }
    PostStatusText(text);
}

void StillOpen(const std::wstring& folder)
{
    XLOG(LogLevelError, L"KeepHistoryFolder", L"%s keeps an access list that lets other accounts read it\n",
         folder.c_str());
    Say(L"The backup history is still open to other accounts: see the log.", true);
}

// The links and many-name files a walk met: said once, by the run's one protection of the folder.
void LogLinks(const InPlaceProtection& outcome)
{
    for (const std::wstring& link : outcome.links)
        XLOG(LogLevelError, L"KeepHistoryFolder", L"%s is a link: it is left as it is\n", link.c_str());
    for (const std::wstring& path : outcome.singled)
        XLOG(LogLevelConfig, L"KeepHistoryFolder",
             L"%s had more names than its own: it is kept as a copy with its own name alone\n", path.c_str());
    for (const auto& left : outcome.manyNamesLeft)
        XLOG(LogLevelError, L"KeepHistoryFolder",
             L"%s has more names than its own and can't be parted from them: it is left as it is\nError: %lu\n",
             left.first.c_str(), static_cast<unsigned long>(left.second));
}

// A folder already kept: what was written in with another list since, once per run.
void ProtectKeptEntries(const std::wstring& folder, HANDLE handle, const std::wstring& final)
{
    const InPlaceProtection outcome = ProtectEntriesOfKeptFolder(folder, handle, final);
    LogLinks(outcome);
    if (outcome.done)
        return;
    XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect what %s holds\nError: %lu at %s\n", folder.c_str(),
         static_cast<unsigned long>(outcome.error), outcome.failedPath.c_str());
    Say(L"A file in the backup history is still open to other accounts: see the log.", true);
}

void ProtectOpenFolder(const std::wstring& folder, HANDLE handle, const std::wstring& final)
{
    Say(L"Protecting the backup history from other accounts...", true);
    const InPlaceProtection outcome = ProtectInPlace(folder, handle, final);
    LogLinks(outcome);
    if (outcome.done) {
        XLOG(LogLevelConfig, L"KeepHistoryFolder",
             L"%s was open to other accounts: it is now kept for the administrators\n", folder.c_str());
        Say(L"The backup history is now kept for the administrators.", false);
        return;
    }
    if (outcome.linksUntold)
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect %s\nError: %s can't be told from a link here\n",
             folder.c_str(), outcome.failedPath.c_str());
    else
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect %s\nError: %lu at %s\n", folder.c_str(),
             static_cast<unsigned long>(outcome.error), outcome.failedPath.c_str());
    StillOpen(folder);
}

// The protection of one folder, under the lock: the leftovers first, then the folder as it is.
void Protect(const std::wstring& folder)
{
    const HistoryProtectionLock lock(kLockLimitMs);
    if (!lock.Held()) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect %s\nError: %s\n", folder.c_str(),
             lock.Failure().c_str());
        // A history already kept stays kept: only one whose list lets others in is said open.
        if (IsListed(folder) && !KeptForAdministrators(folder))
            StillOpen(folder);
        else if (lock.TakenByAnother())
            Say(L"The backup history's lock is held by another owner: see the log.", true);
        return;
    }
    ClearExchangeLeftovers(folder);
    if (!IsListed(folder) && !MakeFolder(folder))
        return;
    const std::wstring parent = folder.substr(0, folder.find_last_of(L'\\'));
    const std::wstring name = folder.substr(folder.find_last_of(L'\\') + 1);
    const ScopedHandle handle = OpenEntryItself(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY);
    const ScopedHandle parentHandle(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle || !parentHandle) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect %s\nError: %lu\n", folder.c_str(),
             static_cast<unsigned long>(GetLastError()));
        StillOpen(folder);
        return;
    }
    switch (KindOfEntry(handle.Get(), FinalPathOf(parentHandle.Get()), name)) {
    case EntryKind::Link:
    case EntryKind::Followed:
        // A person who keeps the history on another disk: what it reaches is theirs to keep.
        XLOG(LogLevelConfig, L"KeepHistoryFolder",
             L"%s is a link: the history is kept where it leads, and its access list is left as it is\n",
             folder.c_str());
        Say(L"The backup history is a link: it is kept where it leads, as that place allows. See the log.", true);
        return;
    case EntryKind::Unknown:
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect %s\nError: it can't be told from a link here\n",
             folder.c_str());
        StillOpen(folder);
        return;
    case EntryKind::Plain:
        break;
    }
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(handle.Get(), FileBasicInfo, &basic, sizeof(basic)) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot make %s\nError: a file holds its name\n", folder.c_str());
        return;
    }
    if (!VolumeKeepsAccessLists(folder)) {
        XLOG(LogLevelError, L"KeepHistoryFolder",
             L"%s is on a volume that keeps no access lists: it can't be kept for the administrators\n",
             folder.c_str());
        return;
    }
    // One another account made first, owned by it, is as open as one that grants everyone.
    if (!KeptForAdministrators(folder))
        ProtectOpenFolder(folder, handle.Get(), FinalPathOf(handle.Get()));
    else
        ProtectKeptEntries(folder, handle.Get(), FinalPathOf(handle.Get()));
}

// Off the caller's thread (the window's, at every keystroke in the destinations' edit, a login's
// result): the work may wait for another copy's protection, which the window never does.
void StartOnWorker(std::function<void()> work)
{
    Protections& p = Started();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        ++p.running;
    }
    const auto run = [work] {
        RunThreadGuarded(L"KeepHistoryFolder", [&] { work(); });
        Protections& ended = Started();
        std::lock_guard<std::mutex> hold(ended.lock);
        --ended.running;
        ended.ended.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run();
    }
}

} // namespace

bool KeepHistoryFolder(const std::wstring& path)
{
    const std::wstring folder = WithoutSeparator(path);
    if (folder.empty())
        return false;
    // Made at once where nothing is there: a new folder gets the protected list at its creation.
    // Beside leftovers, the protection finishes or undoes them first.
    if (!IsListed(folder) && !HasLeftovers(folder) && !MakeFolder(folder))
        return false;
    if (FirstTry(folder))
        StartOnWorker([folder] { Protect(folder); });
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void StartKeepingTempFolder(const std::wstring& folder)
{
    StartOnWorker([folder] { KeepTempFolder(folder); });
}

void WaitForHistoryProtections()
{
    Protections& p = Started();
    std::unique_lock<std::mutex> hold(p.lock);
    p.ended.wait(hold, [&] { return p.running == 0; });
}

std::wstring HistoryProtectionNotice()
{
    Protections& p = Started();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.notice;
}
