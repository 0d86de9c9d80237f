#include "SSL/LocalChunkWriter.h"

#include "Base/WriteEveryByte.h"
#include "Class/LogMask.h"
#include "Class/XLog.h"
#include "Class/XRepWriterMarks.h"
#include "SSL/ChunkFileCalls.h"
#include "SSL/ChunkFolders.h"
#include "Zip/ZipCrypt.h"

#include <atomic>
#include <cstdio>

namespace {

// What sets this process's temporaries apart from those of every other run: random bytes, drawn
// once. The process id alone is not enough: under Wine the next run often has the same id, and two
// computers writing one repository may too, so a run killed part way would leave its temporaries
// under the very names its successor takes. Without random bytes, the start time and the tick
// count take their place. 0: not drawn yet.
std::atomic<uint64_t> g_RunTag{0};
std::atomic<uint32_t> g_Serial{0};

uint64_t RunTag()
{
    uint64_t tag = g_RunTag.load();
    if (tag != 0)
        return tag;
    uint64_t drawn = 0;
    if (!SecureRandomBytes(reinterpret_cast<uint8_t*>(&drawn), sizeof(drawn)) || drawn == 0) {
        FILETIME created = {}, exited = {}, kernel = {}, user = {};
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        drawn = ((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) ^ GetTickCount64();
        drawn |= 1;
    }
    // Threads that draw at once all take the first tag stored.
    return g_RunTag.compare_exchange_strong(tag, drawn) ? drawn : tag;
}

// A name in the chunk's folder that no scan takes for a chunk (it doesn't begin with a digest),
// that the sweep knows by its "~upload-" prefix, distinct for every write of every run:
// "~upload-<process id>-<run tag>-<serial>-<chunk name>".
std::wstring TemporaryName(const std::wstring& folder, const std::wstring& name)
{
    wchar_t tag[80];
    std::swprintf(tag, 80, L"~upload-%lu-%016llx-%lu-", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(RunTag()), static_cast<unsigned long>(++g_Serial));
    return folder + L"\\" + tag + name;
}

bool NameTaken(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

} // namespace

struct LocalChunkWriter::Temporary {
    explicit Temporary(const std::wstring& dataArea) : mark(dataArea) {}
    // Set before the temporary is made, settled once it is placed or removed.
    TemporaryWrite mark;
    std::wstring path;
    std::wstring target;
    HANDLE file = INVALID_HANDLE_VALUE;
    int32_t count = 0;
    uint64_t tag = 0;
};

LocalChunkWriter::LocalChunkWriter(std::wstring dataArea, Failure failure, size_t batchSize)
    : dataArea_(std::move(dataArea)), failure_(std::move(failure)), batchSize_(batchSize == 0 ? 1 : batchSize)
{
}

void LocalChunkWriter::Failed(const wchar_t* what, const std::wstring& path, unsigned long error) const
{
    XLOG(LogLevelError, L"OSSL::SendData", L"%s: %s (%d)\n", what, MaskedForLog(path).c_str(), static_cast<int>(error));
    if (failure_)
        failure_(error, path);
}

LocalChunkWriter::~LocalChunkWriter()
{
    Discard([](const Outcome&) {});
}

void LocalChunkWriter::Remove(Temporary& temporary)
{
    const ChunkFileCalls& calls = CurrentChunkFileCalls();
    const DWORD error = GetLastError();
    if (temporary.file != INVALID_HANDLE_VALUE) {
        calls.close(temporary.file);
        temporary.file = INVALID_HANDLE_VALUE;
    }
    if (calls.remove(temporary.path) || GetLastError() == ERROR_FILE_NOT_FOUND)
        temporary.mark.Settled();
    SetLastError(error);
}

LocalChunkWriter::Added LocalChunkWriter::Add(const std::wstring& name, const uint8_t* bytes, int32_t count,
                                              uint64_t tag, bool knownAbsent)
{
    const ChunkFileCalls& calls = CurrentChunkFileCalls();
    std::wstring folder;
    if (!MakeChunkFolders(dataArea_, name, folder)) {
        Failed(L"Folder could not be made", folder, GetLastError());
        return Added::Failed;
    }
    const std::wstring target = folder + L"\\" + name;
    if (!knownAbsent) {
        const DWORD attributes = calls.attributes(target);
        if (IsChunkFile(attributes))
            return Added::AlreadyThere;
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // A folder at the chunk's name: no chunk is stored, and none can be.
            Failed(L"Chunk's name is taken by a folder", target, ERROR_ALREADY_EXISTS);
            return Added::Failed;
        }
    }
    auto temporary = std::make_unique<Temporary>(dataArea_);
    temporary->target = target;
    temporary->path = TemporaryName(folder, name);
    temporary->count = count;
    temporary->tag = tag;
    temporary->file = calls.create(temporary->path);
    if (temporary->file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The folder went away since this run made it: made again, and the temporary tried once more.
        ForgetChunkFolders(dataArea_, name);
        std::wstring missing;
        if (!MakeChunkFolders(dataArea_, name, missing)) {
            const DWORD error = GetLastError();
            temporary->mark.Settled();
            Failed(L"Folder could not be made", missing, error);
            return Added::Failed;
        }
        temporary->file = calls.create(temporary->path);
    }
    if (temporary->file == INVALID_HANDLE_VALUE) {
        // Nothing was made. A name found taken holds another run's file, not this one's to remove.
        const DWORD error = GetLastError();
        temporary->mark.Settled();
        Failed(L"Chunk could not be written", temporary->path, error);
        return Added::Failed;
    }
    if (!WriteEveryByte(calls.write, temporary->file, bytes, static_cast<size_t>(count))) {
        const DWORD error = GetLastError();
        Remove(*temporary);
        Failed(L"Chunk could not be written", temporary->path, error);
        return Added::Failed;
    }
    open_.push_back(std::move(temporary));
    return Added::InBatch;
}

LocalChunkWriter::Store LocalChunkWriter::Place(Temporary& temporary)
{
    const ChunkFileCalls& calls = CurrentChunkFileCalls();
    if (calls.place(temporary.file, temporary.target)) {
        const HANDLE file = temporary.file;
        temporary.file = INVALID_HANDLE_VALUE;
        temporary.mark.Settled();
        // The bytes were flushed before the move, so the named file is whole whatever its close
        // says; and from the move on, another writer (a thread, another computer storing the same
        // chunk) may have found the name and counted on it. It stays.
        if (!calls.close(file))
            XLOG(LogLevelError, L"OSSL::SendData", L"Chunk stored, its close failed: %s (%d)\n",
                 MaskedForLog(temporary.target).c_str(), static_cast<int>(GetLastError()));
        return Store::Named;
    }
    const DWORD error = GetLastError();
    const HANDLE file = temporary.file;
    temporary.file = INVALID_HANDLE_VALUE;
    if (!calls.close(file)) {
        const DWORD closeError = GetLastError();
        Remove(temporary);
        Failed(L"Chunk could not be written", temporary.path, closeError);
        return Store::Failed;
    }
    if (NameTaken(error)) {
        Remove(temporary);
        return TakenName(temporary.target);
    }
    // The temporary is whole but the system would not move it through the handle: moved by name,
    // never over a file of that name (another thread or run may have stored the same chunk).
    if (calls.rename(temporary.path, temporary.target)) {
        temporary.mark.Settled();
        return Store::Named;
    }
    const DWORD renameError = GetLastError();
    Remove(temporary);
    if (NameTaken(renameError))
        return TakenName(temporary.target);
    Failed(L"Chunk could not be put in place", temporary.target, renameError);
    return Store::Failed;
}

LocalChunkWriter::Store LocalChunkWriter::TakenName(const std::wstring& target) const
{
    // Only a file at the name holds the chunk; anything else there (a folder) keeps it out.
    const DWORD attributes = CurrentChunkFileCalls().attributes(target);
    if (IsChunkFile(attributes))
        return Store::AlreadyThere;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        Failed(L"Chunk could not be put in place", target, GetLastError());
    else
        Failed(L"Chunk's name is taken by a folder", target, ERROR_ALREADY_EXISTS);
    return Store::Failed;
}

void LocalChunkWriter::Complete(const std::function<bool()>& goesOn, const Report& report)
{
    const ChunkFileCalls& calls = CurrentChunkFileCalls();
    std::vector<Store> stores(open_.size(), Store::Failed);
    std::vector<bool> whole(open_.size(), false);
    for (size_t i = 0; i < open_.size(); ++i) {
        Temporary& temporary = *open_[i];
        LARGE_INTEGER size = {};
        whole[i] = calls.flush(temporary.file) && GetFileSizeEx(temporary.file, &size);
        if (whole[i] && size.QuadPart != temporary.count) {
            SetLastError(ERROR_WRITE_FAULT);
            whole[i] = false;
        }
        if (!whole[i]) {
            const DWORD error = GetLastError();
            Remove(temporary);
            Failed(L"Chunk could not be written", temporary.path, error);
        }
    }
    // Nothing is named once the job has ended: the temporaries go, the chunks stay unsent.
    const bool named = goesOn();
    for (size_t i = 0; i < open_.size(); ++i) {
        if (!whole[i])
            continue;
        if (named)
            stores[i] = Place(*open_[i]);
        else
            Remove(*open_[i]);
    }
    std::vector<std::unique_ptr<Temporary>> batch;
    batch.swap(open_);
    for (size_t i = 0; i < batch.size(); ++i)
        report(Outcome{batch[i]->tag, batch[i]->count, stores[i]});
}

void LocalChunkWriter::Discard(const Report& report)
{
    std::vector<std::unique_ptr<Temporary>> batch;
    batch.swap(open_);
    for (const std::unique_ptr<Temporary>& temporary : batch)
        Remove(*temporary);
    for (const std::unique_ptr<Temporary>& temporary : batch)
        report(Outcome{temporary->tag, temporary->count, Store::Failed});
}

void ForgetUploadRunForTests()
{
    g_Serial.store(0);
    g_RunTag.store(0);
}
