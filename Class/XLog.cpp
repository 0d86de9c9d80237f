#include "Class/XLog.h"

#include "Class/XEnvironment.h"
#include "Class/LogMask.h"
#include "Base/LinkCheck.h"


#include <cstdio>
#include <cstring>


namespace {

// One lock for every write and for the switch of the current file, so lines of different threads
// never interleave. A plain SRW lock needs no destruction and stays usable during exit.
SRWLOCK g_LogLock = SRWLOCK_INIT;

class LogLock {
public:
    LogLock() { AcquireSRWLockExclusive(&g_LogLock); }
    ~LogLock() { ReleaseSRWLockExclusive(&g_LogLock); }
};

constexpr size_t kMessageCapacity = 4096; // 4095 characters and the terminator
constexpr size_t kLineCapacity = 5000;

bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// A file that cannot be opened gives an invalid handle that swallows the lines. Never written
// through a name another account left there (a link to a file outside, a second name of one).
ScopedHandle OpenLogFile(const std::wstring& path)
{
    return OpenForRewriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

BOOL WINAPI PlatformWriteFile(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    return WriteFile(file, bytes, length, written, overlapped);
}

} // namespace

LogFileWriteCall g_LogFileWrite = PlatformWriteFile;

XLog::XLog()
{
    enabled = 1;
    detailed = 1;
    {
        LogLock lock;
        application_ = OpenLogFile(WorkingDirectory() + L"\\OrvelLast.log");
    }
    Write(LogLevelLifecycle, ORVEL_WFILE, __LINE__, L"XLog::CreateLogFile", L"Log Started\n");
    InstallLogPort(this);
}

XLog::~XLog()
{
    InstallLogPort(nullptr);
    LogLock lock;
    jobOpen_ = false;
    job_.Reset();
    application_.Reset();
}

void XLog::Write(int level, const wchar_t* sourcePath, int line, const wchar_t* function, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteV(level, sourcePath, line, function, format, args);
    va_end(args);
}

void XLog::WriteV(int level, const wchar_t* sourcePath, int line, const wchar_t* function, const wchar_t* format,
                  va_list args)
{
    if (!enabled || (level == LogLevelDetail && !detailed))
        return;

    // Every buffer lives on this call's stack: concurrent callers share nothing, and the
    // out-of-memory handler can log without allocating.
    wchar_t message[kMessageCapacity];
    const size_t messageLength = FormatBoundedV(message, kMessageCapacity, format, args);

    // A message that fills the room was (or may have been) cut: what stood behind the cut is gone.
    const bool cut = messageLength >= kMessageCapacity - 1;

    wchar_t text[kLineCapacity];
    size_t length = FormatLogHead(text, kLineCapacity, sourcePath, line, function);
    // Every line, whoever wrote it and whatever it names, shows no phrase's token; one character is
    // kept for the line end of a cut line.
    length += MaskForLog(message, messageLength, text + length, kLineCapacity - length - 1, cut);
    // A cut line still ends its line, so that the next one is not glued to it.
    if (length > 0 && text[length - 1] != L'\n' && (cut || length >= kLineCapacity - 2)) {
        text[length++] = L'\n';
        text[length] = 0;
    }

    OutputDebugStringW(text);

    // The 8-bit form of the line, as ToNarrow makes it (ANSI code page, best fit, "?" otherwise),
    // converted here into a stack buffer instead of a string.
    char narrow[kLineCapacity * 4];
    const bool utf8 = GetACP() == CP_UTF8;
    int narrowLength = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), narrow,
                                           static_cast<int>(sizeof(narrow)), utf8 ? nullptr : "?", nullptr);
    if (narrowLength < 0)
        narrowLength = 0;
    WriteToCurrent(narrow, static_cast<size_t>(narrowLength));
}

void XLog::WriteToCurrent(const char* text, size_t length)
{
    LogLock lock;
    const HANDLE current = Current();
    if (!IsOpen(current))
        return;
    // The log is a text file: every "\n" reaches the file as CR LF. A line goes out in one write,
    // so that a disk that fills refuses it whole or not at all.
    size_t used = 0;
    for (size_t i = 0; i < length && used + 2 <= sizeof(line_); ++i) {
        if (text[i] == '\n')
            line_[used++] = '\r';
        line_[used++] = text[i];
    }
    WriteHeldAndLine(current, jobOpen_ ? heldJob_ : heldApplication_, line_, used);
}

namespace {

// Writes `length` bytes where the file stands; a write that stopped part way is taken back (the
// file cut to where it began), so no half line stays to run into the next. False with the
// system's error when the bytes are not all there.
bool WriteWhole(HANDLE file, const char* bytes, size_t length, unsigned long& error)
{
    if (length == 0)
        return true;
    DWORD written = 0;
    const BOOL ok = g_LogFileWrite(file, bytes, static_cast<DWORD>(length), &written, nullptr);
    if (ok && written == length)
        return true;
    error = ok ? ERROR_DISK_FULL : GetLastError();
    LARGE_INTEGER back = {};
    back.QuadPart = -static_cast<LONGLONG>(written);
    if (written > 0 && SetFilePointerEx(file, back, nullptr, FILE_CURRENT))
        SetEndOfFile(file);
    return false;
}

} // namespace

void XLog::WriteHeldAndLine(HANDLE current, HeldLines& held, const char* text, size_t length)
{
    unsigned long error = 0;
    if (held.length > 0 && WriteWhole(current, held.bytes, held.length, error)) {
        held.length = 0;
        if (held.dropped > 0) {
            char note[160];
            const int noted = std::snprintf(note, sizeof(note),
                                            "(%lu further log lines were lost: the log's disk refused them, error "
                                            "%lu)\r\n",
                                            held.dropped, held.error);
            held.dropped = 0;
            if (noted > 0)
                WriteWhole(current, note, static_cast<size_t>(noted), error);
        }
    }
    if (held.length == 0 && WriteWhole(current, text, length, error))
        return;
    if (error != 0)
        held.error = error;
    if (held.length + length <= kHeldCapacity) {
        std::memcpy(held.bytes + held.length, text, length);
        held.length += length;
    } else {
        ++held.dropped;
    }
}

void XLog::SettleJobHeld()
{
    unsigned long error = 0;
    if (heldJob_.length > 0 && IsOpen(job_.Get()) && WriteWhole(job_.Get(), heldJob_.bytes, heldJob_.length, error))
        heldJob_.length = 0;
    if (error != 0)
        heldJob_.error = error;
    for (size_t i = 0; i < heldJob_.length; ++i)
        heldJob_.dropped += heldJob_.bytes[i] == '\n' ? 1 : 0;
    heldJob_.length = 0;
    if (heldJob_.dropped == 0)
        return;
    // The count alone: the lines themselves name the job's files.
    char note[160];
    const int noted = std::snprintf(note, sizeof(note),
                                    "(%lu lines of the job's log were lost: its disk refused them, error %lu)\r\n",
                                    heldJob_.dropped, heldJob_.error);
    heldJob_.dropped = 0;
    heldJob_.error = 0;
    if (noted > 0 && IsOpen(application_.Get()))
        WriteHeldAndLine(application_.Get(), heldApplication_, note, static_cast<size_t>(noted));
}

void XLog::CreateLogFile(const std::wstring& path)
{
    DWORD error = ERROR_SUCCESS;
    {
        LogLock lock;
        // A job log still open (a second job's log made over it) keeps its held lines to itself.
        if (jobOpen_)
            SettleJobHeld();
        job_ = OpenLogFile(path);
        if (!job_)
            error = GetLastError();
        // Until it is said, the application log is current.
        jobOpen_ = job_.Valid();
    }
    if (error != ERROR_SUCCESS) {
        // Said in the application log; the job's own lines are not written there.
        Write(LogLevelError, ORVEL_WFILE, __LINE__, L"XLog::CreateLogFile", L"The job log %s can't be made\nError: %lu\n",
              path.c_str(), static_cast<unsigned long>(error));
        LogLock lock;
        jobOpen_ = true;
        return;
    }
    Write(LogLevelLifecycle, ORVEL_WFILE, __LINE__, L"XLog::CreateLogFile", L"Log Started\n");
}

void XLog::CloseLogFile()
{
    {
        LogLock lock;
        // Only a job log is closed; the application log stays open and current.
        if (!jobOpen_)
            return;
    }
    Write(LogLevelLifecycle, ORVEL_WFILE, __LINE__, L"XLog::CloseLogFile", L"Log Finished\n");
    LogLock lock;
    jobOpen_ = false;
    SettleJobHeld();
    job_.Reset();
}
