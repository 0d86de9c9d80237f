/*
 * Toggles an exclusion for the file under a right click and shows the result by the row's flag and
 * a status text. A row already flagged goes to removal, any other to adding, unless its name is
 * one of the protected images. In a chooser the work concerns the single rule being edited and the
 * owner's two edit boxes; in the file list it changes the exclusion table directly. Writing to an
 * edit box can make the owner refresh this list, so what is needed afterwards is copied first.
 */
#include "Controls/List/ListMouse.h"

#include "Class/XExclusion.h"
#include "Controls/ControlWindow.h"
#include "Controls/OwnerControls.h"
#include "Base/Progress.h"

namespace {

// The boot-record images a whole-computer restore needs: later backups must keep them.
const wchar_t* ProtectedImageRefusal(const std::wstring& name)
{
    if (name == L"MBR.Orvel.Bak")
        return L"You can't exclude the Orvel Master Boot Record File.";
    if (name == L"VBR.Orvel.Bak")
        return L"You can't exclude the Orvel Volume Boot Record File.";
    return nullptr;
}

void SetExcluded(OrvelListState& list, int row, bool excluded)
{
    uint32_t& flags = list.rows[static_cast<size_t>(row)].flags;
    flags = excluded ? (flags | ROW_EXCLUDED) : (flags & ~ROW_EXCLUDED);
}

// An index equal to count is allowed: it is the slot just after the last rule, where a new one
// goes. With 4 rules, 0 to 4 pass, as long as the index stays below the table's capacity.
bool EditedRuleValid(const OrvelListState& list, const XExclusion& exclusions)
{
    return list.ruleIndex >= 0 && list.ruleIndex <= exclusions.count && list.ruleIndex < XExclusion::kMaxRules;
}

void RemoveFileRule(OrvelListState& list, int row, XExclusion& exclusions)
{
    if (list.type == LIST_CHOOSER) {
        // The edited rule is blanked in its slot rather than removed, so the other rules keep
        // their indexes.
        if (EditedRuleValid(list, exclusions))
            exclusions.set(list.ruleIndex, L"", L"");
        SetExcluded(list, row, false);
        PostStatusText(L"File Exclusion removed.");
        // The handle is copied because the list record may not outlive the first edit-box call;
        // the second is made only if the window still has this same record.
        const HWND window = list.window;
        SetOwnerEditText(window, OwnerId::kChooseDirectory, L"");
        if (ListRecord(window) == &list)
            SetOwnerEditText(window, OwnerId::kChooseFile, L"");
        return;
    }
    // The rule is looked up by folder pattern and file name: "C:\Data\" becomes "C:\Data\*". If
    // remove returns false, the row stays marked.
    if (exclusions.remove(list.folder + L"*", list.rows[static_cast<size_t>(row)].text)) {
        SetExcluded(list, row, false);
        PostStatusText(L"File Exclusion removed.");
    } else {
        PostStatusText(L"You can't remove system exclusions.");
    }
}

void AddFileRule(OrvelListState& list, int row, XExclusion& exclusions)
{
    // A copy, not a reference: the first edit-box call may rebuild the rows before the name is
    // passed to the second.
    const std::wstring name = list.rows[static_cast<size_t>(row)].text;
    if (list.type == LIST_CHOOSER) {
        // The flag is set before the edit boxes are told, while the row index still fits the rows.
        // This branch does not write to the table itself.
        SetExcluded(list, row, true);
        PostStatusText(L"File Excluded.");
        const HWND window = list.window;
        SetOwnerEditText(window, OwnerId::kChooseDirectory, list.folder);
        if (ListRecord(window) == &list)
            SetOwnerEditText(window, OwnerId::kChooseFile, name);
        return;
    }
    // A full table keeps nothing, so nothing may look excluded; a refused duplicate is excluded
    // already.
    if (exclusions.count >= XExclusion::kMaxRules) {
        PostStatusText(L"Exclusion not added: the table is full.");
        return;
    }
    exclusions.add(list.folder, name);
    SetExcluded(list, row, true);
    PostStatusText(L"File Excluded.");
}

} // namespace

// Only the file lists take exclusions: a rule made from a backup name, a volume or an exclusion
// text would exclude nothing the user meant, or everything.
void OnListRightClick(OrvelListState& list, int x, int y)
{
    (void)x;
    if (list.type != LIST_RESTORE_FILES && list.type != LIST_CHOOSER)
        return;
    const int row = ListRowAt(list, y);
    if (row < 0)
        return;
    // Null when the list has no inventory of its own and there is no current one; then there is no
    // table to change.
    XExclusion* exclusions = ListExclusions(list);
    if (exclusions == nullptr)
        return;
    const HWND window = list.window;
    // This reference is read only up to the choice of branch, since both handlers can cause the
    // rows to be rebuilt.
    const ListRow& clicked = list.rows[static_cast<size_t>(row)];
    if ((clicked.flags & ROW_EXCLUDED) != 0) {
        RemoveFileRule(list, row, *exclusions);
    } else if (const wchar_t* refusal = ProtectedImageRefusal(clicked.text)) {
        PostStatusText(refusal);
        return;
    } else {
        AddFileRule(list, row, *exclusions);
    }
    // The handlers can lead to the window's destruction, so only the copied handle is used here.
    if (IsWindow(window))
        InvalidateRect(window, nullptr, FALSE);
}
