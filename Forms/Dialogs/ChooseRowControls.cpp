/*
 * Creates the lists, trees, edit boxes and check boxes on a dialog's pane and reads back what was
 * chosen in them. The creating functions return null when there is no pane, so a dialog kind can
 * build its controls without testing each one. On OK, PickSelectedRow turns one tree row into the
 * result text, while TakeSelectedRows replaces the caller's list with the checked rows, including
 * those marked by SelectAllRows.
 */
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Controls/List/OrvelList.h"
#include "Controls/Painters.h"
#include "Controls/Tree/OrvelTree.h"

namespace {

constexpr uint32_t kRowFace = 0xFF141414;
constexpr int kEditLimit = 498;

uint32_t WindowTextColour()
{
    const COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
    // A COLORREF keeps red in its lowest byte, while the controls take alpha, red, green, blue
    // from the top down. Red 0x11, green 0x22, blue 0x33 is 0x00332211 as a COLORREF and becomes
    // 0xFF112233 here.
    return 0xFF000000u | (static_cast<uint32_t>(GetRValue(colour)) << 16) |
           (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

} // namespace

HWND ChooseTree(const ChooseState& state, int id, RECT place, int kind)
{
    if (state.pane == nullptr)
        return nullptr;
    return CreateOrvelTree(state.pane, id, place, WindowTextColour(), kRowFace, kind, state.panePicture.context);
}

HWND ChooseList(const ChooseState& state, int id, RECT place, const wchar_t* header,
                const std::vector<std::wstring>& rows, int type)
{
    if (state.pane == nullptr)
        return nullptr;
    return CreateOrvelList(state.pane, id, place, header, WindowTextColour(), kRowFace, rows,
                           state.panePicture.context, type);
}

HWND ChooseEdit(const ChooseState& state, int id, RECT place, const std::wstring& text)
{
    if (state.pane == nullptr)
        return nullptr;
    // The right and bottom of the rectangle are passed as width and height. For a child window the
    // menu argument carries the control id, which comes back in WM_COMMAND.
    return CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                           place.left, place.top, place.right, place.bottom, state.pane,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

HWND ChooseCheckBox(const ChooseState& state, int x, int y, bool checked)
{
    if (state.pane == nullptr)
        return nullptr;
    const HWND box = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, x, y, 13,
                                     13, state.pane, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_CHOOSE_CHECK)),
                                     GetModuleHandleW(nullptr), nullptr);
    // BS_AUTOCHECKBOX flips itself on a click, so a command handler that reads BM_GETCHECK already
    // sees the new state.
    if (box != nullptr)
        SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    return box;
}

std::wstring ChooseEditText(HWND edit)
{
    if (edit == nullptr)
        return std::wstring();
    // GetWindowTextW counts the terminator in the size it is given: 499 places hold at most 498
    // characters, and longer text is cut.
    wchar_t text[kEditLimit + 1] = {};
    const int length = GetWindowTextW(edit, text, kEditLimit + 1);
    return std::wstring(text, length > 0 ? static_cast<size_t>(length) : 0);
}

int32_t PickSelectedRow(ChooseState& state)
{
    state.resultText.clear();
    const OrvelTreeState* tree = TreeRecord(state.mainTree);
    // The sign is tested before the cast, since -1 as size_t would be a huge index. The upper test
    // covers a selection beyond the present rows.
    if (tree != nullptr && tree->selectedRow >= 0 && static_cast<size_t>(tree->selectedRow) < tree->rows.size())
        state.resultText = tree->rows[static_cast<size_t>(tree->selectedRow)].path;
    return CHOOSE_OK;
}

int32_t TakeSelectedRows(ChooseState& state)
{
    std::vector<std::wstring> chosen;
    if (const OrvelListState* list = ListRecord(state.mainTree)) {
        for (const ListRow& row : list->rows)
            if ((row.flags & ROW_CHECKED) != 0)
                chosen.push_back(row.path);
    }
    // The caller's list is replaced even when no row is checked or the list has no record; it is
    // then left empty.
    if (state.callerList != nullptr)
        *state.callerList = chosen;
    return chosen.empty() ? CHOOSE_CANCEL : CHOOSE_OK;
}

void SelectAllRows(ChooseState& state)
{
    if (state.callerList != nullptr)
        state.callerList->clear();
    OrvelListState* list = ListRecord(state.mainTree);
    if (list == nullptr)
        return;
    for (ListRow& row : list->rows)
        row.flags |= ROW_CHECKED;
    // The flags were set directly in the records, so the count has to be brought in line and the
    // window told to repaint.
    list->checkedCount = static_cast<int32_t>(list->rows.size());
    InvalidateRect(list->window, nullptr, FALSE);
}
