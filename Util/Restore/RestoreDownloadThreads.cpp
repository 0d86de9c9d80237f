/*
 * The job thread opens the restore data, deals the files into shares, starts a thread for each and
 * waits. Each thread works through its share on its own connection and counts its progress in
 * `next`, so that after a throw the remainder can be listed. Failures meet in the inventory's
 * statistics: once the waits are over, the job thread reads the failed flag there to decide
 * whether a rollback's hive files are downloaded or only listed, then closes the data.
 */
#include "Util/Restore/RestoreDownloadThreads.h"

#include "Class/JobResult.h"
#include "Base/LogFormat.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "SSL/OpenSSL.h"
#include "Class/JobState.h"
#include "Base/MemoryUsage.h"
#include "Base/Privileges.h"
#include "Util/Restore/RestoreFileRules.h"
#include "Util/Restore/RestoreTemporaries.h"
#include "Util/Restore/RestoreThreadCount.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Base/SEException.h"
#include "Base/ScopedHandle.h"
#include "Base/ThreadGuard.h"

#include <process.h>

#include <atomic>
#include <mutex>

namespace {

constexpr const wchar_t* kFunction = L"RestoreFilesT";
constexpr const wchar_t* kThreadFunction = L"StartDownload";

// Atomic because blocks are made on the job thread and freed on the download threads.
std::atomic<int> g_LiveArgs{0};

struct StarterSeam {
    std::mutex lock;
    DownloadThreadStarter starter;
};

StarterSeam& Seam()
{
    // Made on first use and never deleted, so it outlives static destruction.
    static StarterSeam* const seam = new StarterSeam();
    return *seam;
}

void FailJob(int32_t code)
{
    if (XInventory* inventory = g_Inventory)
        inventory->statistics.Fail(code);
}

HANDLE Start(unsigned(__stdcall* procedure)(void*), void* args)
{
    // The starter is copied under the lock and called outside it, so a starter that sets another
    // one does not deadlock on this mutex.
    DownloadThreadStarter starter;
    {
        StarterSeam& seam = Seam();
        std::lock_guard<std::mutex> hold(seam.lock);
        starter = seam.starter;
    }
    if (starter)
        return starter(procedure, args);
    // _beginthreadex answers 0 on failure, which becomes the null handle that StartThreads checks
    // for.
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
}

// The share in order; true when it went through all of it. A share stopped part way lists what it
// did not get to.
bool DownloadShare(XInventory& job, DownloadArgs& work)
{
    // Declared outside the block because the lock covers just the opening: connections are opened
    // one at a time, while the downloads run in parallel.
    std::unique_ptr<OpenSSL> connection;
    {
        std::lock_guard<std::mutex> hold(ConnectionOpenLock());
        connection = std::make_unique<OpenSSL>(false, 0, true, false, false, -1, OpenSSL::Folders::MakeNone);
    }
    XLOG(LogLevelDetail, kThreadFunction, L"Restore Files\r\n");
    return RestoreFileList(job, *connection, *work.files, work.rollback != 0, L"", kThreadFunction, &work.next);
}

// Starts one thread per share; the handles of those that started, in start order.
std::vector<ScopedHandle> StartThreads(XInventory& job, std::vector<std::vector<XFile*>>& shares, bool rollback)
{
    std::vector<ScopedHandle> threads;
    for (std::vector<XFile*>& share : shares) {
        // The move leaves the entry in `shares` empty; from here the block alone holds the files.
        auto args = std::make_unique<DownloadArgs>(std::make_unique<std::vector<XFile*>>(std::move(share)), rollback);
        ScopedHandle thread(Start(StartDownload, args.get()));
        if (!thread) {
            XLOG(LogLevelError, kFunction, L"A download thread could not be started.\n");
            RestoreStopsBecause(job, L"a download thread could not be started");
            FailJob(JOB_DATA_UPLOAD_FAILED);
            // Starts at index 0, since no thread took any file of this share.
            ListUnwrittenFiles(job, *args->files, 0, rollback, kFunction);
            continue; // its share goes with `args`
        }
        // Must wait until the start succeeded, or a failed start would leak the block. The thread
        // may already have freed it by now; release() only drops the pointer and does not touch
        // the block.
        args.release(); // the thread owns it now
        threads.push_back(std::move(thread));
    }
    return threads;
}

} // namespace

DownloadArgs::DownloadArgs(std::unique_ptr<std::vector<XFile*>> share, bool rollbackFlag)
    : files(std::move(share)), rollback(rollbackFlag ? 1 : 0)
{
    // A null share becomes an empty list, so `files` can be dereferenced without a check.
    if (!files)
        files = std::make_unique<std::vector<XFile*>>();
    ++g_LiveArgs;
}

DownloadArgs::~DownloadArgs()
{
    --g_LiveArgs;
}

int LiveDownloadArgs()
{
    return g_LiveArgs.load();
}

unsigned __stdcall StartDownload(void* args)
{
    InstallSeTranslator();
    // The block, its share and the connection go on every way out, a throw included.
    std::unique_ptr<DownloadArgs> work(static_cast<DownloadArgs*>(args));
    // Stays false when there is no inventory or the download throws, so both answer 0.
    bool whole = false;
    RunThreadGuarded(
        kThreadFunction,
        [&work, &whole] {
            Grant();
            enableprivs();
            // The shared pointer keeps the inventory alive for as long as this thread works on it.
            const std::shared_ptr<XInventory> job = HoldInventory();
            if (job != nullptr)
                whole = DownloadShare(*job, *work);
        },
        [&work] {
            // What the share had still to write is listed, the file in hand included.
            if (const std::shared_ptr<XInventory> job = HoldInventory()) {
                RestoreStopsBecause(*job, L"a download thread stopped on an error");
                job->statistics.Fail(JOB_DATA_UPLOAD_FAILED);
                ListUnwrittenFiles(*job, *work->files, work->next, work->rollback != 0, kThreadFunction);
            }
            DebugOutput(L"Failed to Connect\n");
        });
    return whole ? 1 : 0;
}

void RestoreFilesT()
{
    const std::shared_ptr<XInventory> held = HoldInventory();
    if (held == nullptr)
        return;
    XInventory& job = *held;
    const bool rollback = OpenRestoreData(job, kFunction);
    RemoveSpentTemporaries(job, kFunction);
    const int count = DownloadThreadCount(GetMemoryUsage());
    std::vector<std::vector<XFile*>> shares = DealFiles(job.deletedFiles, job.filesToRestore, count);
    AddHiveFileSizes(job, rollback, kFunction);
    const uint64_t maximum = StartRestoreDataProgress(job, kFunction);
    {
        // The block closes the handles before the hive files begin. With no thread started the
        // loop does nothing, and the failed flag is already set for any share that could not
        // start.
        const std::vector<ScopedHandle> threads = StartThreads(job, shares, rollback);
        for (const ScopedHandle& thread : threads)
            WaitForSingleObject(thread.Get(), INFINITE);
    }
    // Read after all waits, when no download thread is left to set it.
    bool stopped = job.statistics.failed != 0;
    if (stopped && rollback) {
        ListUnwrittenHiveFiles(job, 0, kFunction);
    } else if (rollback) {
        // A new connection for the job thread, opened without the lock because the download
        // threads have ended. A failure here turns `stopped` true for the closing call.
        OpenSSL connection(false, 0, true, false, false, -1, OpenSSL::Folders::MakeNone);
        stopped = !DownloadHiveFiles(job, connection, rollback, kFunction);
    }
    CloseRestoreData(job, stopped, maximum, kFunction);
}

void SetDownloadThreadStarter(DownloadThreadStarter starter)
{
    StarterSeam& seam = Seam();
    std::lock_guard<std::mutex> hold(seam.lock);
    // An empty function brings _beginthreadex back.
    seam.starter = std::move(starter);
}
