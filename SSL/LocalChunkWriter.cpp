#include "SSL/LocalChunkWriter.h"

#include "Base/WriteEveryByte.h"
#include "Class/LogMask.h"
#include "Class/XLog.h"
#include "Class/XRepWriterMarks.h"
#include "SSL/ChunkFileCalls.h"
#include "SSL/ChunkFolders.h"

#include <atomic>
#include <cstdio>

namespace {

// A name in the chunk's folder that no scan takes for a chunk (it doesn't begin with a digest),
// distinct for every write in the process.
std::wstring TemporaryName(const std::wstring& folder, const std::wstring& name)
{
    static std::atomic<uint32_t> serial{0};
    wchar_t tag[48];
    std::swprintf(tag, 48, L"~upload-%lu-%lu-", GetCurrentProcessId(), static_cast<unsigned long>(++serial));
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
        failure_(error);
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
    if (!knownAbsent && calls.attributes(target) != INVALID_FILE_ATTRIBUTES)
        return Added::AlreadyThere;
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
    if (temporary->file == INVALID_HANDLE_VALUE ||
        !WriteEveryByte(calls.write, temporary->file, bytes, static_cast<size_t>(count))) {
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
        if (calls.close(file)) {
            temporary.mark.Settled();
            return Store::Named;
        }
        // The name was free: removing the moved file leaves the repository as it was.
        const DWORD error = GetLastError();
        temporary.path = temporary.target;
        Remove(temporary);
        Failed(L"Chunk could not be written", temporary.target, error);
        return Store::Failed;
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
        return Store::AlreadyThere;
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
        return Store::AlreadyThere;
    Failed(L"Chunk could not be put in place", temporary.target, renameError);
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
