#pragma once
#include <windows.h>

#include <string>

class XInventory;
struct XDir;

// Stand-ins for the shell's windows, pages and services that later work replaces, each doing the
// least the start-up needs.

// The pages' windows and creators, which the shell's files reach through here.
#include "Forms/Pages/Pages.h"

// Window classes of controls and dialogs not built yet (stand-ins: each class registered with the
// default procedure, so templates naming it still load).
void RegisterDriveTools();

// Opens the drive tools window on a drive or volume row (stand-in: Forms/Shell/DriveToolsStandIn.cpp,
// which only logs the call). It runs a modal loop and may rebuild the calling tree.
void OpenDriveTools(const std::wstring& path, XInventory* inventory, XDir* node);

