#pragma once
#include <windows.h>

// Windows' file-system utility library, fmifs.dll, reached at run time: its FormatEx quick-formats
// a volume and reports through a callback on the calling thread before it returns. Wine has no
// fmifs.dll; there the layer reports the library missing and nothing pretends to format.
//
// The library is loaded from the system folder only: a load by bare name from an elevated program
// would run a planted copy beside it. Tests install a double of FormatEx instead. The layer's
// state (the loaded entry and the double) is process-wide and unguarded: formats run on the
// user-interface thread, one at a time.

// The commands the callback gets (the library's numbering).
enum FormatCommand : DWORD {
    kFormatProgress = 0, // information: a 32-bit percentage
    kFormatDone = 11,    // information: a Boolean byte, success
    kFormatOutput = 14,  // information: FormatOutputText
};

// The information of kFormatOutput: a line count, then (at offset 8 on x64) the text.
struct FormatOutputText {
    DWORD lines;
    const char* text;
};

using FormatCallback = BOOLEAN(WINAPI*)(DWORD command, DWORD subAction, PVOID information);
using FormatExFunction = void(WINAPI*)(PWCHAR root, DWORD mediaType, PWCHAR fileSystem, PWCHAR label, BOOL quick,
                                       DWORD clusterSize, FormatCallback callback);

// Media type of fixed disks.
constexpr DWORD kFixedMedia = 12;

// FormatEx: the double when one is installed, else the system library's entry. Null when the
// library or its entry can't be found, with `error` set to the system's code (126, 127).
FormatExFunction LoadFmifs(DWORD& error);

// Tests: use `function` in place of the library's FormatEx; null goes back to the library.
void SetFormatExDouble(FormatExFunction function);
