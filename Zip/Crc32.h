#pragma once
#include <cstddef>
#include <cstdint>

// The zip CRC-32 (reflected polynomial 0xEDB88320). Start with 0; feed pieces in order.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
