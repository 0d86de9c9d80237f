#pragma once
#include <cstdint>

// Applies the start-with-Windows and desktop-shortcut settings to the running system.
int SetAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks, uint8_t desktopShortcut);
