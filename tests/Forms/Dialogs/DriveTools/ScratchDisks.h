#pragma once
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XInventory.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Class/FileHash.h"
#include "Base/TextConvert.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the drive tools' tests share: the disk fixtures' images (disk 2 MBR, M:; 3 GPT, O:; 6 with
// logical partitions; the scratch disks 9, S:, written, and 10, U:, holding a local repository,
// never written), their digests, and a backup whose volumes carry boot-record images.

inline const wchar_t kDisk9[] = L"\\\\.\\PhysicalDrive9";
inline const wchar_t kDisk10[] = L"\\\\.\\PhysicalDrive10";
inline const char* const kImages[] = {"mbr.img",        "gpt.img",        "twin-a.img",  "twin-b.img", "logical.img",
                               "gpt-backup.img", "gpt-broken.img", "scratch-gpt.img", "sector4k.img", "boot.img"};

inline std::wstring FixtureFolder()
{
    wchar_t manifest[MAX_PATH] = {};
    GetEnvironmentVariableW(kDiskManifestVariable, manifest, MAX_PATH);
    std::wstring folder = manifest;
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

inline std::wstring ImagePath(const std::string& name)
{
    return FixtureFolder() + L"images\\" + ToWide(name);
}

inline uint64_t Offset(wchar_t letter)
{
    return RawDevice::Manifest()->FindVolume(letter)->offset;
}

inline std::string Md5(const std::string& bytes)
{
    Hashing::Md5Digest digest = {};
    Hashing::HashMem(digest, static_cast<uint32_t>(bytes.size()), bytes.data());
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

inline std::wstring Guid(wchar_t letter)
{
    wchar_t name[MAX_PATH] = {};
    const wchar_t root[] = {letter, L':', L'\\', 0};
    return GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH) ? name : L"";
}

inline void Patch(const std::string& image, uint64_t offset, const std::string& bytes)
{
    std::string whole = ReadFileBytes(ImagePath(image));
    ASSERT_LE(offset + bytes.size(), whole.size());
    HANDLE file = CreateFileW(ImagePath(image).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

// A backup: volume records with the images a backup of them carries.
class Backup {
public:
    Backup() : inventory_(std::make_shared<XInventory>()) {}

    XDrive* Volume(const std::wstring& name, const std::string& mbr, const std::string& vbr)
    {
        XDrive* drive = inventory_->FindOrAddVolume(name, name);
        if (!mbr.empty())
            Image(drive, L"MBR.Orvel.Bak", mbr);
        if (!vbr.empty())
            Image(drive, L"VBR.Orvel.Bak", vbr);
        return drive;
    }
    XInventory* Inventory() const { return inventory_.get(); }
    std::shared_ptr<XInventory> Shared() const { return inventory_; }
    const std::map<XFile*, std::string>& Images() const { return images_; }

private:
    void Image(XDrive* drive, const wchar_t* name, const std::string& bytes)
    {
        XFile* file = inventory_->NewFile(drive->root, name);
        file->sizeLow = static_cast<uint32_t>(bytes.size());
        AppendFile(drive->root, file);
        const std::string digest = Md5(bytes);
        inventory_->LinkHash(file, reinterpret_cast<const uint8_t*>(digest.data()), static_cast<uint32_t>(bytes.size()));
        images_[file] = bytes;
    }

    std::shared_ptr<XInventory> inventory_;
    std::map<XFile*, std::string> images_;
};

// Puts the scratch disks' images (disks 9 and 10) back as the fixtures made them.
inline void ResetScratchDisks()
{
    for (const char* image : {"scratch-mbr.img", "scratch-gpt.img"})
        ASSERT_TRUE(CopyFileW(ImagePath(std::string("pristine\\") + image).c_str(), ImagePath(image).c_str(), FALSE))
            << image;
}

// The size and last write time of every fixture image but disk 9's. A command's write reaches an
// image only through its file, which takes the write's time: a change of either tells a write to
// another disk, even one of the bytes it already held, without reading the 350 MB of images (their
// digests took most of these tests' minutes).
using ImageStamps = std::map<std::string, std::pair<uint64_t, uint64_t>>;
inline ImageStamps OtherImageStamps()
{
    ImageStamps stamps;
    for (const char* image : kImages) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (!GetFileAttributesExW(ImagePath(image).c_str(), GetFileExInfoStandard, &data)) {
            ADD_FAILURE() << "the fixture image " << image << " can't be read";
            continue;
        }
        stamps[image] = {(static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                         (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime};
    }
    return stamps;
}

inline void RescanDrives()
{
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);
}
