#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The user's options, kept in "Options.cfg" in the working directory.
class XOptions {
public:
    XOptions();
    XOptions(const XOptions&) = delete;
    XOptions& operator=(const XOptions&) = delete;

    // 1 when "Options.cfg" now holds these options; 0 when it could not be written (the old file
    // stays, logged).
    int save();
    // 1 when "Options.cfg" was read in full; 0 otherwise, with no field changed.
    int load();
    // The text of "Options.cfg" as save writes it (without the zero byte).
    std::string Text() const;

    uint8_t autoUpdate = 1;
    uint8_t betaUpdates = 0;
    uint8_t startWithWindows = 1;
    uint8_t autoLogin = 0;
    uint8_t autoLoginShown = 0;
    uint8_t dailyBackup = 1;
    uint8_t safeRestore = 1;
    uint8_t trustTimeStamps = 1;
    uint8_t replaceOpenFiles = 1;
    uint8_t multipleUploadThreads = 1;
    uint8_t debugLogging = 0;
    uint8_t privateKeyEncryption = 0;
    uint8_t useScheduledTasks = 1;
    uint8_t desktopShortcut = 1;
    uint8_t deleteNewFiles = 0;
    int32_t storedInt = 0;
    uint8_t storedFlag = 1;
    uint8_t deleteSafeRestoreFiles = 1;
    uint64_t storedCounters[4] = {0, 0, 0, 0};
    uint32_t storedSize = 0;
    SYSTEMTIME scheduleTime = {};
    std::vector<std::wstring> backupDrives;
    const char* archivePassword;

private:
    bool Parse(const std::vector<std::string>& lines);
};

extern XOptions g_Options;
