#include "Forms/Shell/ShellStandIns.h"

#include "Class/XLog.h"

// Stand-in until the drive tools window lands: nothing opens; the call is written to the
// application log.
void OpenDriveTools(const std::wstring& path, XInventory* inventory, XDir* node)
{
    XLOG(LogLevelConfig, L"OpenDriveTools", L"Drive tools asked for %s (backup %d, node %d)\n", path.c_str(),
         inventory != nullptr ? 1 : 0, node != nullptr ? 1 : 0);
}
