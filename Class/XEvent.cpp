/*
 * Writes the program's event log: a UTF-16 file per run, whose name shows whether the run ended
 * normally. The constructor prunes old logs, switches recording on and opens a "-Started.log"
 * file; the destructor writes a last record, closes the file and renames it. One lock guards the
 * file handle, and it must be free whenever Write is called, because Write takes it itself.
 */
#include "Class/XEvent.h"
#include "Class/SessionLogs.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"

#include <algorithm>
#include <cwctype>


namespace {

SRWLOCK g_EventLock = SRWLOCK_INIT;

// Holds the lock for a scope. An SRW lock is not recursive: a thread that takes it twice waits for
// itself forever.
class EventLock {
public:
    EventLock() { AcquireSRWLockExclusive(&g_EventLock); }
    ~EventLock() { ReleaseSRWLockExclusive(&g_EventLock); }
};

constexpr size_t kMessageCapacity = 4096;
constexpr size_t kRecordCapacity = 4000; // 3,999 characters and the terminator


const wchar_t kStartedSuffix[] = L"-Started.log";
const wchar_t kFinishedSuffix[] = L"-Finished.log";

std::wstring FinishedName(const std::wstring& started)
{
    // Only the ending is replaced; a path with any other ending comes back unchanged.
    const size_t suffix = wcslen(kStartedSuffix);
    if (started.size() >= suffix && started.compare(started.size() - suffix, suffix, kStartedSuffix) == 0)
        return started.substr(0, started.size() - suffix) + kFinishedSuffix;
    return started;
}


} // namespace

XEvent::XEvent()
{
    // Runs before this run's file exists, so the new log comes on top of the ones kept.
    PruneLogs();
    enabled = 1;
    detailed = 1;

    std::wstring folder = WorkingDirectory() + L"\\AppLog";
    CreateDirectoryW(folder.c_str(), nullptr);
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[100];
    // Zero padding makes the names sort by time as text; the width is a minimum, so the year keeps
    // its four digits.
    FormatBounded(name, 100, L"\\Orvel-%02d-%02d-%02d-%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    const std::wstring base = folder + name;
    CreateLogFile(base + kStartedSuffix);
}

XEvent::~XEvent()
{
    CloseLogFile();
}

void XEvent::Write(int category, int constant, int state, int level, const wchar_t* sourcePath, int line,
                   const wchar_t* function, const wchar_t* title, const wchar_t* format, ...)
{
    if (!enabled || (level == LogLevelDetail && !detailed))
        return;

    wchar_t message[kMessageCapacity];
    va_list args;
    va_start(args, format);
    FormatBoundedV(message, kMessageCapacity, format, args);
    va_end(args);

    // A record always ends with its closing bar and CR LF, so the file stays readable record by
    // record even when an over-long message has to be cut.
    constexpr size_t kTail = 3;
    // Head and body get 4000 - 3 = 3997 places, at most 3,996 characters and a terminator. The
    // three closing characters then bring the record to 3,999, and its terminator takes the last
    // place.
    wchar_t record[kRecordCapacity];
    size_t length = FormatLogHead(record, kRecordCapacity - kTail, sourcePath, line, function);
    length += FormatBounded(record + length, kRecordCapacity - kTail - length, L"|%s|%i|%i|%i|%i|%s",
                            title != nullptr ? title : L"", category, constant, state, level, message);
    length += FormatBounded(record + length, kRecordCapacity - length, L"|\r\n");

    OutputDebugStringW(record);

    // Formatting is done on the caller's stack before this, so threads wait for each other only
    // during the file write. One WriteFile per record keeps records from mixing.
    EventLock lock;
    if (!current_.Valid())
        return;
    DWORD written = 0;
    WriteFile(current_.Get(), record, static_cast<DWORD>(length * sizeof(wchar_t)), &written, nullptr);
}

void XEvent::CreateLogFile(const std::wstring& path)
{
    startedPath_ = path;
    finishedPath_ = FinishedName(path);
    {
        EventLock lock;
        current_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (current_.Valid()) {
            // The UTF-16 little-endian byte order mark; it has to precede the first record, which
            // the Write below adds.
            static const unsigned char bom[2] = {0xFF, 0xFE};
            DWORD written = 0;
            WriteFile(current_.Get(), bom, 2, &written, nullptr);
        }
    }
    Write(EventCategoryLog, 1, EventStarted, LogLevelLifecycle, ORVEL_WFILE, __LINE__, L"XEvent::CreateLogFile",
          L"EventLog Started\n", L"EventLog Started\n");
}

void XEvent::CloseLogFile()
{
    {
        EventLock lock;
        // Makes a second close do nothing. The block ends here to release the lock before Write
        // takes it.
        if (!current_.Valid())
            return;
    }
    Write(EventCategoryLog, 1, EventFinished, LogLevelLifecycle, ORVEL_WFILE, __LINE__, L"XEvent::CloseLogFile",
          L"EventLog Finished\n", L"EventLog Finished\n");
    {
        EventLock lock;
        current_.Reset();
    }
    // Must follow the close: the file was opened without delete sharing, so Windows would refuse
    // to rename it while open. A run that is killed never gets here and keeps its "-Started.log"
    // name.
    MoveFileW(startedPath_.c_str(), finishedPath_.c_str());
}

void XEvent::PruneLogs()
{
    const std::wstring folder = WorkingDirectory() + L"\\AppLog";
    ListSessionLogs(*this, folder);
    // Counts from the front, so this relies on ListSessionLogs putting the newest first. With 33
    // logs, entries 31 and 32 are deleted; a failed deletion is logged and the loop goes on.
    for (size_t i = kEventLogsKept; i < sessionLogs_.size(); ++i) {
        const std::wstring path = folder + L"\\" + sessionLogs_[i].name;
        if (!DeleteFileW(path.c_str()))
            XLOG(LogLevelError, L"XEvent::PruneLogs", L"Could not delete the event log %s\nError: %d\n", path.c_str(),
                 static_cast<int>(GetLastError()));
    }
}
