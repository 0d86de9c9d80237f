#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Inflates the first entry of a zip archive on a reader thread into a ring and hands it, piece by
// piece, to `consume` on the calling thread. A piece's bytes stay untouched until `consume`
// returns; returning false stops the stream. `ringSteps` is the ring's size in reader steps of
// 1,000,000 bytes. True when the whole entry was inflated and consumed; `zipResult` receives the
// reader's result.
bool StreamArchiveEntry(const std::wstring& path, const std::function<bool(const uint8_t*, size_t)>& consume,
                        int32_t& zipResult, size_t ringSteps = 100);
