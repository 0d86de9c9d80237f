#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Controls/RowView.h"

class XInventory;
class XExclusion;
struct XDir;

// The owner-drawn list: a header and rows of files, backup names, exclusions or volumes with the
// tree's row look, or one detail text. Like the tree it sends no notifications: it acts on its
// owners' controls and the exclusion table and posts status texts.

constexpr wchar_t kOrvelListClass[] = L"OrvelList";

enum ListType : int32_t {
    LIST_RESTORE_FILES = 0,
    LIST_BACKUP_NAMES = 1,
    LIST_EXCLUSIONS = 2,
    LIST_CHOOSER = 3,
    LIST_EVENT_DETAIL = 4,
    LIST_BACKUP_VOLUMES = 5,
    LIST_MAPPED_DRIVES = 6,
};

struct ListRow {
    std::wstring text;
    std::wstring path;
    uint32_t flags = 0;
};

// One per list window, made at WM_NCCREATE and freed at WM_NCDESTROY. Used on the window's thread
// only; owners set the inventory and read the rows, the selection and the folder node directly.
struct OrvelListState final : RowViewState {
    OrvelListState() { thumbExtra = kListThumbExtra; }

    uint32_t colour = 0;
    uint32_t secondColour = 0;
    // The folder listed, ending in a backslash.
    std::wstring folder;
    // The window text given at creation: the header of types 1, 5 and 6.
    std::wstring title;
    // The backup whose exclusion table and files the list uses; held alive with the folder node.
    std::shared_ptr<XInventory> inventory;
    int32_t hotRow = -1;
    int32_t selectedRow = -1;
    int32_t checkedCount = 0;
    // The exclusion rule a custom-exclusion dialog edits (-1: none).
    int32_t ruleIndex = -1;
    int32_t type = LIST_RESTORE_FILES;
    std::wstring detail;
    std::vector<ListRow> rows;
    XDir* folderNode = nullptr;

    int RowCount() const override { return type == LIST_EVENT_DETAIL ? 0 : static_cast<int>(rows.size()); }
    void PaintRowSlot(int row, int slot) override;
    int LowestSlot() const override { return visibleRows + 1; }
};

void RegisterOrvelList();
// Creates a list of `type` at `place` (x, y, width, height) with its initial rows; null when no
// window could be made.
HWND CreateOrvelList(HWND parent, int id, const RECT& place, const wchar_t* title, uint32_t colour,
                     uint32_t secondColour, const std::vector<std::wstring>& rows, HDC drawingContext, int type);
OrvelListState* ListRecord(HWND list);

// Lists the files of `folder` (compared with `node` of the backup in type 0). Returns true.
bool SetListFolder(HWND list, const std::wstring& folder, XDir* node);
void SetListDetail(HWND list, const std::wstring& text);
// One row per text; the row at `select` is checked and selected. Returns true.
bool SetListRows(HWND list, const std::vector<std::wstring>& texts, int select);
void RefreshListExclusions(HWND list);

// "Backup at MM/DD/YYYY hh:mm:ss" from "<user>-YYYY-MM-DD-hh-mm-ss.<ext>". Throws
// std::out_of_range for a name of fewer than seven fields.
std::wstring FormatBackupName(const std::wstring& name);
// The same, or the name itself where it has too few fields.
std::wstring BackupNameOrRaw(const std::wstring& name);

void FillListFromFolder(OrvelListState& list);
// Where the detail text of type 4 is laid out (left, top, right, bottom): below the header, as high
// as the space there, so that a narrow pane cuts no line; of no width, so lines run on unwrapped.
RECT ListDetailArea(int width, int height);
void PaintList(OrvelListState& list);
void PaintListRow(OrvelListState& list, int row, int slot);

XExclusion* ListExclusions(OrvelListState& list);

LRESULT CALLBACK OrvelListWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
