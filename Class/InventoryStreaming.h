#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Takes one piece of the inflated entry. A piece's bytes stay untouched until it returns; returning
// false stops the stream.
using PieceConsumer = std::function<bool(const uint8_t* bytes, size_t length)>;

// One step of inflating an entry: at most `size` bytes into `buffer`, their number in `delivered`.
// ZipMore while more follows a full step, ZipOk with the last bytes, or the reader's error.
using EntryStep = std::function<int32_t(uint8_t* buffer, uint32_t size, uint32_t* delivered)>;

// Inflates the first entry of a zip archive on a reader thread into a ring and hands it, piece by
// piece, to `consume` on the calling thread. `ringSteps` is the ring's size in reader steps of
// 1,000,000 bytes. True when the whole entry was inflated and consumed. False, with the reason
// logged, when the archive can't be read, a step comes back short though more was promised (the
// entry's data ends before its declared size: `zipResult` is then ZipCorrupt), the reader fails,
// the consumer stops, or either side throws. It returns in every case, with the reader thread
// ended; `zipResult` receives the reader's result.
bool StreamArchiveEntry(const std::wstring& path, const PieceConsumer& consume, int32_t& zipResult,
                        size_t ringSteps = 100);

// The same from any source of steps; `step` is called on the reader thread only.
bool StreamEntrySteps(const EntryStep& step, const PieceConsumer& consume, int32_t& zipResult,
                      size_t ringSteps = 100);
