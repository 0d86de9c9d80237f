#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Class/XCatalogue.h"

class XInventory;

// The backed-up computer's disks as a whole-computer restore sees them: every backed-up drive
// carries the images "MBR.Orvel.Bak" and "VBR.Orvel.Bak" in its root folder, and drives whose MBR
// images have the same digest lay on one disk. Built and read on the user-interface thread that
// sets the restore up; the digests point into the inventory, which must outlive the records.

struct BackupDisk {
    const uint8_t* MbrHash = nullptr;        // digest of the disk's "MBR.Orvel.Bak"
    std::wstring TargetDisk;                 // \\.\PhysicalDriveN, chosen by the restore
    std::vector<XDrive*> Drives;             // the drives that lay on this disk, in inventory order
    std::vector<std::wstring> DriveNames;    // their names
    std::vector<std::wstring> TargetVolumes; // the volume each drive goes to (CheckandMapVols)
    std::vector<const uint8_t*> VbrHashes;   // digest of each drive's "VBR.Orvel.Bak"
};

// Groups the inventory's drives into disks. Returns the number of disks; 0 when the inventory has
// no drive; -1 when a drive has no files in its root folder or lacks either image (the lists keep
// what was appended until then).
int FindBootRecordBackups(XInventory& inventory, std::vector<XDrive*>& drives,
                          std::vector<const uint8_t*>& mbrHashes, std::vector<const uint8_t*>& vbrHashes,
                          std::vector<BackupDisk>& disks);

// The digest of a saved image's file record: its first and only chunk's; null when it has none.
const uint8_t* ImageDigest(const XFile* file);

// How a saved image is fetched: puts the record's file into `folder` (ending with a backslash).
// By default the connection class's file download over a connection of its own; tests install
// their own (an empty function gives the default back).
using SavedImageDownload = std::function<bool(XFile* record, const std::wstring& folder)>;
void SetSavedImageDownload(SavedImageDownload download);

// Download a drive's saved image into the temporary folder. True, with `path` set, only when the
// file there is the image whole: its size is the record's and its MD5 the record's chunk digest.
// False when the drive has no such image, an old copy can't be deleted, or the download failed.
bool DownloadSavedVBR(XDir* root, std::wstring& path);
bool DownloadSavedMBR(XDir* root, std::wstring& path);
