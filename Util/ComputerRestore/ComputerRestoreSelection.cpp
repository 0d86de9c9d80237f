/*
 * Walks through the backed-up disks and, for each, lets the user choose a drive, prepares it and
 * records its volumes as destinations. The results go into two parallel lists in call.args, where
 * a root and the destination at the same index belong together. call.chosenDrives carries each
 * choice to the next round, so one drive can't serve two disks. The first step that fails ends the
 * walk, and the lists may then be partly filled.
 */
#include "Util/ComputerRestore/ComputerRestoreSelection.h"

#include "Class/BootRecordSafety.h"
#include "Class/XCache.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/ComputerRestore/ComputerRestoreBootRecords.h"
#include "Util/ComputerRestore/ComputerRestoreTargets.h"
#include "Base/DialogPort.h"
#include "Util/ComputerRestore/DiskMatching.h"
#include "Base/TextConvert.h"

#include <cwctype>

namespace {

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

// The drives not chosen yet, told apart by device path: after a master boot record was written
// the rescan may read a drive's model or serial differently, and the drive must stay chosen. A
// drive holding a local repository (the one this restore reads from among them) is never offered.
std::vector<std::wstring> OfferedRows(const ComputerRestoreCall& call)
{
    std::vector<std::wstring> rows;
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    for (const XCacheDriveRef& drive : state->drives) {
        // The key must be upper-cased just as ChooseDrive does on insertion, or a path spelled in
        // another case would be offered again.
        if (call.chosenDrives.count(Upper(drive->path)) == 0 && !DiskHoldsLocalRepository(drive->path))
            rows.push_back(DriveRow(*drive));
    }
    return rows;
}

std::wstring JoinLines(const std::vector<std::wstring>& names)
{
    std::wstring text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? L"" : L"\n") + names[i];
    return text;
}

// Asks for the drive of `disk`; false when the user cancelled (already reported).
bool ChooseDrive(ComputerRestoreCall& call, BackupDisk& disk, std::wstring& row)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"Select Destination for MBR %s containing %s\n",
         HashToHex(disk.MbrHash).c_str(), FormatParenList(disk.DriveNames).c_str());
    std::vector<std::wstring> rows = OfferedRows(call);
    const std::wstring text =
        L"Please choose the Physical Drive to restore the following Volumes.\n\n" + JoinLines(disk.DriveNames);
    // The chosen row is read back from the front of the same list, so an empty list counts as a
    // cancel and never reaches front().
    if (ChooseFromList(L"Restore Destination", text, L"Physical Hard Drive(s)", rows) == 0 || rows.empty()) {
        XLOG(LogLevelError, kComputerRestoreLog, L"User chose to cancel computer restore\n");
        ShowChooseMessage(L"Restore Computer Canceled");
        return false;
    }
    row = rows.front();
    XLOG(LogLevelError, kComputerRestoreLog, L"User Selected Physical Drive %s\n", row.c_str());
    std::vector<std::wstring> pieces;
    // Relies on the layout made by DriveRow: "\\.\PhysicalDrive1 [Disk A - 77]" splits at the
    // spaces, and the first piece is the device path. Spaces in the model don't matter.
    Tokenize(row, pieces, L" ");
    disk.TargetDisk = pieces.empty() ? std::wstring() : pieces.front();
    call.chosenDrives.insert(Upper(disk.TargetDisk));
    return true;
}

// An equal hash means the partition table already fits, so nothing is written or formatted and the
// volumes are only mapped. Otherwise RestoreDiskBootRecord does the mapping as its last step.
bool PrepareDrive(ComputerRestoreCall& call, BackupDisk& disk, const std::wstring& row)
{
    if (!CompareMBRHash(disk.MbrHash, disk.TargetDisk))
        return RestoreDiskBootRecord(call, disk, row);
    if (CheckandMapVols(disk))
        return true;
    ShowChooseMessage(L"There are not enough volumes on this drive.\n You must restore the Master Boot Record\n");
    return false;
}

bool MapTargets(ComputerRestoreCall& call, const BackupDisk& disk)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"Target Volumes %i \n", static_cast<int>(disk.TargetVolumes.size()));
    // Target volume j takes backup volume j, and the loop ends with the shorter of the two lists.
    for (size_t j = 0; j < disk.TargetVolumes.size() && j < disk.Drives.size(); ++j) {
        // A volume is recorded only after it was checked and its boot record dealt with, so a
        // failure here leaves no entry for it.
        if (!PrepareTargetVolume(call, disk, j))
            return false;
        const std::wstring destination = DestinationOfVolume(disk.TargetVolumes[j]);
        call.args->roots.push_back(disk.Drives[j]);
        call.args->destinations.push_back(destination);
        XLOG(LogLevelError, kComputerRestoreLog,
             L"Restore Mapped Source Volume %s to Physical Drive %s Destination Volume %s\n",
             disk.DriveNames[j].c_str(), disk.TargetDisk.c_str(), destination.c_str());
        // The automatic attempt may have cleared this flag; a volume mapped by hand sets it again.
        call.flags.allVolumesMapped = true;
    }
    return true;
}

} // namespace

bool SelectDestinations(ComputerRestoreCall& call)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"Restore Computer Physical Drive Destination Selection\n");
    // The automatic attempt fills the same lists. Without clearing them, its pairs would be
    // restored along with the ones chosen here.
    call.args->roots.clear();
    call.args->destinations.clear();
    call.chosenDrives.clear();
    for (BackupDisk& disk : call.disks) {
        std::wstring row;
        if (!ChooseDrive(call, disk, row) || !PrepareDrive(call, disk, row) || !MapTargets(call, disk))
            return false;
    }
    return true;
}
