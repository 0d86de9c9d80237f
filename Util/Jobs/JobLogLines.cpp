/*
 * Writes the volumes and drive names of the current job to the log. Both functions only read
 * g_Inventory and stop after their heading when it is null, so a heading with nothing below it
 * means no inventory or empty lists.
 */
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Util/Backup/BackupJob.h"

#include <string>

namespace {

// A drive may lack some of its names; null becomes an empty text here, so the log shows a blank
// instead of reading through a null pointer.
std::wstring TextOf(const XString* name)
{
    return name == nullptr ? std::wstring() : XWString(name);
}

} // namespace

void LogDrives()
{
    XLOG(LogLevelError, L"LogDrives", L"******LogDrives:\n");
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return;
    int number = 1;
    // Follows the linked list and counts from 1, whereas LogSrcDest numbers its entries by index
    // from 0.
    for (const XDrive* drive = inventory->firstVolume; drive != nullptr; drive = drive->next, ++number) {
        XLOG(LogLevelError, L"LogDrives", L"XDrive %i: Name : %s\n", number, TextOf(drive->name).c_str());
        XLOG(LogLevelError, L"LogDrives", L"           GN   : %s \n", TextOf(drive->shadowPath).c_str());
        XLOG(LogLevelError, L"LogDrives", L"           RN   : %s \n", TextOf(drive->restoreName).c_str());
        XLOG(LogLevelError, L"LogDrives", L"           RGN  : %s \n", TextOf(drive->restoreScanPath).c_str());
    }
}

void LogSrcDest()
{
    XLOG(LogLevelError, L"LogSrcDest", L"******LogSrcDest:\n");
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return;
    for (size_t i = 0; i < inventory->sourceDriveNames.size(); ++i)
        XLOG(LogLevelError, L"LogSrcDest", L"Source Drive %i Name: %s\n", static_cast<int>(i),
             inventory->sourceDriveNames[i].c_str());
    for (size_t i = 0; i < inventory->destinationDriveNames.size(); ++i)
        XLOG(LogLevelError, L"LogSrcDest", L"Destination %i Drive Name: %s\n", static_cast<int>(i),
             inventory->destinationDriveNames[i].c_str());
}
