#pragma once
#include <string>

#include "Class/XInventory.h"

// Sets a restored file's times and attributes from its node: the creation time, the last write
// time (also as the last access time), then the attributes. The times go first: once a read-only
// attribute is on, an open to change them may be refused. Each failure is logged at level 0 and
// the next step still tried; nothing is thrown. Any thread.
void SetFileMetaData(const XFile* file, const std::wstring& path);

// The two halves of SetFileMetaData, for the placement of a downloaded file: its times go on
// before it takes its name (a rename keeps them), its descriptor and then its attributes right
// after (a descriptor that denies deleting, or a read-only attribute, would stop the rename or the
// descriptor's write).
void SetFileTimesFromNode(const XFile* file, const std::wstring& path);
void SetFileAttributesFromNode(const XFile* file, const std::wstring& path);

// Whether the file at `path` carries the node's last-write time and attributes already.
bool CarriesNodeMetaData(const XFile* file, const std::wstring& path);
