#pragma once
#include <windows.h>

#include <string>

struct XFile;

// Registry hive tools: which files are the running system's loaded hives (read from the hive list
// into the current inventory's hive files, hive keys and registry files to restore), and the swap
// of a restored hive file at the next start of Windows.
//
// Threads: GetHiveList runs on a job's own thread (it waits for the drive cache). HiveFromFile,
// ReplaceReg and ModifyRegistry run on download threads, several at once: they only read the hive
// lists, each hive has its own temporary key, and a restore has one SYSTEM hive.

// Appends every loaded hive that has a file to the current inventory's lists; false when the hive
// list can't be opened.
bool GetHiveList();

// The file record of a drive path ("C:\Windows\System32\config\SYSTEM") in the inventory's first
// drive, or null.
XFile* FindHiveFileRecord(std::wstring path);

// The root key and key name of the hive whose file begins `path`; false (outputs untouched) when
// no hive file does or its registry path names neither MACHINE nor USER.
bool HiveFromFile(std::wstring path, HKEY& root, std::wstring& keyName);

// Has Windows replace the live hive `liveFile` of `keyName` under `root` with the restored file at
// its next start: the restored file is loaded under a temporary key, saved as `liveFile` + ".obr"
// and registered, and the temporary key is unloaded again. False when any step of it failed.
bool ReplaceReg(HKEY root, std::wstring keyName, std::wstring restoredFile, std::wstring liveFile);

// Prepares the restored SYSTEM hive (the inventory's RestoredSystemHive) so that the protected and
// pending renames of the running system still happen after the swap. True when it was prepared
// and unloaded again.
bool ModifyRegistry();
