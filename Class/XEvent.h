#pragma once
#include "Base/ScopedHandle.h"
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/LogFormat.h"

// Categories and states of event records.
enum EventCategory { EventCategoryLog = 0, EventCategoryApplication = 1, EventCategoryBackup = 2 };
enum EventState { EventStarted = 0, EventFinished = 1, EventFailed = 2 };

// One event log in "AppLog" and, once parsed, its records: every sequence holds one element per
// accepted record. Made by ListSessionLogs, filled by LoadSessionLog; the user-interface thread
// (and the pruning at start-up) use it.
struct SessionLogEntry {
    // The file name without folder ("Orvel-2010-05-13-14-22-05-Started.log").
    std::wstring name;
    // The whole text of each record as read.
    std::vector<std::wstring> records;
    // The prefix: time, source location and thread.
    std::vector<std::wstring> stamps;
    // The row texts of the activity log's tree.
    std::vector<std::wstring> titles;
    // The texts its detail list shows.
    std::vector<std::wstring> messages;
    std::vector<int32_t> levels;
    // 0 for the log's own lines, 1 for a program start or exit, 2 for a backup's start or end.
    std::vector<int32_t> depths;
    // 0 at a start, 1 at an end, 2 at the end of a backup that did not complete.
    std::vector<int32_t> phases;
    std::vector<int32_t> marks;
    uint8_t loaded = 0;
};

// The event log: one UTF-16 file per run of the program in "AppLog", named by the run's start
// time, "-Started.log" while the program runs and "-Finished.log" after a normal exit.
class XEvent {
public:
    XEvent();
    ~XEvent();
    XEvent(const XEvent&) = delete;
    XEvent& operator=(const XEvent&) = delete;

    void Write(int category, int constant, int state, int level, const wchar_t* sourcePath, int line,
               const wchar_t* function, const wchar_t* title, const wchar_t* format, ...);
    void CreateLogFile(const std::wstring& path);
    void CloseLogFile();
    // Deletes all but the 31 newest event logs in the working directory's "AppLog".
    void PruneLogs();

    const std::wstring& StartedPath() const { return startedPath_; }
    const std::wstring& FinishedPath() const { return finishedPath_; }
    const std::vector<SessionLogEntry>& SessionLogs() const { return sessionLogs_; }
    std::vector<SessionLogEntry>& SessionLogs() { return sessionLogs_; }
    // The folder the list was read from, where its logs are parsed.
    const std::wstring& SessionLogFolder() const { return sessionLogFolder_; }
    void SetSessionLogFolder(const std::wstring& folder) { sessionLogFolder_ = folder; }

    std::atomic<uint8_t> enabled{0};
    std::atomic<uint8_t> detailed{0};

private:
    std::wstring startedPath_;
    std::wstring finishedPath_;
    std::vector<SessionLogEntry> sessionLogs_;
    std::wstring sessionLogFolder_;
    ScopedHandle current_;
};

extern XEvent g_Event;

constexpr size_t kEventLogsKept = 31;

#define XEVENT(category, state, level, function, title, ...) \
    g_Event.Write((category), 1, (state), (level), ORVEL_WFILE, __LINE__, (function), (title), __VA_ARGS__)
