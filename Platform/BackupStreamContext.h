#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "Platform/BackupStream.h"

// The state of one pass behind the context pointer that callers hold, shared by the calls
// (BackupStream.cpp), the system's pass (BackupStreamSystem.cpp) and the layer's own read and write
// sides (BackupStreamEmulatedRead.cpp, BackupStreamEmulatedWrite.cpp). Nothing outside the layer
// includes this.
namespace BackupStreamLayer {

// Marks a context of this layer, so a stray pointer handed back is refused instead of used.
constexpr uint32_t kContextTag = 0x42535458; // "BSTX"

// One stream the layer produces on the read side.
struct ProducedStream {
    DWORD id = 0;
    DWORD attributes = 0;
    bool isData = false;
    bool started = false;
    uint64_t size = 0;
    std::vector<BYTE> bytes; // the security stream's descriptor
    BYTE header[kStreamHeaderSize] = {};
};

struct Context {
    uint32_t tag = kContextTag;
    HANDLE file = nullptr;
    bool writing = false;
    bool emulated = false;
    LPVOID system = nullptr; // the system's own context when it serves the pass
    DWORD failure = 0;       // once set, the pass is spent
    ACCESS_MASK knownAccess = 0; // the handle's granted access where its opener said it (0: ask)
    bool descriptorsUnkept = false; // write side: the caller knows the system keeps no descriptors
    BackupStreamFaults faults;

    // Read side.
    bool prepared = false;
    bool producedAny = false;
    std::vector<ProducedStream> streams;
    size_t current = 0;
    uint64_t position = 0; // within the current stream, its header included
    uint64_t filePointer = UINT64_MAX; // where the handle's file pointer stands, once this pass set it

    // Write side.
    BYTE header[kStreamHeaderSize] = {};
    DWORD headerFill = 0;
    BackupStreamHeader stream;
    uint64_t nameLeft = 0;
    uint64_t payloadLeft = 0;
    uint64_t dataOffset = 0;
    std::vector<BYTE> security;
};

// The context behind a caller's pointer, or null when the pointer is not one of this layer's.
inline Context* FromHandle(LPVOID pointer)
{
    auto* context = static_cast<Context*>(pointer);
    return context != nullptr && context->tag == kContextTag ? context : nullptr;
}

// Fails a call with `error`; the first failure of a pass (when one is given) spends it.
inline BOOL Fail(Context* context, DWORD error)
{
    if (context != nullptr && context->failure == 0)
        context->failure = error;
    SetLastError(error);
    return FALSE;
}

// The system's pass (BackupStreamSystem.cpp).

// Makes the first call of a pass to the system. True when the system serves the pass (its context
// is kept, `result` holds the call's outcome, a failure spends the pass); false when the system has
// no backup streams and the layer must serve it.
bool StartSystemPass(Context& context, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity, BOOL& result);
// A further read or write call of a pass the system serves.
BOOL SystemTransfer(bool writing, HANDLE file, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity,
                    LPVOID* system);
// Ends the system's side of a pass (its abort call).
BOOL EndSystemPass(bool writing, HANDLE file, LPVOID* system);
BOOL SystemSeek(HANDLE file, DWORD low, DWORD high, DWORD* lowSeeked, DWORD* highSeeked, LPVOID* system);

// Security descriptors (BackupStreamDescriptors.cpp).

// The rights a handle was opened with, or false when the system won't tell.
bool GrantedAccess(HANDLE file, ACCESS_MASK& granted);
// The handle's security descriptor (self-relative) with the parts `what` names.
DWORD QueryDescriptor(HANDLE file, SECURITY_INFORMATION what, std::vector<BYTE>& descriptor);
// Whether two self-relative descriptors agree in the parts `what` names: the same owner and group
// SIDs, and the same presence, protection and entries of each ACL.
bool SameDescriptorParts(const BYTE* first, const BYTE* second, SECURITY_INFORMATION what);
// A self-relative descriptor with the parts `fromPrimary` of `primary` and the parts
// `fromSecondary` of `secondary` (which may be null).
DWORD ComposeDescriptor(const BYTE* primary, SECURITY_INFORMATION fromPrimary, const BYTE* secondary,
                        SECURITY_INFORMATION fromSecondary, std::vector<BYTE>& descriptor);

// The tests' descriptor store (BackupStreamDescriptorStore.cpp), used while
// BackupStreamFaults::descriptorStore is armed.

// Keeps the parts `parts` of a checked descriptor for the handle's file, with the rights check the
// system makes; the parts held before and not written stay.
DWORD StoreDescriptor(HANDLE file, const std::vector<BYTE>& descriptor, SECURITY_INFORMATION parts);
// True when the store holds a descriptor for the handle's file: `descriptor` receives the parts of
// it that `parts` names (`error` tells when they could not be put together).
bool StoredDescriptor(HANDLE file, SECURITY_INFORMATION parts, std::vector<BYTE>& descriptor, DWORD& error);
// Forgets every descriptor held.
void ClearDescriptorStore();

// The layer's own streams, with the contract of the system's calls.
BOOL EmulatedRead(Context& context, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL processSecurity);
BOOL EmulatedSeek(Context& context, uint64_t count, uint64_t& skipped);
BOOL EmulatedWrite(Context& context, const BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                   BOOL processSecurity);

} // namespace BackupStreamLayer
