#pragma once
#include <string>

// Whether a restore goes onto the running Windows installation (a rollback): then the registry
// hive files of the running system can't be written in place, are left out of the downloads of
// the missing and changed files and come last, on the job thread, to the registry tools.
//
// A rollback is a computer restore, or a restore whose destination is exactly the system drive's
// first two characters ("C:"; compared case-sensitively, so a folder on the system drive is none);
// never in the recovery environment, whose system drive is not the installation being restored.
bool IsRollback(const std::wstring& restoreDestination, const std::wstring& systemDrive, bool computerRestore,
                bool recoveryEnvironment);
