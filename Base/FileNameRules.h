#pragma once
#include <string>

// One part of a path (no separator) as Windows resolves it when it opens or creates a file there.
// The update's package entries and the restore's names are both checked by these rules: a name
// the file system reads otherwise than the check did could land on another file. Pure functions;
// any thread.

// The part as the file system resolves it: trailing dots and blanks dropped ("User.cfg ." is
// "User.cfg"), then folded to one case the way the system compares names (beyond A-Z).
std::wstring ResolvedNamePart(const std::wstring& part);

// Whether the file system would drop something from the part: it ends in a dot or a blank.
bool EndsInDotOrBlank(const std::wstring& part);

// Whether the part names a device every folder holds: CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$,
// COM and LPT with a digit 1-9 or a superscript one, two or three, in any case, as the part before
// its first dot ("nul.txt" is NUL), blanks before the dot ignored.
bool NamesDevice(const std::wstring& part);

// Whether the part has the form of a short (8.3) name, a "~" and a digit ("USER~1.CFG"): on a
// volume with short names it may reach a file whose long name is another.
bool HasShortNameForm(const std::wstring& part);
