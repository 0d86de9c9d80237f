#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The disk manifest: a small text file that tells the raw-device layer which physical drives of a
// Wine prefix are disk images and which drive letters lie on them, so that it can answer the disk
// queries that Wine leaves unanswered (see Platform/RawDevice.h). One record per line; "#" starts a
// comment line; values are bare words or double-quoted text (\" and \\ escape inside quotes):
//
//   disk <number> [model=<text>] [serial=<text>] [bus=<name or number>] [smart=yes|no|packet]
//                 [descriptor=yes|no] [descriptor-serial=<text>] [sector=512|1024|2048|4096]
//   volume <letter>: disk=<number> offset=<bytes> length=<bytes> [folder=<unix path>]
//
// A disk is \\.\PhysicalDrive<number>, whose image the prefix links as dosdevices/physicaldrive<number>.
// model and serial are what the drive identification reads: through ATA identify data when smart is
// yes (identify device) or packet (identify packet device), else through the storage device
// descriptor only, whose serial is the drive serial with each character pair swapped, as ATA disks
// report it, unless descriptor-serial gives the raw descriptor text. bus names: scsi, atapi, ata,
// sas, sata, usb, raid, nvme, or the STORAGE_BUS_TYPE number.
// sector is the size of the disk's sectors (512 unless given): the emulation reports it in the
// geometry and, as Windows does, refuses transfers that are not whole sectors at sector offsets.
// A volume is a partition of its disk at offset and length (whole sectors of 512 bytes); folder is
// the Unix folder that Wine shows as the drive letter (Wine shows every such drive as NTFS, with
// the label and serial number of the files .windows-label and .windows-serial in the folder).

enum class SmartSupport { None, Device, Packet };

struct ManifestDisk {
    int number = -1;
    std::string model;
    std::string serial;
    uint32_t busType = 11; // SATA
    SmartSupport smart = SmartSupport::Device;
    bool descriptor = true;
    bool hasDescriptorSerial = false;
    std::string descriptorSerial;
    uint32_t sectorSize = 512;
};

struct ManifestVolume {
    wchar_t letter = 0; // upper case
    int disk = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string folder;
};

constexpr uint32_t kManifestSectorSize = 512;
constexpr int kManifestMaxDisk = 63;

class DiskManifest {
public:
    // Parses the whole text; any bad line rejects the manifest (a device mapped wrongly would read
    // or write the wrong image). `error` names the line and the fault.
    static bool Parse(const std::string& text, DiskManifest& manifest, std::wstring& error);
    static bool Load(const std::wstring& path, DiskManifest& manifest, std::wstring& error);

    const ManifestDisk* FindDisk(int number) const;
    const ManifestVolume* FindVolume(wchar_t letter) const;

    std::vector<ManifestDisk> disks;
    std::vector<ManifestVolume> volumes;
};

// The environment variable that names the manifest file (a Windows path).
constexpr wchar_t kDiskManifestVariable[] = L"ORVEL_DISK_MANIFEST";

// Under Wine, makes the running mount manager show every manifest volume that has a folder as its
// drive letter (Wine's mount manager reads the prefix's drive links only when it starts, so letters
// linked later stay unknown until they are defined through it). Letters it already shows with the
// same folder and no device are left alone. Returns false with `error` when a definition fails or the
// program does not run under Wine.
bool DefineManifestDrives(const DiskManifest& manifest, std::wstring& error);
