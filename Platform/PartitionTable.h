#pragma once
#include <cstdint>
#include <string>

#include "Platform/RawDevice.h"

// What the partition-table reader (PartitionTable.cpp for the MBR and its extended boot records,
// PartitionTableGpt.cpp for the GPT) shares with the rest of the raw-device layer.
namespace PartitionTable {

// Tables are read in sectors of this size, as Windows reads them on 512-byte disks.
constexpr uint64_t kSector = 512;
// The most GPT entries a disk may claim; also bounds the layout buffer a device is asked to fill.
constexpr uint32_t kGptMaxEntries = 16384;

// Reads a GPT disk's layout from its primary copy or, when that one is damaged, from its backup.
bool ReadGptLayout(const SectorReader& read, uint64_t diskSize, DiskLayout& layout, std::wstring& error);

} // namespace PartitionTable
