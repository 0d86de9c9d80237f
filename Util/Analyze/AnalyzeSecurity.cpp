/*
 * Reads security descriptors through backup streams during a backup and interns them in the
 * inventory, so that a node holds only an index. AnalyzeACL is the thread's body: it walks the
 * changed directories, then the new ones, and with refreshSecurity also the directories and files
 * listed for another read. A single node's error is logged or returned but does not stop the walk;
 * a failed job does, and is checked before each node.
 */
#include "Util/Analyze/Analyze.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/Analyze/AnalyzeShared.h"
#include "Base/Privileges.h"
#include "Base/ThreadGuard.h"

#include <vector>

using namespace AnalyzeShared;

namespace {

// Reads a node's security stream as its table entry (the stream header, then the descriptor).
DWORD ReadNodeSecurity(const std::wstring& path, const wchar_t* function, std::vector<uint8_t>& entry)
{
    const ScopedHandle file = BackupStreamOpenForRead(path.c_str());
    if (!file.Valid()) {
        // Taken before the log call, which could overwrite the thread's last error.
        const DWORD error = GetLastError();
        XLOG(LogLevelError, function, L"Error opening file %s\nError: %d\n", path.c_str(), static_cast<int>(error));
        return error;
    }
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, true);
    DWORD result = ReadSecurityEntry(pass, function, nullptr, entry);
    // The pass is ended even after a failed read, and the first error wins. ERROR_GEN_FAILURE
    // covers an End that fails without a code, so a failure is not returned as 0.
    if (!pass.End()) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, function, L"BackupRead ACL Close failed: %d\n", static_cast<int>(error));
        if (result == 0)
            result = error != 0 ? error : ERROR_GEN_FAILURE;
    }
    return result;
}

// The directory's path; a junction's stored name carries its reparse text after ":?", which is no
// part of the path on disk.
bool DirectoryPath(const XDir* dir, bool logJunction, std::wstring& path)
{
    if (!NodeFullPath(dir, path))
        return false;
    // For example, "C:\Data\link:?target" becomes "C:\Data\link"; the drive's colon is not
    // followed by "?" and does not match.
    const size_t mark = path.find(L":?");
    if (mark != std::wstring::npos) {
        if (logJunction)
            XLOG(LogLevelError, L"AnalyzeACL", L"ACL Fix: %s\r\n", path.c_str());
        path.erase(mark);
    }
    return true;
}

void ReadDirectories(XInventory& inventory, const std::vector<XDir*>& dirs, bool logJunction)
{
    for (XDir* dir : dirs) {
        if (JobFailed(inventory))
            return;
        std::wstring path;
        if (DirectoryPath(dir, logJunction, path))
            ReadDirACL(inventory, path, dir);
        else
            XLOG(LogLevelError, L"AnalyzeACL", L"Path too deep for a directory's descriptor\n");
        // Counted whether or not the descriptor was read.
        ++g_AnalyzeItemsDone;
    }
}

void RereadFileDescriptors(XInventory& inventory)
{
    for (XFile* file : inventory.filesToRereadSecurity) {
        if (JobFailed(inventory))
            return;
        std::wstring path;
        if (NodeFullPath(file, path))
            ReadFileACL(inventory, path, file);
        ++g_AnalyzeItemsDone;
    }
}

// Records a node's descriptor in the table and its index in the node; on failure the node keeps
// what it had.
template <typename Node>
DWORD ReadNodeACL(XInventory& inventory, const std::wstring& path, const wchar_t* function, Node* node)
{
    std::vector<uint8_t> entry;
    const DWORD result = ReadNodeSecurity(path, function, entry);
    // The entry decides, not the result: one filled before an unclean close is still recorded,
    // while the caller also gets the error code.
    if (!entry.empty())
        node->securityIndex = inventory.InternAcl(entry.data(), static_cast<uint32_t>(entry.size()));
    return result;
}

} // namespace

DWORD ReadFileACL(XInventory& inventory, const std::wstring& path, XFile* file)
{
    return ReadNodeACL(inventory, path, L"ReadFileACL", file);
}

DWORD ReadDirACL(XInventory& inventory, const std::wstring& path, XDir* dir)
{
    return ReadNodeACL(inventory, path, L"ReadDirACL", dir);
}

int AnalyzeACL(XInventory& inventory)
{
    // A restore writes back the descriptor indexes of the backup, so nothing is read here that
    // could replace them.
    if (!inventory.backupRunning)
        return 0;
    GetLocalTime(&inventory.statistics.analyzeStart);
    RunThreadGuarded(
        L"AnalyzeACL",
        [&] {
            Grant();
            enableprivs();
            ReadDirectories(inventory, inventory.changedDirs, true);
            ReadDirectories(inventory, inventory.newDirs, false);
            if (inventory.refreshSecurity) {
                ReadDirectories(inventory, inventory.dirsToRereadSecurity, false);
                RereadFileDescriptors(inventory);
            }
        },
        [&] { FailRead(inventory); }, ThreadFailureText::ErrorOn);
    return 0;
}
