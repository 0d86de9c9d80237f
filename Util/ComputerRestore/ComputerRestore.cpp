/*
 * Runs the set-up of a whole-computer restore and hands the finished plan to a job thread.
 * DoRestore claims the launch slot, opens the run and lets SetUpAndStart group the backed-up
 * drives, match them to physical disks, choose destinations and start the thread. Slot and log
 * have one owner at a time: DoRestore until the thread starts, ComputerJobThread afterwards, and
 * whoever holds them at the end gives them back. The settings supply the volume check, the job
 * body and the thread start, with defaults for those left empty.
 */
#include "Util/ComputerRestore/ComputerRestore.h"

#include "Class/XCache.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Util/ComputerRestore/ComputerRestoreCall.h"
#include "Util/ComputerRestore/ComputerRestoreChoice.h"
#include "Util/ComputerRestore/ComputerRestoreSelection.h"
#include "Util/ComputerRestore/ComputerRestoreTargets.h"
#include "Base/DialogPort.h"
#include "Util/ComputerRestore/DiskMatching.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Jobs/JobRun.h"
#include "Base/JobWait.h"
#include "Util/Restore/RestoreJobSteps.h"
#include "Base/ThreadGuard.h"

#include <process.h>
#include <windows.h>

#include <mutex>

namespace {

const wchar_t kNoIdea[] = L"We are sorry.\n Orvel Backup could not figure out what to do.\n You can still restore each "
                          L"drive individually.";
constexpr EXECUTION_STATE kAwayMode = 0x00000040;

struct SettingsTable {
    std::mutex lock;
    ComputerRestoreSettings settings;
};

// Never deleted, so the lock stays valid for callers that run during process exit.
SettingsTable& Table()
{
    static SettingsTable* const table = new SettingsTable();
    return *table;
}

// The line is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void Log(const wchar_t* line)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"%s", line);
}

bool BeginThread(unsigned(__stdcall* procedure)(void*), void* parameter)
{
    const uintptr_t thread = _beginthreadex(nullptr, 0, procedure, parameter, 0, nullptr);
    if (thread == 0)
        return false;
    // Nobody waits for this thread, so its handle is closed at once; that doesn't end the thread.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

// Works on a copy and fills only the empty functions, so the stored settings keep their gaps and
// the defaults are put in anew on each read.
ComputerRestoreSettings WithDefaults(ComputerRestoreSettings settings)
{
    if (!settings.checkVolume)
        settings.checkVolume = [](const std::wstring& volume) { return CheckVolume(volume); };
    if (!settings.jobBody)
        settings.jobBody = [](std::unique_ptr<RestoreDirArgs> args) { StartRestoreDir(args.release()); };
    if (!settings.startThread)
        settings.startThread = BeginThread;
    return settings;
}

// What the job thread gets: the block, the job itself, and whether it closes the run's log.
struct ComputerJob {
    std::unique_ptr<RestoreDirArgs> args;
    std::function<void(std::unique_ptr<RestoreDirArgs>)> body;
    bool logOpen = false;
};

// The job thread keeps the computer awake for as long as it restores (the request belongs to the
// thread that makes it), then frees the launch slot the set-up claimed.
unsigned __stdcall ComputerJobThread(void* parameter)
{
    std::unique_ptr<ComputerJob> job(static_cast<ComputerJob*>(parameter));
    // A result of 0 means that the request was refused, as on a system without away mode; the
    // second call then asks only to keep the system awake.
    if (g_SetThreadExecutionState(ES_CONTINUOUS | kAwayMode | ES_SYSTEM_REQUIRED) == 0)
        g_SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    // The body runs under the guard because the steps after it must follow even when it throws:
    // otherwise the launch slot would stay claimed and no later job could start.
    RunThreadGuarded(L"DoRestore", [&job] { job->body(std::move(job->args)); });
    g_SetThreadExecutionState(ES_CONTINUOUS);
    if (job->logOpen)
        g_Log.CloseLogFile();
    // Last, so that no new job can claim the slot while this one is still closing its log.
    ReleaseJobLaunch();
    return 1;
}

// Step 8: the job thread with every volume, or the message that nothing sensible can be done.
bool StartJob(ComputerRestoreCall& call, bool logOpen)
{
    Log(L"RESTORE\n");
    const ComputerRestoreFlags& flags = call.flags;
    // Mapped volumes are required in either case; a manual selection makes up only for unmatched
    // drives. Mapped, unmatched and manual goes on; unmapped and manual does not.
    const bool decided = flags.allVolumesMapped && (flags.allDrivesMatched || flags.manualSelection);
    if (!decided || call.args->roots.empty() || !DestinationsDistinct(*call.args)) {
        ShowChooseMessage(kNoIdea);
        return false;
    }
    auto job = std::make_unique<ComputerJob>();
    // Empties call.args, so the checks that read it have to come before this line.
    job->args = std::move(call.args);
    job->body = call.settings.jobBody;
    job->logOpen = logOpen;
    // The thread gets the bare pointer while `job` still owns it, so a failed start frees the job
    // and its arguments here. After a successful start the thread may already have deleted it, and
    // release() below only forgets the pointer.
    if (!call.settings.startThread(ComputerJobThread, job.get())) {
        Log(L"The restore thread could not be started.\n");
        ShowChooseMessage(kNoIdea);
        return false;
    }
    job.release();
    // The job thread holds the keep-awake request from here on.
    g_SetThreadExecutionState(ES_CONTINUOUS);
    return true;
}

// Steps 2 to 8 after the run is open; true when the job thread took the run over.
bool SetUpAndStart(ComputerRestoreCall& call, bool logOpen)
{
    Log(L"Restore Computer v1.0\n");
    // Negative and zero are different answers: below zero a drive lacks its images, at zero the
    // inventory has no drive at all.
    const int disks = FindBootRecordBackups(*call.inventory, call.drives, call.mbrHashes, call.vbrHashes, call.disks);
    if (disks < 0) {
        Log(L"ERROR: Version too old for computer restore.\n");
        ShowChooseMessage(L"We are sorry.\n Restore Computer only works with backups taken with \n version 2.05.000 or "
                          L"later.\n You can still restore each drive individually.");
        return false;
    }
    if (disks == 0) {
        Log(L"ERROR: The backup holds no volume to restore.\n");
        ShowChooseMessage(kNoIdea);
        return false;
    }
    const int drives = static_cast<int>(g_Cache.Snapshot()->drives.size());
    if (drives == 0) {
        Log(L"ERROR: No Physical drives present.\n");
        ShowChooseMessage(L"There aren't any hard drives to restore to.");
        return false;
    }
    // Matching and mapping work on the whole call and come before the choice, which is made from
    // the call's flags and the two disk counts.
    MatchPhysicalDrives(call);
    MapVolumesAutomatically(call);
    switch (ChooseRestoreKind(drives, disks, call.flags)) {
    case RestoreChoice::GiveUp:
        return false;
    case RestoreChoice::Manual:
        // False ends the set-up without a further message from here.
        if (!SelectDestinations(call))
            return false;
        break;
    case RestoreChoice::Automatic:
        break;
    }
    return StartJob(call, logOpen);
}

} // namespace

// Returns a copy made under the lock, so a run keeps the settings it began with even if they are
// replaced meanwhile.
ComputerRestoreSettings CurrentComputerRestoreSettings()
{
    SettingsTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    return WithDefaults(table.settings);
}

void SetComputerRestoreSettings(const ComputerRestoreSettings& settings)
{
    SettingsTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    table.settings = settings;
}

void CancelComputerRestore()
{
    Log(L"User Chose to cancel Computer Restore\n");
    ShowChooseMessage(L"Restore Computer Canceled");
}

void FailComputerRestore(const wchar_t* head, const std::wstring& device, const std::wstring& reason)
{
    std::wstring text = head;
    // Only the first "%s" is replaced, and a head without one is used unchanged. "Can't open %s."
    // with device "D:" becomes "Can't open D:."; the reason and the cancel line follow on lines of
    // their own.
    const size_t at = text.find(L"%s");
    if (at != std::wstring::npos)
        text.replace(at, 2, device);
    text += L"\n" + reason + L"\n Restore Computer Canceled!";
    XLOG(LogLevelError, kComputerRestoreLog, L"%s\n", text.c_str());
    ShowChooseMessage(text);
}

std::wstring SystemErrorReason(unsigned long error)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, which therefore has to go back through LocalFree. Inserts
    // are ignored because no arguments are passed for placeholders such as %1 in a message.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr)
        LocalFree(buffer);
    // System messages end with a full stop and a line break. On an English system error 5 gives
    // "Error 5: Access is denied"; a number without a text gives only "Error" and the number.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return L"Error " + std::to_wstring(error) + (text.empty() ? L"" : L": " + text);
}

void SettleDisks(uint32_t ms)
{
    // The condition is never met, so the wait lasts until its limit; the condition is there to
    // dispatch pending messages, which keeps the windows responding.
    JobWait().IgnoreJob().Slice(10).Limit(ms).Until([] {
        DispatchPendingMessages();
        return false;
    });
}

void DoRestore(XInventory& inventory)
{
    // Claimed before anything else is touched, so a refused call leaves the running job's log and
    // state alone and has nothing to undo.
    if (!ClaimJobLaunch()) {
        Log(L"A job is being launched or runs: no computer restore now.\n");
        return;
    }
    ComputerRestoreCall call;
    call.inventory = &inventory;
    call.settings = CurrentComputerRestoreSettings();
    // Remembers whether the log was opened, since only then may the end of the run close it; the
    // value travels with the job to its thread.
    const bool logOpen = StartRestoreRun(1);
    // An earlier restore of this backup may have left its failure behind.
    ClearRestoreOutcome(inventory);
    // Stays false if the set-up throws, so the clean-up below runs then too.
    bool started = false;
    RunThreadGuarded(L"DoRestore", [&] { started = SetUpAndStart(call, logOpen); });
    if (started)
        return;
    // Reached only when no job thread took over; after a start, closing the log or freeing the
    // slot here would pull both from under the running restore.
    EndRestoreRun();
    if (logOpen)
        g_Log.CloseLogFile();
    ReleaseJobLaunch();
}
