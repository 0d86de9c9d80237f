// The file calls a first backup makes, alone: no scan, no hashing, no packing, no inventory. Run
// on the benchmark's own tree in the same minutes as the backups, it shows how much of a phase's
// time the platform takes for the opens, reads, writes, flushes, renames and closes the phase can't
// do without (under Wine each of these waits on its server; a handle's first read or write and
// every close wait on a lock shared by the whole process).
//
//   FloorBench analysis <list> <threads>
//     every file of <list> (one Windows path a line): opened for reading as the analysis opens it,
//     its security descriptor read through that handle, all its bytes read, closed.
//   FloorBench upload <list> <data folder> <threads> <stored share>
//     every file of <list> ("<32 hex digits> <Windows path>" a line: a digest and a file the backup
//     would send), cut into chunks of 10 MiB; for each chunk, as the local chunk writer does: the
//     source opened, read at the chunk's place, closed; the chunk's three folders made the first
//     time they are met; its final name looked for; a temporary made and written (<stored share>
//     of the chunk's bytes, as packing would leave); in batches of 16 each temporary flushed, moved
//     onto its name by handle and closed.
//   FloorBench restore <list> <target folder> <threads>
//     every file of <list> ("<size>|<path under the target>|<chunk file>|..." a line), as a
//     restore's download does: its folders made the first time they are met; a temporary made in
//     its folder; each chunk's file in the repository opened, its size taken, read whole, closed;
//     the file's bytes written; its size taken, its times set, moved onto its name by handle, its
//     security descriptor and attributes set through that handle; closed.
//
// Prints "floor <mode>: <files> files, <chunks> chunks, <MB read> MB read, <MB written> MB written,
// <seconds> s" and exits 1 when any call failed (a floor that skipped work would be no floor).
#include "Base/DigestText.h"
#include "Base/HandleRename.h"
#include "Base/ScopedHandle.h"
#include "Class/FileHash.h"
#include "tools/bench/BenchClock.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBatch = 16;
constexpr DWORD kAnalysisPiece = 1u << 20;

struct Entry {
    std::wstring digest; // upload only
    std::wstring path;
};

struct Totals {
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> chunks{0};
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> failures{0};
};

void Fail(Totals& totals, const wchar_t* what, const std::wstring& path)
{
    // The first few are shown; all are counted.
    if (totals.failures.fetch_add(1) < 5)
        std::fwprintf(stderr, L"FloorBench: %ls failed (%lu): %ls\n", what, GetLastError(), path.c_str());
}

// The scripts write the lists in UTF-8 (Python's names); the program's ToWide reads the ANSI code
// page, which would garble a name outside it.
std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

bool ReadList(const char* file, bool withDigests, std::vector<Entry>& entries)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        Entry entry;
        if (withDigests) {
            if (line.size() < 34 || line[32] != ' ')
                return false;
            entry.digest = Widen(line.substr(0, 32));
            for (wchar_t c : entry.digest)
                if (HexDigitValue(c) < 0)
                    return false;
            entry.path = Widen(line.substr(33));
        } else {
            entry.path = Widen(line);
        }
        entries.push_back(std::move(entry));
    }
    return !entries.empty();
}

ScopedHandle OpenSource(const std::wstring& path)
{
    return ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

void AnalyzeFiles(const std::vector<Entry>& entries, Totals& totals)
{
    std::vector<BYTE> descriptor(1024);
    std::vector<uint8_t> buffer(kAnalysisPiece);
    for (size_t i; (i = totals.next.fetch_add(1)) < entries.size();) {
        const std::wstring& path = entries[i].path;
        ScopedHandle file = OpenSource(path);
        if (!file) {
            Fail(totals, L"open", path);
            continue;
        }
        DWORD needed = 0;
        if (!GetKernelObjectSecurity(file.Get(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                     DACL_SECURITY_INFORMATION,
                                     descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed))
            Fail(totals, L"security", path);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.Get(), buffer.data(), kAnalysisPiece, &got, nullptr)) {
                Fail(totals, L"read", path);
                break;
            }
            if (got == 0)
                break;
            totals.read += got;
        }
        if (!file.Close())
            Fail(totals, L"close", path);
    }
}

// The chunk folders' made-once flags: 16 first-level, 256 second, 4,096 third; 0 not yet, 1 being
// made, 2 there.
struct Folders {
    std::array<std::atomic<int>, 16 + 256 + 4096> state{};

    bool Make(const std::wstring& path, size_t index)
    {
        int expected = 0;
        if (state[index].compare_exchange_strong(expected, 1)) {
            const bool made = CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
            state[index] = 2;
            return made;
        }
        while (state[index].load() != 2)
            std::this_thread::yield();
        return true;
    }
};

struct OpenTemporary {
    ScopedHandle file;
    std::wstring target;
};

void CompleteBatch(std::vector<OpenTemporary>& batch, Totals& totals)
{
    for (OpenTemporary& open : batch) {
        if (!FlushFileBuffers(open.file.Get()))
            Fail(totals, L"flush", open.target);
        if (!MoveOntoFreeName(open.file.Get(), open.target))
            Fail(totals, L"rename", open.target);
        if (!open.file.Close())
            Fail(totals, L"close", open.target);
    }
    batch.clear();
}

void UploadChunks(const std::vector<Entry>& entries, const std::wstring& dataArea, double share, Folders& folders,
                  Totals& totals)
{
    static std::atomic<uint32_t> serial{0};
    std::vector<uint8_t> buffer(Hashing::kChunkSize);
    std::vector<OpenTemporary> batch;
    for (size_t i; (i = totals.next.fetch_add(1)) < entries.size();) {
        const Entry& entry = entries[i];
        const size_t d0 = static_cast<size_t>(HexDigitValue(entry.digest[0]));
        const size_t d1 = static_cast<size_t>(HexDigitValue(entry.digest[1]));
        const size_t d2 = static_cast<size_t>(HexDigitValue(entry.digest[2]));
        const std::wstring first = dataArea + L"\\" + entry.digest.substr(0, 1);
        const std::wstring second = first + L"\\" + entry.digest.substr(1, 1);
        const std::wstring third = second + L"\\" + entry.digest.substr(2, 1);
        if (!folders.Make(first, d0) || !folders.Make(second, 16 + d0 * 16 + d1) ||
            !folders.Make(third, 16 + 256 + d0 * 256 + d1 * 16 + d2)) {
            Fail(totals, L"folder", third);
            continue;
        }
        for (uint64_t offset = 0, part = 0;; offset += Hashing::kChunkSize, ++part) {
            DWORD got = 0;
            {
                ScopedHandle source = OpenSource(entry.path);
                LARGE_INTEGER at;
                at.QuadPart = static_cast<LONGLONG>(offset);
                if (!source || !SetFilePointerEx(source.Get(), at, nullptr, FILE_BEGIN) ||
                    !ReadFile(source.Get(), buffer.data(), Hashing::kChunkSize, &got, nullptr)) {
                    Fail(totals, L"source", entry.path);
                    break;
                }
                if (!source.Close())
                    Fail(totals, L"close", entry.path);
            }
            if (got == 0)
                break;
            totals.read += got;
            const std::wstring name = entry.digest + (part == 0 ? L"" : L"-" + std::to_wstring(part)) + L".zip";
            OpenTemporary open;
            open.target = third + L"\\" + name;
            if (GetFileAttributesW(open.target.c_str()) != INVALID_FILE_ATTRIBUTES) {
                Fail(totals, L"new name", open.target);
                break;
            }
            const std::wstring temporary = third + L"\\~floor-" + std::to_wstring(++serial) + L"-" + name;
            open.file = ScopedHandle(CreateFileW(temporary.c_str(), GENERIC_WRITE | GENERIC_READ | DELETE, 0, nullptr,
                                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            const DWORD length = std::max<DWORD>(1, static_cast<DWORD>(got * share));
            DWORD written = 0;
            if (!open.file || !WriteFile(open.file.Get(), buffer.data(), length, &written, nullptr) ||
                written != length) {
                Fail(totals, L"temporary", temporary);
                break;
            }
            totals.written += written;
            ++totals.chunks;
            batch.push_back(std::move(open));
            if (batch.size() >= kBatch)
                CompleteBatch(batch, totals);
            if (got < Hashing::kChunkSize)
                break;
        }
    }
    CompleteBatch(batch, totals);
}

struct RestoreEntry {
    uint64_t size = 0;
    std::wstring path;
    std::vector<std::wstring> chunks;
};

bool ReadRestoreList(const char* file, std::vector<RestoreEntry>& entries)
{
    std::vector<Entry> lines;
    if (!ReadList(file, false, lines))
        return false;
    for (const Entry& line : lines) {
        RestoreEntry entry;
        size_t start = 0;
        for (int field = 0; start <= line.path.size(); ++field) {
            const size_t end = std::min(line.path.find(L'|', start), line.path.size());
            const std::wstring part = line.path.substr(start, end - start);
            if (field == 0)
                entry.size = std::wcstoull(part.c_str(), nullptr, 10);
            else if (field == 1)
                entry.path = part;
            else
                entry.chunks.push_back(part);
            start = end + 1;
        }
        if (entry.path.empty())
            return false;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Made once each, parents first; a lock keeps two threads from making one folder.
class TargetFolders {
public:
    bool Make(const std::wstring& folder)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return MakeLocked(folder);
    }

private:
    bool MakeLocked(const std::wstring& folder)
    {
        if (made_.count(folder) != 0)
            return true;
        const size_t slash = folder.rfind(L'\\');
        if (slash != std::wstring::npos && slash > 2 && !MakeLocked(folder.substr(0, slash)))
            return false;
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        made_.insert(folder);
        return true;
    }

    std::mutex lock_;
    std::set<std::wstring> made_;
};

void RestoreFiles(const std::vector<RestoreEntry>& entries, const std::wstring& target, TargetFolders& folders,
                  Totals& totals)
{
    static std::atomic<uint32_t> serial{0};
    std::vector<uint8_t> buffer(Hashing::kChunkSize + 4096);
    std::vector<BYTE> descriptor;
    for (size_t i; (i = totals.next.fetch_add(1)) < entries.size();) {
        const RestoreEntry& entry = entries[i];
        const std::wstring destination = target + L"\\" + entry.path;
        const std::wstring folder = destination.substr(0, destination.rfind(L'\\'));
        if (!folders.Make(folder)) {
            Fail(totals, L"folder", folder);
            continue;
        }
        const std::wstring temporary = folder + L"\\~floor-" + std::to_wstring(++serial);
        const DWORD access = GENERIC_WRITE | GENERIC_READ | DELETE | WRITE_DAC | READ_CONTROL;
        ScopedHandle output(
            CreateFileW(temporary.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output) {
            Fail(totals, L"temporary", temporary);
            continue;
        }
        if (descriptor.empty()) {
            descriptor.resize(4096);
            DWORD needed = 0;
            if (!GetKernelObjectSecurity(output.Get(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                         static_cast<DWORD>(descriptor.size()), &needed))
                Fail(totals, L"descriptor", temporary);
        }
        uint64_t left = entry.size;
        for (const std::wstring& chunk : entry.chunks) {
            ScopedHandle stored(CreateFileW(chunk.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            LARGE_INTEGER size = {};
            DWORD got = 0;
            if (!stored || !GetFileSizeEx(stored.Get(), &size) ||
                size.QuadPart > static_cast<LONGLONG>(buffer.size()) ||
                !ReadFile(stored.Get(), buffer.data(), static_cast<DWORD>(size.QuadPart), &got, nullptr)) {
                Fail(totals, L"chunk", chunk);
                break;
            }
            totals.read += got;
            if (!stored.Close())
                Fail(totals, L"close", chunk);
            const DWORD length = static_cast<DWORD>(std::min<uint64_t>(left, Hashing::kChunkSize));
            DWORD written = 0;
            if (!WriteFile(output.Get(), buffer.data(), length, &written, nullptr) || written != length) {
                Fail(totals, L"write", temporary);
                break;
            }
            totals.written += written;
            left -= written;
            ++totals.chunks;
        }
        LARGE_INTEGER size = {};
        FILE_BASIC_INFO times = {};
        times.LastWriteTime.QuadPart = 130000000000000000LL;
        times.CreationTime = times.LastAccessTime = times.LastWriteTime;
        if (!GetFileSizeEx(output.Get(), &size) ||
            !SetFileInformationByHandle(output.Get(), FileBasicInfo, &times, sizeof(times)) ||
            !MoveOntoFreeName(output.Get(), destination) ||
            !SetKernelObjectSecurity(output.Get(), DACL_SECURITY_INFORMATION, descriptor.data()))
            Fail(totals, L"placing", destination);
        times.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        if (!SetFileInformationByHandle(output.Get(), FileBasicInfo, &times, sizeof(times)))
            Fail(totals, L"attributes", destination);
        if (!output.Close())
            Fail(totals, L"close", destination);
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: FloorBench analysis <list> <threads>\n"
                         "       FloorBench upload <list> <data folder> <threads> <stored share>\n"
                         "       FloorBench restore <list> <target folder> <threads>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const std::string mode = argv[1];
    const bool upload = mode == "upload", restore = mode == "restore", analysis = mode == "analysis";
    if (!(upload && argc == 6) && !(restore && argc == 5) && !(analysis && argc == 4))
        return Usage();
    std::vector<Entry> entries;
    std::vector<RestoreEntry> restores;
    if (restore ? !ReadRestoreList(argv[2], restores) : !ReadList(argv[2], upload, entries)) {
        std::fprintf(stderr, "FloorBench: %s can't be read or holds no entry\n", argv[2]);
        return 2;
    }
    const int threads = std::atoi(argv[analysis ? 3 : 4]);
    const double share = upload ? std::atof(argv[5]) : 0;
    if (threads < 1 || threads > 64 || (upload && (share <= 0 || share > 1.1)))
        return Usage();
    // The upload's data folder, or the folder the restore's files go under.
    const std::wstring folder = analysis ? std::wstring() : Widen(argv[3]);
    if (!analysis && !CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fwprintf(stderr, L"FloorBench: %ls can't be made (%lu)\n", folder.c_str(), GetLastError());
        return 2;
    }

    Totals totals;
    Folders chunkFolders;
    TargetFolders targetFolders;
    const double start = Seconds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            if (upload)
                UploadChunks(entries, folder, share, chunkFolders, totals);
            else if (restore)
                RestoreFiles(restores, folder, targetFolders, totals);
            else
                AnalyzeFiles(entries, totals);
        });
    for (std::thread& worker : workers)
        worker.join();
    const double seconds = Seconds() - start;
    std::printf("floor %s: %zu files, %llu chunks, %.1f MB read, %.1f MB written, %.2f s\n", mode.c_str(),
                restore ? restores.size() : entries.size(), static_cast<unsigned long long>(totals.chunks.load()),
                totals.read.load() / 1e6, totals.written.load() / 1e6, seconds);
    if (totals.failures.load() != 0) {
        std::printf("floor %s: %llu calls failed\n", mode.c_str(),
                    static_cast<unsigned long long>(totals.failures.load()));
        return 1;
    }
    return 0;
}
