#pragma once

// Result of ModifyPrivilege on any failure.
constexpr int kPrivilegeFailed = 1627;

// Enables one privilege in the process token: 0 on success, 1627 on failure.
int ModifyPrivilege(const wchar_t* name);

// One entry of the list that Grant enables, with the line it logs when enabling fails.
struct GrantedPrivilege {
    const wchar_t* name;
    const wchar_t* failureLine;
};
extern const GrantedPrivilege kGrantedPrivileges[35];

// Enables the privileges that backup and restore runs need, one by one, logging each failure.
void Grant();

// Enables the backup, restore and shutdown privileges in one token adjustment.
void enableprivs();
