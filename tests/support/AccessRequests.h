#pragma once
#include "Base/AdminOnlyAccess.h"

#include <windows.h>

#include <string>
#include <vector>

// The access lists the program asks for at creation, as the seam reports them (Wine keeps none to
// read back): each path, and whether its list was the protected one that lets no ordinary account
// in. Records while it lives.
struct AccessRequests {
    std::vector<std::wstring> paths;
    std::vector<bool> kept;

    AccessRequests()
    {
        SetAdminOnlyObserver([this](const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            const bool protectedList = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                                       (control & SE_DACL_PROTECTED) != 0;
            paths.push_back(path);
            kept.push_back(protectedList && !DescriptorGrantsOrdinaryAccounts(descriptor));
        });
    }
    ~AccessRequests() { SetAdminOnlyObserver(nullptr); }
    AccessRequests(const AccessRequests&) = delete;
    AccessRequests& operator=(const AccessRequests&) = delete;

    // Whether `path` was asked for with the protected list, and nothing else.
    bool KeptForAdministrators(const std::wstring& path) const
    {
        bool asked = false;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (paths[i] == path) {
                if (!kept[i])
                    return false;
                asked = true;
            }
        }
        return asked;
    }
};
