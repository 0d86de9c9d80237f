// The program as it is, built for the update's test alone: before the program's own entry runs it
// names the update host from ORVEL_UPDATE_HOST (the repository test server, whose CA the tests
// trust in the prefix). The program itself has no such seam: nothing a user can set redirects its
// updates.
// The build names the program's own entry ProductWinMain in this target; this file defines the real one.
#undef wWinMain
#include <windows.h>

#include <string>

#include "Class/XUser.h"
#include "Base/TextConvert.h"

// The program's entry, declared by the system header with C linkage.
extern "C" int WINAPI ProductWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    wchar_t host[256] = {};
    const DWORD length = GetEnvironmentVariableW(L"ORVEL_UPDATE_HOST", host, 256);
    if (length > 0 && length < 256)
        g_User.updateHost = ToNarrow(host);
    return ProductWinMain(instance, previous, commandLine, show);
}
