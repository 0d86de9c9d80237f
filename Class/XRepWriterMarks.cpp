// The marks of the writers of a local repository: who may have left temporary files behind.

#include "Class/XRepWriterMarks.h"

#include "Class/XLog.h"
#include "Base/PathCase.h"
#include "Class/RepFolders.h"
#include "Base/ScopedHandle.h"
#include "Base/UtcClock.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>

namespace {

// A mark renewed within the hour tells the truth about the temporaries written since: a mark is
// taken as expired only two days after its last renewal, when every temporary of its run has been
// stale (a day old) for most of a day.
constexpr uint64_t kRenewAfter = 36000000000ULL;    // one hour
constexpr uint64_t kMarkExpiry = 1728000000000ULL;  // two days

struct WriterState {
    bool marked = false;      // this process's mark is in the repository
    uint64_t renewed = 0;     // when it was last written
    int writing = 0;          // temporaries being written now
    bool leftBehind = false;  // a temporary was not settled: the mark stays
    bool owed = false;        // a sweep is owed: marks are new here, or the mark was found left over
};

std::mutex& StateLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::map<std::wstring, WriterState>& States()
{
    static auto* const states = new std::map<std::wstring, WriterState>();
    return *states;
}

WriterState& StateOf(const std::wstring& root)
{
    return States()[FoldPathCase(root)];
}

std::wstring MarkPath(const std::wstring& root)
{
    return WriterMarkFolder(root) + L"\\" + OwnWriterMarkName();
}

// The name a left-over mark "<computer>-<id>.run" is moved to: "<computer>-<id>-left-<time>.run".
// It is a mark of another writer to every run (no process id reaches 64 bits), and the time keeps
// two left-overs of one name apart.
std::wstring LeftOverName(const std::wstring& own, uint64_t now)
{
    const size_t dot = own.rfind(L'.');
    return own.substr(0, dot) + L"-left-" + std::to_wstring(now) + own.substr(dot);
}

// A mark of this process's name that this process did not set was left by an earlier process of
// the same id that ended part way: its temporaries are anyone's to sweep once stale, but a mark of
// this name is cleared at this process's clean end. Moved to a name of its own (the move keeps its
// last write, the renewal its run left), it stays until a sweep after its expiry has removed what
// it covered. True when there is no such mark now. Under the state lock.
bool MoveAsideLeftOver(const std::wstring& root)
{
    const std::wstring own = OwnWriterMarkName();
    const std::wstring path = MarkPath(root);
    const std::wstring aside = WriterMarkFolder(root) + L"\\" + LeftOverName(own, UtcNow());
    if (MoveFileExW(path.c_str(), aside.c_str(), 0)) {
        XLOG(LogLevelDetail, L"XRep::Mark", L"The writer mark %s was left by an earlier run: kept as %s\n",
             path.c_str(), aside.c_str());
        return true;
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    XLOG(LogLevelError, L"XRep::Mark", L"Cannot move the left-over writer mark %s aside: error %u\n", path.c_str(),
         static_cast<unsigned>(GetLastError()));
    return false;
}

// Whether the DATA folder `root` holds anything a run could have left a temporary in: a chunk
// folder, or a temporary of its own. A new repository holds none, so its first writer owes no
// sweep of the 4,369 folders it is about to make. Anything unreadable counts as holding some.
bool MayHoldTemporaries(const std::wstring& root)
{
    std::vector<std::wstring> folders;
    if (!ListSubfolders(root + L"\\", folders))
        return true;
    for (const std::wstring& name : folders) {
        if (name.size() == 1 && std::iswxdigit(name[0]))
            return true;
    }
    bool temporary = false;
    const bool listed = ForEachEntry(root + L"\\~*", [&](const WIN32_FIND_DATAW&) { temporary = true; });
    return temporary || !listed;
}

// Writes (or rewrites) this process's mark; its last-write time is the renewal. Under the state lock.
void SetMark(const std::wstring& root, WriterState& state)
{
    const std::wstring folder = WriterMarkFolder(root);
    if (CreateDirectoryW(folder.c_str(), nullptr) && MayHoldTemporaries(root)) {
        // The repository had no marks: what earlier runs left was never marked.
        state.owed = true;
    }
    const std::wstring path = MarkPath(root);
    ScopedHandle created(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     state.marked ? OPEN_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created && !state.marked && GetLastError() == ERROR_FILE_EXISTS) {
        // A mark of this name that this process did not set: an earlier process of the same id
        // ended part way. It goes aside and keeps its time, so it is honoured until it expires.
        if (!MoveAsideLeftOver(root))
            state.owed = true;
        created = ScopedHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!created) {
        XLOG(LogLevelError, L"XRep::Mark", L"Cannot write the writer mark %s: error %u\n", path.c_str(),
             static_cast<unsigned>(GetLastError()));
        // Unmarked temporaries: this process sweeps at its next refresh whatever happens.
        state.owed = true;
        return;
    }
    const uint64_t now = UtcNow();
    const FILETIME time = CountToFileTime(now);
    SetFileTime(created.Get(), nullptr, nullptr, &time);
    state.marked = true;
    state.renewed = now;
}

} // namespace

std::wstring WriterMarkFolder(const std::wstring& root)
{
    const size_t last = root.rfind(L'\\');
    return (last == std::wstring::npos ? root : root.substr(0, last)) + L"\\WRITERS";
}

std::wstring OwnWriterMarkName()
{
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &size))
        computer[0] = L'\0';
    return std::wstring(computer) + L"-" + std::to_wstring(GetCurrentProcessId()) + L".run";
}

TemporaryWrite::TemporaryWrite(const std::wstring& root) : root_(root)
{
    std::lock_guard<std::mutex> guard(StateLock());
    WriterState& state = StateOf(root_);
    ++state.writing;
    const uint64_t now = UtcNow();
    if (!state.marked || now < state.renewed || now - state.renewed > kRenewAfter)
        SetMark(root_, state);
}

TemporaryWrite::~TemporaryWrite()
{
    std::lock_guard<std::mutex> guard(StateLock());
    WriterState& state = StateOf(root_);
    --state.writing;
    if (!settled_)
        state.leftBehind = true;
}

SweepPlan PlanTemporarySweep(const std::wstring& root)
{
    SweepPlan plan;
    const std::wstring own = OwnWriterMarkName();
    const std::wstring folder = WriterMarkFolder(root);
    {
        std::lock_guard<std::mutex> guard(StateLock());
        WriterState& state = StateOf(root);
        if (!state.marked && GetFileAttributesW(MarkPath(root).c_str()) != INVALID_FILE_ATTRIBUTES &&
            !MoveAsideLeftOver(root))
            state.owed = true;
    }
    const uint64_t now = UtcNow();
    bool others = false;
    const bool listed = ForEachEntry(folder + L"\\*.run", [&](const WIN32_FIND_DATAW& entry) {
        if (_wcsicmp(entry.cFileName, own.c_str()) == 0)
            return;
        others = true;
        const uint64_t written = FileTimeCount(entry.ftLastWriteTime);
        if (now > written && now - written > kMarkExpiry)
            plan.expiredMarks.push_back(folder + L"\\" + entry.cFileName);
    });
    std::lock_guard<std::mutex> guard(StateLock());
    WriterState& state = StateOf(root);
    if (!listed && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Written before marks existed (or by runs that could not mark it): swept once.
        state.owed = true;
    }
    plan.sweep = !listed || others || state.owed || state.leftBehind;
    if (plan.sweep)
        XLOG(LogLevelDetail, L"XRep::Refresh", L"Sweeping %s for stale temporaries: %s\n", root.c_str(),
             others ? L"another writer's mark" : (state.leftBehind ? L"a temporary left behind" : L"marks new here"));
    return plan;
}

void TemporarySweepDone(const std::wstring& root, const SweepPlan& plan, bool complete)
{
    if (!complete)
        return;
    const std::wstring folder = WriterMarkFolder(root);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        XLOG(LogLevelError, L"XRep::Refresh", L"Cannot make the writer mark folder %s: error %u\n", folder.c_str(),
             static_cast<unsigned>(GetLastError()));
        return;
    }
    for (const std::wstring& mark : plan.expiredMarks) {
        if (DeleteFileW(mark.c_str()))
            XLOG(LogLevelDetail, L"XRep::Refresh", L"Deleting the expired writer mark %s\n", mark.c_str());
    }
    std::lock_guard<std::mutex> guard(StateLock());
    StateOf(root).owed = false;
}

void ForgetWriterStatesForTests()
{
    std::lock_guard<std::mutex> guard(StateLock());
    States().clear();
}

void ClearWriterMark(const std::wstring& root)
{
    std::lock_guard<std::mutex> guard(StateLock());
    WriterState& state = StateOf(root);
    if (!state.marked || state.writing > 0 || state.leftBehind)
        return;
    const std::wstring path = MarkPath(root);
    if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
        state.marked = false;
    else
        XLOG(LogLevelError, L"XRep::Refresh", L"Cannot delete the writer mark %s: error %u\n", path.c_str(),
             static_cast<unsigned>(GetLastError()));
}
