#pragma once
#include <windows.h>

#include <string>

// The owners' controls that the list and the tree drive, found by id under the control's parent:
// the restore explorer page, the choose dialogs, the Exclusions panel and the activity log.
namespace OwnerId {
constexpr int kExplorerRestore = 6003;
constexpr int kExplorerDestination = 6019;
constexpr int kExplorerChange = 6020;
constexpr int kExplorerTree = 6016;
constexpr int kExplorerList = 6017;
constexpr int kChooseDirectory = 1011;
constexpr int kChooseFile = 1012;
constexpr int kChooseFiles = 176;
constexpr int kExclusionsDelete = 174;
constexpr int kMappingVolumes = 1020;
constexpr int kMappingDrives = 188;
constexpr int kActivityDetail = 7002;
} // namespace OwnerId

// The sibling of `control` with this id; null when the parent holds none.
HWND OwnerControl(HWND control, int id);

// What the restore explorer's Restore button restores, as the last click in its tree or list chose
// it: the explorer acts on this value, the caption only shows it.
enum class RestoreChoice { None, Computer, Drive, Folder, File, Files };
// The caption that shows a choice ("Restore", "Restore Computer", "Restore Drive", ...).
const wchar_t* RestoreChoiceCaption(RestoreChoice choice);
// Gives the Restore `button` a choice and its caption.
void SetRestoreButtonChoice(HWND button, RestoreChoice choice);
// The choice `button` holds; None for one never given any.
RestoreChoice RestoreButtonChoice(HWND button);
// The same for the Restore button among the siblings of `control` (the tree's or the list's).
void SetRestoreChoice(HWND control, RestoreChoice choice);
// Whether an owner's button is enabled.
void SetOwnerButtonDisabled(HWND control, int id, bool disabled);
// The explorer's destination label, in the light text colour.
void SetDestinationText(HWND control, const std::wstring& text);
// Sets an edit box's text (the owner acts on its change notification).
void SetOwnerEditText(HWND control, int id, const std::wstring& text);

// The restore view tree the volume-mapping lists work on: the one among the list's siblings, else
// the one of the restore explorer under the main window; null when there is none.
HWND FindRestoreViewTree(HWND list);
