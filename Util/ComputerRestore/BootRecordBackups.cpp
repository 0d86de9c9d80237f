/*
 * Finds the saved MBR and VBR images among a backup's drives, groups the drives into the disks
 * they came from, and fetches a single image on request. Grouping compares only the digests in the
 * inventory and downloads nothing. A download goes through a replaceable function into the
 * temporary folder, and the file is accepted only after its size and MD5 have been compared with
 * the inventory's record. The digests handed out are pointers into the inventory's chunks, not
 * copies.
 */
#include "Util/ComputerRestore/BootRecordBackups.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "SSL/OpenSSL.h"
#include "Class/FileHash.h"
#include "Util/Restore/RestorePlacementPort.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

constexpr wchar_t kMbrImageName[] = L"MBR.Orvel.Bak";
constexpr wchar_t kVbrImageName[] = L"VBR.Orvel.Bak";

// The connection class's file download over a connection of its own to the current destination.
bool DownloadWithConnection(XFile* record, const std::wstring& folder)
{
    OpenSSL connection(false, 0, true, false, false);
    // Checked before the download, so that a connection without a logged-in client ends as a
    // logged failure and not as a null access.
    if (!connection.client || !connection.client->LoggedIn()) {
        XLOG(LogLevelError, L"DownloadSavedImage", L"No repository to download the image from\n");
        return false;
    }
    InstallRestorePlacement();
    return connection.DownloadXFile(record, folder) == 1;
}

SavedImageDownload g_download = DownloadWithConnection;

// Null when the drive has no root folder or the root holds no files; the search needs a first file
// to start from.
XFile* FindImage(const XDir* root, const wchar_t* name)
{
    XFile* first = root != nullptr ? root->firstFile : nullptr;
    return first != nullptr ? FindNodeByName(first, name, first) : nullptr;
}

// The three lists grow together: entry i of each belongs to the same drive, so nothing may be
// appended to one alone.
void AddDrive(BackupDisk& disk, XDrive* drive, const uint8_t* vbrDigest)
{
    disk.Drives.push_back(drive);
    disk.DriveNames.push_back(XWString(drive->name));
    disk.VbrHashes.push_back(vbrDigest);
}

// The downloaded file is the image only when its size and MD5 are the record's: a download that
// left the file for the next start of Windows, or a stale copy, must never reach a device.
bool IsWholeImage(const std::wstring& path, const XFile* record, const uint8_t* digest)
{
    // The size is stored in two 32-bit halves: high 1 and low 0 make 4294967296. That is over the
    // limit of 0x100000 (1048576) bytes, which bounds the buffer and keeps the casts to uint32_t
    // below lossless.
    const uint64_t size = (static_cast<uint64_t>(record->sizeHigh) << 32) | record->sizeLow;
    if (size == 0 || size > 0x100000)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    int32_t length = 0;
    // A read that fails or yields fewer bytes than the record's size is refused before anything is
    // hashed.
    if (Hashing::ReadFile(path.c_str(), bytes.data(), static_cast<uint32_t>(size), &length) != 0 ||
        static_cast<uint64_t>(length) != size)
        return false;
    Hashing::Md5Digest md5 = {};
    return Hashing::HashMem(md5, static_cast<uint32_t>(size), bytes.data()) == 0 && memcmp(md5, digest, 16) == 0;
}

// The record and its digest are looked up first, so a drive without the image leaves the temporary
// folder untouched. `path` is written only at the end and keeps its old value on each failure.
bool DownloadSavedImage(const wchar_t* function, const wchar_t* name, XDir* root, std::wstring& path)
{
    XFile* record = FindImage(root, name);
    const uint8_t* digest = record != nullptr ? ImageDigest(record) : nullptr;
    if (digest == nullptr)
        return false;
    const std::wstring folder = g_Environment.tempFolder;
    const std::wstring target = folder + name;
    // The old copy goes first, so that a file found after the download can't be a leftover. Having
    // no old copy is the normal case and no error.
    if (!DeleteFileW(target.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        XLOG(LogLevelError, function, L"The old copy %s can't be deleted: %d\n", target.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    if (!g_download(record, folder))
        return false;
    if (!IsWholeImage(target, record, digest)) {
        XLOG(LogLevelError, function, L"%s is not the saved image\n", target.c_str());
        return false;
    }
    path = target;
    return true;
}

} // namespace

const uint8_t* ImageDigest(const XFile* file)
{
    const XLink* first = file->chunks.first;
    return first != nullptr && first->item != nullptr ? static_cast<const XHash*>(first->item)->digest : nullptr;
}

// Each drive is added to `drives` before its images are looked up, so after -1 the lists may
// differ in length. If the second drive lacks its VBR image, `drives` holds two entries and both
// hash lists one; if it lacks only the MBR image, `vbrHashes` holds two as well.
int FindBootRecordBackups(XInventory& inventory, std::vector<XDrive*>& drives,
                          std::vector<const uint8_t*>& mbrHashes, std::vector<const uint8_t*>& vbrHashes,
                          std::vector<BackupDisk>& disks)
{
    if (inventory.firstVolume == nullptr)
        return 0;
    for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
        drives.push_back(drive);
        if (drive->root == nullptr || drive->root->firstFile == nullptr)
            return -1;
        const XFile* vbr = FindImage(drive->root, kVbrImageName);
        const uint8_t* vbrDigest = vbr != nullptr ? ImageDigest(vbr) : nullptr;
        if (vbrDigest == nullptr)
            return -1;
        vbrHashes.push_back(vbrDigest);
        const XFile* mbr = FindImage(drive->root, kMbrImageName);
        const uint8_t* mbrDigest = mbr != nullptr ? ImageDigest(mbr) : nullptr;
        if (mbrDigest == nullptr)
            return -1;
        mbrHashes.push_back(mbrDigest);
        bool known = false;
        for (BackupDisk& disk : disks) {
            // Digests are compared by content, as each drive has its own image record. Drives with
            // MBR digests A, A and B give two disks, the first with two drives.
            if (memcmp(disk.MbrHash, mbrDigest, 16) == 0) {
                AddDrive(disk, drive, vbrDigest);
                known = true;
            }
        }
        if (!known) {
            BackupDisk disk;
            disk.MbrHash = mbrDigest;
            AddDrive(disk, drive, vbrDigest);
            disks.push_back(disk);
        }
    }
    // Counts the whole list, including entries the caller passed in, so the list should start
    // empty.
    return static_cast<int>(disks.size());
}

void SetSavedImageDownload(SavedImageDownload download)
{
    // Calling an empty std::function throws, so the default takes its place here and
    // DownloadSavedImage can call without a check.
    g_download = download ? std::move(download) : SavedImageDownload(DownloadWithConnection);
}

bool DownloadSavedVBR(XDir* root, std::wstring& path)
{
    return DownloadSavedImage(L"DownloadSavedVBR", kVbrImageName, root, path);
}

bool DownloadSavedMBR(XDir* root, std::wstring& path)
{
    return DownloadSavedImage(L"DownloadSavedMBR", kMbrImageName, root, path);
}
