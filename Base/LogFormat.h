#pragma once
#include <cstdarg>
#include <cstddef>

// Formatting shared by the application log and the event log. Everything works in caller-provided
// buffers: the out-of-memory handler logs through here, so nothing may touch the heap.

// printf-style formatting with the Microsoft wide conventions ("%s" takes a wide string), always
// NUL-terminated, cut to capacity - 1 characters. Returns the length written.
size_t FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...);
size_t FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args);

// Formats a line as FormatBounded does (at most 599 characters) and writes it to the debugger
// output only, as the job threads do for their progress traces.
void DebugOutput(const wchar_t* format, ...);

// The part of the given source path after its last separator.
const wchar_t* SourceFileName(const wchar_t* sourcePath);

// The head of a log line: the local time, the location "[[function @ file:line]] " and the (empty)
// thread field, joined as "%s %s %s " so that the message follows three blanks after "]]".
size_t FormatLogHead(wchar_t* buffer, size_t capacity, const wchar_t* sourcePath, int line,
                     const wchar_t* function);

// Wide form of __FILE__ for the log's location field.
#define ORVEL_WIDEN2(x) L##x
#define ORVEL_WIDEN(x) ORVEL_WIDEN2(x)
#define ORVEL_WFILE ORVEL_WIDEN(__FILE__)
