// The chunk index's files: reading and merging one, writing a new one in place of the old.

#include "Class/XRep.h"

#include "Base/LogFormat.h"
#include "Class/XLog.h"
#include "Class/XRepWriterMarks.h"
#include "Class/RepFolders.h"
#include "Base/ScopedHandle.h"
#include "Base/WriteEveryByte.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

IndexWriteCall g_IndexWrite = WriteFile;

namespace {

constexpr int kNameTries = 100;
constexpr size_t kWriteBlockBytes = 40000 * sizeof(RepRecordBytes);

// "Orvel-YYYY-MM-DD-hh-mm-ss-R.idx": the local time and a pseudo-random number.
std::wstring IndexFileName(int random)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[80];
    FormatBounded(name, 80, L"Orvel-%02d-%02d-%02d-%02d-%02d-%02d-%i.idx", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, random);
    return name;
}

// A name no index listing matches and no other writer uses, for the file until it is whole.
std::wstring TemporaryName()
{
    static std::atomic<unsigned> counter{0};
    wchar_t name[80];
    FormatBounded(name, 80, L"~Orvel-%u-%u-%u.tmp", static_cast<unsigned>(GetCurrentProcessId()),
                  static_cast<unsigned>(GetCurrentThreadId()), counter.fetch_add(1));
    return name;
}

// Writes the records to `path`, flushed to the disk, and checks the length that arrived; false with
// the system's `error` of what failed.
bool WriteRecordsFile(const std::wstring& path, const std::vector<RepRecordBytes>& records, DWORD& error)
{
    ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const size_t length = records.size() * sizeof(RepRecordBytes);
    LARGE_INTEGER size = {};
    if (!file ||
        !WriteEveryByte(g_IndexWrite, file.Get(), reinterpret_cast<const uint8_t*>(records.data()), length,
                        kWriteBlockBytes) ||
        !FlushFileBuffers(file.Get()) || !GetFileSizeEx(file.Get(), &size)) {
        error = GetLastError();
        return false;
    }
    if (static_cast<uint64_t>(size.QuadPart) == length)
        return true;
    error = ERROR_WRITE_FAULT;
    return false;
}

// Moves the finished file to a new index name that no file has: the local time to the second
// with `rand` seeded by the time in seconds repeats within a second, so a name taken is drawn
// again rather than replaced. False with the system's `error` of the last move tried.
bool PlaceIndexFile(const std::wstring& root, const std::wstring& temporary, std::wstring& name, DWORD& error)
{
    srand(static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        name = IndexFileName(rand());
        if (MoveFileExW(temporary.c_str(), (root + L"\\" + name).c_str(), MOVEFILE_WRITE_THROUGH))
            return true;
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

} // namespace

bool XRep::ReadIndex(const std::wstring& name)
{
    const std::wstring path = root_ + L"\\" + name;
    const auto notReadWhole = [this] {
        std::lock_guard<std::mutex> guard(filesLock_);
        unreadFiles_ = true;
        return false;
    };
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        XLOG(LogLevelError, L"XRep::ReadIndex", L"Cannot open the chunk index %s: error %u\n", path.c_str(),
             static_cast<unsigned>(GetLastError()));
        return notReadWhole();
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[kReadBlockBytes]);
    size_t carried = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), block.get() + carried, static_cast<DWORD>(kReadBlockBytes - carried), &got,
                      nullptr)) {
            XLOG(LogLevelError, L"XRep::ReadIndex", L"Cannot read the chunk index %s: error %u\n", path.c_str(),
                 static_cast<unsigned>(GetLastError()));
            return notReadWhole();
        }
        if (got == 0)
            break;
        const size_t have = carried + got;
        const size_t whole = have - have % sizeof(RepRecordBytes);
        for (size_t offset = 0; offset < whole; offset += sizeof(RepRecordBytes)) {
            RepRecordBytes record;
            std::memcpy(&record, block.get() + offset, sizeof(record));
            Merge(record);
        }
        // A read may end inside a record; its start waits for the rest.
        carried = have - whole;
        std::memmove(block.get(), block.get() + whole, carried);
    }
    std::lock_guard<std::mutex> guard(filesLock_);
    if (carried != 0) {
        // A torn record's stamp could age a live chunk: it is left out. What followed it is lost.
        XLOG(LogLevelError, L"XRep::ReadIndex", L"Chunk index %s ends in a partial record of %i bytes, left out\n",
             path.c_str(), static_cast<int>(carried));
        shortFiles_ = true;
    }
    replaceable_.push_back(name);
    return true;
}

bool XRep::WriteIndex(DWORD* error)
{
    bool replacedGone = false;
    return WriteIndexFile([](const RepRecordBytes&) { return false; }, false, replacedGone, error);
}

bool XRep::WriteIndexFile(const std::function<bool(const RepRecordBytes&)>& drop, bool retire, bool& replacedGone,
                          DWORD* error)
{
    std::lock_guard<std::mutex> writing(writeLock_);
    replacedGone = false;
    if (error != nullptr)
        *error = 0;
    if (retired_.load()) {
        XLOG(LogLevelError, L"XRep::WriteIndex", L"The chunk index of %s was refreshed: this copy is not written\n",
             root_.c_str());
        return false;
    }
    std::vector<RepRecordBytes> records = Records();
    records.erase(std::remove_if(records.begin(), records.end(), drop), records.end());
    const std::wstring temporary = root_ + L"\\" + TemporaryName();
    std::wstring name;
    TemporaryWrite marked(root_);
    DWORD failure = 0;
    if (!WriteRecordsFile(temporary, records, failure) || !PlaceIndexFile(root_, temporary, name, failure)) {
        XLOG(LogLevelError, L"XRep::WriteIndex", L"Cannot write the chunk index in %s: error %u\n", root_.c_str(),
             static_cast<unsigned>(failure));
        if (DeleteFileW(temporary.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            marked.Settled();
        if (error != nullptr)
            *error = failure;
        return false;
    }
    marked.Settled();
    if (retire)
        retired_.store(true);
    std::vector<std::wstring> replaced;
    {
        std::lock_guard<std::mutex> guard(filesLock_);
        replaced.swap(replaceable_);
        replaceable_.push_back(name);
    }
    // The new file holds every record of the files it replaces (records are never removed from
    // memory), so they can go now; one that stays is replaced again next time.
    replacedGone = true;
    for (const std::wstring& old : replaced) {
        if (old == name)
            continue;
        if (!DeleteFileW((root_ + L"\\" + old).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            XLOG(LogLevelError, L"XRep::WriteIndex", L"Cannot delete the old chunk index %s: error %u\n", old.c_str(),
                 static_cast<unsigned>(GetLastError()));
            replacedGone = false;
            std::lock_guard<std::mutex> guard(filesLock_);
            replaceable_.push_back(old);
        }
    }
    XLOG(LogLevelLifecycle, L"XRep::WriteIndex", L"Chunk index %s written: %i records\n", name.c_str(),
         static_cast<int>(records.size()));
    return true;
}

bool XRep::ReadNewIndexFiles()
{
    std::vector<std::wstring> names;
    if (!ListFileNames(root_ + L"\\Orvel-*.idx", names))
        return false;
    const std::vector<std::wstring> known = ReplaceableFiles();
    bool allRead = true;
    for (const std::wstring& name : names) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            allRead = ReadIndex(name) && allRead;
    }
    std::lock_guard<std::mutex> guard(filesLock_);
    // Files unread at the load have been listed again and read now, or are still unread.
    unreadFiles_ = !allRead;
    return allRead;
}
