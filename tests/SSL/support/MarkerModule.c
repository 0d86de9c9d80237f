// A module a planted TLS configuration names: loading it leaves "<its own path>.loaded" beside it,
// so a test sees whether the library loaded it, whatever the library then did with it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 16];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            lstrcatW(path, L".loaded");
            HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (marker != INVALID_HANDLE_VALUE)
                CloseHandle(marker);
        }
    }
    return TRUE;
}

// The provider entry a module is looked up for; it refuses, the marker is what counts.
__declspec(dllexport) int OSSL_provider_init(const void* handle, const void* in, const void** out, void** context)
{
    (void)handle;
    (void)in;
    (void)out;
    (void)context;
    return 0;
}
