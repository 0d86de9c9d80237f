#include "Forms/Shell/AutoStart.h"

#include "Class/XLog.h"

// Stand-in until the application shell lands: it records the settings it was asked to apply and
// changes nothing on the system (the Run key, scheduled tasks and the desktop link come with the
// shell).
int SetAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks, uint8_t desktopShortcut)
{
    XLOG(LogLevelConfig, L"SetAutoStart", L"SetAutoStart %i %i %i %i (not applied yet)\n",
         static_cast<int>(startWithWindows), static_cast<int>(xpMode), static_cast<int>(useScheduledTasks),
         static_cast<int>(desktopShortcut));
    return 1;
}
