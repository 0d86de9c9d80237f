#pragma once
#include <cstddef>
#include <cstdint>

// The inventory stream: header lines, the security-descriptor table, "<VOL>\n", then tagged
// records. Integers are little-endian.
namespace InventoryFormat {

constexpr char kVolumeNarrow = 'O';
constexpr char kVolumeWide = 'P';
constexpr char kDirNarrow = 'G';
constexpr char kDirWide = 'H';
constexpr char kReparseDirNarrow = 'K';
constexpr char kReparseDirWide = 'L';
constexpr char kFileNarrow = 'C';
constexpr char kFileWide = 'D';
constexpr char kEndOfDir = 'I';

constexpr size_t kVolumeBlock = 38;
constexpr size_t kDirBlock = 22;
constexpr size_t kFileBlock = 30;
constexpr size_t kChunkEntry = 20;
// The largest security descriptor a stream may carry (the parser's field buffer).
constexpr uint32_t kMaxDescriptor = 60000;
// The chunk count is a signed 16-bit field.
constexpr int kMaxChunks = 32767;
constexpr size_t kMaxHeaderLine = 39;
constexpr const char* kVersion = "2.05.000";

} // namespace InventoryFormat
