/*
 * Tests the recovery environment first, so it overrides a computer restore; a system drive under
 * two characters matches no destination.
 */
#include "Util/Restore/RestoreRollback.h"

bool IsRollback(const std::wstring& restoreDestination, const std::wstring& systemDrive, bool computerRestore,
                bool recoveryEnvironment)
{
    if (recoveryEnvironment)
        return false;
    if (computerRestore)
        return true;
    return systemDrive.size() >= 2 && restoreDestination == systemDrive.substr(0, 2);
}
