#pragma once
#include <string>

// Whether `path` is a registry hive file of the current inventory (g_Inventory's hive file list,
// which the hive tools fill before a restore writes files) or one of its logs: an entry must begin
// the path, compared as the file system compares names (ignoring case), and end where the path
// ends or where an extension follows it ("SYSTEM.LOG1"); "systemprofile" is no SYSTEM hive. An
// empty entry matches nothing (it would make every file a hive, which a restore then never
// writes). False without an inventory. The file download calls it when a restored file can't be
// moved into place; any thread may, while the list is not being filled.
bool IsHiveFile(const std::wstring& path);
