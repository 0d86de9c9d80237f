/*
 * Copies the head of a volume's physical drive and the head of the volume itself into two image
 * files, and deletes such files again. CopyMBRVBR finds the drive in a cache state and then runs
 * CopyImage for each image; the two are independent, so a failed first image doesn't hold up the
 * second. CopyImage reads the whole head into memory before it touches the image file, so a failed
 * read leads to a deletion instead of a partial image. The paths of finished images go to the
 * caller's list, which DeleteBootRecordImages takes later.
 */
#include "Util/Backup/BootRecordImages.h"

#include "Class/XCache.h"
#include "Class/XLog.h"
#include "Platform/RawDevice.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <vector>

namespace {

const wchar_t kCopy[] = L"CopyMBRVBR";

// Meant for paths that end in a backslash: the character isn't checked, so "D:\" gives "D:" but
// "D:" would give "D". The empty test keeps size() - 1 from wrapping around.
std::wstring WithoutLastCharacter(const std::wstring& text)
{
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

// The volume device: a volume GUID path names itself; a drive root is reached as \\.\D:.
std::wstring VolumeDevice(const std::wstring& volume)
{
    // The trailing backslash has to go in both forms, because with it CreateFile opens the root
    // directory and not the volume.
    if (!volume.empty() && volume.front() == L'\\')
        return WithoutLastCharacter(volume);
    return L"\\\\.\\" + WithoutLastCharacter(volume);
}

// Reads the first `length` bytes of a device, for reading only. False, with the failure logged,
// when it can't be opened or fewer bytes arrive.
bool ReadDeviceHead(const std::wstring& device, std::vector<unsigned char>& bytes, DWORD length)
{
    RawDevice raw;
    if (!raw.Open(device, GENERIC_READ)) {
        XLOG(LogLevelError, kCopy, L"Error opening file %s\nError: %d\n", device.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    // The buffer starts as zeros, so after a short read its tail would look like data; the
    // comparison of `transferred` with `length` below rules that out.
    bytes.assign(length, 0);
    DWORD transferred = 0;
    const bool read = raw.Seek(0) && raw.Read(bytes.data(), length, transferred);
    // Taken before Close can change the thread's last error. A read that succeeds but comes up
    // short sets no error, so end of file is logged for it.
    const DWORD error = read ? ERROR_HANDLE_EOF : GetLastError();
    raw.Close();
    if (!read || transferred != length) {
        XLOG(LogLevelError, kCopy, L"Error reading file %s\nError: %d\n", device.c_str(), static_cast<int>(error));
        return false;
    }
    return true;
}

// An image whose source could not be read must not survive from an earlier run.
void RemoveStaleImage(const std::wstring& file)
{
    // A missing file or folder already is the wanted result, so neither is logged.
    if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND)
        XLOG(LogLevelError, kCopy, L"Error deleting file %s\nError: %d\n", file.c_str(),
             static_cast<int>(GetLastError()));
}

// Writes the image file anew; a file left half written is deleted.
bool WriteImage(const std::wstring& file, const std::vector<unsigned char>& bytes)
{
    ScopedHandle out(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        XLOG(LogLevelError, kCopy, L"Error opening file %s\nError: %d\n", file.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(out.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    const DWORD error = wrote ? 0 : GetLastError();
    // Close comes before the deletion because the handle doesn't share delete access, and
    // DeleteFileW would fail while it is open. An `error` of 0 means that the write went through
    // and Close failed, so its code is fetched then.
    if (!out.Close() || !wrote) {
        XLOG(LogLevelError, kCopy, L"Error writing file %s\nError: %d\n", file.c_str(),
             static_cast<int>(error != 0 ? error : GetLastError()));
        DeleteFileW(file.c_str());
        return false;
    }
    return true;
}

// One image: its source's head read in full, or no file of that name at all.
bool CopyImage(const std::wstring& device, const std::wstring& file, DWORD length)
{
    std::vector<unsigned char> bytes;
    if (!ReadDeviceHead(device, bytes, length)) {
        RemoveStaleImage(file);
        return false;
    }
    return WriteImage(file, bytes);
}

} // namespace

std::wstring MbrImagePath(const std::wstring& volume)
{
    return volume + L"MBR.Orvel.Bak";
}

std::wstring VbrImagePath(const std::wstring& volume)
{
    return VolumeDevice(volume) + L"\\VBR.Orvel.Bak";
}

std::wstring PhysicalDriveOfVolume(const XCacheState& state, const std::wstring& volume)
{
    std::wstring device;
    for (const XCacheDriveRef& drive : state.drives) {
        for (const XCacheVolume& record : drive->volumes) {
            if (volume == record.mountPath || volume == record.name + L"\\")
                device = drive->path;
        }
    }
    // Runs after the volume search, so a match on a drive's own path overrides one found there.
    for (const XCacheDriveRef& drive : state.drives) {
        if (volume == drive->path)
            device = drive->path;
    }
    return device;
}

void CopyMBRVBR(const XCacheState& state, const std::wstring& volume, std::vector<std::wstring>* written)
{
    const std::wstring disk = PhysicalDriveOfVolume(state, volume);
    const std::wstring mbrFile = MbrImagePath(volume);
    // With no drive known, an MBR image left in the volume's root can't be vouched for and is
    // removed, just as after a failed read.
    if (disk.empty()) {
        XLOG(LogLevelError, kCopy, L"Couldn't find physical drive for %s\n", volume.c_str());
        RemoveStaleImage(mbrFile);
    } else if (CopyImage(disk, mbrFile, kMbrImageBytes)) {
        XLOG(LogLevelError, kCopy, L"MBR Backup Volume: %s - %s\n", disk.c_str(), mbrFile.c_str());
        if (written != nullptr)
            written->push_back(mbrFile);
    }

    const std::wstring device = VolumeDevice(volume);
    const std::wstring vbrFile = VbrImagePath(volume);
    if (CopyImage(device, vbrFile, kVbrImageBytes)) {
        XLOG(LogLevelError, kCopy, L"VBR Backup Volume: %s - %s\n", volume.c_str(), vbrFile.c_str());
        if (written != nullptr)
            written->push_back(vbrFile);
    }
}

void CopyMBRVBR(const std::wstring& volume, std::vector<std::wstring>* written)
{
    CopyMBRVBR(*g_Cache.Snapshot(), volume, written);
}

void DeleteBootRecordImages(const std::vector<std::wstring>& files)
{
    // One failed deletion is logged and the loop goes on to the remaining files.
    for (const std::wstring& file : files) {
        if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            XLOG(LogLevelError, L"DeleteBootRecordImages", L"Error deleting file %s\nError: %d\n", file.c_str(),
                 static_cast<int>(GetLastError()));
    }
}
