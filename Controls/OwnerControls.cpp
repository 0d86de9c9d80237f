/*
 * Lets a list or tree drive the buttons, labels and edit boxes beside it without holding their
 * handles. A target is looked up by id among the children of the caller's own parent, and when it
 * is missing the setters do nothing. The Restore button carries its choice as a window property,
 * which RestoreButtonChoice reads back. The search for the restore tree starts with the same
 * sibling lookup, then goes on below the main window.
 */
#include "Controls/OwnerControls.h"

#include "Controls/ControlWindow.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/ControlHost.h"

HWND OwnerControl(HWND control, int id)
{
    const HWND parent = GetParent(control);
    return parent != nullptr ? GetDlgItem(parent, id) : nullptr;
}

namespace {

// The button's choice, kept on the button as a window property (None when absent).
constexpr wchar_t kRestoreChoiceProperty[] = L"OrvelRestoreChoice";

} // namespace

const wchar_t* RestoreChoiceCaption(RestoreChoice choice)
{
    switch (choice) {
    case RestoreChoice::Computer:
        return L"Restore Computer";
    case RestoreChoice::Drive:
        return L"Restore Drive";
    case RestoreChoice::Folder:
        return L"Restore Folder";
    case RestoreChoice::File:
        return L"Restore File";
    case RestoreChoice::Files:
        return L"Restore Files";
    case RestoreChoice::None:
        break;
    }
    // None and a value outside the enumeration both end here, so the caption is never null.
    return L"Restore";
}

void SetRestoreButtonChoice(HWND button, RestoreChoice choice)
{
    if (button == nullptr)
        return;
    // The property holds the value itself, no handle: nothing to remove when the button goes.
    SetPropW(button, kRestoreChoiceProperty, reinterpret_cast<HANDLE>(static_cast<intptr_t>(choice)));
    SetButtonText(button, RestoreChoiceCaption(choice));
    InvalidateRect(button, nullptr, FALSE);
}

RestoreChoice RestoreButtonChoice(HWND button)
{
    if (button == nullptr)
        return RestoreChoice::None;
    const intptr_t value = reinterpret_cast<intptr_t>(GetPropW(button, kRestoreChoiceProperty));
    // None is 0, which is also what GetPropW returns for a missing property. Files is the upper
    // bound: a value added to the enumeration after it would read back as None unless this test
    // moves too.
    if (value < static_cast<intptr_t>(RestoreChoice::None) || value > static_cast<intptr_t>(RestoreChoice::Files))
        return RestoreChoice::None;
    return static_cast<RestoreChoice>(value);
}

void SetRestoreChoice(HWND control, RestoreChoice choice)
{
    // The lookup may give null; SetRestoreButtonChoice tests for that itself.
    SetRestoreButtonChoice(OwnerControl(control, OwnerId::kExplorerRestore), choice);
}

void SetOwnerButtonDisabled(HWND control, int id, bool disabled)
{
    const HWND button = OwnerControl(control, id);
    if (button != nullptr)
        SetButtonDisabled(button, disabled ? 1 : 0);
}

void SetDestinationText(HWND control, const std::wstring& text)
{
    const HWND label = OwnerControl(control, OwnerId::kExplorerDestination);
    if (label != nullptr)
        SetLabelText(label, text.c_str(), 0xFFF0F0F0);
}

void SetOwnerEditText(HWND control, int id, const std::wstring& text)
{
    const HWND edit = OwnerControl(control, id);
    if (edit != nullptr)
        SetWindowTextW(edit, text.c_str());
}

namespace {

struct TreeSearch {
    HWND found = nullptr;
};

BOOL CALLBACK FindExplorerTree(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<TreeSearch*>(parameter);
    // Ids are unique only among siblings, and this walk crosses many parents, so the class must
    // match as well.
    if (GetDlgCtrlID(window) == OwnerId::kExplorerTree && IsWindowOfClass(window, L"OrvelTree")) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND FindRestoreViewTree(HWND list)
{
    const HWND sibling = OwnerControl(list, OwnerId::kExplorerTree);
    if (sibling != nullptr && IsWindowOfClass(sibling, L"OrvelTree"))
        return sibling;
    const HWND main = g_MainWindow;
    if (main == nullptr)
        return nullptr;
    TreeSearch search;
    // EnumChildWindows goes into nested children and returns only when the walk is over, so the
    // pointer to the local `search` stays valid throughout.
    EnumChildWindows(main, FindExplorerTree, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
