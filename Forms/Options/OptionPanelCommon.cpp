/*
 * Creates option panels from dialog templates and gives them shared styling, painting and size
 * tracking. A creator calls CreateOptionPanel first, then sets, styles and places its controls
 * through the other helpers. The panel's procedure passes messages to HandleCommonPanelMessage,
 * which works on the same OrvelPanel record. The record's initialised byte gates size tracking
 * until WM_INITDIALOG or WM_SHOWWINDOW has arrived.
 */
#include "Forms/Options/OptionPanelCommon.h"

#include "Class/XLog.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/Painters.h"

HWND CreateOptionPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context, int templateId,
                       DLGPROC procedure)
{
    record.selectedNavigationId = -1;
    record.drawingContext = context;
    record.parent = frame;
    // Cleared before the window is made: WM_INITDIALOG arrives inside CreateDialogParamW and may
    // set it to 1, which a later reset would undo.
    record.initialised = 0;
    record.window = CreateDialogParamW(instance, MAKEINTRESOURCEW(templateId), frame, procedure, 0);
    // Zeroed after creation, so sizes noted while the dialog was being made are dropped and a
    // later WM_SIZE supplies the initial rectangle.
    record.currentRect = {};
    record.initialRect = {};
    if (record.window == nullptr)
        XLOG(LogLevelError, L"CreateOptionPanel", L"Panel %i could not be made, Error %lu\n", templateId,
             GetLastError());
    return record.window;
}

void SetPanelCheck(HWND panel, int id, uint8_t value)
{
    CheckDlgButton(panel, id, value != 0 ? BST_CHECKED : BST_UNCHECKED);
}

uint8_t PanelCheck(HWND panel, int id)
{
    return IsDlgButtonChecked(panel, id) == BST_CHECKED ? 1 : 0;
}

void StyleOptionLabel(HWND panel, int id)
{
    OrvelLabelState* label = LabelRecord(GetDlgItem(panel, id));
    if (label == nullptr)
        return;
    label->alignment = 0;
    label->lineAlignment = 1;
    label->fontSize = 12;
    InvalidateRect(label->window, nullptr, FALSE);
}

void StylePanelButton(HWND panel, int id)
{
    OrvelButtonState* button = ButtonRecord(GetDlgItem(panel, id));
    if (button == nullptr)
        return;
    button->alignment = 1;
    button->lineAlignment = 1;
    InvalidateRect(button->window, nullptr, FALSE);
}

void PlaceOptionPanel(HWND panel, int x, int y)
{
    MoveWindow(panel, x, y, 700, 540, TRUE);
}

void PaintPanelBackground(const OrvelPanel& record, HWND window)
{
    PAINTSTRUCT paint = {};
    const HDC target = BeginPaint(window, &paint);
    RECT client = {};
    GetClientRect(window, &client);
    const HDC shared = record.drawingContext != nullptr ? *record.drawingContext : nullptr;
    if (shared != nullptr) {
        DrawFormBackground(shared, client);
        BitBlt(target, 0, 0, client.right, client.bottom, shared, 0, 0, SRCCOPY);
    } else {
        // Without the main window's context (its making failed) the page is still drawn.
        DrawFormBackground(target, client);
    }
    EndPaint(window, &paint);
}

namespace {

// Records the main window's client rectangle, not the panel's own. The first non-empty one stays
// in initialRect; later sizes change only currentRect.
void NoteSize(OrvelPanel& record)
{
    if (record.initialised == 0)
        return;
    RECT main = {};
    GetClientRect(GetAncestor(record.parent, GA_ROOT), &main);
    if (IsRectEmpty(&record.initialRect))
        record.initialRect = main;
    record.currentRect = main;
}

} // namespace

bool HandleCommonPanelMessage(OrvelPanel& record, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              INT_PTR& result)
{
    switch (message) {
    case WM_INITDIALOG:
        record.initialised = 1;
        result = 1;
        return true;
    case WM_PAINT:
        PaintPanelBackground(record, window);
        result = 0;
        return true;
    case WM_ERASEBKGND:
        // Non-zero keeps the dialog's default erase from running, which would flicker before
        // WM_PAINT covers the whole client area.
        result = 1;
        return true;
    case WM_SIZE:
        NoteSize(record);
        result = 0;
        return true;
    case WM_SHOWWINDOW:
        record.initialised = 1;
        result = 0;
        return true;
    default:
        return false;
    }
}
