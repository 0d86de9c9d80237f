#include "Class/InventoryStreaming.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Util/Progress.h"
#include "Zip/ZipReader.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr size_t kStep = 1000000;
constexpr size_t kMaxPiece = 30000000;

struct Ring {
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    // Each side advances only its own counter; `consumed` moves only after the parser is done
    // with a piece, so the reader never overwrites bytes still being parsed.
    std::atomic<uint64_t> produced{0};
    std::atomic<uint64_t> consumed{0};
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::atomic<int32_t> zipResult{ZipOk};
};

void InventoryReaderThread(Ring* ring, std::wstring path)
{
    ZipHandle* zip = path.empty() ? nullptr : ZipReader::Open(path.c_str(), 0, ZipFromFile, nullptr);
    ZipReader* reader = zip != nullptr ? ZipReader::FromHandle(zip) : nullptr;
    if (reader == nullptr) {
        ring->zipResult = ZipNoFile;
        ring->done = true;
        return;
    }
    size_t writeAt = 0;
    for (;;) {
        while (!ring->stop && ring->produced - ring->consumed > ring->capacity - kStep)
            Sleep(5);
        if (ring->stop)
            break;
        uint32_t delivered = 0;
        const int32_t result = reader->ExtractItem(0, ring->buffer.get() + writeAt, kStep, ZipFromMemory, &delivered);
        ring->produced += delivered;
        if (result != ZipMore) {
            // The last, short step, or an error: no stale bytes are counted as produced.
            ring->zipResult = result;
            break;
        }
        writeAt += kStep;
        if (writeAt + kStep > ring->capacity)
            writeAt = 0;
    }
    ZipClose(zip);
    ring->done = true;
}

} // namespace

bool StreamArchiveEntry(const std::wstring& path, const std::function<bool(const uint8_t*, size_t)>& consume,
                        int32_t& zipResult, size_t ringSteps)
{
    Ring ring;
    ring.capacity = (ringSteps < 2 ? 2 : ringSteps) * kStep;
    ring.buffer.reset(new uint8_t[ring.capacity]);
    std::thread reader(InventoryReaderThread, &ring, path);
    size_t readAt = 0;
    bool consumedAll = true;
    for (;;) {
        const uint64_t available = ring.produced - ring.consumed;
        if (available == 0) {
            if (ring.done && ring.produced == ring.consumed)
                break;
            Sleep(5);
            continue;
        }
        size_t piece = available < kMaxPiece ? static_cast<size_t>(available) : kMaxPiece;
        // A piece never crosses the point where the reader went back to the ring's start.
        size_t wrapAt = (ring.capacity / kStep) * kStep;
        if (readAt + piece > wrapAt)
            piece = wrapAt - readAt;
        if (!consume(ring.buffer.get() + readAt, piece)) {
            consumedAll = false;
            ring.stop = true;
            break;
        }
        ring.consumed += piece;
        readAt += piece;
        if (readAt + kStep > ring.capacity)
            readAt = 0;
    }
    // The reader is joined before its ring goes.
    reader.join();
    zipResult = ring.zipResult;
    return consumedAll && zipResult == ZipOk;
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
    static const wchar_t* const names[9] = {L"LAB", L"LUB", L"DAB", L"DUB", L"FAB", L"FUB", L"SBA", L"SBU", L"THB"};
    for (int i = 0; i < 9; ++i)
        XLOG(LogLevelDetail, L"XInventory::FLoadB", L"%s: %I64d\n", names[i], static_cast<long long>(loadCounters[i]));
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
