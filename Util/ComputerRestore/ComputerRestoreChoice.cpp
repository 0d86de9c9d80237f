/*
 * Turns the count of physical drives and the result of the matching into one of three outcomes:
 * automatic, manual or give up. Equal counts lead to a plain confirmation, spare drives to a
 * choice between rollback and manual selection, and too few drives end the restore. The matching
 * flags start out true and are cleared by failures, so the matching must run before this. Only
 * questions are asked here; no disk is touched.
 */
#include "Util/ComputerRestore/ComputerRestoreChoice.h"

#include "Class/XLog.h"
#include "Base/DialogPort.h"

namespace {

const wchar_t kUnknownDrive[] = L"Orvel Could not determine each physical drive to restore to.\n Ok to continue and "
                                L"specify a restore destination\n Cancel to cancel the restore.";
const wchar_t kUnknownVolume[] = L"Orvel Could not determine where to restore each volume to.\n Ok to continue and "
                                 L"specify a restore destination\n Cancel to cancel the restore.";
const wchar_t kRollback[] = L"Orvel found each restore destination to perform a rollback restore.\n This will perform "
                            L"a safe restore over your existing drives.\n All changed data will be saved\nOk to "
                            L"restore.\n Cancel to cancel the restore.";
const wchar_t kSeveral[] = L"There are multiple possible restore destinations.\n Ok to continue and specify a restore "
                           L"destination\n Cancel to cancel the restore.";
const wchar_t kSafeRollback[] =
    L"Orvel found each restore destination to perform a safe rollback restore over your existing windows "
    L"installation. This will rollback windows to a previous point in time. You have other potential restore "
    L"destinations.\n\n Would you like to...";

void Log(const wchar_t* line)
{
    // The line goes in as an argument, so a percent sign in it would not be taken for a format.
    XLOG(LogLevelError, kComputerRestoreLog, L"%s", line);
}

// An OK/CANCEL question that leads to the manual selection; CANCEL gives up without a word.
RestoreChoice AskForManual(const wchar_t* question, const wchar_t* logLine, ComputerRestoreFlags& flags)
{
    // Set before the question, so it stays set after a cancel too; the returned value tells the
    // two apart.
    flags.manualSelection = true;
    if (!AskOkCancel(question))
        return RestoreChoice::GiveUp;
    Log(logLine);
    return RestoreChoice::Manual;
}

RestoreChoice SameCount(ComputerRestoreFlags& flags)
{
    // A missing drive is asked about first, so with both flags cleared the user sees only the
    // drive question.
    if (!flags.allDrivesMatched)
        return AskForManual(kUnknownDrive, L"User Chose Manual Destination Selection\n", flags);
    if (!flags.allVolumesMapped)
        return AskForManual(kUnknownVolume, L"User Chose Manual Destination Selection\n", flags);
    if (!AskOkCancel(kRollback))
        return RestoreChoice::GiveUp;
    Log(L"User to continue with Auto Restore\n");
    return RestoreChoice::Automatic;
}

// If a match is missing, rollback isn't offered and the only way on is the manual selection. With
// everything matched the user picks, and any answer other than 1 or 2 counts as a cancel.
RestoreChoice MoreDrives(ComputerRestoreFlags& flags)
{
    if (!flags.allDrivesMatched || !flags.allVolumesMapped)
        return AskForManual(kSeveral, L"User chose to manual destination selection\n", flags);
    switch (AskThreeWay(L"Restore Destination", kSafeRollback, L"Rollback Restore", L"Choose Restore Destination")) {
    case 1:
        Log(L"User chose Auto Configured Rollback Restore\n");
        return RestoreChoice::Automatic;
    case 2:
        Log(L"User chose to manual destination selection\n");
        flags.manualSelection = true;
        return RestoreChoice::Manual;
    default:
        Log(L"User chose to cancel computer restore\n");
        ShowChooseMessage(L"Restore Computer Canceled");
        return RestoreChoice::GiveUp;
    }
}

} // namespace

// With 2 drives for 1 disk the flags decide in MoreDrives; with 1 drive for 2 disks the restore
// ends whatever the flags say, since each disk needs a drive of its own.
RestoreChoice ChooseRestoreKind(int drives, int disks, ComputerRestoreFlags& flags)
{
    if (drives == disks)
        return SameCount(flags);
    if (drives > disks)
        return MoreDrives(flags);
    Log(L"Not enough Physical Drives to perform a full computer restore.\n");
    ShowChooseMessage(L"Orvel could not find enough physical drives to\n Restore your computer.\n Restore Computer "
                      L"will be Canceled.");
    return RestoreChoice::GiveUp;
}
