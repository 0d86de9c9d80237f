#include "Util/Update/AutoUpdate.h"

#include "Class/Version.h"
#include "Class/XEnvironment.h"
#include "Class/TempFolder.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "SSL/OpenSSL.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "Util/Update/UpdateFolders.h"
#include "Util/Update/UpdatePackage.h"
#include "Util/Update/UpdateState.h"
#include "Util/Update/UpdateVersion.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

#define UPDATE_LOG(level, ...) XLOG((level), L"AutoUpdate", __VA_ARGS__)

std::atomic<uint32_t> g_ReplyTimeout{0};

// What the status line says when the Temp folder can't be kept now (another copy's protection
// held the lock too long, or its name is held by another owner): nothing is done this time.
constexpr wchar_t kTempNotKept[] =
    L"The update was not done: its temporary folder can't be used now. See the log.";

// One look or installation at a time: the window's thread answers its messages while the Temp
// folder's keeping waits, so Update Now may be pressed while the schedule's check waits, and a
// second check would empty the Temp folder under the first one's download.
std::atomic<bool> g_UnderWay{false};

class UpdateTurn {
public:
    UpdateTurn() : claimed_(!g_UnderWay.exchange(true)) {}
    ~UpdateTurn()
    {
        if (claimed_)
            g_UnderWay = false;
    }
    UpdateTurn(const UpdateTurn&) = delete;
    UpdateTurn& operator=(const UpdateTurn&) = delete;
    bool Claimed() const { return claimed_; }

private:
    bool claimed_;
};

constexpr wchar_t kAnotherUnderWay[] = L"another check for updates is under way.";

void LogNarrow(const std::string& line)
{
    UPDATE_LOG(LogLevelDetail, L"%s", ToWide(line).c_str());
}

std::vector<std::string> ListLines(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    std::vector<std::string> kept;
    for (std::string& line : lines) {
        if (!line.empty())
            kept.push_back(std::move(line));
    }
    return kept;
}

// The folder of the running executable, where a restart starts the program: the update goes
// there whatever the working folder is.
std::wstring ProgramFolder()
{
    const std::wstring& path = g_Environment.exePath;
    const size_t split = path.find_last_of(L"\\/");
    return split == std::wstring::npos ? std::wstring() : path.substr(0, split);
}

// The list of versions the host offers; false when it could not be read.
bool ListText(OpenSSL& connection, std::string& text)
{
    return connection.CheckConnection() && connection.client->ListUpdates(text) == 1;
}

// Downloads, unpacks and installs `chosen`; false with the program's folder as it was.
bool Install(OpenSSL& connection, const std::string& chosen, const std::wstring& temp)
{
    UPDATE_LOG(LogLevelDetail, L"Auto Update: Update Found %s\n", ToWide(chosen).c_str());
    // The package waits and is unpacked only where no other account can write or link: the Temp
    // folder is judged again now, not only when the versions were looked at.
    if (!KeepTempFolder(temp)) {
        UPDATE_LOG(LogLevelError, L"Auto Update failed: the temporary folder %s can't be used\n", temp.c_str());
        Shell().StatusText(kTempNotKept);
        return false;
    }
    const std::wstring update = temp + L"Update";
    if (!connection.client->DownloadUpdate(chosen)) {
        UPDATE_LOG(LogLevelError, L"Auto Update failed: %s was not downloaded\n", ToWide(chosen).c_str());
        DeleteAll(update, false);
        return false;
    }
    UPDATE_LOG(LogLevelDetail, L"Downloaded %s\n", ToWide(chosen).c_str());
    const std::wstring program = ProgramFolder();
    if (!ExtractPackage(temp + ToWide(chosen), update, program)) {
        UPDATE_LOG(LogLevelError, L"Auto Update failed: the package %s was not unpacked\n", ToWide(chosen).c_str());
        return false;
    }
    UPDATE_LOG(LogLevelDetail, L"Update Path: %s\n", program.c_str());
    bool restartNeeded = false;
    if (program.empty() || !CopyAll(update, program, restartNeeded)) {
        UPDATE_LOG(LogLevelError, L"Auto Update failed: nothing was installed\n");
        DeleteAll(update, false);
        return false;
    }
    // Only the emptied folders are left there.
    DeleteAll(update, false);
    if (restartNeeded)
        g_UpdateRestart = 1;
    UPDATE_LOG(LogLevelDetail, L"Auto Update installed %s\n", ToWide(chosen).c_str());
    return true;
}

// What one look at the host found, with the session and the chosen line kept for an install.
struct Look {
    UpdateCheck check;
    std::unique_ptr<OpenSSL> connection;
    std::string chosen;
};

UpdateCheck CouldNotCheck(const std::wstring& reason)
{
    UpdateCheck check;
    check.outcome = UpdateCheck::Outcome::CouldNotCheck;
    check.reason = reason;
    return check;
}

Look LookForUpdate(bool askedByUser)
{
    Look look;
    UPDATE_LOG(LogLevelDetail, L"Auto Update Checking for updates.\n");
    if (g_RestartSwitch) {
        UPDATE_LOG(LogLevelDetail, L"Auto Update Skipped because app was restarted.\n");
        look.check = CouldNotCheck(L"it has just been restarted by an update. Start it again to check.");
        return look;
    }
    const std::wstring temp = g_Environment.tempFolder;
    // Guards the deletion that follows, and the package's wait there before it is installed: only a
    // folder of the program's own, which no other account can write or link, will do.
    if (temp.size() < 2 || temp.find(L"Temp", 1) == std::wstring::npos) {
        UPDATE_LOG(LogLevelDetail, L"Auto Update Skipped because the Temp Path was invalid.\n");
        look.check = CouldNotCheck(L"its temporary folder can't be used (" + temp + L").");
        return look;
    }
    if (!KeepTempFolder(temp)) {
        UPDATE_LOG(LogLevelError, L"Auto Update Skipped because the temporary folder %s can't be used now.\n",
                   temp.c_str());
        Shell().StatusText(kTempNotKept);
        look.check = CouldNotCheck(L"its temporary folder can't be used now (" + temp + L"). See the log.");
        return look;
    }
    DeleteAll(temp, false);
    UPDATE_LOG(LogLevelDetail, L"DeleteAll Path %s\n", temp.c_str());
    look.connection = std::make_unique<OpenSSL>(false, 0, true, false, true);
    OpenSSL& connection = *look.connection;
    if (connection.client == nullptr || !connection.client->LoggedIn()) {
        UPDATE_LOG(LogLevelDetail, L"Auto Update Skipped because Authentication Failed.\n");
        std::wstring why = connection.client != nullptr ? connection.client->Message() : std::wstring();
        // Its first line: a server's answer may have its prompt behind it.
        why = why.substr(0, why.find_first_of(L"\r\n"));
        look.check = CouldNotCheck(why.empty() ? L"the update server did not accept the login." : why);
        return look;
    }
    if (const uint32_t timeout = g_ReplyTimeout)
        connection.client->timeout = timeout;
    std::string text;
    if (!ListText(connection, text)) {
        UPDATE_LOG(LogLevelError, L"Auto Update: the list of versions could not be read\n");
        look.check = CouldNotCheck(L"the list of versions could not be read from the update server.");
        return look;
    }
    const std::vector<std::string> lines = ListLines(text);
    UpdateVersion running;
    running.Parse(ToNarrow(g_VersionText));
    UPDATE_LOG(LogLevelDetail, L"Current %s\n", ToWide(running.text).c_str());
    const int chosen = ChooseUpdate(lines, running, g_Options.betaUpdates != 0, LogNarrow);
    if (!(askedByUser || g_Options.autoUpdate) || chosen < 0) {
        look.check.outcome = UpdateCheck::Outcome::None;
        return look;
    }
    UpdateVersion version;
    version.Parse(lines[chosen]);
    look.chosen = version.text;
    look.check.outcome = UpdateCheck::Outcome::Newer;
    return look;
}

} // namespace

void SetUpdateReplyTimeout(uint32_t milliseconds)
{
    g_ReplyTimeout = milliseconds;
}

UpdateCheck LookForNewerVersion()
{
    const UpdateTurn turn;
    if (!turn.Claimed())
        return CouldNotCheck(kAnotherUnderWay);
    return LookForUpdate(true).check;
}

bool AutoUpdate(bool checkOnly, bool askedByUser)
{
    const UpdateTurn turn;
    if (!turn.Claimed()) {
        UPDATE_LOG(LogLevelDetail, L"Auto Update Skipped because %s\n", kAnotherUnderWay);
        return false;
    }
    Look look = LookForUpdate(askedByUser);
    if (look.check.outcome != UpdateCheck::Outcome::Newer)
        return false;
    if (checkOnly)
        return true;
    return Install(*look.connection, look.chosen, g_Environment.tempFolder);
}
