#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Base/LogFormat.h"

// Switches the trace's detail lines on. Nothing in the program sets it; it is there for a
// developer's diagnostics.
extern std::atomic<uint8_t> g_VssTraceOn;

// Where the shadow-copy client's console lines go: the standard output unless a sink is set.
using VssConsoleSink = std::function<void(const std::wstring& text)>;
// Sends the console lines to `sink` (an empty one restores the standard output); any thread.
void SetVssConsoleSink(VssConsoleSink sink);

// The shadow-copy client's trace: console lines (standard output and debugger output, never the
// log) and detail lines that only `g_VssTraceOn` lets through. A scope writes "ENTER" and "EXIT"
// detail lines around the operation that owns it. Each scope lives on the thread that made it;
// the static functions may be called from any thread.
class VssTrace {
public:
    VssTrace(const wchar_t* file, int line, const wchar_t* function);
    ~VssTrace();
    VssTrace(const VssTrace&) = delete;
    VssTrace& operator=(const VssTrace&) = delete;

    // Formats (Microsoft conventions, at most 4095 characters) and writes a console line.
    static void Out(const wchar_t* format, ...);
    // Formats and writes a detail line with its place, when the trace is on.
    static void Detail(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...);

private:
    const wchar_t* file_;
    int line_;
    const wchar_t* function_;
};

#define VSS_TRACE_SCOPE(function) VssTrace vssTraceScope(ORVEL_WFILE, __LINE__, (function))
