/*
 * Holds the program's options, writes them as a fixed sequence of "<value>" lines into a config
 * archive and reads them back by line position. The constructor sets defaults, Text makes the
 * lines for save, and load checks the archive's outcome, the line count and the header before
 * Parse touches a member. Text and Parse share the order of lines as their only contract, since no
 * line carries a name. Saving and loading also copy debugLogging into the global log, and load
 * hands the start settings to the shell.
 */
#include "Class/XOptions.h"

#include "Class/ConfigArchive.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace {

// Byte rule: a decimal number (leading blanks, a sign); non-zero is 1, text that is no number 0.
uint8_t ByteValue(const std::string& line)
{
    return std::atoi(ConfigValue(line).c_str()) != 0 ? 1 : 0;
}

// The result stays 0 when the line does not start with "<" and a number, because the scan then
// leaves the variable alone.
uint64_t Unsigned64(const std::string& line)
{
    unsigned long long value = 0;
    std::sscanf(line.c_str(), "<%llu>", &value);
    return value;
}

// Only the 32 bits of the field are read: a wider scan would write past it.
uint32_t Unsigned32(const std::string& line)
{
    unsigned long long value = 0;
    // Scanned into 64 bits and then narrowed, so a larger number wraps: "<4294967297>" gives 1.
    std::sscanf(line.c_str(), "<%llu>", &value);
    return static_cast<uint32_t>(value);
}

// Lines 24 and 25 are taken only in their short form "<d>".
bool ShortValueLine(const std::string& line)
{
    // The size test comes first so that index 2 exists. "<1>" passes; "<10>" and "<-1>" do not,
    // and the caller then keeps the value it had.
    return line.size() >= 3 && line[0] == '<' && line[2] == '>';
}

std::wstring OptionsPath()
{
    return WorkingDirectory() + L"\\Options.cfg";
}

} // namespace

XOptions::XOptions() : archivePassword(kArchivePassword)
{
    // Read once, here: peMode has to be settled before the object is constructed.
    dailyBackup = g_Environment.peMode ? 0 : 1;
    // Seeded with the time in seconds: constructions within one second agree.
    std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    const unsigned hour = random() % 8;
    // Maps 0 to 7 onto the night hours across midnight: 0 gives 22, 1 gives 23, 2 gives 0 and 7
    // gives 5, so the default time lies between 22:00:00 and 05:59:59.
    scheduleTime.wHour = static_cast<WORD>(hour < 2 ? 22 + hour : hour - 2);
    scheduleTime.wMinute = static_cast<WORD>(random() % 60);
    scheduleTime.wSecond = static_cast<WORD>(random() % 60);
    scheduleTime.wMilliseconds = 0;
    backupDrives.push_back(L"C:\\");
}

std::string XOptions::Text() const
{
    char line[128];
    std::string text = "<OPTIONSINFO>\n";
    auto add = [&](int value) {
        std::snprintf(line, sizeof(line), "<%i>\n", value);
        text += line;
    };
    add(autoUpdate);
    add(betaUpdates);
    add(startWithWindows);
    add(autoLogin);
    add(autoLoginShown);
    add(dailyBackup);
    add(safeRestore);
    add(trustTimeStamps);
    add(replaceOpenFiles);
    add(multipleUploadThreads);
    add(debugLogging);
    for (uint64_t counter : storedCounters) {
        std::snprintf(line, sizeof(line), "<%llu>\n", static_cast<unsigned long long>(counter));
        text += line;
    }
    std::snprintf(line, sizeof(line), "<%u>\n", static_cast<unsigned>(storedSize));
    text += line;
    text += "<";
    for (const std::wstring& drive : backupDrives)
        text += ToNarrow(drive) + "|";
    text += ">\n";
    std::snprintf(line, sizeof(line), "<%i:%i:%i:%i:%i>\n", scheduleTime.wMonth, scheduleTime.wDay,
                  scheduleTime.wHour, scheduleTime.wMinute, scheduleTime.wSecond);
    text += line;
    add(privateKeyEncryption);
    add(useScheduledTasks);
    add(desktopShortcut);
    add(deleteNewFiles);
    add(storedFlag);
    add(deleteSafeRestoreFiles);
    add(storedInt);
    return text;
}

int XOptions::save()
{
    const std::string text = Text();
    // Set before the archive is written, so the log follows the option even when the write fails.
    g_Log.detailed = debugLogging;
    // The member carries the text and one terminating zero byte.
    return WriteConfigArchive(OptionsPath(), text.c_str(), text.size() + 1, kConfigWriteLimit,
                              kOptionsArchiveRoom, archivePassword)
               ? 1
               : 0;
}

// Returns 1 only after a full parse. Each path that returns 0 leaves before Parse, so the members
// keep the values they had.
int XOptions::load()
{
    const std::wstring path = OptionsPath();
    const ConfigRead read = ReadConfigArchive(path, kConfigReadLimit, archivePassword);
    switch (read.outcome) {
    // With no file the current values count as the options, so the start settings are still
    // applied from them; the other failures leave the shell alone.
    case ConfigOutcome::Missing:
        XLOG(LogLevelConfig, L"XOptions::load", L"Options File does not exist.\n");
        Shell().ApplyAutoStart(startWithWindows, g_Environment.xpMode, useScheduledTasks, desktopShortcut);
        return 0;
    case ConfigOutcome::Unopenable:
        XLOG(LogLevelConfig, L"XOptions::load", L"Could not open file.\n");
        return 0;
    case ConfigOutcome::Corrupt:
        XLOG(LogLevelConfig, L"XOptions::load", L"Options File was corrupt reseting to defaults.\n");
        return 0;
    case ConfigOutcome::Text:
        break;
    }
    XLOG(LogLevelLifecycle, L"XOptions::load", L"Unzip Options\n");
    XLOG(LogLevelLifecycle, L"XOptions::load", L"Unzip Options Completed\n");
    const std::vector<std::string> lines = ConfigLines(read.text);
    XLOG(LogLevelLifecycle, L"XOptions::load", L"Options Parse\n");
    if (lines.size() < 19) {
        XLOG(LogLevelError, L"XOptions::load", L"Wrong number of Expected Tokens Read %i\n",
             static_cast<int>(lines.size()));
        return 0;
    }
    if (lines[0] != "<OPTIONSINFO>")
        return 0;
    Parse(lines);
    // Applied once the whole file is read, with the loaded values.
    Shell().ApplyAutoStart(startWithWindows, g_Environment.xpMode, useScheduledTasks, desktopShortcut);
    XLOG(LogLevelLifecycle, L"XOptions::load", L"Options Parse Complete\n");
    XLOG(LogLevelLifecycle, L"XOptions::load", L"Options Loaded\n");
    return 1;
}

namespace {

bool ScheduleInRange(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

} // namespace

bool XOptions::Parse(const std::vector<std::string>& lines)
{
    const size_t count = lines.size();
    uint8_t* const bytes[] = {&autoUpdate,    &betaUpdates,     &startWithWindows, &autoLogin,
                              &autoLoginShown, &dailyBackup,    &safeRestore,      &trustTimeStamps,
                              &replaceOpenFiles, &multipleUploadThreads, &debugLogging};
    for (size_t i = 0; i < 11; ++i)
        *bytes[i] = ByteValue(lines[1 + i]);
    g_Log.detailed = debugLogging;
    for (size_t i = 0; i < 4; ++i)
        storedCounters[i] = Unsigned64(lines[12 + i]);
    storedSize = Unsigned32(lines[16]);

    // Drive rule: the value without "<" and the final "|>", split at "|".
    const std::string& drives = lines[17];
    // Drops one character in front and two behind: "<C:\|>" has 6, so 3 are kept from position 1,
    // giving "C:\". The size test keeps the subtraction from wrapping below zero on "<>".
    const std::string list = drives.size() >= 3 ? drives.substr(1, drives.size() - 3) : std::string();
    std::vector<std::wstring> pieces;
    Tokenize(ToWide(list), pieces, L"|");
    backupDrives = pieces;

    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All five numbers must be read, otherwise the schedule stays as it was, without a log line.
    // "%i" would take a leading zero as octal; Text writes none.
    const bool read =
        std::sscanf(lines[18].c_str(), "<%i:%i:%i:%i:%i>", &month, &day, &hour, &minute, &second) == 5;
    if (read && !ScheduleInRange(hour, minute, second)) {
        // A damaged file must not leave a time the scheduler can never reach: the default stays.
        XLOG(LogLevelError, L"XOptions::load", L"Schedule time %i:%i:%i out of range, default kept\n", hour, minute,
             second);
    } else if (read) {
        scheduleTime.wMonth = static_cast<WORD>(month);
        scheduleTime.wDay = static_cast<WORD>(day);
        scheduleTime.wHour = static_cast<WORD>(hour);
        scheduleTime.wMinute = static_cast<WORD>(minute);
        scheduleTime.wSecond = static_cast<WORD>(second);
    }
    if (count >= 21)
        privateKeyEncryption = ByteValue(lines[19]);
    if (count >= 22) {
        uint8_t* const optional[] = {&useScheduledTasks, &desktopShortcut, &deleteNewFiles, &storedFlag};
        // Takes as many as the file has: with 22 lines only the first two are set and the others
        // keep their values.
        for (size_t i = 0; i < 4 && 20 + i < count; ++i)
            *optional[i] = ByteValue(lines[20 + i]);
    }
    if (count >= 25 && ShortValueLine(lines[24]))
        deleteSafeRestoreFiles = ByteValue(lines[24]);
    if (count >= 26 && ShortValueLine(lines[25]))
        storedInt = std::atoi(ConfigValue(lines[25]).c_str());
    return true;
}
