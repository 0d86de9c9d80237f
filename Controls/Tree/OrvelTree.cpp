/*
 * Window procedure, class registration and creation of the tree control. Messages pass through the
 * failure guard to TreeMessage, which looks up the window's record and hands painting and mouse
 * input to functions that work on that record. The record is made while the window is being
 * created, so CreateOrvelTree can fill in its kind and colours as soon as the window exists, and
 * only then build the rows.
 */
#include "Controls/Tree/OrvelTree.h"

#include "Class/XInventory.h"
#include "Controls/ControlFailure.h"
#include "Controls/ControlWindow.h"
#include "Controls/OwnerControls.h"
#include "Controls/Tree/TreeMouse.h"
#include "Class/JobState.h"

#include <windowsx.h>

namespace {

const FailureTexts kTreeTexts = {L" Error on OrvelTree : %s \n", L"Error on OrvelTree Exception %s\n",
                                 L"Error on OrvelTree SE Exception \n"};

// Answering FALSE to WM_NCCREATE makes Windows abandon the creation, so a window never lives on
// without its record.
LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::unique_ptr<OrvelTreeState> tree = NewRecord<OrvelTreeState>(window);
    if (tree == nullptr)
        return FALSE;
    tree->parent = creation.hwndParent;
    // For a child window the menu field of the creation data carries the control id.
    tree->controlId = static_cast<int32_t>(reinterpret_cast<INT_PTR>(creation.hMenu));
    SetTextFromCreation(window, creation);
    StoreRecord(window, std::move(tree));
    return TRUE;
}

// Shown inside the restore explorer: nothing is chosen yet.
void OnShown(OrvelTreeState& tree)
{
    if (tree.kind != TREE_RESTORE_VIEW || OwnerControl(tree.window, OwnerId::kExplorerRestore) == nullptr)
        return;
    SetRestoreChoice(tree.window, RestoreChoice::None);
    SetDestinationText(tree.window, L"");
    SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerRestore, true);
    SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerChange, true);
}

LRESULT TreeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    // Windows sends some messages before WM_NCCREATE, when no record exists yet; they get the
    // default handling.
    OrvelTreeState* tree = SlotRecord<OrvelTreeState>(window);
    if (tree == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        PaintTree(*tree);
        return 0;
    // Claims the background is erased, so that no blank fill flickers before PaintTree draws.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        return 0;
    case WM_SHOWWINDOW:
        if (wParam)
            OnShown(*tree);
        break;
    case WM_NCDESTROY:
        // `tree` dangles from here on; only the window handle may be used below.
        FreeRecord<OrvelTreeState>(window);
        break;
    case WM_MOUSEMOVE:
        OnTreeMouseMove(*tree, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONDOWN:
        OnTreePress(*tree, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONUP: {
        // Read before the release is handled: letting go after a drag must not also count as a
        // click on whatever row is under the mouse.
        const bool dragged = tree->dragging != 0;
        OnTreeRelease(*tree);
        if (!dragged)
            OnTreeLeftClick(*tree, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        // The click may have destroyed the window (an owner closing): its record is gone then.
        if (!IsWindow(window))
            return 0;
        break;
    }
    case WM_RBUTTONUP: {
        const bool dragged = tree->dragging != 0;
        OnTreeRelease(*tree);
        if (!dragged)
            OnTreeRightClick(*tree, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        if (!IsWindow(window))
            return 0;
        break;
    }
    case WM_MOUSEWHEEL:
        OnTreeWheel(*tree, GET_WHEEL_DELTA_WPARAM(wParam));
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK OrvelTreeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardControlProc(ORVEL_PROC_SITE(L"OrvelTreeWndProc"), kTreeTexts, window, message, wParam, lParam,
                            [&] { return TreeMessage(window, message, wParam, lParam); });
}

void RegisterOrvelTree()
{
    RegisterControlClass(kOrvelTreeClass, OrvelTreeWndProc);
}

HWND CreateOrvelTree(HWND parent, int id, const RECT& place, uint32_t colour, uint32_t secondColour, int kind,
                     HDC drawingContext)
{
    const HWND window = CreateControlWindow(kOrvelTreeClass, L"", WS_CLIPSIBLINGS, place, parent, id);
    OrvelTreeState* tree = TreeRecord(window);
    if (tree == nullptr)
        return window;
    // Messages sent during the creation above saw the record's defaults, kind 0 among them, not
    // these values.
    tree->colour = colour;
    tree->secondColour = secondColour;
    tree->kind = kind;
    tree->controlId = id;
    tree->parent = parent;
    if (drawingContext != nullptr)
        tree->drawingContext = drawingContext;
    const std::shared_ptr<XInventory> current = HoldInventory();
    // Starts one past the last rule: with 3 rules the index is 3, which EditedRuleValid accepts as
    // the slot of a rule still to be written. Without an inventory -1 stands for no rule.
    tree->ruleIndex = current != nullptr ? current->exclusions.count : -1;
    if (kind != TREE_SESSION_LOGS)
        BuildTreeRows(*tree, true);
    return window;
}

OrvelTreeState* TreeRecord(HWND tree)
{
    return RecordOf<OrvelTreeState>(tree, kOrvelTreeClass);
}
