#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The working folder is read where the environment is: its users read both.
#include "Base/WorkingDirectory.h"

// What the operating-system text is made from, read once from the system (or given by a test).
struct OsVersionData {
    OSVERSIONINFOEXW version = {};
    WORD processorArchitecture = 0;   // of the native system
    DWORD productType = 0;            // the product-information call's answer for version 6.0
    int serverR2 = 0;                 // the Server 2003 R2 system metric
};

// Reads the version data; false when the version information can't be read.
bool ReadOsVersionData(OsVersionData& data);

// Fills `buffer` (256 characters) with the operating-system text: 1 when built (or the version
// could not be read: empty), 0 for an unsupported system (empty).
int FormatOsName(wchar_t* buffer, const OsVersionData* data);

// The process's surroundings: recovery environment, XP, executable and working folders, system
// folders and the per-destination history folders.
class XEnvironment {
public:
    XEnvironment();
    XEnvironment(const XEnvironment&) = delete;
    XEnvironment& operator=(const XEnvironment&) = delete;

    void CheckStartPath();
    void CheckAppPath();

    uint8_t peMode = 0;
    uint8_t xpMode = 0;
    int32_t captionOffset = 27;
    std::wstring exePath;
    std::wstring startDirectory;
    std::vector<std::wstring> historyFolders;
    int32_t currentDestination = 0;
    std::wstring tempFolder;
    std::wstring workingFolder;
    std::wstring appLogFolder;
    std::wstring systemRoot;
    std::wstring configFolder;
    std::wstring userProfile;
    std::wstring systemDrive;
    std::wstring processorArchitecture;
};

extern XEnvironment g_Environment;
// Set once the process-wide COM security call has been made.
extern std::atomic<uint8_t> g_ComSecurityDone;
