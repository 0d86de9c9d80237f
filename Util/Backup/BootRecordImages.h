#pragma once
#include <string>
#include <vector>

struct XCacheState;

// The boot-record images a backup carries in the root of every volume it snapshots, so that a
// whole-computer restore can put the partition table and the boot sectors back: "MBR.Orvel.Bak",
// the first 17,408 bytes of the volume's physical drive, and "VBR.Orvel.Bak", the first 4,608 bytes
// of the volume. The devices are only read.

constexpr unsigned kMbrImageBytes = 17408;
constexpr unsigned kVbrImageBytes = 4608;

// The image files of a volume path (a drive root "D:\" or a volume GUID path, with its trailing
// backslash): the MBR image in the volume's root, the VBR image beside the volume's device name.
std::wstring MbrImagePath(const std::wstring& volume);
std::wstring VbrImagePath(const std::wstring& volume);

// The device of the physical drive that holds `volume` in the cache state (its mount path or its
// volume name with a backslash, the last match winning; or the drive's own device path); empty
// when the state knows none.
std::wstring PhysicalDriveOfVolume(const XCacheState& state, const std::wstring& volume);

// Writes both images of `volume` (ending in a backslash) from the process's drive cache. Every
// failure is logged and the next step runs. An image whose source can't be opened or read in full
// is not written, and an older file of that name is deleted, so that no stale or zero-filled image
// is ever taken for this disk's. The files actually written are appended to `written`.
void CopyMBRVBR(const std::wstring& volume, std::vector<std::wstring>* written = nullptr);
void CopyMBRVBR(const XCacheState& state, const std::wstring& volume, std::vector<std::wstring>* written);

// Deletes image files (a list `written` gave); a file already gone is fine, others are logged.
void DeleteBootRecordImages(const std::vector<std::wstring>& files);
