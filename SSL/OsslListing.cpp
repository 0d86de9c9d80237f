#include "SSL/OSSL.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "SSL/InputChecks.h"
#include "SSL/InventoryNames.h"
#include "SSL/OpenSSL.h"
#include "SSL/ReplyRules.h"
#include "Base/DialogPort.h"
#include "Class/RepFolders.h"
#include "Base/TextConvert.h"
#include "Class/JobState.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr wchar_t kDownloading[] = L"Downloading Backup Inventories";

// The listed names that may become file names here: the user's own run files. Anything else the
// repository sends (the prompt line, a foreign or unsafe name) is left out.
std::vector<std::string> UsableNames(const std::vector<std::string>& lines, const std::string& user)
{
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (IsUserInventoryName(line, user))
            names.push_back(line);
        else if (line.find("QUOR>") == std::string::npos)
            XLOG(LogLevelError, L"OSSL::ListInventories", L"Refused listed name %s\n", ToWide(line).c_str());
    }
    return names;
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives the inventory object's per-destination counters an entry for `destination`.
void ExtendCounters(int destination)
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr || destination < 0)
        return;
    const size_t size = static_cast<size_t>(destination) + 1;
    XRunStats& stats = inventory->statistics;
    if (stats.dataBytesDone.size() < size)
        stats.dataBytesDone.resize(size);
    if (stats.dataBytesTotal.size() < size)
        stats.dataBytesTotal.resize(size);
}

// The run prefix of the backup under way, empty when none runs: its inventory is saved in the
// history folder before the repository validates and lists it.
std::string RunningBackupPrefix()
{
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr || job->backupRunning == 0)
        return {};
    return ToNarrow(job->baseRunName);
}

} // namespace

bool OSSL::ListLocal(std::string& text, std::vector<std::string>& lines)
{
    std::wstring listed;
    // A folder that can't be listed (an absent medium, an unreachable share) is an incomplete
    // listing, not an empty one: an empty one would age every local copy away.
    if (!ListValidatedInventories(userFolder_ + L"\\", listed)) {
        XLOG(LogLevelError, L"OSSL::ListInventories", L"Listing %s failed\n", userFolder_.c_str());
        return false;
    }
    text = ToNarrow(listed);
    lines = SplitLines(text);
    AgeLocalInventories(lines);
    return true;
}

bool OSSL::ListTls(std::string& text, std::vector<std::string>& lines)
{
    if (!SendCMD("LISTINVENTORIES\r\n", timeout))
        return false;
    text = reply_;
    lines = SplitLines(text);
    return !lines.empty() && lines.back().find("QUOR>") != std::string::npos;
}

void OSSL::AgeLocalInventories(const std::vector<std::string>& lines)
{
    // The newest validated inventory stays whatever its age: it is what the next backup and any
    // restore start from.
    const std::string* newest = nullptr;
    uint64_t newestTime = 0;
    for (const std::string& line : lines) {
        uint64_t time = 0;
        if (RunTimeOfName(line, user_, time) && (newest == nullptr || time > newestTime)) {
            newest = &line;
            newestTime = time;
        }
    }
    for (const std::string& line : lines) {
        uint64_t time = 0;
        if (&line == newest || !RunTimeOfName(line, user_, time) || !IsAged(time))
            continue;
        const std::wstring path = userFolder_ + L"\\" + ToWide(line);
        DeleteFileW(path.c_str());
        XLOG(LogLevelError, L"OSSL::ListInventories", L"Deleting Aged Inventory in Repository %s\n", path.c_str());
    }
}

void OSSL::AgeHistory(const std::wstring& history, const std::vector<std::string>& lines)
{
    std::vector<std::wstring> files;
    if (!ListFolder(history, files))
        return;
    const std::string running = RunningBackupPrefix();
    for (const std::wstring& file : files) {
        std::string prefix;
        if (!RunPrefixOfName(ToNarrow(file), user_, prefix) || IsInList(prefix, lines) ||
            (!running.empty() && prefix == running))
            continue;
        // The run is no longer in the repository: its inventory copies go, its logs once aged.
        DeleteFiles(history, ToWide(prefix) + L"*.*");
    }
}

void OSSL::OfferMissing(const std::vector<std::string>& missing, const std::wstring& history, int destination)
{
    if (!AskOkCancel(L"Your computer is missing backup inventories.\n\nWould you like to download them now?\n"))
        return;
    std::vector<std::wstring> names;
    for (const std::string& name : missing)
        names.push_back(ToWide(name));
    std::sort(names.begin(), names.end());
    const size_t offered = names.size();
    if (ChooseMissingBackups(names) != 1)
        return;
    std::unique_ptr<ProgressBox> box = ShowProgressBox(kDownloading);
    box->Bar(BarCommand::SetMax, names.size() - 1);
    size_t fetched = 0;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::wstring& name = names[k];
        wchar_t line[1024];
        _snwprintf(line, 1023, L"Downloading Backup Inventories\n%i of %i\n%ls\n", static_cast<int>(k + 1),
                   static_cast<int>(names.size()), BackupNameOrRaw(name).c_str());
        line[1023] = 0;
        box->Line(line);
        DispatchPendingMessages();
        XLOG(LogLevelConfig, L"OSSL::ListInventories", L"Download Backup Inventory File %s\n", name.c_str());
        ExtendCounters(destination);
        const std::wstring temp = g_Environment.tempFolder + name;
        const std::wstring target = history + name;
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            OpenSSL connection(false, 1, true, false, false, destination);
            done = connection.client != nullptr && connection.client->DownloadFile(ToNarrow(name)) == 1;
        }
        if (done) {
            XLOG(LogLevelConfig, L"OSSL::ListInventories", L"Completed Download Backup Inventory File %s\n", name.c_str());
            XLOG(LogLevelConfig, L"OSSL::ListInventories", L"Moving File %s to %s\n", temp.c_str(), target.c_str());
            // Only a whole download enters the history folder; a failed one stays in Temp.
            done = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
        } else {
            XLOG(LogLevelError, L"OSSL::ListInventories", L"Failed Download Backup Inventory File %s\n", name.c_str());
        }
        fetched += done ? 1 : 0;
        box->Bar(BarCommand::Step, 0);
        DispatchPendingMessages();
        if (box->Cancelled())
            break;
    }
    box->Close();
    if (names.size() == offered && fetched == offered)
        g_User.inventoriesMissing = 0;
}

int OSSL::ListInventories(std::string& text, uint8_t listingValue)
{
    // Without a login there are no folders to list: an empty listing would age every copy away.
    if (!LoggedIn())
        return 0;
    std::vector<std::string> lines;
    if (!(local_ ? ListLocal(text, lines) : ListTls(text, lines)))
        return 0;
    const std::vector<std::string> names = UsableNames(lines, user_);
    const int index = DestinationIndex();
    if (index < 0 || static_cast<size_t>(index) >= g_Environment.historyFolders.size() ||
        g_Environment.historyFolders[index].empty())
        return 1;
    const std::wstring history = g_Environment.historyFolders[index];
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        if (name.find(".OBFV") != std::string::npos && !FileExists(history + ToWide(name)))
            missing.push_back(name);
    }
    AgeHistory(history, names);
    if (!missing.empty()) {
        g_User.inventoriesMissing = 1;
        if (listingValue == 0)
            OfferMissing(missing, history, index);
    }
    return 1;
}
