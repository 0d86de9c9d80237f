#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Model and serial number of a physical drive, for the drive cache and for the disk choice of the
// whole-computer restore. Two sources are tried in turn: the ATA identify data through SMART, and
// the device descriptor of the storage stack. The texts are 8-bit while the drive is queried.

// The texts of the one drive being identified; every identification starts with an empty one,
// so a drive never reports what an earlier drive said.
struct DriveIdentity {
    std::string model;
    std::string serial;
};

// Model and serial of the physical drive at `path` (\\.\PhysicalDriveN); empty texts when the
// drive tells neither.
void GetDiskId(std::wstring path, std::wstring& model, std::wstring& serial);

// True when the drive returned a whole identify reply (whether or not its serial was accepted).
bool ReadSmartIdentify(const std::wstring& path, DriveIdentity& identity);

// True when the device descriptor gave an accepted serial; the model is taken in every case.
bool QueryStorageProperty(const std::wstring& path, DriveIdentity& identity);

// Stores model and serial of 256 identify words when the identity has no serial yet and the serial
// starts or ends with a letter or digit; otherwise stores nothing. Fewer than 256 words store
// nothing.
void DecodeIdentifyData(const std::vector<uint16_t>& words, DriveIdentity& identity);

// The ATA string of `count` identify words from `first` (each word high byte first), without its
// trailing white space; the first character always stays.
std::string IdentifyString(const std::vector<uint16_t>& words, size_t first, size_t count);

// The string at `offset` of the first `size` bytes of a device descriptor: read as hexadecimal
// digits when it is made of them (white space counting as 0) and every byte is 0 or printable,
// else as plain printable text (empty when it holds a control character); with `swap` each pair
// of characters exchanged (an odd last character is lost); then trimmed of white space at both
// ends unless it is all white space. An offset of 0 or outside the bytes gives an empty text.
std::string FlipIdentifyString(const unsigned char* descriptor, size_t size, size_t offset, bool swap);
