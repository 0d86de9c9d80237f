#include "Platform/RawDevice.h"

#include "Platform/EmulatedDevice.h"
#include "Platform/PartitionTable.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The device itself: the name rule, opening (the image in place of an emulated device), transfers
// at the device's position and device-control requests. Injected faults are applied here, before
// either the system or the emulation sees the call, so a test fault looks the same on both.

RawDevice::RawDevice() = default;

RawDevice::~RawDevice()
{
    Close();
}

std::wstring RawDevice::DevicePath(const std::wstring& name)
{
    if (!name.empty() && name[0] == L'\\')
        return name;
    return L"\\\\.\\" + name;
}

bool RawDevice::Open(const std::wstring& name, DWORD access, DWORD share, DWORD creation, DWORD flags)
{
    Close();
    path_ = DevicePath(name);
    RawFault fault;
    if (Fault(RawOperation::Open, 0, fault) && fault.error != 0) {
        SetLastError(fault.error);
        return false;
    }
    std::unique_ptr<EmulatedDevice> emulation = EmulatedDevice::For(path_);
    const std::wstring target = emulation ? emulation->ImagePath() : path_;
    // The layout is read from the image whatever access the caller asked for.
    const DWORD openAccess = emulation ? (access | GENERIC_READ) : access;
    ScopedHandle handle(CreateFileW(target.c_str(), openAccess, share, nullptr, creation, flags, nullptr));
    if (!handle)
        return false;
    if (emulation) {
        if (const DWORD error = emulation->MeasureImage(handle.Get(), path_)) {
            handle.Reset(); // closed before the reason is set, which the close could overwrite
            SetLastError(error);
            return false;
        }
    }
    handle_ = std::move(handle);
    access_ = access;
    position_ = 0;
    emulation_ = std::move(emulation);
    return true;
}

void RawDevice::Close()
{
    handle_.Reset();
    emulation_.reset();
    position_ = 0;
}

bool RawDevice::Seek(uint64_t offset)
{
    if (!IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) {
        SetLastError(IsOpen() ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_HANDLE);
        return false;
    }
    position_ = offset;
    return true;
}

bool RawDevice::Read(void* buffer, DWORD length, DWORD& transferred)
{
    return Transfer(false, buffer, length, transferred);
}

bool RawDevice::Write(const void* buffer, DWORD length, DWORD& transferred)
{
    return Transfer(true, const_cast<void*>(buffer), length, transferred);
}

bool RawDevice::Transfer(bool write, void* buffer, DWORD length, DWORD& transferred)
{
    transferred = 0;
    if (!IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    RawFault fault;
    const bool faulted = Fault(write ? RawOperation::Write : RawOperation::Read, 0, fault);
    if (faulted && fault.error != 0) {
        SetLastError(fault.error);
        return false;
    }
    DWORD count = faulted ? std::min(length, fault.byteLimit) : length;
    uint64_t offset = position_;
    if (emulation_) {
        if (const DWORD error = emulation_->Bound(write, access_, length, offset, count)) {
            SetLastError(error);
            return false;
        }
        if (count == 0)
            return true;
    }
    return TransferAt(write, offset, buffer, count, transferred);
}

bool RawDevice::TransferAt(bool write, uint64_t offset, void* buffer, DWORD count, DWORD& transferred)
{
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_.Get(), where, nullptr, FILE_BEGIN))
        return false;
    DWORD done = 0;
    const BOOL ok = write ? WriteFile(handle_.Get(), buffer, count, &done, nullptr)
                          : ReadFile(handle_.Get(), buffer, count, &done, nullptr);
    if (!ok)
        return false;
    position_ += done;
    transferred = done;
    return true;
}

bool RawDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned)
{
    returned = 0;
    if (!IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    RawFault fault;
    const bool faulted = Fault(RawOperation::Control, code, fault);
    if (faulted && fault.error != 0) {
        SetLastError(fault.error);
        return false;
    }
    if (!faulted || out == nullptr)
        return Answer(code, in, inSize, out, outSize, returned);
    return ShortAnswer(code, in, inSize, out, outSize, fault.byteLimit, returned);
}

bool RawDevice::Answer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned)
{
    if (emulation_)
        return emulation_->Control(handle_.Get(), path_, code, in, inSize, out, outSize, returned);
    return DeviceIoControl(handle_.Get(), code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) !=
           FALSE;
}

// A short reply: the device answers into a buffer of its own and only the first `byteLimit` bytes
// reach the caller's, as when a driver returns less than it was asked for.
bool RawDevice::ShortAnswer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD byteLimit,
                            DWORD& returned)
{
    std::vector<unsigned char> scratch(outSize, 0);
    DWORD got = 0;
    if (!Answer(code, in, inSize, scratch.data(), outSize, got))
        return false;
    returned = std::min(got, byteLimit);
    memcpy(out, scratch.data(), returned);
    return true;
}

bool RawDevice::QueryLayout(DiskLayout& layout)
{
    // Room for four entries first, as most disks need; more when the device asks for it.
    const size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    size_t size = header + 4 * sizeof(PARTITION_INFORMATION_EX);
    const size_t largest = header + PartitionTable::kGptMaxEntries * sizeof(PARTITION_INFORMATION_EX);
    for (;;) {
        std::vector<unsigned char> buffer(size, 0);
        DWORD returned = 0;
        if (Control(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), static_cast<DWORD>(size), returned)) {
            if (LayoutFromBytes(buffer.data(), std::min<size_t>(returned, size), layout))
                return true;
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) || size >= largest)
            return false;
        size = std::min(size * 4, largest);
    }
}
