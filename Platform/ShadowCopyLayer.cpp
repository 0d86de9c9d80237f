#include "Platform/ShadowCopyLayer.h"

#include "Platform/RawDevice.h"

#include <cwchar>
#include <mutex>
#include <string>

namespace {

using CreateFunction = HRESULT(STDAPICALLTYPE*)(IVssBackupComponents**);
using FreeFunction = void(APIENTRY*)(VSS_SNAPSHOT_PROP*);
using SysFreeFunction = void(WINAPI*)(BSTR);

// The entries of the system's DLLs, looked up once (a function-local static) and only read after:
// any thread. The DLLs stay loaded for the life of the process: components and strings they
// handed out may outlive any caller.
struct SystemEntries {
    HRESULT missing = S_OK; // why `create` is null
    CreateFunction create = nullptr;
    FreeFunction freeProperties = nullptr;
    SysFreeFunction sysFreeString = nullptr;
};

// An entry of a loaded DLL as the function type the caller knows it by.
template <typename Function>
Function Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HMODULE LoadFromSystem32(const wchar_t* name)
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    const std::wstring path = std::wstring(folder) + L"\\" + name;
    return LoadLibraryExW(path.c_str(), nullptr, 0);
}

SystemEntries LookUpEntries()
{
    SystemEntries entries;
    if (HMODULE oleaut = LoadFromSystem32(L"oleaut32.dll"))
        entries.sysFreeString = Entry<SysFreeFunction>(oleaut, "SysFreeString");
    HMODULE vssapi = LoadFromSystem32(L"vssapi.dll");
    if (vssapi == nullptr) {
        entries.missing = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        return entries;
    }
    entries.create = Entry<CreateFunction>(vssapi, "CreateVssBackupComponentsInternal");
    entries.freeProperties = Entry<FreeFunction>(vssapi, "VssFreeSnapshotPropertiesInternal");
    if (entries.create == nullptr || entries.freeProperties == nullptr) {
        entries.create = nullptr;
        entries.missing = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    return entries;
}

const SystemEntries& Entries()
{
    static const SystemEntries entries = LookUpEntries();
    return entries;
}

std::mutex g_sourceLock;
ShadowCopySource g_source;
bool g_sourceInstalled = false;

// The installed source, copied out so that it is called without the lock.
bool InstalledSource(ShadowCopySource& source)
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    source = g_source;
    return g_sourceInstalled;
}

// Copies `path` into the caller's buffer as the answer to a call the system failed for it.
BOOL AnswerWithPath(const wchar_t* path, wchar_t* buffer, DWORD length)
{
    const size_t needed = std::wcslen(path) + 1;
    if (buffer == nullptr || needed > length) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::wmemcpy(buffer, path, needed);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Where Wine failed a volume-name call for a volume GUID path, the path is its own answer.
BOOL AnswerGuidPathUnderWine(BOOL systemAnswer, const wchar_t* path, wchar_t* buffer, DWORD length)
{
    if (systemAnswer || path == nullptr || !RawDevice::RunningOnWine() || !ShadowCopyLayer::IsVolumeGuidPath(path))
        return systemAnswer;
    return AnswerWithPath(path, buffer, length);
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

} // namespace

ShadowCopySourceScope::ShadowCopySourceScope(ShadowCopySource source)
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    previous_ = std::move(g_source);
    previousInstalled_ = g_sourceInstalled;
    g_source = std::move(source);
    g_sourceInstalled = true;
}

ShadowCopySourceScope::~ShadowCopySourceScope()
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    g_source = std::move(previous_);
    g_sourceInstalled = previousInstalled_;
}

namespace ShadowCopyLayer {

HRESULT CreateComponents(IVssBackupComponents** components)
{
    ShadowCopySource source;
    if (InstalledSource(source) && source.create)
        return source.create(components);
    const SystemEntries& entries = Entries();
    if (entries.create == nullptr)
        return entries.missing;
    return entries.create(components);
}

void FreeSnapshotProperties(VSS_SNAPSHOT_PROP* properties)
{
    ShadowCopySource source;
    if (InstalledSource(source) && source.freeProperties) {
        source.freeProperties(properties);
        return;
    }
    if (Entries().freeProperties != nullptr)
        Entries().freeProperties(properties);
}

void FreeWriterName(BSTR name)
{
    if (name != nullptr && Entries().sysFreeString != nullptr)
        Entries().sysFreeString(name);
}

bool LiveVolumesInstead(HRESULT created)
{
    const bool noShadowCopies = created == E_NOTIMPL || created == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) ||
                                created == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return noShadowCopies && RawDevice::RunningOnWine();
}

bool IsVolumeGuidPath(const wchar_t* path)
{
    // \\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\ : 11 + 36 + 2 characters.
    static const wchar_t kPrefix[] = L"\\\\?\\Volume{";
    const size_t prefixLength = std::wcslen(kPrefix);
    if (path == nullptr || std::wcslen(path) != prefixLength + 38 || _wcsnicmp(path, kPrefix, prefixLength) != 0)
        return false;
    const wchar_t* guid = path + prefixLength;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != L'-' : !IsHexDigit(guid[i]))
            return false;
    }
    return guid[36] == L'}' && guid[37] == L'\\';
}

BOOL VolumePathName(const wchar_t* path, wchar_t* buffer, DWORD length)
{
    return AnswerGuidPathUnderWine(GetVolumePathNameW(path, buffer, length), path, buffer, length);
}

BOOL VolumeNameForMountPoint(const wchar_t* mountPoint, wchar_t* buffer, DWORD length)
{
    return AnswerGuidPathUnderWine(GetVolumeNameForVolumeMountPointW(mountPoint, buffer, length), mountPoint, buffer,
                                   length);
}

} // namespace ShadowCopyLayer
