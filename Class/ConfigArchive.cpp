#include "Class/ConfigArchive.h"

#include "Class/XLog.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/JobWait.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

const char kArchivePassword[] = "Mightyquietriversflowoverstone";

namespace {

// One lock per configuration file: the options are saved from the user-interface thread and from
// job threads, and two saves of one file must not interleave. The table lives for the whole
// process (never destroyed), so saves during exit stay safe.
std::mutex& FileLock(const std::wstring& path)
{
    static std::mutex* tableLock = new std::mutex;
    static auto* table = new std::map<std::wstring, std::unique_ptr<std::mutex>>;
    std::wstring key = path;
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    std::lock_guard<std::mutex> guard(*tableLock);
    std::unique_ptr<std::mutex>& lock = (*table)[key];
    if (!lock)
        lock = std::make_unique<std::mutex>();
    return *lock;
}

// Writes the bytes to a new file, flushed to the disk before the caller moves it over the old
// one: after a crash the old file or the whole new one is there, never a part. Logs why not.
bool WriteNewFile(const std::wstring& path, const void* data, uint32_t length, ConfigAccess access)
{
    SECURITY_ATTRIBUTES attributes = {};
    if (access == ConfigAccess::AdminOnly) {
        attributes = AdminOnlyAttributes(path);
        // Never a file with the folder's access list in its place.
        if (attributes.lpSecurityDescriptor == nullptr) {
            XLOG(LogLevelError, L"WriteConfigArchive", L"Cannot create %s\nError: no access list\n", path.c_str());
            return false;
        }
    }
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                                  access == ConfigAccess::AdminOnly ? &attributes : nullptr,
                                  access == ConfigAccess::AdminOnly ? CREATE_NEW : CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        XLOG(LogLevelError, L"WriteConfigArchive", L"Cannot create %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    DWORD written = 0;
    if (WriteFile(file.Get(), data, length, &written, nullptr) && written == length && FlushFileBuffers(file.Get()) &&
        file.Close())
        return true;
    const DWORD error = GetLastError();
    file.Close();
    XLOG(LogLevelError, L"WriteConfigArchive", L"Cannot write %s\nError: %d\n", path.c_str(),
         static_cast<int>(error));
    DeleteFileW(path.c_str());
    return false;
}

// How many temporary names beside the file a save tries before it gives up.
constexpr int kTemporaryNames = 16;

// Whether `name` is free for a new temporary: nothing there, or a file (a leftover of an
// interrupted save, which would keep its own access list) that could be deleted. Something that
// can't be deleted as a file (a folder made by hand, a file held open) is left as it is.
bool FreeTemporaryName(const std::wstring& name)
{
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    return DeleteFileW(name.c_str()) != 0;
}

// "<file>.new", or when that is taken "<file>.new2", "<file>.new3" and on; empty when none is free.
std::wstring TemporaryName(const std::wstring& path)
{
    for (int n = 1; n <= kTemporaryNames; ++n) {
        const std::wstring name = path + L".new" + (n == 1 ? std::wstring() : std::to_wstring(n));
        if (FreeTemporaryName(name))
            return name;
    }
    return std::wstring();
}

// The longest a save waits for another copy's read of the file to end; a read holds it for the
// moment of one small read.
constexpr uint32_t kReaderWaitMs = 1000;

// Readers open the file so that it can be read and replaced meanwhile: another copy of the program
// (another session's, the elevated one) may read it while this one saves.
constexpr DWORD kReaderSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Whether the file is held open by a reader (a handle that lets others read it), rather than by
// something that holds it whole.
bool HeldByAReader(const std::wstring& path)
{
    const ScopedHandle probe(CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return probe.Valid();
}

// Moves the new file over the old one. Where the platform can't replace a file that is open (Wine,
// and Windows for a reader that shares no deletion), a reader in another copy would make the save
// fail: the move is tried again until that read has ended. The last error is the move's.
bool MoveIntoPlace(const std::wstring& temporary, const std::wstring& path)
{
    const auto move = [&] {
        return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
               FALSE;
    };
    if (move())
        return true;
    DWORD error = GetLastError();
    bool moved = false;
    JobWait().IgnoreJob().Slice(10).Limit(kReaderWaitMs).Until([&] {
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !HeldByAReader(path))
            return true;
        moved = move();
        if (!moved)
            error = GetLastError();
        return moved;
    });
    SetLastError(error);
    return moved;
}

// Writes the whole archive next to the target and moves it over the target; the move keeps the new
// file's access list.
bool ReplaceFile(const std::wstring& path, const void* data, uint32_t length, ConfigAccess access)
{
    const std::wstring temporary = TemporaryName(path);
    if (temporary.empty()) {
        XLOG(LogLevelError, L"WriteConfigArchive", L"Cannot replace %s\nError: no free temporary name beside it\n",
             path.c_str());
        return false;
    }
    if (!WriteNewFile(temporary, data, length, access))
        return false;
    if (!MoveIntoPlace(temporary, path)) {
        XLOG(LogLevelError, L"WriteConfigArchive", L"Cannot replace %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// At most `limit` bytes from the start of the file.
std::string ReadFileStart(HANDLE file, size_t limit)
{
    std::string bytes(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        DWORD chunk = 0;
        if (!ReadFile(file, bytes.data() + got, static_cast<DWORD>(limit - got), &chunk, nullptr) || chunk == 0)
            break;
        got += chunk;
    }
    bytes.resize(got);
    return bytes;
}

// The first member of the archive in `bytes`, at most `limit` bytes of it, into read.bytes and
// read.text; both stay empty when the archive or the member can't be read.
void ExtractFirstMember(const std::string& bytes, size_t limit, const char* password, ConfigRead& read)
{
    ZipHandle* zip = ZipReader::Open(bytes.data(), static_cast<uint32_t>(bytes.size()), ZipFromMemory, password);
    if (zip == nullptr)
        return;
    std::string member(limit, '\0');
    uint32_t delivered = 0;
    const int32_t result = ZipReader::ExtractToMemory(zip, member.data(), static_cast<uint32_t>(limit), &delivered);
    ZipClose(zip);
    g_ZipReaderError = result;
    // A member larger than the limit is refused whole rather than taken cut.
    if (result != ZipOk)
        return;
    member.resize(delivered);
    read.bytes = member;
    read.text = member.substr(0, member.find('\0'));
}

} // namespace

bool WriteConfigArchive(const std::wstring& path, const void* data, size_t storeLength, size_t writeLimit,
                        uint32_t archiveRoom, const char* password, ConfigAccess access)
{
    if (storeLength >= writeLimit) {
        XLOG(LogLevelError, L"WriteConfigArchive",
             L"%s not saved: %I64u bytes reach the limit of %I64u; the previous file is kept\n", path.c_str(),
             static_cast<unsigned long long>(storeLength), static_cast<unsigned long long>(writeLimit));
        return false;
    }
    std::lock_guard<std::mutex> guard(FileLock(path));
    ZipHandle* zip = ZipWriter::Create(nullptr, archiveRoom, ZipFromMemory, password);
    if (zip == nullptr) {
        XLOG(LogLevelError, L"WriteConfigArchive", L"%s not saved: zip error 0x%x\n", path.c_str(),
             static_cast<unsigned>(g_ZipWriterError));
        return false;
    }
    int32_t result = ZipWriter::Add(zip, L"F", data, static_cast<uint32_t>(storeLength), ZipFromMemory);
    void* archive = nullptr;
    uint32_t length = 0;
    if (result == ZipOk)
        result = ZipWriter::GetMemory(zip, &archive, &length);
    bool saved = false;
    if (result != ZipOk) {
        XLOG(LogLevelError, L"WriteConfigArchive", L"%s not saved: zip error 0x%x\n", path.c_str(),
             static_cast<unsigned>(result));
    } else {
        saved = ReplaceFile(path, archive, length, access);
    }
    const int32_t closed = ZipClose(zip);
    g_ZipWriterError = result != ZipOk ? result : closed;
    return saved;
}

bool RewriteConfigFile(const std::wstring& path, size_t readLimit, ConfigAccess access)
{
    std::lock_guard<std::mutex> guard(FileLock(path));
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, kReaderSharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        XLOG(LogLevelError, L"RewriteConfigFile", L"Cannot open %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    // One byte over the limit tells a file that is too large from one that just fits.
    const std::string bytes = ReadFileStart(file.Get(), readLimit + 1);
    file.Reset();
    if (bytes.size() > readLimit) {
        XLOG(LogLevelError, L"RewriteConfigFile", L"%s is not written anew: it holds over %I64u bytes\n", path.c_str(),
             static_cast<unsigned long long>(readLimit));
        return false;
    }
    return ReplaceFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()), access);
}

ConfigRead ReadConfigArchive(const std::wstring& path, size_t readLimit, const char* password)
{
    ConfigRead read;
    std::lock_guard<std::mutex> guard(FileLock(path));
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        read.outcome = ConfigOutcome::Missing;
        return read;
    }
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, kReaderSharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        read.outcome = ConfigOutcome::Unopenable;
        return read;
    }
    const std::string bytes = ReadFileStart(file.Get(), readLimit);
    file.Reset();
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != 'K') {
        read.outcome = ConfigOutcome::Corrupt;
        return read;
    }
    read.outcome = ConfigOutcome::Text;
    ExtractFirstMember(bytes, readLimit, password, read);
    return read;
}

std::vector<std::string> ConfigLines(const std::string& text)
{
    std::vector<std::string> lines;
    TokenizeNarrow(text, lines, "\n");
    return lines;
}

std::string ConfigValue(const std::string& line)
{
    return line.size() < 2 ? std::string() : line.substr(1, line.size() - 2);
}
