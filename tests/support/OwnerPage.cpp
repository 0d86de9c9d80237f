/*
 * Builds a child page with real buttons, a label and edit boxes, and reads their state back by
 * control id. Edit changes travel from the page's window procedure to one handler shared by the
 * process, while other commands get the default handling. A separate helper drives the real
 * pointer and pumps messages until the test's condition holds.
 */
#include "tests/support/OwnerPage.h"

#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "tests/support/ControlHarness.h"

namespace {

// Shared by the process because the window procedure keeps no pointer to its page: with two pages
// alive, both would report to the handler set last, and destroying either clears it.
std::function<void(int)> g_editHandler;

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // For a control's notification the high word of wParam is the code and the low word the
    // control's id, which is what the handler gets.
    if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
        if (g_editHandler)
            g_editHandler(LOWORD(wParam));
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // Nonzero tells the system that the background has been painted here.
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The right and bottom of `place` hold a width and a height, not edges: {5, 2, 110, 26} ends at x
// 115 and y 28.
HWND Child(HWND parent, const wchar_t* className, int id, RECT place, DWORD style = 0)
{
    // For a child window the menu argument carries the control id, which GetDlgItem later looks
    // up.
    return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | style, place.left, place.top, place.right,
                           place.bottom, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

} // namespace

OwnerPage::OwnerPage(HWND parent, RECT place)
{
    RegisterControlClasses();
    WNDCLASSW pageClass = {};
    pageClass.lpfnWndProc = PageProc;
    pageClass.hInstance = GetModuleHandleW(nullptr);
    pageClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    pageClass.lpszClassName = L"TestOwnerPage";
    // The result is ignored: a second page in the same process finds the class registered already
    // and uses it.
    RegisterClassW(&pageClass);
    window = CreateWindowExW(WS_EX_CONTROLPARENT, L"TestOwnerPage", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                             place.left, place.top, place.right, place.bottom, parent, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    CreateOrvelButton(window, 6003, RECT{5, 2, 110, 26}, L"Restore", 0xFF141414, 0, nullptr);
    CreateOrvelButton(window, 6020, RECT{120, 2, 80, 26}, L"Change...", 0xFF141414, 0, nullptr);
    CreateOrvelLabel(window, 6019, RECT{210, 2, 380, 26}, L"", 0, 0xFFF0F0F0, 1, 0, 12, nullptr, LABEL_PLAIN);
    // Placed from the bottom edge: in a page 300 high the box runs from y 274 to 296.
    Child(window, L"EDIT", 1011, RECT{5, place.bottom - 26, 300, 22}, WS_BORDER | ES_AUTOHSCROLL);
    Child(window, L"EDIT", 1012, RECT{310, place.bottom - 26, 200, 22}, WS_BORDER | ES_AUTOHSCROLL);
}

OwnerPage::~OwnerPage()
{
    // Cleared before the window goes, so that a notification during destruction cannot reach a
    // handler whose captured objects may be gone.
    g_editHandler = nullptr;
    if (window != nullptr)
        DestroyWindow(window);
}

void OwnerPage::OnEdit(std::function<void(int)> handler)
{
    g_editHandler = std::move(handler);
}

std::wstring OwnerPage::EditText(int id) const
{
    // Holds 599 characters and the terminator; longer text comes back cut.
    wchar_t text[600] = {};
    GetDlgItemTextW(window, id, text, 600);
    return text;
}

std::wstring OwnerPage::RestoreCaption() const
{
    return ButtonStateOf(GetDlgItem(window, 6003)).caption;
}

bool OwnerPage::RestoreDisabled() const
{
    return ButtonStateOf(GetDlgItem(window, 6003)).disabled;
}

bool OwnerPage::ChangeDisabled() const
{
    return ButtonStateOf(GetDlgItem(window, 6020)).disabled;
}

std::wstring OwnerPage::DestinationText() const
{
    return LabelStateOf(GetDlgItem(window, 6019)).text;
}

bool RealClick(HWND window, int x, int y, int button, const std::function<bool()>& done, DWORD timeoutMs)
{
    // The pointer tool works in screen coordinates, so the client point is converted first. The
    // click arrives through the display as ordinary input, hence the pumping afterwards.
    const POINT on = ScreenPointOf(window, x, y);
    if (!StartLinuxProgram(L"/usr/bin/xdotool", L"mousemove " + std::to_wstring(on.x) + L" " + std::to_wstring(on.y) +
                                                    L" click " + std::to_wstring(button)))
        return false;
    return PumpUntil(done, timeoutMs);
}
