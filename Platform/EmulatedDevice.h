#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"

// A raw device that the layer answers from a disk image (Platform/RawDevice.h tells when): what it
// knows about the device, and the answers to the disk requests Wine leaves unanswered. The image is
// reached through the handle RawDevice opened on it; nothing here holds a handle of its own.
struct EmulatedDevice {
    bool volume = false;
    int disk = -1;
    uint64_t base = 0;     // where the device starts in the image
    uint64_t length = 0;   // bytes the device spans
    uint64_t diskSize = 0; // the image's size
    ManifestDisk info;

    // The device the manifest makes of `path`, under Wine only; null for any other.
    static std::unique_ptr<EmulatedDevice> For(const std::wstring& path);
    // \\.\PhysicalDrive<disk>: what RawDevice opens in place of the name it was given.
    std::wstring ImagePath() const;

    // Takes the image's size from the handle opened on it: 0, or the error that refuses the device
    // (a volume lying beyond the image's end is a broken manifest).
    DWORD MeasureImage(HANDLE image, const std::wstring& path);
    // Fits a transfer of `asked` bytes at `offset` of the device (opened with `access`) to the
    // device: `count` (at most `asked`) is cut at the device's end, a write that would run past it is
    // refused whole, and `offset` becomes the image's. 0, or the error that refuses the transfer.
    DWORD Bound(bool write, DWORD access, DWORD asked, uint64_t& offset, DWORD& count) const;
    // Answers a device-control request, as DeviceIoControl would for a real disk.
    bool Control(HANDLE image, const std::wstring& path, DWORD code, const void* in, DWORD inSize, void* out,
                 DWORD outSize, DWORD& returned) const;

    // Reads `length` bytes at `offset` of the whole image; false when they lie beyond its end or
    // can't be read.
    bool ReadImage(HANDLE image, uint64_t offset, void* buffer, size_t length) const;
};

// The answers, one function for each request the layer answers itself.
namespace DeviceAnswers {

// One device-control request to an emulated device, with what its answer needs.
struct ControlRequest {
    const EmulatedDevice& device;
    const std::wstring& path; // the device as opened, for the log
    SectorReader image;       // the whole disk image
    const void* in;
    DWORD inSize;
    void* out;
    DWORD outSize;
    DWORD& returned;
};

// Copies the whole answer to the caller's buffer, or fails with ERROR_INSUFFICIENT_BUFFER.
bool Reply(const ControlRequest& request, const void* data, size_t size);
// Fails the request with `error` as the last error.
bool Refuse(DWORD error);

// Geometry, length, partition and layout answers (EmulatedDeviceLayout.cpp).
bool AnswerGeometry(const ControlRequest& request);
bool AnswerGeometryEx(const ControlRequest& request);
bool AnswerLength(const ControlRequest& request);
bool AnswerPartitionInfo(const ControlRequest& request);
bool AnswerDriveLayout(const ControlRequest& request);
bool AnswerDiskExtents(const ControlRequest& request);

// Identification answers from the manifest (EmulatedDeviceIdentity.cpp).
bool AnswerSmartVersion(const ControlRequest& request);
bool AnswerIdentify(const ControlRequest& request);
bool AnswerStorageQuery(const ControlRequest& request);

} // namespace DeviceAnswers
