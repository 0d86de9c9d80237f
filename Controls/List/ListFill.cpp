/*
 * Builds the list's rows, either from a folder on disk or from texts an owner supplies. For a
 * folder it first readies the exclusion rules, then enumerates the disk files, adds those found
 * only in the backup node, and merges the two into one order. The exclusion table carries the
 * matching rules from the preparing step to the per-file checks, so that step has to come first.
 * Replacing the rows also resets the selection, as the old indexes would point at other files.
 */
#include "Controls/List/OrvelList.h"

#include "Class/XCatalogue.h"
#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Controls/BackupCompare.h"
#include "Base/QuietErrors.h"
#include "Base/ScopedHandle.h"

#include <unordered_set>

namespace {

// Whatever follows the last backslash is replaced: "C:\Data\" gives "C:\Data\*". Without a
// backslash the whole text is kept, so "C:" gives "C:\*".
std::wstring ListingPattern(const std::wstring& folder)
{
    const size_t slash = folder.rfind(L'\\');
    return (slash == std::wstring::npos ? folder : folder.substr(0, slash)) + L"\\*";
}

// The index may equal count, the slot of a rule not yet added, but never reach the table's
// capacity; -1 means no rule is edited.
bool EditedRuleValid(const OrvelListState& list, const XExclusion& exclusions)
{
    return list.ruleIndex >= 0 && list.ruleIndex <= exclusions.count && list.ruleIndex < XExclusion::kMaxRules;
}

// Leaves the rules that cover `directory` remembered for MatchFile: in a custom-exclusion chooser
// only the rule being edited, elsewhere every rule.
void PrepareMatches(OrvelListState& list, XExclusion& exclusions, const std::wstring& directory)
{
    if (list.type != LIST_CHOOSER) {
        exclusions.MatchDirectory(directory);
        return;
    }
    // Cleared first, so that a rule that is invalid or does not match leaves no earlier matches
    // behind for MatchFile.
    exclusions.matchedCount = 0;
    exclusions.wholeDirectory = 0;
    // The last test guards the write to element 0 below.
    if (EditedRuleValid(list, exclusions) && exclusions.MatchRule(directory, list.ruleIndex) &&
        !exclusions.matchedRules.empty()) {
        exclusions.matchedRules[0] = list.ruleIndex;
        exclusions.matchedCount = 1;
    }
}

// What one pass over the folder gathers: rows from the disk in the order found, the names already
// taken, and the backup-only rows, each with its position in the backup's file chain.
struct Listing {
    std::vector<ListRow> disk;
    std::unordered_set<std::wstring> shown;
    std::vector<std::pair<size_t, ListRow>> backupOnly;
};

void ListFiles(OrvelListState& list, XExclusion* exclusions, Listing& out)
{
    // Comparing needs the backup's node; otherwise the map stays empty and rows get no backup
    // flags.
    const bool compare = list.type == LIST_RESTORE_FILES && list.folderNode != nullptr;
    const auto byName = compare ? ChildFilesByName(list.folderNode) : std::unordered_map<std::wstring, XFile*>();
    WIN32_FIND_DATAW found;
    ScopedFindHandle find(FindFirstFileW(ListingPattern(list.folder).c_str(), &found));
    // A folder that is gone or unreadable gives no disk rows, but the caller still adds the files
    // known to the backup.
    if (!find.Valid())
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsDotEntry(found.cFileName))
            continue;
        ListRow row;
        row.text = found.cFileName;
        row.path = list.folder + row.text;
        if (exclusions != nullptr && exclusions->MatchFile(row.text))
            row.flags |= ROW_EXCLUDED;
        if (compare) {
            // The names must be equal character for character, case included; a file that differs
            // only in case does not get the backup flag here.
            const auto backedUp = byName.find(row.text);
            if (backedUp != byName.end()) {
                row.flags |= ROW_IN_BACKUP;
                if (FileChanged(backedUp->second, found))
                    row.flags |= ROW_CHANGED;
            }
        }
        // Recorded before the row is moved away, as its text is no longer usable afterwards.
        out.shown.insert(row.text);
        out.disk.push_back(std::move(row));
    } while (FindNextFileW(find.Get(), &found));
}

void AddBackupOnlyFiles(OrvelListState& list, XExclusion* exclusions, Listing& out)
{
    size_t k = 0;
    // k advances for files skipped as already shown too, so it is the place in the whole backup
    // folder, not among the missing files.
    for (XFile* file = list.folderNode->firstFile; file != nullptr; file = file->next, ++k) {
        std::wstring name = ShownNodeName(file->name);
        if (out.shown.count(name) != 0)
            continue;
        ListRow row;
        row.path = list.folder + name;
        row.flags = ROW_BACKUP_ONLY | ROW_IN_BACKUP;
        if (exclusions != nullptr && exclusions->MatchFile(name))
            row.flags |= ROW_EXCLUDED;
        // The name joins the set before it is moved into the row; a second node with the same
        // shown name is then skipped.
        out.shown.insert(name);
        row.text = std::move(name);
        out.backupOnly.emplace_back(k, std::move(row));
    }
}

// Each file only in the backup at its place in the backup's order, never past the rows.
std::vector<ListRow> MergeRows(Listing& listing)
{
    std::vector<ListRow> rows;
    rows.reserve(listing.disk.size() + listing.backupOnly.size());
    size_t next = 0;
    for (auto& placed : listing.backupOnly) {
        // Disk rows fill the places before this one. With A, C, D on disk and A, B, C in the
        // backup, B has place 1, so the result is A, B, C, D. If the disk rows run out, the file
        // simply comes next.
        while (rows.size() < placed.first && next < listing.disk.size())
            rows.push_back(std::move(listing.disk[next++]));
        rows.push_back(std::move(placed.second));
    }
    while (next < listing.disk.size())
        rows.push_back(std::move(listing.disk[next++]));
    return rows;
}

} // namespace

// The list's own backup takes precedence over the current inventory. The pointer points into that
// inventory and is valid only while it lives.
XExclusion* ListExclusions(OrvelListState& list)
{
    if (list.inventory != nullptr)
        return &list.inventory->exclusions;
    XInventory* current = g_Inventory;
    return current != nullptr ? &current->exclusions : nullptr;
}

void FillListFromFolder(OrvelListState& list)
{
    list.rows.clear();
    list.checkedCount = 0;
    // Too short even for a drive such as "C:": the list stays empty.
    if (list.folder.size() < 2)
        return;
    QuietErrors quiet;
    XExclusion* exclusions = ListExclusions(list);
    if (exclusions != nullptr)
        PrepareMatches(list, *exclusions, ListingPattern(list.folder));
    Listing listing;
    ListFiles(list, exclusions, listing);
    // Runs after the disk pass, whose set of shown names decides which backup files are missing
    // from the disk.
    if (list.type == LIST_RESTORE_FILES && list.folderNode != nullptr)
        AddBackupOnlyFiles(list, exclusions, listing);
    list.rows = MergeRows(listing);
}

bool SetListFolder(HWND window, const std::wstring& folder, XDir* node)
{
    OrvelListState* list = ListRecord(window);
    if (list == nullptr)
        return true;
    list->folder = folder;
    // Stored before the fill, which reads the node to compare files.
    list->folderNode = node;
    list->rows.clear();
    list->hotRow = list->selectedRow = -1;
    FillListFromFolder(*list);
    InvalidateRect(window, nullptr, FALSE);
    return true;
}

void SetListDetail(HWND window, const std::wstring& text)
{
    OrvelListState* list = ListRecord(window);
    if (list == nullptr)
        return;
    list->detail = text;
    InvalidateRect(window, nullptr, FALSE);
}

bool SetListRows(HWND window, const std::vector<std::wstring>& texts, int select)
{
    OrvelListState* list = ListRecord(window);
    if (list == nullptr)
        return true;
    // These rows do not come from a folder, so the old node must not be used for them.
    list->folderNode = nullptr;
    list->rows.clear();
    list->hotRow = list->selectedRow = -1;
    list->firstRow = 0;
    list->checkedCount = 0;
    for (const std::wstring& text : texts)
        list->rows.push_back(ListRow{text, text, 0});
    // An index out of range, such as -1, leaves no row checked or selected.
    if (select >= 0 && select < static_cast<int>(list->rows.size())) {
        list->rows[static_cast<size_t>(select)].flags |= ROW_CHECKED;
        list->selectedRow = select;
        list->checkedCount = 1;
    }
    InvalidateRect(window, nullptr, FALSE);
    return true;
}

void RefreshListExclusions(HWND window)
{
    OrvelListState* list = ListRecord(window);
    if (list == nullptr || list->type != LIST_CHOOSER || list->folder.empty())
        return;
    XExclusion* exclusions = ListExclusions(*list);
    if (exclusions == nullptr)
        return;
    PrepareMatches(*list, *exclusions, list->folder);
    for (ListRow& row : list->rows) {
        const bool excluded = exclusions->wholeDirectory != 0 || exclusions->MatchFile(row.text);
        // The flag is set or cleared for every row, so marks of a rule since changed disappear;
        // the other flags stay.
        row.flags = excluded ? (row.flags | ROW_EXCLUDED) : (row.flags & ~ROW_EXCLUDED);
    }
    InvalidateRect(window, nullptr, FALSE);
}
