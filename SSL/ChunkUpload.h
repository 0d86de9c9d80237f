#pragma once
#include <cstdint>
#include <mutex>

struct XFile;

// The one lock of the upload threads over the shared inventory: held by ReplaceChunkHash while it
// changes the chunk index and a file's chunk list, and by the threads' look-ups (a digest's record,
// the files of a record, the chunks of a file) while they read them.
std::mutex& InventoryLinkLock();

// A chunk of `file` read back with a digest other than the one recorded: the file's entry of `old`
// (the first entry when none holds it) now points at the record of `fresh`, made when the index
// has none, and the file is added to that record's files. The old record stays in the index.
// Takes InventoryLinkLock; false when the pool is out of room (nothing changed then).
bool ReplaceChunkHash(XFile* file, const uint8_t* old, const uint8_t* fresh, uint32_t length);
