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

// Path builders. Each fails (false, `out` empty) rather than drop the upper part of a path deeper
// than 98 components, the most a path may hold.
constexpr size_t kMaxPathComponents = 98;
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
