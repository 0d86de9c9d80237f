#pragma once
#include <windows.h>

#include <cstdint>

#include "Platform/BackupStreamFaults.h"
#include "Base/ScopedHandle.h"

// Backup streams with the contract of the system's BackupRead, BackupSeek and BackupWrite.
//
// Every part of the program that reads or writes a file as backup streams goes through these
// functions. Each first asks the system; where the system answers ERROR_NOT_SUPPORTED (Wine has no
// backup streams at all) the layer produces and consumes the streams itself, so callers see one
// contract on both:
//
// - A pass is a sequence of calls with one context variable, set to null before the first call.
//   The first call creates the context; a call with `abort` TRUE ends the pass, releases the
//   context and sets the variable back to null. A pass must always be ended that way, also after a
//   failure (BackupStreamPass does it on scope exit).
// - Reading yields each stream as a 20-byte header (the WIN32_STREAM_ID fields up to the name: id,
//   attributes, 64-bit size, name size), the name, then `size` bytes. One call never returns bytes
//   of two streams; it may return fewer bytes than asked. A call that succeeds with 0 bytes read
//   means the pass has no more streams.
// - The streams, in order: with `processSecurity` TRUE and a handle opened with READ_CONTROL or
//   ACCESS_SYSTEM_SECURITY, the security stream (BACKUP_SECURITY_DATA: a self-relative descriptor
//   with owner, group and DACL for READ_CONTROL, and the SACL for ACCESS_SYSTEM_SECURITY); then,
//   for a file whose data is not empty, the data stream (BACKUP_DATA). A directory has no data
//   stream. The system may add further streams (alternate data, reparse data); the layer's own
//   production has none (Wine can't store them).
// - Seeking skips bytes of the current stream only. Asked to go past its end, it stops there (the
//   next read starts the next header), reports the bytes skipped and fails with ERROR_SEEK.
// - Writing takes the same byte sequence and applies it: the security stream (only when
//   `processSecurity` is TRUE; the handle then needs WRITE_DAC, WRITE_OWNER, and
//   ACCESS_SYSTEM_SECURITY for a SACL) and the data stream from offset 0. The layer's own write
//   side applies only these two kinds; it checks and skips any other stream. It reads back the
//   descriptor parts it applied (the handle needs READ_CONTROL, as GENERIC_WRITE gives) and fails
//   with ERROR_NOT_SUPPORTED when the system kept something else: Wine accepts every descriptor
//   and keeps only what its file modes can say.
// - The handle must be synchronous (no FILE_FLAG_OVERLAPPED), as for the system's functions. The
//   layer's read side moves the handle's file pointer (it sets it once per pass and then reads on
//   from it); its write side writes at explicit offsets. Callers don't use the file pointer of a
//   handle during a pass.
// - Failures return FALSE with the reason in GetLastError. After a failure the pass is spent: every
//   further read or write of it fails with the same code until it is ended.
//
// The functions are safe to call from many threads at once, each pass on its own thread.

// Bytes of a stream header up to its name (the size of WIN32_STREAM_ID without cStreamName).
constexpr DWORD kStreamHeaderSize = 20;
// The longest stream name the write side accepts: ":" + 255 characters + ":$DATA", in UTF-16, with
// room to spare. A longer one can only come from a broken stream.
constexpr DWORD kMaxStreamNameBytes = 1024;
// The largest security stream the write side accepts: a self-relative descriptor holds at most two
// ACLs of 65,535 bytes, two SIDs and its 20-byte head; anything larger is not a descriptor.
constexpr DWORD kMaxSecurityStreamBytes = 2 * 65535 + 2 * 68 + 20;

// The fields of a stream header.
struct BackupStreamHeader {
    DWORD id = 0;
    DWORD attributes = 0;
    uint64_t size = 0;
    DWORD nameSize = 0;
};

// Decodes the 20 header bytes at `bytes`; false when fewer than 20 bytes are given.
bool DecodeStreamHeader(const BYTE* bytes, DWORD length, BackupStreamHeader& header);
// Encodes a header into 20 bytes.
void EncodeStreamHeader(const BackupStreamHeader& header, BYTE* bytes);

// CreateFileW for a file about to be read or written as backup streams (tests can make it fail,
// see BackupStreamFaults).
HANDLE BackupStreamOpen(const wchar_t* path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags);

// The system's BackupRead, or the layer's own where the system has none.
BOOL BackupStreamRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                      BOOL processSecurity, LPVOID* context);
// BackupStreamRead for a handle whose granted access the caller knows because it opened it (0:
// not known). The layer's own read side then takes the descriptor parts it may read from
// `granted` instead of asking the system, which costs a request per file under Wine.
BOOL BackupStreamReadKnownAccess(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                                 BOOL processSecurity, ACCESS_MASK granted, LPVOID* context);
// The system's BackupSeek, or the layer's own. A pass of the layer's own write side can't seek
// (ERROR_NOT_SUPPORTED).
BOOL BackupStreamSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                      DWORD* highBytesSeeked, LPVOID* context);
// The system's BackupWrite, or the layer's own.
BOOL BackupStreamWrite(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                       BOOL processSecurity, LPVOID* context);
// BackupStreamWrite for a caller that has learned the system keeps no descriptors (a pass of the
// layer's own refused one with ERROR_NOT_SUPPORTED). The layer's own write side still applies the
// security stream (Wine takes the file modes from it) but no longer reads it back, a request per
// file: it answers ERROR_NOT_SUPPORTED at once. The system's own passes are not affected.
BOOL BackupStreamWriteKnownUnkept(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                                  BOOL processSecurity, LPVOID* context);

// Whether a pass was served by the layer's own streams (false for the system's, or no pass yet).
bool BackupStreamIsEmulated(LPVOID context);

// A file opened to be read as backup streams: read access, shared for reading, backup semantics.
// Invalid when the open failed, with the reason in GetLastError.
ScopedHandle BackupStreamOpenForRead(const wchar_t* path);
// What the system grants a handle of BackupStreamOpenForRead: read access maps to these rights.
constexpr ACCESS_MASK kOpenForReadAccess = FILE_GENERIC_READ;

// One pass of reads or writes on a handle; ends it (the abort call) when it goes out of scope.
class BackupStreamPass {
public:
    enum Direction { Reading, Writing };
    // `knownAccess`: the access the handle was granted, where its opener knows it (0: not known).
    BackupStreamPass(HANDLE file, Direction direction, bool processSecurity, ACCESS_MASK knownAccess = 0)
        : file_(file), direction_(direction), processSecurity_(processSecurity), knownAccess_(knownAccess)
    {
    }
    ~BackupStreamPass() { End(); }
    BackupStreamPass(const BackupStreamPass&) = delete;
    BackupStreamPass& operator=(const BackupStreamPass&) = delete;

    BOOL Read(BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead)
    {
        return BackupStreamReadKnownAccess(file_, buffer, bytesToRead, bytesRead, FALSE, processSecurity_, knownAccess_,
                                           &context_);
    }
    BOOL Write(BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten)
    {
        if (descriptorsUnkept_)
            return BackupStreamWriteKnownUnkept(file_, buffer, bytesToWrite, bytesWritten, FALSE, processSecurity_,
                                                &context_);
        return BackupStreamWrite(file_, buffer, bytesToWrite, bytesWritten, FALSE, processSecurity_, &context_);
    }
    // The caller knows the system keeps no descriptors: see BackupStreamWriteKnownUnkept.
    void DescriptorsUnkept() { descriptorsUnkept_ = true; }
    // Reads exactly `count` bytes of the current stream, however the layer splits them: 0, or the
    // error; a stream that ends first fails with ERROR_HANDLE_EOF. `done` tells how far it got.
    DWORD ReadExactly(BYTE* buffer, uint64_t count, uint64_t& done);
    // Skips `count` bytes of the current stream; `skipped` receives how many were.
    BOOL Seek(uint64_t count, uint64_t* skipped);
    // Ends the pass; TRUE when there was none or it ended cleanly. A failure leaves its code in
    // GetLastError.
    BOOL End();
    bool Emulated() const { return BackupStreamIsEmulated(context_); }

private:
    HANDLE file_;
    Direction direction_;
    bool processSecurity_;
    ACCESS_MASK knownAccess_;
    bool descriptorsUnkept_ = false;
    LPVOID context_ = nullptr;
};
