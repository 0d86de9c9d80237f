#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Util/ComputerRestore/BootRecordBackups.h"

// Disk and volume matching for the whole-computer restore: the digest of a device's first sectors
// against a saved image's, a volume check, the mapping of backed-up volumes onto the volumes of a
// target disk, the disk that holds a volume, and a list text. They run on the user-interface
// thread that sets the restore up, one at a time, and read the drive cache's snapshot (g_Cache),
// which the restore keeps current.

// The MD5 of the first `count` bytes of a device, read through whole sectors: `path` as given
// when it starts with a backslash, else "\\.\" and its first two characters (C:\Folder opens \\.\C:).
// False, with `digest` zeroed, when the device can't be opened or fewer bytes arrive.
bool HashFileHead(const std::wstring& path, uint8_t (&digest)[16], uint32_t count);

// True when the first 4,608 (volume) or 17,408 (disk) bytes of the device have the saved digest.
// A device that can't be read mismatches, and the log says why.
bool CompareVBRHash(const uint8_t* digest, const std::wstring& volume);
bool CompareMBRHash(const uint8_t* digest, const std::wstring& disk);

// True when Windows reports volume information for the volume (a backslash is added).
bool CheckVolume(std::wstring path);

// Fills disk.TargetVolumes with one volume of disk.TargetDisk per backed-up drive: the first
// volume at the drive's starting offset, else the volume in the drive's position; no volume twice.
// False unless every drive got its own volume (also when the cache doesn't hold the target disk).
bool CheckandMapVols(BackupDisk& disk);

// The device path of the disk holding the volume (a mount path or a volume GUID path, with or
// without its trailing backslash); false, and `disk` untouched, when the cache knows no such volume.
bool FindPhysicalDrive(const std::wstring& name, std::wstring& disk);

// "(" + the items joined by "," + ")".
std::wstring FormatParenList(const std::vector<std::wstring>& items);
