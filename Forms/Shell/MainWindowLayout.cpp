/*
 * Computes the position of pages, orbs and help tab from the main window's client size. OnSize and
 * RepaintShownWindows call it; Place skips null handles, so it can run before the pages exist.
 */
#include "Forms/Shell/MainWindow.h"

#include "Controls/OrvelOrb.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"

namespace {

constexpr int kHelpTab = 120;

void Place(HWND window, int x, int y, int width, int height)
{
    if (window != nullptr)
        MoveWindow(window, x, y, width, height, TRUE);
}

// The orbs are made without a control id; their command tells them apart.
struct OrbPlacing {
    int width;
};

// EnumChildWindows also visits the children of pages, hence the parent test. At width 690 the orbs
// land at 585, 610, 635 and 660, where they were made. Orb 153 has no case and keeps its place on
// the left. Returning TRUE keeps the enumeration going.
BOOL CALLBACK PlaceOrb(HWND child, LPARAM parameter)
{
    const OrvelOrbState* orb = OrbRecord(child);
    if (orb == nullptr || GetParent(child) != g_MainWindow.load())
        return TRUE;
    const int a = reinterpret_cast<const OrbPlacing*>(parameter)->width;
    switch (orb->commandId) {
    case 154:
        Place(child, a - 105, 32, 20, 20);
        break;
    case 150:
        Place(child, a - 80, 32, 20, 20);
        break;
    case 151:
        Place(child, a - 55, 32, 20, 20);
        break;
    case 152:
        Place(child, a - 30, 32, 20, 20);
        break;
    }
    return TRUE;
}

} // namespace

// For 700 by 600, home is 645 by 580, progress 645 by 550, explorer 645 by 440, and the tab sits
// at 665, 200.
void LayoutMainWindow(int a, int b)
{
    const HWND main = g_MainWindow.load();
    // The login page is also shown inside the options (Change Login); it is placed only while here.
    if (g_Pages.login != nullptr && GetParent(g_Pages.login) == main)
        Place(g_Pages.login, 10, kPagesTop, a - 55, b - 20);
    for (const HWND page : {g_Pages.home, g_Pages.summary, g_Pages.options})
        Place(page, 10, kPagesTop, a - 55, b - 20);
    Place(g_Pages.progress, 20, kPagesTop, a - 55, b - 50);
    for (const HWND page : {g_Pages.explorer, g_Pages.activityLog})
        Place(page, 20, kPagesTop, a - 55, b - 160);
    if (main == nullptr)
        return;
    OrbPlacing placing{a};
    EnumChildWindows(main, PlaceOrb, reinterpret_cast<LPARAM>(&placing));
    Place(GetDlgItem(main, kHelpTab), a - 35, (b - 200) / 2, 34, 200);
}
