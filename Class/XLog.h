#pragma once
#include "Base/ScopedHandle.h"
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "Base/LogFormat.h"
#include "Base/LogPort.h"

// The process-wide logger: each line goes to the debugger output and, as 8-bit text, to the
// current log file (the application log "OrvelLast.log", or a job's own log while it runs), with
// every phrase's token masked (Class/LogMask.h). It is also the ground's log port while it lives.
class XLog final : public LogPort {
public:
    XLog();
    ~XLog();
    XLog(const XLog&) = delete;
    XLog& operator=(const XLog&) = delete;

    void Write(int level, const wchar_t* sourcePath, int line, const wchar_t* function, const wchar_t* format, ...);
    void WriteV(int level, const wchar_t* sourcePath, int line, const wchar_t* function, const wchar_t* format,
                va_list args) override;

    // Makes the job log at `path` current (truncated); the application log stays open meanwhile.
    void CreateLogFile(const std::wstring& path);
    // Ends the job log and returns to the application log.
    void CloseLogFile();

    std::atomic<uint8_t> enabled{0};
    // A copy of the detailed-logging option once the options are loaded.
    std::atomic<uint8_t> detailed{0};

private:
    void WriteToCurrent(const char* text, size_t length);

    // The file lines go to now: the job log while one is open, else the application log.
    HANDLE Current() const { return jobOpen_ ? job_.Get() : application_.Get(); }

    // Lines (as they go to the file) that a full disk refused: never left cut in the file, they are
    // written whole before the next line that finds room in the same log. They stay with the log
    // that refused them: a job log's lines carry its files' names and never go into the application
    // log, which other accounts may read; they are tried once more at the job log's close, then
    // dropped and counted there. Fixed room: the logger never allocates; lines beyond it are counted
    // and said when writing resumes.
    static constexpr size_t kHeldCapacity = 16384;
    struct HeldLines {
        char bytes[kHeldCapacity] = {};
        size_t length = 0;
        unsigned long dropped = 0;
        unsigned long error = 0;
    };

    // Writes `held` and then `text` to `current` under the lock; what does not fit is held whole.
    void WriteHeldAndLine(HANDLE current, HeldLines& held, const char* text, size_t length);
    // At a job log's close, under the lock: its held lines tried once more, then dropped and their
    // count said in the application log.
    void SettleJobHeld();

    // Emptied under the lock at destruction: threads still running at exit may write afterwards,
    // and then find no file and harmlessly write nothing.
    ScopedHandle application_;
    ScopedHandle job_;
    bool jobOpen_ = false;
    // The line being written, with its CR LF line ends: room for the longest line the formatting
    // makes (5000 characters, 4 bytes each at most, each maybe a line end).
    char line_[5000 * 8] = {};
    HeldLines heldApplication_;
    HeldLines heldJob_;
};

extern XLog g_Log;

// Where the log's lines meet the platform (WriteFile); replaceable so that tests can refuse a write
// part way, as a full disk does.
using LogFileWriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                       LPOVERLAPPED overlapped);
extern LogFileWriteCall g_LogFileWrite;

// Logs a line with the caller's source place; `function` is the caller's qualified name.
#define XLOG(level, function, ...) g_Log.Write((level), ORVEL_WFILE, __LINE__, (function), __VA_ARGS__)
