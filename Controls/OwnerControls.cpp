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

void SetRestoreCaption(HWND control, const wchar_t* caption)
{
    const HWND button = OwnerControl(control, OwnerId::kExplorerRestore);
    if (button == nullptr)
        return;
    SetButtonText(button, caption);
    InvalidateRect(button, nullptr, FALSE);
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
    EnumChildWindows(main, FindExplorerTree, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
