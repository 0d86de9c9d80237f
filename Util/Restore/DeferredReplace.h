#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Class/XInventory.h"

// Putting a restored file in place when the file it replaces can't be replaced now: ordinary files
// are registered to be moved at the next start of Windows, registry hives go to the hive tools, and
// the restored SYSTEM hive is only recorded until the restore has written its last file (preparing
// it copies the pending replacements into it, so every one must be registered by then).
//
// Any download thread may call these; the recorded SYSTEM hive is kept under a lock.

// The hive tools as the deferral uses them; tests install recording doubles (Wine loads no real
// hive). Each member defaults to the real tool.
struct HiveTools {
    std::function<bool(std::wstring path, HKEY& root, std::wstring& keyName)> hiveFromFile;
    std::function<bool(HKEY root, std::wstring keyName, std::wstring restored, std::wstring live)> replaceReg;
    std::function<bool()> modifyRegistry;
};

// Installs doubles for its lifetime, process-wide (the previous tools come back afterwards).
class HiveToolsScope {
public:
    explicit HiveToolsScope(HiveTools tools);
    ~HiveToolsScope();
    HiveToolsScope(const HiveToolsScope&) = delete;
    HiveToolsScope& operator=(const HiveToolsScope&) = delete;

private:
    HiveTools previous_;
};

// How a deferral ended.
enum class DeferOutcome {
    Registered, // the replacement happens at the next start (reboot-needed set)
    Skipped,    // deliberately left alone (shadow-copy storage, a SYSTEM hive log); temporary file gone
    Failed,     // neither placed nor registered; temporary file gone, logged
};

// The restored bytes at `temporary` (in the destination's folder) are to take the place of
// `destination`, which is in use. `oldStays`: the destination is still there and must be moved
// aside first (safe restore), under its first free numbered name.
DeferOutcome DeferReplacement(const XFile& record, const std::wstring& temporary, const std::wstring& destination,
                              bool oldStays);

// Whether this process asked for a deferral of `destination` (compared ignoring case): the file
// there now is not the restored one, which takes its place only at the next start, already
// carrying its times, attributes and descriptor. Any thread.
bool ReplacementDeferred(const std::wstring& destination);

// The restore's end step: when a SYSTEM hive was restored, prepares it (the pending replacements
// copied into it) and registers it to take the live hive's place. True when there was none, or it
// was prepared and registered.
bool PrepareRestoredSystemHive();
