/*
 * Sends the requested chunk lists of a backup in parallel and turns whatever goes wrong in a
 * thread into one failure of the job. RunUploadThreads wraps each non-empty list in a record and
 * starts StartUpload on it; from a successful start the thread owns that record. Each thread opens
 * its own connection, sends its list and reports through a flag on the starter's stack, which is
 * why the starter waits for every thread before it reads the flag and returns. The sender and the
 * starter are replaceable and are read under one lock.
 */
#include "Util/Backup/UploadThreads.h"

#include "Class/JobResult.h"
#include "Base/LogFormat.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "SSL/OpenSSL.h"
#include "Base/ScopedHandle.h"
#include "Base/SEException.h"
#include "Base/ThreadGuard.h"

#include <process.h>

#include <atomic>
#include <mutex>

namespace {

// Raised by the record's constructor and lowered by its destructor, which run on different threads
// once a record is handed over, hence atomic.
std::atomic<int> g_LiveArgs{0};

struct Seams {
    std::mutex lock;
    UploadSender sender;
    UploadThreadStarter starter;
};

// Created on first use and never deleted, so a thread that still runs while the process shuts down
// finds a live lock.
Seams& TheSeams()
{
    static Seams* const seams = new Seams();
    return *seams;
}

// Without a current inventory there is no job to fail and the code is dropped.
void FailJob(int32_t code)
{
    if (XInventory* inventory = g_Inventory)
        inventory->statistics.Fail(code);
}

void Report(const UploadArgs& work)
{
    if (work.failed != nullptr)
        *work.failed = true;
    else
        FailJob(JOB_DATA_UPLOAD_FAILED);
}

int Send(OpenSSL& connection, std::vector<std::string> list)
{
    // The function is copied under the lock and called after it is released; otherwise one
    // thread's long send would hold up the others.
    UploadSender sender;
    {
        Seams& seams = TheSeams();
        std::lock_guard<std::mutex> hold(seams.lock);
        sender = seams.sender;
    }
    if (sender)
        return sender(connection, std::move(list));
    return connection.SendChunks(std::move(list));
}

HANDLE Start(unsigned(__stdcall* procedure)(void*), void* args)
{
    UploadThreadStarter starter;
    {
        Seams& seams = TheSeams();
        std::lock_guard<std::mutex> hold(seams.lock);
        starter = seams.starter;
    }
    if (starter)
        return starter(procedure, args);
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
}

void Upload(const UploadArgs& work)
{
    std::unique_ptr<OpenSSL> connection;
    {
        // Connections are opened one at a time. The lock ends with this block, so the sending
        // itself runs in parallel.
        std::lock_guard<std::mutex> hold(ConnectionOpenLock());
        connection = std::make_unique<OpenSSL>(false, 0, true, false, false, work.destination,
                                               OpenSSL::Folders::MakeNone);
    }
    // Any result but 1 counts as a failure, so 0 (stopped) and -1 (no cipher) are treated alike.
    if (Send(*connection, work.list) != 1) {
        // The connection was given up (or the job ended): the rest of the list is not tried.
        XLOG(LogLevelError, L"StartUpload", L"Upload Data stopped with %i chunks in its list.\n",
             static_cast<int>(work.list.size()));
        Report(work);
    }
}

} // namespace

UploadArgs::UploadArgs(std::vector<std::string> names, int destination_, std::atomic<bool>* failed_)
    : list(std::move(names)), destination(destination_), failed(failed_)
{
    ++g_LiveArgs;
}

UploadArgs::~UploadArgs()
{
    --g_LiveArgs;
}

int LiveUploadArgs()
{
    return g_LiveArgs.load();
}

unsigned __stdcall StartUpload(void* args)
{
    InstallSeTranslator();
    // The record, its list and the connection go on every way out, a throw included.
    std::unique_ptr<UploadArgs> work(static_cast<UploadArgs*>(args));
    RunThreadGuarded(
        L"StartUpload", [&work] { Upload(*work); },
        [&work] {
            Report(*work);
            DebugOutput(L"Failed to Connect\n");
            XLOG(LogLevelError, L"StartUpload", L"Upload Data Failed.\n");
        });
    return 1;
}

void RunUploadThreads(std::vector<std::vector<std::string>> lists)
{
    // Read once, so that all threads of this run get the same destination.
    const int destination = g_Environment.currentDestination;
    std::atomic<bool> failed{false};
    std::vector<ScopedHandle> threads;
    for (std::vector<std::string>& list : lists) {
        // Nothing to send needs no thread and no connection (an unchanged backup's only list).
        if (list.empty())
            continue;
        auto args = std::make_unique<UploadArgs>(std::move(list), destination, &failed);
        ScopedHandle thread(Start(StartUpload, args.get()));
        if (!thread) {
            XLOG(LogLevelError, L"DoUploadData", L"An upload thread could not be started.\n");
            failed = true;
            continue; // its list goes with `args`
        }
        // The thread may already have freed the record here; release() only forgets the pointer
        // and doesn't touch the record.
        args.release(); // the thread owns it now
        threads.push_back(std::move(thread));
    }
    // `failed` and the handles live in this frame, so returning earlier would leave running
    // threads writing to a dead flag.
    for (const ScopedHandle& thread : threads)
        WaitForSingleObject(thread.Get(), INFINITE);
    if (failed)
        FailJob(JOB_DATA_UPLOAD_FAILED);
}

void SetUploadSender(UploadSender sender)
{
    Seams& seams = TheSeams();
    std::lock_guard<std::mutex> hold(seams.lock);
    seams.sender = std::move(sender);
}

void SetUploadThreadStarter(UploadThreadStarter starter)
{
    Seams& seams = TheSeams();
    std::lock_guard<std::mutex> hold(seams.lock);
    seams.starter = std::move(starter);
}
