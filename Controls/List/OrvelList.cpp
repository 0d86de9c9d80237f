/*
 * Creates the list window, keeps its state record and routes its messages to the painting and
 * mouse code. The record is attached at WM_NCCREATE and freed at WM_NCDESTROY, and messages
 * outside that span get default handling. An owner creates the window first and only then are
 * type, colours and rows filled in, so messages sent during creation see the default values. Mouse
 * releases need the most care, since a click can destroy the window.
 */
#include "Controls/List/OrvelList.h"

#include "Class/XInventory.h"
#include "Controls/ControlFailure.h"
#include "Controls/ControlWindow.h"
#include "Controls/List/ListMouse.h"
#include "Class/JobState.h"

#include <windowsx.h>

namespace {

const FailureTexts kListTexts = {L" Error on OrvelList: %s \n", L"OrvelList Exception %s\n",
                                 L"OrvelList SE Exception \n"};

LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::unique_ptr<OrvelListState> list = NewRecord<OrvelListState>(window);
    // Returning FALSE at WM_NCCREATE makes the window creation fail.
    if (list == nullptr)
        return FALSE;
    list->controlId = static_cast<int32_t>(reinterpret_cast<INT_PTR>(creation.hMenu));
    // The name can be a resource number instead of a pointer; reading that as text would crash.
    if (creation.lpszName != nullptr && !IS_INTRESOURCE(creation.lpszName))
        list->title = creation.lpszName;
    SetTextFromCreation(window, creation);
    // The local pointer owns the record up to here, so an earlier failure frees it.
    StoreRecord(window, std::move(list));
    return TRUE;
}

LRESULT ListMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    // Null before WM_NCCREATE and after the record is freed; Windows does send messages such as
    // WM_GETMINMAXINFO that early.
    OrvelListState* list = SlotRecord<OrvelListState>(window);
    if (list == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        PaintList(*list);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased without drawing it; WM_PAINT covers it, which avoids
        // flicker.
        return 1;
    case WM_SETFONT:
        return 0;
    case WM_NCDESTROY:
        // The list pointer is dangling after this; the default handling that follows uses only the
        // window handle.
        FreeRecord<OrvelListState>(window);
        break;
    case WM_MOUSEMOVE:
        OnListMouseMove(*list, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONDOWN:
        OnListPress(*list, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONUP: {
        // Read before OnListRelease clears it: the release that ends a thumb drag must not also
        // count as a click.
        const bool dragged = list->dragging != 0;
        OnListRelease(*list);
        if (!dragged)
            OnListLeftClick(*list, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        // The click may have destroyed the window and its record, so neither is touched again.
        if (!IsWindow(window))
            return 0;
        break;
    }
    case WM_RBUTTONUP: {
        const bool dragged = list->dragging != 0;
        OnListRelease(*list);
        if (!dragged)
            OnListRightClick(*list, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        if (!IsWindow(window))
            return 0;
        break;
    }
    case WM_MOUSEWHEEL:
        OnListWheel(*list, GET_WHEEL_DELTA_WPARAM(wParam));
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK OrvelListWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardControlProc(ORVEL_PROC_SITE(L"OrvelListWndProc"), kListTexts, window, message, wParam, lParam,
                            [&] { return ListMessage(window, message, wParam, lParam); });
}

void RegisterOrvelList()
{
    RegisterControlClass(kOrvelListClass, OrvelListWndProc);
}

HWND CreateOrvelList(HWND parent, int id, const RECT& place, const wchar_t* title, uint32_t colour,
                     uint32_t secondColour, const std::vector<std::wstring>& rows, HDC drawingContext, int type)
{
    const HWND window =
        CreateControlWindow(kOrvelListClass, title != nullptr ? title : L"", WS_CLIPSIBLINGS, place, parent, id);
    OrvelListState* list = ListRecord(window);
    // Returns the handle as it is, null if creation failed.
    if (list == nullptr)
        return window;
    list->title = title != nullptr ? title : L"";
    list->colour = colour;
    list->secondColour = secondColour;
    list->controlId = id;
    // Until this line the record has the default type, LIST_RESTORE_FILES.
    list->type = type;
    if (drawingContext != nullptr)
        list->drawingContext = drawingContext;
    // The shared pointer keeps the inventory alive while its count is read.
    const std::shared_ptr<XInventory> current = HoldInventory();
    // The count is the index of the next free slot: with 4 rules, index 4 stands for a new fifth
    // one. An owner that edits an existing rule has to set its index afterwards.
    list->ruleIndex = current != nullptr ? current->exclusions.count : -1;
    // These two types get their content later, through SetListFolder and SetListDetail, so rows
    // passed here are ignored.
    if (type != LIST_RESTORE_FILES && type != LIST_EVENT_DETAIL) {
        // A backup name is shown in its readable form, while path keeps the raw name for whoever
        // has to find the backup.
        for (const std::wstring& text : rows)
            list->rows.push_back(ListRow{type == LIST_BACKUP_NAMES ? BackupNameOrRaw(text) : text, text, 0});
    }
    return window;
}

OrvelListState* ListRecord(HWND list)
{
    return RecordOf<OrvelListState>(list, kOrvelListClass);
}
