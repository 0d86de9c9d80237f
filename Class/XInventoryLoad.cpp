#include "Class/InventoryStreaming.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Base/JobWait.h"
#include "Base/Progress.h"
#include "Base/WakeSignal.h"
#include "Base/ThreadGuard.h"
#include "Zip/ZipReader.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr size_t kStep = 1000000;
constexpr size_t kMaxPiece = 30000000;
constexpr const wchar_t* kReaderName = L"InventoryReaderThread";
constexpr const wchar_t* kStreamName = L"StreamArchiveEntry";

struct Ring {
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    // Each side advances only its own counter; `consumed` moves only after the consumer is done
    // with a piece, so the reader never overwrites bytes still being parsed. The reader produces
    // whole steps only, but for the last, so both sides wrap at the same places.
    std::atomic<uint64_t> produced{0};
    std::atomic<uint64_t> consumed{0};
    std::atomic<bool> done{false}; // the reader has ended, for whatever reason
    std::atomic<bool> stop{false}; // the consumer has ended: the reader stops too
    std::atomic<int32_t> zipResult{ZipOk};
    // Set by the reader after each step and at its end, and by the consumer after each piece and
    // when it stops, so neither side sleeps out a whole slice while the other has moved.
    WakeSignal filled;
    WakeSignal drained;
};

// Fills the ring step by step until the entry ends, fails, or the consumer stops.
void ReadSteps(Ring& ring, const EntryStep& step)
{
    size_t writeAt = 0;
    for (;;) {
        // Room for a whole step beside the bytes the consumer still holds.
        const WaitEnd room = JobWait()
                                 .IgnoreJob()
                                 .WakeOn(ring.drained)
                                 .Slice(100)
                                 .PeerEnded([&ring] { return ring.stop.load(); })
                                 .Until([&ring] {
                                     return !ring.stop && ring.produced - ring.consumed <= ring.capacity - kStep;
                                 });
        if (room != WaitEnd::Ready)
            return;
        uint32_t delivered = 0;
        const int32_t result = step(ring.buffer.get() + writeAt, kStep, &delivered);
        if (result == ZipMore && delivered == kStep) {
            ring.produced += kStep;
            writeAt += kStep;
            if (writeAt + kStep > ring.capacity)
                writeAt = 0;
            ring.filled.Set();
            continue;
        }
        if (result == ZipMore) {
            // More was promised, but the step came back short: the entry's data ends before its
            // declared size. Asking again would give nothing forever, and whatever came next
            // would not follow these bytes in the ring, so the short step ends the stream.
            XLOG(LogLevelError, kReaderName,
                 L"Inventory entry ends early: a step gave %u of %u bytes after %I64u bytes\n",
                 static_cast<unsigned>(delivered), static_cast<unsigned>(kStep),
                 static_cast<unsigned long long>(ring.produced.load()));
            ring.zipResult = ZipCorrupt;
            return;
        }
        if (result == ZipOk) {
            ring.produced += delivered;
        } else {
            // The bytes of a failed step are not handed on.
            XLOG(LogLevelError, kReaderName, L"Inventory entry unreadable after %I64u bytes: zip result 0x%x\n",
                 static_cast<unsigned long long>(ring.produced.load()), static_cast<unsigned>(result));
        }
        ring.zipResult = result;
        return;
    }
}

void InventoryReaderThread(Ring* ring, const EntryStep* step)
{
    RunThreadGuarded(kReaderName, [&] { ReadSteps(*ring, *step); }, [ring] { ring->zipResult = ZipReadFailed; });
    ring->done = true;
    ring->filled.Set();
}

// The reader thread, stopped and joined on every way out of the stream: a thread still joinable
// while the stream unwinds would end the process, and the ring it fills must outlive it.
class ReaderThread {
public:
    ReaderThread(Ring& ring, const EntryStep& step) : ring_(ring), thread_(InventoryReaderThread, &ring, &step) {}
    ~ReaderThread()
    {
        ring_.stop = true;
        ring_.drained.Set();
        thread_.join();
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

private:
    Ring& ring_;
    std::thread thread_;
};

// Hands every byte the reader produces to `consume`, until the reader has ended and nothing is
// left; false when `consume` stopped the stream.
bool HandOn(Ring& ring, const PieceConsumer& consume)
{
    size_t readAt = 0;
    for (;;) {
        // The load watches no job: it also runs outside any (start-up, the restore explorer), and
        // the reader's end bounds the wait.
        JobWait()
            .IgnoreJob()
            .WakeOn(ring.filled)
            .Slice(200)
            .PeerEnded([&ring] { return ring.done.load(); })
            .Until([&ring] { return ring.produced > ring.consumed; });
        const uint64_t available = ring.produced - ring.consumed;
        if (available == 0)
            return true; // the reader has ended and everything it produced was handed on
        size_t piece = available < kMaxPiece ? static_cast<size_t>(available) : kMaxPiece;
        // A piece never crosses the point where the reader went back to the ring's start.
        const size_t wrapAt = (ring.capacity / kStep) * kStep;
        if (readAt + piece > wrapAt)
            piece = wrapAt - readAt;
        if (!consume(ring.buffer.get() + readAt, piece))
            return false;
        ring.consumed += piece;
        ring.drained.Set();
        readAt += piece;
        if (readAt + kStep > ring.capacity)
            readAt = 0;
    }
}

struct ZipCloser {
    void operator()(ZipHandle* zip) const { ZipClose(zip); }
};

} // namespace

bool StreamEntrySteps(const EntryStep& step, const PieceConsumer& consume, int32_t& zipResult, size_t ringSteps)
{
    Ring ring;
    bool consumedAll = false;
    // Whatever the consumer throws (out of memory, a translated access violation) ends the stream
    // here, after the reader has been stopped and joined, as a failure.
    const bool ran = RunThreadGuarded(kStreamName, [&] {
        ring.capacity = (ringSteps < 2 ? 2 : ringSteps) * kStep;
        ring.buffer.reset(new uint8_t[ring.capacity]);
        ReaderThread reader(ring, step);
        consumedAll = HandOn(ring, consume);
    });
    zipResult = ring.zipResult;
    return ran && consumedAll && zipResult == ZipOk;
}

bool StreamArchiveEntry(const std::wstring& path, const PieceConsumer& consume, int32_t& zipResult,
                        size_t ringSteps)
{
    std::unique_ptr<ZipHandle, ZipCloser> zip(path.empty() ? nullptr
                                                            : ZipReader::Open(path.c_str(), 0, ZipFromFile, nullptr));
    ZipReader* reader = zip ? ZipReader::FromHandle(zip.get()) : nullptr;
    if (reader == nullptr) {
        zipResult = ZipNoFile;
        XLOG(LogLevelError, kStreamName, L"Cannot open the archive %s\n", path.c_str());
        return false;
    }
    return StreamEntrySteps(
        [reader](uint8_t* buffer, uint32_t size, uint32_t* delivered) {
            return reader->ExtractItem(0, buffer, size, ZipFromMemory, delivered);
        },
        consume, zipResult, ringSteps);
}

bool XInventory::FLoadB(const std::wstring& name)
{
    PostStatusText(L"Loading Backup Inventory...");
    Reset();
    std::wstring path;
    for (const std::wstring& folder : g_Environment.historyFolders) {
        if (!folder.empty() && GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
            path = folder + name;
            break;
        }
    }
    ResetParser();
    const ULONGLONG started = GetTickCount64();
    int32_t zipResult = ZipOk;
    const bool streamed = StreamArchiveEntry(
        path, [this](const uint8_t* bytes, size_t length) { return FParseBinaryStream(bytes, length); }, zipResult);
    const bool complete = streamed && ParseComplete();
    for (int i = 0; i < kLoadCounterCount; ++i)
        XLOG(LogLevelDetail, L"XInventory::FLoadB", L"%s: %I64d\n", kLoadCounterNames[i],
             static_cast<long long>(loadCounters[i]));
    const ULONGLONG elapsed = GetTickCount64() - started;
    XLOG(LogLevelDetail, L"XInventory::FLoadB", L"%s - %s\n", name.c_str(), L"    INV LOAD");
    XLOG(LogLevelDetail, L"XInventory::FLoadB", L"    INV LOAD (Completed in %02i:%03i)\n",
         static_cast<int>(elapsed / 1000), static_cast<int>(elapsed % 1000));
    if (!complete) {
        XLOG(LogLevelError, L"XInventory::FLoadB", L"Inventory %s could not be loaded (zip result 0x%x)%s%s\n",
             name.c_str(), static_cast<unsigned>(zipResult), parser.failure.empty() ? L"" : L": ",
             parser.failure.c_str());
    } else if (version.empty()) {
        XLOG(LogLevelError, L"XInventory::FLoadB", L"Refresh ACLs\n");
        refreshSecurity = 1;
    }
    PostStatusText(L"Loading Backup Inventory Complete.");
    return complete;
}
