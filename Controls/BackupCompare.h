#pragma once
#include <windows.h>

#include <string>
#include <unordered_map>

struct XDir;
struct XFile;

// How the list and the tree compare what the disk lists with a backed-up folder, in one pass: the
// folder's children are put in a map by name once, so each listed entry costs one lookup.

// A packed node name up to its end or its first ':' (a junction's stored name carries its target
// after it), for 8-bit and UTF-16 names alike.
std::wstring ShownNodeName(const void* packedName);

// The subfolders (files) of a backed-up folder by shown name; the first of equal names wins, as a
// walk along the chain would find it.
std::unordered_map<std::wstring, XDir*> ChildDirsByName(const XDir* folder);
std::unordered_map<std::wstring, XFile*> ChildFilesByName(const XDir* folder);

// True when the listed entry differs from its record in attributes or times (and size, for files).
bool DirChanged(const XDir* dir, const WIN32_FIND_DATAW& found);
bool FileChanged(const XFile* file, const WIN32_FIND_DATAW& found);

// True for "." and "..".
bool IsDotEntry(const wchar_t* name);
