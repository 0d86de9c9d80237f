#pragma once
#include <string>
#include <vector>

// One backup the restore explorer can show: a validated inventory's file name and, per destination
// (in the order of the user's repository list), whether that destination's history folder holds
// it. Built and read on the user-interface thread.
struct BackupListEntry {
    std::wstring name;
    std::vector<bool> destinations;
};

// Rebuilds `list` from the history folders, one per destination: every "*V.zip" file of any of
// them once, in ascending code-unit order of name (so the newest backup is last), each with one
// flag per folder. A folder that can't be listed holds nothing. Folders named like an inventory
// are no backups. No system message box appears for a drive that isn't ready, and the process's
// error mode is as it was afterwards.
void BuildBackupList(std::vector<BackupListEntry>& list, const std::vector<std::wstring>& folders);
