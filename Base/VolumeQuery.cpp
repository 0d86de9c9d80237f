/*
 * Gets the label with one system call and, when that fails, prints the system's text for the
 * error.
 */
#include "Base/VolumeQuery.h"

#include <windows.h>

#include <cstdio>

bool QueryVolumeLabel(const std::wstring& root, std::wstring& label)
{
    // One element more than the 1,024 passed below, so the zeroed last one always ends the text.
    wchar_t name[1025] = {};
    wchar_t fileSystem[1025] = {};
    DWORD serial = 0, maxComponent = 0, flags = 0;
    label.clear();
    if (GetVolumeInformationW(root.c_str(), name, 1024, &serial, &maxComponent, &flags, fileSystem, 1024)) {
        label = name;
        return true;
    }
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system stores a buffer's address in `message`, hence the cast and
    // the LocalFree.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::printf("%ls: %ls\n", L"Could not query volume", message != nullptr ? message : L"");
    if (message != nullptr)
        LocalFree(message);
    return false;
}
