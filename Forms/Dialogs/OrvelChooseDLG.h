#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Forms/Dialogs/FloatingWindow.h"

class XExclusion;
struct OrvelTreeState;

// The floating choose dialog through which every question outside a page is asked: a message, an
// OK/CANCEL or three-way question, the progress box, the daily schedule, a custom exclusion, rows
// of a tree or list, volume mappings, backup destinations. Each opening call makes one dialog on
// the calling thread, which owns its windows and whose modal wait serves them.

enum ChooseKind : int32_t {
    CHOOSE_KIND_PICK = 0,
    CHOOSE_KIND_MESSAGE = 1,
    CHOOSE_KIND_MULTI = 2,
    CHOOSE_KIND_PROGRESS = 3,
    CHOOSE_KIND_SCHEDULE = 5,
    CHOOSE_KIND_EXCLUSION = 6,
    CHOOSE_KIND_MAPPING = 7,
    CHOOSE_KIND_DESTINATIONS = 8,
};

enum ChooseResult : int32_t { CHOOSE_CANCEL = 0, CHOOSE_OK = 1, CHOOSE_SECOND = 2 };

// Commands and controls of the dialog window.
enum ChooseId : int {
    IDC_ORB_MENU = 153,
    IDC_CHOOSE_LABEL = 153,
    IDC_CHOOSE_MAIN = 154,
    IDC_CHOOSE_EXIT = 155,
    IDC_CHOOSE_OK = 156,
    IDC_CHOOSE_CANCEL = 157,
    IDC_CHOOSE_SELECTALL = 158,
    IDC_CHOOSE_CLOSE = 159,
    IDC_CHOOSE_TITLE = 161,
    IDC_CHOOSE_TEXT = 162,
    IDC_CHOOSE_THIRD = 163,
    IDC_CHOOSE_TIME = 168,
    IDC_CHOOSE_UP = 169,
    IDC_CHOOSE_DOWN = 170,
    IDC_CHOOSE_CHECK = 171,
    IDC_CHOOSE_TREE = 175,
    IDC_CHOOSE_FILES = 176,
    IDC_CHOOSE_SPLIT = 177,
    IDC_CHOOSE_CAPTION1 = 179,
    IDC_CHOOSE_CAPTION2 = 180,
    IDC_CHOOSE_MAPPED = 188,
    IDC_CHOOSE_FIRST = 190,
    IDC_CHOOSE_SECOND = 191,
    IDC_CHOOSE_EDIT = 1011,
    IDC_CHOOSE_EDIT2 = 1012,
    IDC_CHOOSE_PROGRESS = 1016,
    IDC_CHOOSE_VOLUMES = 1020,
};

// One open dialog: what a FloatingWindow holds, and the dialog's own result text, the caller's list
// and its controls (null where the kind made none; operations on a null handle are skipped). Shared
// by the opener and the frame; on the dialog's thread, except the atomics of FloatingWindow.
struct ChooseState : FloatingWindow {
    std::wstring resultText;
    std::vector<std::wstring>* callerList = nullptr;
    // The exclusion row a custom-exclusion dialog added; -1 when the table refused the row.
    int32_t newExclusionRow = -1;

    // What the kind adds to the generic commands: its own commands (true when handled), the result
    // of OK (CHOOSE_OK without one), and what CANCEL undoes before the dialog closes.
    std::function<bool(ChooseState&, int id, int code)> kindCommand;
    std::function<int32_t(ChooseState&)> onOk;
    std::function<void(ChooseState&)> onCancel;

    HWND okButton = nullptr;
    HWND upButton = nullptr;
    HWND downButton = nullptr;
    HWND timeLabel = nullptr;
    HWND cancelButton = nullptr;
    HWND titleLabel = nullptr;
    HWND secondLabel = nullptr;
    HWND thirdLabel = nullptr;
    HWND mainTree = nullptr;
    HWND selectAllButton = nullptr;
    HWND progressBar = nullptr;
    HWND edit = nullptr;
    HWND check = nullptr;
    HWND extraList1 = nullptr;
    HWND extraList2 = nullptr;
    HWND edit2 = nullptr;
    HWND splitter = nullptr;
    HWND firstCaption = nullptr;
    HWND secondCaption = nullptr;

    void Layout(int frameWidth, int frameHeight) override;
};

// The global instance: the handles of the most recently created dialog, and the values an opening
// call saves so that CANCEL can put them back. The saving calls (schedule, drives, destinations,
// exclusion) run on the user-interface thread only; the handles are atomic.
class OrvelChooseDLG {
public:
    OrvelChooseDLG() = default;
    ~OrvelChooseDLG();
    OrvelChooseDLG(const OrvelChooseDLG&) = delete;
    OrvelChooseDLG& operator=(const OrvelChooseDLG&) = delete;

    // Creates the frame and the dialog window of one dialog of `kind`, width x height, centred on the
    // main frame (on the desktop's work area without one), with the orbs and caption, shown, and
    // counted among the modal windows. The state, with null windows when the dialog could not be made
    // (it is then completed with CANCEL).
    std::shared_ptr<ChooseState> Create(int width, int height, int kind);

    // The opening calls; each returns when its dialog has closed, except the progress box.
    bool AskOkCancel(std::wstring text);
    int AskThreeWay(std::wstring title, std::wstring text, std::wstring first, std::wstring second);
    void ShowChooseMessage(std::wstring text);
    // The progress box's dialog window, at once (its state stays with its windows).
    HWND ShowProgressBox(std::wstring text);
    std::shared_ptr<ChooseState> OpenProgressBox(std::wstring text);
    void ChooseSchedule();
    // A custom exclusion: the dialog adds one row to the exclusion table and its fields (starting
    // with `directory` and `file`) write that row as they change; OK keeps it (both fields empty:
    // the row goes), CANCEL removes it and leaves "Excludes.cfg" as it was. With a full table the
    // status line says so and no dialog opens.
    void ChooseCustomExclusion(std::wstring directory, std::wstring file);
    // The volume mapping over the restore view's tree; its lists and check box may rebuild that tree.
    int ChooseVolumeMapping(OrvelTreeState& tree);
    // The destinations chooser: edits the user's repository text and list in place, with the
    // destination-choice flag set while it is open (the caller clears it after its own follow-up);
    // CANCEL puts the text, the lists and the history folders back. The result (1 for OK).
    static int ChooseBackupDestinations();
    // The drives to back up, checked in a tree that edits the options' drive list in place; CANCEL
    // puts the list back.
    void ChooseBackupDrives();
    // The folder chosen in the restore-target tree; empty on CANCEL or when none was selected.
    std::wstring ChooseRestoreDestination();
    // Several rows of a list: the result; after OK with a selection `rows` holds the chosen ones in
    // row order (backup names unformatted), after anything else it is empty.
    int ChooseMissingBackups(std::vector<std::wstring>& rows);
    int ChooseFromList(std::wstring title, std::wstring text, std::wstring header, std::vector<std::wstring>& rows);

    // Saved for CANCEL.
    std::string savedRepositoryText;
    std::vector<std::string> savedRepositories;
    std::vector<std::string> savedRepositoryKeys;
    std::vector<std::wstring> savedHistoryFolders;
    SYSTEMTIME savedSchedule = {};
    uint8_t savedDailyBackup = 0;
    int32_t newExclusionRow = -1;
    std::vector<std::wstring> savedDrives;

    std::atomic<HWND> dialog{nullptr};
    std::atomic<HWND> frame{nullptr};

private:
    int32_t Wait(ChooseState& state);
    int32_t WaitForRows(ChooseState& state, std::vector<std::wstring>& rows);
};

extern OrvelChooseDLG g_ChooseDlg;

// Registers "ORVELTRANSDLG" (the frame) and "ORVELDLG" (the dialog window).
void RegisterChooseDLG();
LRESULT CALLBACK ChooseDLGProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ChooseDLGTransProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The state of a dialog window or frame of the calling thread; null otherwise.
ChooseState* ChooseRecord(HWND window);

// The controls the frame's size moves.
enum class ChooseRole { Cancel, Ok, Main, Title, FirstCaption, SecondCaption, FirstEdit, SecondEdit, ExtraList, Splitter };
// Where a control of a kind goes when the frame is W x H: its new rectangle (x, y, width, height)
// from its current one (x, y, width, height relative to the frame). False when the kind does not
// move it.
bool ChooseControlPlace(int kind, ChooseRole role, int frameWidth, int frameHeight, const RECT& current, RECT& place);

// Writes the options' scheduled time into the label ("11:58 PM", Forms/Options/ScheduleTime.h), in
// white.
void ShowScheduleTime(HWND label);

// Brings the hidden or minimised program back before a question.
void BringProgramBack();

// Records the kind and the minimum size an opening call wants (kinds 1 and 3 can't be resized).
void RecordKind(ChooseState& state, int kind, int width, int height);
// The dialog's controls, as every kind makes them: buttons in the standard colours, plain labels in
// the dialog's text colour (alignment and line alignment as GDI+ takes them: 0 near, 1 centre),
// drawing into the dialog window's own picture.
HWND ChooseButton(const ChooseState& state, int id, RECT place, const wchar_t* caption);
HWND ChooseLabel(const ChooseState& state, int id, RECT place, const std::wstring& text, int alignment,
                 int lineAlignment, int fontSize);

// True while a dialog that edits the schedule, the drive list or the destinations in place is open:
// the scheduler starts nothing then.
bool SettingsDialogOpen();

// Counts such a dialog while it lives.
class SettingsDialogScope {
public:
    SettingsDialogScope();
    ~SettingsDialogScope();
    SettingsDialogScope(const SettingsDialogScope&) = delete;
    SettingsDialogScope& operator=(const SettingsDialogScope&) = delete;
};

// Removes exclusion `row` (a user rule in use): the rows after it move up one place, the vacated
// last row is emptied, the count drops by one and the table is saved. False (nothing changed) for
// any other row.
bool RemoveExclusionRow(XExclusion& table, int32_t row);

// The row controls of the list and tree kinds, on the dialog window (null without one): a tree or
// list in the dialog's colours, an edit field with a client edge.
HWND ChooseTree(const ChooseState& state, int id, RECT place, int kind);
HWND ChooseList(const ChooseState& state, int id, RECT place, const wchar_t* header,
                const std::vector<std::wstring>& rows, int type);
HWND ChooseEdit(const ChooseState& state, int id, RECT place, const std::wstring& text);
// The system check box (command 171, 13 x 13) at (x, y).
HWND ChooseCheckBox(const ChooseState& state, int x, int y, bool checked);
// An edit field's text, at most 498 characters.
std::wstring ChooseEditText(HWND edit);
// OK of a pick: the selected tree row's path becomes the result text (empty without one).
int32_t PickSelectedRow(ChooseState& state);
// OK of a multi-select: the caller's list becomes the selected rows' paths in row order; CANCEL
// when none is selected.
int32_t TakeSelectedRows(ChooseState& state);
// SELECT ALL: every row of the main list selected, the caller's list emptied (OK fills it again).
void SelectAllRows(ChooseState& state);
