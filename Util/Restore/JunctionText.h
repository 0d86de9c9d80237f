#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The junction text of a directory node, as the restore rebuilds it: the directory's path, ":",
// then the reparse text "?|" with eleven fields each followed by "|": the reparse tag, the data
// length, the reserved value, the substitute name's offset and length, the print name's offset
// and length (the numbers of a mount point's REPARSE_DATA_BUFFER header, decimal, in bytes), one
// further 32-bit number, the substitute name, the print name, and an empty field.
//
// The text comes from an inventory file (disk or network input), so nothing of it is trusted: a
// text is turned into a reparse buffer only when every field is there and every number and name
// fits what a mount point's buffer can hold. Pure functions; any thread.

// The largest reparse buffer the restore hands to the system.
constexpr DWORD kReparseBufferBytes = 16384;

// Reads a whole decimal text as an unsigned 32-bit number: digits only, at least one, no sign,
// no blanks, no overflow. False otherwise (`value` then unchanged).
bool ParseULong(const std::wstring& text, uint32_t& value);

// Splits a junction text at its first ":?": the directory's path before it, the reparse text
// after the colon. False when there is no such mark or no path before it.
bool SplitJunctionText(const std::wstring& text, std::wstring& directory, std::wstring& reparseText);

// The reparse buffer of a mount point from a reparse text: `length` bytes (the data length plus
// the 8 bytes of the buffer's header), names placed at byte 16 plus their offsets. False, with
// the reason in `reason`, for a text that is not a well-formed mount point's.
bool BuildMountPointBuffer(const std::wstring& reparseText, std::vector<BYTE>& buffer, DWORD& length,
                           std::wstring& reason);
