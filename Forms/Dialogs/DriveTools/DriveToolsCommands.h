#pragma once
#include <functional>
#include <string>

class XInventory;
struct XDir;

// The seven boot-record commands of the drive tools window: views of the MBR, the GPT header and
// the VBR as the device holds them now, the restores of the images a backup saved at each volume's
// root ("MBR.Orvel.Bak", "VBR.Orvel.Bak"), the GPT view behind its question, and the quick format.
// They run on the user-interface thread, inside the window's procedure, and keep nothing between
// two commands. Every byte they write goes through the boot-record writes' and the format's
// safety checks.

// The tree row the window was opened for.
struct DriveToolsRow {
    std::wstring item;              // \\.\PhysicalDriveN, a mount path, or a GUID path and a backslash
    XInventory* inventory = nullptr; // the inventory the tree shows, or none
    XDir* node = nullptr;           // the backed-up volume's root for a volume row, or none
};

// What a command needs of the window.
struct DriveToolsActions {
    std::function<bool(const std::wstring& question)> ask; // the OK/CANCEL question: true for OK
    std::function<void(const std::wstring& text)> show;    // the information label's new text
    std::function<void()> rebuildTree;                     // the restore explorer's tree, rescanned
};

// The caption of the command `id`'s button ("Restore MBR"); empty for an id that is no command.
const wchar_t* DriveToolsCommandCaption(int id);

// Runs the command `id` (182 to 189) for `row`; false for an id that is no command. A row whose
// drive or volume is not found gets the command's caption, "No drive or volume found for " and the
// row, and for a command that writes, "Nothing was written.".
bool RunDriveToolsCommand(int id, const DriveToolsRow& row, const DriveToolsActions& actions);
