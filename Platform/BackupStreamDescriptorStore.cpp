#include "Platform/BackupStreamContext.h"

#include <map>
#include <mutex>
#include <utility>

// The descriptor store of the tests (BackupStreamFaults::descriptorStore): it plays a file
// system that keeps security descriptors, which Wine's does not. The write side puts what it
// applies here instead of on the file, and the read side hands it back, so a descriptor written
// through the layer comes back through the layer as it was written.
//
// Files are told apart by their identity (volume serial number and file index), as the system
// tells them apart, so any handle or path of the same file finds its descriptor. Any thread: one
// lock guards the entries.

namespace BackupStreamLayer {
namespace {

struct Held {
    std::vector<BYTE> descriptor;
    SECURITY_INFORMATION parts = 0;
};

using FileIdentity = std::pair<DWORD, uint64_t>;

std::mutex g_storeLock;
std::map<FileIdentity, Held> g_store;

DWORD IdentityOf(HANDLE file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file, &information))
        return GetLastError();
    identity = {information.dwVolumeSerialNumber,
                static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return 0;
}

// The rights the system wants of a handle before it changes those parts.
DWORD CheckWriteRights(HANDLE file, SECURITY_INFORMATION parts)
{
    ACCESS_MASK granted = 0;
    if (!GrantedAccess(file, granted))
        return 0; // the system won't tell: as the system's own call would, let the change through
    ACCESS_MASK needed = 0;
    if ((parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) != 0)
        needed |= WRITE_OWNER;
    if ((parts & DACL_SECURITY_INFORMATION) != 0)
        needed |= WRITE_DAC;
    if ((parts & SACL_SECURITY_INFORMATION) != 0)
        needed |= ACCESS_SYSTEM_SECURITY;
    return (granted & needed) == needed ? 0 : ERROR_ACCESS_DENIED;
}

} // namespace

DWORD StoreDescriptor(HANDLE file, const std::vector<BYTE>& descriptor, SECURITY_INFORMATION parts)
{
    if (const DWORD error = CheckWriteRights(file, parts))
        return error;
    FileIdentity identity;
    if (const DWORD error = IdentityOf(file, identity))
        return error;
    std::lock_guard<std::mutex> guard(g_storeLock);
    Held& held = g_store[identity];
    const SECURITY_INFORMATION kept = held.parts & ~parts;
    if (kept == 0) {
        // Every part held is replaced: the descriptor is kept as written, byte for byte.
        held.descriptor = descriptor;
        held.parts = parts;
        return 0;
    }
    // The parts not written stay, as the system keeps them.
    std::vector<BYTE> merged;
    if (const DWORD error = ComposeDescriptor(descriptor.data(), parts, held.descriptor.data(), kept, merged))
        return error;
    held.descriptor = std::move(merged);
    held.parts |= parts;
    return 0;
}

bool StoredDescriptor(HANDLE file, SECURITY_INFORMATION parts, std::vector<BYTE>& descriptor, DWORD& error)
{
    error = 0;
    FileIdentity identity;
    if (IdentityOf(file, identity) != 0)
        return false;
    std::lock_guard<std::mutex> guard(g_storeLock);
    const auto found = g_store.find(identity);
    if (found == g_store.end())
        return false;
    const Held& held = found->second;
    if ((held.parts & ~parts) == 0) {
        descriptor = held.descriptor;
        return true;
    }
    // Only the parts asked for, as the system answers.
    error = ComposeDescriptor(held.descriptor.data(), held.parts & parts, nullptr, 0, descriptor);
    return true;
}

void ClearDescriptorStore()
{
    std::lock_guard<std::mutex> guard(g_storeLock);
    g_store.clear();
}

} // namespace BackupStreamLayer
