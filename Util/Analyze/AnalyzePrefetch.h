#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/ScopedHandle.h"

struct XFile;
struct XInventory;

// A file of the reader's list made ready ahead: its path, its open handle and its descriptor
// record, or how far that got. The reader acts on it in list order exactly as it would have on
// doing the steps itself (the same messages, the same failures).
struct PreparedFile {
    bool pathFound = false;
    std::wstring path;
    ScopedHandle handle;
    DWORD openError = 0;        // the handle is invalid: why the open failed
    bool descriptorRead = false; // `descriptor` holds the file's descriptor record
    std::vector<uint8_t> descriptor;
    DWORD descriptorEndError = 0; // the descriptor pass ended uncleanly with this code (0: cleanly)
};

// Does the steps of PreparedFile for a list of files on a few helper threads, a bounded stretch
// ahead of the reader, so that the reader's time goes to the data alone: each file costs several
// round trips to the system (open, descriptor) that the helpers overlap. Owned by the reader's
// thread; the helpers touch only the slots, under the lock, and the files' paths (read-only).
class FilePrefetch {
public:
    // Starts `helpers` threads over `files` (none when the list is short: the reader then does the
    // steps itself, as it also does for any file no helper has taken yet).
    FilePrefetch(const XInventory& inventory, const std::vector<XFile*>& files, unsigned helpers);
    // Stops the helpers; handles prepared and not taken are closed.
    ~FilePrefetch();
    FilePrefetch(const FilePrefetch&) = delete;
    FilePrefetch& operator=(const FilePrefetch&) = delete;

    // The file at `index`; the reader takes them in order, each once.
    PreparedFile Take(size_t index);
    // Hands back a file the reader is done with: a helper closes its handle (a close is a round
    // trip to the system the reader need not wait for), or the reader itself without helpers.
    void Done(PreparedFile file);

    // The steps for one file, on the calling thread.
    static PreparedFile Prepare(const XInventory& inventory, XFile* file);
    // The steps after the path, for `prepared.path`.
    static void Open(PreparedFile& prepared);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};
