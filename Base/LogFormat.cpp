#include "Base/LogFormat.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

size_t FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args)
{
    if (capacity == 0)
        return 0;
    // msvcrt's formatter, not mingw's: the formats of the program use "%s" for wide strings. It
    // leaves the buffer unterminated when it truncates, and may stop part-way on a bad argument, so
    // the buffer is cleared first and the length taken from what is really there.
    std::memset(buffer, 0, capacity * sizeof(wchar_t));
    _vsnwprintf(buffer, capacity - 1, format, args);
    buffer[capacity - 1] = 0;
    return wcsnlen(buffer, capacity - 1);
}

size_t FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t length = FormatBoundedV(buffer, capacity, format, args);
    va_end(args);
    return length;
}

const wchar_t* SourceFileName(const wchar_t* sourcePath)
{
    if (sourcePath == nullptr)
        return L"";
    const wchar_t* name = sourcePath;
    for (const wchar_t* p = sourcePath; *p != 0; ++p) {
        // The cross build records source paths with forward slashes.
        if (*p == L'\\' || *p == L'/')
            name = p + 1;
    }
    return name;
}

size_t FormatLogHead(wchar_t* buffer, size_t capacity, const wchar_t* sourcePath, int line,
                     const wchar_t* function)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t time[1000];
    FormatBounded(time, 1000, L"%04d-%02d-%02d-%02d:%02d:%02d:%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    wchar_t location[1000];
    FormatBounded(location, 1000, L"[[%s @ %s:%4d]] ", function != nullptr ? function : L"",
                  SourceFileName(sourcePath), line);
    return FormatBounded(buffer, capacity, L"%s %s %s ", time, location, L"");
}

void DebugOutput(const wchar_t* format, ...)
{
    wchar_t line[600];
    va_list args;
    va_start(args, format);
    FormatBoundedV(line, sizeof(line) / sizeof(line[0]), format, args);
    va_end(args);
    OutputDebugStringW(line);
}
