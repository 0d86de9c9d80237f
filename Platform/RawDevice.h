#pragma once
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ScopedHandle.h"

class DiskManifest;
struct EmulatedDevice;

// A disk's partition layout as the disk driver reports it (IOCTL_DISK_GET_DRIVE_LAYOUT_EX), with
// every entry: an MBR disk reports four entries per partition table (the primary table and each
// extended boot record), unused ones included; a GPT disk reports its used entries.
struct DiskLayout {
    bool valid = false; // false while the layout could not be read
    DWORD PartitionStyle = PARTITION_STYLE_RAW;
    DRIVE_LAYOUT_INFORMATION_MBR Mbr = {};
    DRIVE_LAYOUT_INFORMATION_GPT Gpt = {};
    std::vector<PARTITION_INFORMATION_EX> entries;
};

// Field-by-field comparisons (the system's structures carry padding that no caller may compare).
bool SameGeometry(const DISK_GEOMETRY& a, const DISK_GEOMETRY& b);
bool SamePartition(const PARTITION_INFORMATION_EX& a, const PARTITION_INFORMATION_EX& b);
bool SameLayout(const DiskLayout& a, const DiskLayout& b);

// The layout as the system's DRIVE_LAYOUT_INFORMATION_EX bytes, and back from `size` bytes of them
// (false when the bytes are too few for the header or for the entries the header counts).
std::vector<unsigned char> LayoutBytes(const DiskLayout& layout);
bool LayoutFromBytes(const void* data, size_t size, DiskLayout& layout);

// Reads `length` bytes at byte `offset` of a disk; false when they can't all be read.
using SectorReader = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// Reads a disk's partition table the way Windows reports it, from 512-byte sectors: no boot
// signature gives a raw disk; an MBR whose table holds a protective entry (type 0xEE) is a GPT
// disk, read from its primary header or, when that copy is damaged, from its backup at the last
// sector; an MBR disk's extended partition is followed through its chain of extended boot records.
// Every GPT header and entry array is checked (signature, sizes, CRCs, entries and array inside the
// disk and the usable area). False with `error` when a GPT disk has no sound copy.
bool ReadPartitionTable(const SectorReader& read, uint64_t diskSize, DiskLayout& layout, std::wstring& error);

// The geometry that Windows reports for a disk of `size` bytes: 512-byte sectors, 63 sectors per
// track, 255 tracks per cylinder, whole cylinders.
DISK_GEOMETRY GeometryForSize(uint64_t size);

// Identify data (256 words) of an ATA disk with this model and serial.
std::vector<uint16_t> MakeIdentifyData(const std::string& model, const std::string& serial, uint64_t sectors,
                                       bool packetDevice);

enum class RawOperation { Open, Read, Write, Control };

// What an injected fault does to one operation: fail it with `error`, or, when `error` is 0, let it
// run and report at most `byteLimit` bytes transferred (the bytes beyond are not delivered).
struct RawFault {
    DWORD error = 0;
    DWORD byteLimit = MAXDWORD;
};

// Asked before every operation with the device path and, for Control, the control code (0 for the
// others); an answer injects that fault.
using RawFaultHook = std::function<std::optional<RawFault>(RawOperation operation, const std::wstring& device,
                                                           DWORD controlCode)>;

// The one way the disk code reaches raw devices: physical drives and volumes, opened, read,
// written and asked device-control requests. On Windows every call goes to the system.
//
// Wine opens a device named \\.\PhysicalDriveN when the prefix links dosdevices/physicaldriveN to
// a disk image, and reads and writes that image, but it answers none of the disk requests. Under
// Wine, and only for the devices that the disk manifest names (Platform/DiskManifest.h), this class
// answers them from the image itself: geometry from the image's size; partition information and
// drive layout from the image's own partition table, read anew at every request so that written
// tables show at once; model, serial and the SMART and storage-descriptor replies from the
// manifest; a volume's disk extents from the manifest. A manifest volume (\\.\M: or its volume GUID
// path) is reached through its disk's device, at its offset and within its length. The reads and
// writes themselves always go through the system's file calls to the image.
//
// Failures return false with the system's error code set as the last error, as the system does.
class RawDevice {
public:
    RawDevice();
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    // The device-name rule: a name that begins with a backslash is used unchanged; any other gets
    // "\\.\" in front, so "C:" is the volume \\.\C:.
    static std::wstring DevicePath(const std::wstring& name);

    bool Open(const std::wstring& name, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
              DWORD creation = OPEN_EXISTING, DWORD flags = FILE_ATTRIBUTE_NORMAL);
    void Close();
    bool IsOpen() const { return handle_.Valid(); }
    // The device path opened (after the name rule).
    const std::wstring& Path() const { return path_; }
    // True when this device is answered from the manifest and its image.
    bool Emulated() const { return emulation_ != nullptr; }

    // Sequential reads and writes from the current position, which Seek sets and every transfer
    // advances. Raw devices of Windows want whole sectors at sector offsets.
    bool Seek(uint64_t offset);
    bool Read(void* buffer, DWORD length, DWORD& transferred);
    bool Write(const void* buffer, DWORD length, DWORD& transferred);
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned);

    // The whole drive layout, with as much room as the device needs.
    bool QueryLayout(DiskLayout& layout);

    // True when the program runs under Wine (decided once, at the first call).
    static bool RunningOnWine();
    // Tests: pretend to run on Windows (false) or under Wine (true); nullopt measures again.
    static void OverrideWine(std::optional<bool> wine);

    // The manifest in use: the one given here, or else the file that the environment variable
    // ORVEL_DISK_MANIFEST names (loaded at the first use; a bad file is logged and ignored).
    static void UseManifest(std::shared_ptr<const DiskManifest> manifest);
    static std::shared_ptr<const DiskManifest> Manifest();

    // Tests: inject failures; an empty hook injects none.
    static void SetFaultHook(RawFaultHook hook);

private:
    bool Fault(RawOperation operation, DWORD code, RawFault& fault) const;
    bool Transfer(bool write, void* buffer, DWORD length, DWORD& transferred);
    bool TransferAt(bool write, uint64_t offset, void* buffer, DWORD count, DWORD& transferred);
    // The device's answer to a request: the image's for an emulated device, else the system's.
    bool Answer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned);
    bool ShortAnswer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD byteLimit,
                     DWORD& returned);

    ScopedHandle handle_;
    std::wstring path_;
    DWORD access_ = 0;
    uint64_t position_ = 0;
    std::unique_ptr<EmulatedDevice> emulation_;
};
