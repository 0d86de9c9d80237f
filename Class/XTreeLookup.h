#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "Class/XInventory.h"

// Lookup counters the scanner reports: steps of file and directory lookups, and lookups answered
// by the node they started from (or the node after a hint).
extern std::atomic<int32_t> SugTF, SugTD, SugHit, SugHitD;

// Forgets the nodes the one-entry lookup caches hold (they point into an inventory's pool).
void ClearLookupCaches();

// Exact name comparison that also lets a junction's stored name ("name:reparse text") match its
// plain name: equal up to the end, or up to a ':' on either side.
bool NodeNameEquals(const XString* name, const wchar_t* text);

XFile* FindXFile(XFile* start, const wchar_t* name);
XDir* FindXDir(XDir* start, const wchar_t* name);
XFile* FindNodeByName(XFile* first, const wchar_t* name, XFile* hint);
XDrive* FindNodeInChain(XDrive* first, const wchar_t* name, const wchar_t* key);
XDrive* FindXDrive(XDrive* first, const wchar_t* name);

// Path builders. A path is as deep as the tree: only its length is bounded, by the longest path the
// platform accepts. Each fails (false, `out` empty) for a longer path rather than cut it.
constexpr size_t kMaxPathChars = 32767;
bool NodePath(const XDir* dir, std::wstring& out);
bool NodePath(const XFile* file, std::wstring& out);
bool NodeChainPath(const XFile* file, std::wstring& out);
bool DirNodePath(const XDir* dir, std::wstring& out);
bool NodeFullPath(const XDir* dir, std::wstring& out);
bool NodeFullPath(const XFile* file, std::wstring& out);
bool NodeSourcePath(const XFile* file, std::wstring& out);
bool NodePathWithRoot(const XFile* file, std::wstring& out);
bool NodePathAfterPrefix(const XFile* file, const XDir* stop, const std::wstring& prefix, std::wstring& out);
bool NodePathBelow(const XFile* file, const XDir* stop, const std::wstring& suffix, std::wstring& out);
// The same for a directory; the stop itself gives the scan path and the suffix alone (a folder
// restore walks its chosen folder's destination so).
bool NodePathBelow(const XDir* dir, const XDir* stop, const std::wstring& suffix, std::wstring& out);

// The volume record a directory belongs to.
XDrive* DriveOf(const XDir* dir);

std::wstring HashToHex(const uint8_t* digest);
void PrintHashes(const XFile* file);
