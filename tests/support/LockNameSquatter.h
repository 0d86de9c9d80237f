#pragma once
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <sddl.h>

// The history's lock name made first by another owner, as the global namespace lets any account do
// where the system has no private namespaces: a mutex of that name, open to everyone, held by the
// test until it goes. A protection of an earlier case may still hold the lock for a moment: the name
// is made once that has let go (up to ten seconds). Invalid when it could not be made first.
inline ScopedHandle SquatLockName(const wchar_t* name)
{
    PSECURITY_DESCRIPTOR everyone = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)", SDDL_REVISION_1, &everyone, nullptr))
        return ScopedHandle();
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), everyone, FALSE};
    ScopedHandle squatter;
    for (int look = 0; look < 200; ++look) {
        squatter.Reset(CreateMutexW(&attributes, FALSE, name));
        if (squatter.Valid() && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
        squatter.Reset();
        Sleep(50);
    }
    LocalFree(everyone);
    return squatter;
}
