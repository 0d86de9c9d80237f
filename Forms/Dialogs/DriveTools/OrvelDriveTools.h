#pragma once
#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "Forms/Dialogs/DriveTools/DriveToolsCommands.h"
#include "Forms/Dialogs/FloatingWindow.h"

class XInventory;
struct XDir;

// The drive tools window: a modal floating window that the restore explorer's tree opens from the
// ">" button of a drive or volume row. It shows what the drive cache knows of the row's drive and
// carries the seven boot-record buttons, whose reports replace that text. User-interface thread
// only; one window is open at a time.

// Controls of the window that send commands besides the seven boot-record buttons.
constexpr int IDC_DT_MENU = IDC_FLOATING_MENU; // the "O" orb; the labels carry this id too
constexpr int IDC_DT_EXIT = IDC_FLOATING_EXIT; // the "X" orb
constexpr int IDC_DT_CLOSE = 157;             // the Close button

// The seven boot-record buttons in their order on the window: GPT, VBR, MBR (first column), the
// three restores, Format.
constexpr int kDriveToolsCommandCount = 7;

// One open window: what every floating window holds, the tree row it was opened for and its
// controls. Shared by the opener and the frame; it goes with the opener's reference after the
// windows went.
struct DriveToolsState : FloatingWindow {
    std::wstring resultText;
    DriveToolsRow row;
    // A command runs: the window and its frame are disabled, and commands and closes are ignored.
    bool running = false;

    HWND titleLabel = nullptr;
    HWND informationLabel = nullptr;
    HWND closeButton = nullptr;
    std::array<HWND, kDriveToolsCommandCount> commandButtons = {};

    void Layout(int frameWidth, int frameHeight) override;
};

class OrvelDriveTools {
public:
    // Makes the frame and the window, 500 x 600 centred on the main frame, with the orbs and the
    // caption, shown, and counted among the modal windows (the main windows are disabled). A state
    // without windows (logged, the main windows left as they were) when they could not be made.
    std::shared_ptr<DriveToolsState> Create();

    // The windows of the open drive tools window; null while none is open.
    std::atomic<HWND> window{nullptr};
    std::atomic<HWND> frame{nullptr};
};
extern OrvelDriveTools g_DriveTools;

// Registers "ORVELTRANSDT" (the frame) and "ORVELDT" (the window). Once, at start-up.
void RegisterDriveTools();

// Opens the window for the tree row `path` (a drive's device path, a volume's mount path or its
// GUID path with a backslash), the tree's inventory and the row's backed-up volume root (or none),
// shows the drive information and returns when the window has closed. Its modal wait dispatches
// the thread's messages meanwhile; a successful Restore MBR rebuilds the restore explorer's tree.
void OpenDriveTools(const std::wstring& path, XInventory* inventory, XDir* node);
