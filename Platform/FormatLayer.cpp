#include "Platform/FormatLayer.h"

#include <string>

namespace {

FormatExFunction g_double = nullptr;

// The library's full path in the system folder.
std::wstring SystemLibraryPath()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder) + L"\\fmifs.dll";
}

HMODULE LoadFromSystemFolder()
{
    HMODULE module = LoadLibraryExW(L"fmifs.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // A system without the search flags: the full path still names the system's own copy.
    const std::wstring path = SystemLibraryPath();
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

FormatExFunction LoadFmifs(DWORD& error)
{
    error = 0;
    if (g_double != nullptr)
        return g_double;
    // Stays loaded for the rest of the process, as every later format needs it again.
    const HMODULE module = LoadFromSystemFolder();
    if (module == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    const FARPROC entry = GetProcAddress(module, "FormatEx");
    if (entry == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    return reinterpret_cast<FormatExFunction>(reinterpret_cast<void*>(entry));
}

void SetFormatExDouble(FormatExFunction function)
{
    g_double = function;
}
