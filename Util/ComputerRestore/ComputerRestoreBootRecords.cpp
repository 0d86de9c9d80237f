/*
 * Brings one chosen drive in line with a backed-up disk, in two stages. RestoreDiskBootRecord
 * writes the saved master boot record, has the system re-read the disk, formats the volumes found
 * and maps the backup onto them. PrepareTargetVolume then runs once per target volume: it checks
 * the volume, formats it if needed and compares its boot record with the saved one. The stages
 * share call.warnedDrives: a drive entered there by the first is formatted and rewritten by the
 * second without further questions. The step that fails shows the message, so callers only pass
 * false upwards.
 */
#include "Util/ComputerRestore/ComputerRestoreBootRecords.h"

#include "Class/BootRecordSafety.h"
#include "Class/BootSectorIo.h"
#include "Class/XCache.h"
#include "Class/XGPTMBR.h"
#include "Class/XLog.h"
#include "Platform/RawDevice.h"
#include "Util/ComputerRestore/ComputerRestoreTargets.h"
#include "Base/DialogPort.h"
#include "Util/ComputerRestore/DiskMatching.h"
#include "Util/Disk/FormatVolume.h"

#include <cstring>
#include <vector>

namespace {

// The %s in these three heads takes the device that FailComputerRestore is given; the reason is
// shown after it.
const wchar_t kMbrFailed[] = L"Failed to write the Master Boot Record to %s!";
const wchar_t kVbrFailed[] = L"Failed to write the Volume Boot Record to %s!";
const wchar_t kFormatFailed[] = L"Failed to format %s!";
const wchar_t kNotEnoughVolumes[] = L"There are not enough volumes on this drive.\n You must restore the Master Boot "
                                    L"Record\n";
// Both ends are inclusive, so 71 - 11 + 1 = 61 bytes are kept. The serial number follows directly
// at bytes 72 to 79, outside the kept range, so a whole restore takes it from the saved image.
constexpr size_t kVbrKeptFirst = 11;
constexpr size_t kVbrKeptLast = 71;
constexpr size_t kSerialOffset = 72;
constexpr size_t kSerialBytes = 8;

// Reads bytes 510 and 511, so the buffer must hold at least one full 512-byte sector.
bool HasBootSignature(const uint8_t* sector)
{
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

// The progress box of one step, closed when the step ends, also when it gives up.
class StepBox {
public:
    explicit StepBox(const std::wstring& text) : box_(ShowProgressBox(text)) {}
    ~StepBox() { Close(); }
    // May be called more than once: reset() empties the pointer, so the destructor does nothing
    // after an early close. Failing steps close the box themselves so that it is gone before their
    // message appears.
    void Close()
    {
        if (box_)
            box_->Close();
        box_.reset();
    }

private:
    std::unique_ptr<ProgressBox> box_;
};

// Why a boot record may not go onto `name`, asked before the write so that the user hears it.
std::wstring WriteRefusal(bool mbr, const std::wstring& name, const uint8_t* record)
{
    // Read access is enough here, because this only inspects the device; the write opens it by
    // name again.
    RawDevice device;
    if (!device.Open(name, GENERIC_READ))
        return SystemErrorReason(GetLastError());
    return mbr ? MbrWriteRefusal(device, name, record) : VbrWriteRefusal(device, name, record);
}

// Writes the object's device half to `name` as an MBR or a VBR. Empty when it was written, else why
// not.
std::wstring WriteRecord(XGPTMBR& record, bool mbr, const std::wstring& name)
{
    const BootRecordKind kind = mbr ? BootRecordKind::Mbr : BootRecordKind::Vbr;
    // DeviceCopy is what gets written, so it must hold a complete record of the same kind. A
    // partly read record ends here, before the device is touched.
    std::wstring reason = record.DeviceCopy.Holds == kind ? WriteRefusal(mbr, name, record.DeviceCopy.Buffer)
                                                          : L"the boot record was not read whole";
    if (reason.empty() && !(mbr ? record.WriteMBR(name) : record.WriteVBR(name))) {
        // The error is fetched before any other call can change it. Error 0 gets a text of its
        // own, because an empty reason would tell the caller that the write succeeded.
        const DWORD error = GetLastError();
        reason = error != 0 ? SystemErrorReason(error) : L"the device did not take the write";
    }
    return reason;
}

// A volume boot record written, or the restore given up with the reason.
bool WriteVolumeRecord(XGPTMBR& record, const std::wstring& volume)
{
    const std::wstring reason = WriteRecord(record, false, volume);
    if (reason.empty())
        return true;
    FailComputerRestore(kVbrFailed, RawDevice::DevicePath(volume), reason);
    return false;
}

// Formats one volume under a progress box. On failure the box closes first, then the message names
// the volume and the reason kept by LastFormatFailure.
bool Format(const std::wstring& volume)
{
    StepBox box(L"Formatting Volume " + volume + L"\n(Please Wait)");
    XLOG(LogLevelError, kComputerRestoreLog, L"Formatting Volume %s\n", volume.c_str());
    if (FormatVolume(volume))
        return true;
    box.Close();
    FailComputerRestore(kFormatFailed, volume, LastFormatFailure());
    return false;
}

// The disk re-read, or the restore given up (the step's box closed first).
bool Refresh(const std::wstring& device, StepBox& box)
{
    if (XGPTMBR::RefreshDisk(device))
        return true;
    // The reason is built before the box closes, since closing a window may change the thread's
    // last error.
    const std::wstring reason =
        L"the disk did not take its new partition table (" + SystemErrorReason(GetLastError()) + L")";
    box.Close();
    FailComputerRestore(kMbrFailed, device, reason);
    return false;
}

// Scans the volumes again for the sake of g_Cache; the list of roots is dropped. Snapshots taken
// earlier don't change, so callers must take a new one afterwards.
void Rescan()
{
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);
}

// The volumes of the chosen drive as the cache holds them now (GUID paths with a backslash).
std::vector<std::wstring> DriveVolumes(const std::wstring& device)
{
    std::vector<std::wstring> volumes;
    // Holding the snapshot keeps its drives and volumes alive for the whole loop, even if another
    // scan replaces the cache's state.
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    for (const XCacheDriveRef& drive : state->drives) {
        if (_wcsicmp(drive->path.c_str(), device.c_str()) != 0)
            continue;
        XLOG(LogLevelError, kComputerRestoreLog, L"Physical Device %s Contains %i Volumes\n", drive->path.c_str(),
             static_cast<int>(drive->volumes.size()));
        for (const XCacheVolume& volume : drive->volumes)
            volumes.push_back(volume.name + L"\\");
    }
    return volumes;
}

// A GPT disk's own table is never written, only its protective MBR: the drive keeps the partitions
// it has, so they must take the backed-up volumes before anything is written.
bool GptDriveCanTake(const BackupDisk& disk, const uint8_t* image)
{
    // An image without a protective entry carries its own partition table, so the partitions now
    // on the drive don't matter.
    if (!IsProtectiveMbr(image))
        return true;
    // The mapping is tried on a copy, so its outcome stays out of the real disk record;
    // MapAfterWrite maps that one once the drive is ready.
    BackupDisk trial = disk;
    if (CheckandMapVols(trial))
        return true;
    XLOG(LogLevelError, kComputerRestoreLog, L"%s can not take the volumes of the backed-up disk\n",
         disk.TargetDisk.c_str());
    ShowChooseMessage(L"This drive can not take the volumes of the backed-up disk.\n Restore Computer Canceled!");
    return false;
}

// Writes the saved record and makes the new partitions visible. The order counts: the system must
// re-read the table, then get time to bring up the volumes, and only then can the scan find what
// FormatDriveVolumes is to format.
bool WriteMasterBootRecord(ComputerRestoreCall& call, XGPTMBR& mbr, const std::wstring& device)
{
    StepBox box(L"Restoring Master Boot Record " + device + L"\n(Please Wait)");
    XLOG(LogLevelError, kComputerRestoreLog, L"User Chose to Restore the MBR\n");
    // WriteRecord sends DeviceCopy to the disk, so the saved half is copied over it whole,
    // including the kind it holds.
    mbr.DeviceCopy = mbr.SavedCopy;
    const std::wstring reason = WriteRecord(mbr, true, device);
    if (!reason.empty()) {
        box.Close();
        FailComputerRestore(kMbrFailed, RawDevice::DevicePath(device), reason);
        return false;
    }
    if (!Refresh(device, box))
        return false;
    SettleDisks(call.settings.settleMs);
    Rescan();
    return true;
}

// Stops at the first failure, leaving the volumes before it formatted. A drive without volumes in
// the cache passes; whether there are enough is decided in MapAfterWrite.
bool FormatDriveVolumes(const std::wstring& device)
{
    for (const std::wstring& volume : DriveVolumes(device)) {
        if (!Format(volume))
            return false;
    }
    return true;
}

// Refreshes, waits, rescans and maps, and does it all once more if the mapping fails, because new
// volumes can take a while to appear. With the default settings the first wait is 3 seconds and
// the second 10, so giving up comes after about 13 seconds of waiting.
bool MapAfterWrite(ComputerRestoreCall& call, BackupDisk& disk)
{
    StepBox box(L"Refreshing Disks");
    if (!Refresh(disk.TargetDisk, box))
        return false;
    SettleDisks(call.settings.settleMs);
    Rescan();
    if (!CheckandMapVols(disk)) {
        if (!Refresh(disk.TargetDisk, box))
            return false;
        SettleDisks(call.settings.retrySettleMs);
        Rescan();
        if (!CheckandMapVols(disk)) {
            box.Close();
            ShowChooseMessage(kNotEnoughVolumes);
            return false;
        }
    }
    return true;
}

// The three-way question of a bad volume or a differing boot record. 1 go ahead, 2 leave it, 0
// cancelled (already reported).
int Ask(const wchar_t* title, const std::wstring& text, const wchar_t* first, const wchar_t* second)
{
    // Any answer but 1 or 2 counts as a cancel and is reported here, so callers return false on 0
    // without a message of their own.
    const int answer = AskThreeWay(title, text, first, second);
    if (answer != 1 && answer != 2)
        CancelComputerRestore();
    return answer == 1 || answer == 2 ? answer : 0;
}

// True only when all 512 bytes arrived; a failed open or a short read gives false.
bool FirstSector(const std::wstring& volume, uint8_t (&sector)[512])
{
    RawDevice device;
    return device.Open(volume, GENERIC_READ) && ReadDeviceHead(device, sector, sizeof(sector)) == sizeof(sector);
}

// The check runs on the destination path, the raw read on the volume name. A first sector that
// can't be read doesn't make the volume bad; only a recognised foreign file system does.
bool VolumeWorks(ComputerRestoreCall& call, const std::wstring& volume, const std::wstring& destination)
{
    if (!call.settings.checkVolume(destination))
        return false;
    uint8_t sector[512] = {};
    if (FirstSector(volume, sector) && HoldsForeignFileSystem(sector)) {
        XLOG(LogLevelError, kComputerRestoreLog, L"Volume %s holds a file system that is not NTFS\n",
             destination.c_str());
        return false;
    }
    return true;
}

// Returns true for a working volume or one just formatted. With consent a bad volume is formatted
// at once; without it the user is asked, and declining ends the restore, since a bad volume can't
// be filled.
bool CheckTarget(ComputerRestoreCall& call, bool consent, const std::wstring& volume, const std::wstring& destination)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"Check Volume %s \n", destination.c_str());
    if (VolumeWorks(call, volume, destination)) {
        XLOG(LogLevelError, kComputerRestoreLog, L"Volume %s is good\n", destination.c_str());
        return true;
    }
    XLOG(LogLevelError, kComputerRestoreLog, L"Volume %s is bad\n", destination.c_str());
    if (!consent) {
        const int answer = Ask(L"Format Volume",
                               L"The volume " + destination + L" needs to be formatted\n\nAll Data on the volume will be erased!",
                               L"Format Volume", L"Do NOT Format Volume");
        if (answer == 0)
            return false;
        if (answer == 2) {
            XLOG(LogLevelError, kComputerRestoreLog, L"User Chose Not to Format a bad volume\n");
            ShowChooseMessage(L"Orvel Backup can not restore to a non working volume.\n\nYou may want to try to repair "
                              L"the volume with chkdsk.");
            return false;
        }
    }
    return Format(destination);
}

const wchar_t kBootText[] = L"\n\n\nThis must match the windows installation to boot windows.\n";

// Used when only the serial number differs. Declining returns true: the volume keeps its own
// number and the restore goes on, while a cancel returns false.
bool RestoreSerial(ComputerRestoreCall& call, bool consent, XGPTMBR& vbr, const std::wstring& volume)
{
    (void)call;
    if (consent) {
        XLOG(LogLevelError, kComputerRestoreLog, L"Warned Restore the VSN\n");
    } else {
        const int answer = Ask(L"Restore Volume Serial Number",
                               std::wstring(L"Would you like to restore the Volume Serial Number from your backup?") + kBootText,
                               L"Restore Volume Serial", L"Do NOT Restore Volume Serial");
        if (answer == 0)
            return false;
        if (answer == 2) {
            XLOG(LogLevelError, kComputerRestoreLog, L"User Chose NOT to Restore the VSN\n");
            return true;
        }
        XLOG(LogLevelError, kComputerRestoreLog, L"User Chose to Restore the VSN\n");
    }
    // Only bytes 72 to 79 are patched into the device's own record, so writing that record back
    // leaves the rest of it as it was.
    memcpy(vbr.DeviceCopy.Buffer + kSerialOffset, vbr.SavedCopy.Buffer + kSerialOffset, kSerialBytes);
    return WriteVolumeRecord(vbr, volume);
}

// Asks like RestoreSerial, and here too declining goes on with the restore. Consent skips the
// question.
bool RestoreWhole(ComputerRestoreCall& call, bool consent, XGPTMBR& vbr, const std::wstring& volume)
{
    (void)call;
    if (consent) {
        XLOG(LogLevelError, kComputerRestoreLog, L"Warned Restore the VBR\n");
    } else {
        const int answer = Ask(L"Restore Volume Boot Record",
                               std::wstring(L"Would you like to restore the Volume Boot Record from your backup?") + kBootText,
                               L"Restore Volume Boot Record", L"Do NOT Restore Volume Boot Record");
        if (answer == 0)
            return false;
        if (answer == 2) {
            XLOG(LogLevelError, kComputerRestoreLog, L"User Chose NOT to Restore the VBR\n");
            return true;
        }
        XLOG(LogLevelError, kComputerRestoreLog, L"User Chose to Restore the VBR\n");
    }
    // The merge goes into DeviceCopy because that is the half WriteVolumeRecord writes.
    MergeVolumeBootRecord(vbr.SavedCopy.Buffer, vbr.DeviceCopy.Buffer);
    return WriteVolumeRecord(vbr, volume);
}

// Nothing is downloaded or written when the hashes agree. Otherwise both records are read and the
// smallest sufficient repair is chosen. The index must be valid in VbrHashes and Drives alike.
bool MatchBootRecord(ComputerRestoreCall& call, bool consent, const BackupDisk& disk, size_t index,
                     const std::wstring& volume, const std::wstring& destination)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"Compare Volume %s \n", destination.c_str());
    if (CompareVBRHash(disk.VbrHashes[index], volume))
        return true;
    XLOG(LogLevelError, kComputerRestoreLog, L"Volume %s Does Not Match\n", destination.c_str());
    std::wstring image;
    XDrive* drive = disk.Drives[index];
    if (drive->root == nullptr || !DownloadSavedVBR(drive->root, image)) {
        XLOG(LogLevelError, kComputerRestoreLog, L"FAILED Downloaded Volume %s VBR\n", destination.c_str());
        ShowChooseMessage(L"Failed to download VBR!\n Restore Computer Canceled!");
        return false;
    }
    XLOG(LogLevelError, kComputerRestoreLog, L"Downloaded Volume %s VBR\n", destination.c_str());
    XGPTMBR vbr;
    vbr.ReadVBR(volume);
    vbr.ReadFVBR(image);
    // Both halves must be complete, as the comparison and the merge below read from each of them.
    if (vbr.DeviceCopy.Holds != BootRecordKind::Vbr || vbr.SavedCopy.Holds != BootRecordKind::Vbr) {
        FailComputerRestore(kVbrFailed, RawDevice::DevicePath(volume), L"the boot records could not be read whole");
        return false;
    }
    vbr.CompareVBR();
    // Serial different but head and tail equal means that eight bytes are enough. Any other
    // result, such as a different head as well, takes the whole record.
    if (!vbr.SameVbrSerial && vbr.SameVbrHead && vbr.SameVbrTail)
        return RestoreSerial(call, consent, vbr, volume);
    return RestoreWhole(call, consent, vbr, volume);
}

} // namespace

bool IsProtectiveMbr(const uint8_t* mbr)
{
    // The table has four entries of 16 bytes from offset 446, with the type at byte 4 of each, so
    // offsets 450, 466, 482 and 498 are looked at.
    for (int n = 0; n < 4; ++n) {
        if (mbr[446 + 16 * n + 4] == 0xEE)
            return true;
    }
    return false;
}

bool HoldsForeignFileSystem(const uint8_t* sector)
{
    // Bytes 3 to 10 name the file system. A FAT sector with "MSDOS5.0" there is foreign, while a
    // blank sector without the signature is not.
    return HasBootSignature(sector) && memcmp(sector + 3, "NTFS    ", 8) != 0;
}

void MergeVolumeBootRecord(const uint8_t* image, uint8_t* device)
{
    uint8_t kept[kVbrKeptLast - kVbrKeptFirst + 1];
    // The test and the copy into kept must come before the image overwrites the device buffer. A
    // device without an NTFS sector has no layout worth keeping, so it takes the image unchanged.
    const bool keep = HasBootSignature(device) && memcmp(device + 3, "NTFS    ", 8) == 0;
    memcpy(kept, device + kVbrKeptFirst, sizeof(kept));
    memcpy(device, image, kVbrImageSize);
    if (keep)
        memcpy(device + kVbrKeptFirst, kept, sizeof(kept));
}

// Works only with a TargetDisk already set. The saved record is fetched through the disk's first
// volume, and all checks that need no write come before the warning.
bool RestoreDiskBootRecord(ComputerRestoreCall& call, BackupDisk& disk, const std::wstring& row)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"MBRs do not match...Downloading MBR\n");
    std::wstring image;
    XDir* root = disk.Drives.empty() ? nullptr : disk.Drives[0]->root;
    if (root == nullptr || !DownloadSavedMBR(root, image)) {
        XLOG(LogLevelError, kComputerRestoreLog, L"Failed to download MBR\n");
        ShowChooseMessage(L"Failed to download MBR!\n Restore Computer Canceled!");
        return false;
    }
    XGPTMBR mbr;
    mbr.ReadMBR(disk.TargetDisk);
    mbr.ReadFMBR(image);
    mbr.CompareMBR();
    if (mbr.SavedCopy.Holds != BootRecordKind::Mbr) {
        FailComputerRestore(kMbrFailed, disk.TargetDisk, L"the saved Master Boot Record could not be read whole");
        return false;
    }
    // Asked before the warning, so the user isn't told to give up a drive's data when that drive
    // can't take the volumes anyway.
    if (!GptDriveCanTake(disk, mbr.SavedCopy.Buffer))
        return false;
    if (!AskOkCancel(L"ALL DATA CURRENTLY ON \n\n" + row +
                     L"\n\nWILL BE LOST!\n\nThis Disk MUST be equal or greater in size to the original disk")) {
        CancelComputerRestore();
        return false;
    }
    // Set before the write starts, so both marks stay even if the write or a later step fails.
    call.flags.bootRecordWritten = true;
    call.warnedDrives.insert(disk.TargetDisk);
    // Each step needs the one before: the formatting works on volumes found by the rescan after
    // the write, and the mapping on the formatted volumes.
    return WriteMasterBootRecord(call, mbr, disk.TargetDisk) && FormatDriveVolumes(disk.TargetDisk) &&
           MapAfterWrite(call, disk);
}

// The index must lie within TargetVolumes. The check comes before the boot record comparison
// because formatting writes a new boot record, and that is the one to compare.
bool PrepareTargetVolume(ComputerRestoreCall& call, const BackupDisk& disk, size_t index)
{
    const std::wstring& volume = disk.TargetVolumes[index];
    const std::wstring destination = DestinationOfVolume(volume);
    // Only the drive whose every byte the user agreed to lose is formatted and rewritten unasked.
    const bool consent = call.warnedDrives.count(disk.TargetDisk) != 0;
    return CheckTarget(call, consent, volume, destination) &&
           MatchBootRecord(call, consent, disk, index, volume, destination);
}
