#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct XHash;
class XInventory;

// The lists of chunk digests that the repository sends back (the chunks it lacks after an
// inventory upload, or still lacks at a validation): digest texts separated by "|". Pure text work;
// any thread may call it.

// The largest list the repository can send for an inventory of `distinct` chunks: 32 digits and a
// separator per chunk, plus a closing prompt. A count above it is refused before anything is
// allocated or acknowledged.
int64_t HashListLimit(size_t distinct);

// Whether `text` is exactly 32 hexadecimal digits.
bool IsDigestText(const std::string& text);

// The digest texts of a list, upper case, in order. Empty entries and the closing prompt ("QUOR>"
// and what follows it) are dropped; any other entry that is not 32 hexadecimal digits is logged and
// dropped, so nothing but a digest ever reaches the upload list. `dropped` (when given) counts
// those.
std::vector<std::string> ParseHashList(const std::string& text, int* dropped = nullptr);

// The count a "Receive" reply announces: the characters after its first 8, without its last 2
// (the line break). False when they are not a plain decimal count.
bool ParseAnnouncedCount(const std::string& reply, int32_t& count);

// Whether some file of the inventory still lists `hash` among its chunks: a chunk read back
// differently is re-pointed to a new record, and the old record stays in the index with nobody's
// data behind it.
bool HashStillHeld(const XHash* hash);

// How many records the inventory's chunk index holds.
size_t DistinctChunks(const XInventory& inventory);
