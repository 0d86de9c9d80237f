#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The user-interface objects that the process builds among its global objects.

#include "Forms/Pages/BackupList.h"
#include "Forms/Shell/GdiPlusBitmap.h"

// The restore explorer's backups, oldest first (Forms/Pages/ExplorerPage.h rebuilds it each time
// the page shows). User-interface thread only.
extern std::vector<BackupListEntry> g_BackupList;
// At exit: frees the list and the explorer page's memory of its children's places.
void DestroyBackupList();

// The splash picture and the logo.
extern CGdiPlusBitmapResource g_SplashBitmap;
extern std::wstring g_HelpWindowText;
extern std::wstring g_CurrentHelpText;
extern std::wstring g_StatusText;
extern CGdiPlusBitmapResource g_MainBitmap;

#include <atomic>
#include <cstdint>

#include "Controls/ControlHost.h"

// The progress page, set when it is created; read from every thread. The frame window and the
// shared drawing context are the controls' (Controls/ControlHost.h).
extern std::atomic<HWND> g_ProgressPage;
#include "Base/JobFlags.h"
// The progress page's detail switch, set on the user-interface thread and polled by the job threads.
extern std::atomic<uint8_t> g_ProgressQuiet;

