#pragma once
#include <cstdarg>

#include "Base/LogFormat.h"

// Log levels: 0 errors and general messages, 1 detail (only while detailed logging is on),
// 3 configuration and noteworthy state, 4 life-cycle.
enum LogLevel { LogLevelError = 0, LogLevelDetail = 1, LogLevelConfig = 3, LogLevelLifecycle = 4 };

// Where the ground's own lines go. The process's logger (Class/XLog) installs itself when it is
// made and takes itself out when it goes; until then, and after, the lines are dropped.
class LogPort {
public:
    virtual ~LogPort() = default;
    virtual void WriteV(int level, const wchar_t* sourcePath, int line, const wchar_t* function,
                        const wchar_t* format, va_list args) = 0;
};

// Installs `port` (null: lines are dropped again).
void InstallLogPort(LogPort* port);
// Hands a line to the installed port.
void WriteToLogPort(int level, const wchar_t* sourcePath, int line, const wchar_t* function,
                    const wchar_t* format, ...);

// Logs a line of the ground with the caller's source place, as XLOG does above it.
#define BASE_LOG(level, function, ...) WriteToLogPort((level), ORVEL_WFILE, __LINE__, (function), __VA_ARGS__)
