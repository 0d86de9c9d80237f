#include "Util/Restore/DeferredReplace.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Base/PathCase.h"
#include "Util/Registry/RegistryHives.h"
#include "Util/Restore/RestoreHiveFiles.h"
#include "Util/Restore/RestoreHelpers.h"

#include <climits>
#include <mutex>
#include <unordered_set>

namespace {

constexpr const wchar_t* kFunction = L"DeferReplacement";

std::mutex& ToolsLock()
{
    static std::mutex lock;
    return lock;
}

HiveTools& InstalledTools()
{
    static HiveTools tools;
    return tools;
}

HiveTools Tools()
{
    std::lock_guard<std::mutex> hold(ToolsLock());
    HiveTools tools = InstalledTools();
    if (!tools.hiveFromFile)
        tools.hiveFromFile = [](std::wstring path, HKEY& root, std::wstring& key) { return HiveFromFile(path, root, key); };
    if (!tools.replaceReg)
        tools.replaceReg = [](HKEY root, std::wstring key, std::wstring restored, std::wstring live) {
            return ReplaceReg(root, key, restored, live);
        };
    if (!tools.modifyRegistry)
        tools.modifyRegistry = [] { return ModifyRegistry(); };
    return tools;
}

// The SYSTEM hive restored by this run: where its restored bytes wait and which file they replace.
struct RecordedSystemHive {
    std::mutex lock;
    std::wstring temporary;
    std::wstring destination;
};

RecordedSystemHive& SystemHive()
{
    static RecordedSystemHive hive;
    return hive;
}

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

void SetRebootNeeded()
{
    if (XInventory* inventory = g_Inventory.load())
        inventory->statistics.rebootNeeded = 1;
}

DeferOutcome Drop(const std::wstring& temporary, DeferOutcome outcome)
{
    // The record's attributes may have made it read-only.
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temporary.c_str());
    return outcome;
}

// Registers the hive at `temporary` to replace the live one at `destination`. False (logged) when
// no hive owns the path or the registration failed: a replacement under an empty key name would
// only fail further down.
bool RegisterHive(const HiveTools& tools, const std::wstring& temporary, const std::wstring& destination)
{
    HKEY root = nullptr;
    std::wstring keyName;
    if (!tools.hiveFromFile(destination, root, keyName) || keyName.empty()) {
        XLOG(LogLevelError, kFunction, L"No loaded hive owns %s\r\n", destination.c_str());
        return false;
    }
    if (!tools.replaceReg(root, keyName, temporary, destination)) {
        XLOG(LogLevelError, kFunction, L"Registry replacement failed for %s\r\n", destination.c_str());
        return false;
    }
    return true;
}

DeferOutcome DeferHive(const std::wstring& temporary, const std::wstring& destination)
{
    XLOG(LogLevelError, kFunction, L"Registry Restore File Ready in Temp: %s Dest: %s\r\n", temporary.c_str(),
         destination.c_str());
    const SystemHivePart system = SystemHivePartOf(destination);
    if (system == SystemHivePart::None) {
        XLOG(LogLevelError, kFunction, L"Registry Restore HIVE\r\n");
        if (!RegisterHive(Tools(), temporary, destination))
            return Drop(temporary, DeferOutcome::Failed);
        // The hive tools saved the restored hive beside the live one: the bytes here are spent.
        DeleteFileW(temporary.c_str());
        SetRebootNeeded();
        return DeferOutcome::Registered;
    }
    XLOG(LogLevelError, kFunction, L"Registry Restore SYSTEM File\r\n");
    // Its logs are rebuilt by Windows from the replaced hive.
    if (system == SystemHivePart::Companion)
        return Drop(temporary, DeferOutcome::Skipped);
    XLOG(LogLevelError, kFunction, L"Registry SYSTEM Fix Required:\r\n");
    RecordedSystemHive& hive = SystemHive();
    {
        std::lock_guard<std::mutex> hold(hive.lock);
        if (!hive.temporary.empty() && hive.temporary != temporary)
            DeleteFileW(hive.temporary.c_str());
        hive.temporary = temporary;
        hive.destination = destination;
        if (XInventory* inventory = g_Inventory.load())
            inventory->statistics.RestoredSystemHive = temporary;
    }
    SetRebootNeeded();
    return DeferOutcome::Registered;
}

// The destinations whose replacement this process deferred. Registered replacements last until the
// next start of Windows, beyond any one restore: the set is never emptied.
struct DeferredDestinations {
    std::mutex lock;
    std::unordered_set<std::wstring> paths;
};

DeferredDestinations& Deferred()
{
    static DeferredDestinations* const deferred = new DeferredDestinations();
    return *deferred;
}

void RecordDeferral(const std::wstring& destination)
{
    DeferredDestinations& deferred = Deferred();
    std::lock_guard<std::mutex> hold(deferred.lock);
    deferred.paths.insert(FoldPathCase(destination));
}

// The first numbered name beside `path` that nothing holds now.
std::wstring FreeNumberedName(const std::wstring& path)
{
    for (int number = 1; number < INT_MAX; ++number) {
        const std::wstring candidate = NumberedName(path, number);
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
            return candidate;
    }
    return std::wstring();
}

bool RegisterMove(const std::wstring& from, const std::wstring& to, DWORD flags)
{
    if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_DELAY_UNTIL_REBOOT))
        return true;
    XLOG(LogLevelError, kFunction, L"Error Reboot replace on: %s\r\n", to.c_str());
    return false;
}

DeferOutcome DeferFile(const std::wstring& temporary, const std::wstring& destination, bool oldStays)
{
    if (Contains(destination, L"\\System Volume Information\\{")) {
        XLOG(LogLevelError, kFunction, L"Skipped System Vol Info: %s\r\n", destination.c_str());
        return Drop(temporary, DeferOutcome::Skipped);
    }
    if (g_Environment.peMode) {
        XLOG(LogLevelError, kFunction, L"Error Can't Reboot replace in PE on: %s\r\n", destination.c_str());
        return Drop(temporary, DeferOutcome::Failed);
    }
    XLOG(LogLevelError, kFunction, L"Reboot Restore File in Temp: %s\r\n", destination.c_str());
    if (oldStays) {
        // The old file goes aside first; the restored one then takes a free name, so nothing is
        // replaced and the old one is kept even if the second step were lost.
        const std::wstring aside = FreeNumberedName(destination);
        if (aside.empty() || !RegisterMove(destination, aside, 0))
            return Drop(temporary, DeferOutcome::Failed);
        if (!RegisterMove(temporary, destination, 0))
            return Drop(temporary, DeferOutcome::Failed);
    } else if (!RegisterMove(temporary, destination, MOVEFILE_REPLACE_EXISTING)) {
        return Drop(temporary, DeferOutcome::Failed);
    }
    SetRebootNeeded();
    return DeferOutcome::Registered;
}

} // namespace

HiveToolsScope::HiveToolsScope(HiveTools tools)
{
    std::lock_guard<std::mutex> hold(ToolsLock());
    previous_ = InstalledTools();
    InstalledTools() = std::move(tools);
}

HiveToolsScope::~HiveToolsScope()
{
    std::lock_guard<std::mutex> hold(ToolsLock());
    InstalledTools() = std::move(previous_);
}

DeferOutcome DeferReplacement(const XFile& record, const std::wstring& temporary, const std::wstring& destination,
                              bool oldStays)
{
    // Whatever the outcome, the file at the destination stays the old one until the next start.
    RecordDeferral(destination);
    // What takes the destination's place later carries the record's times, attributes and
    // security descriptor.
    GiveFileMetadata(&record, temporary);
    if (IsHiveFile(destination))
        return DeferHive(temporary, destination);
    return DeferFile(temporary, destination, oldStays);
}

bool ReplacementDeferred(const std::wstring& destination)
{
    DeferredDestinations& deferred = Deferred();
    std::lock_guard<std::mutex> hold(deferred.lock);
    return deferred.paths.count(FoldPathCase(destination)) != 0;
}

bool PrepareRestoredSystemHive()
{
    RecordedSystemHive& hive = SystemHive();
    std::lock_guard<std::mutex> hold(hive.lock);
    if (hive.temporary.empty())
        return true;
    const HiveTools tools = Tools();
    if (XInventory* inventory = g_Inventory.load())
        inventory->statistics.RestoredSystemHive = hive.temporary;
    bool done = tools.modifyRegistry();
    if (!done)
        XLOG(LogLevelError, L"PrepareRestoredSystemHive", L"The restored SYSTEM hive could not be prepared\r\n");
    done = done && RegisterHive(tools, hive.temporary, hive.destination);
    hive.temporary.clear();
    hive.destination.clear();
    return done;
}
