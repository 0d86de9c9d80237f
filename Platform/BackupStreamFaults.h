#pragma once
#include <windows.h>

#include <cstdint>

// Faults the tests arm to see callers handle every way a pass can fail. While any is armed the
// layer serves every pass itself (also where the system has backup streams), so a test behaves
// alike everywhere. A pass takes the faults armed when it starts.
struct BackupStreamFaults {
    // BackupStreamOpen fails with this code (0: opens normally).
    DWORD openError = 0;
    // Each read of file data asks the file system for at most this many bytes (0: no limit), so
    // reads come back short.
    DWORD maxDataRead = 0;
    // The file's data ends after this many bytes, as if it shrank after its stream header was
    // produced (UINT64_MAX: no shrinking).
    uint64_t shrinkAfter = UINT64_MAX;
    // Reading file data at or beyond this offset fails with `dataError` (UINT64_MAX: never).
    uint64_t dataErrorAt = UINT64_MAX;
    DWORD dataError = ERROR_CRC;
    // The security stream claims this size: the descriptor zero-padded or cut to it (0: its own).
    DWORD descriptorSize = 0;
    // The first stream of a pass carries this id instead of its own (0: its own).
    DWORD firstStreamId = 0;
    // Every pass begins with an extra stream of this kind, 16 bytes long, before the layer's own
    // (0: none): a reader must pass over streams it doesn't want.
    DWORD leadingStreamId = 0;
    // Serve passes by the layer even where the system has backup streams.
    bool forceEmulation = false;
    // Keep the security descriptors that write passes apply in a store of the layer's, keyed by
    // the file's identity (volume serial number and file index), instead of on the file, and give
    // them back to read passes of the same file: a file system that keeps descriptors, which
    // Wine's does not. The store is emptied whenever a scope arms or disarms it.
    bool descriptorStore = false;
};

// Arms faults for its lifetime (process-wide; the previous set comes back afterwards).
class BackupStreamFaultScope {
public:
    explicit BackupStreamFaultScope(const BackupStreamFaults& faults);
    ~BackupStreamFaultScope();
    BackupStreamFaultScope(const BackupStreamFaultScope&) = delete;
    BackupStreamFaultScope& operator=(const BackupStreamFaultScope&) = delete;

private:
    BackupStreamFaults previous_;
    bool previousArmed_;
};

// The faults armed now (the defaults when none is), and whether any is. The layer asks at every
// open and every pass start, so while nothing is armed it costs one atomic load.
bool CurrentBackupStreamFaults(BackupStreamFaults& faults);
