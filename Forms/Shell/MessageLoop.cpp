/*
 * Pumps messages for the thread that runs it, offering each to shortcuts and dialog keys before
 * normal dispatch.
 */
#include "Forms/Shell/MessageLoop.h"

#include "Forms/Shell/ShellState.h"

void HandleLoopMessage(MSG& message, HACCEL accelerators, HWND mainWindow)
{
    if (accelerators != nullptr && TranslateAcceleratorW(message.hwnd, accelerators, &message))
        return;
    if (mainWindow != nullptr && IsDialogMessageW(mainWindow, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int RunMessageLoop(HACCEL accelerators)
{
    MSG message = {};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // Zero means the quit message, -1 a failure; testing for zero alone would loop on errors.
        if (got == 0 || got == -1)
            break;
        HandleLoopMessage(message, accelerators, g_MainWindow.load());
    }
    return static_cast<int>(message.wParam);
}
