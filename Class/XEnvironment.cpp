/*
 * Gathers facts about the running system in the XEnvironment constructor and keeps them as plain
 * fields. COM is set up first, then the start folder and program path are settled, then
 * ReadOsVersionData fills a structure that FormatOsName turns into one line of text. That text is
 * more than a log entry: the XP flag and the caption offset are derived from it. The system
 * folders come last, from environment variables, and the system drive's letter decides the
 * recovery flag.
 */
#include "Class/XEnvironment.h"

#include "Base/LogFormat.h"
#include "Class/XLog.h"

#include <objbase.h>

#include <cwchar>

std::atomic<uint8_t> g_ComSecurityDone{0};

namespace {

// Appends to the 255-character text, stopping at its end.
void Append(wchar_t* buffer, const wchar_t* text)
{
    // The count stops at 255, so even a full buffer leaves 256 - 255 = 1 place for the terminator.
    const size_t used = wcsnlen(buffer, 255);
    FormatBounded(buffer + used, 256 - used, L"%s", text);
}

// Maps the product type to its edition text. A code without a case, such as the 0 left when
// GetProductInfo is unavailable, gives an empty string, so the result can be appended without a
// null check.
const wchar_t* VistaEdition(DWORD productType)
{
    switch (productType) {
    case 1: return L"Ultimate Edition";
    case 2: return L"Home Basic Edition";
    case 3: return L"Home Premium Edition";
    case 4: return L"Enterprise Edition";
    case 6: return L"Business Edition";
    case 7: return L"Standard Edition";
    case 8: return L"Datacenter Edition";
    case 9: return L"Small Business Server";
    case 10: return L"Enterprise Edition";
    case 11: return L"Starter Edition";
    case 12: return L"Datacenter Edition (core installation)";
    case 13: return L"Standard Edition (core installation)";
    case 14: return L"Enterprise Edition (core installation)";
    case 15: return L"Enterprise Edition for Itanium-based Systems";
    case 17: return L"Web Server Edition";
    case 18: return L"Cluster Server Edition";
    case 25: return L"Small Business Server Premium Edition";
    default: return L"";
    }
}

std::wstring Expand(const wchar_t* variable)
{
    wchar_t buffer[1000] = {};
    const DWORD length = ExpandEnvironmentStringsW(variable, buffer, 1000);
    // The length counts the terminator; above 1000 it is the size that would have been needed, so
    // the text is refused rather than used cut. An undefined variable is no failure: Windows
    // leaves its %name% in the result.
    if (length == 0 || length > 1000)
        return {};
    return buffer;
}

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that doesn't fit is reported with the full MAX_PATH as its length. It becomes an
    // empty string, which CheckStartPath treats as no folder found.
    return std::wstring(path, length < MAX_PATH ? length : 0);
}

} // namespace

bool ReadOsVersionData(OsVersionData& data)
{
    data = OsVersionData();
    data.version.dwOSVersionInfoSize = sizeof(data.version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The parameter is the shorter structure; the size set above tells Windows that the longer
    // one, with suite mask and product type, is to be filled.
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&data.version)))
        return false;
#pragma GCC diagnostic pop
    SYSTEM_INFO system = {};
    using NativeInfoFn = void(WINAPI*)(SYSTEM_INFO*);
    // Looked up at run time because Windows 2000 lacks this function, and a direct import would
    // keep the program from starting there. For a 32-bit program on 64-bit Windows it reports the
    // real processor, where GetSystemInfo reports a 32-bit one.
    auto native = reinterpret_cast<NativeInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
    if (native != nullptr)
        native(&system);
    else
        GetSystemInfo(&system);
    data.processorArchitecture = system.wProcessorArchitecture;
    if (data.version.dwMajorVersion == 6 && data.version.dwMinorVersion == 0) {
        using ProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
        // GetProductInfo first appears in version 6.0, so it is looked up as well; without it
        // productType stays 0.
        auto product = reinterpret_cast<ProductInfoFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProductInfo")));
        if (product != nullptr)
            product(6, 0, 0, 0, &data.productType);
    }
    data.serverR2 = GetSystemMetrics(SM_SERVERR2);
    return true;
}

// Builds the text piece by piece, so each piece carries its own spaces and commas. Version 6.0 on
// a workstation with product type 1, an AMD64 processor, "Service Pack 2" and build 6002 gives
// "Microsoft Windows Vista Ultimate Edition, 64-bit Service Pack 2 (build 6002)".
int FormatOsName(wchar_t* buffer, const OsVersionData* data)
{
    buffer[0] = 0;
    if (data == nullptr)
        return 1;
    const OSVERSIONINFOEXW& v = data->version;
    if (v.dwPlatformId != VER_PLATFORM_WIN32_NT || v.dwMajorVersion <= 4)
        return 0;
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    const WORD cpu = data->processorArchitecture;
    Append(buffer, L"Microsoft ");
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
        Append(buffer, workstation ? L"Windows Vista " : L"Windows Server 2008 ");
        Append(buffer, VistaEdition(data->productType));
        if (cpu == PROCESSOR_ARCHITECTURE_AMD64)
            Append(buffer, L", 64-bit");
        else if (cpu == PROCESSOR_ARCHITECTURE_INTEL)
            Append(buffer, L", 32-bit");
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) {
        // R2 shares version 5.2 with plain Server 2003 and 64-bit XP, so its own metric has to be
        // asked before the other tests.
        if (data->serverR2 != 0)
            Append(buffer, L"Windows Server 2003 R2, ");
        else if (v.wSuiteMask == 0x2000)
            Append(buffer, L"Windows Storage Server 2003");
        else if (workstation && cpu == PROCESSOR_ARCHITECTURE_AMD64)
            Append(buffer, L"Windows XP Professional x64 Edition");
        else
            Append(buffer, L"Windows Server 2003, ");
        if (!workstation) {
            const WORD suite = v.wSuiteMask;
            if (cpu == PROCESSOR_ARCHITECTURE_IA64) {
                if (suite & 0x80)
                    Append(buffer, L"Datacenter Edition for Itanium-based Systems");
                else if (suite & 2)
                    Append(buffer, L"Enterprise Edition for Itanium-based Systems");
            } else if (cpu == PROCESSOR_ARCHITECTURE_AMD64) {
                Append(buffer, (suite & 0x80) ? L"Datacenter x64 Edition"
                                              : (suite & 2) ? L"Enterprise x64 Edition" : L"Standard x64 Edition");
            } else {
                // Several suite bits can be set at once and the first match wins, so the order
                // matters: 0x82 gives Datacenter, not Enterprise, and 0x402 gives Enterprise, not
                // Web.
                Append(buffer, (suite & 0x4000) ? L"Compute Cluster Edition"
                               : (suite & 0x80) ? L"Datacenter Edition"
                               : (suite & 2)    ? L"Enterprise Edition"
                               : (suite & 0x400) ? L"Web Edition"
                                                 : L"Standard Edition");
            }
        }
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
        Append(buffer, L"Windows XP ");
        Append(buffer, (v.wSuiteMask & 0x200) ? L"Home Edition" : L"Professional");
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
        Append(buffer, L"Windows 2000 ");
        Append(buffer, workstation              ? L"Professional"
                       : (v.wSuiteMask & 0x80) ? L"Datacenter Server"
                       : (v.wSuiteMask & 2)    ? L"Advanced Server"
                                               : L"Server");
    }
    if (v.szCSDVersion[0] != 0) {
        Append(buffer, L" ");
        // One place longer than the 128 characters copied: wcsncpy adds no terminator to a full
        // field, and the zeroed last place supplies it.
        wchar_t servicePack[129] = {};
        wcsncpy(servicePack, v.szCSDVersion, 128);
        Append(buffer, servicePack);
    }
    wchar_t build[32];
    FormatBounded(build, 32, L" (build %d)", static_cast<int>(v.dwBuildNumber));
    Append(buffer, build);
    return 1;
}

XEnvironment::XEnvironment()
{
    // Gives currentDestination 0 an entry to point at, with an empty folder.
    historyFolders.push_back(std::wstring());
    currentDestination = 0;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
        XLOG(LogLevelError, L"XEnvironment::XEnvironment", L"CoInitializeEx failed: %x", static_cast<unsigned>(hr));
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr)) {
        XLOG(LogLevelError, L"XEnvironment::XEnvironment", L"CoInitializeSecurity failed: %x",
             static_cast<unsigned>(hr));
        CoUninitialize();
    }
    // Set after a failed call too: it records that the call was made, not that it succeeded.
    g_ComSecurityDone = 1;
    peMode = 0;
    CheckStartPath();
    CheckAppPath();

    XLOG(LogLevelLifecycle, L"XEnvironment::XEnvironment", L"Getting OS Environment\n");
    wchar_t osName[256] = {};
    OsVersionData data;
    FormatOsName(osName, ReadOsVersionData(data) ? &data : nullptr);
    XLOG(LogLevelLifecycle, L"XEnvironment::XEnvironment", L"OS: %s\n", osName);
    // Depends on the wording in FormatOsName: "Windows XP Professional x64 Edition" counts as XP,
    // Server 2003 does not. An empty text leaves the flag at 0 and the offset at 27. Changing
    // those names there changes this flag.
    xpMode = wcsstr(osName, L"XP") != nullptr ? 1 : 0;
    captionOffset = xpMode ? 19 : 27;

    const std::wstring root = Expand(L"%systemroot%");
    systemRoot = root + L"\\";
    configFolder = root + L"\\system32\\config";
    userProfile = Expand(L"%userprofile%") + L"\\";
    systemDrive = Expand(L"%systemdrive%") + L"\\";
    // Windows PE runs from drive X:, which is what marks the recovery environment here. The
    // comparison includes the backslash added above.
    if (systemDrive == L"X:\\") {
        XLOG(LogLevelConfig, L"XEnvironment::XEnvironment", L"PE Detected.\n");
        peMode = 1;
    }
    // In a 32-bit program on 64-bit Windows this variable names the 32-bit architecture, so it can
    // differ from the native one in OsVersionData.
    processorArchitecture = Expand(L"%processor_architecture%");
}

// Keeps the working directory when it holds "Options.cfg"; otherwise moves the process to the
// program's own folder, as when a shortcut started it from elsewhere.
void XEnvironment::CheckStartPath()
{
    startDirectory = WorkingDirectory();
    XLOG(LogLevelLifecycle, L"CheckStartPath", L"Checking Startup Directory %s\n", startDirectory.c_str());
    std::wstring options = startDirectory;
    // A drive's root already ends in a backslash, "C:\", while other folders don't.
    if (options.empty() || options.back() != L'\\')
        options += L'\\';
    options += L"Options.cfg";
    if (GetFileAttributesW(options.c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    std::wstring folder = ModulePath();
    const size_t slash = folder.rfind(L'\\');
    // Reached with an empty module path; the working directory then stays as it was.
    if (slash == std::wstring::npos)
        return;
    folder.resize(slash);
    // A program in a drive's root: "X:" alone would mean that drive's current directory.
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\';
    XLOG(LogLevelError, L"CheckStartPath", L"Directory Set to: %s\n", folder.c_str());
    SetCurrentDirectoryW(folder.c_str());
    startDirectory = folder;
}

void XEnvironment::CheckAppPath()
{
    XLOG(LogLevelLifecycle, L"CheckAppPath", L"Checking Executable Path\n");
    exePath = ModulePath();
    XLOG(LogLevelLifecycle, L"CheckAppPath", L"Executable Path %s\n", exePath.c_str());
}
