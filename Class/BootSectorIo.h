#pragma once
#include <windows.h>

#include <cstdint>

#include "Platform/RawDevice.h"

// Whole-sector access to the first bytes of a device, shared by the boot-record reads and writes
// and the digest of a device's head. Raw devices of Windows refuse transfers that are not whole
// sectors at sector offsets (a 17,408-byte request fails on a disk of 4,096-byte sectors), so a
// record is always read, and written back, inside the whole sectors that cover it.
// Any thread may call these on a device it opened itself; they keep no state.

// The sector size the device's geometry reports; 1 for what reports no geometry (an image file),
// which can be read and written at any length.
DWORD DeviceSectorSize(RawDevice& device);

// Clears `count` bytes at `out`, then reads the first `count` bytes of the open device into it
// through whole sectors. Returns how many of them were delivered.
DWORD ReadDeviceHead(RawDevice& device, uint8_t* out, DWORD count);

// Puts `count` bytes at the device's start: reads the whole sectors that cover them, changes only
// those bytes and writes the sectors back. False, with the system's error as the last error (or
// ERROR_WRITE_FAULT for a short transfer), unless every sector was read and written whole.
bool WriteDeviceHead(RawDevice& device, const uint8_t* record, DWORD count);
