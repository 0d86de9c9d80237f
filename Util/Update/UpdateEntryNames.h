#pragma once
#include <string>

// Whether an update package may install an entry stored under `stored`, whose safe form (as the
// zip reader makes it) is `safe`. A package is installed into the program's folder by an elevated
// process, so an entry that would land elsewhere or on the user's own data refuses the package:
// a name changed by making it safe (a drive, a leading separator, a climbing ".."), one holding
// ":", a control character or a character Windows refuses in names, a "." or ".." part, a part
// the file system would resolve to another name (a trailing dot or blank), a device name, a short
// "~n" form, and a first part that names the user's data (options, user record, exclusions, logs,
// the temporary and update folders, the history folders) compared as the file system compares
// names (Base/FileNameRules.h).
bool IsInstallableEntryName(const std::wstring& stored, const std::wstring& safe);

// Whether an entry that passed IsInstallableEntryName may be installed over `folder` (the program's
// folder) as it is now: each part of its path that already exists there (its folders and its file)
// is taken by the name the file system gives back for it, its long name, which must be the part
// itself (as the file system compares names) and, for the first part, name none of the user's data.
// A short name the file system made ("ORVE~KQ3.LOG" for "OrvelLast.log"; Wine's carry no digit
// after the "~") thus reaches nothing. False as well when `folder` is empty.
bool IsInstallableOver(const std::wstring& folder, const std::wstring& entry);
