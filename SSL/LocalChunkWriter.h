#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The writer of chunk files into a local repository's DATA folder, one per upload thread. Each
// chunk is written into a temporary of its own folder, under a name no scan takes for a chunk;
// the temporaries of a batch are flushed, each, and only then is each moved onto the chunk's name,
// never over a file of that name: a machine crash never leaves a named chunk short or empty, and
// the batch's flushes don't wait behind one rename after another. A chunk is stored only once its
// own rename returned. From before its first temporary until every temporary of the batch is
// placed or removed, the process's writer mark stays in the repository.
class LocalChunkWriter {
public:
    // How the write of one chunk ended.
    enum class Store {
        Named,        // its file now carries the chunk's name
        AlreadyThere, // a file of that name was there: nothing was stored (a folder there fails it)
        Failed,       // nothing of it is left
    };
    struct Outcome {
        uint64_t tag;
        int32_t count;
        Store store;
    };
    using Report = std::function<void(const Outcome&)>;
    // Told the system's error of every write that failed (a folder, the bytes, the flush, the name)
    // and the path it concerns.
    using Failure = std::function<void(unsigned long error, const std::wstring& path)>;

    // Temporaries of a batch: the batch is full with this many.
    static constexpr size_t kBatch = 16;

    LocalChunkWriter(std::wstring dataArea, Failure failure, size_t batchSize = kBatch);
    // Removes the temporaries of a batch still open.
    ~LocalChunkWriter();
    LocalChunkWriter(const LocalChunkWriter&) = delete;
    LocalChunkWriter& operator=(const LocalChunkWriter&) = delete;

    // Writes `count` bytes for the chunk file `name` into a new temporary of the open batch:
    // InBatch (its outcome comes with the batch's completion, under `tag`), AlreadyThere when the
    // chunk's file is there (asked unless `knownAbsent`: this run found it missing moments ago),
    // Failed when nothing could be written (nothing is left of it) or a folder takes the name.
    enum class Added { InBatch, AlreadyThere, Failed };
    Added Add(const std::wstring& name, const uint8_t* bytes, int32_t count, uint64_t tag, bool knownAbsent);
    bool Full() const { return open_.size() >= batchSize_; }
    bool Empty() const { return open_.empty(); }

    // Flushes every temporary of the open batch, then, unless `goesOn` says the job ended
    // meanwhile, moves each one that was flushed whole onto its name. Reports every chunk of the
    // batch, in the order they were added; the batch is empty afterwards.
    void Complete(const std::function<bool()>& goesOn, const Report& report);
    // Removes every temporary of the open batch, each reported Failed.
    void Discard(const Report& report);

private:
    struct Temporary;
    // Closes and deletes the temporary; its write is settled once it is gone.
    static void Remove(Temporary& temporary);
    // Moves the flushed temporary onto its name.
    Store Place(Temporary& temporary);
    // The move found the chunk's name `target` taken: AlreadyThere when a chunk file took it.
    Store TakenName(const std::wstring& target) const;
    // Logs a failed write with the system's `error` and tells it on.
    void Failed(const wchar_t* what, const std::wstring& path, unsigned long error) const;

    const std::wstring dataArea_;
    const Failure failure_;
    const size_t batchSize_;
    std::vector<std::unique_ptr<Temporary>> open_;
};

// For the tests: the temporaries are named from here on as the next process of the same id names
// them (its serials begin again).
void ForgetUploadRunForTests();
