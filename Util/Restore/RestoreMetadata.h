#pragma once
#include <string>

#include "Class/XInventory.h"

// Sets a restored file's times and attributes from its node: the creation time, the last write
// time (also as the last access time), then the attributes. The times go first: once a read-only
// attribute is on, an open to change them may be refused. Each failure is logged at level 0 and
// the next step still tried; nothing is thrown. Any thread.
void SetFileMetaData(const XFile* file, const std::wstring& path);
