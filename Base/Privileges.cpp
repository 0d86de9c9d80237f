/*
 * Enables privileges in the process's own token, in two ways. Grant walks a long table and has
 * ModifyPrivilege open the token and adjust it once for each name, logging failures; enableprivs
 * builds one request for a short list, applies it in a single call and reports only to the
 * debugger. Neither stops at a privilege that fails, and neither tells its caller.
 */
#include "Base/Privileges.h"

#include "Base/LogPort.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <vector>

// Two names, SeAssignPrimaryTokenPrivilege and SeManageVolumePrivilege, stand here twice, so the
// 35 rows cover 33 privileges. Enabling one again changes nothing. The array size is fixed, so a
// row added or removed must change it too.
const GrantedPrivilege kGrantedPrivileges[35] = {
    {L"SeBackupPrivilege", L"Failed to add privilege SE_BACKUP_NAME\n"},
    {L"SeRestorePrivilege", L"Failed to add privilege SE_RESTORE_NAME\n"},
    {L"SeSecurityPrivilege", L"Failed to add privilege SE_SECURITY_NAME\n"},
    {L"SeTakeOwnershipPrivilege", L"Failed to add privilege SE_TAKE_OWNERSHIP_NAME\n"},
    {L"SeCreateSymbolicLinkPrivilege", L"Failed to add privilege SE_CREATE_SYMBOLIC_LINK_NAME\n"},
    {L"SeShutdownPrivilege", L"Failed to add privilege SE_SHUTDOWN_NAME\n"},
    {L"SeTcbPrivilege", L"Failed to add privilege SE_TCB_NAME\n"},
    {L"SeAssignPrimaryTokenPrivilege", L"Failed to add privilege SE_ASSIGNPRIMARYTOKEN_NAME\n"},
    {L"SeManageVolumePrivilege", L"Failed to add privilege SE_MANAGE_VOLUME_NAME\n"},
    {L"SeCreateTokenPrivilege", L"Failed to add privilege SE_CREATE_TOKEN_NAME\n"},
    {L"SeAssignPrimaryTokenPrivilege", L"Failed to add privilege SE_ASSIGNPRIMARYTOKEN_NAME\n"},
    {L"SeIncreaseQuotaPrivilege", L"Failed to add privilege SE_INCREASE_QUOTA_NAME\n"},
    {L"SeMachineAccountPrivilege", L"Failed to add privilege SE_MACHINE_ACCOUNT_NAME\n"},
    {L"SeLoadDriverPrivilege", L"Failed to add privilege SE_LOAD_DRIVER_NAME\n"},
    {L"SeSystemProfilePrivilege", L"Failed to add privilege SE_SYSTEM_PROFILE_NAME\n"},
    {L"SeSystemtimePrivilege", L"Failed to add privilege SE_SYSTEMTIME_NAME\n"},
    {L"SeProfileSingleProcessPrivilege", L"Failed to add privilege SE_PROF_SINGLE_PROCESS_NAME\n"},
    {L"SeIncreaseBasePriorityPrivilege", L"Failed to add privilege SE_INC_BASE_PRIORITY_NAME\n"},
    {L"SeCreatePagefilePrivilege", L"Failed to add privilege SE_CREATE_PAGEFILE_NAME\n"},
    {L"SeCreatePermanentPrivilege", L"Failed to add privilege SE_CREATE_PERMANENT_NAME\n"},
    {L"SeDebugPrivilege", L"Failed to add privilege SE_DEBUG_NAME\n"},
    {L"SeAuditPrivilege", L"Failed to add privilege SE_AUDIT_NAME\n"},
    {L"SeSystemEnvironmentPrivilege", L"Failed to add privilege SE_SYSTEM_ENVIRONMENT_NAME\n"},
    {L"SeChangeNotifyPrivilege", L"Failed to add privilege SE_CHANGE_NOTIFY_NAME\n"},
    {L"SeRemoteShutdownPrivilege", L"Failed to add privilege SE_REMOTE_SHUTDOWN_NAME\n"},
    {L"SeUndockPrivilege", L"Failed to add privilege SE_UNDOCK_NAME\n"},
    {L"SeSyncAgentPrivilege", L"Failed to add privilege SE_SYNC_AGENT_NAME\n"},
    {L"SeEnableDelegationPrivilege", L"Failed to add privilege SE_ENABLE_DELEGATION_NAME\n"},
    {L"SeManageVolumePrivilege", L"Failed to add privilege SE_MANAGE_VOLUME_NAME\n"},
    {L"SeImpersonatePrivilege", L"Failed to add privilege SE_IMPERSONATE_NAME\n"},
    {L"SeCreateGlobalPrivilege", L"Failed to add privilege SE_CREATE_GLOBAL_NAME\n"},
    {L"SeTrustedCredManAccessPrivilege", L"Failed to add privilege SE_TRUSTED_CREDMAN_ACCESS_NAME\n"},
    {L"SeRelabelPrivilege", L"Failed to add privilege SE_RELABEL_NAME\n"},
    {L"SeIncreaseWorkingSetPrivilege", L"Failed to add privilege SE_INC_WORKING_SET_NAME\n"},
    {L"SeTimeZonePrivilege", L"Failed to add privilege SE_TIME_ZONE_NAME\n"},
};

namespace {

// The process token with `access`; invalid when it can't be opened.
ScopedHandle OpenOwnToken(DWORD access)
{
    // OpenProcessToken hands back a real handle, unlike the pseudo handle of GetCurrentProcess, so
    // it goes into a ScopedHandle that closes it.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), access, &token))
        return ScopedHandle();
    return ScopedHandle(token);
}

// Returns the failure code so that callers can report and leave in one statement. The text goes in
// as an argument to "%s", not as the format, so a percent sign in it would be printed as it is.
// The lines bring their own newline, as fputws adds none.
int PrivilegeFailure(const wchar_t* line)
{
    BASE_LOG(LogLevelError, L"ModifyPrivilege", L"%s", line);
    std::fputws(line, stdout);
    return kPrivilegeFailed;
}

} // namespace

int ModifyPrivilege(const wchar_t* name)
{
    const ScopedHandle token = OpenOwnToken(TOKEN_ALL_ACCESS);
    if (!token)
        return PrivilegeFailure(L"Failed OpenProcessToken\n");
    // A privilege's LUID is only good on this system until it restarts, so it is looked up by name
    // on each call, not kept as a constant.
    LUID luid;
    if (!LookupPrivilegeValueW(nullptr, name, &luid))
        return PrivilegeFailure(L"Failed LookupPrivilegeValue\n");
    TOKEN_PRIVILEGES privileges = {};
    // TOKEN_PRIVILEGES has room for one entry built in, so a single privilege needs no larger
    // buffer.
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Success also when the token lacks the privilege (ERROR_NOT_ALL_ASSIGNED): the elevated token
    // holds what it holds, and a missing right shows later as an access error of the operation.
    if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr))
        return PrivilegeFailure(L"Failed AdjustTokenPrivileges\n");
    return 0;
}

void Grant()
{
    // A failure leaves two log lines, the step that failed from ModifyPrivilege and then the row's
    // own, and the loop goes on. A privilege the token merely lacks counts as success and logs
    // nothing.
    for (const GrantedPrivilege& privilege : kGrantedPrivileges) {
        if (ModifyPrivilege(privilege.name) != 0)
            BASE_LOG(LogLevelError, L"Grant", L"%s", privilege.failureLine);
    }
}

namespace {

// The privileges enableprivs asks for, with the line it reports when one is unknown.
struct WantedPrivilege {
    const wchar_t* name;
    const wchar_t* failure;
};
const WantedPrivilege kWantedPrivileges[] = {
    {L"SeBackupPrivilege", L"SE_BACKUP_NAME -Error - OpenProcessToken\r\n"},
    {L"SeRestorePrivilege", L"SE_RESTORE_NAME -Error - OpenProcessToken\r\n"},
    {L"SeShutdownPrivilege", L"SE_SHUTDOWN_NAME -Error - OpenProcessToken\r\n"},
};

// A TOKEN_PRIVILEGES request that enables every wanted privilege whose LUID was found: an unknown
// LUID would make the whole adjustment fail or enable something else.
std::vector<unsigned char> EnableRequest()
{
    // sizeof(TOKEN_PRIVILEGES) already holds one entry, so with three wanted privileges there is
    // room for four, one more than can be filled.
    std::vector<unsigned char> buffer(sizeof(TOKEN_PRIVILEGES) +
                                      std::size(kWantedPrivileges) * sizeof(LUID_AND_ATTRIBUTES));
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    privileges->PrivilegeCount = 0;
    for (const WantedPrivilege& privilege : kWantedPrivileges) {
        LUID luid;
        if (!LookupPrivilegeValueW(nullptr, privilege.name, &luid)) {
            OutputDebugStringW(privilege.failure);
            continue;
        }
        // The count doubles as the next free slot, so entries stay packed when one is skipped. If
        // only the second lookup fails, the first privilege takes slot 0, the third slot 1, and
        // the count ends at 2.
        LUID_AND_ATTRIBUTES& entry = privileges->Privileges[privileges->PrivilegeCount++];
        entry.Luid = luid;
        entry.Attributes = SE_PRIVILEGE_ENABLED;
    }
    return buffer;
}

} // namespace

void enableprivs()
{
    // Asks only for the rights to adjust and query the token, where ModifyPrivilege asks for full
    // access.
    const ScopedHandle token = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    if (!token) {
        OutputDebugStringW(L"enableprivs -Error - OpenProcessToken\r\n");
        return;
    }
    std::vector<unsigned char> request = EnableRequest();
    // The vector owns the memory behind this pointer, so `request` must outlive the call below.
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(request.data());
    // With no LUID found there is nothing to ask for. The result is not looked at: privileges the
    // token holds are enabled, and those it lacks stay missing without a word.
    if (privileges->PrivilegeCount > 0)
        AdjustTokenPrivileges(token.Get(), FALSE, privileges, 0, nullptr, nullptr);
}
