#include "Util/Analyze/AnalyzePrefetch.h"

#include "Class/XInventory.h"
#include "Platform/BackupStream.h"
#include "Util/Analyze/Analyze.h"
#include "Class/StreamSearch.h"
#include "Base/Progress.h"
#include "Base/ThreadGuard.h"

#include <thread>

namespace {

// How far the helpers may run ahead of the reader: enough to keep them busy while it reads a
// large file, few enough that the handles held open stay few.
constexpr size_t kAhead = 32;
// Shorter lists are read without helpers: starting them would cost more than they save.
constexpr size_t kFewestFiles = 16;

} // namespace

// The slots and the helpers' progress. The lock and condition variables are the system's slim
// ones: waits on them need no round trip to the Wine server, unlike events.
struct FilePrefetch::Shared {
    const XInventory& inventory;
    const std::vector<XFile*>& files;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE prepared = CONDITION_VARIABLE_INIT; // a slot was filled
    CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;     // the reader took a slot, or stop
    size_t next = 0;  // the first index no one has claimed
    size_t taken = 0; // the indexes below are taken by the reader
    bool stop = false;
    PreparedFile slots[kAhead];
    size_t filled[kAhead] = {}; // index + 1 of the file a slot holds, 0: empty
    std::vector<std::thread> helpers;
    std::vector<ScopedHandle> toClose; // handles the reader is done with

    Shared(const XInventory& inventory_, const std::vector<XFile*>& files_) : inventory(inventory_), files(files_) {}

    // The next index to prepare; false when there is none or the prefetch stops. Closes the
    // handles the reader handed back first.
    bool Claim(size_t& index)
    {
        std::vector<ScopedHandle> closing;
        AcquireSRWLockExclusive(&lock);
        closing.swap(toClose);
        ReleaseSRWLockExclusive(&lock);
        closing.clear();
        AcquireSRWLockExclusive(&lock);
        while (!stop && next < files.size() && next >= taken + kAhead)
            SleepConditionVariableSRW(&room, &lock, INFINITE, 0);
        const bool claimed = !stop && next < files.size();
        if (claimed)
            index = next++;
        ReleaseSRWLockExclusive(&lock);
        return claimed;
    }

    void Fill(size_t index, PreparedFile file)
    {
        AcquireSRWLockExclusive(&lock);
        slots[index % kAhead] = std::move(file);
        filled[index % kAhead] = index + 1;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&prepared);
    }

    void Help()
    {
        size_t index = 0;
        bool claimed = false;
        RunThreadGuarded(
            L"AnalyzePrefetch",
            [&] {
                while ((claimed = Claim(index))) {
                    WaitWhilePaused();
                    Fill(index, Prepare(inventory, files[index]));
                    claimed = false;
                }
            },
            [&] {
                // The file claimed gets the failure of an open that could not be done, so the reader
                // fails it as it would any unreadable file, never waits for it.
                if (claimed) {
                    PreparedFile failed;
                    failed.pathFound = true;
                    failed.openError = ERROR_NOT_ENOUGH_MEMORY;
                    Fill(index, std::move(failed));
                }
            });
    }
};

FilePrefetch::FilePrefetch(const XInventory& inventory, const std::vector<XFile*>& files, unsigned helpers)
    : shared_(std::make_unique<Shared>(inventory, files))
{
    if (files.size() < kFewestFiles)
        return;
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            shared_->helpers.emplace_back([shared = shared_.get()] { shared->Help(); });
        } catch (const std::exception&) {
            break; // fewer helpers: the reader does what none takes
        }
    }
}

FilePrefetch::~FilePrefetch()
{
    AcquireSRWLockExclusive(&shared_->lock);
    shared_->stop = true;
    ReleaseSRWLockExclusive(&shared_->lock);
    WakeAllConditionVariable(&shared_->room);
    for (std::thread& helper : shared_->helpers)
        helper.join();
}

PreparedFile FilePrefetch::Take(size_t index)
{
    Shared& shared = *shared_;
    AcquireSRWLockExclusive(&shared.lock);
    if (shared.next <= index) {
        // No helper has come this far: the reader does the steps itself, and the helpers go on
        // after this file.
        shared.next = index + 1;
        shared.taken = index + 1;
        ReleaseSRWLockExclusive(&shared.lock);
        WakeAllConditionVariable(&shared.room);
        return Prepare(shared.inventory, shared.files[index]);
    }
    while (shared.filled[index % kAhead] != index + 1)
        SleepConditionVariableSRW(&shared.prepared, &shared.lock, INFINITE, 0);
    PreparedFile file = std::move(shared.slots[index % kAhead]);
    shared.filled[index % kAhead] = 0;
    shared.taken = index + 1;
    ReleaseSRWLockExclusive(&shared.lock);
    WakeAllConditionVariable(&shared.room);
    return file;
}

void FilePrefetch::Done(PreparedFile file)
{
    Shared& shared = *shared_;
    if (shared.helpers.empty() || !file.handle.Valid())
        return;
    AcquireSRWLockExclusive(&shared.lock);
    shared.toClose.push_back(std::move(file.handle));
    ReleaseSRWLockExclusive(&shared.lock);
}

PreparedFile FilePrefetch::Prepare(const XInventory& inventory, XFile* file)
{
    PreparedFile prepared;
    prepared.pathFound = AnalyzeReadPath(inventory, file, prepared.path);
    if (prepared.pathFound)
        Open(prepared);
    return prepared;
}

void FilePrefetch::Open(PreparedFile& prepared)
{
    prepared.handle = BackupStreamOpenForRead(prepared.path.c_str());
    if (!prepared.handle.Valid()) {
        prepared.openError = GetLastError();
        return;
    }
    // The handle's access is known from its open: the layer need not ask the system for it.
    BackupStreamPass security(prepared.handle.Get(), BackupStreamPass::Reading, true, kOpenForReadAccess);
    if (ReadSecurityEntry(security, L"AnalyzeRead", prepared.path.c_str(), prepared.descriptor) != 0)
        return;
    prepared.descriptorRead = true;
    if (!security.End())
        prepared.descriptorEndError = GetLastError();
}
