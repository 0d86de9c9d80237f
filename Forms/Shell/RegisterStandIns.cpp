/*
 * Registers two window classes whose windows get only the system's default handling.
 */
#include "Forms/Shell/ShellStandIns.h"

namespace {

void RegisterDefaultClass(const wchar_t* name)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    // Room for one pointer in each window, zero at creation and reached by SetWindowLongPtrW at
    // index 0.
    windowClass.cbWndExtra = sizeof(void*);
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

} // namespace

void RegisterDriveTools()
{
    RegisterDefaultClass(L"ORVELTRANSDT");
    RegisterDefaultClass(L"ORVELDT");
}
