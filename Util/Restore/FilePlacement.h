#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Class/XInventory.h"

// Where a restored file is written and how it takes its real name. The bytes go to a file of
// their own in the destination's folder, so no partial file ever carries a real name and the
// final move never crosses volumes; the file gets the record's times, replaces the destination
// (moved aside first with safe restore), retrying while the destination is in use, and then gets
// the record's descriptor and attributes at once; a replacement that can't be done now is deferred. A folder at the destination is no file in use:
// it is moved aside with safe restore, and otherwise the file is not restored.
// Any download thread may call these.

// Creates a new, unshared file beside `destination` under a name no other file has (the loop goes
// on only while the names it tries exist); `path` receives its name. Invalid handle on failure.
// The handle asks for a descriptor's access too, so that the placed file takes its descriptor
// without a second open; where the system refuses that access (no restore or security privilege)
// the file is made without it. `takesDescriptor`, when given, tells which.
HANDLE CreateRestoreTemporary(const std::wstring& destination, std::wstring& path, bool* takesDescriptor = nullptr);

// Where a temporary is made (CreateFileW). Replaceable so that tests can refuse a descriptor's
// access as Windows refuses it to a process without the security privilege (Wine grants it).
using TemporaryCreateCall = HANDLE(WINAPI*)(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                            DWORD disposition, DWORD flags, HANDLE model);
extern TemporaryCreateCall g_TemporaryCreate;

// What a file moved onto its free name still needs: its descriptor and attributes at once,
// unless the handle that wrote and moved it gave them already (`given`: it was made with a
// descriptor's access).
void FinishPlacedFile(const XFile& record, const std::wstring& destination, bool given = false);

// Puts the complete file at `temporary`, which carries the record's times already (set on the
// handle that wrote it), in place of `destination`. 1 placed or its replacement
// registered (or deliberately left out), 0 failed: the temporary file is gone then and the
// destination untouched.
int PlaceRestoredFile(const XFile& record, const std::wstring& temporary, const std::wstring& destination);

// Whether a folder stands at `path`: a restored file can't take its name, unless safe restore
// moves the folder aside.
bool FolderHoldsName(const std::wstring& path);
constexpr const wchar_t* kFolderHoldsName = L"a folder holds the name";

// How often and how far apart a replacement of a file in use is tried before it is deferred
// (10 times 1 s; tests shorten it).
void SetReplaceRetryTiming(int tries, uint32_t delayMs);
