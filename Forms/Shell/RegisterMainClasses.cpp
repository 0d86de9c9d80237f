/*
 * Registers the window classes of the frame, the main window and the web form; RunProgram does
 * this before InitInstance.
 */
#include "Forms/Shell/RegisterMainClasses.h"

#include "Controls/Webform/Webform.h"
#include "Forms/Shell/FrameWindow.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellState.h"

namespace {

void RegisterTopLevelClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    // A change of width or height repaints the whole client area.
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_PROGRAM));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

} // namespace

void RegisterMainClasses(HINSTANCE instance)
{
    RegisterTopLevelClass(instance, L"ORVEL_TRANSPARENT", TransWndProc);
    // Registration fails for an empty class name, so a fixed one stands in when g_MainClassName
    // holds nothing.
    RegisterTopLevelClass(instance, g_MainClassName.empty() ? L"ORVELBACKUP" : g_MainClassName.c_str(), WndProc);
    RegisterWebformClass();
}
