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

// Where a path stands to the SYSTEM hive: the hive itself (a file "SYSTEM" in a folder "config"),
// one of its logs or other files beside it ("SYSTEM.LOG1"), or neither. Names are compared as the
// file system compares them, whole parts only: "D:\Catalog\config\SYSTEM" is the hive,
// "config\SYSTEMS" is not. Pure; any thread.
enum class SystemHivePart { None, Hive, Companion };
SystemHivePart SystemHivePartOf(const std::wstring& path);
