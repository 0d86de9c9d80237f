#include "Util/Analyze/Analyze.h"

#include "Class/XLog.h"
#include "Class/XStreamAnalyze.h"
#include "Util/Analyze/AnalyzeShared.h"
#include "Util/Scan/ScanCompare.h"
#include "Base/WakeSignal.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

std::atomic<uint8_t> g_AnalyzeReadDone{0};
std::atomic<int32_t> g_AnalyzeItemsDone{0};

using namespace AnalyzeShared;

namespace AnalyzeShared {

namespace {

WakeSignal& ReaderWake()
{
    // Never destroyed: it serves every analyze phase of the process.
    static WakeSignal* const signal = new WakeSignal();
    return *signal;
}

} // namespace

// Set while the hasher waits for a mark: a hasher that is busy looks at the marks before it
// waits, so it needs no signal.
std::atomic<bool> g_HasherWaiting{false};

void SignalReader()
{
    // Pairs with the fence in HasherWaits: either the hasher sees the new mark before it waits,
    // or this sees it waiting.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (g_HasherWaiting.load(std::memory_order_seq_cst))
        ReaderWake().Set();
}

void SignalReaderEnded()
{
    ReaderWake().Set();
}

HasherWaits::HasherWaits()
{
    g_HasherWaiting.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

HasherWaits::~HasherWaits()
{
    g_HasherWaiting.store(false, std::memory_order_seq_cst);
}

const WakeSignal& ReaderSignal()
{
    return ReaderWake();
}

} // namespace AnalyzeShared

namespace {

// The total the Progress page shows beside the items done: exactly what the threads count, the
// files the hashing thread takes and, in a backup, the directories and refreshed files whose
// descriptors the descriptor thread reads (new directories included).
int32_t ItemsToAnalyze(const XInventory& inventory)
{
    size_t items = inventory.newFiles.size() + inventory.changedFiles.size();
    if (inventory.backupRunning) {
        items += inventory.changedDirs.size() + inventory.newDirs.size();
        if (inventory.refreshSecurity)
            items += inventory.dirsToRereadSecurity.size() + inventory.filesToRereadSecurity.size();
    }
    return static_cast<int32_t>(std::min<size_t>(items, INT32_MAX));
}

} // namespace

void DoAnalyze()
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return;
    g_FilesToAnalyze = ItemsToAnalyze(*inventory);
    // Cleared before any thread runs, so no thread can see the flag or the count of a former phase.
    g_AnalyzeReadDone = 0;
    g_AnalyzeItemsDone = 0;
    std::thread acl, reader, worker;
    std::unique_ptr<XStreamAnalyze> ring;
    try {
        acl = std::thread([inventory] { AnalyzeACL(*inventory); });
        ring = std::make_unique<XStreamAnalyze>();
        g_StreamAnalyze = ring.get();
        reader = std::thread([inventory] { AnalyzeRead(*inventory); });
        worker = std::thread([inventory] { AnalyzeWork(*inventory); });
    } catch (const std::exception& error) {
        XLOG(LogLevelError, L"DoAnalyze", L" Error on DoAnalyze: %s \n", ToWide(error.what()).c_str());
        FailRead(*inventory);
    }
    for (std::thread* thread : {&acl, &reader, &worker})
        if (thread->joinable())
            thread->join();
    g_StreamAnalyze = nullptr;
}
