#include "Class/HistorySingleName.h"

#include "Base/AdminOnlyAccess.h"
#include "Base/HandleRename.h"
#include "Base/ScopedHandle.h"
#include "Base/WriteEveryByte.h"

#include <vector>

namespace {

constexpr DWORD kEveryShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool DeleteThrough(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// Every byte of `from` into `to`, from the start.
bool CopyBytes(HANDLE from, HANDLE to)
{
    std::vector<uint8_t> buffer(1 << 20);
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN))
        return false;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return false;
        if (read == 0)
            return true;
        if (!WriteEveryByte(WriteFile, to, buffer.data(), read))
            return false;
    }
}

// A name beside `path` that no one had: made with CREATE_NEW, so that nothing planted there is
// written through.
std::wstring FreshName(const std::wstring& path)
{
    return path + L".single-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

} // namespace

bool KeepAsSingleName(const std::wstring& path, ScopedHandle entry)
{
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(entry.Get(), FileBasicInfo, &basic, sizeof(basic)))
        return false;
    // Both opened again from the checked handle, never by name.
    ScopedHandle reader(ReOpenFile(entry.Get(), FILE_READ_DATA | FILE_READ_ATTRIBUTES, kEveryShare, 0));
    if (!reader)
        return false;
    ScopedHandle remover(ReOpenFile(entry.Get(), DELETE | FILE_READ_ATTRIBUTES, kEveryShare, 0));
    if (!remover)
        return false;
    entry.Reset();
    const std::wstring fresh = FreshName(path);
    SECURITY_ATTRIBUTES attributes = AdminOnlyAttributes(fresh);
    ScopedHandle copy(CreateFileW(fresh.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER, 0,
                                  &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy)
        return false;
    FILE_BASIC_INFO times = basic;
    times.FileAttributes = 0;
    if (!CopyBytes(reader.Get(), copy.Get()) || !SetAdminOnlyList(copy.Get(), path, false) ||
        !SetFileInformationByHandle(copy.Get(), FileBasicInfo, &times, sizeof(times))) {
        const DWORD error = GetLastError();
        DeleteThrough(copy.Get());
        SetLastError(error);
        return false;
    }
    reader.Reset();
    // That name alone goes, once the last handle is closed: the file's other names, and what they
    // name, stay (a read-only file's name stays too: its attribute is the file's, outside as well).
    if (!DeleteThrough(remover.Get()) || !remover.Close()) {
        const DWORD error = GetLastError();
        DeleteThrough(copy.Get());
        SetLastError(error);
        return false;
    }
    return MoveOntoFreeName(copy.Get(), path);
}
