/*
 * Fills the shell's globals from the module's resources and releases the drawing objects again.
 * Loading skips a GDI handle that is already set and freeing nulls each one, so a repeated load
 * makes no second handle and a repeated free deletes nothing twice.
 */
#include "Forms/Shell/ShellResources.h"

#include "Class/XLog.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"

namespace {

std::wstring LoadText(HINSTANCE instance, UINT id)
{
    // At most 99 characters are copied, since the limit of 100 counts the terminator; a missing
    // string gives an empty result.
    wchar_t text[101] = {};
    LoadStringW(instance, id, text, 100);
    return text;
}

} // namespace

void LoadShellResources(HINSTANCE instance)
{
    g_Instance = instance;
    g_WindowTitle = LoadText(instance, IDS_ORVEL_TITLE);
    g_MainClassName = LoadText(instance, IDS_ORVEL_MAIN_CLASS);
    if (g_MainClassName.empty())
        g_MainClassName = L"ORVELBACKUP";
    g_MainBitmap.Load(IDR_ORVEL_LOGO, instance);
    PageHelpTexts();
    // Needs the picture loaded above.
    if (g_LogoBitmap == nullptr)
        g_LogoBitmap = g_MainBitmap.MakeGdiBitmap();
    if (g_KeyBrush == nullptr)
        g_KeyBrush = CreateSolidBrush(kMainColourKey);
    if (g_KeyPen == nullptr)
        g_KeyPen = CreatePen(PS_SOLID, 1, kMainColourKey);
    if (g_DarkBrush == nullptr)
        g_DarkBrush = CreateSolidBrush(RGB(10, 10, 10));
    XLOG(LogLevelLifecycle, L"wWinMain", L"Resources Loaded\n");
}

void FreeShellResources()
{
    g_MainBitmap.Empty();
    g_SplashBitmap.Empty();
    for (HGDIOBJ* object : {reinterpret_cast<HGDIOBJ*>(&g_LogoBitmap), reinterpret_cast<HGDIOBJ*>(&g_KeyBrush),
                            reinterpret_cast<HGDIOBJ*>(&g_KeyPen), reinterpret_cast<HGDIOBJ*>(&g_DarkBrush)}) {
        if (*object != nullptr)
            DeleteObject(*object);
        *object = nullptr;
    }
}
