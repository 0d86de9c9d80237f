#include "Forms/Shell/ShellGlobals.h"

#include "Forms/Pages/ExplorerPage.h"

void DestroyBackupList()
{
    std::vector<BackupListEntry>().swap(g_BackupList);
    ForgetExplorerPlaces();
}

WebformClassRegistration::WebformClassRegistration()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WebformWndProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"WebformClass";
    atom = RegisterClassExW(&windowClass);
}

std::atomic<HWND> g_ProgressPage{nullptr};
std::atomic<uint8_t> g_ProgressQuiet{0};
