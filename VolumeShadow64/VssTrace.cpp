/*
 * Sends shadow-copy messages to a console sink and to the debugger. Out writes its line whatever
 * the trace flag says; DetailV, which serves Detail and the scope's ENTER and EXIT lines, returns
 * before any formatting while the flag is off. The sink is shared between threads and guarded by
 * one lock.
 */
#include "VolumeShadow64/VssTrace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

std::atomic<uint8_t> g_VssTraceOn{0};

namespace {

constexpr size_t kMessageChars = 4096;

std::mutex g_sinkLock;
VssConsoleSink g_sink;

void WriteConsole(const std::wstring& text)
{
    VssConsoleSink sink;
    {
        // Only the copy is made under the lock. The sink runs outside it, so it may itself call
        // SetVssConsoleSink, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(g_sinkLock);
        sink = g_sink;
    }
    if (sink) {
        sink(text);
        return;
    }
    std::fputws(text.c_str(), stdout);
    std::fflush(stdout);
}

void DebuggerLine(const wchar_t* message)
{
    OutputDebugStringW(message);
    OutputDebugStringW(L"\n");
}

void DetailV(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, va_list args)
{
    if (!g_VssTraceOn)
        return;
    wchar_t message[kMessageChars];
    FormatBoundedV(message, kMessageChars, format, args);
    // The extra 128 are for the frame around the message: 64 characters when the names and the
    // line number fit their minimum widths, more for longer ones.
    wchar_t text[kMessageChars + 128];
    FormatBounded(text, kMessageChars + 128, L"[[%40s @ %10s:%4d]] %s\n", function, SourceFileName(file), line,
                  message);
    WriteConsole(text);
    DebuggerLine(message);
}

void DetailLine(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    DetailV(file, line, function, format, args);
    va_end(args);
}

} // namespace

void SetVssConsoleSink(VssConsoleSink sink)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

// Keeps the pointers, not copies, so both strings must outlive the scope.
VssTrace::VssTrace(const wchar_t* file, int line, const wchar_t* function)
    : file_(file), line_(line), function_(function)
{
    DetailLine(file_, line_, function_, L"ENTER %s", function_);
}

VssTrace::~VssTrace()
{
    DetailLine(file_, line_, function_, L"EXIT %s", function_);
}

void VssTrace::Out(const wchar_t* format, ...)
{
    wchar_t message[kMessageChars];
    va_list args;
    va_start(args, format);
    FormatBoundedV(message, kMessageChars, format, args);
    va_end(args);
    WriteConsole(std::wstring(message) + L"\n");
    // With the trace on, the text reaches the console a second time, marked with this function's
    // place rather than the caller's.
    DetailLine(ORVEL_WFILE, __LINE__, L"VssTrace::Out", L"OUTPUT: %s", message);
    DebuggerLine(message);
}

void VssTrace::Detail(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    DetailV(file, line, function, format, args);
    va_end(args);
}
