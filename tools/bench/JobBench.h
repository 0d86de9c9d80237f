#pragma once
// What the backup and restore benchmarks share: a logged-in user of a local repository, the jobs
// run headless (no main window: page switches and the login wait answered at once), the wait for
// a launched job's end and the process's peak working set.
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Shell/PageSwitch.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Util/Jobs/JobLaunch.h"
#include "Base/TextConvert.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace bench {

// The main window's page switching without a window: the user is logged in, every switch is taken.
class HeadlessPages final : public PagePortDouble {
public:
    bool ShowPanel(Page, int32_t id, int32_t, bool) override
    {
        page_ = id;
        return true;
    }
    int32_t CurrentPageId() override { return page_; }
    void ShowContextHelp(const std::wstring&) override {}
    bool WaitForLogin() override { return true; }

private:
    std::atomic<int32_t> page_{-1};
};

// The questions without a window: OK while `yes` is set (the first login creates the repository
// and the user), otherwise CANCEL; nothing is chosen from a list.
class HeadlessDialogs final : public DialogPortDouble {
public:
    class SilentBox final : public ProgressBox {
    public:
        void Line(const std::wstring&) override {}
        void Bar(BarCommand, uint64_t) override {}
        bool Cancelled() const override { return false; }
        void Close() override {}
    };
    bool AskOkCancel(const std::wstring&) override { return yes.load(); }
    int ChooseMissingBackups(std::vector<std::wstring>&) override { return 0; }
    int AskThreeWay(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        return 0;
    }
    void ShowChooseMessage(const std::wstring&) override {}
    int ChooseFromList(const std::wstring&, const std::wstring&, const std::wstring&,
                       std::vector<std::wstring>&) override
    {
        return 0;
    }
    std::unique_ptr<ProgressBox> ShowProgressBox(const std::wstring&) override
    {
        return std::make_unique<SilentBox>();
    }
    void ReportLoginResult(OpenSSL* connection) override { StartDeleteOpenSSL(connection); }

    std::atomic<bool> yes{false};
};

// The benchmark's user of the local repository on `drive` ("R:\"), logged in; the repository and
// the user in it are made on the first login (both questions answered OK). False when the login
// failed.
inline bool LogInLocally(const std::string& drive)
{
    static HeadlessPages pages;
    InstallPagePortDouble(&pages);
    g_User.name = "BENCH";
    g_User.password = "bench";
    g_User.repositoryText = drive;
    g_User.repositories = {drive};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders.assign(1, L"");
    g_Environment.currentDestination = 0;
    g_Options.autoLogin = 0;
    // The log's detail as a user's saved options give it (off unless asked for): the logger
    // starts detailed until options are loaded, and the benchmark's empty "Options.cfg" loads none.
    g_Log.detailed = g_Options.debugLogging;
    static HeadlessDialogs dialogs;
    InstallDialogPortDouble(&dialogs);
    dialogs.yes = true;
    int loggedIn = 0;
    {
        OSSL client;
        loggedIn = client.Connect(drive, g_User.name, g_User.password);
    }
    dialogs.yes = false;
    if (loggedIn != 1)
        return false;
    g_User.repositories = {drive};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders.assign(1, L"");
    g_User.UpdateEnv();
    g_User.loggedIn = 1;
    g_Cache.ready = 1;
    return true;
}

// Waits until the launched job's thread has ended.
inline void WaitForJobEnd()
{
    while (JobLaunchActive())
        Sleep(20);
}

inline double PeakWorkingSetMiB()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
}

// The processor seconds (user and kernel, every thread) the process has taken so far.
inline double ProcessorSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

// Seconds from one local time to a later one; 0 when either was never set.
inline double SecondsBetween(const SYSTEMTIME& from, const SYSTEMTIME& to)
{
    FILETIME a, b;
    if (from.wYear == 0 || to.wYear == 0 || !SystemTimeToFileTime(&from, &a) || !SystemTimeToFileTime(&to, &b))
        return 0;
    const auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (static_cast<double>(ticks(b)) - static_cast<double>(ticks(a))) / 1e7;
}

} // namespace bench
