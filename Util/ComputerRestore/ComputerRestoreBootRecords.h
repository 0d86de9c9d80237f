#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Util/ComputerRestore/ComputerRestoreCall.h"

// The boot records and file systems of a drive chosen for a backed-up disk: the saved master boot
// record written back (after the user was warned), the drive's volumes formatted and mapped, then
// every target volume checked (a broken one formatted) and its volume boot record compared with
// the saved one and restored whole or only in its serial number. Each step gives the restore up
// (message shown, nothing further written) at the first failure or refusal, and reports that by
// returning false. Runs on the user-interface thread inside DoRestore.

// Writes the saved master boot record of `disk` onto its chosen drive (`row` is the drive's list
// text, shown in the warning), formats the drive's volumes and maps the disk's volumes onto them.
bool RestoreDiskBootRecord(ComputerRestoreCall& call, BackupDisk& disk, const std::wstring& row);

// Checks target `index` of `disk` (formatting it when it doesn't work) and brings its volume boot
// record in line with the saved one.
bool PrepareTargetVolume(ComputerRestoreCall& call, const BackupDisk& disk, size_t index);

// True when the first sector carries a boot signature and a file system other than NTFS: the
// restore fills an NTFS volume and can't keep another kind.
bool HoldsForeignFileSystem(const uint8_t* sector);

// The volume boot record to write over `device` (4,608 bytes, replaced in place): the saved
// `image`, except that over an NTFS boot sector the bytes 11 to 71 stay the device's own, since
// they describe the file system (sector and cluster sizes, total sectors, where the MFT lies) that
// the restore keeps and fills. Without a boot signature on the device the image goes whole.
void MergeVolumeBootRecord(const uint8_t* image, uint8_t* device);

// True when an MBR image's table holds a protective entry (type 0xEE): the disk was a GPT disk.
bool IsProtectiveMbr(const uint8_t* mbr);
