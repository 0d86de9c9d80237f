#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Quick-formatting one volume as NTFS, keeping its label, through fmifs.dll's FormatEx
// (Platform/FormatLayer.h). Used by the drive tools and the whole-computer restore, on the
// user-interface thread, one format at a time: the flag below and the callback's state are
// process-wide and unguarded.

// 1 when the library reported the last format failed; 0 before each format.
extern int32_t FormatFailed;

// Formats `path` (C:, C:\, or a volume GUID path ending in a backslash). True only when the library
// reported success. Refused, with nothing called, for a volume the drive cache can't place or that
// holds the system, the program's folders or a local repository; false, logged, where fmifs.dll or
// FormatEx is missing (Wine). An empty path throws std::out_of_range.
bool FormatVolume(std::wstring path);

// Why the last FormatVolume returned false (the refusal, or the library's or system's failure);
// empty after a success.
std::wstring LastFormatFailure();

// The callback handed to FormatEx: progress and output lines to the standard output, a failed
// done report to FormatFailed. Always asks the library to go on.
BOOLEAN WINAPI FormatExCallback(DWORD command, DWORD subAction, PVOID information);
